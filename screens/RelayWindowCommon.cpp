#include "RelayWindowCommon.h"

#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QVariant>
#include <QtMath>

#include <algorithm>

#include "Defaut_Setup.h"
#include "FormWidgets.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "SetpointField.h"
#include "WriteJournal.h"
#include "WriteLog.h"

namespace {

// Values are positional and must follow the member order of RelayIndices. An index of -1 must be
// tested for before use, since registerValue does no range check.
constexpr RelayIndices IndicesTK3{Read_TK3_ATA_S1,  Read_TK3_HDA,    Read_TK3_DTA_S1,    Read_TK3_TRD,
                                  -1,               -1,              -1,                 -1,
                                  Read_TK3_TEMP_S1, Read_TK3_ST_SEN, Read_TK3_ST_ATA,    Read_TK3_ST_PRE_DES,
                                  Read_TK3_ST_DTA,  Read_TK3_ST_FALHA, -1,               -1,
                                  Read_TK3_FIRMWARE};
constexpr RelayIndices IndicesTK4{Read_TK4_ATA_S1,  Read_TK4_HDA,    Read_TK4_DTA_S1,    Read_TK4_TRD,
                                  Read_TK4_TAR_S1,  -1,              Read_TK4_HDR,       Read_TK4_RESF,
                                  Read_TK4_TEMP_S1, Read_TK4_ST_SEN, Read_TK4_ST_ATA,    Read_TK4_ST_PRE_DES,
                                  Read_TK4_ST_DTA,  Read_TK4_ST_FALHA, Read_TK4_ST_TAR,  -1,
                                  Read_TK4_FIRMWARE};
constexpr RelayIndices IndicesTK9{Read_TK9_ATA_S1,  Read_TK9_HDA,    Read_TK9_DTA_S1,    Read_TK9_TRD,
                                  Read_TK9_TAR1_S1, Read_TK9_TAR2_S1, Read_TK9_HDR,      Read_TK9_RESF,
                                  Read_TK9_TEMP_S1, Read_TK9_ST_SEN, Read_TK9_ST_ATA,    Read_TK9_ST_PRE_DES,
                                  Read_TK9_ST_DTA,  Read_TK9_ST_FALHA, Read_TK9_ST_TAR1, Read_TK9_ST_TAR2,
                                  Read_TK9_FIRMWARE};

constexpr const char *ProgrammaticProperty = "tkProgrammaticChange";
constexpr double EditProtectionSeconds = 2.0;

} // namespace

// The functions here that take a RelayModel dereference the result without a test, so its model
// must be one of these three. The pointers refer to constants and stay valid for the whole run.
const RelayIndices *findRelayIndices(int Device)
{
    switch (Device) {
    case EQ_TK3:
        return &IndicesTK3;
    case EQ_TK4:
        return &IndicesTK4;
    case EQ_TK9:
        return &IndicesTK9;
    default:
        return nullptr;
    }
}

int registerValue(int readIndex)
{
    return Read_Registro_RS485[readIndex].Value;
}

void markRefresh(const RelayModel &m)
{
    Atualiza_Equipamento[m.refreshSlot] = true;
}

void queueRegisterWrite(const RelayModel &m, int index, int value)
{
    // Queued through the journal: the write log and the field marks follow it.
    writeJournal().queue(describeWrite(m, index, value));
    markRefresh(m);
    Read_Registro_RS485[index].Value = value;
}

QString tenthsText(int tenths)
{
    // The sign is split off because integer division loses it for small values: -5 / 10 is 0, yet
    // the text must be "-0.5".
    const bool negative = tenths < 0;
    const int magnitude = negative ? -tenths : tenths;
    return QStringLiteral("%1%2.%3")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(magnitude / 10)
        .arg(magnitude % 10);
}

QString temperatureText(int tenths)
{
    return tenthsText(tenths) + QStringLiteral(" \u00BAC");
}

QString temperatureStyle(bool highlighted)
{
    return highlighted ? QStringLiteral("color: rgb(255, 255, 255);\nbackground-color: rgb(255, 0, 0);")
                       : QStringLiteral("color: rgb(255, 255, 255);\nbackground-color: rgb(0, 0, 0);");
}

void showTemperature(QLineEdit *field, bool enabled, bool highlighted, int tenths)
{
    if (!enabled) {
        setStyleSheetIfChanged(field, temperatureStyle(false));
        setTextIfChanged(field, DisabledTemperatureText);
        return;
    }
    setStyleSheetIfChanged(field, temperatureStyle(highlighted));
    setTextIfChanged(field, temperatureText(tenths));
}

DisplayStep rotateDisplay(int counter, const std::vector<bool> &enabled)
{
    const int n = static_cast<int>(enabled.size());
    int c = counter + 1;
    // Ascending order lets one pass skip neighbouring disabled sensors: with n = 3, counter 0 and
    // sensors 1 and 2 off, c goes 1, 2, 3 and sensor 3 is shown.
    for (int k = 1; k < n; ++k) {
        if (!enabled[k - 1] && c % n == k)
            ++c;
    }
    // For a kept counter of 0 to n - 1, c = 0 now means hold and c = n means show sensor n.
    // Reading enabled[n - 1] requires at least one sensor.
    if (!enabled[n - 1] && c % n == 0)
        c = 0;

    if (c % n != 0)
        return {c, c % n, false};
    if (c != 0)
        return {0, n, false};
    // With every sensor off, the skips climb to n from any start, so each refresh arrives here and
    // reports it.
    const bool none = std::none_of(enabled.begin(), enabled.end(), [](bool e) { return e; });
    return {0, 0, none};
}

std::vector<bool> sensorEnables(const RelayModel &m)
{
    std::vector<bool> out(m.sensorCount);
    for (int k = 0; k < m.sensorCount; ++k)
        out[k] = m.statusSensor[k] != 0;
    return out;
}

int statusBarMask(int Device)
{
    switch (Device) {
    case EQ_TK3:
        return 7;
    case EQ_TK4:
        return 31;
    case EQ_TK9:
        return 511;
    default:
        return 0;
    }
}

QString statusFieldText(int Device, int value)
{
    // On the TK3, 261 (256 + 5) reads "5". An unknown model has mask 0 and shows "0".
    return QString::number(value & statusBarMask(Device));
}

void setLampRow(QLabel *const *lamps, int count, int value)
{
    for (int k = 0; k < count; ++k) {
        if (lamps[k])
            setLamp(lamps[k], (value & (1 << k)) != 0);
    }
}

namespace {

// Setting a spin box's value rewrites and repaints its text even when the
// value is the one it holds: a field that already shows the value is left.
void showSetpointValue(QAbstractSpinBox *field, double shownValue)
{
    // What the relay holds, even outside what may be entered: never a
    // value clamped to the range.
    fitRangeTo(field, shownValue);
    if (auto *real = qobject_cast<QDoubleSpinBox *>(field)) {
        const double target = qBound(real->minimum(), QString::number(shownValue, 'f', real->decimals()).toDouble(),
                                     real->maximum());
        if (real->value() != target || real->cleanText() != real->textFromValue(target))
            real->setValue(shownValue);
    } else if (auto *whole = qobject_cast<QSpinBox *>(field)) {
        const int target = qBound(whole->minimum(), qRound(shownValue), whole->maximum());
        // Trip delays are a few minutes: no group separator in the text.
        const QString text = whole->locale().toString(target).remove(whole->locale().groupSeparator());
        if (whole->value() != target || whole->cleanText() != text)
            whole->setValue(qRound(shownValue));
    }
}

} // namespace

void refreshSetpointField(QAbstractSpinBox *field, int readIndex, double shownValue)
{
    // The user is typing: however long the pause, the text (and its look)
    // is theirs.
    if (isTypingInto(field))
        return;
    showWriteMark(field, readIndex);
    Read_Registro_Dic &entry = Read_Registro_RS485[readIndex];
    if (entry.Write && dif_Time(entry.Time) <= EditProtectionSeconds)
        return;
    showSetpointValue(field, shownValue);
    // The new stamp also starts another 2 s wait for an entry still marked, so such a field is
    // rewritten at intervals rather than on every tick.
    entry.Time = get_Time();
}

void restoreSetpointField(QAbstractSpinBox *field, int readIndex, double shownValue)
{
    Read_Registro_Dic &entry = Read_Registro_RS485[readIndex];
    // Cleared first, or a mark younger than 2 s would make the refresh return before it shows the
    // value.
    entry.Write = false;
    refreshSetpointField(field, readIndex, shownValue);
    // Showing the value marked the entry again through the field's change.
    entry.Write = false;
}

void attachSimulatorReadouts(QWidget *window, const QString &tk, int sensors)
{
    for (int n = 1; n <= sensors; ++n) {
        auto *slider = window->findChild<QSlider *>(QStringLiteral("verticalSlider_%1_S%2").arg(tk).arg(n));
        auto *readout = window->findChild<SetpointSpinBox *>(QStringLiteral("doubleSpinBox_%1_SIM_S%2").arg(tk).arg(n));
        if (slider && readout)
            attachSliderReadout(slider, readout, QStringLiteral("Simulador S%1").arg(n));
    }
}

int scaleSetpoint(double fieldValue, int offset)
{
    // 85.3 is 85.29999... in binary: truncating would queue 852.
    return qRound(fieldValue * 10.0) + offset;
}

// The old property is read before the new one is set, so guards can nest: when an inner one ends,
// the outer one still holds. The window must outlive the guard.
ProgrammaticChange::ProgrammaticChange(QObject *window)
    : m_window(window)
    , m_previous(isProgrammaticChange(window))
{
    m_window->setProperty(ProgrammaticProperty, true);
}

ProgrammaticChange::~ProgrammaticChange()
{
    m_window->setProperty(ProgrammaticProperty, m_previous);
}

bool isProgrammaticChange(const QObject *window)
{
    return window->property(ProgrammaticProperty).toBool();
}

void writeSensorEnableMask(const RelayModel &m, const std::vector<bool> &enabled)
{
    const RelayIndices &ix = *findRelayIndices(m.model);
    int mask = 0;
    for (int k = 0; k < m.sensorCount && k < static_cast<int>(enabled.size()); ++k) {
        if (enabled[k])
            mask |= 1 << k;
    }
    if ((mask & m.fullMask) == 0)
        mask = m.fullMask;
    if (mask == registerValue(ix.stSen))
        return;
    queueRegisterWrite(m, ix.stSen, mask);
}

void writeTestTemperature(const RelayModel &m, int sensor, int value)
{
    if (sensor < 0 || sensor >= m.sensorCount)
        return;
    queueRegisterWrite(m, findRelayIndices(m.model)->temp + sensor, value);
}

int deriveStateBit(int state, int bit, bool setWhen, bool clearWhen, ClearRule rule)
{
    // Tested first: with a hysteresis of 0, a temperature equal to the setpoint meets both
    // conditions and must set the bit.
    if (setWhen)
        return state | bit;
    if (!clearWhen)
        return state;
    // State 0x0103 with bit 0x01 gives 0x0002: sensor 2 keeps its bit while everything above bit 7
    // goes.
    if (rule == ClearRule::AlsoHighByte)
        return state & (~bit & 0xFF);
    return state & ~bit;
}

void simulateRelayStates(const RelayModel &m)
{
    const RelayIndices &ix = *findRelayIndices(m.model);
    // The TK3 and TK4 drop their relay-output byte with a sensor's alarm or
    // trip; the TK9 keeps its relay bit 15 until the relay itself reports.
    const ClearRule alarmTripRule = m.model == EQ_TK9 ? ClearRule::OnlyTheBit : ClearRule::AlsoHighByte;

    auto derive = [&](int stateIndex, int setpointBase, auto clearWhen, ClearRule rule) {
        int state = registerValue(stateIndex);
        for (int k = 0; k < m.sensorCount; ++k) {
            // Temperature and setpoint registers carry the same offset, so they are compared raw.
            const int t = registerValue(ix.temp + k);
            const int setpoint = registerValue(setpointBase + k);
            state = deriveStateBit(state, 1 << k, t >= setpoint, clearWhen(t, setpoint), rule);
        }
        Read_Registro_RS485[stateIndex].Value = state;
    };

    const int hda = registerValue(ix.hda);
    // Setpoint 850 with hysteresis 20: set from 850 up, cleared at 830 or below, kept from 831 to
    // 849.
    derive(ix.stAta, ix.ata, [hda](int t, int sp) { return t <= sp - hda; }, alarmTripRule);
    // Setpoint 1000 with band 10: 990 keeps the trip, 989 clears it.
    derive(ix.stDta, ix.dta, [](int t, int sp) { return t < sp - TripResetBand; }, alarmTripRule);
    if (ix.hdr >= 0) {
        const int hdr = registerValue(ix.hdr);
        auto ventClear = [hdr](int t, int sp) { return t <= sp - hdr; };
        if (ix.tar1 >= 0)
            derive(ix.stTar1, ix.tar1, ventClear, ClearRule::OnlyTheBit);
        if (ix.tar2 >= 0)
            derive(ix.stTar2, ix.tar2, ventClear, ClearRule::OnlyTheBit);
    }
}

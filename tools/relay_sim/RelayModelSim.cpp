#include "RelayModelSim.h"

#include <algorithm>
#include <cmath>

#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"

namespace {

// The trip state resets only a fixed 1.0 °C below its setpoint.
constexpr int TRIP_RESET_BAND = 10;

// Hystereses are differences, stored without the temperature offset: the
// TK9 takes them down to -50.0 degC, written as 16-bit two's complement.
int signed16(int value)
{
    value &= 0xFFFF;
    return value >= 0x8000 ? value - 0x10000 : value;
}

// A negative first means the model lacks the block. Without that test, first = -1 and count = 9
// would wrongly accept indices 0 to 7.
bool inRange(int index, int first, int count)
{
    return first >= 0 && index >= first && index < first + count;
}

} // namespace

// Any model other than TK3 and TK4 gets the TK9 layout.
RelayModelSim::Layout RelayModelSim::layoutOf(const RelayModel &model)
{
    Layout l{};
    switch (model.model) {
    case EQ_TK3:
        // The values fill Layout in its declaration order, so both lists must change together.
        // Members not listed keep -1, the mark of a register this model lacks.
        l = {Read_TK3_ATA_S1, Read_TK3_HDA, Read_TK3_DTA_S1, Read_TK3_TRD, Read_TK3_TEMP_S1,
             Read_TK3_ST_SEN, Read_TK3_ST_ATA, Read_TK3_ST_PRE_DES, Read_TK3_ST_DTA,
             Read_TK3_ST_FALHA, Read_TK3_FIRMWARE};
        break;
    case EQ_TK4:
        l = {Read_TK4_ATA_S1, Read_TK4_HDA, Read_TK4_DTA_S1, Read_TK4_TRD, Read_TK4_TEMP_S1,
             Read_TK4_ST_SEN, Read_TK4_ST_ATA, Read_TK4_ST_PRE_DES, Read_TK4_ST_DTA,
             Read_TK4_ST_FALHA, Read_TK4_FIRMWARE};
        l.tar1 = Read_TK4_TAR_S1;
        l.hdr = Read_TK4_HDR;
        l.resf = Read_TK4_RESF;
        l.stTar1 = Read_TK4_ST_TAR;
        break;
    default:
        l = {Read_TK9_ATA_S1, Read_TK9_HDA, Read_TK9_DTA_S1, Read_TK9_TRD, Read_TK9_TEMP_S1,
             Read_TK9_ST_SEN, Read_TK9_ST_ATA, Read_TK9_ST_PRE_DES, Read_TK9_ST_DTA,
             Read_TK9_ST_FALHA, Read_TK9_FIRMWARE};
        l.tar1 = Read_TK9_TAR1_S1;
        l.tar2 = Read_TK9_TAR2_S1;
        l.hdr = Read_TK9_HDR;
        l.resf = Read_TK9_RESF;
        l.stTar1 = Read_TK9_ST_TAR1;
        l.stTar2 = Read_TK9_ST_TAR2;
        break;
    }
    return l;
}

// The per-sensor arrays have MAX_SENSORS entries, so the model's sensorCount must not exceed that.
// The model is kept by reference and must outlive this object.
RelayModelSim::RelayModelSim(const RelayModel &model)
    : m_model(model), m_layout(layoutOf(model)), m_sensors(model.sensorCount)
{
    for (const RegisterDef &r : model.registers) {
        m_values[r.readIndex] = r.defaultValue;
        // The TK9 firmware entry shares register 125 with the failure status;
        // the relay answers its failure status there.
        m_byAddress.emplace(r.address, r.readIndex);
    }
    m_values[m_layout.firmware] = FIRMWARE_VERSION;
    // The defaults are saved before the first evaluate, which overwrites the temperature registers
    // with drifted or test values.
    for (int i = 0; i < m_sensors; ++i)
        m_baseTemp[i] = at(m_layout.temp + i);
    evaluate(0.0);
}

// An index without a stored value reads as 0, and the lookup adds no entry to the map.
int RelayModelSim::at(int index) const
{
    auto it = m_values.find(index);
    return it == m_values.end() ? 0 : it->second;
}

void RelayModelSim::set(int index, int value)
{
    m_values[index] = value;
}

bool RelayModelSim::hasRegister(int address) const
{
    return m_byAddress.count(address) != 0;
}

// Setpoints, differentials, the trip delay, temperatures, the sensor mask and forced ventilation
// accept writes; status and firmware indices are left out and so are read-only.
bool RelayModelSim::isWritableIndex(int index) const
{
    const Layout &l = m_layout;
    return inRange(index, l.ata, m_sensors) || index == l.hda || inRange(index, l.dta, m_sensors)
        || index == l.trd || inRange(index, l.temp, m_sensors) || index == l.stSen
        || inRange(index, l.tar1, m_sensors) || inRange(index, l.tar2, m_sensors)
        || (l.hdr >= 0 && index == l.hdr) || (l.resf >= 0 && index == l.resf);
}

bool RelayModelSim::isWritable(int address) const
{
    auto it = m_byAddress.find(address);
    return it != m_byAddress.end() && isWritableIndex(it->second);
}

int RelayModelSim::registerValue(int address) const
{
    auto it = m_byAddress.find(address);
    return it == m_byAddress.end() ? -1 : at(it->second);
}

RelayModelSim::WriteRefusal RelayModelSim::writeRefusal(int address) const
{
    auto it = m_byAddress.find(address);
    if (it == m_byAddress.end() || !isWritableIndex(it->second))
        return WriteRefusal::NoSuchRegister;
    if (m_refusesTest && inRange(it->second, m_layout.temp, m_sensors))
        return WriteRefusal::BadValue;
    return WriteRefusal::None;
}

bool RelayModelSim::writeRegister(int address, int value)
{
    if (writeRefusal(address) != WriteRefusal::None)
        return false;
    const int index = m_byAddress.at(address);
    value &= 0xFFFF;
    if (inRange(index, m_layout.temp, m_sensors)) {
        // A written temperature drives the sensor until a 0 ends the test.
        m_test[index - m_layout.temp] = value;
    } else if (index == m_layout.stSen) {
        set(index, value & m_model.fullMask);  // there are no more sensors to enable
    } else {
        set(index, value);
    }
    // Answer the next read with states that already reflect the write.
    evaluate(0.0);
    return true;
}

bool RelayModelSim::ownsIndex(int index) const
{
    return index >= m_model.firstIndex && index <= m_model.lastPolledIndex;
}

// The search runs over the profile rather than m_byAddress, so two indices that share one address
// both resolve to it.
int RelayModelSim::addressOfIndex(int index) const
{
    if (!ownsIndex(index))
        return -1;
    for (const RegisterDef &r : m_model.registers) {
        if (r.readIndex == index)
            return r.address;
    }
    return -1;
}

int RelayModelSim::value(int index) const
{
    return at(index);
}

void RelayModelSim::setSensorFailed(int sensor, bool failed)
{
    if (sensor < 0 || sensor >= m_sensors)
        return;
    m_failed[sensor] = failed;
    evaluate(0.0);
}

// Breaking the alarm also clears one that is already set, and mending it lets the alarm set again
// at once if the temperature is still at the setpoint.
void RelayModelSim::setAlarmBroken(int sensor, bool broken)
{
    if (sensor < 0 || sensor >= m_sensors)
        return;
    m_alarmBroken[sensor] = broken;
    evaluate(0.0);
}

void RelayModelSim::setVentilationBroken(int sensor, bool broken)
{
    if (sensor < 0 || sensor >= m_sensors)
        return;
    m_ventBroken[sensor] = broken;
    evaluate(0.0);
}

void RelayModelSim::setTripDelayPercent(int percent)
{
    m_tripDelayPercent = std::max(percent, -100);
    evaluate(0.0);
}

void RelayModelSim::setTripInstant(bool on)
{
    m_tripInstant = on;
    evaluate(0.0);
}

void RelayModelSim::setPickupShift(int tenths)
{
    m_pickupShift = tenths;
    evaluate(0.0);
}

void RelayModelSim::setResetShift(int tenths)
{
    m_resetShift = tenths;
    evaluate(0.0);
}

void RelayModelSim::setRefusesTestTemperatures(bool on)
{
    m_refusesTest = on;
}

bool RelayModelSim::setFirmwareVersion(int value)
{
    if (m_model.model == EQ_TK9)
        return false;
    set(m_layout.firmware, value & 0xFFFF);
    return true;
}

double RelayModelSim::tripDelaySeconds() const
{
    if (m_tripInstant)
        return 0.0;
    return at(m_layout.trd) * m_secondsPerMinute * (100 + m_tripDelayPercent) / 100.0;
}

// Only the temperatures change here; alarm, trip and ventilation follow at the next evaluation.
void RelayModelSim::setDrift(bool on)
{
    m_drift = on;
    updateTemperatures();
}

void RelayModelSim::step(double dtSeconds)
{
    if (dtSeconds < 0)
        dtSeconds = 0;
    // The clock moves first because the drift computed inside evaluate depends on it.
    m_clock += dtSeconds;
    evaluate(dtSeconds);
}

void RelayModelSim::setMeasuredTemperature(int sensor, int tenths)
{
    m_baseTemp[sensor] = tenths + m_model.tempOffset;
    updateTemperatures();
}

void RelayModelSim::updateTemperatures()
{
    for (int i = 0; i < m_sensors; ++i) {
        // A test temperature replaces the default and its drift entirely. Without one, sensor 0 at
        // clock 60 s is a quarter of the way through the 240 s period, so its sine is 1 and it
        // reads 5 tenths above its default.
        int t = m_test[i];
        if (t == 0) {
            t = m_baseTemp[i];
            if (m_drift) {
                // Each sensor wanders on its own phase, slowly enough that
                // the defaults never come near a setpoint.
                const double phase = 2.0 * M_PI * (m_clock / DRIFT_PERIOD + i / 7.0);
                t += static_cast<int>(std::lround(DRIFT_AMPLITUDE * std::sin(phase)));
            }
        }
        set(m_layout.temp + i, t);
    }
}

void RelayModelSim::evaluate(double dtSeconds)
{
    updateTemperatures();
    const Layout &l = m_layout;
    const int enabled = at(l.stSen);
    const int hda = signed16(at(l.hda));
    const int hdr = l.hdr >= 0 ? signed16(at(l.hdr)) : 0;
    const double tripDelay = tripDelaySeconds();

    // A state with a hysteresis (alarm, ventilation): on at its setpoint,
    // off at or below the setpoint minus the hysteresis, both moved by the
    // threshold faults. A negative hysteresis puts the reset point above
    // the setpoint: the state then follows T >= setpoint alone, with no band.
    auto withHysteresis = [this](int &bits, int bit, int t, int setpoint, int hysteresis, bool broken) {
        const int setAt = setpoint + m_pickupShift;
        const int resetAt = setAt - hysteresis - m_resetShift;
        if (t >= setAt && !broken)
            bits |= bit;
        else if (t <= resetAt || broken)
            bits &= ~bit;
    };

    for (int i = 0; i < m_sensors; ++i) {
        const int bit = 1 << i;
        if (!(enabled & bit) || m_failed[i]) {
            // A disabled or failed sensor raises nothing and starts over.
            m_alarm &= ~bit;
            m_counting &= ~bit;
            m_trip &= ~bit;
            m_vent1 &= ~bit;
            m_vent2 &= ~bit;
            m_countdown[i] = 0.0;
            continue;
        }
        const int t = at(l.temp + i);

        withHysteresis(m_alarm, bit, t, at(l.ata + i), hda, m_alarmBroken[i]);

        const int dta = at(l.dta + i) + m_pickupShift;
        if (t >= dta) {
            if (!(m_trip & bit)) {
                // The countdown starts at the evaluation that sees the
                // setpoint reached, with its bit: the time since the one
                // before was spent below it (a late evaluation, on a loaded
                // machine, must not count it and trip early).
                if (m_counting & bit)
                    m_countdown[i] += dtSeconds;
                if (m_countdown[i] >= tripDelay) {
                    m_trip |= bit;
                    m_counting &= ~bit;
                } else {
                    m_counting |= bit;
                }
            }
        } else {
            m_countdown[i] = 0.0;
            m_counting &= ~bit;
            if (t < dta - TRIP_RESET_BAND)
                m_trip &= ~bit;
        }

        if (l.tar1 >= 0)
            withHysteresis(m_vent1, bit, t, at(l.tar1 + i), hdr, m_ventBroken[i]);
        if (l.tar2 >= 0)
            withHysteresis(m_vent2, bit, t, at(l.tar2 + i), hdr, m_ventBroken[i]);
    }
    publishStatus();
}

// Runs last in evaluate, since it publishes the masks that the sensor loop has just settled.
void RelayModelSim::publishStatus()
{
    const Layout &l = m_layout;
    const int relay = m_model.relayBit;
    const int enabled = at(l.stSen);
    int failed = 0;
    // A failed sensor that is disabled is not reported as a failure.
    for (int i = 0; i < m_sensors; ++i) {
        if (m_failed[i] && (enabled & (1 << i)))
            failed |= 1 << i;
    }
    // The relay bit is added only when some sensor bit is set, so an idle status reads exactly 0.
    auto withRelay = [relay](int bits) { return bits ? bits | relay : 0; };
    set(l.stAta, withRelay(m_alarm));
    set(l.stPreDes, withRelay(m_counting));
    set(l.stDta, withRelay(m_trip));
    set(l.stFalha, withRelay(failed));

    // TK3 has no ventilation registers, so neither branch below writes anything for it.
    const int resf = l.resf >= 0 ? at(l.resf) : 0;
    if (m_model.model == EQ_TK4) {
        // Forced ventilation has its own bit and energises the same relay.
        const int bits = m_vent1 | (resf ? BIT_4 : 0);
        set(l.stTar1, withRelay(bits));
    } else if (l.stTar1 >= 0) {
        // TK9: RESF bit 0 forces group 1, bit 1 group 2; only the group's
        // relay bit shows it.
        set(l.stTar1, m_vent1 | ((m_vent1 || (resf & BIT_0)) ? relay : 0));
        set(l.stTar2, m_vent2 | ((m_vent2 || (resf & BIT_1)) ? relay : 0));
    }
}

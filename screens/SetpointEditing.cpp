// Setpoint editing shared by the three relay windows. An edit has two phases:
// every change of a field only marks its register's read entry; the value is
// taken and queued once, when the user presses Enter. Esc, leaving the field
// or a refused text drops the entry: the field shows the relay's value again
// and nothing is queued.
#include "VisualizerApp.h"

#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QMainWindow>
#include <QSpinBox>

#include <optional>
#include <vector>

#include "Altera_Valor.h"
#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "SetpointField.h"

namespace {

// The order of these names matters: setpointFieldsOf casts a kind to int and uses it as an index
// into its kinds table, so an enumerator added or moved here needs the same change there.
enum class Setpoint { Alarm, AlarmHysteresis, Trip, TripDelay, Ventilation, VentilationHysteresis };

// Where a setpoint of a Device/Sensor/group lives: its read/write index and
// the object name of its field in the model's window.
struct SetpointTarget {
    // Points at the entry findRelayModel returned and is not owned; bindField keeps copies of this
    // struct in its connections, so that entry has to outlive them.
    const RelayModel *model;
    int index;
    QString field;
    int offset;  // added after scaling: the TK9's temperature offset, or 0
    bool scaled; // tenths of a degree; the trip delay is whole minutes
};

// Resolves a setpoint to its register index and field name, or to nullopt when the Device, sensor
// or group has no such setpoint; markEdit, takeEdit and dropEdit all treat nullopt as nothing to
// do. Sensor counts from 0 while field names count from 1: on a model named TK9, Trip with Sensor
// 2 gives ix.dta + 2 and "doubleSpinBox_TK9_DTA_S3". The defaults serve the kinds that ignore
// sensor and group.
std::optional<SetpointTarget> setpointTarget(int Device, Setpoint kind, int Sensor = 0, int Grupo = 1)
{
    const RelayModel *m = findRelayModel(Device);
    if (!m)
        return std::nullopt;
    // Dereferenced directly, so each Device known to findRelayModel must also be known to
    // findRelayIndices.
    const RelayIndices &ix = *findRelayIndices(Device);
    const QString tk = QString::fromLatin1(m->name);
    // Only these kinds add Sensor to a base index. The bounds check below keeps that sum inside
    // the model's own run of sensor registers; the other kinds have one register per relay and
    // accept any Sensor.
    const bool perSensor = kind == Setpoint::Alarm || kind == Setpoint::Trip || kind == Setpoint::Ventilation;
    if (perSensor && (Sensor < 0 || Sensor >= m->sensorCount))
        return std::nullopt;
    const QString sn = QString::number(Sensor + 1);

    switch (kind) {
    case Setpoint::Alarm:
        return SetpointTarget{m, ix.ata + Sensor, "doubleSpinBox_" + tk + "_ATA_S" + sn, m->tempOffset, true};
    case Setpoint::AlarmHysteresis:
        // A hysteresis is a difference between two temperatures, so it is scaled to tenths but
        // never shifted by the model's offset.
        return SetpointTarget{m, ix.hda, "doubleSpinBox_" + tk + "_HDA", 0, true};
    case Setpoint::Trip:
        return SetpointTarget{m, ix.dta + Sensor, "doubleSpinBox_" + tk + "_DTA_S" + sn, m->tempOffset, true};
    case Setpoint::TripDelay:
        return SetpointTarget{m, ix.trd, "spinBox_" + tk + "_TRD", 0, false};
    case Setpoint::Ventilation:
        // The TK4 has a single ventilation group, and Grupo is ignored for it.
        if (Device == EQ_TK4)
            return SetpointTarget{m, ix.tar1 + Sensor, "doubleSpinBox_TK4_TAR_S" + sn, m->tempOffset, true};
        if (Device == EQ_TK9 && (Grupo == 1 || Grupo == 2)) {
            // Each TK9 group has its own run of registers: group 2 with Sensor 0 gives ix.tar2 and
            // "doubleSpinBox_TK9_TAR2_S1".
            const int base = Grupo == 1 ? ix.tar1 : ix.tar2;
            return SetpointTarget{m, base + Sensor,
                                  QStringLiteral("doubleSpinBox_TK9_TAR%1_S%2").arg(Grupo).arg(Sensor + 1),
                                  m->tempOffset, true};
        }
        // Reached by models without per-sensor ventilation setpoints and by a TK9 group other than
        // 1 or 2.
        return std::nullopt;
    case Setpoint::VentilationHysteresis:
        // A negative index means the model has no such register; without this test it would be
        // used as a key into the read table.
        if (ix.hdr < 0)
            return std::nullopt;
        return SetpointTarget{m, ix.hdr, "doubleSpinBox_" + tk + "_HDR", 0, true};
    }
    return std::nullopt;
}

// First phase of an edit: sets the flag that takeEdit later looks for and stamps the time of the
// latest change. The value is not read here, so a run of keystrokes only renews the mark and
// queues nothing.
void markEdit(const std::optional<SetpointTarget> &target)
{
    if (!target)
        return;
    Read_Registro_Dic &entry = Read_Registro_RS485[target->index];
    entry.Write = true;
    entry.Time = get_Time();
}

// Second phase: reads the field as it stands now, converts it to the register's units and queues
// one write. It depends on a markEdit for the same index having come first.
void takeEdit(QMainWindow *window, const std::optional<SetpointTarget> &target)
{
    if (!target || !window)
        return;
    Read_Registro_Dic &entry = Read_Registro_RS485[target->index];
    // No change since the last take: a focus change alone writes nothing.
    if (!entry.Write)
        return;
    // Cleared before the field is looked up, so the mark is used up even if no field is found, and
    // a second Enter without a new change queues nothing.
    entry.Write = false;
    // Searched by the common base class because the field may be of either kind. If the name is
    // not found, both casts below give null and the function returns without queuing.
    auto *field = window->findChild<QAbstractSpinBox *>(target->field);
    int value = 0;
    if (auto *real = qobject_cast<QDoubleSpinBox *>(field))
        value = target->scaled ? scaleSetpoint(real->value(), target->offset) : qRound(real->value());
    else if (auto *whole = qobject_cast<QSpinBox *>(field))
        value = whole->value();
    else
        return;
    queueRegisterWrite(*target->model, target->index, value);
}

// The relay's value as its field shows it: the refresh's own scaling.
double shownRelayValue(const SetpointTarget &target)
{
    // Read at the moment of the call, so a dropped entry shows what the read table holds now, not
    // what it held when typing began. With offset 100, a register value of 953 shows as (953 -
    // 100) / 10 = 85.3; an unscaled delay of 20 stays 20.
    const int value = registerValue(target.index);
    return target.scaled ? (value - target.offset) / 10.0 : value;
}

void dropEdit(QMainWindow *window, const std::optional<SetpointTarget> &target)
{
    if (!target || !window)
        return;
    if (auto *field = window->findChild<QAbstractSpinBox *>(target->field))
        restoreSetpointField(field, target->index, shownRelayValue(*target));
}

// One setpoint field of a model: which setpoint, sensor and group it holds.
struct SetpointSlot {
    Setpoint kind;
    // Counts from 0, as setpointTarget expects; 0 as well for the kinds that have no sensor.
    int sensor;
    // 1 or 2 for the TK9's ventilation, and 1 wherever groups do not apply.
    int group;
};

// Lists the fields a model's window is expected to have; both bindSetpointFields and
// setpointFieldsOf walk this list, so a field left out here is neither bound nor reported. With
// three sensors a TK3 gives 3 * 2 + 2 = 8 slots, with four a TK4 gives 4 * 3 + 3 = 15, and with
// nine a TK9 gives 9 * 4 + 3 = 39.
std::vector<SetpointSlot> setpointSlots(const RelayModel &m)
{
    std::vector<SetpointSlot> fields;
    for (int k = 0; k < m.sensorCount; ++k) {
        fields.push_back({Setpoint::Alarm, k, 1});
        fields.push_back({Setpoint::Trip, k, 1});
        if (m.model == EQ_TK4)
            fields.push_back({Setpoint::Ventilation, k, 1});
        if (m.model == EQ_TK9) {
            fields.push_back({Setpoint::Ventilation, k, 1});
            fields.push_back({Setpoint::Ventilation, k, 2});
        }
    }
    fields.push_back({Setpoint::AlarmHysteresis, 0, 1});
    fields.push_back({Setpoint::TripDelay, 0, 1});
    if (m.model != EQ_TK3)
        fields.push_back({Setpoint::VentilationHysteresis, 0, 1});
    return fields;
}

// What a refusal message calls the field.
QString slotLabel(int Device, const SetpointSlot &slot)
{
    const QString sensor = QString::number(slot.sensor + 1);
    switch (slot.kind) {
    case Setpoint::Alarm:
        return QStringLiteral("Alarme do sensor %1").arg(sensor);
    case Setpoint::AlarmHysteresis:
        return QStringLiteral("Histerese do alarme");
    case Setpoint::Trip:
        return QStringLiteral("Desligamento do sensor %1").arg(sensor);
    case Setpoint::TripDelay:
        return QStringLiteral("Tempo de desligamento");
    case Setpoint::Ventilation:
        // Only the TK9 has to name the group, since it has two ventilation fields for each sensor:
        // sensor 0 in group 2 reads "Ventilação GR2 do sensor 1".
        if (Device == EQ_TK9)
            return QStringLiteral("Ventilação GR%1 do sensor %2").arg(slot.group).arg(sensor);
        return QStringLiteral("Ventilação do sensor %1").arg(sensor);
    case Setpoint::VentilationHysteresis:
        return QStringLiteral("Histerese da ventilação");
    }
    return {};
}

// The named operations of the two phases, by setpoint.
void markSlot(VisualizerApp *a, int Device, const SetpointSlot &slot)
{
    // Goes through the public methods instead of calling markEdit, so a change in a field and a
    // direct call to the method follow the same path.
    switch (slot.kind) {
    case Setpoint::Alarm:
        a->Selec_Config_Alarme(Device, slot.sensor);
        break;
    case Setpoint::AlarmHysteresis:
        a->Selec_Config_Histerese_ATA(Device);
        break;
    case Setpoint::Trip:
        a->Selec_Config_Desligamento(Device, slot.sensor);
        break;
    case Setpoint::TripDelay:
        a->Selec_Config_Tempo_DTA(Device);
        break;
    case Setpoint::Ventilation:
        a->Selec_Config_Ventilacao(Device, slot.sensor, slot.group);
        break;
    case Setpoint::VentilationHysteresis:
        a->Selec_Config_Histerese_TAR(Device);
        break;
    }
}

void takeSlot(VisualizerApp *a, int Device, const SetpointSlot &slot)
{
    // Has to mirror markSlot case by case: if a kind were marked under one index and taken under
    // another, takeEdit would find no mark and Enter would write nothing.
    switch (slot.kind) {
    case Setpoint::Alarm:
        a->Grava_Alteracao_Alarme(Device, slot.sensor);
        break;
    case Setpoint::AlarmHysteresis:
        a->Grava_Alteracao_Histerese_ATA(Device);
        break;
    case Setpoint::Trip:
        a->Grava_Alteracao_Desligamento(Device, slot.sensor);
        break;
    case Setpoint::TripDelay:
        a->Grava_Alteracao_Tempo_DTA(Device);
        break;
    case Setpoint::Ventilation:
        a->Grava_Alteracao_Ventilacao(Device, slot.sensor, slot.group);
        break;
    case Setpoint::VentilationHysteresis:
        a->Grava_Alteracao_Histerese_TAR(Device);
        break;
    }
}

// A template because each field class declares its own entered and entryDropped signals, and the
// type of the changed signal differs too. The lambdas copy slot and target, which are locals of
// the caller's loop and are gone when the signals arrive.
template <typename Field, typename Changed>
void bindField(VisualizerApp *a, QMainWindow *window, Field *field, Changed changed, int Device,
               const SetpointSlot &slot, const SetpointTarget &target)
{
    field->describeEntry(slotLabel(Device, slot), target.scaled ? QStringLiteral("°C") : QStringLiteral("min"));
    // valueChanged also follows a setValue from code, unless signals are blocked. That matters at
    // Enter: when rounding alters the value, the mark is set before entered arrives and takeEdit
    // looks for it.
    QObject::connect(field, changed, a, [a, Device, slot] { markSlot(a, Device, slot); });
    QObject::connect(field, &Field::entered, a, [a, Device, slot] { takeSlot(a, Device, slot); });
    QObject::connect(field, &Field::entryDropped, a, [window, target] { dropEdit(window, target); });
}
} // namespace

// Gives nullptr for an unknown Device, which takeEdit and bindSetpointFields check for.
QMainWindow *relayWindow(VisualizerApp &app, int Device)
{
    switch (Device) {
    case EQ_TK3:
        return app.Tela_App_TK3;
    case EQ_TK4:
        return app.Tela_App_TK4;
    case EQ_TK9:
        return app.Tela_App_TK9;
    default:
        return nullptr;
    }
}

// Describes a model's setpoint fields from the same slots and targets the bindings use, so the two
// cannot disagree on an index or a name. An unknown Device gives an empty list.
std::vector<SetpointFieldInfo> setpointFieldsOf(int Device)
{
    std::vector<SetpointFieldInfo> out;
    const RelayModel *m = findRelayModel(Device);
    if (!m)
        return out;
    // Indexed by the Setpoint value, so the order must match the enum: TripDelay is 3 and picks
    // "tripDelay".
    static const char *const kinds[] = {"alarm", "alarmHysteresis", "trip", "tripDelay", "ventilation",
                                        "ventilationHysteresis"};
    for (const SetpointSlot &slot : setpointSlots(*m)) {
        const std::optional<SetpointTarget> target = setpointTarget(Device, slot.kind, slot.sensor, slot.group);
        if (!target)
            continue;
        out.push_back({QString::fromLatin1(kinds[static_cast<int>(slot.kind)]), slot.sensor, slot.group,
                       target->index, target->field, slotLabel(Device, slot), target->offset, target->scaled});
    }
    return out;
}

// Call it once for each window, after its fields exist: a second call would connect every field
// again, and a field created later would stay unbound.
void bindSetpointFields(VisualizerApp &app, int Device)
{
    const RelayModel *m = findRelayModel(Device);
    QMainWindow *window = relayWindow(app, Device);
    if (!m || !window)
        return;
    for (const SetpointSlot &slot : setpointSlots(*m)) {
        const std::optional<SetpointTarget> target = setpointTarget(Device, slot.kind, slot.sensor, slot.group);
        if (!target)
            continue;
        // Only the two typed-entry classes are bound, since plain spin boxes lack the entered and
        // entryDropped signals. A name that matches neither is skipped.
        if (auto *real = window->findChild<SetpointSpinBox *>(target->field))
            bindField(&app, window, real, qOverload<double>(&QDoubleSpinBox::valueChanged), Device, slot, *target);
        else if (auto *whole = window->findChild<SetpointWholeSpinBox *>(target->field))
            bindField(&app, window, whole, qOverload<int>(&QSpinBox::valueChanged), Device, slot, *target);
    }
}

void VisualizerApp::Selec_Config_Alarme(int Device, int Sensor)
{
    // An unknown Device or a Sensor out of range resolves to nullopt and marks nothing.
    markEdit(setpointTarget(Device, Setpoint::Alarm, Sensor));
}

void VisualizerApp::Grava_Alteracao_Alarme(int Device, int Sensor)
{
    // Has an effect only after Selec_Config_Alarme, or the same mark set otherwise, for this
    // Device and Sensor.
    takeEdit(relayWindow(*this, Device), setpointTarget(Device, Setpoint::Alarm, Sensor));
}

void VisualizerApp::Selec_Config_Histerese_ATA(int Device)
{
    markEdit(setpointTarget(Device, Setpoint::AlarmHysteresis));
}

void VisualizerApp::Grava_Alteracao_Histerese_ATA(int Device)
{
    takeEdit(relayWindow(*this, Device), setpointTarget(Device, Setpoint::AlarmHysteresis));
}

void VisualizerApp::Selec_Config_Desligamento(int Device, int Sensor)
{
    markEdit(setpointTarget(Device, Setpoint::Trip, Sensor));
}

void VisualizerApp::Grava_Alteracao_Desligamento(int Device, int Sensor)
{
    takeEdit(relayWindow(*this, Device), setpointTarget(Device, Setpoint::Trip, Sensor));
}

void VisualizerApp::Selec_Config_Tempo_DTA(int Device)
{
    markEdit(setpointTarget(Device, Setpoint::TripDelay));
}

void VisualizerApp::Grava_Alteracao_Tempo_DTA(int Device)
{
    takeEdit(relayWindow(*this, Device), setpointTarget(Device, Setpoint::TripDelay));
}

void VisualizerApp::Selec_Config_Ventilacao(int Device, int Sensor, int Grupo)
{
    // Grupo selects between the TK9's two register runs, so marking group 1 leaves an edit of
    // group 2 untouched.
    markEdit(setpointTarget(Device, Setpoint::Ventilation, Sensor, Grupo));
}

void VisualizerApp::Grava_Alteracao_Ventilacao(int Device, int Sensor, int Grupo)
{
    takeEdit(relayWindow(*this, Device), setpointTarget(Device, Setpoint::Ventilation, Sensor, Grupo));
}

void VisualizerApp::Selec_Config_Histerese_TAR(int Device)
{
    // Does nothing on a model whose hdr index is negative.
    markEdit(setpointTarget(Device, Setpoint::VentilationHysteresis));
}

void VisualizerApp::Grava_Alteracao_Histerese_TAR(int Device)
{
    takeEdit(relayWindow(*this, Device), setpointTarget(Device, Setpoint::VentilationHysteresis));
}

// The toggle starts from the read table (the last poll or the last local
// copy), so two presses before a poll end where they started.
void VisualizerApp::Set_Ventilacao_Forcada(int Device, int Grupo)
{
    if (Device == EQ_TK4) {
        // Any nonzero value counts as on, so the result is always 0 or 1. Grupo plays no part for
        // the TK4.
        const int next = registerValue(Read_TK4_RESF) != 0 ? 0 : 1;
        queueRegisterWrite(relayTK4(), Read_TK4_RESF, next);
    } else if (Device == EQ_TK9) {
        // One bit per ventilation group; the other bits go out unchanged.
        if (Grupo != 1 && Grupo != 2)
            return;
        const int bit = Grupo == 1 ? BIT_0 : BIT_1;
        // XOR flips the chosen group alone: with bit values 1 and 2, a read value of 1 and group 2
        // gives 3, and the same press again gives 1.
        queueRegisterWrite(relayTK9(), Read_TK9_RESF, registerValue(Read_TK9_RESF) ^ bit);
    }
}

void Altera_Valor_TK3::TK3_Habilita_Desabilita_Sensor(bool Sensor_1, bool Sensor_2, bool Sensor_3)
{
    // A flag's place in the list is all that tells which sensor it belongs to, so the order must
    // stay from sensor 1 upward.
    writeSensorEnableMask(relayTK3(), {Sensor_1, Sensor_2, Sensor_3});
}

void Altera_Valor_TK4::TK4_Habilita_Desabilita_Sensor(bool Sensor_1, bool Sensor_2, bool Sensor_3, bool Sensor_4)
{
    writeSensorEnableMask(relayTK4(), {Sensor_1, Sensor_2, Sensor_3, Sensor_4});
}

void Altera_Valor_TK9::TK9_Habilita_Desabilita_Sensor(bool Sensor_1, bool Sensor_2, bool Sensor_3, bool Sensor_4,
                                                      bool Sensor_5, bool Sensor_6, bool Sensor_7, bool Sensor_8,
                                                      bool Sensor_9)
{
    writeSensorEnableMask(relayTK9(),
                          {Sensor_1, Sensor_2, Sensor_3, Sensor_4, Sensor_5, Sensor_6, Sensor_7, Sensor_8, Sensor_9});
}

#pragma once

// What the three relay windows share: where a model keeps its setpoints and
// states in the register table, the temperature text and its colours, the
// front-panel display rotation, the status-bar masks, the edit-mark rule of
// the setpoint fields, lamp rows, and the writes every window queues.
// The per-model named operations stay thin and call these.

#include <QString>

#include <vector>

class QAbstractSpinBox;
class QLabel;
class QLineEdit;
class QObject;
class QWidget;
class QMainWindow;
class VisualizerApp;
struct RelayModel;

// First read index of each register family of a model (sensor k at + k-1);
// -1 where the model has no such register.
struct RelayIndices {
    int ata, hda, dta, trd;
    int tar1, tar2;  // TK4: its one ventilation family is tar1
    int hdr, resf;
    int temp, stSen, stAta, stPreDes, stDta, stFalha;
    int stTar1, stTar2;  // TK4: ST_TAR is stTar1
    int firmware;
};
// Indices of a model number, or nullptr.
const RelayIndices *findRelayIndices(int Device);

int registerValue(int readIndex);

// Marks the relay's window for a redraw at the next presentation tick.
void markRefresh(const RelayModel &m);
// Queues a write of one register and keeps the read table's copy in step, so
// the window and the offline simulation see the value before the relay is read.
void queueRegisterWrite(const RelayModel &m, int index, int value);

// ---- Temperature text ----
// Tenths of a degree (offset already removed) as "24.0 ºC" (masculine ordinal
// sign, as the relay's own manuals print it).
QString temperatureText(int tenths);
// Tenths as text with one decimal and a point ("-0.5", "140.0"), computed on
// integers so no 0.1 step is rounded through a double.
QString tenthsText(int tenths);
inline const QString DisabledTemperatureText = QStringLiteral("---");
// White text on red while the sensor is in alarm or tripped, else on black.
QString temperatureStyle(bool highlighted);
// The temperature field of one sensor: "---" on black when disabled (even in
// alarm), else the temperature on red or black.
void showTemperature(QLineEdit *field, bool enabled, bool highlighted, int tenths);

// ---- Front-panel display rotation ----
struct DisplayStep {
    int counter;       // the rotation counter to keep
    int sensor;        // 1-based sensor to show, 0 to leave the display as it is
    bool allDisabled;  // no sensor is enabled: lamps off, display 0
};
// One refresh of the display over the model's sensors (enabled[k-1] for
// sensor k): disabled sensors are skipped within the refresh, except that a
// disabled last sensor costs one refresh in which the display holds.
DisplayStep rotateDisplay(int counter, const std::vector<bool> &enabled);
// The model's STATUS_SENSOR_TKn flags as booleans.
std::vector<bool> sensorEnables(const RelayModel &m);

// ---- Status bar ----
// Mask of the status-bar state fields: TK3 7, TK4 31 (one bit more than its
// sensors, so the forced-ventilation bit 4 of ST_TAR shows), TK9 511.
int statusBarMask(int Device);
QString statusFieldText(int Device, int value);

// ---- Lamps ----
// Lamp k of a row (lamps[k-1], sensor 1 first) follows bit k-1 of value.
void setLampRow(QLabel *const *lamps, int count, int value);
template <typename Lamps>
void setLampRow(const Lamps &lamps, int value)
{
    setLampRow(lamps.data(), static_cast<int>(lamps.size()), value);
}

// ---- Setpoint fields ----
// Writes a register's value into its setpoint field under the edit-mark rule:
// never while the user is typing into the field (isTypingInto), else only
// when the entry carries no edit mark or its mark is older than 2 s; then
// stamps the mark's time. The mark itself is left as it is. shownValue is
// what the field shows (register / 10.0, minus the TK9 offset; the trip delay
// unscaled); integer fields take it rounded.
void refreshSetpointField(QAbstractSpinBox *field, int readIndex, double shownValue);
// An entry the user dropped (Esc, left the field, refused text): the field
// shows the relay's value at once, through the refresh's own path, whatever
// the mark's age, and the mark is cleared, so nothing of it is queued.
void restoreSetpointField(QAbstractSpinBox *field, int readIndex, double shownValue);
// The window of a relay model (EQ_TK3, EQ_TK4, EQ_TK9); null for anything
// else. Defined with the edit operations (SetpointEditing.cpp).
QMainWindow *relayWindow(VisualizerApp &app, int Device);
// Binds every setpoint field of the model's window: each change marks its
// register, Enter takes the edit, a dropped entry shows the relay's value.
// Defined with the edit operations (SetpointEditing.cpp).
void bindSetpointFields(VisualizerApp &app, int Device);
// Each simulator slider of a window gets its temperature field beside it
// (object names doubleSpinBox_<tk>_SIM_S<n>).
void attachSimulatorReadouts(QWidget *window, const QString &tk, int sensors);
// Every setpoint field of a model's window, in the window's order: sensor by
// sensor (alarm, trip, ventilation), then the relay-wide ones. kind is
// "alarm", "trip", "ventilation", "alarmHysteresis", "tripDelay" or
// "ventilationHysteresis"; sensor is 0-based (0 for the relay-wide ones);
// group is the TK9 ventilation group (1 elsewhere).
struct SetpointFieldInfo {
    QString kind;
    int sensor;
    int group;
    int index;      // read and write index of the register
    QString field;  // object name of the field in the relay window
    QString label;  // what a message calls it ("Alarme do sensor 2")
    int offset;     // the TK9's temperature offset, or 0
    bool scaled;    // tenths of a degree; false: whole minutes
};
std::vector<SetpointFieldInfo> setpointFieldsOf(int Device);
// Field value to register value: tenths by rounding (85.3 -> 853, never 852)
// plus the model's offset for temperature-like setpoints.
int scaleSetpoint(double fieldValue, int offset);

// ---- Changes the refresh makes, not the user ----
// While alive, the window's handlers see their controls changed by the
// program: they update the window but write nothing to the relay.
class ProgrammaticChange
{
public:
    explicit ProgrammaticChange(QObject *window);
    ~ProgrammaticChange();
    ProgrammaticChange(const ProgrammaticChange &) = delete;
    ProgrammaticChange &operator=(const ProgrammaticChange &) = delete;

private:
    QObject *m_window;
    bool m_previous;
};
bool isProgrammaticChange(const QObject *window);

// ---- Writes shared by the three models ----
// Sensor-enable mask from per-sensor flags; an all-off mask becomes the full
// mask (a relay is never left with every sensor off); queued only when it
// differs from the relay's mask.
void writeSensorEnableMask(const RelayModel &m, const std::vector<bool> &enabled);
// TK3 and TK4 test temperature: always queued and copied, 0 included.
void writeTestTemperature(const RelayModel &m, int sensor, int value);

// ---- Offline simulation ----
enum class ClearRule {
    OnlyTheBit,     // the other 15 bits stay
    AlsoHighByte,   // bits 8 to 15 go with it (TK3/TK4 alarm and trip)
};
// Trip resets at a fixed band below its setpoint, strictly below.
inline constexpr int TripResetBand = 10;
// One sensor's bit of a state register: set wins over clear; neither keeps it.
int deriveStateBit(int state, int bit, bool setWhen, bool clearWhen, ClearRule rule);
// Alarm, trip and ventilation states of every sensor from the temperatures
// and setpoints in the read table; nothing is queued for the relay.
void simulateRelayStates(const RelayModel &m);

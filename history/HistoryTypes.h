#pragma once

// What the history keeps: temperature samples, events, setpoint values and
// the writes of setpoints, each stamped in milliseconds since 1970 (UTC).
// Temperatures and setpoints are tenths of a degree with the model's offset
// already removed, exactly as the relay windows show them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace history {

using Millis = std::int64_t;

Millis nowMillis();

// The relay is named by its model number (EQ_TK3, EQ_TK4, EQ_TK9): the tool
// polls one relay of each model. A state's "off" whose text starts with
// "fim do registro" is the end of the record (Pause, Stop, recording off,
// the program's end, a cut run), not the relay switching it off.
enum class EventKind {
    Alarm = 0,           // sensor bit of the alarm state
    TripCountdown = 1,   // sensor bit of the trip countdown
    Trip = 2,            // sensor bit of the trip state
    SensorFailure = 3,   // sensor bit of the failure state
    Ventilation = 4,     // TK4: sensor bit of the ventilation state
    VentilationGroup1 = 5,  // TK9: sensor bit of group 1
    VentilationGroup2 = 6,  // TK9: sensor bit of group 2
    ForcedVentilation = 7,  // sensor field: the group (TK4: 1)
    RelayCommunication = 8, // on: the relay answers again; off: it stopped answering
    Link = 9,            // the port or gateway: on = up, off = down (text: why)
    // on = started; off = paused, stopped, ended with the program, or cut by
    // a kill or a crash (found at the next start); the text says which.
    Polling = 10,
    Identity = 11,       // model, address, firmware and transport first seen or changed
    SetpointWrite = 12,  // a write settled (text: what, outcome, read-back)
    Recording = 13,      // recording turned on or off, or stopped by a disk error
    // on: the sensor's readings are a test temperature, not the transformer's
    // (guided test, simulator, or left by an earlier run); off: real again.
    Simulation = 14,
};
inline constexpr int EventKindCount = 15;

// Portuguese name of a kind, as the event log shows it.
const char *eventKindName(EventKind kind);

struct Sample {
    Millis t = 0;
    std::optional<int> tenths;  // none: no valid reading from here on (a gap)
};

struct Event {
    std::int64_t id = 0;
    Millis t = 0;
    int relay = 0;    // model number; 0 for the whole link or program
    EventKind kind = EventKind::Alarm;
    int sensor = 0;   // 1-based sensor or group; 0 when none
    bool on = false;
    std::string text;
};

// Setpoint families drawn as lines on the trend.
enum class SetpointKind { Alarm = 0, Trip = 1, Ventilation1 = 2, Ventilation2 = 3 };
inline constexpr int SetpointKindCount = 4;
const char *setpointKindName(SetpointKind kind);

struct SetpointValue {
    Millis t = 0;
    int tenths = 0;
};

struct EventFilter {
    Millis from = 0;
    Millis to = 0;            // inclusive
    std::vector<int> relays;  // empty: every relay (and the link-wide events)
    std::vector<EventKind> kinds;  // empty: every kind
    int limit = 100000;
};

struct WriteRow {
    Millis queued = 0;
    Millis settled = 0;
    int relay = 0;
    int address = 0;
    int registry = 0;
    std::string label;
    int value = 0;
    std::string valueText;
    std::string outcome;
    std::string reason;
    std::optional<int> readBack;
};

} // namespace history

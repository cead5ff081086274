#pragma once

// Turns what the polling hands over (copies of the read table after each
// cycle, link changes, Play/Pause/Stop) into what the history keeps: samples
// under the dead band and heartbeat, events on every change of a state bit,
// setpoint values on change, the relays' identity. Pure logic, no thread and
// no file: the recorder's thread runs it.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HistoryTypes.h"
#include "Mapa_RS485.h"

struct RelayModel;

namespace history {

// The read table as one cycle left it, with the counters that tell which
// relays answered. Cheap to take on the polling task: plain copies.
struct CycleSnapshot {
    Millis t = 0;
    std::array<int, TOTAL_SCAN_EQUIPAMENTO> values{};
    // Entries with a write still queued: the table holds the value to be
    // written, not one read from the relay.
    std::bitset<TOTAL_SCAN_EQUIPAMENTO> pending;
    // Test-temperature entries whose relay holds (or may hold) a test
    // temperature: their readings are simulated.
    std::bitset<TOTAL_SCAN_EQUIPAMENTO> simulated;
    std::array<bool, 3> polled{};     // TK3, TK4, TK9: entries enabled for reading
    std::array<int, 3> answers{};     // good answers so far
    std::array<int, 3> failures{};    // failed reads so far
    std::array<int, 3> address{};     // slave address
    // Answers stored into each entry so far (ReadStamps): an entry whose
    // count did not move since the last cycle was not read in this one, and
    // the table holds its last good value (or a 65535 left it as it was).
    std::array<std::uint64_t, TOTAL_SCAN_EQUIPAMENTO> reads{};
    // The polling's own word on each relay: off line since then (its first
    // failed read); 0 while on line or not yet known.
    std::array<Millis, 3> downSince{};
};
// Takes the snapshot from the register table and the relays' counters.
CycleSnapshot takeSnapshot(Millis t);

struct RecordBatch {
    struct SampleRow {
        int relay;
        int sensor;
        Sample sample;
    };
    struct SetpointRow {
        int relay;
        SetpointKind kind;
        int sensor;
        SetpointValue value;
    };
    struct IdentityRow {
        Millis t;
        int relay;
        int address;
        std::optional<int> firmware;
        std::string transport;
    };
    std::vector<SampleRow> samples;
    std::vector<Event> events;
    std::vector<SetpointRow> setpoints;
    std::vector<IdentityRow> identities;
    bool empty() const { return samples.empty() && events.empty() && setpoints.empty() && identities.empty(); }
    void clear();
};

class CycleInterpreter
{
public:
    struct Settings {
        int deadBandTenths = 1;         // a change of at least this is stored
        Millis heartbeatMs = 60 * 1000;  // and at least this often while unchanged
        // A change back against the last stored one (a reading flickering
        // between two tenths) counts once this many reads in a row show the
        // same value, from the first of them; a change on in the same
        // direction, or of at least immediateTenths, counts at once.
        int confirmReads = 4;
        int immediateTenths = 5;
    };

    CycleInterpreter() = default;
    explicit CycleInterpreter(Settings settings)
        : m_settings(settings)
    {
    }

    // answersNow: the relays' good-answer counters at Play, so values the run
    // has not read yet (defaults) are never taken for readings.
    void scanStarted(Millis t, const std::array<int, 3> &answersNow, RecordBatch &out);
    void scanEnded(Millis t, bool paused, RecordBatch &out);
    // The record ends here (Pause, Stop, recording off, the program ending,
    // or, found at the next start, a run that was cut): every state still
    // on is closed with why as its text, so the next Play's "on" follows an
    // "off", and every series ends with a gap.
    void endRecord(Millis t, const std::string &why, RecordBatch &out);
    // The program ends while polling may run: the polling's end too.
    void programEnded(Millis t, RecordBatch &out);
    // Down: the series end at t (the line's first failure); nothing is
    // taken from the table until it is up again.
    void linkChanged(Millis t, bool up, const std::string &endpoint, const std::string &reason, RecordBatch &out);
    void cycle(const CycleSnapshot &snapshot, RecordBatch &out);
    // Ends every series with its last value and a gap (recording off, the
    // program ending): the trend draws no line across a time with no data.
    void closeSeries(Millis t, RecordBatch &out);

private:
    struct SensorSeries {
        std::optional<int> stored;  // last stored value; none: a gap is stored (or nothing yet)
        bool anyStored = false;
        Millis storedAt = 0;
        std::optional<int> seen;    // last value read
        Millis seenAt = 0;
        int direction = 0;          // of the last stored change: -1, 0 (none yet) or +1
        int runValue = 0;           // a change back, waiting for its confirmation
        int runLength = 0;
        Millis runFrom = 0;
        Millis beforeRunAt = 0;     // the last reading before the run
    };
    struct RelayState {
        bool trusted = false;       // every register of the relay read at least once this run
        int answersAtStart = 0;
        int lastFailures = 0;
        std::optional<bool> answering;
        std::array<std::optional<int>, 8> bits;  // state registers, see kStateFamilies
        std::optional<int> forced;
        std::array<std::array<std::optional<int>, 9>, SetpointKindCount> setpoints;
        std::array<SensorSeries, 9> series;
        int simulated = 0;  // sensor mask of the test temperatures in force
        std::optional<int> address, firmware;
        std::string transport;
    };

    void observe(const RelayModel &m, RelayState &state, const CycleSnapshot &snap, RecordBatch &out);
    void endSeries(int relay, int sensor, SensorSeries &series, Millis t, RecordBatch &out);
    void closeStates(Millis t, const std::string &why, RecordBatch &out);

    Settings m_settings;
    std::array<RelayState, 3> m_relays;
    // Read counts of the last cycle seen: what moved since was read since.
    std::array<std::uint64_t, TOTAL_SCAN_EQUIPAMENTO> m_lastReads{};
    std::string m_endpoint;
    std::optional<bool> m_linkUp;
    std::optional<bool> m_polling;
};

} // namespace history

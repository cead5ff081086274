#pragma once

// The life of every write since the program started: one record per queued
// write, from the queue to its outcome and the relay's read-back. The user
// interface queues through it and the polling task settles through it; the
// write request's fields that decide an outcome (Flag, Retry) change under
// the journal's lock, so an edit queued while the task is writing the
// previous value is never cleared with it, and an outcome is always booked
// against the value that went on the line.
//
// Cheap on the polling task: no disk, no widget, a short lock and a notice.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Mapa_RS485.h"

enum class WriteOutcome {
    Pending,     // queued, not yet accepted by the relay
    Done,        // the relay accepted it
    Failed,      // its attempts ran out
    Superseded,  // a newer edit of the same register replaced it before it was written
    Dropped,     // given up without an attempt (the relay is not polled)
    Cancelled,   // given up by the run's deferral budget, or by the user
};

// How the register's value reads to the user.
enum class WriteUnit {
    Temperature,  // tenths of a degree, after the model's offset
    Difference,   // tenths of a degree, no offset (hysteresis)
    Minutes,      // trip delay
    SensorMask,   // one bit per sensor
    Raw,          // shown as the number itself
};

struct WriteRecord {
    std::uint64_t id = 0;  // 1, 2, ... in queue order
    std::chrono::system_clock::time_point time;  // queued
    std::chrono::system_clock::time_point settledAt;  // last change of outcome or read-back
    int model = 0;         // EQ_TK3, ...
    std::string relay;     // "TK3"
    int refreshSlot = 0;   // of the relay's window
    int address = 0;       // slave address at queue time
    int registry = 0;      // the relay's register number
    int index = 0;         // table index
    std::string label;     // "ATA - Sensor 2"
    int value = 0;         // raw register value written
    WriteUnit unit = WriteUnit::Raw;
    int offset = 0;        // subtracted before showing a temperature
    WriteOutcome outcome = WriteOutcome::Pending;
    std::string reason;    // why it failed, was dropped or cancelled; last failed attempt while pending
    int failedAttempts = 0;
    // Pending when the link was lost: not sent until the user says so (the
    // line that came back may be another one).
    bool held = false;
    // A write to a test-temperature register. Of 0: the relay goes back to
    // its own sensors; never held: on any relay it can only end a
    // simulation, and a relay left in one is blind to a real overheating.
    bool testTemperature = false;
    bool endsSimulation = false;
    // Given up, yet the relay's read-back holds the value: it applied the
    // write though its answer did not come.
    bool appliedUnanswered = false;
    // Done and not yet read back; the next poll of the entry answers it.
    bool awaitingReadBack = false;
    std::optional<int> readBack;
    // Done: the request of the attempt that the relay confirmed went out at
    // sentAt and its answer came at answeredAt, so the relay took the value
    // between the two (none where the bus did not stamp them).
    std::optional<std::chrono::system_clock::time_point> sentAt;
    std::optional<std::chrono::system_clock::time_point> answeredAt;
    bool mismatch() const { return readBack && *readBack != value; }
};

class WriteJournal
{
public:
    // What an attempt carries from its start to its outcome.
    struct Attempt {
        std::uint64_t id = 0;  // 0: a request queued past the journal
        int value = 0;
    };

    // Queues the write of record.value to record.index (Value, Retry, then
    // Flag) and books it; a write still pending for the same register is
    // superseded. Returns the record's id.
    std::uint64_t queue(WriteRecord record);

    // ---- The polling task ----
    Attempt beginAttempt(int index);
    // The relay accepted the attempt: the request is cleared unless a newer
    // edit arrived meanwhile, which stays pending with its own retries.
    // sentAt and answeredAt: when its request went out and its answer came.
    void attemptDone(int index, const Attempt &attempt,
                     std::optional<std::chrono::system_clock::time_point> sentAt = std::nullopt,
                     std::optional<std::chrono::system_clock::time_point> answeredAt = std::nullopt);
    // An attempt that failed: spends one retry (the attempt at retry 0 gives
    // the request up, booked as failed with reason). With spendRetry false
    // (the link is gone, the run was ended) the request keeps its retries.
    void attemptFailed(int index, const Attempt &attempt, const std::string &reason, bool spendRetry);
    // The request is given up without an attempt.
    void giveUp(int index, WriteOutcome outcome, const std::string &reason);
    // The pending request of index was not sent (the line was not ready,
    // its relay is off line): no retry is spent and no attempt counted; the
    // reason says what it waits for.
    void waiting(int index, const std::string &reason);
    // The link was lost: every write still pending is held until the user
    // releases or cancels it. Returns how many were held.
    int holdPending(const std::string &reason);
    // Lock-free: request index is held.
    bool held(int index) const;
    // A value read from the relay into entry index; answers a done write
    // that awaits it. Lock-free unless one does.
    void readBack(int index, int value);
    // The run ended: done writes that were not read back stay unconfirmed.
    void runEnded();

    // ---- The user interface ----
    // The newest record of a register, if any.
    std::optional<WriteRecord> latest(int index) const;
    std::vector<WriteRecord> snapshot() const;
    // ---- Test temperatures ----
    // The test-temperature registers whose relay may hold a test
    // temperature: from the moment one goes to it (it may apply even if its
    // answer is lost) until a 0 is done; and those a previous run of the
    // program left so (suspected). Lock-free.
    bool testTemperatureActive(int index) const;
    bool testTemperatureSuspected(int index) const;
    std::vector<int> activeTestTemperatures() const;  // active or suspected
    void suspectTestTemperatures(const std::vector<int> &indices);
    // Called, on whichever thread made the change, after the set of active
    // test temperatures changed; it must only hand the news on.
    void setTestTemperatureListener(std::function<void()> listener);

    // The writes held since the link was lost, oldest first.
    std::vector<WriteRecord> heldRecords() const;
    // The user's decision on a held write: send it now (it keeps its
    // retries), or cancel it. Records no longer held are left alone.
    void releaseHeld(std::uint64_t id);
    void cancelHeld(std::uint64_t id, const std::string &reason);
    // Grows with every change; a reader compares it with the one it drew.
    std::uint64_t version() const { return m_version.load(); }
    // Called, under the journal's lock and on whichever thread made the
    // change, after the first change that follows acknowledgeNotice; it
    // must only hand the news on (post it), never call back.
    void setListener(std::function<void()> listener);
    void acknowledgeNotice() { m_noticePending = false; }

    // Forgets every record (tests; a fresh application object).
    void clear();

private:
    WriteRecord *find(std::uint64_t id);
    WriteRecord *latestRecord(int index);
    void changed(WriteRecord &record);
    bool isCurrent(int index, const Attempt &attempt) const;

    mutable std::mutex m_mutex;
    std::vector<WriteRecord> m_records;  // oldest first; ids are position + 1 + m_firstId
    std::uint64_t m_firstId = 0;
    std::array<std::uint64_t, DEFAULT_MAX_REGISTRE> m_latest{};
    std::array<std::atomic<bool>, DEFAULT_MAX_REGISTRE> m_awaitingReadBack{};
    std::array<std::atomic<bool>, DEFAULT_MAX_REGISTRE> m_held{};
    std::array<std::atomic<bool>, DEFAULT_MAX_REGISTRE> m_testActive{};
    std::array<std::atomic<bool>, DEFAULT_MAX_REGISTRE> m_testSuspected{};
    std::function<void()> m_testListener;
    void testTemperatureChanged();
    std::atomic<std::uint64_t> m_version{0};
    std::atomic<bool> m_noticePending{false};
    std::function<void()> m_listener;
};

WriteJournal &writeJournal();

// After the default values were reloaded: every write still pending puts its
// value back into the read table, so no window shows another value for it.
void restorePendingWrites();

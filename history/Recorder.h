#pragma once

// The recorder: hears the polling (PollingObserver) and writes what it hears
// on its own thread. The polling task only copies the read table into a
// queue under a short lock; the writer thread interprets the copies, follows
// the write journal and commits once a second in one transaction. A disk that
// is full or read-only stops the recording with one message; polling goes on.
// A file another program holds only delays the commits (the rows wait, within
// a bound). One recorder per file: a second instance, seeing the lock file
// beside it, does not record.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CycleInterpreter.h"
#include "PollingObserver.h"

namespace history {

class HistoryStore;

// Adds a batch's samples, events, setpoints and identities to the store's
// open transaction; false at the first that fails.
bool addBatch(HistoryStore &store, const RecordBatch &batch);

// What a run that was cut (the program killed, a crash, the power gone)
// left open in the file: its curves and the states still on end, and the
// polling is marked interrupted, at the last moment the file holds, so the
// trend shows a gap there, never a line to the next start.
void closeCutRun(HistoryStore &store, RecordBatch &out);

class HistoryStore;

class Recorder : public PollingObserver
{
public:
    struct Options {
        std::string path;
        CycleInterpreter::Settings interpretation;
        int retentionDays = 365;
        int commitIntervalMs = 1000;
        Millis pruneIntervalMs = 60 * 60 * 1000;
        // Tests: the file may grow to this many pages (a full disk); 0: no limit.
        int maxPageCount = 0;
        // The wall clock that stamps the readings and ages the data (tests
        // move it); empty: the system's.
        std::function<Millis()> clock;
    };
    enum class State { Starting, Recording, Off, Stopped };

    explicit Recorder(Options options);
    // Commits what is queued and ends the writer thread.
    ~Recorder() override;
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Opens the file on the writer thread (a damaged one is moved aside there).
    void start();

    // ---- PollingObserver ----
    void cycleEnded() override;
    void linkChanged(const LinkStatus &status) override;
    void scanStateChanged(ScanState state) override;

    // The menu's switch; on by default.
    void setRecording(bool on);
    // Days kept; older data is pruned in the background. Kept in the file,
    // so it holds for the next start too.
    void setRetentionDays(int days);
    int retentionDays() const { return m_retentionDays.load(); }
    static constexpr int kMinRetentionDays = 1;
    static constexpr int kMaxRetentionDays = 3650;
    State state() const { return m_state.load(); }
    const std::string &path() const { return m_options.path; }
    // Why recording stopped or could not start; empty while all is well.
    std::string problem() const;
    // What the start found (a damaged file moved aside), once; empty otherwise.
    std::string startNotice() const;
    // Called on the writer thread when recording stops on an error or the
    // start moved a damaged file aside: it must only hand the text on.
    void setNoticeListener(std::function<void(const std::string &)> listener);

    // A prune that would delete more than a day of data after the clock
    // moved (the newest record far from now, or now before it, or a jump
    // while running) waits for the user: the listener gets the question on
    // the writer thread and must only hand it on; answerPrune gives the
    // reply. Without a listener the data is kept and the console says so.
    void setPruneQuestionListener(std::function<void(const std::string &)> listener);
    void answerPrune(bool remove);

    // Waits until the writer opened the file (false: timed out).
    bool waitUntilStarted(int timeoutMs);
    // Waits until everything handed over so far is committed (tests, benchmarks).
    bool flush(int timeoutMs);
    // Cycles that could not be queued because the writer fell far behind.
    std::uint64_t dropped() const { return m_dropped.load(); }

private:
    struct Item {
        enum class Type { Cycle, ScanStarted, ScanPaused, ScanStopped, Link, RecordingOn, RecordingOff } type;
        CycleSnapshot snapshot;
        bool linkUp = false;
        std::string endpoint;
        std::string reason;
    };

    // The read table and the relays' health, as the polling left them.
    CycleSnapshot snapshot() const;
    void push(Item item);
    void run();
    void interpret(const Item &item, RecordBatch &batch);
    void followJournal(RecordBatch &batch, std::vector<std::pair<std::int64_t, WriteRow>> &writes);
    bool commit(HistoryStore &store, const RecordBatch &batch,
                const std::vector<std::pair<std::int64_t, WriteRow>> &writes);
    void stopOnError(const std::string &why);
    void pruneOld(HistoryStore &store);
    Millis now() const { return m_options.clock ? m_options.clock() : nowMillis(); }
    void notify(const std::string &text);

    Options m_options;
    std::atomic<State> m_state{State::Starting};
    // Cycles are taken only while this is set: recording on and the writer sound.
    std::atomic<bool> m_accepting{true};
    std::atomic<std::uint64_t> m_dropped{0};
    // The polling's word on each relay (RelayLinkStatus), from the task's
    // last link report: off line since (ms), 0 while not off line. Read and
    // written on the polling task.
    std::array<std::atomic<Millis>, 3> m_relayDownSince{};
    std::atomic<int> m_retentionDays{365};
    std::atomic<bool> m_retentionChanged{false};

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<Item> m_queue;
    std::uint64_t m_pushed = 0;
    std::uint64_t m_committed = 0;
    bool m_started = false;
    bool m_flushWanted = false;
    bool m_stop = false;
    std::string m_problem;
    std::string m_startNotice;
    std::function<void(const std::string &)> m_listener;
    std::function<void(const std::string &)> m_pruneListener;
    std::thread m_thread;
    enum class PruneAnswer { None, Remove, Keep };
    std::atomic<PruneAnswer> m_pruneAnswer{PruneAnswer::None};

    // Writer thread only.
    CycleInterpreter m_interpreter;
    std::int64_t m_session = 0;
    std::uint64_t m_journalVersion = ~std::uint64_t{0};
    std::map<std::pair<std::uint64_t, Millis>, std::string> m_writesSeen;
    // How far the wall clock moved unexplained (at the start: from the
    // newest record; since: away from the steady clock), while not settled
    // by the user; the retention's extension the user chose to keep.
    Millis m_clockMove = 0;
    Millis m_wallAtStart = 0;
    std::int64_t m_steadyAtStartMs = 0;
    Millis m_driftSeen = 0;
    Millis m_retentionShift = 0;
    bool m_pruneAsked = false;
};

} // namespace history

#pragma once

// The history database: one SQLite file per user, written by the recorder's
// thread through one connection and read by the windows through another (the
// write-ahead log lets them read while it writes). Each connection belongs to
// the thread that opened it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HistoryTypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace history {

// A query read row by row as the caller goes: an export of a year holds one
// row at a time, never the range. It belongs to the store (and the thread)
// that made it and must end before the store closes.
class StoreCursor
{
public:
    StoreCursor() = default;
    ~StoreCursor();
    StoreCursor(StoreCursor &&other) noexcept;
    StoreCursor &operator=(StoreCursor &&other) noexcept;
    StoreCursor(const StoreCursor &) = delete;
    StoreCursor &operator=(const StoreCursor &) = delete;

    // SQLite's code when the reading stopped on a failure rather than at the
    // end (the rows given so far are sound, but not all); 0 when none.
    int errorCode() const { return m_errorCode; }

protected:
    explicit StoreCursor(sqlite3_stmt *stmt, int errorCode = 0);
    bool step();  // true: a row is there to read
    sqlite3_stmt *m_stmt = nullptr;
    int m_errorCode = 0;
};

// One sensor's samples in [from, to], oldest first, preceded by the one in
// force at from (as HistoryStore::samples()).
class SampleCursor : public StoreCursor
{
public:
    SampleCursor() = default;
    bool next(Sample &sample);

private:
    friend class HistoryStore;
    SampleCursor(sqlite3_stmt *stmt, std::optional<Sample> inForce, int errorCode);
    std::optional<Sample> m_inForce;
};

// The events that pass a filter, newest first, all of them (the filter's
// limit is for what a window shows).
class EventCursor : public StoreCursor
{
public:
    EventCursor() = default;
    bool next(Event &event);

private:
    friend class HistoryStore;
    explicit EventCursor(sqlite3_stmt *stmt, int errorCode = 0)
        : StoreCursor(stmt, errorCode)
    {
    }
};

// Thins a range for a long view as its rows come in time order: per bucket
// of bucketMs from `from`, the lowest and the highest value (a peak is never
// lost) and a gap where the bucket holds one; bucketMs 0 keeps every row.
// The last bucket stays open, so that a live view goes on folding the rows
// that came since rather than reading its range again.
class ExtremesFold
{
public:
    ExtremesFold() = default;
    ExtremesFold(Millis from, Millis bucketMs)
        : m_from(from)
        , m_bucketMs(bucketMs)
        , m_lastRow(from - 1)
    {
    }
    Millis from() const { return m_from; }
    Millis bucketMs() const { return m_bucketMs; }
    // The time of the last row folded (from - 1 before any): the next rows
    // are the ones after it.
    Millis lastRow() const { return m_lastRow; }

    // Takes the open bucket's points off the end of out, before more rows.
    void reopen(std::vector<Sample> &out) const;
    void add(const Sample &row, std::vector<Sample> &out);
    // The rows read for now: out ends with the open bucket's points.
    void finish(std::vector<Sample> &out);

private:
    struct Bucket {
        std::optional<Sample> low, high;
        std::optional<Millis> gapAt;
    };
    static void put(const Bucket &b, std::vector<Sample> &out);

    Millis m_from = 0;
    Millis m_bucketMs = 0;
    Millis m_lastRow = -1;
    Millis m_current = -1;  // the open bucket's index
    Bucket m_bucket;
    std::size_t m_closedSize = 0;  // out's size without the open bucket
    bool m_finished = false;
};

class HistoryStore
{
public:
    enum class Opened {
        Existing,         // the file was there and is sound
        Created,          // a new, empty file
        ReplacedDamaged,  // the file was damaged: moved aside, a new one started
        Failed,           // no history (see message)
    };
    struct OpenReport {
        Opened result = Opened::Failed;
        std::string message;  // for the user when not Existing/Created
        std::string movedTo;  // where a damaged file went
    };

    HistoryStore() = default;
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    // For the recorder: makes the folder and the file, checks that an
    // existing file is a sound database and moves a damaged one aside.
    OpenReport openForWriting(const std::string &path);
    // For the windows: an existing file only; false when there is none yet.
    // A file or folder that cannot be written is opened read-only;
    // readOnly: a connection that cannot write at all (an export's own).
    bool openForReading(const std::string &path, bool readOnly = false);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    const std::string &path() const { return m_path; }

    // ---- Writing (inside begin/commit) ----
    bool begin();
    bool commit();
    void rollback();
    bool addSample(int relay, int sensor, Millis t, std::optional<int> tenths);
    bool addEvent(const Event &event);
    bool addSetpoint(int relay, SetpointKind kind, int sensor, Millis t, int tenths);
    bool addIdentity(Millis t, int relay, int address, std::optional<int> firmware, const std::string &transport);
    bool putWrite(std::int64_t session, std::int64_t journalId, const WriteRow &row);
    // Deletes everything stamped before cutoff; deleted: how many rows went.
    bool prune(Millis cutoff, std::int64_t *deleted = nullptr);
    // Gives the pages a prune freed back to the disk (outside a transaction;
    // a file from before the incremental mode is rewritten once, which may
    // take a while: the writer's thread only).
    bool reclaimSpace();
    bool setMeta(const std::string &key, const std::string &value);
    std::optional<std::string> meta(const std::string &key);

    // SQLite's code of the last failure (SQLITE_FULL, ...), 0 when none, and its text.
    int lastErrorCode() const { return m_lastCode; }
    const std::string &lastError() const { return m_lastError; }
    // A failure that no retry mends: disk full, read-only, I/O error, damage.
    bool lastErrorIsPermanent() const;
    // Limits the file to pages of its page size (tests: a full disk).
    void setMaxPageCount(int pages);

    // ---- Reading ----
    // The samples of one sensor in [from, to], preceded by the last one
    // before from (the value in force at from), oldest first.
    std::vector<Sample> samples(int relay, int sensor, Millis from, Millis to);
    // The same range thinned for a long view: per bucket of bucketMs, the
    // lowest and the highest value (a peak is never lost) and a gap where the
    // bucket holds one. Far fewer points than a long range holds.
    std::vector<Sample> sampleExtremes(int relay, int sensor, Millis from, Millis to, Millis bucketMs);
    // Folds the rows of one sensor after fold.lastRow() up to to into out
    // (which holds what the fold made so far).
    void foldSamples(int relay, int sensor, Millis to, ExtremesFold &fold, std::vector<Sample> &out);
    // At most filter.limit of the newest events that pass the filter.
    std::vector<Event> events(const EventFilter &filter);
    // The last event of each relay, kind and sensor: what each was left in.
    std::vector<Event> lastEvents();
    // How many events pass the filter, its limit aside.
    std::int64_t eventCount(const EventFilter &filter);
    SampleCursor sampleCursor(int relay, int sensor, Millis from, Millis to);
    EventCursor eventCursor(const EventFilter &filter);
    // The values of one setpoint in [from, to], preceded by the one in force at from.
    std::vector<SetpointValue> setpoints(int relay, SetpointKind kind, int sensor, Millis from, Millis to);
    std::vector<WriteRow> writes(Millis from, Millis to);
    // First and last sample time of the relays (every relay when empty).
    std::optional<std::pair<Millis, Millis>> sampleSpan(const std::vector<int> &relays);
    // Oldest and newest time of the samples and events.
    std::optional<std::pair<Millis, Millis>> recordSpan();
    std::int64_t count(const char *table);
    // Opened read-only (a read-only file or folder): nothing can be written.
    bool isReadOnly() const { return m_readOnly; }

private:
    enum class Check { Sound, Damaged, Failed };
    Check openAndPrepare(const std::string &path, bool create, bool readOnly = false);
    // A statement of the store's own, not shared with a second reader.
    sqlite3_stmt *prepareOwn(const std::string &sql);
    sqlite3_stmt *statement(const char *sql);
    bool exec(const char *sql);
    bool fail(int code);
    bool stepDone(sqlite3_stmt *stmt);
    std::int64_t pragmaValue(const char *name);
    // The first column of the first row of sql; -1 when there is none.
    std::int64_t singleNumber(const std::string &sql);

    sqlite3 *m_db = nullptr;
    std::string m_path;
    std::map<const char *, sqlite3_stmt *> m_statements;
    int m_lastCode = 0;
    std::string m_lastError;
    bool m_readOnly = false;
};

// The file's damaged-copy name: "<path>.damaged-<yyyyMMdd-hhmmss>".
std::string damagedName(const std::string &path, Millis when);

} // namespace history

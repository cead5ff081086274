#include "Recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include "HistoryCsv.h"
#include "HistoryStore.h"
#include "RelayProfile.h"
#include "WriteJournal.h"
#include "WriteLog.h"

namespace history {

namespace {

// A writer that fell this far behind (a stalled disk) drops new cycles
// rather than let memory grow; about 9 MB of copies.
constexpr std::size_t kMaxQueued = 20000;
// 86,400,000. The 64-bit type matters in the prune cutoff: 365 days make 31,536,000,000 ms, which
// does not fit in 32 bits.
constexpr Millis kDayMs = 24LL * 60 * 60 * 1000;

// Rows kept in memory while the file is held by another program: some
// hours of a full link's readings (a few MB).
constexpr std::size_t kMaxPendingRows = 200000;
constexpr Millis kFirstRetryMs = 500;
constexpr Millis kLastRetryMs = 8000;
// At the close, the file still held: a few more waits, then what waits is lost.
constexpr int kTriesAtStop = 3;

// A wall clock that moved more than this against the steady one jumped.
constexpr Millis kClockJumpMs = 60 * 60 * 1000;

Millis steadyMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Millis millisOf(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

const char *problemText(const HistoryStore &store)
{
    // Extended SQLite codes carry the primary code in their low byte, so the mask folds them
    // together: 1032 & 0xff is 8, treated as read-only.
    switch (store.lastErrorCode() & 0xff) {
    case 13:  // SQLITE_FULL
        return "disco cheio";
    case 8:   // SQLITE_READONLY
    case 3:   // SQLITE_PERM
        return "pasta ou arquivo somente leitura";
    case 14:  // SQLITE_CANTOPEN
        return "o arquivo não pode ser aberto";
    case 11:  // SQLITE_CORRUPT
    case 26:  // SQLITE_NOTADB
        return "arquivo danificado";
    default:
        return "erro de gravação";
    }
}

} // namespace

// The interpreter takes its settings from m_options, not from the moved-from parameter; this works
// because m_options is declared first and so is initialised first. The retention is clamped, so 0
// becomes 1 and 5000 becomes 3650.
Recorder::Recorder(Options options)
    : m_options(std::move(options))
    , m_interpreter(m_options.interpretation)
{
    m_retentionDays = std::clamp(m_options.retentionDays, kMinRetentionDays, kMaxRetentionDays);
    m_queue.reserve(256);
}

// m_stop is set under the mutex so that the writer cannot miss it between testing its condition
// and going to sleep. The join lets the writer finish its last pass; without a start there is no
// thread to join and queued items are not written.
Recorder::~Recorder()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// A second call does nothing, even after the writer has ended on a failed open, because a finished
// thread stays joinable until it is joined.
void Recorder::start()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void Recorder::setNoticeListener(std::function<void(const std::string &)> listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = std::move(listener);
}

std::string Recorder::problem() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_problem;
}

std::string Recorder::startNotice() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_startNotice;
}

void Recorder::push(Item item)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only cycles are refused at the limit. With 20000 items waiting, a link change still goes in
    // as item 20001, so the log keeps its state changes. A dropped cycle does not raise m_pushed,
    // so flush does not wait for it.
    if (m_queue.size() >= kMaxQueued && item.type == Item::Type::Cycle) {
        ++m_dropped;
        return;
    }
    m_queue.push_back(std::move(item));
    ++m_pushed;
}

CycleSnapshot Recorder::snapshot() const
{
    CycleSnapshot s = takeSnapshot(now());
    for (std::size_t i = 0; i < m_relayDownSince.size(); ++i)
        s.downSince[i] = m_relayDownSince[i].load(std::memory_order_relaxed);
    return s;
}

void Recorder::cycleEnded()
{
    if (!m_accepting.load(std::memory_order_relaxed))
        return;
    Item item{Item::Type::Cycle, snapshot(), false, {}, {}};
    if (!(item.snapshot.polled[0] || item.snapshot.polled[1] || item.snapshot.polled[2]))
        return;
    push(std::move(item));
}

void Recorder::linkChanged(const LinkStatus &status)
{
    // The relays' health goes with every cycle from here on, recorded or not.
    for (std::size_t i = 0; i < m_relayDownSince.size(); ++i) {
        const RelayLinkStatus &relay = status.relays[i];
        m_relayDownSince[i].store(relay.state == RelayLinkStatus::State::Down ? std::max<Millis>(millisOf(relay.since), 1)
                                                                              : 0,
                                  std::memory_order_relaxed);
    }
    if (!m_accepting || (status.state != LinkStatus::State::Up && status.state != LinkStatus::State::Down))
        return;
    Item item{Item::Type::Link, {}, status.up(), status.endpoint, status.reason};
    // A line that went down went at its first failure, not when it was seen to.
    item.snapshot.t = status.since.time_since_epoch().count() != 0 ? millisOf(status.since) : now();
    push(std::move(item));
}

void Recorder::scanStateChanged(ScanState state)
{
    if (!m_accepting)
        return;
    Item item{Item::Type::ScanStarted, snapshot(), false, {}, {}};
    if (state == ScanState::Paused)
        item.type = Item::Type::ScanPaused;
    else if (state == ScanState::Stopped)
        item.type = Item::Type::ScanStopped;
    push(std::move(item));
}

void Recorder::setRecording(bool on)
{
    if (m_state.load() == State::Stopped || on == m_accepting.load())
        return;
    if (on) {
        State off = State::Off;
        m_state.compare_exchange_strong(off, State::Recording);
        push({Item::Type::RecordingOn, takeSnapshot(now()), false, {}, {}});
        m_accepting = true;
    } else {
        m_accepting = false;
        push({Item::Type::RecordingOff, takeSnapshot(now()), false, {}, {}});
        State recording = State::Recording;
        if (!m_state.compare_exchange_strong(recording, State::Off)) {
            State starting = State::Starting;
            m_state.compare_exchange_strong(starting, State::Off);
        }
    }
    m_wake.notify_all();
}

void Recorder::setRetentionDays(int days)
{
    m_retentionDays = std::clamp(days, kMinRetentionDays, kMaxRetentionDays);
    m_retentionChanged = true;
    m_wake.notify_all();
}

void Recorder::setPruneQuestionListener(std::function<void(const std::string &)> listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pruneListener = std::move(listener);
}

void Recorder::answerPrune(bool remove)
{
    m_pruneAnswer = remove ? PruneAnswer::Remove : PruneAnswer::Keep;
    m_wake.notify_all();
}

void Recorder::pruneOld(HistoryStore &store)
{
    const Millis wall = now();
    // A jump while running: the wall clock leaves the steady one.
    const Millis drift = (wall - m_wallAtStart) - (steadyMillis() - m_steadyAtStartMs);
    if (std::abs(drift - m_driftSeen) > kClockJumpMs) {
        m_clockMove += std::abs(drift - m_driftSeen);
        m_driftSeen = drift;
    }
    switch (m_pruneAnswer.exchange(PruneAnswer::None)) {
    case PruneAnswer::Remove:
        m_clockMove = 0;
        m_retentionShift = 0;
        store.setMeta("retention_shift_ms", "0");
        m_pruneAsked = false;
        break;
    case PruneAnswer::Keep:
        // Kept for good: the data's age counts without the clock's move, this
        // run and the next ones.
        m_retentionShift += m_clockMove;
        m_clockMove = 0;
        store.setMeta("retention_shift_ms", std::to_string(m_retentionShift));
        m_pruneAsked = false;
        break;
    case PruneAnswer::None:
        break;
    }
    const auto span = store.recordSpan();
    if (!span)
        return;
    // Never past the newest record: a clock set ahead ages nothing.
    const Millis cutoff = std::min(wall, span->second) - m_retentionDays.load() * kDayMs - m_retentionShift;
    if (cutoff <= span->first)
        return;
    if (m_clockMove > 0 && cutoff - span->first > kDayMs) {
        if (m_pruneAsked)
            return;
        m_pruneAsked = true;
        const std::string question =
            "O relógio do computador parece ter mudado cerca de " + std::to_string(m_clockMove / kDayMs)
            + " dia(s), ou o programa ficou esse tempo fechado (agora: " + localTimeText(wall).toStdString()
            + "). Os dias guardados apagariam "
            + std::to_string((cutoff - span->first + kDayMs - 1) / kDayMs) + " dia(s) de dados, anteriores a "
            + localTimeText(cutoff).toStdString() + ". Apagar esses dados? (Não: são guardados.)";
        std::function<void(const std::string &)> listener;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            listener = m_pruneListener;
        }
        if (listener) {
            listener(question);
        } else {
            std::fprintf(stderr, "Histórico: %s Sem janela para responder: os dados são guardados.\n", question.c_str());
            m_pruneAnswer = PruneAnswer::Keep;
        }
        return;
    }
    std::int64_t deleted = 0;
    if (!store.prune(cutoff, &deleted)) {
        if (store.lastErrorIsPermanent())
            stopOnError(std::string("Gravação do histórico parada: ") + problemText(store) + " (" + store.lastError()
                        + "). A varredura continua.");
        return;
    }
    // Deleted rows leave free pages: the file shrinks only when they go.
    if (deleted > 0)
        store.reclaimSpace();
}

// True also when the file could not be opened, since stopOnError sets m_started too; problem()
// tells the two apart.
bool Recorder::waitUntilStarted(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_started; });
}

bool Recorder::flush(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The target is fixed at the call, so items pushed during the wait do not prolong it. The wait
    // also ends with true on a stop or a recorded problem, so true alone does not prove that the
    // data was stored.
    const std::uint64_t target = m_pushed;
    m_flushWanted = true;
    m_wake.notify_all();
    return m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this, target] {
        return m_committed >= target || m_stop || !m_problem.empty();
    });
}

void Recorder::notify(const std::string &text)
{
    std::function<void(const std::string &)> listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The listener is copied and called without the lock, since it may call problem() or
        // startNotice(), which lock the same non-recursive mutex.
        listener = m_listener;
    }
    if (listener)
        listener(text);
}

void Recorder::stopOnError(const std::string &why)
{
    // New cycles are shut out before the queue is cleared. m_problem is set before m_started, so
    // whoever waited for the start finds the reason in place.
    m_accepting = false;
    m_state = State::Stopped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_problem = why;
        m_queue.clear();
    }
    // The message is on its way before anyone waiting for the start is let go.
    notify(why);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = true;
    }
    m_done.notify_all();
}

void Recorder::interpret(const Item &item, RecordBatch &batch)
{
    switch (item.type) {
    case Item::Type::Cycle:
        m_interpreter.cycle(item.snapshot, batch);
        break;
    case Item::Type::ScanStarted:
        m_interpreter.scanStarted(item.snapshot.t, item.snapshot.answers, batch);
        break;
    case Item::Type::ScanPaused:
    case Item::Type::ScanStopped:
        m_interpreter.scanEnded(item.snapshot.t, item.type == Item::Type::ScanPaused, batch);
        break;
    case Item::Type::Link:
        m_interpreter.linkChanged(item.snapshot.t, item.linkUp, item.endpoint, item.reason, batch);
        break;
    case Item::Type::RecordingOn: {
        Event e;
        e.t = item.snapshot.t;
        e.kind = EventKind::Recording;
        e.on = true;
        e.text = "gravação ligada";
        batch.events.push_back(e);
        // What was read before is not continued: the run's states count afresh.
        m_interpreter.scanStarted(item.snapshot.t, item.snapshot.answers, batch);
        break;
    }
    case Item::Type::RecordingOff: {
        m_interpreter.endRecord(item.snapshot.t, "fim do registro: gravação desligada", batch);
        Event e;
        e.t = item.snapshot.t;
        e.kind = EventKind::Recording;
        e.on = false;
        e.text = "gravação desligada";
        batch.events.push_back(e);
        break;
    }
    }
}

// The journal keeps every write of the program's life; the history keeps
// each write once per change of its outcome or read-back.
void Recorder::followJournal(RecordBatch &batch, std::vector<std::pair<std::int64_t, WriteRow>> &writes)
{
    WriteJournal &journal = writeJournal();
    // The version is read before the snapshot. A change arriving between the two is seen now and
    // looked at again next pass, where the signature keeps it from being stored twice.
    const std::uint64_t version = journal.version();
    if (version == m_journalVersion)
        return;
    m_journalVersion = version;
    for (const WriteRecord &r : journal.snapshot()) {
        const QString outcome = writeOutcomeText(r);
        // What makes a write worth storing again: outcome, failed attempts and read-back. A write
        // ending in "|0|-" becomes "|0|520" once 520 is read back, so its row is put again; with
        // no change it is skipped.
        const std::string signature = outcome.toStdString() + "|" + std::to_string(r.failedAttempts) + "|"
                                      + (r.readBack ? std::to_string(*r.readBack) : std::string("-"));
        const auto key = std::make_pair(r.id, millisOf(r.time));
        auto seen = m_writesSeen.find(key);
        if (seen != m_writesSeen.end() && seen->second == signature)
            continue;
        m_writesSeen[key] = signature;

        WriteRow w;
        w.queued = millisOf(r.time);
        w.settled = millisOf(r.settledAt);
        w.relay = r.model;
        w.address = r.address;
        w.registry = r.registry;
        w.label = r.label;
        w.value = r.value;
        w.valueText = writeValueText(r, r.value).toStdString();
        w.outcome = outcome.toStdString();
        w.reason = r.reason;
        w.readBack = r.readBack;
        writes.emplace_back(static_cast<std::int64_t>(r.id), w);

        // The log shows each step of a write that settles something: its
        // outcome and its read-back.
        if (r.outcome != WriteOutcome::Pending || r.readBack) {
            Event e;
            // The later of the two times, so the event is never stamped before the write was
            // queued.
            e.t = std::max(w.settled, w.queued);
            e.relay = r.model;
            e.kind = EventKind::SetpointWrite;
            // On means done and not contradicted by the read-back; a pending write that already
            // has a read-back is logged as off.
            e.on = r.outcome == WriteOutcome::Done && !r.mismatch();
            e.text = r.label + ": " + w.valueText + " — " + w.outcome;
            if (!r.reason.empty() && r.outcome != WriteOutcome::Done)
                e.text += " (" + r.reason + ")";
            batch.events.push_back(e);
        }
    }
}

bool addBatch(HistoryStore &store, const RecordBatch &batch)
{
    bool ok = true;
    for (const auto &row : batch.samples)
        ok = ok && store.addSample(row.relay, row.sensor, row.sample.t, row.sample.tenths);
    for (const Event &e : batch.events)
        ok = ok && store.addEvent(e);
    for (const auto &row : batch.setpoints)
        ok = ok && store.addSetpoint(row.relay, row.kind, row.sensor, row.value.t, row.value.tenths);
    for (const auto &row : batch.identities)
        ok = ok && store.addIdentity(row.t, row.relay, row.address, row.firmware, row.transport);
    return ok;
}

void closeCutRun(HistoryStore &store, RecordBatch &out)
{
    struct Open {
        int relay, sensor;
        Sample last;
    };
    std::vector<Open> series;
    Millis lastT = 0;
    for (int i = 0; i < RELAY_MODEL_COUNT; ++i) {
        const RelayModel *m = allRelayModels()[i];
        for (int k = 1; k <= m->sensorCount; ++k) {
            const std::vector<Sample> last = store.samples(m->model, k, std::numeric_limits<Millis>::max(), 0);
            if (last.empty())
                continue;
            lastT = std::max(lastT, last.back().t);
            if (last.back().tenths)
                series.push_back({m->model, k, last.back()});
        }
    }
    const std::vector<Event> events = store.lastEvents();
    std::optional<Event> polling;
    for (const Event &e : events) {
        lastT = std::max(lastT, e.t);
        if (e.kind == EventKind::Polling && (!polling || e.id > polling->id))
            polling = e;
    }
    // A run that ended (Pause, Stop) closed what it had open; a state left
    // on by an earlier version ends where its run ended.
    const bool cut = polling && polling->on;
    const Millis end = cut || !polling ? lastT : polling->t;
    const std::string why = cut || !polling ? std::string("varredura interrompida") : polling->text;
    if (cut) {
        Event e;
        e.t = end;
        e.kind = EventKind::Polling;
        e.text = why;
        out.events.push_back(e);
    }
    for (const Open &o : series)
        out.samples.push_back({o.relay, o.sensor, {std::max(lastT, o.last.t + 1), std::nullopt}});
    for (const Event &e : events) {
        const bool state = e.kind <= EventKind::ForcedVentilation || e.kind == EventKind::Simulation;
        if (!state || !e.on)
            continue;
        Event off = e;
        off.id = 0;
        off.t = std::max(end, e.t);
        off.on = false;
        off.text = "fim do registro: " + why;
        out.events.push_back(off);
    }
}

// All or nothing: the first failing row skips the rest and the transaction is rolled back. When
// begin fails there is nothing to roll back.
bool Recorder::commit(HistoryStore &store, const RecordBatch &batch,
                      const std::vector<std::pair<std::int64_t, WriteRow>> &writes)
{
    if (!store.begin())
        return false;
    bool ok = addBatch(store, batch);
    for (const auto &[id, row] : writes)
        ok = ok && store.putWrite(m_session, id, row);
    ok = ok && store.commit();
    if (!ok)
        store.rollback();
    return ok;
}

void Recorder::run()
{
    // One recorder per file: a second instance of the program on the same
    // account would store every reading twice and end the other's series.
    // The lock of a program that died is taken over (its process is gone).
    const QString file = QString::fromStdString(m_options.path);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QLockFile lock(file + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0) && lock.error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host, application;
        lock.getLockInfo(&pid, &host, &application);
        stopOnError("Outra instância do programa já grava o histórico (" + m_options.path + ", processo "
                    + std::to_string(pid) + "); esta não grava. A varredura continua.");
        return;
    }
    HistoryStore store;
    const HistoryStore::OpenReport report = store.openForWriting(m_options.path);
    if (report.result == HistoryStore::Opened::Failed) {
        stopOnError("Histórico não gravado (" + m_options.path + "): " + report.message + ". A varredura continua.");
        return;
    }
    if (m_options.maxPageCount > 0)
        store.setMaxPageCount(m_options.maxPageCount);
    m_session = nowMillis();
    // The clock at the start against the newest record: far apart, the
    // clock moved (or the program was off) and the first large prune asks.
    m_wallAtStart = now();
    m_steadyAtStartMs = steadyMillis();
    if (const auto span = store.recordSpan()) {
        if (std::abs(m_wallAtStart - span->second) > kDayMs)
            m_clockMove = std::abs(m_wallAtStart - span->second);
    }
    if (const std::optional<std::string> shift = store.meta("retention_shift_ms"))
        m_retentionShift = std::max<Millis>(0, std::atoll(shift->c_str()));
    // The retention chosen before (kept in the file) holds unless changed since.
    if (!m_retentionChanged) {
        if (const std::optional<std::string> kept = store.meta("retention_days")) {
            const int days = std::atoi(kept->c_str());
            if (days >= kMinRetentionDays && days <= kMaxRetentionDays)
                m_retentionDays = days;
        }
    }
    // Before anything new: a run cut by a kill or a crash ends where the file
    // ends. Its rows go first in the batch, committed (or waited for, when
    // the file is held) like every other.
    RecordBatch batch;
    std::vector<std::pair<std::int64_t, WriteRow>> writes;
    closeCutRun(store, batch);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = true;
        if (report.result == HistoryStore::Opened::ReplacedDamaged)
            m_startNotice = "Histórico: " + report.message + ".";
        State starting = State::Starting;
        m_state.compare_exchange_strong(starting, State::Recording);
    }
    m_done.notify_all();
    if (report.result == HistoryStore::Opened::ReplacedDamaged)
        notify(startNotice());


    Millis nextPrune = 0;
    std::vector<Item> items;
    std::uint64_t target = 0;
    // Another program holding the file: the rows wait here and the commit is
    // tried again, later and later, until the file is free.
    bool busy = false;
    Millis retryAt = 0;
    Millis backOff = kFirstRetryMs;
    int triesAtStop = 0;
    int busyTimes = 0;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(m_options.commitIntervalMs),
                            [this] { return m_stop || m_flushWanted; });
            m_flushWanted = false;
            stopping = m_stop;
            // A full buffer takes no more: new cycles wait in the queue, which
            // drops them (counted) when it is full too.
            if (batch.samples.size() + batch.events.size() < kMaxPendingRows || stopping) {
                items.swap(m_queue);
                target = m_pushed;
            }
        }
        for (const Item &item : items)
            interpret(item, batch);
        items.clear();
        if (m_state.load() != State::Stopped)
            followJournal(batch, writes);
        // With recording off, the record already ended where it was switched off.
        if (stopping && m_accepting.load())
            m_interpreter.programEnded(now(), batch);

        const bool pending = !batch.empty() || !writes.empty();
        if (m_state.load() != State::Stopped && pending && (stopping || steadyMillis() >= retryAt)) {
            if (commit(store, batch, writes)) {
                batch.clear();
                writes.clear();
                if (busy) {
                    busy = false;
                    backOff = kFirstRetryMs;
                    if (busyTimes == 1)
                        notify("Histórico: o arquivo está livre de novo; a gravação continua, sem perda.");
                    else
                        std::fprintf(stderr, "Histórico: o arquivo está livre de novo; a gravação continua.\n");
                }
            } else if (store.lastErrorIsPermanent() || (stopping && ++triesAtStop >= kTriesAtStop)) {
                stopOnError(std::string("Gravação do histórico parada: ") + problemText(store) + " ("
                            + store.lastError() + ", " + m_options.path + "). A varredura continua.");
            } else {
                if (!busy) {
                    busy = true;
                    // A box the first time; a program that holds the file now
                    // and then is not worth one each time.
                    const std::string text = "Histórico: o arquivo " + m_options.path
                                             + " está ocupado por outro programa (" + store.lastError()
                                             + "); as leituras esperam na memória e a gravação tenta de novo.";
                    if (++busyTimes == 1)
                        notify(text);
                    else
                        std::fprintf(stderr, "%s\n", text.c_str());
                }
                retryAt = steadyMillis() + backOff;
                backOff = std::min(backOff * 2, kLastRetryMs);
            }
        }
        if (m_state.load() == State::Stopped) {
            batch.clear();
            writes.clear();
        }
        if (stopping && !batch.empty() && m_state.load() != State::Stopped)
            continue;  // tried again at once: the program is closing

        // The prune's schedule runs on the steady clock: a wall clock that
        // jumps neither skips it nor runs it in a loop.
        const Millis steady = steadyMillis();
        if (!busy && m_state.load() != State::Stopped && m_retentionChanged.exchange(false)) {
            // Kept for the next start; tried again while the file is held.
            if (!store.setMeta("retention_days", std::to_string(m_retentionDays.load())))
                m_retentionChanged = true;
            nextPrune = 0;
        }
        if (m_pruneAnswer.load() != PruneAnswer::None)
            nextPrune = 0;
        if (m_state.load() != State::Stopped && !busy && steady >= nextPrune) {
            nextPrune = steady + m_options.pruneIntervalMs;
            pruneOld(store);
        }
        if (batch.empty() && writes.empty()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_committed = target;
        }
        m_done.notify_all();
        if (stopping)
            break;
    }
}

} // namespace history

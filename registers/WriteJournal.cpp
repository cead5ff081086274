/*
 * Follows each register write from the moment it is queued to its outcome and read-back, in step
 * with the request table Write_Registro_RS485. queue() makes a record and fills the request;
 * beginAttempt() returns a ticket of value and id, which must go back to attemptDone() or
 * attemptFailed() so that a newer edit made meanwhile is recognised. readBack() then adds what the
 * relay holds. Records change under one mutex, while per-register atomic flags let some queries go
 * without it. Held writes stay pending until they are released, cancelled, given up or replaced.
 */
#include "WriteJournal.h"

WriteJournal &writeJournal()
{
    static WriteJournal journal;
    return journal;
}

// Ids are consecutive from m_firstId + 1, so they map straight to a position: with m_firstId 10
// and three records, ids 11 to 13 exist and 12 is at position 1. Id 0 finds nothing. The caller
// holds the mutex, and the pointer is good only until records are added or cleared.
WriteRecord *WriteJournal::find(std::uint64_t id)
{
    if (id <= m_firstId || id > m_firstId + m_records.size())
        return nullptr;
    return &m_records[id - m_firstId - 1];
}

WriteRecord *WriteJournal::latestRecord(int index)
{
    if (index < 0 || index >= DEFAULT_MAX_REGISTRE)
        return nullptr;
    return find(m_latest[index]);
}

// The request still holds what the attempt sent: no edit came meanwhile. A
// request queued past the journal (id 0) is judged by its value alone.
bool WriteJournal::isCurrent(int index, const Attempt &attempt) const
{
    if (Write_Registro_RS485[index].Value != attempt.value)
        return false;
    // Equal values are not enough: after edits 50, 60, 50 the value matches the first attempt
    // again, but the id shows that a newer edit owns the request.
    return attempt.id == 0 || m_latest[index] == attempt.id;
}

// Called with the mutex held, and so is the listener: it must not call back into a method that
// locks.
void WriteJournal::changed(WriteRecord &record)
{
    // Stamped at every call, also for a record that is still pending.
    record.settledAt = std::chrono::system_clock::now();
    // The relay's window shows the news at its next redraw.
    if (record.refreshSlot > 0 && record.refreshSlot < REFRESH_SLOTS)
        Atualiza_Equipamento[record.refreshSlot] = true;
    ++m_version;
    // A burst of changes gives one notice: while m_noticePending is set, exchange returns true and
    // the listener is not called again.
    if (m_listener && !m_noticePending.exchange(true))
        m_listener();
}

// Returns the new record's id, or 0 when the index is out of range and nothing was queued. The
// caller's outcome, reason, attempt count and read-back are reset here.
std::uint64_t WriteJournal::queue(WriteRecord record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (record.index < 0 || record.index >= DEFAULT_MAX_REGISTRE)
        return 0;
    if (WriteRecord *previous = latestRecord(record.index)) {
        // Only a pending write is superseded; one already done, failed or cancelled keeps its
        // outcome.
        if (previous->outcome == WriteOutcome::Pending) {
            previous->outcome = WriteOutcome::Superseded;
            previous->reason.clear();
            previous->held = false;
        }
        // Its read-back would be compared with a value no longer wanted.
        previous->awaitingReadBack = false;
    }
    m_awaitingReadBack[record.index] = false;
    // A new edit is the user's own word for the register: nothing held.
    m_held[record.index] = false;

    // Taken before the push, so it agrees with find(): m_firstId 10 and three records give 14.
    record.id = m_firstId + m_records.size() + 1;
    record.time = std::chrono::system_clock::now();
    record.outcome = WriteOutcome::Pending;
    record.reason.clear();
    record.failedAttempts = 0;
    record.awaitingReadBack = false;
    record.readBack.reset();
    Write_Registro_RS485[record.index].queue(record.value);
    m_latest[record.index] = record.id;
    // The push may move the stored records, so the pointer to the previous one must not be used
    // after it.
    m_records.push_back(std::move(record));
    changed(m_records.back());
    return m_records.back().id;
}

// The index is not checked here, so the caller must pass a valid one.
WriteJournal::Attempt WriteJournal::beginAttempt(int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Attempt attempt;
    attempt.value = Write_Registro_RS485[index].Value;
    const WriteRecord *record = latestRecord(index);
    // A request whose value differs from its record was changed past the journal; the attempt then
    // does not carry that record's id, and its result is not credited to it.
    if (record && record->outcome == WriteOutcome::Pending && record->value == attempt.value)
        attempt.id = record->id;
    // From here the relay may hold it, whatever its answer.
    if (record && record->testTemperature && attempt.value != 0 && !m_testActive[index].exchange(true))
        testTemperatureChanged();
    return attempt;
}

// Runs under the mutex. The listener may still call activeTestTemperatures() and the two queries
// below, which take no lock.
void WriteJournal::testTemperatureChanged()
{
    if (m_testListener)
        m_testListener();
}

bool WriteJournal::testTemperatureActive(int index) const
{
    return index >= 0 && index < DEFAULT_MAX_REGISTRE && m_testActive[index].load();
}

bool WriteJournal::testTemperatureSuspected(int index) const
{
    return index >= 0 && index < DEFAULT_MAX_REGISTRE && m_testSuspected[index].load();
}

std::vector<int> WriteJournal::activeTestTemperatures() const
{
    std::vector<int> active;
    for (int index = 0; index < DEFAULT_MAX_REGISTRE; ++index) {
        if (m_testActive[index] || m_testSuspected[index])
            active.push_back(index);
    }
    return active;
}

void WriteJournal::suspectTestTemperatures(const std::vector<int> &indices)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int index : indices) {
        if (index >= 0 && index < DEFAULT_MAX_REGISTRE)
            m_testSuspected[index] = true;
    }
    ++m_version;
}

void WriteJournal::setTestTemperatureListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_testListener = std::move(listener);
}

void WriteJournal::attemptDone(int index, const Attempt &attempt, std::optional<std::chrono::system_clock::time_point> sentAt,
                               std::optional<std::chrono::system_clock::time_point> answeredAt)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Write_Registro_Dic &request = Write_Registro_RS485[index];
    // A newer edit queued during the attempt keeps its request.
    const bool current = isCurrent(index, attempt);
    // When a newer edit came, its flag and retries stay, so that it is still sent.
    if (current) {
        request.Flag = false;
        request.Retry = 0;
    }
    // A 0 done: the relay measures again.
    if (attempt.value == 0 && (m_testActive[index] || m_testSuspected[index])) {
        // A 0 ends the simulation only if the register's latest record is a test-temperature
        // write. A failed attempt leaves the marks as they are.
        const WriteRecord *latest = latestRecord(index);
        if (latest && latest->testTemperature) {
            m_testActive[index] = false;
            m_testSuspected[index] = false;
            testTemperatureChanged();
        }
    }
    WriteRecord *record = find(attempt.id);
    if (!record)
        return;
    // Also replaces Superseded: the older value did reach the relay, even though a newer edit has
    // taken its place.
    record->outcome = WriteOutcome::Done;
    record->reason.clear();
    record->sentAt = sentAt;
    record->answeredAt = answeredAt;
    record->awaitingReadBack = current;
    m_awaitingReadBack[index] = current;
    changed(*record);
}

// With spendRetry false the request stays flagged and its retries are untouched, so such failures
// alone never give it up.
void WriteJournal::attemptFailed(int index, const Attempt &attempt, const std::string &reason, bool spendRetry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Write_Registro_Dic &request = Write_Registro_RS485[index];
    const bool current = isCurrent(index, attempt);
    WriteRecord *record = find(attempt.id);
    if (!current) {
        // The value that failed was already replaced by a newer edit, whose
        // retries are its own.
        if (record) {
            record->reason = reason;
            ++record->failedAttempts;
            changed(*record);
        }
        return;
    }
    bool givenUp = false;
    if (spendRetry) {
        // Retry counts the attempts left after this one: from 2, two failures bring it to 0 and
        // the third gives the write up.
        if (request.Retry != 0) {
            --request.Retry;
        } else {
            request.Flag = false;
            givenUp = true;
        }
    }
    // A request without a record has still spent its retry or lost its flag above.
    if (!record)
        return;
    ++record->failedAttempts;
    record->reason = reason;
    if (givenUp) {
        record->outcome = WriteOutcome::Failed;
        // The relay may have applied it all the same: its next read tells.
        record->awaitingReadBack = true;
        m_awaitingReadBack[index] = true;
    }
    changed(*record);
}

// Ends the request at once, whatever retries are left, with the outcome the caller chose. Unlike a
// write that ran out of retries, it asks for no read-back.
void WriteJournal::giveUp(int index, WriteOutcome outcome, const std::string &reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Write_Registro_RS485[index].Flag = false;
    m_held[index] = false;
    WriteRecord *record = latestRecord(index);
    if (!record || record->outcome != WriteOutcome::Pending)
        return;
    record->outcome = outcome;
    record->reason = reason;
    record->held = false;
    changed(*record);
}

void WriteJournal::waiting(int index, const std::string &reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteRecord *record = latestRecord(index);
    // A repeated reason is no news, so calling this over and over does not raise the version or
    // the notice. A held write keeps the reason for its hold.
    if (!record || record->outcome != WriteOutcome::Pending || record->held || record->reason == reason)
        return;
    record->reason = reason;
    changed(*record);
}

// Marks flagged requests as held without clearing their flags, and returns how many were newly
// held, including those with no pending record.
int WriteJournal::holdPending(const std::string &reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (int index = 0; index < DEFAULT_MAX_REGISTRE; ++index) {
        if (!Write_Registro_RS485[index].Flag || m_held[index])
            continue;
        WriteRecord *record = latestRecord(index);
        // A write that ends a simulation is not held, so that the hold does not keep the relay in
        // simulation.
        if (record && record->endsSimulation)
            continue;
        m_held[index] = true;
        ++count;
        if (record && record->outcome == WriteOutcome::Pending) {
            record->held = true;
            record->reason = reason;
            changed(*record);
        }
    }
    return count;
}

bool WriteJournal::held(int index) const
{
    return index >= 0 && index < DEFAULT_MAX_REGISTRE && m_held[index].load();
}

std::vector<WriteRecord> WriteJournal::heldRecords() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<WriteRecord> held;
    for (const WriteRecord &record : m_records) {
        if (record.held && record.outcome == WriteOutcome::Pending)
            held.push_back(record);
    }
    return held;
}

// The write stays pending with its request untouched; only the hold is lifted.
void WriteJournal::releaseHeld(std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteRecord *record = find(id);
    if (!record || !record->held)
        return;
    record->held = false;
    record->reason = "liberada pelo usuário depois da queda da comunicação";
    // The register's hold belongs to its latest write, so an older id must not lift it.
    if (m_latest[record->index] == id)
        m_held[record->index] = false;
    changed(*record);
}

void WriteJournal::cancelHeld(std::uint64_t id, const std::string &reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteRecord *record = find(id);
    if (!record || !record->held)
        return;
    record->held = false;
    if (m_latest[record->index] == id) {
        m_held[record->index] = false;
        // Without this the cancelled value would still stand as a request to send.
        Write_Registro_RS485[record->index].Flag = false;
    }
    if (record->outcome == WriteOutcome::Pending) {
        record->outcome = WriteOutcome::Cancelled;
        record->reason = reason;
    }
    changed(*record);
}

void WriteJournal::readBack(int index, int value)
{
    // Tested before locking, so a read with no write to confirm does not take the mutex.
    if (index < 0 || index >= DEFAULT_MAX_REGISTRE || !m_awaitingReadBack[index].load())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_awaitingReadBack[index] = false;
    WriteRecord *record = latestRecord(index);
    if (!record || !record->awaitingReadBack)
        return;
    record->awaitingReadBack = false;
    record->readBack = value;
    // A write given up for want of an answer that the relay holds all the
    // same was applied: its answer was lost or late.
    if (record->outcome == WriteOutcome::Failed && value == record->value)
        record->appliedUnanswered = true;
    changed(*record);
}

// Read-backs still awaited are dropped: the records keep their outcomes with no value read, and a
// later run's reads are not taken as their confirmation.
void WriteJournal::runEnded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int index = 0; index < DEFAULT_MAX_REGISTRE; ++index) {
        if (!m_awaitingReadBack[index])
            continue;
        m_awaitingReadBack[index] = false;
        if (WriteRecord *record = latestRecord(index)) {
            record->awaitingReadBack = false;
            changed(*record);
        }
    }
}

std::optional<WriteRecord> WriteJournal::latest(int index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || index >= DEFAULT_MAX_REGISTRE)
        return std::nullopt;
    // The same range test as find(), which cannot be called from a const method. A copy is
    // returned, so it outlives the lock.
    const std::uint64_t id = m_latest[index];
    if (id <= m_firstId || id > m_firstId + m_records.size())
        return std::nullopt;
    return m_records[id - m_firstId - 1];
}

std::vector<WriteRecord> WriteJournal::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

void WriteJournal::setListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = std::move(listener);
    // Lets the next change reach the new listener even if a notice to the old one was still
    // pending.
    m_noticePending = false;
}

void WriteJournal::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Must come before the records are cleared. Ids are not reused: after three records from 0 the
    // next is 4, so an attempt still under way finds no record instead of a wrong one. The request
    // table is left as it is.
    m_firstId += m_records.size();
    m_records.clear();
    m_latest.fill(0);
    for (auto &awaiting : m_awaitingReadBack)
        awaiting = false;
    for (auto &held : m_held)
        held = false;
    for (auto &active : m_testActive)
        active = false;
    for (auto &suspected : m_testSuspected)
        suspected = false;
    ++m_version;
}

// Puts the value of each request still flagged into the read table, over whatever stood there. No
// read stamp is made, so it does not pass for an answer of the relay.
void restorePendingWrites()
{
    for (int index = 0; index < DEFAULT_MAX_REGISTRE; ++index) {
        const Write_Registro_Dic &request = Write_Registro_RS485[index];
        if (request.Flag)
            Read_Registro_RS485[index].Value = request.Value.load();
    }
}

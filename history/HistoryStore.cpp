/*
 * Keeps the history in an SQLite file: samples, events, setpoints, relay identities and register
 * writes, each with its time in milliseconds. One connection opens the file as the writer, which
 * checks it, creates the tables and moves a damaged file aside; others open it for reading, down
 * to read-only access. The add methods and the short queries share prepared statements cached by
 * their SQL, while cursors own a statement each and stream rows for long reads. A failing call
 * records code and text through fail(), and lastErrorIsPermanent() sorts the codes. ExtremesFold
 * thins a curve to the lowest and highest sample of each time bucket and can be continued as new
 * rows arrive.
 */
#include "HistoryStore.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "Mapa_RS485.h"

namespace history {

// This is the wall clock: when the computer's clock is set back, later rows get earlier times.
Millis nowMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The text is UTF-8 and must be decoded as such. A number read from a file that matches no kind
// falls through the switch and gives an empty name.
const char *eventKindName(EventKind kind)
{
    switch (kind) {
    case EventKind::Alarm:
        return "Alarme";
    case EventKind::TripCountdown:
        return "Contagem de desligamento";
    case EventKind::Trip:
        return "Desligamento";
    case EventKind::SensorFailure:
        return "Falha de sensor";
    case EventKind::Ventilation:
        return "Ventilação";
    case EventKind::VentilationGroup1:
        return "Ventilação GR1";
    case EventKind::VentilationGroup2:
        return "Ventilação GR2";
    case EventKind::ForcedVentilation:
        return "Ventilação forçada";
    case EventKind::RelayCommunication:
        return "Comunicação com o relé";
    case EventKind::Link:
        return "Linha";
    case EventKind::Polling:
        return "Varredura";
    case EventKind::Identity:
        return "Identificação";
    case EventKind::SetpointWrite:
        return "Escrita de ajuste";
    case EventKind::Recording:
        return "Gravação do histórico";
    case EventKind::Simulation:
        return "Temperatura de teste";
    }
    return "";
}

const char *setpointKindName(SetpointKind kind)
{
    switch (kind) {
    case SetpointKind::Alarm:
        return "ATA";
    case SetpointKind::Trip:
        return "DTA";
    case SetpointKind::Ventilation1:
        return "TAR1";
    case SetpointKind::Ventilation2:
        return "TAR2";
    }
    return "";
}

// The stamp is local time to the second, as in ".damaged-20261215-180539", so two names made
// within one second are equal.
std::string damagedName(const std::string &path, Millis when)
{
    const QString stamp = QDateTime::fromMSecsSinceEpoch(when).toString(QStringLiteral("yyyyMMdd-hhmmss"));
    return path + ".damaged-" + stamp.toStdString();
}

// Takes ownership of the statement. A null statement with an error code makes a cursor that ends
// at its first step and still tells why.
StoreCursor::StoreCursor(sqlite3_stmt *stmt, int errorCode)
    : m_stmt(stmt)
    , m_errorCode(errorCode)
{
}

StoreCursor::~StoreCursor()
{
    sqlite3_finalize(m_stmt);
}

// The source is left without a statement, so just one of the two finalizes it; stepping the source
// afterwards simply ends.
StoreCursor::StoreCursor(StoreCursor &&other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr))
    , m_errorCode(other.m_errorCode)
{
}

StoreCursor &StoreCursor::operator=(StoreCursor &&other) noexcept
{
    // Moving a cursor onto itself would finalize the statement and then keep the dead pointer.
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_errorCode = other.m_errorCode;
    }
    return *this;
}

// Gives false both at the end and on an error; m_errorCode tells them apart, since a normal end
// leaves it as it was. Further calls after the end stay false.
bool StoreCursor::step()
{
    if (!m_stmt)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        m_errorCode = rc;
    // Ended: the statement goes at once, so that a finished cursor holds no
    // read transaction open against the writer's checkpoints.
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    return false;
}

SampleCursor::SampleCursor(sqlite3_stmt *stmt, std::optional<Sample> inForce, int errorCode)
    : StoreCursor(stmt, errorCode)
    , m_inForce(inForce)
{
}

bool SampleCursor::next(Sample &sample)
{
    // The value from before the range goes out once, ahead of the rows of the query, so the
    // samples still come in time order.
    if (m_inForce) {
        sample = *m_inForce;
        m_inForce.reset();
        return true;
    }
    if (!step())
        return false;
    sample.t = sqlite3_column_int64(m_stmt, 0);
    // The type is asked first because SQLite reads a NULL as the integer 0, which would turn a gap
    // into a temperature of 0.
    sample.tenths = sqlite3_column_type(m_stmt, 1) == SQLITE_NULL ? std::nullopt
                                                                  : std::optional<int>(sqlite3_column_int(m_stmt, 1));
    return true;
}

namespace {

// An event row selected as id, t, relay, kind, sensor, state, text.
Event eventOfRow(sqlite3_stmt *s)
{
    Event e;
    e.id = sqlite3_column_int64(s, 0);
    e.t = sqlite3_column_int64(s, 1);
    e.relay = sqlite3_column_int(s, 2);
    // Kinds are stored as their numbers, so the existing enumerators must keep their values or old
    // files change meaning.
    e.kind = static_cast<EventKind>(sqlite3_column_int(s, 3));
    e.sensor = sqlite3_column_int(s, 4);
    e.on = sqlite3_column_int(s, 5) != 0;
    e.text = reinterpret_cast<const char *>(sqlite3_column_text(s, 6));
    return e;
}

} // namespace

// The event is left untouched when there is no further row.
bool EventCursor::next(Event &e)
{
    if (!step())
        return false;
    e = eventOfRow(m_stmt);
    return true;
}

namespace {

// Samples are kept in the order the trend reads them (relay, sensor, time):
// a day of one relay is one short range of the file, and no second index is
// needed. The other tables are small.
constexpr const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sample(
  relay INTEGER NOT NULL, sensor INTEGER NOT NULL, t INTEGER NOT NULL, tenths INTEGER,
  PRIMARY KEY(relay, sensor, t)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS event(
  id INTEGER PRIMARY KEY, t INTEGER NOT NULL, relay INTEGER NOT NULL, kind INTEGER NOT NULL,
  sensor INTEGER NOT NULL, state INTEGER NOT NULL, text TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS event_t ON event(t);
CREATE TABLE IF NOT EXISTS setpoint(
  relay INTEGER NOT NULL, kind INTEGER NOT NULL, sensor INTEGER NOT NULL, t INTEGER NOT NULL,
  tenths INTEGER NOT NULL, PRIMARY KEY(relay, kind, sensor, t)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS identity(
  t INTEGER NOT NULL, relay INTEGER NOT NULL, address INTEGER NOT NULL, firmware INTEGER,
  transport TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS write(
  session INTEGER NOT NULL, journal_id INTEGER NOT NULL, queued INTEGER NOT NULL, settled INTEGER NOT NULL,
  relay INTEGER NOT NULL, address INTEGER NOT NULL, registry INTEGER NOT NULL, label TEXT NOT NULL,
  value INTEGER NOT NULL, value_text TEXT NOT NULL, outcome TEXT NOT NULL, reason TEXT NOT NULL,
  read_back INTEGER, PRIMARY KEY(session, journal_id, queued));
CREATE INDEX IF NOT EXISTS write_queued ON write(queued);
)sql";

// The relays (model numbers) and the most sensors one has.
constexpr int kRelays[] = {EQ_TK3, EQ_TK4, EQ_TK9};
// prune() and sampleSpan() walk just these relays and sensors 1 to 9: samples of a new model, or
// of a higher sensor number, would be neither pruned nor counted in the span until the lists here
// are extended.
constexpr int kMaxSensors = 9;

// Extended result codes keep the primary code in the low byte: 779 (SQLITE_CORRUPT_INDEX) masked
// gives 11, SQLITE_CORRUPT.
bool isDamage(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

} // namespace

HistoryStore::~HistoryStore()
{
    close();
}

// Also called before each opening and after a failed one. The path and the last error stay, since
// openForWriting() reads the error after the connection is gone.
void HistoryStore::close()
{
    m_readOnly = false;
    for (auto &entry : m_statements)
        sqlite3_finalize(entry.second);
    m_statements.clear();
    // The cached statements are gone by now, but a cursor may still hold one of its own; the v2
    // call lets the connection live on until that one is finalized.
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

// Returns false so that a caller can return its result directly. It must run before close(),
// because the detailed text comes from the open connection; without one, just the general text of
// the code is left.
bool HistoryStore::fail(int code)
{
    m_lastCode = code;
    m_lastError = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
    return false;
}

// The codes listed are those a later try is not expected to cure; others, such as a busy file,
// give false. The mask is needed because the connection reports extended codes.
bool HistoryStore::lastErrorIsPermanent() const
{
    switch (m_lastCode & 0xff) {
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
        return true;
    default:
        return false;
    }
}

bool HistoryStore::exec(const char *sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    // The text SQLite allocated is not used, as fail() takes it from the connection, but it must
    // be freed here.
    sqlite3_free(error);
    return rc == SQLITE_OK || fail(rc);
}

// Prepares each SQL text once and hands out the same statement again, reset and with its
// parameters cleared so that no value of the last use remains. A second request for the same SQL
// therefore ends a loop still reading it; readers that may overlap use prepareOwn(). The caller
// must not finalize the result.
sqlite3_stmt *HistoryStore::statement(const char *sql)
{
    auto found = m_statements.find(sql);
    if (found != m_statements.end()) {
        sqlite3_reset(found->second);
        sqlite3_clear_bindings(found->second);
        return found->second;
    }
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc);
        return nullptr;
    }
    m_statements.emplace(sql, stmt);
    return stmt;
}

// Runs a statement that returns no rows; a row counts as a failure. A null statement is accepted,
// its error having been recorded when it was prepared.
bool HistoryStore::stepDone(sqlite3_stmt *stmt)
{
    if (!stmt)
        return false;
    const int rc = sqlite3_step(stmt);
    // Reset on failure too: a statement left in the middle would keep its locks.
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE || fail(rc);
}

// The steps common to the openings: the writer passes create and goes through the check and the
// schema, a reader leaves after the first read. Any result but Sound leaves the connection closed.
// Damaged is kept for content that is no valid database, because openForWriting() moves such a
// file away.
HistoryStore::Check HistoryStore::openAndPrepare(const std::string &path, bool create, bool readOnly)
{
    close();
    m_path = path;
    // Without SQLite's own mutex, a connection and its statements must not be used by two threads
    // at once.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX
                      | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc);
        // SQLite usually hands out a connection even when the opening fails, and it has to be
        // released.
        close();
        return Check::Failed;
    }
    // From here on the codes carry their detail in the higher bytes, which is why isDamage() and
    // lastErrorIsPermanent() mask them.
    sqlite3_extended_result_codes(m_db, 1);
    // SQLite opens a file it may not write read-only without a word.
    if (create && sqlite3_db_readonly(m_db, "main") == 1) {
        fail(SQLITE_READONLY);
        close();
        return Check::Failed;
    }
    // Another connection may be committing: wait for it rather than fail.
    sqlite3_busy_timeout(m_db, 2000);
    // The first read of the file: a file that is no database fails here. A
    // read-only connection only asks (the writer made the file a WAL one).
    if (!exec(readOnly ? "PRAGMA journal_mode" : "PRAGMA journal_mode=WAL")) {
        // A busy or unreadable file is Failed, not Damaged, so it stays where it is.
        const Check result = isDamage(m_lastCode) ? Check::Damaged : Check::Failed;
        close();
        return result;
    }
    if (readOnly)
        return Check::Sound;
    // A commit reaches the operating system at once; a crash of the program
    // (not of the machine) loses nothing committed.
    exec("PRAGMA synchronous=NORMAL");
    // A reader needs neither the check, which walks through the file, nor the schema, which the
    // writer creates.
    if (!create)
        return Check::Sound;

    // The writer appends at the newest end of each table and prunes at the
    // oldest: some tens of pages serve it. SQLite's default cache (2 MB)
    // would keep what the check below walks through, most of a month's file,
    // for the rest of the run.
    exec("PRAGMA cache_size=-512");
    sqlite3_stmt *check = nullptr;
    rc = sqlite3_prepare_v2(m_db, "PRAGMA quick_check", -1, &check, nullptr);
    bool sound = rc == SQLITE_OK;
    if (sound) {
        // The first row is enough: it reads "ok" for a sound file, and otherwise describes the
        // first problem found.
        rc = sqlite3_step(check);
        sound = rc == SQLITE_ROW
                && std::string(reinterpret_cast<const char *>(sqlite3_column_text(check, 0))) == "ok";
    }
    sqlite3_finalize(check);
    // Nor are the pages the check left of any use to the writer.
    sqlite3_db_release_memory(m_db);
    if (!sound) {
        // A row other than "ok" is a successful step to SQLite, so the damage gets its code here.
        fail(rc == SQLITE_ROW || rc == SQLITE_OK ? SQLITE_CORRUPT : rc);
        // A check that could not run, for example because the file is locked, gives Failed: it
        // says nothing about the content, and the file must not be moved for it.
        const Check result = (rc == SQLITE_ROW || isDamage(rc)) ? Check::Damaged : Check::Failed;
        close();
        return result;
    }
    // A new file gives the pages freed by pruning back to the disk (see
    // reclaimSpace); the mode can only be chosen before the first table.
    if (count("sqlite_master") == 0)
        exec("PRAGMA auto_vacuum=INCREMENTAL");
    // Each statement creates its table or index only if it is absent, so an existing file passes
    // through unchanged.
    if (!exec(kSchema)) {
        const Check result = isDamage(m_lastCode) ? Check::Damaged : Check::Failed;
        close();
        return result;
    }
    // Written once only: an existing file opens with reads alone, even while
    // another program holds its write lock.
    if (pragmaValue("user_version") == 0 && !exec("PRAGMA user_version = 1")) {
        close();
        return Check::Failed;
    }
    return Check::Sound;
}

// Tries the file as it is; if it is damaged, moves it aside and starts a new one, once. A plain
// failure leaves the file in place and returns the reason for the user, with result at its initial
// value.
HistoryStore::OpenReport HistoryStore::openForWriting(const std::string &path)
{
    OpenReport report;
    const QString file = QString::fromStdString(path);
    const QFileInfo info(file);
    // SQLite creates a missing file but not a missing folder.
    if (!QDir().mkpath(info.absolutePath())) {
        report.message = "não foi possível criar a pasta " + info.absolutePath().toStdString();
        return report;
    }
    // An empty file is a new database to SQLite, so it is reported as created. This must be asked
    // before the opening, which creates the file.
    const bool existed = info.exists() && info.size() > 0;
    switch (openAndPrepare(path, true)) {
    case Check::Sound:
        report.result = existed ? Opened::Existing : Opened::Created;
        return report;
    case Check::Failed:
        report.message = m_lastError.empty() ? std::string("erro ao abrir o arquivo") : m_lastError;
        if (existed && (!info.isWritable() || !QFileInfo(info.absolutePath()).isWritable()))
            report.message = "pasta ou arquivo somente leitura; o histórico que já existe pode ser consultado"
                             " (tendências e registro de eventos), mas nada é gravado";
        return report;
    case Check::Damaged:
        break;
    }

    // Damaged: the file and its journal files go aside together, untouched,
    // so nothing is lost that a specialist might still recover.
    const std::string aside = damagedName(path, nowMillis());
    // The "-wal" file can hold commits not yet in the main file, so it must keep the same base
    // name; left behind, it would lie beside a new database it does not belong to.
    // openAndPrepare() has closed the connection by now, without which some systems refuse the
    // renaming.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const QString from = file + QString::fromLatin1(suffix);
        // The journal files are often absent, and an absent one is skipped.
        if (QFile::exists(from) && !QFile::rename(from, QString::fromStdString(aside) + QString::fromLatin1(suffix))) {
            report.message = "o arquivo está danificado e não pôde ser movido: " + path;
            return report;
        }
    }
    // The path is free now, so this creates an empty database. A second failure of any sort ends
    // the attempt instead of moving files again.
    if (openAndPrepare(path, true) != Check::Sound) {
        report.message = m_lastError.empty() ? std::string("erro ao criar o arquivo") : m_lastError;
        return report;
    }
    report.result = Opened::ReplacedDamaged;
    report.movedTo = aside;
    report.message = "o arquivo do histórico estava danificado: foi movido para " + aside + " e um novo foi iniciado";
    return report;
}

// Tries the access asked for, then the two read-only ways below. True means that a connection is
// open and its content could be read.
bool HistoryStore::openForReading(const std::string &path, bool readOnly)
{
    // A file that does not exist yet is no error: nothing is recorded and the connection is left
    // as it was.
    if (!QFileInfo::exists(QString::fromStdString(path)))
        return false;
    if (openAndPrepare(path, false, readOnly) == Check::Sound)
        return true;
    // A read-only file or folder: the trend and the event log still read it.
    // Read-only first (it sees a writer's journal when one is there), then
    // as an unchanging file when not even the journal's index can be made.
    const QString uri = QStringLiteral("file:") + QString::fromUtf8(QUrl::toPercentEncoding(
                            QFileInfo(QString::fromStdString(path)).absoluteFilePath(), "/"));
    // The order matters: with immutable=1 SQLite takes no locks and looks at no journal, so
    // changes by another program go unseen, and it is used only when ordinary read-only access
    // fails.
    for (const char *options : {"?mode=ro", "?immutable=1"}) {
        close();
        m_path = path;
        // The path was percent-encoded, so a "?" or "#" in a folder name is not taken for the
        // start of the options.
        const std::string name = uri.toStdString() + options;
        // Opening does not yet read the file; the count is the first real read and gives -1 if
        // that fails.
        if (sqlite3_open_v2(name.c_str(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                            nullptr)
                == SQLITE_OK
            && count("sqlite_master") >= 0) {
            sqlite3_extended_result_codes(m_db, 1);
            sqlite3_busy_timeout(m_db, 2000);
            m_readOnly = true;
            return true;
        }
        // Recorded before the next round closes the connection. After both rounds the error of the
        // last one remains.
        fail(m_db ? sqlite3_errcode(m_db) : SQLITE_CANTOPEN);
    }
    close();
    return false;
}

// For statements outside the cache: the caller owns the result and must finalize it or give it to
// a cursor. This lets several cursors run the same SQL side by side. Without a connection it fails
// instead of calling SQLite with null.
sqlite3_stmt *HistoryStore::prepareOwn(const std::string &sql)
{
    sqlite3_stmt *stmt = nullptr;
    const int rc = m_db ? sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) : SQLITE_MISUSE;
    if (rc != SQLITE_OK) {
        fail(rc);
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

// Joins the following adds into one transaction; outside of one, each statement commits by itself.
// A plain BEGIN takes no write lock, so a file locked by another program shows at the first
// insert, not here.
bool HistoryStore::begin()
{
    return exec("BEGIN");
}

// When the commit fails because the file is busy, the transaction stays open, and the caller may
// commit again or roll back.
bool HistoryStore::commit()
{
    return exec("COMMIT");
}

void HistoryStore::rollback()
{
    // SQLite ends the transaction by itself after some errors, such as a full disk. It is then
    // back in autocommit mode, and a ROLLBACK would itself fail.
    if (m_db && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// The limit belongs to this connection and is not stored in the file. Growth beyond it fails with
// SQLITE_FULL; SQLite does not set it below the file's present size.
void HistoryStore::setMaxPageCount(int pages)
{
    const std::string sql = "PRAGMA max_page_count=" + std::to_string(pages);
    sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
}

// A row holds from its time until the next one of the same sensor. No value is stored as NULL and
// marks a gap. A second sample at the same millisecond replaces the first.
bool HistoryStore::addSample(int relay, int sensor, Millis t, std::optional<int> tenths)
{
    sqlite3_stmt *s = statement("INSERT OR REPLACE INTO sample(relay, sensor, t, tenths) VALUES(?, ?, ?, ?)");
    if (!s)
        return false;
    sqlite3_bind_int(s, 1, relay);
    sqlite3_bind_int(s, 2, sensor);
    sqlite3_bind_int64(s, 3, t);
    if (tenths)
        sqlite3_bind_int(s, 4, *tenths);
    else
        sqlite3_bind_null(s, 4);
    return stepDone(s);
}

// Events are appended, never replaced: two equal ones give two rows, and the rising id keeps the
// order of insertion when their times are equal.
bool HistoryStore::addEvent(const Event &e)
{
    sqlite3_stmt *s =
        statement("INSERT INTO event(t, relay, kind, sensor, state, text) VALUES(?, ?, ?, ?, ?, ?)");
    if (!s)
        return false;
    sqlite3_bind_int64(s, 1, e.t);
    sqlite3_bind_int(s, 2, e.relay);
    sqlite3_bind_int(s, 3, static_cast<int>(e.kind));
    sqlite3_bind_int(s, 4, e.sensor);
    sqlite3_bind_int(s, 5, e.on ? 1 : 0);
    // SQLite copies the text, which it must, as the cached statement keeps its bindings after this
    // event is gone.
    sqlite3_bind_text(s, 6, e.text.c_str(), static_cast<int>(e.text.size()), SQLITE_TRANSIENT);
    return stepDone(s);
}

// The row says that the value applies from t on; setpoints() and prune() both rely on that
// reading.
bool HistoryStore::addSetpoint(int relay, SetpointKind kind, int sensor, Millis t, int tenths)
{
    sqlite3_stmt *s =
        statement("INSERT OR REPLACE INTO setpoint(relay, kind, sensor, t, tenths) VALUES(?, ?, ?, ?, ?)");
    if (!s)
        return false;
    sqlite3_bind_int(s, 1, relay);
    sqlite3_bind_int(s, 2, static_cast<int>(kind));
    sqlite3_bind_int(s, 3, sensor);
    sqlite3_bind_int64(s, 4, t);
    sqlite3_bind_int(s, 5, tenths);
    return stepDone(s);
}

bool HistoryStore::addIdentity(Millis t, int relay, int address, std::optional<int> firmware,
                               const std::string &transport)
{
    sqlite3_stmt *s =
        statement("INSERT INTO identity(t, relay, address, firmware, transport) VALUES(?, ?, ?, ?, ?)");
    if (!s)
        return false;
    sqlite3_bind_int64(s, 1, t);
    sqlite3_bind_int(s, 2, relay);
    sqlite3_bind_int(s, 3, address);
    // An unknown firmware is stored as NULL, so that it differs from a version 0.
    if (firmware)
        sqlite3_bind_int(s, 4, *firmware);
    else
        sqlite3_bind_null(s, 4);
    sqlite3_bind_text(s, 5, transport.c_str(), static_cast<int>(transport.size()), SQLITE_TRANSIENT);
    return stepDone(s);
}

// Session, journal id and queued time form the key, so storing the same write again, for example
// with a new outcome, replaces its row instead of adding one.
bool HistoryStore::putWrite(std::int64_t session, std::int64_t journalId, const WriteRow &w)
{
    sqlite3_stmt *s = statement(
        "INSERT OR REPLACE INTO write(session, journal_id, queued, settled, relay, address, registry, label, value,"
        " value_text, outcome, reason, read_back) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!s)
        return false;
    sqlite3_bind_int64(s, 1, session);
    sqlite3_bind_int64(s, 2, journalId);
    sqlite3_bind_int64(s, 3, w.queued);
    sqlite3_bind_int64(s, 4, w.settled);
    sqlite3_bind_int(s, 5, w.relay);
    sqlite3_bind_int(s, 6, w.address);
    sqlite3_bind_int(s, 7, w.registry);
    sqlite3_bind_text(s, 8, w.label.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 9, w.value);
    sqlite3_bind_text(s, 10, w.valueText.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 11, w.outcome.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 12, w.reason.c_str(), -1, SQLITE_TRANSIENT);
    // Without a value read back the column stays NULL, which writes() turns into an empty optional
    // again.
    if (w.readBack)
        sqlite3_bind_int(s, 13, *w.readBack);
    else
        sqlite3_bind_null(s, 13);
    return stepDone(s);
}

// Deletes what is older than cutoff; a row exactly at it stays. It stops at the first failing
// delete and opens no transaction itself, so whether the earlier deletes are undone is up to the
// caller's transaction. If deleted is given, it holds the rows removed so far, even after a
// failure.
bool HistoryStore::prune(Millis cutoff, std::int64_t *deleted)
{
    std::int64_t rows = 0;
    if (deleted)
        *deleted = 0;
    auto counted = [this, &rows, deleted](sqlite3_stmt *s) {
        if (!stepDone(s))
            return false;
        // SQLite reports the rows of the latest statement alone, so they are added up after each
        // delete.
        rows += sqlite3_changes(m_db);
        if (deleted)
            *deleted = rows;
        return true;
    };
    // Samples by relay and sensor, so each delete walks the front of its own
    // range instead of the whole table.
    for (int relay : kRelays) {
        for (int sensor = 1; sensor <= kMaxSensors; ++sensor) {
            sqlite3_stmt *s = statement("DELETE FROM sample WHERE relay = ? AND sensor = ? AND t < ?");
            if (!s)
                return false;
            sqlite3_bind_int(s, 1, relay);
            sqlite3_bind_int(s, 2, sensor);
            sqlite3_bind_int64(s, 3, cutoff);
            if (!counted(s))
                return false;
        }
    }
    for (const char *sql : {"DELETE FROM event WHERE t < ?", "DELETE FROM write WHERE queued < ?",
                            "DELETE FROM identity WHERE t < ?"}) {
        // Writes go by the time they were queued, the time writes() selects by as well.
        sqlite3_stmt *s = statement(sql);
        if (!s)
            return false;
        sqlite3_bind_int64(s, 1, cutoff);
        if (!counted(s))
            return false;
    }
    // Setpoint values: the one in force at the cutoff stays, so the lines
    // still start at the left edge of what is kept.
    sqlite3_stmt *s = statement("DELETE FROM setpoint WHERE t < ? AND EXISTS (SELECT 1 FROM setpoint AS newer"
                                " WHERE newer.relay = setpoint.relay AND newer.kind = setpoint.kind"
                                " AND newer.sensor = setpoint.sensor AND newer.t > setpoint.t AND newer.t <= ?)");
    if (!s)
        return false;
    // Both parameters are the cutoff. With values set at 10, 20 and 40 and a cutoff of 30, the one
    // at 10 goes because 20 replaced it before the cutoff, while 20 stays because its successor
    // comes only at 40.
    sqlite3_bind_int64(s, 1, cutoff);
    sqlite3_bind_int64(s, 2, cutoff);
    return counted(s);
}

// Gives free pages back to the disk after a prune. It must run outside a transaction, as VACUUM
// and the checkpoint fail inside one.
bool HistoryStore::reclaimSpace()
{
    sqlite3_stmt *s = nullptr;
    std::int64_t mode = 0;
    if (sqlite3_prepare_v2(m_db, "PRAGMA auto_vacuum", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        mode = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    if (mode == 2)  // incremental: the free pages leave the file at the next checkpoint
        return exec("PRAGMA incremental_vacuum") && exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // A file made before the pages were given back: rewritten once when much
    // of it is free, which also turns the incremental mode on for the next time.
    const std::int64_t pages = pragmaValue("page_count");
    const std::int64_t free = pragmaValue("freelist_count");
    // Rewrites from one quarter free upwards: of 1000 pages, 200 free ones give 800 and are left
    // alone, 250 give 1000 and lead to the rewrite. An unreadable page count of -1 also ends here
    // without an error.
    if (pages <= 0 || free * 4 < pages)
        return true;
    // On a file that already has tables the new mode takes effect only through the VACUUM after
    // it. The checkpoint then moves the rewritten pages from the journal into the file and cuts
    // the journal to nothing.
    return exec("PRAGMA auto_vacuum=INCREMENTAL") && exec("VACUUM") && exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::int64_t HistoryStore::pragmaValue(const char *name)
{
    return singleNumber(std::string("PRAGMA ") + name);
}

// Gives -1 when the query fails or has no row, which no count or page number can be. The statement
// is not cached, and it is finalized whatever happens.
std::int64_t HistoryStore::singleNumber(const std::string &sql)
{
    sqlite3_stmt *s = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return value;
}

// The earliest and latest time among samples and events together; empty when there are neither.
// When a query cannot be prepared, the span found so far is returned.
std::optional<std::pair<Millis, Millis>> HistoryStore::recordSpan()
{
    std::optional<std::pair<Millis, Millis>> span = sampleSpan({});
    // Two queries, because SQLite answers a single min or max with one lookup in the index, but
    // walks through the entries when both stand in one query.
    for (const char *sql : {"SELECT min(t) FROM event", "SELECT max(t) FROM event"}) {
        sqlite3_stmt *s = statement(sql);
        if (!s)
            return span;
        // On an empty table min and max still return one row, holding NULL.
        if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL) {
            const Millis t = sqlite3_column_int64(s, 0);
            span = span ? std::make_pair(std::min(span->first, t), std::max(span->second, t)) : std::make_pair(t, t);
        }
        sqlite3_reset(s);
    }
    return span;
}

bool HistoryStore::setMeta(const std::string &key, const std::string &value)
{
    sqlite3_stmt *s = statement("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
    if (!s)
        return false;
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    return stepDone(s);
}

// A missing key and a failed read both give nothing.
std::optional<std::string> HistoryStore::meta(const std::string &key)
{
    sqlite3_stmt *s = statement("SELECT value FROM meta WHERE key = ?");
    if (!s)
        return std::nullopt;
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    std::optional<std::string> value;
    if (sqlite3_step(s) == SQLITE_ROW)
        value = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    sqlite3_reset(s);
    return value;
}

// Collects what sampleCursor() gives, so the first entry may lie before from. An error in the
// middle ends the list early; a caller that must notice it reads through the cursor.
std::vector<Sample> HistoryStore::samples(int relay, int sensor, Millis from, Millis to)
{
    std::vector<Sample> out;
    SampleCursor cursor = sampleCursor(relay, sensor, from, to);
    Sample sample;
    while (cursor.next(sample))
        out.push_back(sample);
    return out;
}

// Takes back the points that finish() added for the bucket still open, so that more rows can enter
// it. If 40 points were closed and finish() made them 42, the list returns to 40. The caller must
// pass the same list, unchanged since then.
void ExtremesFold::reopen(std::vector<Sample> &out) const
{
    if (m_finished && out.size() > m_closedSize)
        out.resize(m_closedSize);
}

// Writes one bucket as at most three points: lowest, highest and gap. The gap goes after the other
// points, whatever its own place: with points at 5 and 9 and a gap at 7 it is put at 10, which
// keeps the times rising.
void ExtremesFold::put(const Bucket &b, std::vector<Sample> &out)
{
    std::vector<Sample> points;
    if (b.low)
        points.push_back(*b.low);
    // When one row is both lowest and highest, it is written once.
    if (b.high && (!b.low || b.high->t != b.low->t))
        points.push_back(*b.high);
    // The highest may come before the lowest, and the curve needs its points in time order.
    std::sort(points.begin(), points.end(), [](const Sample &x, const Sample &y) { return x.t < y.t; });
    out.insert(out.end(), points.begin(), points.end());
    // The curve breaks where the bucket had a gap.
    if (b.gapAt)
        out.push_back({std::max(*b.gapAt, points.empty() ? *b.gapAt : points.back().t + 1), std::nullopt});
}

void ExtremesFold::add(const Sample &row, std::vector<Sample> &out)
{
    // foldSamples() continues after this time, so it must advance for every row, gaps included.
    m_lastRow = row.t;
    // Without a bucket width the rows pass through unthinned; the bucket stays empty and finish()
    // adds nothing.
    if (m_bucketMs <= 0) {
        out.push_back(row);
        return;
    }
    // With m_from 1000 and a width of 500, rows from 1000 to 1499 fall in bucket 0 and 1500 opens
    // bucket 1. The rows must come in time order, since a bucket is written as soon as the index
    // changes.
    const Millis index = (row.t - m_from) / m_bucketMs;
    if (index != m_current) {
        put(m_bucket, out);
        m_bucket = Bucket{};
        m_current = index;
    }
    // A gap does not clear the extremes already found; of several gaps in a bucket the last one's
    // time is kept.
    if (!row.tenths) {
        m_bucket.gapAt = row.t;
        return;
    }
    // The strict comparison keeps the earliest of equal values, here and for the highest.
    if (!m_bucket.low || *row.tenths < *m_bucket.low->tenths)
        m_bucket.low = row;
    if (!m_bucket.high || *row.tenths > *m_bucket.high->tenths)
        m_bucket.high = row;
}

void ExtremesFold::finish(std::vector<Sample> &out)
{
    // The size must be noted before the open bucket is written, as reopen() cuts back to it. The
    // bucket itself is kept, so that it can take more rows later.
    m_closedSize = out.size();
    m_finished = true;
    put(m_bucket, out);
}

// Thins a long range for drawing while keeping its peaks, which an average would flatten. The list
// starts with the value in force before from, if there is one: the empty range up to from - 1
// yields just that row.
std::vector<Sample> HistoryStore::sampleExtremes(int relay, int sensor, Millis from, Millis to, Millis bucketMs)
{
    if (bucketMs <= 0)
        return samples(relay, sensor, from, to);
    // The value in force at the start, as for the whole range.
    std::vector<Sample> out = samples(relay, sensor, from, from - 1);
    ExtremesFold fold(from, bucketMs);
    foldSamples(relay, sensor, to, fold, out);
    return out;
}

void HistoryStore::foldSamples(int relay, int sensor, Millis to, ExtremesFold &fold, std::vector<Sample> &out)
{
    // The rows come in time order, so the buckets are folded one after the
    // other as they stream by (a GROUP BY on a computed bucket sorts the
    // whole range first, several times slower).
    fold.reopen(out);
    // Starts after the last row folded, so a later call with the same fold and list and a later
    // end reads just the new rows.
    sqlite3_stmt *s = statement("SELECT t, tenths FROM sample WHERE relay = ? AND sensor = ? AND t > ?"
                                " AND t <= ? ORDER BY t");
    if (s) {
        sqlite3_bind_int(s, 1, relay);
        sqlite3_bind_int(s, 2, sensor);
        sqlite3_bind_int64(s, 3, fold.lastRow());
        sqlite3_bind_int64(s, 4, to);
        while (sqlite3_step(s) == SQLITE_ROW) {
            fold.add({sqlite3_column_int64(s, 0), sqlite3_column_type(s, 1) == SQLITE_NULL
                                                      ? std::nullopt
                                                      : std::optional<int>(sqlite3_column_int(s, 1))},
                     out);
        }
        sqlite3_reset(s);
    }
    // Runs even if the query could not be prepared, because reopen() has removed the open bucket's
    // points and they must come back.
    fold.finish(out);
}

namespace {

// The filter as SQL (the numbers are the program's own, never typed text).
// Link-wide events (relay 0) concern every relay.
std::string eventWhere(const EventFilter &filter)
{
    // The callers bind from as parameter 1 and to as parameter 2; both ends are included. An empty
    // list of relays or kinds sets no condition, and relays 3 and 9 give "relay IN (0,3,9)".
    std::string sql = " WHERE t >= ?1 AND t <= ?2";
    if (!filter.relays.empty()) {
        sql += " AND relay IN (0";
        for (int relay : filter.relays)
            sql += "," + std::to_string(relay);
        sql += ")";
    }
    if (!filter.kinds.empty()) {
        sql += " AND kind IN (";
        for (std::size_t i = 0; i < filter.kinds.size(); ++i)
            sql += (i ? "," : "") + std::to_string(static_cast<int>(filter.kinds[i]));
        sql += ")";
    }
    return sql;
}

} // namespace

EventCursor HistoryStore::eventCursor(const EventFilter &filter)
{
    // Newest first straight from the time index (its entries are in time
    // and id order): no sort, the rows stream as they are read.
    sqlite3_stmt *s = prepareOwn("SELECT id, t, relay, kind, sensor, state, text FROM event" + eventWhere(filter)
                                 + " ORDER BY t DESC, id DESC");
    // The failure travels inside the cursor, with a general code if none was recorded, so that it
    // cannot pass for an empty result.
    if (!s)
        return EventCursor(nullptr, m_lastCode ? m_lastCode : SQLITE_ERROR);
    sqlite3_bind_int64(s, 1, filter.from);
    sqlite3_bind_int64(s, 2, filter.to);
    return EventCursor(s);
}

// Counts what the filter selects without regard to its limit. It gives -1 on failure, which
// writeEventCsv() treats like an unknown total.
std::int64_t HistoryStore::eventCount(const EventFilter &filter)
{
    sqlite3_stmt *s = prepareOwn("SELECT count(*) FROM event" + eventWhere(filter));
    if (!s)
        return -1;
    sqlite3_bind_int64(s, 1, filter.from);
    sqlite3_bind_int64(s, 2, filter.to);
    const std::int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
}

std::vector<Event> HistoryStore::events(const EventFilter &filter)
{
    std::vector<Event> out;
    EventCursor cursor = eventCursor(filter);
    Event e;
    // The limit is tested before the next row is fetched. The order is newest first, so the oldest
    // events are those left out.
    while (static_cast<int>(out.size()) < filter.limit && cursor.next(e))
        out.push_back(std::move(e));
    return out;
}

// The latest event of each relay, kind and sensor, that is, their last known states. Latest goes
// by id, the order of insertion, so a clock set back does not bring an older state forward.
std::vector<Event> HistoryStore::lastEvents()
{
    std::vector<Event> out;
    // SQLite takes the other columns from the row that holds the max(id).
    sqlite3_stmt *s = statement("SELECT max(id), t, relay, kind, sensor, state, text FROM event"
                                " GROUP BY relay, kind, sensor");
    if (!s)
        return out;
    while (sqlite3_step(s) == SQLITE_ROW)
        out.push_back(eventOfRow(s));
    sqlite3_reset(s);
    return out;
}

// First finds the last sample before from, then prepares the range itself, both ends included.
// That first sample keeps its own earlier time, and it may be a gap.
SampleCursor HistoryStore::sampleCursor(int relay, int sensor, Millis from, Millis to)
{
    std::optional<Sample> inForce;
    if (sqlite3_stmt *s = statement("SELECT t, tenths FROM sample WHERE relay = ? AND sensor = ? AND t < ?"
                                    " ORDER BY t DESC LIMIT 1")) {
        sqlite3_bind_int(s, 1, relay);
        sqlite3_bind_int(s, 2, sensor);
        sqlite3_bind_int64(s, 3, from);
        // The result is kept because the statement is reset before it is judged; a failed lookup
        // becomes a failed cursor rather than a range without a starting value.
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            inForce = Sample{sqlite3_column_int64(s, 0), std::nullopt};
            if (sqlite3_column_type(s, 1) != SQLITE_NULL)
                inForce->tenths = sqlite3_column_int(s, 1);
        }
        sqlite3_reset(s);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return SampleCursor(nullptr, std::nullopt, rc);
    }
    // A statement of its own, so several sensors can be read forward side by side, as
    // writeTemperatureCsv() does with its sources.
    sqlite3_stmt *s = prepareOwn("SELECT t, tenths FROM sample WHERE relay = ? AND sensor = ? AND t >= ? AND t <= ?"
                                 " ORDER BY t");
    if (!s)
        return SampleCursor(nullptr, std::nullopt, m_lastCode ? m_lastCode : SQLITE_ERROR);
    sqlite3_bind_int(s, 1, relay);
    sqlite3_bind_int(s, 2, sensor);
    sqlite3_bind_int64(s, 3, from);
    sqlite3_bind_int64(s, 4, to);
    return SampleCursor(s, inForce, 0);
}

// The value in force before from comes first, then the changes within the range, so the list is in
// time order and a line can start at the left edge.
std::vector<SetpointValue> HistoryStore::setpoints(int relay, SetpointKind kind, int sensor, Millis from, Millis to)
{
    std::vector<SetpointValue> out;
    auto read = [&out](sqlite3_stmt *s) {
        while (sqlite3_step(s) == SQLITE_ROW)
            out.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int(s, 1)});
        // The reset ends the read; left open, the cached statement would hold back the writer's
        // checkpoints.
        sqlite3_reset(s);
    };
    if (sqlite3_stmt *s = statement("SELECT t, tenths FROM setpoint WHERE relay = ? AND kind = ? AND sensor = ?"
                                    " AND t < ? ORDER BY t DESC LIMIT 1")) {
        sqlite3_bind_int(s, 1, relay);
        sqlite3_bind_int(s, 2, static_cast<int>(kind));
        sqlite3_bind_int(s, 3, sensor);
        sqlite3_bind_int64(s, 4, from);
        read(s);
    }
    if (sqlite3_stmt *s = statement("SELECT t, tenths FROM setpoint WHERE relay = ? AND kind = ? AND sensor = ?"
                                    " AND t >= ? AND t <= ? ORDER BY t")) {
        sqlite3_bind_int(s, 1, relay);
        sqlite3_bind_int(s, 2, static_cast<int>(kind));
        sqlite3_bind_int(s, 3, sensor);
        sqlite3_bind_int64(s, 4, from);
        sqlite3_bind_int64(s, 5, to);
        read(s);
    }
    return out;
}

// Selected and sorted by the time of queuing, not of settling: a write queued before from but
// settled after it is not in the list.
std::vector<WriteRow> HistoryStore::writes(Millis from, Millis to)
{
    std::vector<WriteRow> out;
    sqlite3_stmt *s = statement("SELECT queued, settled, relay, address, registry, label, value, value_text, outcome,"
                                " reason, read_back FROM write WHERE queued >= ? AND queued <= ? ORDER BY queued");
    if (!s)
        return out;
    sqlite3_bind_int64(s, 1, from);
    sqlite3_bind_int64(s, 2, to);
    while (sqlite3_step(s) == SQLITE_ROW) {
        WriteRow w;
        w.queued = sqlite3_column_int64(s, 0);
        w.settled = sqlite3_column_int64(s, 1);
        w.relay = sqlite3_column_int(s, 2);
        w.address = sqlite3_column_int(s, 3);
        w.registry = sqlite3_column_int(s, 4);
        w.label = reinterpret_cast<const char *>(sqlite3_column_text(s, 5));
        w.value = sqlite3_column_int(s, 6);
        w.valueText = reinterpret_cast<const char *>(sqlite3_column_text(s, 7));
        w.outcome = reinterpret_cast<const char *>(sqlite3_column_text(s, 8));
        w.reason = reinterpret_cast<const char *>(sqlite3_column_text(s, 9));
        if (sqlite3_column_type(s, 10) != SQLITE_NULL)
            w.readBack = sqlite3_column_int(s, 10);
        out.push_back(std::move(w));
    }
    sqlite3_reset(s);
    return out;
}

// An empty list stands for all relays in kRelays. The span joins the series: one from 100 to 500
// and one from 50 to 300 give 50 to 500. Nothing is returned when no sample exists.
std::optional<std::pair<Millis, Millis>> HistoryStore::sampleSpan(const std::vector<int> &relays)
{
    std::optional<std::pair<Millis, Millis>> span;
    const std::vector<int> list = relays.empty() ? std::vector<int>(std::begin(kRelays), std::end(kRelays)) : relays;
    // Per series, where the key makes the first and last one lookup each.
    for (int relay : list) {
        for (int sensor = 1; sensor <= kMaxSensors; ++sensor) {
            for (const char *sql : {"SELECT min(t) FROM sample WHERE relay = ? AND sensor = ?",
                                    "SELECT max(t) FROM sample WHERE relay = ? AND sensor = ?"}) {
                sqlite3_stmt *s = statement(sql);
                if (!s)
                    return span;
                sqlite3_bind_int(s, 1, relay);
                sqlite3_bind_int(s, 2, sensor);
                if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL) {
                    const Millis t = sqlite3_column_int64(s, 0);
                    // The first time found opens the span as a single instant, and the later ones
                    // widen it.
                    span = span ? std::make_pair(std::min(span->first, t), std::max(span->second, t))
                                : std::make_pair(t, t);
                }
                sqlite3_reset(s);
            }
        }
    }
    return span;
}

// A table name cannot be bound as a parameter, so it is joined into the SQL and must be one of the
// program's own names. -1 means the table could not be read, which openForReading() uses as its
// test.
std::int64_t HistoryStore::count(const char *table)
{
    return singleNumber(std::string("SELECT count(*) FROM ") + table);
}

} // namespace history

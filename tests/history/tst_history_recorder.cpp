// The recorder with its writer thread and a real file: what is handed over
// reaches the file, recording can be switched off, a full disk stops it with
// one message while cycles go on being handed over, a damaged file is moved
// aside at the start, and a program killed mid-write loses at most the last
// seconds.
#include <QtTest>

#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <unistd.h>
#include <numeric>
#include <limits>
#include <thread>

#include "Eq_03_TK9.h"
#include "Historian.h"
#include "HistoryCsv.h"
#include "HistoryStore.h"
#include "Mapa_RS485.h"
#include "ReadStamps.h"
#include "Recorder.h"
#include "RelayProfile.h"
#include "TrendPlot.h"
#include "VisualizerApp.h"

using namespace history;

namespace {

// An upper limit in milliseconds, not a delay: the waits below end as soon as their condition
// holds, so a generous value costs time only when something fails and leaves room for a loaded
// machine.
constexpr int kLongMs = 60000;

// One TK9 cycle into the read table: every register answered, every
// sensor at tenths. Cycles are stamped to the millisecond, and a line's
// cycles are never closer: the next one waits for the clock to move on.
void tk9Cycle(Recorder &recorder, int tenths)
{
    // Static, so the stamps keep rising from one test to the next as well, whichever recorder the
    // cycle goes to.
    static Millis last = 0;
    while (nowMillis() <= last)
        std::this_thread::yield();
    last = nowMillis();
    // The registers hold tenths plus 1000. With tenths at 250, S1 gets 1250 and S9 gets 1258, and
    // sensor 1 is later read back from the file as 250. Tests that look only at sensor 1 can
    // therefore compare directly with the number they passed in.
    for (int k = 0; k < 9; ++k)
        Read_Registro_RS485[Read_TK9_TEMP_S1 + k].Value = 1000 + tenths + k;
    const RelayModel &tk9 = relayTK9();
    // Both ends are included. The marks must be set before cycleEnded(); the off-line test calls
    // cycleEnded() alone to hand over a cycle in which nothing was read.
    for (int n = tk9.firstIndex; n <= tk9.lastPolledIndex; ++n)
        noteRelayRead(n);
    Msg_TK9_RX += 56;
    recorder.cycleEnded();
}

// Opens a connection of its own for each call, so it can be polled while a recorder is writing. A
// file that cannot be opened yet gives an empty list, which lets a caller wait for it to appear.
std::vector<int> storedValues(const QString &path, int relay, int sensor)
{
    HistoryStore store;
    std::vector<int> values;
    if (!store.openForReading(path.toStdString()))
        return values;
    // Far ahead: some tests set the recorder's clock years forward.
    for (const Sample &s : store.samples(relay, sensor, 0, std::numeric_limits<Millis>::max())) {
        // Samples without a value mark the end of a curve and are dropped here. A test that cares
        // about gaps has to look at HistoryStore::samples() itself.
        if (s.tenths)
            values.push_back(*s.tenths);
    }
    return values;
}

} // namespace

// Qt Test runs each private slot as a test, with init() before it and before each row of its _data
// slot. Helpers such as killWriter() stay outside the slots section, otherwise they would be run
// as tests.
class TestHistoryRecorder : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test. Expected texts below are compared as whole strings, such
    // as "85.3 ºC", so formatting through the default locale must not follow the machine's
    // settings.
    void initTestCase()
    {
        QLocale::setDefault(QLocale::c());
    }

    // The register tables, the polling switches and the message counters are global to the
    // process. Without this reset, an alarm or an error count left by one test would show up in
    // the record of the next.
    void init()
    {
        resetRegisterTables();
        loadRelayProfiles();
        Configura_Valores_Iniciais();
        setPollingEnabled(relayTK9(), true);
        Read_Registro_RS485[Read_TK9_ST_SEN].Value = 511;
        Read_Registro_RS485[Read_TK9_ST_FALHA].Value = 0;
        Msg_TK9_RX = 0;
        Msg_TK9_Error = 0;
    }

    // The cycle with 300 falls between switching off and on again, so it must be absent from the
    // stored values while its neighbours 251 and 252 are both there.
    void handedOverCycles_reachTheFile_recordingOffStoresNothing()
    {
        QTemporaryDir dir;
        Recorder::Options options;
        options.path = dir.filePath("h.sqlite").toStdString();
        Recorder recorder(options);
        recorder.start();
        QVERIFY(recorder.waitUntilStarted(kLongMs));
        recorder.scanStateChanged(PollingObserver::ScanState::Started);
        tk9Cycle(recorder, 250);
        tk9Cycle(recorder, 251);
        recorder.setRecording(false);
        QCOMPARE(recorder.state(), Recorder::State::Off);
        tk9Cycle(recorder, 300);
        recorder.setRecording(true);
        tk9Cycle(recorder, 252);
        // Cycles are only handed over by tk9Cycle(); the writer thread stores them later. Reading
        // the file before flush() returns could miss the last ones.
        QVERIFY(recorder.flush(kLongMs));
        QCOMPARE(storedValues(QString::fromStdString(options.path), EQ_TK9, 1), (std::vector<int>{250, 251, 252}));

        HistoryStore store;
        QVERIFY(store.openForReading(options.path));
        EventFilter filter;
        // The upper end lies a second ahead so that events stamped just now are inside the range.
        filter.to = nowMillis() + 1000;
        filter.kinds = {EventKind::Recording};
        const std::vector<Event> events = store.events(filter);
        QCOMPARE(events.size(), std::size_t{2});
        // Events come newest first: index 0 is the switching on again, index 1 the switching off
        // before it.
        QVERIFY(events[0].on);
        QVERIFY(!events[1].on);
    }

    // An alarm on when recording is switched off, or when the program ends,
    // is closed there as the end of the record; the polling's end is said.
    void alarmOnAtRecordingOffOrProgramEnd_closedThere_data()
    {
        QTest::addColumn<bool>("programEnds");  // else recording is switched off
        QTest::addColumn<QString>("log");
        // No end of polling is expected in this row: the recorder goes away later with recording
        // already off, and that adds nothing to the log.
        QTest::newRow("recording off")
            << false << "Varredura iniciada: varredura iniciada | Alarme S2 ligado | "
                        "Alarme S2 desligado: fim do registro: gravação desligada";
        QTest::newRow("program ends")
            << true << "Varredura iniciada: varredura iniciada | Alarme S2 ligado | "
                       "Varredura parada: varredura encerrada com o programa | "
                       "Alarme S2 desligado: fim do registro: programa encerrado";
    }
    void alarmOnAtRecordingOffOrProgramEnd_closedThere()
    {
        QFETCH(bool, programEnds);
        QFETCH(QString, log);
        QTemporaryDir dir;
        Recorder::Options options;
        // The inner scope is the program's lifetime: destroying the recorder at its end plays the
        // part of the program ending. In the "program ends" row nothing is flushed beforehand, so
        // the destructor has to write what is still waiting before the file is read below.
        options.path = dir.filePath("h.sqlite").toStdString();
        {
            Recorder recorder(options);
            recorder.start();
            QVERIFY(recorder.waitUntilStarted(kLongMs));
            recorder.scanStateChanged(PollingObserver::ScanState::Started);
            // Set before the first cycle, so the alarm is on from the start of the record. The
            // value 2 is what the expected log reports as the alarm of S2.
            Read_Registro_RS485[Read_TK9_ST_ATA].Value = 2;
            tk9Cycle(recorder, 250);
            tk9Cycle(recorder, 251);
            if (!programEnds) {
                recorder.setRecording(false);
                QVERIFY(recorder.flush(kLongMs));
            }
        }
        Read_Registro_RS485[Read_TK9_ST_ATA].Value = 0;
        HistoryStore store;
        QVERIFY(store.openForReading(options.path));
        EventFilter filter;
        filter.to = nowMillis() + 60000;
        filter.kinds = {EventKind::Alarm, EventKind::Polling};
        std::vector<Event> events = store.events(filter);
        // The store returns the newest event first, while the expected log is written in the order
        // things happened.
        std::reverse(events.begin(), events.end());
        QStringList seen;
        for (const Event &e : events)
            seen << eventDescription(e);
        QCOMPARE(seen.join(" | "), log);
        const std::vector<Sample> s1 = store.samples(EQ_TK9, 1, 0, nowMillis() + 60000);
        // A closing sample without a value is what ends the curve; without it the trend would
        // carry the last temperature on past the end of the record.
        QVERIFY(!s1.empty() && !s1.back().tenths);
    }

    // The polling's word that a relay is off line reaches the record: its
    // curves end at the first failed read the link status names, even with
    // its error counter zeroed by the statistics window.
    void relayOffLineInTheLinkStatus_curvesEndAtItsFirstFailedRead()
    {
        QTemporaryDir dir;
        Recorder::Options options;
        options.path = dir.filePath("h.sqlite").toStdString();
        Recorder recorder(options);
        recorder.start();
        QVERIFY(recorder.waitUntilStarted(kLongMs));
        LinkStatus status;
        status.state = LinkStatus::State::Up;
        status.endpoint = "/dev/pts/7";
        status.since = std::chrono::system_clock::now();
        recorder.linkChanged(status);
        recorder.scanStateChanged(PollingObserver::ScanState::Started);
        tk9Cycle(recorder, 250);
        tk9Cycle(recorder, 250);
        // The same moment is taken twice, once in the form the link status uses and once in the
        // recorder's milliseconds. The two clock reads may fall on either side of a millisecond,
        // hence the tolerance of 1 in the check below.
        const auto failedAt = std::chrono::system_clock::now();
        const Millis failedAtMs = nowMillis();
        // Separates the failure from its report. A curve ended at the time of linkChanged() or
        // cycleEnded() would be at least 20 ms late and fail the check, so only the time in
        // "since" passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Entry 2 of the relay list is the TK9's: the curve and the event checked below are the
        // ones this change brings about.
        status.relays[2].state = RelayLinkStatus::State::Down;
        status.relays[2].since = failedAt;
        recorder.linkChanged(status);
        // The counter says there was no error, so the link status is the only source left for the
        // relay being off line.
        Msg_TK9_Error = 0;
        recorder.cycleEnded();  // nothing read
        QVERIFY(recorder.flush(kLongMs));

        HistoryStore store;
        QVERIFY(store.openForReading(options.path));
        const std::vector<Sample> s1 = store.samples(EQ_TK9, 1, 0, nowMillis() + 60000);
        QVERIFY(!s1.empty());
        QVERIFY(!s1.back().tenths);
        QVERIFY2(std::abs(s1.back().t - failedAtMs) <= 1, qPrintable(QString::number(s1.back().t - failedAtMs)));
        EventFilter filter;
        filter.to = nowMillis() + 60000;
        filter.kinds = {EventKind::RelayCommunication};
        const std::vector<Event> events = store.events(filter);
        // A single event, and it is the loss of communication: the relay answering from the start
        // is not logged as an event of this kind.
        QCOMPARE(events.size(), std::size_t{1});
        QVERIFY(!events[0].on);
    }

    // The disk fills up: one message, recording stops, the polling task's
    // hand-over costs nothing more and never fails.
    void diskFull_recordingStopsWithOneMessage_cyclesGoOn()
    {
        QTemporaryDir dir;
        Recorder::Options options;
        options.path = dir.filePath("h.sqlite").toStdString();
        options.commitIntervalMs = 50;
        // At 4096 bytes a page this is 98304 bytes, small enough for the loop below to fill
        // without needing a disk that is really full.
        options.maxPageCount = 24;  // under 100 kB
        Recorder recorder(options);
        std::vector<std::string> notices;
        std::mutex mutex;
        // The notice can come from the recorder's own thread while the test thread reads the list,
        // so both sides take the mutex.
        recorder.setNoticeListener([&](const std::string &text) {
            std::lock_guard<std::mutex> lock(mutex);
            notices.push_back(text);
        });
        recorder.start();
        QVERIFY(recorder.waitUntilStarted(kLongMs));
        recorder.scanStateChanged(PollingObserver::ScanState::Started);
        // The value runs from 200 to 699 and starts over, so consecutive cycles differ and there
        // is something new to store each time. The count of 20000 only keeps the loop finite if
        // the limit is never met; normally the change to Stopped ends it.
        for (int i = 0; i < 20000 && recorder.state() != Recorder::State::Stopped; ++i) {
            tk9Cycle(recorder, 200 + i % 500);
            // Lets the writer catch up every 200 cycles. The hand-over is much faster than the
            // file, and without these waits the loop could run out before the writer had met the
            // limit.
            if (i % 200 == 0)
                recorder.flush(kLongMs);
        }
        QCOMPARE(recorder.state(), Recorder::State::Stopped);
        // More cycles and an attempt to switch recording on again, both after the stop. Neither
        // may bring a second notice, and flush() must still return true instead of waiting for
        // readings that will not be written.
        for (int i = 0; i < 100; ++i)
            tk9Cycle(recorder, 100);
        recorder.setRecording(true);
        QVERIFY(recorder.flush(kLongMs));
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(notices.size(), std::size_t{1});
        QVERIFY2(QString::fromStdString(notices[0]).contains("disco cheio"), notices[0].c_str());
        QVERIFY(QString::fromStdString(notices[0]).contains("A varredura continua"));
        // problem() keeps the text of the notice for whoever asks later, such as a window opened
        // after the message was closed.
        QCOMPARE(recorder.problem(), notices[0]);
    }

    // Another program holds the file's write lock for a few seconds: the
    // readings wait, one message says so, and recording goes on by itself
    // when the lock goes, nothing lost.
    void fileHeldByAnotherProgram_readingsWait_recordingResumes_data()
    {
        QTest::addColumn<bool>("fromTheStart");
        QTest::newRow("held while recording") << false;
        QTest::newRow("held already when the program starts") << true;
    }
    void fileHeldByAnotherProgram_readingsWait_recordingResumes()
    {
        QFETCH(bool, fromTheStart);
        QTemporaryDir dir;
        Recorder::Options options;
        options.path = dir.filePath("h.sqlite").toStdString();
        options.commitIntervalMs = 50;
        // The file has to exist with its tables before the other connection can lock it, because
        // hold() inserts into the meta table.
        if (fromTheStart) {
            HistoryStore existing;
            QCOMPARE(existing.openForWriting(options.path).result, HistoryStore::Opened::Created);
        }
        sqlite3 *other = nullptr;
        // BEGIN EXCLUSIVE takes the write lock at once, not at the first write, and the insert
        // leaves a change pending. The lock then stays until the COMMIT further down. A failed
        // QCOMPARE in here leaves only the lambda, not the test.
        auto hold = [&] {
            QCOMPARE(sqlite3_open(options.path.c_str(), &other), SQLITE_OK);
            QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO meta VALUES('held', 'yes')", nullptr, nullptr,
                                  nullptr),
                     SQLITE_OK);
        };
        // In this row the lock is taken before the recorder exists, so its very first access to
        // the file already meets it.
        if (fromTheStart)
            hold();
        Recorder recorder(options);
        std::vector<std::string> notices;
        std::mutex mutex;
        recorder.setNoticeListener([&](const std::string &text) {
            std::lock_guard<std::mutex> lock(mutex);
            notices.push_back(text);
        });
        // Takes the mutex itself, and std::mutex cannot be locked twice by one thread: do not call
        // this where the test already holds the lock, as it does at its end.
        auto noticeCount = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return notices.size();
        };
        recorder.start();
        QVERIFY(recorder.waitUntilStarted(kLongMs));
        recorder.scanStateChanged(PollingObserver::ScanState::Started);
        // Holds in both rows: a file that is merely busy at the start does not count as a failed
        // start, unlike a damaged or unwritable one.
        QCOMPARE(recorder.state(), Recorder::State::Recording);
        tk9Cycle(recorder, 250);
        // The flush puts 250 into the file before the lock is taken, so in this row the recorder
        // is known to have written successfully before it is blocked. In the other row 250 has to
        // wait with the rest.
        if (!fromTheStart) {
            QVERIFY(recorder.flush(kLongMs));
            hold();
        }
        // Ten cycles 400 ms apart keep the file locked for about 4 seconds. With a commit interval
        // of 50 ms many commits come due in that time, yet only one notice may appear.
        for (int value = 251; value <= 260; ++value) {
            tk9Cycle(recorder, value);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        QCOMPARE(noticeCount(), std::size_t{1});
        QCOMPARE(recorder.state(), Recorder::State::Recording);
        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);

        tk9Cycle(recorder, 261);
        QVERIFY(recorder.flush(kLongMs));
        // Twelve values, 250 to 261: the one before the wait, the ten during it and the one after
        // the lock is gone. Comparing the whole list shows any reading lost, doubled or out of
        // order.
        std::vector<int> all(12);
        std::iota(all.begin(), all.end(), 250);
        QCOMPARE(storedValues(QString::fromStdString(options.path), EQ_TK9, 1), all);
        QCOMPARE(recorder.state(), Recorder::State::Recording);
        // The problem is cleared once writing works again, unlike after a full disk, where it
        // stays. The second notice tells the user so.
        QVERIFY(recorder.problem().empty());
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(notices.size(), std::size_t{2});
        QVERIFY2(QString::fromStdString(notices[0]).contains("ocupado"), notices[0].c_str());
        QVERIFY2(QString::fromStdString(notices[1]).contains("continua"), notices[1].c_str());
    }

    // One recorder per file: a second one (in this process or another) does
    // not record, says so once, and the file can still be read; the lock of
    // a killed program is taken over.
    void secondInstance_doesNotRecord_killedOnesLockTakenOver()
    {
        QTemporaryDir dir;
        // Historian is given the folder and builds the path from its own file name, so the writer
        // program has to use the same name for the two to meet on one file.
        const QString path = dir.filePath(Historian::fileName());
        QProcess writer;
        writer.start(QStringLiteral(HISTORY_WRITER_PATH), {path});
        QVERIFY(writer.waitForStarted(kLongMs));
        // Three stored values prove that the writer program has the file and is recording.
        // Starting the second instance earlier could let it win the file.
        QTRY_VERIFY_WITH_TIMEOUT(storedValues(path, EQ_TK9, 1).size() >= 3, kLongMs);

        // Done twice because ending the first Historian must leave the writer's hold on the file
        // untouched; if it let go of it, the second attempt would start recording.
        for (int attempt = 0; attempt < 2; ++attempt) {
            Historian second(dir.path());
            QVERIFY(second.recorder().waitUntilStarted(kLongMs));
            QCOMPARE(second.recorder().state(), Recorder::State::Stopped);
            QTRY_VERIFY_WITH_TIMEOUT(second.noticeBox() && second.noticeBox()->isVisible(), kLongMs);
            QVERIFY2(second.lastNotice().startsWith("Outra instância do programa já grava o histórico"),
                     qPrintable(second.lastNotice()));
            // The trend and the event log still read what the first one records.
            QVERIFY(second.reader());
            QVERIFY(second.reader()->count("sample") >= 3);
            // Polling news given to a recorder that does not record must leave no trace; the count
            // of polling events below would be higher otherwise.
            second.recorder().scanStateChanged(PollingObserver::ScanState::Started);
            second.recorder().scanStateChanged(PollingObserver::ScanState::Stopped);
        }
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        // SIGKILL gives the writer no chance to tidy up. Its end is awaited here so that its hold
        // on the file is gone before the next recorder tries for it.
        QVERIFY(writer.waitForFinished(kLongMs));
        HistoryStore store;
        QVERIFY(store.openForReading(path.toStdString()));
        EventFilter filter;
        filter.to = nowMillis() + 1000;
        filter.kinds = {EventKind::Polling};
        // Has to be read before the next recorder starts, because a start after a kill adds its
        // own polling event for the interrupted run.
        QCOMPARE(store.events(filter).size(), std::size_t{1});  // the writer's start only

        Recorder::Options options;
        options.path = path.toStdString();
        Recorder first(options);
        first.start();
        QVERIFY(first.waitUntilStarted(kLongMs));
        QCOMPARE(first.state(), Recorder::State::Recording);
        // Two recorders in one process, the first still alive. A check based only on the process
        // owning the lock would let this one through.
        Recorder another(options);
        another.start();
        QVERIFY(another.waitUntilStarted(kLongMs));
        QCOMPARE(another.state(), Recorder::State::Stopped);
        QVERIFY(QString::fromStdString(another.problem()).startsWith("Outra instância"));
    }

    // A place where no file can be written: recording never starts, one
    // message says why, and the hand-over stays harmless.
    void placeNotWritable_noRecordingOneMessage_data()
    {
        QTest::addColumn<QString>("blocker");  // made where the folder or file should be
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("why");
        // The file "plain" stands where a folder is needed, so "plain/history" cannot be created
        // and the path fails before SQLite is involved.
        QTest::newRow("the folder cannot be made (a file is in its way)") << "plain" << "plain/history" << "pasta";
        // The trailing slash makes the test create "dir/h.sqlite" as a folder, which sits exactly
        // at the path the recorder wants to open as its file.
        QTest::newRow("the file cannot be opened (a folder has its name)") << "dir/h.sqlite/" << "dir" << "";
    }
    void placeNotWritable_noRecordingOneMessage()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, folder);
        QFETCH(QString, why);
        QTemporaryDir dir;
        if (blocker.endsWith('/')) {
            QVERIFY(QDir(dir.path()).mkpath(blocker));
        } else {
            QFile file(dir.filePath(blocker));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        Recorder::Options options;
        options.path = QDir(dir.filePath(folder)).filePath("h.sqlite").toStdString();
        Recorder recorder(options);
        std::vector<std::string> notices;
        std::mutex mutex;
        recorder.setNoticeListener([&](const std::string &text) {
            std::lock_guard<std::mutex> lock(mutex);
            notices.push_back(text);
        });
        recorder.start();
        QVERIFY(recorder.waitUntilStarted(kLongMs));
        QCOMPARE(recorder.state(), Recorder::State::Stopped);
        recorder.scanStateChanged(PollingObserver::ScanState::Started);
        tk9Cycle(recorder, 250);
        // Switching recording on by hand must not bring a stopped recorder back: the state stays
        // Stopped and no second notice is given.
        recorder.setRecording(true);
        QCOMPARE(recorder.state(), Recorder::State::Stopped);
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(notices.size(), std::size_t{1});
        const QString notice = QString::fromStdString(notices[0]);
        QVERIFY2(notice.startsWith("Histórico não gravado") && notice.contains(why) && notice.contains("A varredura continua"),
                 qPrintable(notice));
    }

    // A read-only folder or file: nothing recorded, the reason said once,
    // and the trend and the event log still read what is there.
    void readOnlyHistory_notRecordedButReadable_data()
    {
        QTest::addColumn<bool>("folderToo");
        QTest::newRow("the file read-only") << false;
        QTest::newRow("the folder and the file read-only") << true;
    }
    void readOnlyHistory_notRecordedButReadable()
    {
        QFETCH(bool, folderToo);
        if (::geteuid() == 0)
            QSKIP("the superuser writes read-only files; run this as an ordinary user");
        QTemporaryDir dir;
        const QString path = dir.filePath(Historian::fileName());
        {
            // The scope closes the file before its permissions change, so that the Historian below
            // is the one that meets the read-only file.
            HistoryStore store;
            store.openForWriting(path.toStdString());
            store.begin();
            store.addSample(EQ_TK9, 1, nowMillis() - 1000, 321);
            store.commit();
        }
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser));
        // Remembered because the temporary folder cannot be emptied while it is read-only:
        // deleting a file needs write permission on its folder. It is put back before the file's
        // own permissions.
        const QFile::Permissions folder = QFile::permissions(dir.path());
        // The execute permission stays: without it the folder could not be entered and the file in
        // it could not even be read, which would be a different case from the one tested.
        if (folderToo)
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        {
            Historian historian(dir.path());
            QVERIFY(historian.recorder().waitUntilStarted(kLongMs));
            QCOMPARE(historian.recorder().state(), Recorder::State::Stopped);
            QTRY_VERIFY_WITH_TIMEOUT(historian.noticeBox() && historian.noticeBox()->isVisible(), kLongMs);
            QVERIFY2(historian.lastNotice().contains("somente leitura"), qPrintable(historian.lastNotice()));
            QVERIFY(historian.reader());
            // The sample was stamped one second in the past, so it lies within a range that ends
            // now.
            QCOMPARE(historian.reader()->samples(EQ_TK9, 1, 0, nowMillis()).size(), std::size_t{1});
        }
        QFile::setPermissions(dir.path(), folder);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }

    // Through the program: the message box, the menu switch off and greyed,
    // and About says where the file is and that recording stopped.
    void diskFull_theProgramSaysSoOnce()
    {
        QTemporaryDir dir;
        Recorder::Options options;
        // No path is set: Historian gets the folder and works out the file itself. The options
        // only carry the small limit and the quick commits.
        options.commitIntervalMs = 50;
        options.maxPageCount = 24;
        Historian historian(dir.path(), options);
        VisualizerApp app;
        // Stopped before anything runs the event loop, so that the timer does not fire during the
        // waits below.
        app.timer->stop();
        historian.attach(app);
        // The application object starts with no relay polled: the TK9 is.
        setPollingEnabled(relayTK9(), true);
        Read_Registro_RS485[Read_TK9_ST_SEN].Value = 511;
        QVERIFY(historian.recordingAction()->isChecked());
        QVERIFY(historian.recorder().waitUntilStarted(kLongMs));
        historian.recorder().scanStateChanged(PollingObserver::ScanState::Started);
        for (int i = 0; i < 20000 && historian.recorder().state() != Recorder::State::Stopped; ++i) {
            tk9Cycle(historian.recorder(), 200 + i % 500);
            if (i % 200 == 0)
                historian.recorder().flush(kLongMs);
        }
        QCOMPARE(historian.recorder().state(), Recorder::State::Stopped);
        // QTRY runs the event loop while it waits. The message box belongs to the GUI thread, so
        // it can only appear once the notice has been delivered there.
        QTRY_VERIFY_WITH_TIMEOUT(historian.noticeBox() && historian.noticeBox()->isVisible(), kLongMs);
        QVERIFY(historian.lastNotice().contains("disco cheio"));
        QVERIFY(!historian.recordingAction()->isChecked());
        QVERIFY(!historian.recordingAction()->isEnabled());
        // The About window is opened after the stop, since its text is checked for the state at
        // that moment.
        app.Sobre_Equipamento(0);
        QVERIFY(app.Tela_Sobre->findChild<QLineEdit *>("lineEdit_Historico")->text().endsWith("(gravação parada)"));
        // Local objects go in reverse order, so the application is destroyed before the historian.
        // Detaching here ends the link while both still exist.
        historian.detach();
    }

    // Older data goes in the background, at the start and when the number of
    // days changes; the number is kept in the file for the next start.
    void retention_oldDataPruned_daysKeptForTheNextStart()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("h.sqlite").toStdString();
        // Kept as a 64-bit number because it is multiplied by ages: 400 days are 34,560,000,000
        // ms, far more than 32 bits hold.
        const Millis day = 24LL * 3600 * 1000;
        const Millis now = nowMillis();
        {
            HistoryStore store;
            store.openForWriting(path);
            store.begin();
            // Each value tells its age: 700, 320, 303 and 300 for 400, 20, 3 and 0 days. Added
            // oldest first, which is also the order they are read back in.
            for (int age : {400, 20, 3, 0})
                store.addSample(EQ_TK9, 1, now - age * day, 300 + age);
            store.commit();
        }
        {
            Recorder::Options options;
            options.path = path;
            Recorder recorder(options);
            recorder.start();
            // Pruning is not part of the start, so the result is polled for. With the number of
            // days the recorder starts with, the value of 400 days ago goes and that of 20 days
            // ago stays.
            QTRY_COMPARE_WITH_TIMEOUT(storedValues(QString::fromStdString(path), EQ_TK9, 1),
                                      (std::vector<int>{320, 303, 300}), kLongMs);
            // With seven days, 320 (20 days old) goes and 303 (3 days old) stays. The change takes
            // effect in the running recorder, without a restart.
            recorder.setRetentionDays(7);
            QVERIFY(recorder.flush(kLongMs));
            QTRY_COMPARE_WITH_TIMEOUT(storedValues(QString::fromStdString(path), EQ_TK9, 1), (std::vector<int>{303, 300}),
                                      kLongMs);
        }
        // A new recorder whose options say nothing about days: the 7 it reports can only have come
        // from the file.
        Recorder::Options options;
        options.path = path;
        Recorder again(options);
        again.start();
        QVERIFY(again.waitUntilStarted(kLongMs));
        QCOMPARE(again.retentionDays(), 7);
    }

    // The clock set two years ahead, at the start or while running: nothing
    // is deleted for it unless the user says so; kept, it stays kept at the
    // next start with the clock still ahead. Data older than the days kept
    // before the newest real record still goes.
    void clockMovedAhead_nothingDeletedUnlessTheUserSaysSo_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::addColumn<QString>("answer");  // "": no one to ask
        QTest::newRow("ahead at the start, no one to ask") << true << "";
        QTest::newRow("ahead at the start, the user keeps") << true << "no";
        QTest::newRow("jumps while running, no one to ask") << false << "";
        QTest::newRow("ahead at the start, the user deletes") << true << "yes";
        QTest::newRow("jumps while running, the user deletes") << false << "yes";
    }
    void clockMovedAhead_nothingDeletedUnlessTheUserSaysSo()
    {
        QFETCH(bool, atStart);
        QFETCH(QString, answer);
        QTemporaryDir dir;
        const QString path = dir.filePath("h.sqlite");
        const Millis day = 24LL * 3600 * 1000;
        const Millis twoYears = 730 * day;
        const Millis real = nowMillis();
        {
            HistoryStore store;
            store.openForWriting(path.toStdString());
            store.begin();
            // Gives 700, 320 and 303. The first is 397 days older than the newest of them and goes
            // even when the user keeps the data; that is why the lists expected below begin with
            // 320.
            for (int age : {400, 20, 3})
                store.addSample(EQ_TK9, 1, real - age * day, 300 + age);
            // An alarm that came on 20 days ago and was never closed, so that events as well as
            // samples are at stake when the clock jumps.
            store.addEvent({0, real - 20 * day, EQ_TK9, EventKind::Alarm, 1, true, ""});
            store.commit();
        }
        // Atomic because the recorder reads its clock from its own thread while the test moves it
        // forward in the rows that jump while running.
        std::atomic<Millis> ahead{atStart ? twoYears : 0};
        Recorder::Options options;
        options.path = path.toStdString();
        options.commitIntervalMs = 20;
        // Pruning comes due every 20 ms, so it happens many times within a test. This also tries
        // whether one question is enough, as the number of questions is checked at the end.
        options.pruneIntervalMs = 20;
        options.clock = [&ahead] { return nowMillis() + ahead.load(); };
        std::vector<std::string> questions;
        std::mutex mutex;
        // One whole life of a recorder: start, polling started, the steps given by the caller, a
        // last flush, and the end when the scope closes. The listener is set before start() so
        // that no question can be missed.
        auto run = [&](bool ask, const std::function<void(Recorder &)> &during) {
            Recorder recorder(options);
            if (ask) {
                // The lock covers only the list and is released before answerPrune() is called, so
                // the recorder is not entered with the test's mutex held. The answer is given from
                // within the listener, without a round through a window.
                recorder.setPruneQuestionListener([&](const std::string &text) {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        questions.push_back(text);
                    }
                    recorder.answerPrune(answer == "yes");
                });
            }
            recorder.start();
            QVERIFY(recorder.waitUntilStarted(kLongMs));
            recorder.scanStateChanged(PollingObserver::ScanState::Started);
            during(recorder);
            QVERIFY(recorder.flush(kLongMs));
        };
        // The decision to keep the data is stored in the file as a shift of time. A missing entry
        // and "0" both count as no shift, and so does a file that cannot be opened.
        auto shiftKept = [&path] {
            HistoryStore store;
            return store.openForReading(path.toStdString()) && store.meta("retention_shift_ms").value_or("0") != "0";
        };
        run(!answer.isEmpty(), [&](Recorder &recorder) {
            // 249 is flushed while the clock is still right, so the file holds a record from just
            // before the jump. The clock moves only after that, and 250 and 251 are stamped two
            // years later.
            if (!atStart) {
                tk9Cycle(recorder, 249);
                QVERIFY(recorder.flush(kLongMs));
                ahead = twoYears;
            }
            tk9Cycle(recorder, 250);
            tk9Cycle(recorder, 251);
            QVERIFY(recorder.flush(kLongMs));
            // When the user deletes, whatever lies before the jump is too old by the new clock,
            // 249 included, and only the two new values remain. Otherwise the wait is for the
            // shift to be stored, which shows that pruning has met the jump and decided.
            if (answer == "yes")
                QTRY_COMPARE_WITH_TIMEOUT(storedValues(path, EQ_TK9, 1), (std::vector<int>{250, 251}), kLongMs);
            else
                QTRY_VERIFY_WITH_TIMEOUT(shiftKept(), kLongMs);
        });
        if (answer != "yes") {
            std::vector<int> kept{320, 303};
            if (!atStart)
                kept.push_back(249);
            kept.insert(kept.end(), {250, 251});
            QCOMPARE(storedValues(path, EQ_TK9, 1), kept);
            // The next start, the clock still ahead and now in step with the
            // newest records: still kept.
            run(false, [](Recorder &recorder) { tk9Cycle(recorder, 252); });
            kept.push_back(252);
            QCOMPARE(storedValues(path, EQ_TK9, 1), kept);
            HistoryStore store;
            QVERIFY(store.openForReading(path.toStdString()));
            QCOMPARE(store.count("event") >= 1, true);
            EventFilter filter;
            filter.kinds = {EventKind::Alarm};
            // The range reaches four years ahead, because events written under the shifted clock
            // are stamped about two years from now.
            filter.to = nowMillis() + 2 * twoYears;
            // The old alarm is kept (and closed where its record ended).
            const std::vector<Event> alarms = store.events(filter);
            // Exactly one alarm coming on: the old one is neither deleted nor written again at a
            // later start. The L gives the number the type count_if returns, as QCOMPARE wants
            // both sides alike.
            QCOMPARE(std::count_if(alarms.begin(), alarms.end(), [](const Event &e) { return e.on; }), 1L);
        }
        std::lock_guard<std::mutex> lock(mutex);
        // At most one question per row, although pruning came due again and again during the run.
        // The second run sets no listener and so cannot add to the list.
        QCOMPARE(questions.size(), std::size_t(answer.isEmpty() ? 0 : 1));
        if (!questions.empty())
            QVERIFY2(QString::fromStdString(questions[0]).contains("relógio"), questions[0].c_str());
    }

    // Through the program: the question waits on the screen with "Não" as
    // its default; only "Sim" deletes, closing it keeps.
    void clockMovedAhead_theProgramAsks_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("Sim deletes") << true;
        QTest::newRow("closing the question keeps") << false;
    }
    void clockMovedAhead_theProgramAsks()
    {
        QFETCH(bool, yes);
        QTemporaryDir dir;
        const QString path = dir.filePath(Historian::fileName());
        const Millis day = 24LL * 3600 * 1000;
        {
            HistoryStore store;
            store.openForWriting(path.toStdString());
            store.begin();
            store.addSample(EQ_TK9, 1, nowMillis() - 3 * day, 303);
            store.commit();
        }
        Recorder::Options options;
        options.commitIntervalMs = 20;
        options.pruneIntervalMs = 20;
        // The clock is two years ahead from the start, which makes the sample of 3 days ago look
        // 733 days old.
        options.clock = [day] { return nowMillis() + 730 * day; };
        Historian historian(dir.path(), options);
        QVERIFY(historian.recorder().waitUntilStarted(kLongMs));
        historian.recorder().scanStateChanged(PollingObserver::ScanState::Started);
        tk9Cycle(historian.recorder(), 250);
        QVERIFY(historian.recorder().flush(kLongMs));
        QTRY_VERIFY_WITH_TIMEOUT(historian.pruneQuestion() && historian.pruneQuestion()->isVisible(), kLongMs);
        QMessageBox *question = historian.pruneQuestion();
        QCOMPARE(question->defaultButton(), question->button(QMessageBox::No));
        QVERIFY(question->text().contains("relógio"));
        // The recording goes on while the question waits.
        tk9Cycle(historian.recorder(), 251);
        // While the question is open nothing may be deleted: the old 303 is still there next to
        // the two new values.
        QVERIFY(historian.recorder().flush(kLongMs));
        QCOMPARE(storedValues(path, EQ_TK9, 1), (std::vector<int>{303, 250, 251}));
        if (yes) {
            question->button(QMessageBox::Yes)->click();
            QTRY_COMPARE_WITH_TIMEOUT(storedValues(path, EQ_TK9, 1), (std::vector<int>{250, 251}), kLongMs);
        } else {
            // Closing the box counts as No. First its pointer must become null, then the shift
            // must appear in the file, and 303 must still be there together with the value
            // recorded after the answer.
            question->close();
            QTRY_VERIFY_WITH_TIMEOUT(!historian.pruneQuestion(), kLongMs);
            tk9Cycle(historian.recorder(), 252);
            QVERIFY(historian.recorder().flush(kLongMs));
            HistoryStore store;
            QVERIFY(store.openForReading(path.toStdString()));
            QTRY_VERIFY_WITH_TIMEOUT(store.meta("retention_shift_ms").value_or("0") != "0", kLongMs);
            QCOMPARE(storedValues(path, EQ_TK9, 1), (std::vector<int>{303, 250, 251, 252}));
        }
    }

    // The menu switch: off stops the recording and About says so; on again
    // records again.
    void recordingSwitchInTheMenu_offAndOnAgain()
    {
        QTemporaryDir dir;
        Historian historian(dir.path());
        VisualizerApp app;
        app.timer->stop();
        historian.attach(app);
        QVERIFY(historian.recorder().waitUntilStarted(kLongMs));
        QMenu *menu = app.tela_escolha->findChild<QMenu *>("menuHistorico");
        QVERIFY(menu);
        QAction *action = historian.recordingAction();
        // The switch in the menu must be the very action the historian hands out, so that changing
        // one is changing the other.
        QVERIFY(menu->actions().contains(action));
        // Every window's Histórico menu comes before Ajuda, the last one.
        for (QMainWindow *window : {app.tela_escolha, app.Tela_App_TK3, app.Tela_App_TK4, app.Tela_App_TK9}) {
            const QList<QAction *> menus = window->menuBar()->actions();
            QVERIFY(menus.size() >= 2);
            QCOMPARE(menus.last()->text(), QStringLiteral("Aj&uda"));
            QCOMPARE(menus[menus.size() - 2]->text(), QStringLiteral("&Histórico"));
            // Its entries have their own mnemonics too.
            QSet<QChar> keys;
            const QList<QAction *> entries = menus[menus.size() - 2]->menu()->actions();
            int shown = 0;
            for (QAction *entry : entries) {
                if (entry->isSeparator())
                    continue;
                // Separators are left out of the count. Each entry must have a letter after its
                // "&"; the letters go into a set in lower case, so two entries sharing one, as
                // "&A" and "&a" would, leave the set smaller than the count.
                ++shown;
                const int amp = entry->text().indexOf('&');
                QVERIFY2(amp >= 0 && amp + 1 < entry->text().size(), qPrintable(entry->text()));
                keys.insert(entry->text().at(amp + 1).toLower());
            }
            QCOMPARE(keys.size(), shown);
        }
        // Triggering works like a click in the menu. The state is checked without a wait, so the
        // change must have taken effect when trigger() returns.
        action->trigger();
        QCOMPARE(historian.recorder().state(), Recorder::State::Off);
        app.Sobre_Equipamento(0);
        const QString about = app.Tela_Sobre->findChild<QLineEdit *>("lineEdit_Historico")->text();
        // About shows the path with the platform's own separators, so the expected path is
        // converted before the comparison.
        QVERIFY2(about.startsWith(QDir::toNativeSeparators(historian.path())) && about.endsWith("(gravação desligada)"),
                 qPrintable(about));
        action->trigger();
        QCOMPARE(historian.recorder().state(), Recorder::State::Recording);
        historian.detach();
    }

    // The cursor's read-out: the time and, per curve, the value in force.
    void trendCursor_readsOutTheValueInForce()
    {
        TrendData data;
        data.from = 1000000;
        data.to = 2000000;
        // The first sample, 85.3 at 900000, lies before the start of the range at 1000000 and
        // still counts, as it is the value in force when the range begins. The one without a value
        // at 1500000 ends the curve.
        data.series.push_back({EQ_TK9, 3, {{900000, 853}, {1500000, std::nullopt}}});
        data.series.push_back({EQ_TK4, 1, {{1200000, -5}}});
        TrendPlot plot;
        plot.setData(data, false);
        QCOMPARE(plot.sensorCurveCount(), 2);
        // At 1300000 the latest sample of S3 is 853, shown as 85.3. For TK4 it is -5, shown as
        // -0.5: the whole part of that is zero, so the sign must not be taken from the whole part
        // alone.
        QCOMPARE(plot.readOut(1300000), localTimeText(1300000) + "   TK9 S3: 85.3 ºC   TK4 S1: -0.5 ºC");
        // At 1600000 the gap at 1500000 is the latest sample of S3, so dashes are shown instead of
        // the old 85.3. TK4 has no newer sample and keeps its value.
        QCOMPARE(plot.readOut(1600000), localTimeText(1600000) + "   TK9 S3: ---   TK4 S1: -0.5 ºC");
    }

    void damagedFile_movedAsideWithAMessage_newFileWorks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(Historian::fileName());
        {
            QFile garbage(path);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            // Two pages' worth of plain letters: without the SQLite header at its start, the file
            // is not a database at all.
            garbage.write(QByteArray(8192, 'x'));
        }
        Historian historian(dir.path());
        QVERIFY(historian.recorder().waitUntilStarted(kLongMs));
        QTRY_VERIFY_WITH_TIMEOUT(historian.lastNotice().contains("danificado"), kLongMs);
        QVERIFY(historian.noticeBox());
        const QStringList aside = QDir(dir.path()).entryList({Historian::fileName() + ".damaged-*"});
        QCOMPARE(aside.size(), 1);
        // The full size shows that the old file was moved as it was, neither emptied nor written
        // into before being put aside.
        QCOMPARE(QFileInfo(dir.filePath(aside[0])).size(), qint64(8192));
        // The notice names the file under its new name, so the user can find it.
        QVERIFY(historian.lastNotice().contains(aside[0]));

        historian.recorder().scanStateChanged(PollingObserver::ScanState::Started);
        tk9Cycle(historian.recorder(), 321);
        QVERIFY(historian.recorder().flush(kLongMs));
        // Only 321 is there, at the original path: the recorder went on with a fresh file in the
        // same session.
        QCOMPARE(storedValues(path, EQ_TK9, 1), std::vector<int>{321});
        QCOMPARE(historian.recorder().state(), Recorder::State::Recording);
    }

    // A file whose pages were overwritten in the middle (a disk fault): the
    // integrity check at the start finds it.
    void fileDamagedInside_foundAtStart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(Historian::fileName());
        {
            HistoryStore store;
            store.openForWriting(path.toStdString());
            store.begin();
            // Sensors 1 to 9 in turn, one sample per second of file time. 5000 of them make the
            // file large enough for the damage below to lie well inside it.
            for (int i = 0; i < 5000; ++i)
                store.addSample(EQ_TK9, 1 + i % 9, i * 1000, i);
            store.commit();
            store.close();  // the last connection folds the journal into the file
        }
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The damage covers bytes 32768 to 49151, that is 4 pages from the ninth on. The file
            // must reach beyond that, or the write would lengthen it instead of spoiling what is
            // there. The header on the first page stays intact, so the file still looks like a
            // database.
            QVERIFY(file.size() > 16 * 4096);
            file.seek(8 * 4096);
            file.write(QByteArray(4 * 4096, '\xA5'));
        }
        HistoryStore store;
        const HistoryStore::OpenReport report = store.openForWriting(path.toStdString());
        QCOMPARE(report.result, HistoryStore::Opened::ReplacedDamaged);
        QVERIFY(QFile::exists(QString::fromStdString(report.movedTo)));
    }

    void killedMidWrite_reopens_atMostTheLastSecondsMissing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("h.sqlite");
        int last = 0;
        killWriter(path, last);
        // A failed QVERIFY inside killWriter() returns only from that function. Without this check
        // the test would go on with a file that may not exist.
        if (QTest::currentTestFailed())
            return;

        HistoryStore store;
        const HistoryStore::OpenReport report = store.openForWriting(path.toStdString());
        // Existing, not ReplacedDamaged: a kill in the middle of a write must be recovered from,
        // never treated as a damaged file and moved aside.
        QCOMPARE(report.result, HistoryStore::Opened::Existing);
        store.close();
        const std::vector<int> values = storedValues(path, EQ_TK9, 1);
        QVERIFY(!values.empty());
        // Commits come once a second: about a second is lost; a loaded
        // machine may delay the writer, so up to 5 s (100 cycles) pass.
        QVERIFY2(values.back() >= last - 100, qPrintable(QString("stored up to %1, written up to %2").arg(values.back()).arg(last)));
        // Nothing in between is missing.
        for (std::size_t i = 1; i < values.size(); ++i)
            QCOMPARE(values[i], values[i - 1] + 1);
    }

    // The next start after a kill ends the cut run where the file ends: a
    // gap in every curve (no line from before the kill to after the
    // restart), the alarm that was on closed, the polling marked
    // interrupted; a second start adds nothing.
    void killed_nextStartEndsTheRunAtItsLastCommit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("h.sqlite");
        int last = 0;
        killWriter(path, last);
        if (QTest::currentTestFailed())
            return;

        Millis lastCommitted = 0;
        {
            // Read before a recorder opens the file, because the next start adds the closing
            // samples. The last sample still has a value here: the kill left the curve open.
            HistoryStore store;
            QVERIFY(store.openForReading(path.toStdString()));
            const std::vector<Sample> s1 = store.samples(EQ_TK9, 1, 0, nowMillis() + 60000);
            QVERIFY(!s1.empty() && s1.back().tenths);
            lastCommitted = s1.back().t;
        }
        // Two starts without any cycle or polling. The first closes the interrupted run; the
        // second finds it closed, and any second closing would show in the checks of the samples
        // and events below.
        for (int start = 0; start < 2; ++start) {
            Recorder::Options options;
            options.path = path.toStdString();
            Recorder recorder(options);
            recorder.start();
            QVERIFY(recorder.waitUntilStarted(kLongMs));
            QCOMPARE(recorder.state(), Recorder::State::Recording);
        }

        HistoryStore store;
        QVERIFY(store.openForReading(path.toStdString()));
        for (int sensor = 1; sensor <= 9; ++sensor) {
            const std::vector<Sample> s = store.samples(EQ_TK9, sensor, 0, nowMillis() + 60000);
            QVERIFY(s.size() >= 2);
            QVERIFY2(!s.back().tenths, qPrintable(QString("S%1 ends with a value").arg(sensor)));
            // The sample before the gap has a value, so there is a single gap at the end and not
            // one from each start.
            QVERIFY(s[s.size() - 2].tenths);
            // At the last commit; just after it for the curve whose last value was stored then.
            QVERIFY(s.back().t == lastCommitted || (sensor == 1 && s.back().t == lastCommitted + 1));
        }
        EventFilter filter;
        filter.to = nowMillis() + 60000;
        filter.kinds = {EventKind::Alarm, EventKind::Polling};
        std::vector<Event> events = store.events(filter);
        std::reverse(events.begin(), events.end());
        QStringList seen;
        for (const Event &e : events)
            seen << eventDescription(e);
        QCOMPARE(seen.join(" | "), QStringLiteral("Varredura iniciada: varredura iniciada | Alarme S1 ligado | "
                                                  "Varredura parada: varredura interrompida | "
                                                  "Alarme S1 desligado: fim do registro: varredura interrompida"));
        // Both closing events carry the time of the last commit, not the time of the restart, so
        // the record does not claim that polling or alarm lasted through the outage.
        QCOMPARE(events[2].t, lastCommitted);
        QCOMPARE(events[3].t, lastCommitted);
    }

private:
    // Runs the writer, kills it mid-write after a few seconds; last: the
    // last value it handed over.
    void killWriter(const QString &path, int &last)
    {
        QProcess writer;
        writer.start(QStringLiteral(HISTORY_WRITER_PATH), {path});
        QVERIFY(writer.waitForStarted(kLongMs));
        // 20 cycles a second; let it write for a while.
        last = 0;
        // The lambda is evaluated again on each try and reads whatever lines the writer has
        // printed since. Lines of other kinds are ignored.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                while (writer.canReadLine()) {
                    const QByteArray line = writer.readLine().trimmed();
                    // "value " is six characters long, so mid(6) leaves the number: "value 330"
                    // gives 330.
                    if (line.startsWith("value "))
                        last = line.mid(6).toInt();
                }
                // Waits for 330. At 20 cycles a second, 80 values take 4 seconds, enough for
                // several of the commits that come once a second.
                return last >= 250 + 80;
            }(),
            kLongMs);
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished(kLongMs));
        // Values printed between the last try and the kill are still in the pipe. Reading them
        // after the process has ended makes last the true end of the hand-over; a lower number
        // would make the loss look smaller than it was.
        while (writer.canReadLine()) {
            const QByteArray line = writer.readLine().trimmed();
            if (line.startsWith("value "))
                last = line.mid(6).toInt();
        }
    }
};

QTEST_MAIN(TestHistoryRecorder)
#include "tst_history_recorder.moc"

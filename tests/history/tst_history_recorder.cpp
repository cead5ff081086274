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
#include <QTemporaryDir>

#include <csignal>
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

constexpr int kLongMs = 60000;

// One TK9 cycle into the read table: every register answered, every
// sensor at tenths. Cycles are stamped to the millisecond, and a line's
// cycles are never closer: the next one waits for the clock to move on.
void tk9Cycle(Recorder &recorder, int tenths)
{
    static Millis last = 0;
    while (nowMillis() <= last)
        std::this_thread::yield();
    last = nowMillis();
    for (int k = 0; k < 9; ++k)
        Read_Registro_RS485[Read_TK9_TEMP_S1 + k].Value = 1000 + tenths + k;
    const RelayModel &tk9 = relayTK9();
    for (int n = tk9.firstIndex; n <= tk9.lastPolledIndex; ++n)
        noteRelayRead(n);
    Msg_TK9_RX += 56;
    recorder.cycleEnded();
}

std::vector<int> storedValues(const QString &path, int relay, int sensor)
{
    HistoryStore store;
    std::vector<int> values;
    if (!store.openForReading(path.toStdString()))
        return values;
    for (const Sample &s : store.samples(relay, sensor, 0, nowMillis() + 60000)) {
        if (s.tenths)
            values.push_back(*s.tenths);
    }
    return values;
}

} // namespace

class TestHistoryRecorder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale::c());
    }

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
        QVERIFY(recorder.flush(kLongMs));
        QCOMPARE(storedValues(QString::fromStdString(options.path), EQ_TK9, 1), (std::vector<int>{250, 251, 252}));

        HistoryStore store;
        QVERIFY(store.openForReading(options.path));
        EventFilter filter;
        filter.to = nowMillis() + 1000;
        filter.kinds = {EventKind::Recording};
        const std::vector<Event> events = store.events(filter);
        QCOMPARE(events.size(), std::size_t{2});
        QVERIFY(events[0].on);
        QVERIFY(!events[1].on);
    }

    // An alarm on when recording is switched off, or when the program ends,
    // is closed there as the end of the record; the polling's end is said.
    void alarmOnAtRecordingOffOrProgramEnd_closedThere_data()
    {
        QTest::addColumn<bool>("programEnds");  // else recording is switched off
        QTest::addColumn<QString>("log");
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
        options.path = dir.filePath("h.sqlite").toStdString();
        {
            Recorder recorder(options);
            recorder.start();
            QVERIFY(recorder.waitUntilStarted(kLongMs));
            recorder.scanStateChanged(PollingObserver::ScanState::Started);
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
        std::reverse(events.begin(), events.end());
        QStringList seen;
        for (const Event &e : events)
            seen << eventDescription(e);
        QCOMPARE(seen.join(" | "), log);
        const std::vector<Sample> s1 = store.samples(EQ_TK9, 1, 0, nowMillis() + 60000);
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
        const auto failedAt = std::chrono::system_clock::now();
        const Millis failedAtMs = nowMillis();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status.relays[2].state = RelayLinkStatus::State::Down;
        status.relays[2].since = failedAt;
        recorder.linkChanged(status);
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
        options.maxPageCount = 24;  // under 100 kB
        Recorder recorder(options);
        std::vector<std::string> notices;
        std::mutex mutex;
        recorder.setNoticeListener([&](const std::string &text) {
            std::lock_guard<std::mutex> lock(mutex);
            notices.push_back(text);
        });
        recorder.start();
        QVERIFY(recorder.waitUntilStarted(kLongMs));
        recorder.scanStateChanged(PollingObserver::ScanState::Started);
        for (int i = 0; i < 20000 && recorder.state() != Recorder::State::Stopped; ++i) {
            tk9Cycle(recorder, 200 + i % 500);
            if (i % 200 == 0)
                recorder.flush(kLongMs);
        }
        QCOMPARE(recorder.state(), Recorder::State::Stopped);
        for (int i = 0; i < 100; ++i)
            tk9Cycle(recorder, 100);
        recorder.setRecording(true);
        QVERIFY(recorder.flush(kLongMs));
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(notices.size(), std::size_t{1});
        QVERIFY2(QString::fromStdString(notices[0]).contains("disco cheio"), notices[0].c_str());
        QVERIFY(QString::fromStdString(notices[0]).contains("A varredura continua"));
        QCOMPARE(recorder.problem(), notices[0]);
    }

    // A place where no file can be written: recording never starts, one
    // message says why, and the hand-over stays harmless.
    void placeNotWritable_noRecordingOneMessage_data()
    {
        QTest::addColumn<QString>("blocker");  // made where the folder or file should be
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("why");
        QTest::newRow("the folder cannot be made (a file is in its way)") << "plain" << "plain/history" << "pasta";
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
        recorder.setRecording(true);
        QCOMPARE(recorder.state(), Recorder::State::Stopped);
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(notices.size(), std::size_t{1});
        const QString notice = QString::fromStdString(notices[0]);
        QVERIFY2(notice.startsWith("Histórico não gravado") && notice.contains(why) && notice.contains("A varredura continua"),
                 qPrintable(notice));
    }

    // Through the program: the message box, the menu switch off and greyed,
    // and About says where the file is and that recording stopped.
    void diskFull_theProgramSaysSoOnce()
    {
        QTemporaryDir dir;
        Recorder::Options options;
        options.commitIntervalMs = 50;
        options.maxPageCount = 24;
        Historian historian(dir.path(), options);
        VisualizerApp app;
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
        QTRY_VERIFY_WITH_TIMEOUT(historian.noticeBox() && historian.noticeBox()->isVisible(), kLongMs);
        QVERIFY(historian.lastNotice().contains("disco cheio"));
        QVERIFY(!historian.recordingAction()->isChecked());
        QVERIFY(!historian.recordingAction()->isEnabled());
        app.Sobre_Equipamento(0);
        QVERIFY(app.Tela_Sobre->findChild<QLineEdit *>("lineEdit_Historico")->text().endsWith("(gravação parada)"));
        historian.detach();
    }

    // Older data goes in the background, at the start and when the number of
    // days changes; the number is kept in the file for the next start.
    void retention_oldDataPruned_daysKeptForTheNextStart()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("h.sqlite").toStdString();
        const Millis day = 24LL * 3600 * 1000;
        const Millis now = nowMillis();
        {
            HistoryStore store;
            store.openForWriting(path);
            store.begin();
            for (int age : {400, 20, 3, 0})
                store.addSample(EQ_TK9, 1, now - age * day, 300 + age);
            store.commit();
        }
        {
            Recorder::Options options;
            options.path = path;
            Recorder recorder(options);
            recorder.start();
            QTRY_COMPARE_WITH_TIMEOUT(storedValues(QString::fromStdString(path), EQ_TK9, 1),
                                      (std::vector<int>{320, 303, 300}), kLongMs);
            recorder.setRetentionDays(7);
            QVERIFY(recorder.flush(kLongMs));
            QTRY_COMPARE_WITH_TIMEOUT(storedValues(QString::fromStdString(path), EQ_TK9, 1), (std::vector<int>{303, 300}),
                                      kLongMs);
        }
        Recorder::Options options;
        options.path = path;
        Recorder again(options);
        again.start();
        QVERIFY(again.waitUntilStarted(kLongMs));
        QCOMPARE(again.retentionDays(), 7);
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
        QVERIFY(menu->actions().contains(action));
        // Every window's Histórico menu comes before Ajuda, the last one.
        for (QMainWindow *window : {app.tela_escolha, app.Tela_App_TK3, app.Tela_App_TK4, app.Tela_App_TK9}) {
            const QList<QAction *> menus = window->menuBar()->actions();
            QVERIFY(menus.size() >= 2);
            QCOMPARE(menus.last()->text(), QStringLiteral("Ajuda"));
            QCOMPARE(menus[menus.size() - 2]->text(), QStringLiteral("Histórico"));
        }
        action->trigger();
        QCOMPARE(historian.recorder().state(), Recorder::State::Off);
        app.Sobre_Equipamento(0);
        const QString about = app.Tela_Sobre->findChild<QLineEdit *>("lineEdit_Historico")->text();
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
        data.series.push_back({EQ_TK9, 3, {{900000, 853}, {1500000, std::nullopt}}});
        data.series.push_back({EQ_TK4, 1, {{1200000, -5}}});
        TrendPlot plot;
        plot.setData(data, false);
        QCOMPARE(plot.sensorCurveCount(), 2);
        QCOMPARE(plot.readOut(1300000), localTimeText(1300000) + "   TK9 S3: 85.3 ºC   TK4 S1: -0.5 ºC");
        QCOMPARE(plot.readOut(1600000), localTimeText(1600000) + "   TK9 S3: ---   TK4 S1: -0.5 ºC");
    }

    void damagedFile_movedAsideWithAMessage_newFileWorks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(Historian::fileName());
        {
            QFile garbage(path);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(8192, 'x'));
        }
        Historian historian(dir.path());
        QVERIFY(historian.recorder().waitUntilStarted(kLongMs));
        QTRY_VERIFY_WITH_TIMEOUT(historian.lastNotice().contains("danificado"), kLongMs);
        QVERIFY(historian.noticeBox());
        const QStringList aside = QDir(dir.path()).entryList({Historian::fileName() + ".damaged-*"});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(QFileInfo(dir.filePath(aside[0])).size(), qint64(8192));
        QVERIFY(historian.lastNotice().contains(aside[0]));

        historian.recorder().scanStateChanged(PollingObserver::ScanState::Started);
        tk9Cycle(historian.recorder(), 321);
        QVERIFY(historian.recorder().flush(kLongMs));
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
            for (int i = 0; i < 5000; ++i)
                store.addSample(EQ_TK9, 1 + i % 9, i * 1000, i);
            store.commit();
            store.close();  // the last connection folds the journal into the file
        }
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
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
        if (QTest::currentTestFailed())
            return;

        HistoryStore store;
        const HistoryStore::OpenReport report = store.openForWriting(path.toStdString());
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
            HistoryStore store;
            QVERIFY(store.openForReading(path.toStdString()));
            const std::vector<Sample> s1 = store.samples(EQ_TK9, 1, 0, nowMillis() + 60000);
            QVERIFY(!s1.empty() && s1.back().tenths);
            lastCommitted = s1.back().t;
        }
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
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                while (writer.canReadLine()) {
                    const QByteArray line = writer.readLine().trimmed();
                    if (line.startsWith("value "))
                        last = line.mid(6).toInt();
                }
                return last >= 250 + 80;
            }(),
            kLongMs);
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished(kLongMs));
        while (writer.canReadLine()) {
            const QByteArray line = writer.readLine().trimmed();
            if (line.startsWith("value "))
                last = line.mid(6).toInt();
        }
    }
};

QTEST_MAIN(TestHistoryRecorder)
#include "tst_history_recorder.moc"

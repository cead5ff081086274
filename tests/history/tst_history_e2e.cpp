// End to end, in real time: the program polls the relay simulator over a
// pseudo-terminal with the historian attached; a test temperature ramped
// through the alarm and trip setpoints is recorded with its events, in order
// and on the right sensor, and the CSV of that hour carries the ramp.
#include <QtTest>

#include <QAction>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QThreadPool>

#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "EventLogWindow.h"
#include "Historian.h"
#include "HistoryCsv.h"
#include "HistoryStore.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "RelaySimProcess.h"
#include "RelayWindowCommon.h"
#include "ThermalDutyWindow.h"
#include "TrendData.h"
#include "TrendView.h"
#include "TrendWindow.h"
#include "VisualizerApp.h"
#include "WriteJournal.h"
#include "ui_Registro_Eventos.h"
#include "ui_Tendencia.h"
#include "ui_Tela_Inic_V1_0.h"

using namespace history;

namespace {

constexpr int kLongMs = 60000;

int valueAt(int index)
{
    return Read_Registro_RS485[index].Value;
}

// The relay's own measurement of TK4 S2 moved, as a warming transformer
// would move it, read by the program and held for two whole cycles.
bool measure(relaysim::Process &sim, int tenths)
{
    const QString command = QStringLiteral("measure TK4:2 %1").arg(tenths);
    if (sim.command(command) != "ok: " + command)
        return false;
    if (!QTest::qWaitFor([tenths] { return valueAt(Read_TK4_TEMP_S2) == tenths; }, kLongMs))
        return false;
    const int answers = Msg_TK4_RX;
    return QTest::qWaitFor([answers] { return Msg_TK4_RX >= answers + 2 * 27; }, kLongMs);
}

// A test temperature written through the program's write queue and read
// back from the relay (the table's copy changes at once, the relay later).
bool writeTestTemperature(int tenths)
{
    queueRegisterWrite(relayTK4(), Write_TK4_TEMP_S2, tenths);
    const bool readBack = QTest::qWaitFor(
        [tenths] {
            const std::optional<WriteRecord> r = writeJournal().latest(Write_TK4_TEMP_S2);
            return r && r->value == tenths && r->readBack;
        },
        kLongMs);
    const int answers = Msg_TK4_RX;
    return readBack && QTest::qWaitFor([answers] { return Msg_TK4_RX >= answers + 2 * 27; }, kLongMs);
}

// Waits until the TK4 answered a whole cycle n times more; false on a timeout.
bool tk4Cycles(int n)
{
    const int answers = Msg_TK4_RX;
    return QTest::qWaitFor([answers, n] { return Msg_TK4_RX >= answers + n * 27; }, kLongMs);
}

// The curve has a gap that starts between from and from + within, and no
// value after it up to until (a value held until the fault took hold may
// come just before the gap).
QString gapCheck(const std::vector<Sample> &curve, Millis from, Millis within, Millis until)
{
    for (std::size_t i = 0; i < curve.size(); ++i) {
        if (curve[i].t < from || curve[i].tenths)
            continue;
        if (curve[i].t > from + within)
            return QStringLiteral("the gap starts %1 ms after the fault").arg(curve[i].t - from);
        for (std::size_t j = i + 1; j < curve.size() && curve[j].t <= until; ++j) {
            if (curve[j].tenths)
                return QStringLiteral("a value %1 ms after the fault, during it").arg(curve[j].t - from);
        }
        return QString();
    }
    return QStringLiteral("no gap after the fault");
}

} // namespace

class TestHistoryEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void init()
    {
        resetRegisterTables();
        Conf_Port_Comm().reset();
        supervisorio_Modbus().viewError(0);
        for (std::atomic<int> *c : {&Msg_TK3_TX, &Msg_TK3_RX, &Msg_TK3_Error, &Msg_TK4_TX, &Msg_TK4_RX,
                                    &Msg_TK4_Error, &Msg_TK9_TX, &Msg_TK9_RX, &Msg_TK9_Error})
            *c = 0;
    }

    // A transformer warming through the alarm and the trip and cooling again:
    // the states in order, the ramp in the CSV. Then a test temperature,
    // which the history keeps apart from the transformer's readings.
    void temperatureRamp_recordedWithAlarmAndTripInOrder_csvHasTheRamp()
    {
        QTemporaryDir dir;
        relaysim::Process sim;
        // A relay minute lasts a second: the 2-minute trip delay takes 2 s.
        QVERIFY(sim.start({"--no-drift", "--time-scale", "60", "--no-tk3", "--no-tk9"}));
        Historian historian(dir.path());
        VisualizerApp app;
        app.timer->stop();
        historian.attach(app);

        supervisorio_Modbus().Set_SerialPort(sim.line().toStdString());
        app.setStatisticsSelection(EQ_TK4, true);
        app.Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_RX >= 2 * 27, kLongMs);

        // Up through the alarm (140.0) and the trip (150.0) of sensor 2.
        const std::vector<int> ramp{1200, 1300, 1380, 1420, 1480, 1520};
        for (int tenths : ramp)
            QVERIFY(measure(sim, tenths));
        QTRY_VERIFY_WITH_TIMEOUT(valueAt(Read_TK4_ST_DTA) & BIT_1, kLongMs);
        // Down: the trip resets below 149.0, the alarm at 130.0 and below.
        QVERIFY(measure(sim, 1450));
        QTRY_VERIFY_WITH_TIMEOUT(!(valueAt(Read_TK4_ST_DTA) & BIT_1), kLongMs);
        QVERIFY(measure(sim, 1290));
        QTRY_VERIFY_WITH_TIMEOUT(!(valueAt(Read_TK4_ST_ATA) & BIT_1), kLongMs);
        // A test temperature below the setpoints, then the relay measures again.
        QVERIFY(writeTestTemperature(1250));
        QVERIFY(writeTestTemperature(0));
        QTRY_COMPARE_WITH_TIMEOUT(valueAt(Read_TK4_TEMP_S2), 1290, kLongMs);

        app.Set_Scan_Pause();
        QTRY_VERIFY_WITH_TIMEOUT(app.App_show->action_Play->isEnabled() && app.threadpool->activeThreadCount() == 0,
                                 kLongMs);
        QVERIFY(historian.recorder().flush(kLongMs));
        QCOMPARE(historian.recorder().state(), Recorder::State::Recording);

        HistoryStore *store = historian.reader();
        QVERIFY(store);
        EventFilter filter;
        filter.from = nowMillis() - 3600 * 1000;
        filter.to = nowMillis();
        filter.relays = {EQ_TK4};
        filter.kinds = {EventKind::Alarm, EventKind::TripCountdown, EventKind::Trip};
        std::vector<Event> events = store->events(filter);
        std::reverse(events.begin(), events.end());
        QStringList seen;
        for (const Event &e : events)
            seen << eventDescription(e);
        // The relay's status registers are read one by one, so the cycle in
        // which the countdown ends may see the trip already on: the end of
        // the countdown and the trip may come in either order. Everything
        // else has one order.
        const QString countdownOff = QStringLiteral("Contagem de desligamento S2 desligado");
        const QString tripOn = QStringLiteral("Desligamento S2 ligado");
        QStringList inOrder{QStringLiteral("Alarme S2 ligado"), QStringLiteral("Contagem de desligamento S2 ligado"),
                             countdownOff, tripOn, QStringLiteral("Desligamento S2 desligado"),
                             QStringLiteral("Alarme S2 desligado")};
        if (seen.size() == inOrder.size() && seen[2] == tripOn && seen[3] == countdownOff)
            inOrder.swapItemsAt(2, 3);
        QCOMPARE(seen.join(" | "), inOrder.join(" | "));
        for (std::size_t i = 1; i < events.size(); ++i)
            QVERIFY(events[i].t >= events[i - 1].t);

        // The polling's own events frame the run, and the writes are on record.
        filter.relays.clear();
        filter.kinds = {EventKind::Polling};
        const std::vector<Event> polling = store->events(filter);
        QCOMPARE(polling.size(), std::size_t{2});
        QVERIFY(polling.back().on);
        QCOMPARE(polling.front().text, std::string("varredura pausada"));
        QTRY_COMPARE_WITH_TIMEOUT(store->writes(filter.from, nowMillis()).size(), std::size_t{2}, kLongMs);
        // The test temperature's span, said in the log and left out of the trend.
        filter.relays = {EQ_TK4};
        filter.kinds = {EventKind::Simulation};
        QStringList simulation;
        for (const Event &e : store->events(filter))
            simulation.prepend(QStringLiteral("S%1 %2").arg(e.sensor).arg(e.on ? "on" : "off"));
        QCOMPARE(simulation.join(' '), QStringLiteral("S2 on S2 off"));

        // The CSV of the last hour: the ramp, in order, in the TK4 S2 column.
        const TrendData trend = loadTrend(*store, {{EQ_TK4, 2}}, filter.from, nowMillis(), false, false);
        const QStringList lines = QString::fromUtf8(temperatureCsv(trend.series, trend.from, trend.to, QLocale::c()).mid(3))
                                      .split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(lines[0], QStringLiteral("Data e hora,TK4 S2 (ºC)"));
        QStringList column;
        for (int i = 1; i < lines.size(); ++i) {
            const QString v = lines[i].section(',', 1);
            if (!v.isEmpty() && (column.isEmpty() || column.last() != v))
                column << v;
        }
        QStringList expected;
        for (int tenths : {1200, 1300, 1380, 1420, 1480, 1520, 1450, 1290})
            expected << tenthsCsvText(tenths, {',', '.'});
        QVERIFY2(!column.contains(tenthsCsvText(1250, {',', '.'})), qPrintable(column.join(' ')));
        int at = 0;
        for (const QString &v : column) {
            if (at < expected.size() && v == expected[at])
                ++at;
        }
        QVERIFY2(at == expected.size(), qPrintable(column.join(' ')));

        // The windows read the same: the trend of the TK4 and the event log.
        historian.showTrend(EQ_TK4);
        TrendWindow *window = historian.trendWindow(EQ_TK4);
        QVERIFY(window);
        // Read off the window's thread: drawn once the reading is done.
        QTRY_VERIFY_WITH_TIMEOUT(!window->loading(), 30000);
        QVERIFY(window->plot()->sensorCurveCount() >= 4);
        QVERIFY(window->plot()->setpointCurveCount() >= 2);
        QVERIFY(window->plot()->markerCount() >= 6);
        QTest::mouseClick(window->form()->pushButton_24h, Qt::LeftButton);
        QCOMPARE(window->range(), TrendWindow::Range::Day);
        QVERIFY(window->loading());
        QTRY_VERIFY_WITH_TIMEOUT(!window->loading(), 30000);
        QVERIFY(window->plot()->sensorCurveCount() >= 4);
        historian.showEventLog();
        EventLogWindow *log = historian.eventLog();
        // Relay: "Todos", TK3, TK4.
        QTest::keyClick(log->form()->comboBox_Rele, Qt::Key_Down);
        QTest::keyClick(log->form()->comboBox_Rele, Qt::Key_Down);
        QCOMPARE(log->form()->comboBox_Rele->currentText(), QStringLiteral("TK4"));
        QVERIFY(log->model()->rowCount() >= 6);
        for (const Event &e : log->model()->events())
            QVERIFY(e.relay == EQ_TK4 || e.relay == 0);
        historian.detach();
    }

    // A maintenance session on a live line: TK4 S1 answers 65535 for a
    // while, then the TK4 is silent, then the port is gone and back. Each
    // time TK4 S1's curve ends within a cycle of the fault (at the first
    // failed read), carries no value while it lasts and goes on after it.
    void faults_curveEndsWithinACycleOfEach()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("relays");
        relaysim::Process sim;
        QVERIFY(sim.start({"--no-drift", "--no-tk9", "--link", link}));
        Historian historian(dir.path());
        VisualizerApp app;
        app.timer->stop();
        historian.attach(app);

        supervisorio_Modbus().Set_SerialPort(link.toStdString());
        app.setStatisticsSelection(EQ_TK3, true);
        app.setStatisticsSelection(EQ_TK4, true);
        app.Set_Scan_Play();
        const Millis start = nowMillis();
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_RX >= 2 * 27 && Msg_TK3_RX >= 2 * 27, kLongMs);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(tk4Cycles(1));
        // One cycle, and what the first failed read takes (its time-out and
        // the pause after it).
        const Millis within = clock.elapsed() + 3000;
        constexpr int kFaultMs = 5000;

        const QString ffff = QStringLiteral("answer-ffff TK4:%1").arg(Read_Registro_RS485[Read_TK4_TEMP_S1].Registry.load());
        const Millis ffffFrom = nowMillis();
        QCOMPARE(sim.command(ffff + " on"), "ok: " + ffff + " on");
        QTest::qWait(kFaultMs);
        const Millis ffffUntil = nowMillis();
        QCOMPARE(sim.command(ffff + " off"), "ok: " + ffff + " off");
        QVERIFY(tk4Cycles(2));

        const Millis silentFrom = nowMillis();
        QCOMPARE(sim.command("silent TK4 on"), QStringLiteral("ok: silent TK4 on"));
        QTRY_VERIFY_WITH_TIMEOUT(app.relayLinkStatus(EQ_TK4)->state == RelayLinkStatus::State::Down, kLongMs);
        QTest::qWait(kFaultMs);
        const Millis silentUntil = nowMillis();
        QCOMPARE(sim.command("silent TK4 off"), QStringLiteral("ok: silent TK4 off"));
        QTRY_VERIFY_WITH_TIMEOUT(app.relayLinkStatus(EQ_TK4)->up(), kLongMs);
        QVERIFY(tk4Cycles(2));

        const Millis goneFrom = nowMillis();
        QCOMPARE(sim.command("vanish"), QStringLiteral("ok: vanish"));
        QTRY_VERIFY_WITH_TIMEOUT(app.linkStatus().state == LinkStatus::State::Down, kLongMs);
        QTest::qWait(kFaultMs);
        const Millis goneUntil = nowMillis();
        QCOMPARE(sim.command("back"), QStringLiteral("ok: back"));
        QTRY_VERIFY_WITH_TIMEOUT(app.linkStatus().up(), kLongMs);
        QVERIFY(tk4Cycles(2));

        app.Set_Scan_Pause();
        QTRY_VERIFY_WITH_TIMEOUT(app.App_show->action_Play->isEnabled() && app.threadpool->activeThreadCount() == 0,
                                 kLongMs);
        QVERIFY(historian.recorder().flush(kLongMs));
        HistoryStore *store = historian.reader();
        QVERIFY(store);
        const std::vector<Sample> s1 = store->samples(EQ_TK4, 1, start, nowMillis());
        QString why = gapCheck(s1, ffffFrom, within, ffffUntil);
        QVERIFY2(why.isEmpty(), qPrintable("65535: " + why));
        why = gapCheck(s1, silentFrom, within, silentUntil);
        QVERIFY2(why.isEmpty(), qPrintable("silent: " + why));
        why = gapCheck(s1, goneFrom, within, goneUntil);
        QVERIFY2(why.isEmpty(), qPrintable("port gone: " + why));
        // And it went on after the last one.
        QVERIFY(std::any_of(s1.begin(), s1.end(), [goneUntil](const Sample &v) { return v.t > goneUntil && v.tenths; }));
        historian.detach();
    }

    // The paper's ageing from a profile the relay measured and the program
    // recorded: TK4 S2 at 98.0 °C (one hour of life an hour), then 104.0 °C
    // (two), about 15 s each; the loss of life matches the time at each,
    // within a cycle at each change.
    void ageing_fromAProfileRecordedEndToEnd()
    {
        QTemporaryDir dir;
        relaysim::Process sim;
        QVERIFY(sim.start({"--no-drift", "--no-tk3", "--no-tk9"}));
        Historian historian(dir.path());
        VisualizerApp app;
        app.timer->stop();
        historian.attach(app);
        supervisorio_Modbus().Set_SerialPort(sim.line().toStdString());
        app.setStatisticsSelection(EQ_TK4, true);
        app.Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_RX >= 2 * 27, kLongMs);

        QVERIFY(measure(sim, 980));
        const Millis from = nowMillis();
        QTest::qWait(15000);
        QVERIFY(measure(sim, 1040));
        const Millis changed = nowMillis();
        QTest::qWait(15000);
        const Millis to = nowMillis();
        app.Set_Scan_Pause();
        QTRY_VERIFY_WITH_TIMEOUT(app.App_show->action_Play->isEnabled() && app.threadpool->activeThreadCount() == 0,
                                 kLongMs);
        QVERIFY(historian.recorder().flush(kLongMs));

        DutyRequest request;
        request.relay = EQ_TK4;
        request.sensorCount = 4;
        request.from = from;
        request.to = to;
        request.hotSpotSensor = 2;
        const std::atomic<bool> cancel{false};
        const DutyResult result = computeThermalDuty(historian.path(), request, cancel);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        const TemperatureDuty &s2 = result.sensors.at(1).temperature;
        QCOMPARE(s2.minTenths, std::optional<int>(980));
        QCOMPARE(s2.maxTenths, std::optional<int>(1040));
        QVERIFY2(s2.coverage() > 0.99, qPrintable(QString::number(s2.coverage())));
        // measure() waits two cycles after the change was read: the change
        // itself lies up to that much before `changed`.
        const double hours = (double(changed - from) * 1.0 + double(to - changed) * 2.0) / 3600000.0;
        const double cycleSlack = 3.0 * 2000.0 / 3600000.0;
        QVERIFY2(std::abs(s2.lossOfLifeHours - hours) <= cycleSlack,
                 qPrintable(QStringLiteral("%1 h, expected %2 h").arg(s2.lossOfLifeHours, 0, 'f', 5).arg(hours, 0, 'f', 5)));
        historian.detach();
    }
};

QTEST_MAIN(TestHistoryEndToEnd)
#include "tst_history_e2e.moc"

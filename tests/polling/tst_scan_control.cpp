// Play, Pause and Stop on the application object, with the polling task on
// the thread pool against a scripted bus in scaled-down real time; and the
// statistics windows that hold the relay selection.
#include <QtTest>

#include <QToolBar>

#include <QLCDNumber>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "Console.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "FakeBus.h"
#include "Interrupt.h"
#include "LinkStatus.h"
#include "Mapa_RS485.h"
#include "Port_Com_RS485.h"
#include "UiMailbox.h"
#include "VisualizerApp.h"
#include "ui_Display_TK4_V1_0.h"
#include "ui_Statistica_Lista.h"
#include "ui_Statistica_Lista_TK3.h"
#include "ui_Statistica_Lista_TK4.h"
#include "ui_Statistica_Lista_TK9.h"
#include "ui_Tela_Inic_V1_0.h"

namespace {

// Limits of the waits on conditions, far beyond what a loaded machine needs.
constexpr int kLongMs = 30000;

// The counters are global and written by the polling task, so they are zeroed in init(), when no
// application object and hence no task exists.
void zeroCounters()
{
    for (std::atomic<int> *c : {&Msg_TK3_TX, &Msg_TK3_RX, &Msg_TK3_Error, &Msg_TK4_TX, &Msg_TK4_RX, &Msg_TK4_Error,
                                &Msg_TK9_TX, &Msg_TK9_RX, &Msg_TK9_Error})
        *c = 0;
}

// Compares whole lines, so it can tell one report from two, which contains() cannot.
int countLines(const ConsoleCapture &console, const std::string &line)
{
    const std::vector<std::string> lines = console.lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Works on the copy that trace() takes under its lock, so it may be called while the task is still
// adding operations. The text must match completely, arguments included, as in "block 0 100".
int countOps(const TraceSink &sink, const std::string &op)
{
    const std::vector<std::string> t = sink.trace();
    return static_cast<int>(std::count(t.begin(), t.end(), op));
}

// Each request sent must have ended as an answer or as an error, for example 27 = 26 + 1. The
// counters are loaded one by one, not as a snapshot, so the sum means something only after the
// task has stopped counting.
bool countsAddUp()
{
    return Msg_TK3_TX == Msg_TK3_RX + Msg_TK3_Error && Msg_TK4_TX == Msg_TK4_RX + Msg_TK4_Error
           && Msg_TK9_TX == Msg_TK9_RX + Msg_TK9_Error;
}

// "Sem comunicação desde hh:mm:ss — <where>: <reason>" and nothing more.
QRegularExpression downSince(const QString &whereAndWhy)
{
    // What the run does about it may follow ("— nova tentativa em 2 s…").
    return QRegularExpression("^Sem comunicação desde \\d\\d:\\d\\d:\\d\\d — " + QRegularExpression::escape(whereAndWhy)
                              + "( — .*)?$");
}

} // namespace

class TestScanControl : public QObject
{
    Q_OBJECT

private slots:
    // Text formatted through the default locale then has a decimal point on every machine, as the
    // expected percentages do.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void init()
    {
        // Register tables, port settings, the pending error and the counters live outside the
        // application object. They are restored before it is built, so nothing from the previous
        // test reaches it.
        resetRegisterTables();
        Conf_Port_Comm().reset();
        supervisorio_Modbus().viewError(0);
        zeroCounters();
        // Starts before the application object is built, so its console output is captured from
        // the beginning.
        m_console = std::make_unique<ConsoleCapture>();
        m_sink.clear();
        // Pauses run at a tenth of their length: a TK4 cycle takes about 10 ms.
        m_sleeper = std::make_unique<ScaledSleeper>(0.1);
        // The bus's inner pauses pass through the same sleeper as the engine's: an accepted write
        // pauses for 1.0 s and 0.5 s, which takes 0.15 s here.
        m_bus = std::make_unique<FakeBus>(m_sink, [this](double s) { m_sleeper->sleep(s); });
        m_app = new VisualizerApp;
        // Keeps the application's own timer from firing between the steps of a test.
        m_app->timer->stop();
        // Hands over plain pointers; the test keeps ownership, so both objects must outlive m_app.
        m_app->setBusForTesting(m_bus.get(), m_sleeper.get());
    }

    void cleanup()
    {
        // Comes first because the application and its task use the bus and the sleeper, and the
        // bus's pauses in turn call the sleeper. Deleting a null pointer does nothing, which suits
        // the tests that have already destroyed the application themselves.
        delete m_app;  // waits for a task still running
        m_app = nullptr;
        m_bus.reset();
        m_sleeper.reset();
        m_console.reset();
    }

    void play_withNoRelayChecked_performsStopWithoutATask()
    {
        m_app->Set_Scan_Play();
        // Gives a task started by mistake time to leave a trace; opening the port would already
        // record an operation.
        QTest::qWait(50);
        QVERIFY(m_sink.trace().empty());
        QVERIFY(!m_app->Set_Scan_Equipamento);
        Ui_Maim_Mala_TK *ui = m_app->App_show;
        QVERIFY(ui->action_Play->isEnabled());
        QVERIFY(!ui->action_Pause->isEnabled() && !ui->action_Stop->isEnabled());
    }

    void play_pollsTheCheckedRelays_pauseEndsTheRunWithStop()
    {
        // The list has not been opened yet, so this only ticks the box. Play then reads the boxes
        // and turns them into the scan flags and the Enable marks checked below.
        m_app->setStatisticsSelection(EQ_TK4, true);
        m_app->Set_Scan_Play();
        Ui_Maim_Mala_TK *ui = m_app->App_show;
        QVERIFY(!ui->action_Play->isEnabled() && ui->action_Pause->isEnabled() && ui->action_Stop->isEnabled());
        QVERIFY(m_app->Set_Scan_Equipamento_TK4 && !m_app->Set_Scan_Equipamento_TK3);
        QVERIFY(Read_Registro_RS485[Read_TK4_HDA].Enable && !Read_Registro_RS485[Read_TK3_HDA].Enable);

        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_TX >= 27, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("On Line"), 5000);
        // The scripted bus answers unit * 1000 + register, so 5030 is register 30 of unit 5. It
        // shows that the answer was stored under the right entry and replaced the default of 250.
        QCOMPARE(Read_Registro_RS485[Read_TK4_TEMP_S2].Value.load(), 5030);
        QCOMPARE(Msg_TK3_TX.load(), 0);
        QVERIFY(m_app->Set_Scan_Equipamento_Serial);

        m_app->Set_Scan_Pause();
        // Stop is still enabled here because the event loop has not run since Pause. The task's
        // end is delivered during the next wait and performs the stop, which disables the action
        // and restores the defaults.
        QVERIFY(ui->action_Play->isEnabled() && !ui->action_Pause->isEnabled() && ui->action_Stop->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
        QCOMPARE(Read_Registro_RS485[Read_TK4_TEMP_S2].Value.load(), 250);  // defaults are back
        QVERIFY(!m_app->Set_Scan_Equipamento_TK4);
        QVERIFY(!ui->action_Stop->isEnabled());
        // Compared only now that the run has reported its end, so no request is halfway between
        // being sent and being counted as answered or failed.
        QCOMPARE(Msg_TK4_TX.load(), Msg_TK4_RX.load() + Msg_TK4_Error.load());
    }

    void stop_restoresDefaultsAtOnceAndDeselectsEveryRelay()
    {
        for (int device : {EQ_TK3, EQ_TK4, EQ_TK9})
            m_app->setStatisticsSelection(device, true);
        // The task is held inside a read, so nothing it stores can race the
        // check that Stop reloaded the defaults at once.
        std::atomic<bool> hold{false};
        std::atomic<bool> held{false};
        // The hook runs on the polling task, after the operation is recorded and before the bus
        // answers. A read caught here has not returned a value yet, so the engine has nothing to
        // store.
        m_bus->hook = [&](const std::string &op) {
            while (hold && op.rfind("read", 0) == 0) {
                held = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        m_app->Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK9_TX >= 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("On Line"), 5000);
        hold = true;
        // Setting hold is not enough, since the task may be between two reads at that moment. Once
        // held is true it is parked, and it stays there until hold is cleared.
        QTRY_VERIFY_WITH_TIMEOUT(held, 5000);
        // The defaults are checked right after this call, while the task is parked and the event
        // loop idle, so they can only have come from Stop itself and not from the end of the run.
        m_app->Set_Scan_Stop();
        QCOMPARE(Read_Registro_RS485[Read_TK3_TEMP_S1].Value.load(), 240);
        QCOMPARE(Read_Registro_RS485[Read_TK9_TEMP_S1].Value.load(), 1211);
        // Has to be cleared before the waits below, because the parked task cannot end until then.
        hold = false;
        QVERIFY(!m_app->Set_Scan_Equipamento && !m_app->Set_Scan_Equipamento_TK3 && !m_app->Set_Scan_Equipamento_TK4 &&
                !m_app->Set_Scan_Equipamento_TK9);
        for (QLineEdit *indicator : {m_app->lineEdit_Online_Super, m_app->lineEdit_Online_TK3, m_app->lineEdit_Online_TK4,
                                     m_app->lineEdit_Online_TK9})
            QCOMPARE(indicator->text(), QString("Off Line"));
        // The check boxes stay: the next Play scans the same relays.
        QCOMPARE(m_app->App_Status->Tabela_RX_TX->topLevelItem(LINHA_TK9)->checkState(0), Qt::Checked);
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
        // The hook refers to hold and held on this method's stack, so the task must be over before
        // the method returns.
        QVERIFY(m_app->threadpool->waitForDone(5000));
    }

    // Pause, then Play while the task is still inside a slow read: the new run
    // starts only once the old task has ended, and that end does not stop it.
    void playWhileTheRunIsEnding_startsAfterTheOldTaskAndKeepsRunning()
    {
        m_app->setStatisticsSelection(EQ_TK4, true);
        // Slows every read to at least 20 ms, so that Pause and Play most likely arrive while the
        // old task is inside one.
        m_bus->hook = [](const std::string &op) {
            if (op.rfind("read", 0) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        m_app->Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_TX >= 3, 5000);

        m_app->Set_Scan_Pause();
        // Follows Pause without the event loop running in between, so the application has not yet
        // been told of the old task's end when Play is pressed.
        m_app->Set_Scan_Play();
        // Each run opens the port once here, so the second "conect" shows that the new run has
        // begun.
        QTRY_COMPARE_WITH_TIMEOUT(countOps(m_sink, "conect"), 2, 5000);
        const int txAtRestart = Msg_TK4_TX;
        // Progress is measured from the restart. If the late end of the first run stopped the
        // second, the counter would stall before gaining 30.
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_TX >= txAtRestart + 30, 10000);
        QVERIFY(m_app->Set_Scan_Equipamento);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("On Line"), 5000);
        QVERIFY(m_app->threadpool->activeThreadCount() <= 1);

        // No operation of the first run after the second run began.
        const auto ops = m_bus->threadTrace();
        // Finds the second "openSerial", where the second run begins. The predicate keeps a flag
        // in its capture: the first match clears it and is passed over, the next one is returned.
        const auto secondStart = std::find_if(ops.begin(), ops.end(), [first = true](const auto &op) mutable {
            if (op.second != "openSerial")
                return false;
            if (first) {
                first = false;
                return false;
            }
            return true;
        });
        QVERIFY(secondStart != ops.end());
        const std::thread::id firstThread = ops.front().first;
        // The pool may run both tasks on one thread. The thread id then cannot tell the runs
        // apart, and the check is left out.
        if (secondStart->first != firstThread) {
            QVERIFY(std::none_of(secondStart, ops.end(), [&](const auto &op) { return op.first == firstThread; }));
        }

        m_app->Set_Scan_Stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
        QVERIFY(m_app->threadpool->waitForDone(5000));
    }

    // One relay switched off: its own indicator says "Off Line" within a
    // cycle, its window greys its readings and says since when; the other
    // stays on line. Its first answer brings it back.
    void silentRelay_isOffLineInItsWindowAlone_andBackAtItsFirstAnswer()
    {
        m_app->setStatisticsSelection(EQ_TK3, true);
        m_app->setStatisticsSelection(EQ_TK4, true);
        std::atomic<bool> tk4Silent{true};
        m_bus->readThrows = [&](int unit, int) { return unit == 5 && tk4Silent; };
        m_app->Set_Scan_Play();
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_TK3->text(), QString("On Line"), kLongMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->linkStatus().relays[1].state == RelayLinkStatus::State::Down, kLongMs);
        QCOMPARE(m_app->lineEdit_Online_TK4->text(), QString("Off Line"));
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("On Line"));
        auto *notice = m_app->Tela_App_TK4->findChild<QLabel *>("label_Aviso_TK4");
        QVERIFY(notice);
        QVERIFY2(notice->text().startsWith("Sem resposta do relé desde ") && notice->text().contains("nada foi lido"),
                 qPrintable(notice->text()));
        auto *display = m_app->Tela_App_TK4->findChild<QLCDNumber *>("Display_TK4");
        auto *temperature = m_app->Tela_App_TK4->findChild<QLineEdit *>("lineEdit_TK4_Temp_S1");
        QVERIFY(display && temperature);
        QVERIFY(!display->isEnabled() && !temperature->isEnabled());
        QVERIFY(!m_app->Tela_App_TK3->findChild<QToolBar *>("toolBar_Aviso_TK3"));
        QVERIFY(m_app->Tela_App_TK3->findChild<QLCDNumber *>("Display_TK3")->isEnabled());

        tk4Silent = false;
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_TK4->text(), QString("On Line"), kLongMs);
        QVERIFY(display->isEnabled() && temperature->isEnabled());
        QVERIFY(m_app->Tela_App_TK4->findChild<QToolBar *>("toolBar_Aviso_TK4")->isHidden());
        m_app->Set_Scan_Stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
    }

    // A relay that keeps drawing a second answer to one request: two relays
    // at its address, or a repeating line. Said in the console, on the main
    // window's status bar and in the relay's window.
    void relayAnsweringTwice_isNamedEverywhere()
    {
        m_app->setStatisticsSelection(EQ_TK4, true);
        std::atomic<unsigned long> second{0};
        m_bus->secondAnswersOf = [&](int unit) { return unit == 5 ? second += 3 : 0ul; };
        m_app->Set_Scan_Play();
        const QString text = "duas respostas ao mesmo pedido: dois relés no endereço 5?";
        QTRY_VERIFY_WITH_TIMEOUT(m_app->linkStatusLabel()->text().contains("TK4: " + text), kLongMs);
        QVERIFY(m_console->contains("TK4: " + text.toStdString()));
        QCOMPARE(m_app->Tela_App_TK4->findChild<QLabel *>("label_Aviso_TK4")->text(), text);
        m_app->Set_Scan_Stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
    }

    // A port that cannot be opened at Play is tried again, as one that
    // vanished: the run goes on, the status bar says why, Stop ends it.
    void serialPortThatCannotOpen_isTriedAgainUntilStop()
    {
        m_app->setStatisticsSelection(EQ_TK3, true);
        m_bus->serialOpens = false;
        m_app->Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(countOps(m_sink, "conect") >= 2, kLongMs);
        QVERIFY(m_app->Set_Scan_Equipamento);
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
        QVERIFY(downSince("porta COM1: No such file or directory").match(m_app->linkStatusLabel()->text()).hasMatch());
        m_app->Set_Scan_Stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
        QVERIFY(m_app->App_show->action_Play->isEnabled());
        // Why, on the status bar, after the run's end too.
        QVERIFY(downSince("porta COM1: No such file or directory").match(m_app->linkStatusLabel()->text()).hasMatch());
    }

    void tcpConnectionRefused_preparesTheMessageAndKeepsTrying()
    {
        auto *label = new QLabel(m_app->Tela_Msg_Erro_ok);  // the form comes with the message windows
        label->setObjectName("label_Msg");
        supervisorio_Modbus().Set_SerialEnable(false);
        m_bus->tcpConnects = false;
        m_app->setStatisticsSelection(EQ_TK9, true);

        m_app->Set_Scan_Play();

        QTRY_VERIFY_WITH_TIMEOUT(countOps(m_sink, "openTcp 1") >= 2, kLongMs);
        QCOMPARE(label->text(), QString(" Erro de Comunicação \n Address: 192.168.1.160 \n Porta: 502 "));
        QCOMPARE(supervisorio_Modbus().viewError(), 1);
        QVERIFY(m_app->Set_Scan_Equipamento);
        QVERIFY(!m_app->Set_Scan_Equipamento_Serial);
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
        QCOMPARE(m_sink.trace().front(), std::string("openTcp 1"));
        m_app->Set_Scan_Stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
        supervisorio_Modbus().viewError(0);
    }

    void tcpRun_readsBlocksUntilPausedThenClosesTheConnection()
    {
        supervisorio_Modbus().Set_SerialEnable(false);
        m_app->setStatisticsSelection(EQ_TK3, true);
        m_app->Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(countOps(m_sink, "block 0 100") >= 2, 5000);
        // The scripted block holds 2000 + n at position n, so 2008 is the ninth value of the block
        // and shows that the answer was split up at the right offset.
        QCOMPARE(Read_Registro_RS485[Read_TK3_TEMP_S1].Value.load(), 2008);
        m_app->Set_Scan_Pause();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
        // The fake writes "openTcp 0" for Open_Port_TCP(false). As the last entry of the trace it
        // shows that nothing used the connection after it was closed.
        QCOMPARE(m_sink.trace().back(), std::string("openTcp 0"));
        QCOMPARE(Read_Registro_RS485[Read_TK3_TEMP_S1].Value.load(), 240);
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
    }

    // Play, or a relay window's Start, that cannot reach the relays: the
    // status bar says why at once, and still after Stop.
    void startThatCannotReachTheRelays_saysWhyOnTheStatusBar_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<bool>("fromRelayWindow");
        QTest::addColumn<QString>("whereAndWhy");
        // The rows combine both kinds of link with both ways to start. The expected text is the
        // part that follows the time of day on the status bar.
        QTest::newRow("Play, port missing") << true << false << "porta COM1: No such file or directory";
        QTest::newRow("Start, port missing") << true << true << "porta COM1: No such file or directory";
        QTest::newRow("Play, gateway unreachable") << false << false << "gateway 192.168.1.160:502: Connection refused";
        QTest::newRow("Start, gateway unreachable") << false << true << "gateway 192.168.1.160:502: Connection refused";
    }

    void startThatCannotReachTheRelays_saysWhyOnTheStatusBar()
    {
        QFETCH(bool, serial);
        QFETCH(bool, fromRelayWindow);
        QFETCH(QString, whereAndWhy);
        supervisorio_Modbus().Set_SerialEnable(serial);
        m_bus->serialOpens = false;
        m_bus->tcpConnects = false;
        m_bus->openError = serial ? "No such file or directory" : "Connection refused";
        if (fromRelayWindow) {
            m_app->Start_Stop_Device(EQ_TK4);
        } else {
            m_app->setStatisticsSelection(EQ_TK4, true);
            m_app->Set_Scan_Play();
        }
        QTRY_VERIFY_WITH_TIMEOUT(downSince(whereAndWhy).match(m_app->linkStatusLabel()->text()).hasMatch(), kLongMs);
        m_app->Set_Scan_Stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
        QVERIFY(downSince(whereAndWhy).match(m_app->linkStatusLabel()->text()).hasMatch());
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
        QCOMPARE(supervisorio_Modbus().viewError(), serial ? 0 : 1);  // the notice stays pending for "Fechar"
        supervisorio_Modbus().viewError(0);
    }

    // The device vanishes during a run: the indicators say "Off Line" and the
    // status bar why and since when, until the port opens again and the
    // relays answer; nobody pressed Stop or Play.
    void serialDeviceVanishesAndComesBack_indicatorsAndStatusBarTellTheTruth()
    {
        m_app->setStatisticsSelection(EQ_TK4, true);
        std::atomic<bool> gone{false};
        // Set before Play because the function object has no lock. During the run only the atomic
        // flag changes, and that may be done from this thread.
        m_bus->readThrows = [&](int, int) { return gone.load(); };
        m_app->Set_Scan_Play();
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("On Line"), kLongMs);
        QCOMPARE(m_app->lineEdit_Online_TK4->text(), QString("On Line"));
        QVERIFY(m_app->linkStatusLabel()->text().isEmpty());

        // The port and the reason are prepared before the reads begin to fail. With gone set
        // first, the task could meet a failed read while the link still looked sound, or reopen
        // the port successfully.
        m_bus->serialOpens = false;
        m_bus->setLinkFailure("dispositivo removido");
        gone = true;
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("Off Line"), kLongMs);
        // The text now continues with the retry notice, so downSince(), which allows nothing after
        // the reason, does not fit and the parts are checked one by one.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->linkStatusLabel()->text().contains("nova tentativa em 2 s…"), kLongMs);
        QVERIFY(m_app->linkStatusLabel()->text().startsWith("Sem comunicação desde "));
        QVERIFY(m_app->linkStatusLabel()->text().contains(" — porta COM1: dispositivo removido"));
        QCOMPARE(m_app->lineEdit_Online_TK4->text(), QString("Off Line"));
        QCOMPARE(m_app->App_TK4->pushButtonStart_TK4->text(), QString("Stop"));  // still selected
        // The first "conect" belongs to the start of the run, so three mean at least two attempts
        // to reopen. The count of sent requests taken here must be unchanged after a further
        // attempt.
        QTRY_VERIFY_WITH_TIMEOUT(countOps(m_sink, "conect") >= 3, kLongMs);
        const int txWhileDown = Msg_TK4_TX;
        QTRY_VERIFY_WITH_TIMEOUT(countOps(m_sink, "conect") >= 4, kLongMs);
        QCOMPARE(Msg_TK4_TX.load(), txWhileDown);  // nothing walked or counted while down
        QVERIFY(m_app->Set_Scan_Equipamento);

        // The opposite order to the failure: the reason goes and the reads answer again before the
        // port can open, so the first successful opening finds a working line.
        m_bus->setLinkFailure({});
        gone = false;
        m_bus->serialOpens = true;
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("On Line"), kLongMs);
        QVERIFY(m_app->linkStatusLabel()->text().isEmpty());
        QCOMPARE(m_app->lineEdit_Online_TK4->text(), QString("On Line"));
        // Counts answers rather than requests, so relays that are merely being asked again would
        // not be enough.
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_RX >= txWhileDown + 27, kLongMs);

        m_app->Set_Scan_Pause();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
        QVERIFY(countsAddUp());
        QVERIFY(m_app->linkStatusLabel()->text().isEmpty());
    }

    // Every way the scan flag is cleared wakes the run's waits at once: a
    // request waiting on the line and a pause between requests, here both
    // an hour long, end as soon as the user acts.
    void everyEndOfARun_wakesItsWaitsAtOnce_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("inARequest");
        // Seven actions, each tried during a request and during a pause, make fourteen rows.
        // addRow formats the row name, for example "Stop during a pause".
        for (const char *action : {"Pause", "Stop", "communication dialog", "last relay unchecked in the list",
                                   "last relay's Stop button", "error notice", "Play while running"}) {
            QTest::addRow("%s during a request", action) << QString(action) << true;
            QTest::addRow("%s during a pause", action) << QString(action) << false;
        }
    }

    void everyEndOfARun_wakesItsWaitsAtOnce()
    {
        QFETCH(QString, action);
        QFETCH(bool, inARequest);
        m_app->setStatisticsSelection(EQ_TK4, true);
        m_app->Show_Tela_Status();  // so the list's check box runs its handler
        std::atomic<bool> waiting{false};
        std::atomic<bool> longWaits{true};
        std::shared_ptr<Interrupt> firstRun;
        // Runs on the polling task. The bus calls it without holding its own lock, so asking it
        // for tokens() here cannot deadlock.
        m_bus->readThrows = [&](int, int) {
            if (!inARequest || !longWaits)
                return false;
            // The line's time limit: an hour, unless the run's token wakes it.
            const std::shared_ptr<Interrupt> token = m_bus->tokens().back();
            waiting = true;
            token->sleepFor(3600);
            // The woken read then throws as an unanswered one would, and the request must still be
            // accounted for in the counters checked at the end.
            return true;
        };
        if (!inARequest)
            Configura_Sleep_TK4(36000);  // an hour at the scaled sleeper's pace
        m_bus->hook = [&](const std::string &op) {
            // The scaled sleeper writes no trace line for a pause, so selecting unit 5 serves as
            // the sign that the run has got as far as this relay.
            if (op == "addrR 5 0.5" && !inARequest && longWaits)
                waiting = true;
        };
        m_app->Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(waiting, kLongMs);
        // The first token handed to the bus belongs to this run. It is kept because a later run
        // adds its own and the end of a run adds a null one, so back() would not stay the same.
        firstRun = m_bus->tokens().front();
        QVERIFY(firstRun && !firstRun->raised());

        if (action == "Pause") {
            m_app->Set_Scan_Pause();
        } else if (action == "Stop") {
            m_app->Set_Scan_Stop();
        } else if (action == "communication dialog") {
            m_app->Show_Tela_Configuracao();
        } else if (action == "last relay unchecked in the list") {
            m_app->setStatisticsSelection(EQ_TK4, false);
        } else if (action == "last relay's Stop button") {
            m_app->Start_Stop_Device(EQ_TK4);
        } else if (action == "error notice") {
            supervisorio_Modbus().viewError(1);
            m_app->Show_Msg_Erro_ok();
        } else {
            // Both long waits are switched off before Play, or the new run would fall into the
            // same hour as the old one.
            longWaits = false;
            Configura_Sleep_TK4(0.002);
            m_app->Set_Scan_Play();  // supersedes the run in progress
        }
        // Checked before the event loop runs again, so the action itself must have raised the
        // token.
        QVERIFY(firstRun->raised());

        if (action == "Play while running") {
            // The old task ended and the new run polls.
            QTRY_COMPARE_WITH_TIMEOUT(countOps(m_sink, "conect"), 2, kLongMs);
            QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_RX >= 27, kLongMs);
            QVERIFY(m_app->Set_Scan_Equipamento);
            // This is the one action that leaves a run going, so it needs a Stop before the end of
            // the scan can be awaited.
            m_app->Set_Scan_Stop();
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
        QVERIFY(m_app->threadpool->waitForDone(kLongMs));
        QVERIFY(countsAddUp());
        // The run took its token back from the bus and the sleeper.
        QCOMPARE(m_bus->tokens().back(), std::shared_ptr<Interrupt>());
        // The windows are hidden whichever action was tried; hiding one that was never shown has
        // no effect.
        m_app->Tela_App_Config->hide();
        m_app->Tela_Msg_Erro_ok->hide();
        m_app->Tela_Status->hide();
        supervisorio_Modbus().viewError(0);
    }

    // The run's token is with the bus before the port is opened, so even the
    // opening can be cut short.
    void theRunsToken_reachesTheBusBeforeAnyOpen()
    {
        std::atomic<bool> opened{false};
        std::atomic<bool> tokenAtOpen{false};
        m_bus->hook = [&](const std::string &op) {
            // Looks at the first opening only. Exactly one token must have been handed over by
            // then, and it must be neither null nor raised already.
            if (op == "openSerial" && !opened) {
                const auto tokens = m_bus->tokens();
                tokenAtOpen = tokens.size() == 1 && tokens.back() && !tokens.back()->raised();
                // Set after tokenAtOpen, so once the test thread sees opened, the result is final.
                opened = true;
            }
        };
        m_app->setStatisticsSelection(EQ_TK3, true);
        m_app->Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(opened, kLongMs);
        QVERIFY(tokenAtOpen);
        m_app->Set_Scan_Stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
    }

    // Quitting while the task waits on a silent relay: the application
    // object's end raises the run's token, so it does not wait out the line.
    void destroyingTheAppWhileTheTaskWaits_endsTheTask()
    {
        m_app->setStatisticsSelection(EQ_TK4, true);
        std::atomic<bool> waiting{false};
        m_bus->readThrows = [&](int, int) {
            const std::shared_ptr<Interrupt> token = m_bus->tokens().back();
            waiting = true;
            token->sleepFor(3600);
            return true;
        };
        m_app->Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(waiting, kLongMs);
        // Taken while the run still holds it. This shared copy keeps the token alive, so it can be
        // examined after the application has gone.
        const std::shared_ptr<Interrupt> token = m_bus->tokens().back();
        delete m_app;  // returns once the task has ended
        // cleanup() deletes m_app again, which is harmless only when it is null.
        m_app = nullptr;
        QVERIFY(token->raised());
        // The bus belongs to the test and is still there. A null token at the end shows that the
        // task took its token back before the destructor returned.
        QCOMPARE(m_bus->tokens().back(), std::shared_ptr<Interrupt>());
    }

    // The application object goes while its task is ending (Pause, then at
    // once the end of the program): nothing the task posts reaches it.
    void destroyingTheAppWhileATaskEnds_isSound()
    {
        m_app->setStatisticsSelection(EQ_TK4, true);
        m_app->Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_RX >= 3, kLongMs);
        m_app->Set_Scan_Pause();
        // Follows Pause without the event loop running, so whatever the task posts about its end
        // has not been delivered when its receiver is destroyed.
        delete m_app;
        m_app = nullptr;
        QTest::qWait(20);  // whatever the task posted is dropped with its receiver
        // The counters are global and can still be read without the application object.
        QVERIFY(countsAddUp());
    }

    // Pause and Play in quick succession, many times: one task at a time,
    // and the last Play's run keeps polling.
    void playRightAfterPause_repeatedly_keepsOneTaskAtATime()
    {
        m_app->setStatisticsSelection(EQ_TK4, true);
        m_app->Set_Scan_Play();
        for (int i = 0; i < 20; ++i) {
            // The required count grows with i, so the pauses fall at different points of a run.
            // For i = 0 the condition holds at once, and Pause may come before the first request.
            QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_TX >= i, kLongMs);
            m_app->Set_Scan_Pause();
            m_app->Set_Scan_Play();
        }
        const int tx = Msg_TK4_TX;
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_TX >= tx + 30, kLongMs);
        QVERIFY(m_app->Set_Scan_Equipamento);
        m_app->Set_Scan_Stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
        // The trace is compared below and must be complete by then; an idle pool guarantees that
        // nothing more is added.
        QVERIFY(m_app->threadpool->waitForDone(5000));
        QVERIFY(countsAddUp());

        // No two tasks on the bus at once: each thread's operations are one
        // unbroken stretch of the trace.
        const auto ops = m_bus->threadTrace();
        // Collects the threads whose stretch is over. In the sequence A A B B, A is added when B
        // begins; a further A would then be found in the set and fail the test.
        std::set<std::thread::id> finished;
        for (std::size_t i = 1; i < ops.size(); ++i) {
            if (ops[i].first != ops[i - 1].first) {
                QVERIFY2(!finished.count(ops[i].first), "a task used the bus again after another task began");
                finished.insert(ops[i - 1].first);
            }
        }
    }

    // The signals object of a worker is deleted only after everything it
    // emitted from the pool has been delivered: connections bound to it
    // would otherwise lose the last emissions.
    void worker_signalsObjectOutlivesEveryQueuedEmission()
    {
        constexpr int kProgress = 2000;
        auto *worker = new Worker([](const Worker::ProgressCallback &progress_callback) -> QVariant {
            // The remainder keeps the reported values between 0 and 100, as suits a percentage.
            for (int i = 0; i < kProgress; ++i)
                progress_callback(i % 101);
            return 1;
        });
        // A QPointer turns null when its object is deleted, so the deletion can be observed
        // without touching freed memory.
        QPointer<WorkerSignals> workerSignals = worker->workerSignals();
        int progress = 0;
        int results = 0;
        int finished = 0;
        // The signals object is also the receiver. Qt drops queued calls to a deleted receiver, so
        // deleting it too early would show up as missing counts.
        connect(workerSignals, &WorkerSignals::progress, workerSignals, [&](int) { ++progress; });
        connect(workerSignals, &WorkerSignals::result, workerSignals, [&](const QVariant &) { ++results; });
        connect(workerSignals, &WorkerSignals::finished, workerSignals, [&] {
            // Everything emitted before `finished` came first.
            QCOMPARE(progress, kProgress);
            QCOMPARE(results, 1);
            ++finished;
        });
        QThreadPool pool;
        pool.start(worker);
        // waitForDone does not run this thread's event loop, so the pool is finished while the
        // emissions are still queued. They are delivered during the wait that follows, which makes
        // this the hardest case for the object's lifetime.
        QVERIFY(pool.waitForDone(kLongMs));
        QTRY_VERIFY_WITH_TIMEOUT(!workerSignals, kLongMs);
        QCOMPARE(finished, 1);
        QCOMPARE(progress, kProgress);
    }

    // What a pool thread posts runs on the mailbox's thread in the order
    // posted; once the mailbox has gone, a poster kept by the pool thread
    // drops its posts.
    void mailbox_runsPostsInOrderOnItsThread_andDropsThemOnceItHasGone()
    {
        auto *mailbox = new UiMailbox;
        // The poster is a separate object that the sending threads use in place of the mailbox, so
        // it can still be called after the mailbox is deleted.
        const UiMailbox::Poster poster = mailbox->poster();
        std::vector<int> seen;
        std::set<std::thread::id> threads;
        std::thread sender([&] {
            for (int i = 0; i < 500; ++i)
                poster.post([&, i] {
                    seen.push_back(i);
                    threads.insert(std::this_thread::get_id());
                });
        });
        // All 500 posts have been made before this thread runs its event loop, so their order
        // comes from the queue and not from the timing of the two threads.
        sender.join();
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t(500), kLongMs);
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QCOMPARE(threads, std::set<std::thread::id>{std::this_thread::get_id()});

        delete mailbox;
        std::atomic<bool> ran{false};
        std::thread late([&] { poster.post([&] { ran = true; }); });
        late.join();
        QCoreApplication::processEvents();  // nothing is queued: the post was dropped at once
        QVERIFY(!ran);
    }

    void statistics_formatsOfListAndRelayWindows_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("tx");
        QTest::addColumn<int>("rx");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("listRx");
        QTest::addColumn<QString>("listError");
        QTest::addColumn<QString>("windowRx");
        QTest::addColumn<QString>("windowError");
        // 197 of 200 is 98.5 percent and 3 of 200 is 1.5 percent. The list shows one decimal for
        // the TK3 and TK4 rows and two for TK9, while the relay windows show two for every relay.
        QTest::newRow("TK3 row one decimal") << EQ_TK3 << 200 << 197 << 3 << "98.5%" << "1.5%" << "98.50%" << "1.50%";
        QTest::newRow("TK4 row one decimal") << EQ_TK4 << 200 << 197 << 3 << "98.5%" << "1.5%" << "98.50%" << "1.50%";
        QTest::newRow("TK9 row two decimals") << EQ_TK9 << 200 << 197 << 3 << "98.50%" << "1.50%" << "98.50%" << "1.50%";
        // With nothing sent there is nothing to divide by, and the percentages must read as zero.
        QTest::newRow("TX 0 is 0 percent") << EQ_TK3 << 0 << 0 << 0 << "0.0%" << "0.0%" << "0.00%" << "0.00%";
        QTest::newRow("TX 0 on the TK9 row") << EQ_TK9 << 0 << 0 << 0 << "0.00%" << "0.00%" << "0.00%" << "0.00%";
    }

    void statistics_formatsOfListAndRelayWindows()
    {
        QFETCH(int, device);
        QFETCH(int, tx);
        QFETCH(int, rx);
        QFETCH(int, error);
        // The model points to the relay's global counters, so one test body can set and check any
        // of the three relays.
        const RelayModel *model = findRelayModel(device);
        *model->msgTX = tx;
        *model->msgRX = rx;
        *model->msgError = error;
        m_app->comboBox_StatSuper->addItems({"Msg. Tx", "Msg. Rx", "Msg Erro", "% Rx", "% Erro"});
        // Index 3 is "% Rx", so the status-bar field is expected to show a percentage and not a
        // count.
        m_app->comboBox_StatSuper->setCurrentIndex(3);

        // Opening the list and the relay's statistics window writes them (and
        // the status-bar fields): hidden, they are left as they are.
        m_app->Show_Tela_Status();
        if (device == EQ_TK3)
            m_app->Show_Tela_TK3_Status();
        else if (device == EQ_TK4)
            m_app->Show_Tela_TK4_Status();
        else
            m_app->Show_Tela_TK9_Status();

        QTreeWidgetItem *row = m_app->App_Status->Tabela_RX_TX->topLevelItem(model->linha);
        QCOMPARE(row->text(1), QString::number(model->defaultAddress));
        // The list pads its counts to ten characters from the left: 200 comes after seven spaces.
        // The relay window shows the bare number.
        QCOMPARE(row->text(3), QString("%1").arg(tx, 10));
        QCOMPARE(row->text(4), QString("%1").arg(rx, 10));
        QCOMPARE(row->text(5), QString("%1").arg(error, 10));
        QTEST(row->text(6), "listRx");
        QTEST(row->text(7), "listError");
        QTreeWidget *window = device == EQ_TK3   ? m_app->App_TK3_Status->Tabela_RX_TX
                              : device == EQ_TK4 ? m_app->App_TK4_Status->Tabela_RX_TX
                                                 : m_app->App_TK9_Status->Tabela_RX_TX;
        QStringList column;
        // The window's six rows hold address, sent, received, errors and the two percentages, each
        // with its value in column 2.
        for (int r = 0; r < 6; ++r)
            column << window->topLevelItem(r)->text(2);
        QCOMPARE(column.mid(0, 4), (QStringList{QString::number(model->defaultAddress), QString::number(tx),
                                                QString::number(rx), QString::number(error)}));
        QTEST(column.at(4), "windowRx");
        QTEST(column.at(5), "windowError");
        QLineEdit *super = device == EQ_TK3   ? m_app->lineEdit_StatSuperTK3
                           : device == EQ_TK4 ? m_app->lineEdit_StatSuperTK4
                                              : m_app->lineEdit_StatSuperTK9;
        // Always one decimal, whichever relay it is: 197 of 200 gives "98.5%", and no requests
        // give "0.0%".
        QCOMPARE(super->text(), QString::number(tx ? rx * 100.0 / tx : 0.0, 'f', 1) + "%");
        QLineEdit *status = device == EQ_TK3   ? m_app->lineEdit_Status_TK3
                            : device == EQ_TK4 ? m_app->lineEdit_Status_TK4
                                               : m_app->lineEdit_Status_TK9;
        QCOMPARE(status->text(), QString::number(tx));  // its own selector still on TX
    }

    void resets_zeroTheCountersAndShowZeros()
    {
        Msg_TK3_TX = 10;
        Msg_TK3_RX = 9;
        Msg_TK9_TX = 5;
        // All five TK9 requests failed, which gives the list the "100.00%" that is looked for
        // after the relay window's reset.
        Msg_TK9_Error = 5;
        m_app->writeRelayStatistics(EQ_TK9);
        m_app->Show_Tela_Status();
        m_app->App_Status->actionReset_TK3->trigger();
        QTreeWidgetItem *tk3 = m_app->App_Status->Tabela_RX_TX->topLevelItem(LINHA_TK3);
        QCOMPARE(Msg_TK3_TX.load() + Msg_TK3_RX.load(), 0);
        // A reset writes its own text, with a space before the percent sign, unlike the "0.0%" of
        // a normal refresh.
        QCOMPARE(tk3->text(6), QString("0.0 %"));
        QCOMPARE(tk3->text(3), QString("%1").arg(0, 10));

        m_app->Show_Tela_TK9_Status();
        m_app->App_TK9_Status->actionReset_TK9->trigger();
        QCOMPARE(Msg_TK9_TX.load() + Msg_TK9_Error.load(), 0);
        QTreeWidget *tk9Window = m_app->App_TK9_Status->Tabela_RX_TX;
        QCOMPARE(tk9Window->topLevelItem(1)->text(2), QString("0"));
        QCOMPARE(tk9Window->topLevelItem(5)->text(2), QString("0.00%"));
        // The list keeps the TK9's old figures until the relay window's next refresh.
        QCOMPARE(m_app->App_Status->Tabela_RX_TX->topLevelItem(LINHA_TK9)->text(7), QString("100.00%"));

        Msg_TK4_TX = 3;
        // Resets every row, including the TK9 figure that the relay window's own reset had left
        // standing.
        m_app->App_Status->actionReset_All->trigger();
        QCOMPARE(Msg_TK4_TX.load(), 0);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(m_app->App_Status->Tabela_RX_TX->topLevelItem(row)->text(7), QString("0.0 %"));
        m_app->Tela_Status->hide();
        m_app->Tela_TK9_Status->hide();
    }

    void listOpenedSeveralTimes_tickingARowRunsTheHandlerOnce()
    {
        QTreeWidgetItem *tk3 = m_app->App_Status->Tabela_RX_TX->topLevelItem(LINHA_TK3);
        m_app->setStatisticsSelection(EQ_TK3, true);  // before the first opening: no handler
        QVERIFY(!m_console->contains("Item 1 Checked"));
        QVERIFY(!m_app->Set_Scan_Equipamento_TK3);
        // If every opening connected the handler again, a single tick would now be reported three
        // times.
        for (int i = 0; i < 3; ++i)
            m_app->Show_Tela_Status();
        QCOMPARE(tk3->text(1), QString("3"));
        m_app->setStatisticsSelection(EQ_TK4, true);
        // The box is already ticked, and setting the same state again would signal nothing, so it
        // is cleared first to obtain one change each way.
        tk3->setCheckState(0, Qt::Unchecked);
        tk3->setCheckState(0, Qt::Checked);
        QCOMPARE(countLines(*m_console, "Item 1 Unchecked"), 1);
        QCOMPARE(countLines(*m_console, "Item 1 Checked"), 1);
        QVERIFY(m_app->Set_Scan_Equipamento_TK3 && m_app->Set_Scan_Equipamento_TK4);
        QVERIFY(Read_Registro_RS485[Read_TK3_ST_SEN].Enable);
        m_app->Tela_Status->hide();
    }

    void uncheckingTheLastRowDuringARun_stopsTheScan()
    {
        for (int device : {EQ_TK4, EQ_TK9})
            m_app->setStatisticsSelection(device, true);
        m_app->Show_Tela_Status();
        m_app->Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_TX >= 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("On Line"), 5000);

        // One relay is still selected, so the scan goes on and only the TK4's registers and
        // indicator are switched off. Unchecking TK9 then leaves none, and the scan ends.
        m_app->setStatisticsSelection(EQ_TK4, false);
        QVERIFY(m_app->Set_Scan_Equipamento);
        QVERIFY(!Read_Registro_RS485[Read_TK4_HDA].Enable);
        QCOMPARE(m_app->lineEdit_Online_TK4->text(), QString("Off Line"));
        m_app->setStatisticsSelection(EQ_TK9, false);
        QVERIFY(m_console->contains("Item 3 Unchecked"));
        QVERIFY(!m_app->Set_Scan_Equipamento);
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
        QVERIFY(m_app->threadpool->waitForDone(5000));
        m_app->Tela_Status->hide();
    }

    // After a Stop with all rows checked, Start on one relay window scans all
    // three, because Play follows the check boxes.
    void startOnARelayWindowAfterStop_scansEveryCheckedRelay()
    {
        for (int device : {EQ_TK3, EQ_TK4, EQ_TK9})
            m_app->setStatisticsSelection(device, true);
        // Clears the relays' scan flags but leaves the three boxes ticked; Start then picks all of
        // them up again.
        m_app->Set_Scan_Stop();
        m_app->Start_Stop_Device(EQ_TK4);
        QVERIFY(m_app->Set_Scan_Equipamento);
        QVERIFY(m_app->Set_Scan_Equipamento_TK3 && m_app->Set_Scan_Equipamento_TK4 && m_app->Set_Scan_Equipamento_TK9);
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK9_TX >= 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_TK4->text(), QString("On Line"), 5000);

        // Stop on the last selected relays' windows pauses the scan.
        m_app->Start_Stop_Device(EQ_TK3);
        m_app->Start_Stop_Device(EQ_TK9);
        QVERIFY(m_app->Set_Scan_Equipamento);
        m_app->Start_Stop_Device(EQ_TK4);
        QVERIFY(!m_app->Set_Scan_Equipamento);
        QCOMPARE(m_app->App_Status->Tabela_RX_TX->topLevelItem(LINHA_TK4)->checkState(0), Qt::Unchecked);
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
    }

    void worker_failureIsWrittenToTheConsoleAndStillFinishes_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("body returns") << false;
        QTest::newRow("body throws") << true;
    }

    void worker_failureIsWrittenToTheConsoleAndStillFinishes()
    {
        QFETCH(bool, fails);
        auto *worker = new Worker([fails](const Worker::ProgressCallback &progress_callback) -> QVariant {
            // Reported before the possible failure, so both rows expect the value 50 to arrive.
            progress_callback(50);
            if (fails)
                throw std::runtime_error("port vanished");
            return 42;
        });
        // Recorded on this thread: the signals are queued here from the pool.
        int finished = 0;
        QVariantList results;
        QStringList errors;
        QList<int> progress;
        WorkerSignals *workerSignals = worker->workerSignals();
        // Using this object as the context makes the functions run on the test's thread, so the
        // plain containers need no lock.
        connect(workerSignals, &WorkerSignals::finished, this, [&] { ++finished; });
        connect(workerSignals, &WorkerSignals::result, this, [&](const QVariant &v) { results << v; });
        connect(workerSignals, &WorkerSignals::error, this,
                [&](const QString &type, const QString &value, const QString &) { errors << type << value; });
        connect(workerSignals, &WorkerSignals::progress, this, [&](int percent) { progress << percent; });
        QThreadPool pool;
        pool.start(worker);
        // The finished signal is emitted last, also after a failure, so results, errors and
        // progress have all arrived once it is counted.
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 5000);
        QVERIFY(pool.waitForDone(5000));
        QCOMPARE(progress, QList<int>{50});
        if (fails) {
            QVERIFY(results.isEmpty());
            // The exception's type name comes first, then its message; the console line joins the
            // same two parts.
            QCOMPARE(errors, (QStringList{"std::runtime_error", "port vanished"}));
            QVERIFY(m_console->contains("Task failed: std::runtime_error: port vanished"));
        } else {
            QVERIFY(errors.isEmpty());
            QCOMPARE(results, QVariantList{42});
        }
    }

private:
    // Lives as long as the test object and is emptied in init(). The bus keeps a reference to it,
    // so it is declared first and destroyed last.
    TraceSink m_sink;
    std::unique_ptr<ScaledSleeper> m_sleeper;
    std::unique_ptr<FakeBus> m_bus;
    std::unique_ptr<ConsoleCapture> m_console;
    // Deleted by hand in cleanup() or in the test itself, because the moment of its end matters:
    // the destructor waits for the task, which still uses the bus and the sleeper.
    VisualizerApp *m_app = nullptr;
};

QTEST_MAIN(TestScanControl)
#include "tst_scan_control.moc"

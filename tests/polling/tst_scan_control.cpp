// Play, Pause and Stop on the application object, with the polling task on
// the thread pool against a scripted bus in scaled-down real time; and the
// statistics windows that hold the relay selection.
#include <QtTest>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

#include "Console.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "FakeBus.h"
#include "Mapa_RS485.h"
#include "Port_Com_RS485.h"
#include "VisualizerApp.h"
#include "ui_Statistica_Lista.h"
#include "ui_Statistica_Lista_TK3.h"
#include "ui_Statistica_Lista_TK4.h"
#include "ui_Statistica_Lista_TK9.h"
#include "ui_Tela_Inic_V1_0.h"

namespace {

void zeroCounters()
{
    for (std::atomic<int> *c : {&Msg_TK3_TX, &Msg_TK3_RX, &Msg_TK3_Error, &Msg_TK4_TX, &Msg_TK4_RX, &Msg_TK4_Error,
                                &Msg_TK9_TX, &Msg_TK9_RX, &Msg_TK9_Error})
        *c = 0;
}

int countLines(const ConsoleCapture &console, const std::string &line)
{
    const std::vector<std::string> lines = console.lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

int countOps(const TraceSink &sink, const std::string &op)
{
    const std::vector<std::string> t = sink.trace();
    return static_cast<int>(std::count(t.begin(), t.end(), op));
}

} // namespace

class TestScanControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void init()
    {
        resetRegisterTables();
        Conf_Port_Comm().reset();
        supervisorio_Modbus().viewError(0);
        zeroCounters();
        m_console = std::make_unique<ConsoleCapture>();
        m_sink.clear();
        // Pauses run at a tenth of their length: a TK4 cycle takes about 10 ms.
        m_sleeper = std::make_unique<ScaledSleeper>(0.1);
        m_bus = std::make_unique<FakeBus>(m_sink, [this](double s) { m_sleeper->sleep(s); });
        m_app = new VisualizerApp;
        m_app->timer->stop();
        m_app->setBusForTesting(m_bus.get(), m_sleeper.get());
    }

    void cleanup()
    {
        delete m_app;  // waits for a task still running
        m_app = nullptr;
        m_bus.reset();
        m_sleeper.reset();
        m_console.reset();
    }

    void play_withNoRelayChecked_performsStopWithoutATask()
    {
        m_app->Set_Scan_Play();
        QTest::qWait(50);
        QVERIFY(m_sink.trace().empty());
        QVERIFY(!m_app->Set_Scan_Equipamento);
        Ui_Maim_Mala_TK *ui = m_app->App_show;
        QVERIFY(ui->action_Play->isEnabled());
        QVERIFY(!ui->action_Pause->isEnabled() && !ui->action_Stop->isEnabled());
    }

    void play_pollsTheCheckedRelays_pauseEndsTheRunWithStop()
    {
        m_app->setStatisticsSelection(EQ_TK4, true);
        m_app->Set_Scan_Play();
        Ui_Maim_Mala_TK *ui = m_app->App_show;
        QVERIFY(!ui->action_Play->isEnabled() && ui->action_Pause->isEnabled() && ui->action_Stop->isEnabled());
        QVERIFY(m_app->Set_Scan_Equipamento_TK4 && !m_app->Set_Scan_Equipamento_TK3);
        QVERIFY(Read_Registro_RS485[Read_TK4_HDA].Enable && !Read_Registro_RS485[Read_TK3_HDA].Enable);

        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_TX >= 27, 5000);
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("On Line"));
        QCOMPARE(Read_Registro_RS485[Read_TK4_TEMP_S2].Value.load(), 5030);
        QCOMPARE(Msg_TK3_TX.load(), 0);
        QVERIFY(m_app->Set_Scan_Equipamento_Serial);

        m_app->Set_Scan_Pause();
        QVERIFY(ui->action_Play->isEnabled() && !ui->action_Pause->isEnabled() && ui->action_Stop->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
        QCOMPARE(Read_Registro_RS485[Read_TK4_TEMP_S2].Value.load(), 250);  // defaults are back
        QVERIFY(!m_app->Set_Scan_Equipamento_TK4);
        QVERIFY(!ui->action_Stop->isEnabled());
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
        QTRY_VERIFY_WITH_TIMEOUT(held, 5000);
        m_app->Set_Scan_Stop();
        QCOMPARE(Read_Registro_RS485[Read_TK3_TEMP_S1].Value.load(), 240);
        QCOMPARE(Read_Registro_RS485[Read_TK9_TEMP_S1].Value.load(), 1211);
        hold = false;
        QVERIFY(!m_app->Set_Scan_Equipamento && !m_app->Set_Scan_Equipamento_TK3 && !m_app->Set_Scan_Equipamento_TK4 &&
                !m_app->Set_Scan_Equipamento_TK9);
        for (QLineEdit *indicator : {m_app->lineEdit_Online_Super, m_app->lineEdit_Online_TK3, m_app->lineEdit_Online_TK4,
                                     m_app->lineEdit_Online_TK9})
            QCOMPARE(indicator->text(), QString("Off Line"));
        // The check boxes stay: the next Play scans the same relays.
        QCOMPARE(m_app->App_Status->Tabela_RX_TX->topLevelItem(LINHA_TK9)->checkState(0), Qt::Checked);
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
        QVERIFY(m_app->threadpool->waitForDone(5000));
    }

    // Pause, then Play while the task is still inside a slow read: the new run
    // starts only once the old task has ended, and that end does not stop it.
    void playWhileTheRunIsEnding_startsAfterTheOldTaskAndKeepsRunning()
    {
        m_app->setStatisticsSelection(EQ_TK4, true);
        m_bus->hook = [](const std::string &op) {
            if (op.rfind("read", 0) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        m_app->Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_TX >= 3, 5000);

        m_app->Set_Scan_Pause();
        m_app->Set_Scan_Play();
        QTRY_COMPARE_WITH_TIMEOUT(countOps(m_sink, "conect"), 2, 5000);
        const int txAtRestart = Msg_TK4_TX;
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK4_TX >= txAtRestart + 30, 10000);
        QVERIFY(m_app->Set_Scan_Equipamento);
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("On Line"));
        QVERIFY(m_app->threadpool->activeThreadCount() <= 1);

        // No operation of the first run after the second run began.
        const auto ops = m_bus->threadTrace();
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
        if (secondStart->first != firstThread) {
            QVERIFY(std::none_of(secondStart, ops.end(), [&](const auto &op) { return op.first == firstThread; }));
        }

        m_app->Set_Scan_Stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
        QVERIFY(m_app->threadpool->waitForDone(5000));
    }

    void serialPortThatCannotOpen_endsTheRunWithStop()
    {
        m_app->setStatisticsSelection(EQ_TK3, true);
        m_bus->serialOpens = false;
        m_app->Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
        QVERIFY(!m_app->Set_Scan_Equipamento);
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
        QVERIFY(m_app->App_show->action_Play->isEnabled());
    }

    void tcpConnectionRefused_preparesTheMessageAndMarksTheErrorPending()
    {
        auto *label = new QLabel(m_app->Tela_Msg_Erro_ok);  // the form comes with the message windows
        label->setObjectName("label_Msg");
        supervisorio_Modbus().Set_SerialEnable(false);
        m_bus->tcpConnects = false;
        m_app->setStatisticsSelection(EQ_TK9, true);

        m_app->Set_Scan_Play();

        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
        QCOMPARE(label->text(), QString(" Erro de Comunicação \n Address: 192.168.1.160 \n Porta: 502 "));
        QCOMPARE(supervisorio_Modbus().viewError(), 1);
        QVERIFY(!m_app->Set_Scan_Equipamento);
        QVERIFY(!m_app->Set_Scan_Equipamento_Serial);
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
        QCOMPARE(m_sink.trace().front(), std::string("openTcp 1"));
        supervisorio_Modbus().viewError(0);
    }

    void tcpRun_readsBlocksUntilPausedThenClosesTheConnection()
    {
        supervisorio_Modbus().Set_SerialEnable(false);
        m_app->setStatisticsSelection(EQ_TK3, true);
        m_app->Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(countOps(m_sink, "block 0 100") >= 2, 5000);
        QCOMPARE(Read_Registro_RS485[Read_TK3_TEMP_S1].Value.load(), 2008);
        m_app->Set_Scan_Pause();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 5000);
        QCOMPARE(m_sink.trace().back(), std::string("openTcp 0"));
        QCOMPARE(Read_Registro_RS485[Read_TK3_TEMP_S1].Value.load(), 240);
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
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
        QTest::newRow("TK3 row one decimal") << EQ_TK3 << 200 << 197 << 3 << "98.5%" << "1.5%" << "98.50%" << "1.50%";
        QTest::newRow("TK4 row one decimal") << EQ_TK4 << 200 << 197 << 3 << "98.5%" << "1.5%" << "98.50%" << "1.50%";
        QTest::newRow("TK9 row two decimals") << EQ_TK9 << 200 << 197 << 3 << "98.50%" << "1.50%" << "98.50%" << "1.50%";
        QTest::newRow("TX 0 is 0 percent") << EQ_TK3 << 0 << 0 << 0 << "0.0%" << "0.0%" << "0.00%" << "0.00%";
        QTest::newRow("TX 0 on the TK9 row") << EQ_TK9 << 0 << 0 << 0 << "0.00%" << "0.00%" << "0.00%" << "0.00%";
    }

    void statistics_formatsOfListAndRelayWindows()
    {
        QFETCH(int, device);
        QFETCH(int, tx);
        QFETCH(int, rx);
        QFETCH(int, error);
        const RelayModel *model = findRelayModel(device);
        *model->msgTX = tx;
        *model->msgRX = rx;
        *model->msgError = error;
        m_app->comboBox_StatSuper->addItems({"Msg. Tx", "Msg. Rx", "Msg Erro", "% Rx", "% Erro"});
        m_app->comboBox_StatSuper->setCurrentIndex(3);

        m_app->writeRelayStatistics(device);

        QTreeWidgetItem *row = m_app->App_Status->Tabela_RX_TX->topLevelItem(model->linha);
        QCOMPARE(row->text(1), QString::number(model->defaultAddress));
        QCOMPARE(row->text(3), QString("%1").arg(tx, 10));
        QCOMPARE(row->text(4), QString("%1").arg(rx, 10));
        QCOMPARE(row->text(5), QString("%1").arg(error, 10));
        QTEST(row->text(6), "listRx");
        QTEST(row->text(7), "listError");
        QTreeWidget *window = device == EQ_TK3   ? m_app->App_TK3_Status->Tabela_RX_TX
                              : device == EQ_TK4 ? m_app->App_TK4_Status->Tabela_RX_TX
                                                 : m_app->App_TK9_Status->Tabela_RX_TX;
        QStringList column;
        for (int r = 0; r < 6; ++r)
            column << window->topLevelItem(r)->text(2);
        QCOMPARE(column.mid(0, 4), (QStringList{QString::number(model->defaultAddress), QString::number(tx),
                                                QString::number(rx), QString::number(error)}));
        QTEST(column.at(4), "windowRx");
        QTEST(column.at(5), "windowError");
        QLineEdit *super = device == EQ_TK3   ? m_app->lineEdit_StatSuperTK3
                           : device == EQ_TK4 ? m_app->lineEdit_StatSuperTK4
                                              : m_app->lineEdit_StatSuperTK9;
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
        Msg_TK9_Error = 5;
        m_app->writeRelayStatistics(EQ_TK9);
        m_app->Show_Tela_Status();
        m_app->App_Status->actionReset_TK3->trigger();
        QTreeWidgetItem *tk3 = m_app->App_Status->Tabela_RX_TX->topLevelItem(LINHA_TK3);
        QCOMPARE(Msg_TK3_TX.load() + Msg_TK3_RX.load(), 0);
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
        for (int i = 0; i < 3; ++i)
            m_app->Show_Tela_Status();
        QCOMPARE(tk3->text(1), QString("3"));
        m_app->setStatisticsSelection(EQ_TK4, true);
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
        m_app->Set_Scan_Stop();
        m_app->Start_Stop_Device(EQ_TK4);
        QVERIFY(m_app->Set_Scan_Equipamento);
        QVERIFY(m_app->Set_Scan_Equipamento_TK3 && m_app->Set_Scan_Equipamento_TK4 && m_app->Set_Scan_Equipamento_TK9);
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK9_TX >= 1, 5000);
        QCOMPARE(m_app->lineEdit_Online_TK4->text(), QString("On Line"));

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
        connect(workerSignals, &WorkerSignals::finished, this, [&] { ++finished; });
        connect(workerSignals, &WorkerSignals::result, this, [&](const QVariant &v) { results << v; });
        connect(workerSignals, &WorkerSignals::error, this,
                [&](const QString &type, const QString &value, const QString &) { errors << type << value; });
        connect(workerSignals, &WorkerSignals::progress, this, [&](int percent) { progress << percent; });
        QThreadPool pool;
        pool.start(worker);
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 5000);
        QVERIFY(pool.waitForDone(5000));
        QCOMPARE(progress, QList<int>{50});
        if (fails) {
            QVERIFY(results.isEmpty());
            QCOMPARE(errors, (QStringList{"std::runtime_error", "port vanished"}));
            QVERIFY(m_console->contains("Task failed: std::runtime_error: port vanished"));
        } else {
            QVERIFY(errors.isEmpty());
            QCOMPARE(results, QVariantList{42});
        }
    }

private:
    TraceSink m_sink;
    std::unique_ptr<ScaledSleeper> m_sleeper;
    std::unique_ptr<FakeBus> m_bus;
    std::unique_ptr<ConsoleCapture> m_console;
    VisualizerApp *m_app = nullptr;
};

QTEST_MAIN(TestScanControl)
#include "tst_scan_control.moc"

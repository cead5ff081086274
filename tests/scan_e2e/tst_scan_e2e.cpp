// End to end, in real time: the program's polling task against the relay
// simulator, over a pseudo-terminal (RTU 57600 8N2) and over TCP on 127.0.0.1.
#include <QtTest>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QTcpServer>
#include <QThreadPool>
#include <QTimer>

#include <memory>

#include "Console.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "VisualizerApp.h"

namespace {

constexpr int kStartMs = 5000;
// Limits of the waits on conditions: far beyond what a loaded machine needs,
// short of the suite's own time limit.
constexpr int kLongMs = 60000;
// Below the largest time limit the settings accept (10 s).
constexpr int kWithinOneTimeLimitMs = 8000;

void zeroCounters()
{
    for (std::atomic<int> *c : {&Msg_TK3_TX, &Msg_TK3_RX, &Msg_TK3_Error, &Msg_TK4_TX, &Msg_TK4_RX, &Msg_TK4_Error,
                                &Msg_TK9_TX, &Msg_TK9_RX, &Msg_TK9_Error})
        *c = 0;
}

int valueAt(int index)
{
    return Read_Registro_RS485[index].Value;
}

bool countsAddUp(const RelayModel &m)
{
    return *m.msgTX == *m.msgRX + *m.msgError;
}

} // namespace

class TestScanEndToEnd : public QObject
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
        m_app = new VisualizerApp;
        m_app->timer->stop();
    }

    void cleanup()
    {
        delete m_app;  // ends a run still active and waits for its task
        m_app = nullptr;
        stopSimulator();
        m_console.reset();
        supervisorio_Modbus().Open_Port_TCP(false);
    }

    void serialPty_playFillsTheTable_setpointIsReadBack_stopRestoresDefaults()
    {
        const QString pty = startSimulator({"--no-drift", "--fail", "TK4:2"}, "pty: ");
        QVERIFY(!pty.isEmpty());
        supervisorio_Modbus().Set_SerialPort(pty.toStdString());
        playAllThree();
        QVERIFY(m_app->Set_Scan_Equipamento_Serial);
        checkTableFilledThenSetpointReadBack();
        stopAndCheckDefaults();
    }

    void tcpGateway_playFillsTheTable_setpointIsReadBack_stopRestoresDefaults()
    {
        const QString endpoint = startSimulator({"--tcp", "127.0.0.1:0", "--no-drift", "--fail", "TK4:2"}, "tcp: ");
        QVERIFY(!endpoint.isEmpty());
        supervisorio_Modbus().Set_SerialEnable(false);
        supervisorio_Modbus().Set_TCP_IP("127.0.0.1");
        supervisorio_Modbus().Set_PORT_TCP_IP(endpoint.section(':', 1).toInt());
        playAllThree();
        checkTableFilledThenSetpointReadBack();
        stopAndCheckDefaults();
        QVERIFY(!supervisorio_Modbus().isConnected());
    }

    // The serial device vanishes during a run and comes back on the same
    // path: the port is reopened and polling resumes without Stop or Play;
    // meanwhile the indicators say "Off Line", the status bar why and since
    // when, and nothing is counted.
    void serialDeviceVanishesAndComesBack_portReopenedAndPollingResumes()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("relays");
        QVERIFY(pollTK3Through(link));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("On Line"), kLongMs);
        QCOMPARE(m_app->lineEdit_Online_TK3->text(), QString("On Line"));

        QVERIFY(simCommand("vanish"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("Off Line"), kLongMs);
        QCOMPARE(m_app->lineEdit_Online_TK3->text(), QString("Off Line"));
        const QString down = m_app->linkStatusLabel()->text();
        QVERIFY2(down.startsWith("Sem comunicação desde ") && down.contains(" — porta " + link + ": "), qPrintable(down));
        // Tried again on the same path while it is missing; nothing counted.
        const int txWhileDown = Msg_TK3_TX;
        QTRY_VERIFY_WITH_TIMEOUT(m_app->linkStatusLabel()->text().contains("nova tentativa em 2 s"), kLongMs);
        QVERIFY(m_app->Set_Scan_Equipamento);
        QCOMPARE(Msg_TK3_TX.load(), txWhileDown);

        QVERIFY(simCommand("back"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("On Line"), kLongMs);
        QVERIFY(m_app->linkStatusLabel()->text().isEmpty());
        QCOMPARE(m_app->lineEdit_Online_TK3->text(), QString("On Line"));
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK3_RX >= txWhileDown + 17, kLongMs);
        QCOMPARE(valueAt(Read_TK3_FIRMWARE), 1536);

        m_app->Set_Scan_Pause();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
        QVERIFY(countsAddUp(relayTK3()));
    }

    // Pause while the port is gone, then Play: a port that cannot be opened
    // at the start is tried again until it is back, and the status bar says
    // why meanwhile.
    void serialPortGone_playKeepsTryingAndSaysWhy()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("relays");
        QVERIFY(pollTK3Through(link));
        QVERIFY(simCommand("vanish"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("Off Line"), kLongMs);
        m_app->Set_Scan_Pause();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
        QVERIFY(countsAddUp(relayTK3()));

        m_app->Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(m_app->linkStatusLabel()->text().contains("nova tentativa em 2 s"), kLongMs);
        QVERIFY(m_app->Set_Scan_Equipamento);
        const QString why = m_app->linkStatusLabel()->text();
        QVERIFY2(why.startsWith("Sem comunicação desde ") && why.contains(" — porta " + link + ": porta " + link
                                                                           + " não encontrada"),
                 qPrintable(why));
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
        QVERIFY(simCommand("back"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("On Line"), kLongMs);
        m_app->Set_Scan_Pause();
        QTRY_COMPARE_WITH_TIMEOUT(pauseLines(), 2, kLongMs);
    }

    // The gateway hangs up after every third answer: the following cycles
    // connect again by themselves and the values keep coming.
    void tcpGatewayClosesTheConnection_reconnectsAndValuesKeepComing()
    {
        const QString endpoint = startSimulator({"--tcp", "127.0.0.1:0", "--no-drift", "--close-after", "3"}, "tcp: ");
        QVERIFY(!endpoint.isEmpty());
        useGateway(endpoint);
        m_app->setStatisticsSelection(EQ_TK9, true);
        m_app->Set_Scan_Play();
        // One block per cycle, three per connection: seven cycles need three connections.
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK9_RX >= 7 * 56, kLongMs);
        QCOMPARE(valueAt(Read_TK9_ST_SEN), 511);
        QCOMPARE(valueAt(Read_TK9_TEMP_S1), 1211);
        QVERIFY(m_app->Set_Scan_Equipamento);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("On Line"), kLongMs);

        m_app->Set_Scan_Pause();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
        QVERIFY(countsAddUp(relayTK9()));
    }

    // The gateway goes silent and comes back: "Off Line" with the reason
    // meanwhile, then "On Line" and the values again, without Stop or Play.
    void tcpGatewaySilentThenBack_offLineWithTheReasonThenOnLine()
    {
        const QString endpoint = startSimulator({"--tcp", "127.0.0.1:0", "--no-drift"}, "tcp: ");
        QVERIFY(!endpoint.isEmpty());
        useGateway(endpoint);
        m_app->setStatisticsSelection(EQ_TK3, true);
        m_app->Set_Scan_Play();
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("On Line"), kLongMs);

        QVERIFY(simCommand("silent ALL on"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("Off Line"), kLongMs);
        QCOMPARE(m_app->lineEdit_Online_TK3->text(), QString("Off Line"));
        const QString down = m_app->linkStatusLabel()->text();
        QVERIFY2(down.startsWith("Sem comunicação desde ") && down.contains(" — gateway " + endpoint + ": "),
                 qPrintable(down));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->linkStatusLabel()->text().contains("reconectando"), kLongMs);

        QVERIFY(simCommand("silent ALL off"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("On Line"), kLongMs);
        QVERIFY(m_app->linkStatusLabel()->text().isEmpty());
        const int rx = Msg_TK3_RX;
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK3_RX >= rx + 2 * 17, kLongMs);
        QVERIFY(m_app->Set_Scan_Equipamento);

        m_app->Set_Scan_Pause();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
        QVERIFY(countsAddUp(relayTK3()));
    }

    // The largest settings the dialogs accept (a 10 s time limit, 60 s
    // pauses) and a relay that never answers: Pause, Stop and the end of the
    // application object end the task within the exchange in progress. The
    // limit of each wait lies below one time limit, which a task that is not
    // woken would wait out at the least.
    void largestSettingsAndASilentRelay_pauseStopAndQuitEndTheTaskAtOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Pause") << "Pause";
        QTest::newRow("Stop") << "Stop";
        QTest::newRow("quitting") << "quit";
    }

    void largestSettingsAndASilentRelay_pauseStopAndQuitEndTheTaskAtOnce()
    {
        QFETCH(QString, how);
        QVERIFY(!startSimulator({"--no-drift", "--silent", "TK4"}, "pty: ").isEmpty());
        supervisorio_Modbus().Set_SerialPort(m_pty.toStdString());
        supervisorio_Modbus().Set_TimeOut(10.0);
        Configura_Sleep_TK4(60.0);
        Configura_InterDevice_TK4(60.0);
        m_app->setStatisticsSelection(EQ_TK4, true);
        m_app->Set_Scan_Play();
        // Into the waits: the 60 s addressing pause, then the read.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->linkStatusLabel()->text().startsWith("Abrindo"), kLongMs);
        QTest::qWait(300);  // whichever wait the task is in by then, it must end at once

        QElapsedTimer took;
        took.start();
        if (how == "quit") {
            delete m_app;  // returns once the task has ended
            m_app = nullptr;
        } else {
            if (how == "Pause")
                m_app->Set_Scan_Pause();
            else
                m_app->Set_Scan_Stop();
            QTRY_VERIFY_WITH_TIMEOUT(m_app->threadpool->activeThreadCount() == 0, kWithinOneTimeLimitMs);
            QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
        }
        QVERIFY2(took.elapsed() < kWithinOneTimeLimitMs, qPrintable(QString("%1 ms").arg(took.elapsed())));
        QVERIFY(countsAddUp(relayTK4()));
        Configura_Sleep_TK4(0.002);
        Configura_InterDevice_TK4(0.5);
    }

    // A relay that never answers costs its timeout per entry; the other relay
    // is still polled in the same cycles.
    void silentRelay_countsErrorsWhileTheOtherRelayIsPolled()
    {
        const QString pty = startSimulator({"--no-drift", "--silent", "TK4"}, "pty: ");
        QVERIFY(!pty.isEmpty());
        supervisorio_Modbus().Set_SerialPort(pty.toStdString());
        supervisorio_Modbus().Set_TimeOut(0.2);
        m_app->setStatisticsSelection(EQ_TK3, true);
        m_app->setStatisticsSelection(EQ_TK4, true);
        m_app->Set_Scan_Play();
        // Two TK4 entries are enough to show the cost; the rest would make a
        // cycle last half a minute.
        for (int n = Read_TK4_HDA; n <= Read_TK4_FIRMWARE; ++n)
            Read_Registro_RS485[n].Enable = false;

        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK3_TX >= 2 * 17 && Msg_TK4_Error >= 4, kLongMs);
        QCOMPARE(Msg_TK4_RX.load(), 0);
        QCOMPARE(Msg_TK3_Error.load(), 0);
        QCOMPARE(valueAt(Read_TK4_ATA_S1), 1400);
        QCOMPARE(valueAt(Read_TK3_FIRMWARE), 1536);

        m_app->Set_Scan_Pause();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
        QVERIFY(countsAddUp(relayTK3()));
        QVERIFY(countsAddUp(relayTK4()));
    }

    void tcpConnectionRefused_keepsTryingWithTheMessagePending()
    {
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }  // closed again: nothing listens there now
        QLabel *label = m_app->Tela_Msg_Erro_ok->findChild<QLabel *>("label_Msg");
        if (!label) {
            label = new QLabel(m_app->Tela_Msg_Erro_ok);
            label->setObjectName("label_Msg");
        }
        supervisorio_Modbus().Set_SerialEnable(false);
        supervisorio_Modbus().Set_TCP_IP("127.0.0.1");
        supervisorio_Modbus().Set_PORT_TCP_IP(port);
        playAllThree();

        // The run keeps trying with its back-off; the notice waits for "Fechar".
        QTRY_VERIFY_WITH_TIMEOUT(m_app->linkStatusLabel()->text().contains("reconectando"), kLongMs);
        QCOMPARE(label->text(), QString(" Erro de Comunicação \n Address: 127.0.0.1 \n Porta: %1 ").arg(port));
        QCOMPARE(supervisorio_Modbus().viewError(), 1);
        QVERIFY(m_app->Set_Scan_Equipamento);
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
        QCOMPARE(Msg_TK3_TX + Msg_TK4_TX + Msg_TK9_TX, 0);
        const QString why = m_app->linkStatusLabel()->text();
        QVERIFY2(why.startsWith("Sem comunicação desde ")
                     && why.contains(QString(" — gateway 127.0.0.1:%1: gateway recusou a conexão").arg(port)),
                 qPrintable(why));
        m_app->Set_Scan_Stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
        supervisorio_Modbus().viewError(0);
    }

private:
    QString startSimulator(const QStringList &args, const QString &prefix)
    {
        m_sim = std::make_unique<QProcess>();
        m_sim->setStandardErrorFile(QProcess::nullDevice());
        m_sim->start(QStringLiteral(RELAY_SIM_PATH), args);
        if (!m_sim->waitForStarted(kStartMs))
            return {};
        QElapsedTimer waited;
        waited.start();
        while (!m_sim->canReadLine() && waited.elapsed() < kStartMs)
            m_sim->waitForReadyRead(200);
        const QString first = QString::fromUtf8(m_sim->readLine()).trimmed();
        m_pty = first.startsWith("pty: ") ? first.mid(5) : QString();
        return first.startsWith(prefix) ? first.mid(prefix.size()) : QString();
    }

    // A fault switched while the simulator runs: true once it answered
    // "ok: <command>".
    // The simulator behind a symbolic link, the TK3 polled through it until
    // one whole cycle of its 17 registers has been answered.
    bool pollTK3Through(const QString &link)
    {
        if (startSimulator({"--no-drift", "--link", link}, "pty: ").isEmpty())
            return false;
        supervisorio_Modbus().Set_SerialPort(link.toStdString());
        m_app->setStatisticsSelection(EQ_TK3, true);
        m_app->Set_Scan_Play();
        return QTest::qWaitFor([] { return Msg_TK3_RX >= 17; }, kLongMs);
    }

    bool simCommand(const QString &command)
    {
        m_sim->write((command + "\n").toUtf8());
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kLongMs) {
            while (m_sim->canReadLine()) {
                const QString line = QString::fromUtf8(m_sim->readLine()).trimmed();
                if (line == "ok: " + command)
                    return true;
                if (line.startsWith("error: "))
                    return false;
            }
            m_sim->waitForReadyRead(100);
        }
        return false;
    }

    void useGateway(const QString &endpoint)
    {
        supervisorio_Modbus().Set_SerialEnable(false);
        supervisorio_Modbus().Set_TCP_IP("127.0.0.1");
        supervisorio_Modbus().Set_PORT_TCP_IP(endpoint.section(':', 1).toInt());
    }

    void stopSimulator()
    {
        if (m_sim && m_sim->state() != QProcess::NotRunning) {
            m_sim->terminate();
            if (!m_sim->waitForFinished(3000)) {
                m_sim->kill();
                m_sim->waitForFinished(3000);
            }
        }
        m_sim.reset();
    }

    void playAllThree()
    {
        for (int device : {EQ_TK3, EQ_TK4, EQ_TK9})
            m_app->setStatisticsSelection(device, true);
        m_app->Set_Scan_Play();
    }

    int pauseLines() const
    {
        const std::vector<std::string> lines = m_console->lines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), std::string("Pause!")));
    }

    void checkTableFilledThenSetpointReadBack()
    {
        // One whole cycle: every TK9 entry handled once.
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK9_TX >= 56, kLongMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("On Line"), kLongMs);
        QCOMPARE(valueAt(Read_TK3_FIRMWARE), 1536);
        QCOMPARE(valueAt(Read_TK4_FIRMWARE), 1536);
        QCOMPARE(valueAt(Read_TK4_ST_FALHA), 2 | 256);  // sensor 2 failed, failure relay on
        QCOMPARE(valueAt(Read_TK9_ST_SEN), 511);
        QCOMPARE(valueAt(Read_TK9_TEMP_S1), 1211);
        QCOMPARE(Msg_TK3_Error + Msg_TK4_Error + Msg_TK9_Error, 0);

        // Queued as a relay window does, but leaving the read entry alone, so
        // 85.3 can only come back from the relay.
        Write_Registro_RS485[Write_TK3_ATA_S2].queue(853);
        QTRY_COMPARE_WITH_TIMEOUT(valueAt(Read_TK3_ATA_S2), 853, kLongMs);
        QVERIFY(!Write_Registro_RS485[Write_TK3_ATA_S2].Flag);
        const std::vector<std::string> lines = m_console->lines();
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
            return l.find("   1 write ok -") != std::string::npos && l.find("valor: 853") != std::string::npos;
        }));
    }

    void stopAndCheckDefaults()
    {
        m_app->Set_Scan_Stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
        QVERIFY(m_app->threadpool->waitForDone(kLongMs));
        for (const RelayModel *m : {&relayTK3(), &relayTK4(), &relayTK9()})
            QVERIFY2(countsAddUp(*m), m->name);
        QCOMPARE(valueAt(Read_TK3_ATA_S2), 1400);
        QCOMPARE(valueAt(Read_TK3_FIRMWARE), 0);
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
    }

    std::unique_ptr<ConsoleCapture> m_console;
    std::unique_ptr<QProcess> m_sim;
    QString m_pty;
    VisualizerApp *m_app = nullptr;
};

QTEST_MAIN(TestScanEndToEnd)
#include "tst_scan_e2e.moc"

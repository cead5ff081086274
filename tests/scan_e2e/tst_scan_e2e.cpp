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

    // The relays vanish in the middle of a run: every read fails and counts,
    // values stay, Pause still ends the run; the next Play cannot open the
    // port. The port is reached through a link of the test's own, removed
    // with the simulator: the system may hand the freed pty's number to
    // another program at once, and the next Play would then open that one.
    void serialPtyVanishes_readsCountAsErrorsAndPauseEndsTheRun()
    {
        const QString pty = startSimulator({"--no-drift"}, "pty: ");
        QVERIFY(!pty.isEmpty());
        QTemporaryDir dir;
        const QString link = dir.filePath("ttyRelays");
        QVERIFY(QFile::link(pty, link));
        supervisorio_Modbus().Set_SerialPort(link.toStdString());
        m_app->setStatisticsSelection(EQ_TK3, true);
        m_app->Set_Scan_Play();
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK3_RX >= 17, kLongMs);
        QCOMPARE(valueAt(Read_TK3_FIRMWARE), 1536);

        stopSimulator();
        QVERIFY(QFile::remove(link));
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK3_Error >= 3, kLongMs);
        QCOMPARE(valueAt(Read_TK3_FIRMWARE), 1536);  // values stay as last read
        QVERIFY(m_app->Set_Scan_Equipamento);

        m_app->Set_Scan_Pause();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
        QVERIFY(countsAddUp(relayTK3()));
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));

        m_app->Set_Scan_Play();
        QTRY_COMPARE_WITH_TIMEOUT(pauseLines(), 2, kLongMs);
        QVERIFY(!m_app->Set_Scan_Equipamento);
        QVERIFY(m_app->threadpool->waitForDone(kLongMs));
        QVERIFY(m_app->linkStatusLabel()->text().contains(" — porta " + link));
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

    void tcpConnectionRefused_endsTheRunWithTheMessagePending()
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

        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), kLongMs);
        QCOMPARE(label->text(), QString(" Erro de Comunicação \n Address: 127.0.0.1 \n Porta: %1 ").arg(port));
        QCOMPARE(supervisorio_Modbus().viewError(), 1);
        QVERIFY(!m_app->Set_Scan_Equipamento);
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
        QCOMPARE(Msg_TK3_TX + Msg_TK4_TX + Msg_TK9_TX, 0);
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
        return first.startsWith(prefix) ? first.mid(prefix.size()) : QString();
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
    VisualizerApp *m_app = nullptr;
};

QTEST_MAIN(TestScanEndToEnd)
#include "tst_scan_e2e.moc"

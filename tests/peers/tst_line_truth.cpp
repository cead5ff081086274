// The whole program, in real time, against a line of relays written apart
// from it (tests/peers/faulty_relays.py) that misbehaves as field lines do:
// doubled answers, two relays at one address, a relay that ignores
// diagnostics, noise, an echoing adapter, relays switched off, a gateway with
// a silent relay behind it. Holding register r of slave u holds u * 1000 + r
// (the gateway's register n, owner * 1000 + n), so every value the cycles
// store can be checked against what it must be.
#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QRegularExpression>
#include <QThreadPool>

#include <memory>

#include "Console.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "FaultyRelaysPeer.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "VisualizerApp.h"
#include "WriteJournal.h"

namespace {

constexpr int kLongMs = 60000;
// With a 0.5 s time limit a healthy cycle of the three relays takes about
// 1.7 s on this line.
constexpr double kTimeLimit = 0.5;

void zeroCounters()
{
    for (std::atomic<int> *c : {&Msg_TK3_TX, &Msg_TK3_RX, &Msg_TK3_Error, &Msg_TK4_TX, &Msg_TK4_RX, &Msg_TK4_Error,
                                &Msg_TK9_TX, &Msg_TK9_RX, &Msg_TK9_Error})
        *c = 0;
}

struct Stored {
    int good = 0;
    int wrong = 0;
    QStringList wrongLines;
};

} // namespace

class TestLineTruth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void init()
    {
        resetRegisterTables();
        Conf_Port_Comm().reset();
        writeJournal().clear();
        zeroCounters();
        m_console = std::make_unique<ConsoleCapture>();
        m_app = new VisualizerApp;
        m_app->timer->stop();
        m_peer = std::make_unique<FaultyRelaysPeer>();
    }

    void cleanup()
    {
        delete m_app;  // ends a run still active and waits for its task
        m_app = nullptr;
        m_peer.reset();
        m_console.reset();
        supervisorio_Modbus().Open_Port_TCP(false);
        writeJournal().clear();
    }

    // A repeater sends every answer twice, the copy 1 to 400 ms later: the
    // copy is never stored as the next register's value, the exchanges it
    // spoils count as errors, and the relays are named.
    void doubledAnswers_neverBecomeTheNextRegistersValue_data()
    {
        QTest::addColumn<int>("gapMs");
        for (int gap : {1, 3, 10, 100, 400})
            QTest::addRow("copy %d ms after the answer", gap) << gap;
    }

    void doubledAnswers_neverBecomeTheNextRegistersValue()
    {
        QFETCH(int, gapMs);
        QVERIFY2(startLine({"--twice", QString::number(gapMs)}), qPrintable(m_peer->errorString()));
        playAllThree();
        QTRY_VERIFY_WITH_TIMEOUT(consoleHas("duas respostas ao mesmo pedido: dois relés no endereço"), kLongMs);
        QTest::qWait(8000);
        stop();
        const Stored stored = storedValues();
        QVERIFY2(stored.wrong == 0, qPrintable(stored.wrongLines.join('\n')));
        // A copy within the guard after the answer spoils that exchange; a
        // later one is taken off the line before another request.
        if (gapMs <= 3)
            QVERIFY(Msg_TK3_Error + Msg_TK4_Error + Msg_TK9_Error > 0);
        QVERIFY(countsAddUp());
    }

    // Two relays set to address 5: neither one's values are taken (the
    // second's are the first's + 500), and the program says which address.
    void twoRelaysAtOneAddress_giveNoValueAndAreNamed()
    {
        QVERIFY(startLine({"--twin", "5"}));
        playAllThree();
        const QString named = "TK4: duas respostas ao mesmo pedido: dois relés no endereço 5?";
        QTRY_VERIFY_WITH_TIMEOUT(m_app->linkStatusLabel()->text().contains(named), kLongMs);
        QCOMPARE(m_app->Tela_App_TK4->findChild<QLabel *>("label_Aviso_TK4")->text().contains("endereço 5?"), true);
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK9_RX >= 2 * 56, kLongMs);
        stop();
        const Stored stored = storedValues();
        QVERIFY2(stored.wrong == 0, qPrintable(stored.wrongLines.join('\n')));
        QCOMPARE(Msg_TK4_RX.load(), 0);
        QVERIFY(Msg_TK3_RX >= 2 * 17);
    }

    // A relay that ignores function 8 is never sent it: after a noise burst
    // every relay reads again within about a cycle.
    void relayIgnoringDiagnostics_readsAgainAfterNoise()
    {
        QVERIFY(startLine({"--no-diagnostics", "on"}));
        playAllThree();
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK9_RX >= 56, kLongMs);
        for (int burst = 0; burst < 3; ++burst) {
            QVERIFY(m_peer->command("noise 3").startsWith("ok:"));
            const int tk3 = Msg_TK3_RX;
            const int tk4 = Msg_TK4_RX;
            const int tk9 = Msg_TK9_RX;
            // Two cycles of 1.7 s, with room for a loaded machine.
            QTRY_VERIFY_WITH_TIMEOUT(Msg_TK3_RX >= tk3 + 17 && Msg_TK4_RX >= tk4 + 27 && Msg_TK9_RX >= tk9 + 56, 15000);
        }
        stop();
        const Stored stored = storedValues();
        QVERIFY2(stored.wrong == 0, qPrintable(stored.wrongLines.join('\n')));
    }

    // The TK4 switched off: its own indicator says "Off Line" within 15 s,
    // its window why, and the TK3 keeps at least half its pace. Every relay
    // off: the main indicator says "Off Line" within 30 s.
    void silentRelay_serial_othersKeepTheirPace()
    {
        QVERIFY(startLine());
        playAllThree();
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_TK4->text(), QString("On Line"), kLongMs);
        const double healthy = tk3ReadsPerSecond(5000);

        QVERIFY(m_peer->command("silent 5 on").startsWith("ok:"));
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_TK4->text(), QString("Off Line"), 15000);
        QVERIFY(clock.elapsed() < 15000);
        QCOMPARE(m_app->lineEdit_Online_TK3->text(), QString("On Line"));
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("On Line"));
        QVERIFY(m_app->Tela_App_TK4->findChild<QLabel *>("label_Aviso_TK4")->text().startsWith("Sem resposta do relé"));
        const double withSilentTk4 = tk3ReadsPerSecond(10000);
        QVERIFY2(withSilentTk4 >= 0.5 * healthy, qPrintable(QString("%1 against %2 reads/s").arg(withSilentTk4).arg(healthy)));

        QVERIFY(m_peer->command("silent 3 on").startsWith("ok:"));
        QVERIFY(m_peer->command("silent 7 on").startsWith("ok:"));
        clock.restart();
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("Off Line"), 30000);
        QVERIFY(clock.elapsed() < 30000);

        QVERIFY(m_peer->command("silent 5 off").startsWith("ok:"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_TK4->text(), QString("On Line"), kLongMs);
        stop();
        QVERIFY(storedValues().wrong == 0);
    }

    // A two-wire adapter echoing every request: reads give the relays'
    // values, the console says once that the line echoes, and a write is
    // done only when the relay itself answered it.
    void echoingAdapter_valuesAndWriteOutcomesAreTrue()
    {
        QVERIFY(startLine({"--echo", "on"}));
        playAllThree();
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK9_RX >= 2 * 56, kLongMs);
        QVERIFY(consoleHas("ecoa cada pedido"));

        const std::uint64_t answered = queueWrite(relayTK3(), Write_TK3_ATA_S2, 853);
        QTRY_COMPARE_WITH_TIMEOUT(writeJournal().latest(Write_TK3_ATA_S2)->outcome, WriteOutcome::Done, kLongMs);
        QCOMPARE(writeJournal().latest(Write_TK3_ATA_S2)->id, answered);
        QTRY_COMPARE_WITH_TIMEOUT(Read_Registro_RS485[Read_TK3_ATA_S2].Value.load(), 853, kLongMs);

        QVERIFY(m_peer->command("silent 5 on").startsWith("ok:"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_TK4->text(), QString("Off Line"), kLongMs);
        queueWrite(relayTK4(), Write_TK4_ATA_S2, 900);
        const int tk3 = Msg_TK3_RX;
        QTRY_VERIFY_WITH_TIMEOUT(Msg_TK3_RX >= tk3 + 3 * 17, kLongMs);
        QVERIFY(writeJournal().latest(Write_TK4_ATA_S2)->outcome != WriteOutcome::Done);
        stop();
        const Stored stored = storedValues(false, {Read_TK3_ATA_S2});
        QVERIFY2(stored.wrong == 0, qPrintable(stored.wrongLines.join('\n')));
    }

    // A relay silent behind the gateway, which times out or answers
    // exception 0x0B: the other relays stay fresh, the silent one is off
    // line, and an exception answer keeps the connection.
    void silentRelayBehindTheGateway_othersStayFresh_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("gateway times out") << "timeout";
        QTest::newRow("gateway answers exception 0x0B") << "exception";
    }

    void silentRelayBehindTheGateway_othersStayFresh()
    {
        QFETCH(QString, mode);
        QVERIFY(startGateway({"--gateway-silent-mode", mode}));
        playAllThree();
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_TK4->text(), QString("On Line"), kLongMs);
        QVERIFY(m_peer->command("silent 5 on").startsWith("ok:"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_TK4->text(), QString("Off Line"), kLongMs);
        // Fresh: the TK3's and TK9's entries are read again and again.
        for (int round = 0; round < 3; ++round) {
            const int tk3 = Msg_TK3_RX;
            const int tk9 = Msg_TK9_RX;
            QTRY_VERIFY_WITH_TIMEOUT(Msg_TK3_RX >= tk3 + 17 && Msg_TK9_RX >= tk9 + 56, 15000);
        }
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("On Line"));
        QCOMPARE(m_app->lineEdit_Online_TK9->text(), QString("On Line"));
        QVERIFY(m_peer->command("silent 5 off").startsWith("ok:"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_TK4->text(), QString("On Line"), kLongMs);
        stop();
        const Stored stored = storedValues(true);
        QVERIFY2(stored.wrong == 0, qPrintable(stored.wrongLines.join('\n')));
        QVERIFY(stored.good > 0);
    }

private:
    bool startLine(const QStringList &faults = {})
    {
        if (!m_peer->start(faults))
            return false;
        supervisorio_Modbus().Set_SerialEnable(true);
        supervisorio_Modbus().Set_SerialPort(m_peer->ptyPath().toStdString());
        supervisorio_Modbus().Set_TimeOut(kTimeLimit);
        return true;
    }

    bool startGateway(const QStringList &args)
    {
        if (!m_peer->start(QStringList{"--tcp", "0"} + args))
            return false;
        supervisorio_Modbus().Set_SerialEnable(false);
        supervisorio_Modbus().Set_TCP_IP("127.0.0.1");
        supervisorio_Modbus().Set_PORT_TCP_IP(m_peer->port());
        return true;
    }

    void playAllThree()
    {
        for (int device : {EQ_TK3, EQ_TK4, EQ_TK9})
            m_app->setStatisticsSelection(device, true);
        m_app->Set_Scan_Play();
    }

    void stop()
    {
        m_app->Set_Scan_Stop();
        QVERIFY(QTest::qWaitFor([this] { return m_console->contains("Pause!"); }, kLongMs));
        QVERIFY(m_app->threadpool->waitForDone(kLongMs));
    }

    bool consoleHas(const QString &part) const
    {
        const std::string wanted = part.toStdString();
        for (const std::string &line : m_console->lines()) {
            if (line.find(wanted) != std::string::npos)
                return true;
        }
        return false;
    }

    static bool countsAddUp()
    {
        for (const RelayModel *m : {&relayTK3(), &relayTK4(), &relayTK9()}) {
            if (*m->msgTX != *m->msgRX + *m->msgError)
                return false;
        }
        return true;
    }

    // Every value the cycles stored, from the console's read lines: serial
    // reads must hold their slave * 1000 + register, gateway reads their
    // owner * 1000 + index; entries the test wrote to are left out.
    Stored storedValues(bool gateway = false, const QList<int> &written = {}) const
    {
        static const QRegularExpression read("^Read +(\\d+): +(\\d+) -> .*: (\\d+)$");
        Stored stored;
        for (const std::string &text : m_console->lines()) {
            const QRegularExpressionMatch m = read.match(QString::fromStdString(text));
            if (!m.hasMatch())
                continue;
            const int index = m.captured(1).toInt();
            if (written.contains(index))
                continue;  // holds what the test wrote
            const int registry = m.captured(2).toInt();
            const int value = m.captured(3).toInt();
            const int address = Read_Registro_RS485[index].Address;
            const int expected = (address * 1000 + (gateway ? index : registry)) % 65535;
            if (value == expected) {
                ++stored.good;
            } else {
                ++stored.wrong;
                stored.wrongLines << QString::fromStdString(text);
            }
        }
        return stored;
    }

    // How fast the TK3's good reads come, measured over ms.
    double tk3ReadsPerSecond(int ms)
    {
        const int before = Msg_TK3_RX;
        QTest::qWait(ms);
        return (Msg_TK3_RX - before) * 1000.0 / ms;
    }

    // A write as a relay window queues it: through the journal.
    static std::uint64_t queueWrite(const RelayModel &model, int index, int value)
    {
        WriteRecord record;
        record.model = model.model;
        record.relay = model.name;
        record.refreshSlot = model.refreshSlot;
        record.index = index;
        record.registry = Write_Registro_RS485[index].Registry;
        record.value = value;
        return writeJournal().queue(record);
    }

    std::unique_ptr<ConsoleCapture> m_console;
    std::unique_ptr<FaultyRelaysPeer> m_peer;
    VisualizerApp *m_app = nullptr;
};

QTEST_MAIN(TestLineTruth)
#include "tst_line_truth.moc"

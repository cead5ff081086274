// The facade against the relay simulator with its faults switched on while
// it runs: late answers, answers from another slave, garbage after answers,
// damaged answers, a gateway that refuses writes or closes the connection.
// Whatever the fault, a read gives the register asked for or fails.
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Defaut_Setup.h"

namespace {

constexpr int kStartMs = 10000;
constexpr int kCommandMs = 10000;

// One relay_sim process; faults are switched through its standard input.
class Simulator
{
public:
    // The value of the first line after the given prefix ("pty: ", "tcp: "),
    // or empty when the simulator did not start.
    QString start(const QStringList &args, const QString &prefix)
    {
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral(RELAY_SIM_PATH), args);
        if (!m_process.waitForStarted(kStartMs))
            return {};
        const QString first = readLine(kStartMs);
        return first.startsWith(prefix) ? first.mid(prefix.size()) : QString();
    }

    // True once the simulator said the command is in force.
    bool command(const QString &line)
    {
        m_process.write((line + '\n').toUtf8());
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kCommandMs) {
            const QString answer = readLine(kCommandMs);
            if (answer == "ok: " + line)
                return true;
            if (answer.startsWith("error: "))
                return false;
        }
        return false;
    }

    ~Simulator()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

private:
    QString readLine(int ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (!m_process.canReadLine() && waited.elapsed() < ms)
            m_process.waitForReadyRead(100);
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    QProcess m_process;
};

struct Register {
    int slave;
    int address;
    int value;
};

// The registers of the three relays that answer, with their values before
// any fault, keeping only those whose value differs from the one read just
// before: a read that took its neighbour's answer shows.
std::vector<Register> readableRegisters(Supervisorio_Modbus &facade)
{
    std::vector<Register> registers;
    for (int slave : {3, 5, 7}) {
        facade.config_Address_Read(slave, 0);
        for (int address = 0; address < 160; ++address) {
            try {
                const std::optional<int> value = facade.readHoldingRegistersSingle(address);
                if (value && (registers.empty() || registers.back().value != *value))
                    registers.push_back({slave, address, *value});
            } catch (const std::exception &) {
            }
        }
    }
    return registers;
}

} // namespace

class TestModbusSim : public QObject
{
    Q_OBJECT

private slots:
    void rtuFault_neverGivesAWrongValue_data();
    void rtuFault_neverGivesAWrongValue();
    void tcpGatewayRefusingWrites_writeFails();
    void tcpAnswersOfAnotherUnit_blockReadFails();
    void tcpGatewayClosing_linkFailureSaysSo();

private:
    Supervisorio_Modbus &serialFacade(const QString &pty, double limit);
    Supervisorio_Modbus &tcpFacade(const QString &endpoint);

    PortCommSettings m_settings;
    VirtualSleeper m_sleeper;
    std::unique_ptr<Supervisorio_Modbus> m_facade;
};

Supervisorio_Modbus &TestModbusSim::serialFacade(const QString &pty, double limit)
{
    m_settings.reset();
    m_facade = std::make_unique<Supervisorio_Modbus>(m_settings, m_sleeper);
    m_facade->Set_SerialPort(pty.toStdString());
    m_facade->Set_TimeOut(limit);
    m_facade->Open_Port_Serial();
    if (!m_facade->conect_Serial())
        qWarning("%s", m_facade->lastOpenError().c_str());
    return *m_facade;
}

Supervisorio_Modbus &TestModbusSim::tcpFacade(const QString &endpoint)
{
    m_settings.reset();
    m_facade = std::make_unique<Supervisorio_Modbus>(m_settings, m_sleeper);
    m_facade->Set_SerialEnable(false);
    m_facade->Set_TCP_IP(endpoint.section(':', 0, 0).toStdString());
    m_facade->Set_PORT_TCP_IP(endpoint.section(':', 1).toInt());
    if (!m_facade->Open_Port_TCP(true))
        qWarning("%s", m_facade->lastOpenError().c_str());
    return *m_facade;
}

void TestModbusSim::rtuFault_neverGivesAWrongValue_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<double>("limit");
    QTest::addColumn<QString>("expected");  // good reads while the fault is on: all, none or some

    QTest::newRow("answers 1.5 s late, limit 0.2 s") << "delay 1500" << 0.2 << "none";
    QTest::newRow("answers 1.2 s late, limit 1 s") << "delay 1200" << 1.0 << "none";
    QTest::newRow("answers 0.3 s late, limit 1 s") << "delay 300" << 1.0 << "all";
    QTest::newRow("answers from slave 9") << "wrong-slave 9" << 0.3 << "none";
    QTest::newRow("five garbage bytes after every answer") << "trailing 5" << 0.3 << "none";
    QTest::newRow("every third answer damaged") << "bad-crc 3" << 0.3 << "some";
}

// The registers are read once without a fault; then the fault is switched
// on and every read must give the same value or fail; then it is switched
// off and every read gives its value again.
void TestModbusSim::rtuFault_neverGivesAWrongValue()
{
    QFETCH(QString, fault);
    QFETCH(double, limit);
    QFETCH(QString, expected);

    Simulator sim;
    const QString pty = sim.start({"--pty", "--no-drift"}, "pty: ");
    QVERIFY(!pty.isEmpty());
    Supervisorio_Modbus &facade = serialFacade(pty, limit);
    const std::vector<Register> registers = readableRegisters(facade);
    QVERIFY2(registers.size() > 20, qPrintable(QString::number(registers.size())));

    const auto readAll = [&](std::size_t count, int &good, int &wrong) {
        for (std::size_t k = 0; k < count; ++k) {
            const Register &r = registers[k % registers.size()];
            facade.config_Address_Read(r.slave, 0);
            try {
                const std::optional<int> value = facade.readHoldingRegistersSingle(r.address);
                (value && *value == r.value ? good : wrong) += 1;
            } catch (const std::exception &) {
            }
        }
    };

    QVERIFY(sim.command(fault));
    int good = 0;
    int wrong = 0;
    constexpr std::size_t kReads = 15;
    readAll(kReads, good, wrong);
    QCOMPARE(wrong, 0);
    if (expected == "all")
        QCOMPARE(good, int(kReads));
    else if (expected == "none")
        QCOMPARE(good, 0);
    else
        QVERIFY2(good > 0 && good < int(kReads), qPrintable(QString::number(good)));

    // Back to a sound line: once the answers the relays may still owe have
    // had their time, every read is good again.
    QVERIFY(sim.command(fault.section(' ', 0, 0) + " 0"));
    QElapsedTimer recovering;
    recovering.start();
    good = 0;
    while (good < int(registers.size()) && recovering.elapsed() < 60000) {
        good = 0;
        readAll(registers.size(), good, wrong);
    }
    QCOMPARE(wrong, 0);
    QCOMPARE(good, int(registers.size()));
}

void TestModbusSim::tcpGatewayRefusingWrites_writeFails()
{
    Simulator sim;
    const QString endpoint = sim.start({"--tcp", "127.0.0.1:0", "--no-drift"}, "tcp: ");
    QVERIFY(!endpoint.isEmpty());
    Supervisorio_Modbus &facade = tcpFacade(endpoint);
    const std::optional<std::vector<int>> before = facade.readHoldingRegistersMultiple(0, 100);
    QVERIFY(before);

    // Index 2 is the TK3's alarm setpoint of sensor 2.
    QVERIFY(sim.command("write-exception 11"));
    QVERIFY(!facade.WriteSingleRegister(2, before->at(2) + 7));
    QCOMPARE(facade.readHoldingRegistersMultiple(0, 100), before);

    QVERIFY(sim.command("write-exception 0"));
    QVERIFY(facade.WriteSingleRegister(2, before->at(2) + 7));
    QCOMPARE(facade.readHoldingRegistersMultiple(0, 100)->at(2), before->at(2) + 7);
}

void TestModbusSim::tcpAnswersOfAnotherUnit_blockReadFails()
{
    Simulator sim;
    const QString endpoint = sim.start({"--tcp", "127.0.0.1:0", "--no-drift"}, "tcp: ");
    QVERIFY(!endpoint.isEmpty());
    Supervisorio_Modbus &facade = tcpFacade(endpoint);
    const std::optional<std::vector<int>> before = facade.readHoldingRegistersMultiple(0, 100);
    QVERIFY(before);
    QVERIFY(sim.command("wrong-slave 9"));
    QCOMPARE(facade.readHoldingRegistersMultiple(0, 100), std::nullopt);
    QVERIFY(!facade.WriteSingleRegister(2, before->at(2)));
    QVERIFY(sim.command("wrong-slave 0"));
    QCOMPARE(facade.readHoldingRegistersMultiple(0, 100), before);
}

void TestModbusSim::tcpGatewayClosing_linkFailureSaysSo()
{
    Simulator sim;
    const QString endpoint = sim.start({"--tcp", "127.0.0.1:0", "--no-drift", "--close-after", "2"}, "tcp: ");
    QVERIFY(!endpoint.isEmpty());
    Supervisorio_Modbus &facade = tcpFacade(endpoint);
    QVERIFY(facade.readHoldingRegistersMultiple(0, 100));
    QVERIFY(facade.readHoldingRegistersMultiple(0, 100));
    // The gateway closes right after its second answer. A request sent in
    // that instant reaches a socket being closed with it unread, which
    // resets the connection instead; waiting for the close first keeps the
    // test to the orderly close it is about.
    QTRY_COMPARE_WITH_TIMEOUT(facade.linkFailure(), std::string("Connection closed by server"), 20000);
    QCOMPARE(facade.readHoldingRegistersMultiple(0, 100), std::nullopt);
    QCOMPARE(facade.linkFailure(), std::string("Connection closed by server"));
    // A new connection carries requests again.
    QVERIFY(facade.Open_Port_TCP(true));
    QVERIFY(facade.readHoldingRegistersMultiple(0, 100));
}

QTEST_GUILESS_MAIN(TestModbusSim)
#include "tst_modbus_sim.moc"

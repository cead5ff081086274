// The facade's bus operations in virtual time: the exact trace of frames and
// pauses, and how failures come out.
#include <QtTest>

#include "Defaut_Setup.h"
#include "Interrupt.h"
#include "ScriptedTransport.h"

// Runs the facade against a client whose transport is scripted, with the frames sent and the
// pauses taken landing in one list of strings. Before each test function and data row, init builds
// the sleeper and facade anew over cleared settings and an empty trace. A test that talks to a
// slave calls useScripted, which puts a scripted client into the facade and returns the log;
// answers must be queued there, or a slave function set, before the facade call that needs them.
// The test then compares the trace, the frames kept in the log and the facade's return values or
// error texts. Time is virtual, so pauses and time limits cost no real waiting.
Q_DECLARE_METATYPE(ModbusFraming)

namespace {

// Virtual time that also writes each pause into the shared trace, so the
// order of pauses and frames can be compared in one list.
class RecordingSleeper : public VirtualSleeper
{
public:
    // Keeps a reference to the caller's list and no copy, so the list must outlive this sleeper.
    explicit RecordingSleeper(std::vector<std::string> &trace)
        : m_trace(trace)
    {
    }
    // The entry is written before virtual time moves on, so it stands ahead of whatever happens
    // after the pause. The number is formatted in its short form: 0.25 gives "sleep 0.25" and 1.0
    // gives "sleep 1".
    void sleep(double seconds) override
    {
        m_trace.push_back("sleep " + QString::number(seconds).toStdString());
        VirtualSleeper::sleep(seconds);
    }

private:
    std::vector<std::string> &m_trace;
};

// Turns the trace into a QStringList because QCOMPARE names the first index at which two such
// lists differ, which shows the frame or pause that is out of place.
QStringList toList(const std::vector<std::string> &trace)
{
    QStringList list;
    for (const std::string &line : trace)
        list << QString::fromStdString(line);
    return list;
}

} // namespace

class TestBusFacade : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void configAddressRead_setsAddressThenPauses();
    void configAddressWrite_setsUnitThenPausesHalfSecond();
    void writeSingleRegister_data();
    void writeSingleRegister();
    void writeSingleRegister_anyExceptionAnswerIsAFailedWrite_data();
    void writeSingleRegister_anyExceptionAnswerIsAFailedWrite();
    void readSingle_data();
    void readSingle();
    void readSingle_failedRequestReachesCaller();
    void readMultiple_failureGivesMarker();
    void setAddressTk4_nextSerialReadGoesToSlave10();
    void tcp_unitIsAlwaysOne();
    void limpaBuffer_sendsNothing_lateAnswerNeverReachesTheNextRead();
    void limpaBuffer_doesNothingOverTcp();
    void replacingClient_closesPrevious();
    void openOperations_reportFailureAsFalse();
    void interruptToken_reachesTheCurrentClientAndEveryLaterOne();
    void linkFailure_isTheClientsReason();

private:
    // Puts a scripted client of the given framing in the facade and returns its log. The trace is
    // empty on return, so a test sees only what it causes itself.
    std::shared_ptr<ScriptLog> useScripted(ModbusFraming framing);

    // The order of these members matters: they are destroyed from last to first, so the facade
    // goes before the sleeper and settings it works with, and the sleeper before the trace it
    // refers to.
    PortCommSettings m_settings;
    std::vector<std::string> m_trace;
    std::unique_ptr<RecordingSleeper> m_sleeper;
    std::unique_ptr<Supervisorio_Modbus> m_facade;
};

void TestBusFacade::init()
{
    // One fixture object serves all tests, so addresses, ports or time limits stored by one of
    // them would carry over to the next without this reset.
    m_settings.reset();
    m_trace.clear();
    m_sleeper = std::make_unique<RecordingSleeper>(m_trace);
    m_facade = std::make_unique<Supervisorio_Modbus>(m_settings, *m_sleeper);
}

std::shared_ptr<ScriptLog> TestBusFacade::useScripted(ModbusFraming framing)
{
    auto log = std::make_shared<ScriptLog>();
    // Points the transport at the same list the sleeper writes to; without this the "send ..."
    // entries would be missing between the pauses.
    log->trace = &m_trace;
    // A line the client knows, as after the first reads of a run.
    m_facade->adoptClient(scriptedClientOnKnownLine(log, framing));
    // Cleared only after the client is in place, so anything recorded while it was adopted does
    // not count as part of the test.
    m_trace.clear();
    return log;
}

void TestBusFacade::configAddressRead_setsAddressThenPauses()
{
    m_facade->config_Address_Read(7, 0.25);
    QCOMPARE(m_facade->currentAddress(), 7);
    // Called without arguments it selects address 1 and pauses 0.5 s, the second entry expected in
    // the trace.
    m_facade->config_Address_Read();
    QCOMPARE(m_facade->currentAddress(), 1);
    QCOMPARE(toList(m_trace), QStringList({"sleep 0.25", "sleep 0.5"}));
}

void TestBusFacade::configAddressWrite_setsUnitThenPausesHalfSecond()
{
    auto log = useScripted(ModbusFraming::Rtu);
    m_facade->config_Address_Write(9);
    QCOMPARE(m_facade->currentAddress(), 9);
    // Compared before the write below, which adds pauses of its own to the trace.
    QCOMPARE(toList(m_trace), QStringList({"sleep 0.5"}));
    // The unit sticks to the client: the write goes to slave 9.
    log->answers.push_back(withCrc({0x09, 0x06, 0x00, 0x02, 0x03, 0x55}));
    QVERIFY(m_facade->WriteSingleRegister(2, 853));
    // The first byte of a serial frame is the slave's address.
    QCOMPARE(log->sent.back()[0], std::uint8_t(9));
}

void TestBusFacade::writeSingleRegister_data()
{
    QTest::addColumn<ModbusFraming>("framing");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("trace");

    // 853 is 0x0355, sent high byte first as 03 55. E9 41 is the CRC, which goes low byte first.
    QTest::newRow("serial write pauses 1 s before and 0.5 s after")
        << ModbusFraming::Rtu << 853.0 << true << true
        << QStringList({"sleep 1", "send 05 06 00 02 03 55 E9 41", "sleep 0.5"});
    // 853.9 must be cut to 853 and not rounded to 854, so the frame is the same as in the row
    // above.
    QTest::newRow("serial write drops the fraction")
        << ModbusFraming::Rtu << 853.9 << true << true
        << QStringList({"sleep 1", "send 05 06 00 02 03 55 E9 41", "sleep 0.5"});
    QTest::newRow("serial write without answer is false, no pause after")
        << ModbusFraming::Rtu << 853.0 << false << false << QStringList({"sleep 1", "send 05 06 00 02 03 55 E9 41"});
    // Over TCP there is no pause after the write. The frame opens with transaction 1, protocol 0
    // and length 6, followed by unit 1.
    QTest::newRow("tcp write goes to unit 1 after 1 s")
        << ModbusFraming::Tcp << 853.0 << true << true
        << QStringList({"sleep 1", "send 00 01 00 00 00 06 01 06 00 02 03 55"});
    QTest::newRow("tcp write without answer is false")
        << ModbusFraming::Tcp << 853.0 << false << false
        << QStringList({"sleep 1", "send 00 01 00 00 00 06 01 06 00 02 03 55"});
    // The word "exception" in this row's name matters: the test body looks for it to decide
    // whether to queue a refusal, as "answered" is false here.
    QTest::newRow("serial write refused with an exception answer is false, no pause after")
        << ModbusFraming::Rtu << 853.0 << false << false << QStringList({"sleep 1", "send 05 06 00 02 03 55 E9 41"});
    // The pause comes before the value is looked at, so it is in the trace although no frame
    // follows. An answer is queued but goes unused.
    QTest::newRow("value that is no number is not written")
        << ModbusFraming::Rtu << std::nan("") << true << false << QStringList({"sleep 1"});
}

void TestBusFacade::writeSingleRegister()
{
    QFETCH(ModbusFraming, framing);
    QFETCH(double, value);
    QFETCH(bool, answered);
    QFETCH(bool, result);
    QFETCH(QStringList, trace);

    auto log = useScripted(framing);
    if (framing == ModbusFraming::Rtu) {
        m_facade->config_Address_Write(5);
        // Choosing slave 5 pauses 0.5 s; that entry is wiped so the trace starts with the write's
        // own pause.
        m_trace.clear();
    }
    if (answered) {
        log->answers.push_back(framing == ModbusFraming::Rtu ? withCrc({0x05, 0x06, 0x00, 0x02, 0x03, 0x55})
                                                             : withMbap(1, 1, {0x06, 0x00, 0x02, 0x03, 0x55}));
    } else if (QByteArray(QTest::currentDataTag()).contains("exception")) {
        // 0x86 is write function 0x06 with its high bit set, which marks an exception answer; 04
        // is the exception code.
        log->answers.push_back(withCrc({0x05, 0x86, 0x04}));
    }
    QCOMPARE(m_facade->WriteSingleRegister(2, value), result);
    QCOMPARE(toList(m_trace), trace);
}

void TestBusFacade::writeSingleRegister_anyExceptionAnswerIsAFailedWrite_data()
{
    QTest::addColumn<ModbusFraming>("framing");
    QTest::addColumn<int>("code");

    for (ModbusFraming framing : {ModbusFraming::Rtu, ModbusFraming::Tcp}) {
        // Covers codes with a standard meaning as well as 0, 7, 12 and 255, so an unfamiliar code
        // cannot slip through as a write done.
        for (int code : {1, 2, 3, 4, 5, 6, 8, 10, 11, 0, 7, 12, 255})
            QTest::addRow("%s exception %d", framing == ModbusFraming::Rtu ? "serial" : "tcp", code) << framing << code;
    }
}

// A relay or gateway that refuses a write, with whatever code, has not
// stored the value: the write is reported as failed and the request stays
// pending.
void TestBusFacade::writeSingleRegister_anyExceptionAnswerIsAFailedWrite()
{
    QFETCH(ModbusFraming, framing);
    QFETCH(int, code);

    auto log = useScripted(framing);
    const auto refusal = static_cast<std::uint8_t>(code);
    if (framing == ModbusFraming::Rtu) {
        m_facade->config_Address_Write(5);
        log->answers.push_back(withCrc({0x05, 0x86, refusal}));
    } else {
        log->answers.push_back(withMbap(1, 1, {0x86, refusal}));
    }
    m_trace.clear();
    QVERIFY(!m_facade->WriteSingleRegister(2, 853));
    // The last entry being the frame shows that no pause follows a refused write, on serial as on
    // TCP.
    QCOMPARE(m_trace.back().substr(0, 5), std::string("send "));
    // The reason the write log shows names the code: "error reading", the
    // client's text for code 4, would mislead on a write.
    QCOMPARE(QString::fromStdString(m_facade->lastWriteError()),
             QString::fromStdString(modbusExceptionText(code)));
}

void TestBusFacade::readSingle_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("marker");

    QTest::newRow("value is returned") << 853 << false;
    QTest::newRow("65534 is a value") << 65534 << false;
    // 0xFFFF is the one register value that comes back as nullopt; its neighbour 65534 in the row
    // above is still a value.
    QTest::newRow("65535 is the error marker") << 65535 << true;
}

void TestBusFacade::readSingle()
{
    QFETCH(int, value);
    QFETCH(bool, marker);

    auto log = useScripted(ModbusFraming::Rtu);
    // The value is split high byte first: 853 becomes 03 55. The answer comes from slave 1, as no
    // other address was chosen.
    log->answers.push_back(
        withCrc({0x01, 0x03, 0x02, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)}));
    const std::optional<int> read = m_facade->readHoldingRegistersSingle(2);
    QCOMPARE(read.has_value(), !marker);
    if (!marker)
        QCOMPARE(*read, value);
}

void TestBusFacade::readSingle_failedRequestReachesCaller()
{
    useScripted(ModbusFraming::Rtu);
    // A single read lets the client's exception through, unlike the multiple read, which turns
    // failures into nullopt.
    QVERIFY_EXCEPTION_THROWN(m_facade->readHoldingRegistersSingle(2), TimeoutError);
}

void TestBusFacade::readMultiple_failureGivesMarker()
{
    auto log = useScripted(ModbusFraming::Tcp);
    log->answers.push_back(withMbap(1, 1, {0x03, 0x04, 0x00, 0x01, 0x00, 0x02}));
    QCOMPARE(m_facade->readHoldingRegistersMultiple(0, 2), std::optional<std::vector<int>>({1, 2}));
    // The second request carries transaction 2, so its answer must too. 0x83 with code 2 refuses
    // the read.
    log->answers.push_back(withMbap(2, 1, {0x83, 0x02}));
    QCOMPARE(m_facade->readHoldingRegistersMultiple(0, 100), std::nullopt);
    // One register above the limit of 125 for a single request; this too comes back as nullopt and
    // not as an exception.
    QCOMPARE(m_facade->readHoldingRegistersMultiple(0, 126), std::nullopt);
}

void TestBusFacade::setAddressTk4_nextSerialReadGoesToSlave10()
{
    auto log = useScripted(ModbusFraming::Rtu);
    // This one call both stores the address in the settings and directs the next serial read, with
    // no config_Address_Read in between.
    m_facade->Set_Address_TK4(10);
    log->answers.push_back(withCrc({0x0A, 0x03, 0x02, 0x00, 0x07}));
    QCOMPARE(m_facade->readHoldingRegistersSingle(3), std::optional<int>(7));
    QCOMPARE(log->sent.back()[0], std::uint8_t(10));
    QCOMPARE(m_settings.get().AddressTK4, 10);
}

void TestBusFacade::tcp_unitIsAlwaysOne()
{
    auto log = useScripted(ModbusFraming::Tcp);
    m_facade->Set_Address_TK9(7);
    m_facade->config_Address_Read(7, 0);
    log->answers.push_back(withMbap(1, 1, {0x03, 0x02, 0x00, 0x05}));
    QCOMPARE(m_facade->readHoldingRegistersSingle(4), std::optional<int>(5));
    m_facade->config_Address_Write(7);
    log->answers.push_back(withMbap(2, 1, {0x06, 0x00, 0x04, 0x00, 0x05}));
    QVERIFY(m_facade->WriteSingleRegister(4, 5));
    log->answers.push_back(withMbap(3, 1, {0x03, 0x02, 0x00, 0x05}));
    QVERIFY(m_facade->readHoldingRegistersMultiple(0, 1));
    QCOMPARE(log->sent.size(), std::size_t(3));
    // Byte 6 of a TCP frame is the unit, right behind the six bytes of transaction, protocol and
    // length. It must be 1 although address 7 was chosen three ways.
    for (const Bytes &frame : log->sent)
        QCOMPARE(frame[6], std::uint8_t(1));
}

// After a failed read the line is cleared without a request to anyone: a
// dummy request would cost every failure another time limit. The late
// answer still never reaches the next read.
void TestBusFacade::limpaBuffer_sendsNothing_lateAnswerNeverReachesTheNextRead()
{
    auto log = useScripted(ModbusFraming::Rtu);
    // The limit is set in the facade, the client and the log's settings alike, so that all of them
    // reckon with 1 s.
    m_facade->Set_TimeOut(1.0);
    m_facade->client()->timeout(1.0);
    log->lastSettings.timeout = 1.0;
    int requests = 0;
    // The first answer (99) comes 1.5 s late; the next one on time.
    log->slave = [&](const Bytes &) {
        // Only the first request is late. Both answers have the same shape and differ only in
        // value, so a mix-up would show as 99 instead of 42.
        const bool late = requests++ == 0;
        return std::vector<Arrival>{{late ? 1.5 : 0.01, withCrc({0x03, 0x03, 0x02, 0x00, std::uint8_t(late ? 99 : 42)})}};
    };
    m_facade->config_Address_Read(3, 0);
    QVERIFY_EXCEPTION_THROWN(m_facade->readHoldingRegistersSingle(2), TimeoutError);
    m_facade->Limpa_Buffer();
    QCOMPARE(log->sent.size(), std::size_t(1));
    // The relay is asked again only once its late answer came.
    QCOMPARE(m_facade->readHoldingRegistersSingle(2), std::optional<int>(42));
    QCOMPARE(log->sent.size(), std::size_t(2));
    // Virtual time past 1.5 s shows the second read waited until the late answer had come in.
    QVERIFY(log->now > 1.5);
}

void TestBusFacade::limpaBuffer_doesNothingOverTcp()
{
    auto log = useScripted(ModbusFraming::Tcp);
    m_facade->Limpa_Buffer();
    QVERIFY(log->sent.empty());
}

void TestBusFacade::replacingClient_closesPrevious()
{
    auto first = useScripted(ModbusFraming::Rtu);
    auto second = useScripted(ModbusFraming::Rtu);
    QVERIFY(first->closed);
    QVERIFY(!second->closed);
    // Destroying the facade must close the client it still holds.
    m_facade.reset();
    QVERIFY(second->closed);
}

void TestBusFacade::openOperations_reportFailureAsFalse()
{
    QVERIFY(m_facade->Open_Port_Serial());
    QVERIFY(!m_facade->isConnected());
    m_facade->Set_SerialPort("/dev/tk-no-such-port");
    QVERIFY(!m_facade->conect_Serial());
    QVERIFY(!m_facade->Test_Port_Serial("/dev/tk-no-such-port"));
    // A serial client whose port never opened refuses requests at once.
    QVERIFY_EXCEPTION_THROWN(m_facade->readHoldingRegistersSingle(0), SerialPortNotOpenedException);
    QCOMPARE(m_facade->readHoldingRegistersMultiple(0, 1), std::nullopt);
    QVERIFY(!m_facade->WriteSingleRegister(0, 1));

    // The reason names the port, what is wrong and what to do, in the
    // user's language.
    QCOMPARE(QString::fromStdString(m_facade->lastOpenError()),
             QString("porta /dev/tk-no-such-port não encontrada: confira se o adaptador está conectado e o nome da porta"));
    // Succeeds with the same missing port name still set, and empties the reason left by the
    // failed attempt.
    QVERIFY(m_facade->Open_Port_Serial());
    QCOMPARE(m_facade->lastOpenError(), std::string());

    // Nothing listens on port 1 of the loopback: refused at once.
    m_facade->Set_TCP_IP("127.0.0.1");
    m_facade->Set_PORT_TCP_IP(1);
    QVERIFY(!m_facade->Open_Port_TCP(true));
    QVERIFY(!m_facade->isConnected());
    QCOMPARE(m_facade->lastOpenError(), std::string("gateway recusou a conexão em 127.0.0.1:1: confira a porta TCP e se o "
                                                     "serviço Modbus do gateway está ativo"));
    // Closing a connection that never came up fails the shutdown.
    QVERIFY(!m_facade->Open_Port_TCP(false));
    // 300 is too large for an IPv4 octet. Port 1 is still set from above, hence ":1" in the
    // message.
    m_facade->Set_TCP_IP("300.1.2.3");
    QVERIFY(!m_facade->Open_Port_TCP(true));
    QCOMPARE(m_facade->lastOpenError(), std::string("endereço IPv4 ou porta inválidos: 300.1.2.3:1"));
}

void TestBusFacade::interruptToken_reachesTheCurrentClientAndEveryLaterOne()
{
    auto first = useScripted(ModbusFraming::Rtu);
    auto token = std::make_shared<Interrupt>();
    // The facade keeps the token: the client present now gets it, and so does the one adopted
    // afterwards. The comparisons are between shared pointers, so it must be the very same object.
    m_facade->setInterrupt(token);
    QCOMPARE(first->interrupt, token);
    auto second = useScripted(ModbusFraming::Tcp);
    QCOMPARE(second->interrupt, token);
    // And again at every connect, with the link's settings.
    m_facade->client()->connect();
    QCOMPARE(second->lastSettings.interrupt, token);
}

void TestBusFacade::linkFailure_isTheClientsReason()
{
    auto log = useScripted(ModbusFraming::Tcp);
    QCOMPARE(m_facade->linkFailure(), std::string());
    // No answer is queued, so the read runs into its time limit; the multiple read returns only
    // nullopt, and linkFailure is where the reason can be read.
    QCOMPARE(m_facade->readHoldingRegistersMultiple(0, 100), std::nullopt);
    QCOMPARE(m_facade->linkFailure(), std::string("Read Timeout"));
}

QTEST_GUILESS_MAIN(TestBusFacade)
#include "tst_bus_facade.moc"

// The client against real peers: a libmodbus server on the loopback and on a
// pty pair at 57600 8N2, and raw TCP peers that misbehave on purpose.
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "Defaut_Setup.h"
#include "Interrupt.h"
#include "ModbusPeers.h"
#include "ModbusTransports.h"
#include "SerialLineSettings.h"
#include "modbusCliente.h"

namespace {

// Serial time limit of these tests: long enough for a loaded machine, short
// enough that the silent cases keep the suite quick.
constexpr double kSerialTimeout = 0.3;
// A time limit no test may wait out: a request that ends must have ended
// for another reason (an answer, an exception answer, the token).
constexpr double kNeverWaitedOut = 60.0;

// One client on one peer, built for the form a row names.
struct Peer {
    // Members are destroyed in reverse order, so the client lets go of its port before the server
    // stops and the pty pair goes last. For the TCP form this stays null.
    std::unique_ptr<PtyLink> link;
    std::unique_ptr<LibmodbusServer> server;
    std::unique_ptr<ModbusClient> client;
};

// Returns a client that is already connected. Any form other than "tcp" takes the serial branch,
// so a mistyped row name would run on a pty instead of failing. A connection error leaves as an
// exception.
Peer makePeer(const QString &form)
{
    Peer peer;
    if (form == "tcp") {
        peer.server = LibmodbusServer::tcp();
        peer.client = std::make_unique<ModbusClient>("127.0.0.1", peer.server->port());
    } else {
        peer.link = std::make_unique<PtyLink>();
        peer.server = LibmodbusServer::rtu(peer.link->leftPath());
        peer.client = std::make_unique<ModbusClient>(peer.link->rightPath());
        // The line settings must come before connect(), which is where the port is opened with
        // them. They have to match the server's 57600 8N2; the client's own defaults are 9600 8E1.
        peer.client->baudrate(57600);
        peer.client->parity(Parity::none);
        peer.client->stopbits(Stopbits::two);
        peer.client->timeout(kSerialTimeout);
    }
    peer.client->connect();
    return peer;
}

// Runs the call and turns its exception into text. An empty result means the call returned
// normally, so comparing with a message also proves that it threw.
QString failure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ModbusException &e) {
        return QString::fromStdString(e.message());
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Collects Qt warnings while alive.
class WarningCapture
{
public:
    // Clears what an earlier capture left, then takes over the process-wide handler. The list is
    // static because Qt takes a plain function pointer with no object attached, so two captures
    // must not be alive at the same time.
    WarningCapture() { s_messages.clear(); m_previous = qInstallMessageHandler(&WarningCapture::handle); }
    ~WarningCapture() { qInstallMessageHandler(m_previous); }
    QStringList messages() const { return s_messages; }

private:
    // Runs on the thread that emitted the message. Nothing is passed on to the previous handler,
    // so captured warnings do not show in the test log.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg)
            s_messages << message;
    }
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

// A listener that never accepts, its queue filled: further connection
// requests go unanswered, like a host that is switched off.
class UnansweredListener
{
public:
    // On a failed bind or listen this returns early and the port stays 0. The tests check for that
    // before they use the listener.
    UnansweredListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at zero, so the kernel picks a free one and parallel runs do not
        // collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 0) != 0)
            return;
        // Reads the chosen port back into the same address, which the filling connections below
        // then use.
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        // With a backlog of 0 Linux still queues a connection, so several are made to be sure the
        // queue is full. They are non-blocking because those that find it full would otherwise
        // hang the constructor.
        for (int i = 0; i < 4; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
            m_fillers.push_back(s);
        }
        // The non-blocking connects return before their handshakes are done. The pause lets them
        // take the queue before a test's client tries.
        QThread::msleep(100);
        m_port = ntohs(address.sin_port);
    }
    ~UnansweredListener()
    {
        for (int s : m_fillers)
            ::close(s);
        ::close(m_listener);
    }
    // A copy would close the same descriptors a second time.
    UnansweredListener(const UnansweredListener &) = delete;
    UnansweredListener &operator=(const UnansweredListener &) = delete;
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    quint16 m_port = 0;
};

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the slot of the same name. The tests share no members, so each builds its own peer and
// client.
class TestModbusPeers : public QObject
{
    Q_OBJECT

private slots:
    void allFunctionCodes_againstLibmodbus_data();
    void allFunctionCodes_againstLibmodbus();
    void exceptionAnswers_fromLibmodbus_data();
    void exceptionAnswers_fromLibmodbus();
    void tcpConnectNotAnswered_failsAfterFiveSeconds();
    void tcpSilentForOneRequest_failsItAloneAfterFiveSeconds();
    void tcpServerClosesMidRequest_failsAtOnceAndLater();
    void tcpServerClosesWhileIdle_linkFailureSaysSoBeforeTheNextRequest();
    void tcpConnectionReset_failsAtOnceAndLater();
    void tcpAnswerInPieces_isReassembled();
    void tcpOversizedAnswer_failsAndNextGetsItsOwnAnswer();
    void tcpRepeatedAnswer_isNeverTakenForTheNext();
    void tcpIncompleteAnswer_failsWithReadTimeout();
    void ptyOtherEndVanishes_requestFailsThenLaterAtOnce();
    void lateRelaysOnAPty_neverGiveAWrongValue_data();
    void lateRelaysOnAPty_neverGiveAWrongValue();
    void serialExceptionAnswer_endsTheReadBeforeTheLimit_data();
    void serialExceptionAnswer_endsTheReadBeforeTheLimit();
    void serialWait_endsWhenTheTokenIsRaised_data();
    void serialWait_endsWhenTheTokenIsRaised();
    void tcpAnswerWait_endsWhenTheTokenIsRaised();
    void tcpConnect_endsWhenTheTokenIsRaised();
    void serialConnect_setsLineSettings_data();
    void serialConnect_setsLineSettings();
    void serialClient_drivenFromThreeThreads_withoutQtWarnings();
    void serialOpen_whileThePreviousHolderClosesOnAnotherThread_opens();
    void facade_opensPortsAndReadsRealPeers();
};

void TestModbusPeers::allFunctionCodes_againstLibmodbus_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("tcp on 127.0.0.1") << "tcp";
    QTest::newRow("rtu 57600 8N2 on a pty pair") << "rtu";
}

// Reads the server's initial map first, then writes and reads back. The order matters: the writes
// change coils and registers that the first block reads expect untouched.
void TestModbusPeers::allFunctionCodes_againstLibmodbus()
{
    QFETCH(QString, form);
    Peer peer = makePeer(form);
    ModbusClient &c = *peer.client;

    // Coils at addresses 0, 3, 6 and 9 are set at the start. Holding register n starts out holding
    // n, and input register n holds 1000 + n, so a read at the wrong offset or from the wrong
    // table shows up as a wrong number.
    const std::vector<bool> coils = c.read_coils(0, 10);
    QCOMPARE(coils, std::vector<bool>({true, false, false, true, false, false, true, false, false, true}));
    QCOMPARE(c.read_discreteinputs(3, 3), std::vector<bool>({false, true, false}));
    const std::vector<std::uint16_t> block = c.read_holdingregisters(0, 100);
    QCOMPARE(block.size(), std::size_t(100));
    QCOMPARE(block[99], std::uint16_t(99));
    QCOMPARE(c.read_inputregisters(5, 3), std::vector<std::uint16_t>({1005, 1006, 1007}));

    QVERIFY(c.write_single_coil(1, true));
    // 70000 does not fit a 16-bit register. The low 16 bits go out: 70000 - 65536 = 4464, which
    // the read below expects.
    QVERIFY(c.write_single_register(7, 70000));
    QVERIFY(c.write_multiple_coils(20, {true, true, false, true}));
    // -1 travels as 0xFFFF. 258 is 0x0102, two different bytes, so swapped byte order would read
    // back as 513.
    QVERIFY(c.write_multiple_registers(30, {-1, 258}));

    // Coil 1 was false in the first block, so true here can come from nothing but the write.
    QCOMPARE(c.read_coils(1, 1), std::vector<bool>({true}));
    QCOMPARE(c.read_holdingregisters(7, 1), std::vector<std::uint16_t>({70000 & 0xFFFF}));
    QCOMPARE(c.read_coils(20, 4), std::vector<bool>({true, true, false, true}));
    QCOMPARE(c.read_holdingregisters(30, 2), std::vector<std::uint16_t>({0xFFFF, 258}));
}

void TestModbusPeers::exceptionAnswers_fromLibmodbus_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("quantity");
    QTest::addColumn<QString>("message");

    // The same rows run over TCP and RTU, so both framings must turn an exception answer into the
    // same message.
    for (const char *form : {"tcp", "rtu"}) {
        // Addresses 9001 and 9004 make the server answer with Modbus exception codes 1 and 4,
        // while 20000 is simply outside its map.
        QTest::addRow("%s illegal function -> not supported", form)
            << form << 9001 << 1 << "Function code not supported by master";
        QTest::addRow("%s address outside the map -> address invalid", form)
            << form << 20000 << 1 << "Starting address invalid or starting address + quantity invalid";
        QTest::addRow("%s zero quantity -> quantity invalid", form) << form << 0 << 0 << "quantity invalid";
        QTest::addRow("%s device failure -> error reading", form) << form << 9004 << 1 << "error reading";
    }
}

void TestModbusPeers::exceptionAnswers_fromLibmodbus()
{
    QFETCH(QString, form);
    QFETCH(int, address);
    QFETCH(int, quantity);
    QFETCH(QString, message);

    Peer peer = makePeer(form);
    ModbusClient &c = *peer.client;
    // The lambda drops the registers, since the message is what counts. If the read succeeded, the
    // empty string would fail the comparison.
    QCOMPARE(failure([&] { c.read_holdingregisters(address, quantity); }), message);
    // The link is still good for the next request.
    QCOMPARE(c.read_holdingregisters(3, 1), std::vector<std::uint16_t>({3}));
}

void TestModbusPeers::tcpConnectNotAnswered_failsAfterFiveSeconds()
{
    const UnansweredListener host;
    QVERIFY(host.port() != 0);

    ModbusClient client("127.0.0.1", host.port());
    client.timeout(1);  // the connection limit is the socket's, not this
    QElapsedTimer clock;
    clock.start();
    const QString error = failure([&] { client.connect(); });
    const qint64 elapsed = clock.elapsed();
    QVERIFY(!error.isEmpty());
    QVERIFY(!client.is_connected());
    // The lower bound shows that the attempt was neither refused at once nor ended by the
    // one-second client limit. The upper bound leaves about three seconds for a loaded machine.
    QVERIFY2(elapsed >= 4500 && elapsed < 8000, qPrintable(QString::number(elapsed)));
}

// A gateway that leaves one request unanswered (its relay is silent) has not
// lost the link: the request fails after the socket's own limit, whatever
// the client's time limit, and the next request gets its answer.
void TestModbusPeers::tcpSilentForOneRequest_failsItAloneAfterFiveSeconds()
{
    // The peer's script takes the first request and stays silent, answers the second, then blocks
    // in a third read so that the connection stays open while the client checks the answer.
    RawTcpPeer peer([](int s) {
        RawTcpPeer::readRequest(s);
        // The transaction number is echoed, because a TCP answer must carry the number of its
        // request. A negative result means that no request came, and then nothing is sent.
        const int transaction = RawTcpPeer::readRequest(s);
        // For transaction 2 this gives 00 02 00 00 00 05 01 03 02 00 2A. The length 5 covers unit,
        // function, byte count and two data bytes, and 0x2A is the 42 expected below.
        if (transaction >= 0)
            RawTcpPeer::sendBytes(s, QString::asprintf("%02X %02X 00 00 00 05 01 03 02 00 2A", transaction >> 8,
                                                       transaction & 0xFF).toStdString());
        RawTcpPeer::readRequest(s);
    });
    ModbusClient client("127.0.0.1", peer.port());
    client.timeout(1);  // the socket's own limit holds regardless
    client.connect();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(failure([&] { client.read_holdingregisters(0, 1); }), QString("Read Timeout"));
    QVERIFY2(clock.elapsed() >= 4500, qPrintable(QString::number(clock.elapsed())));
    // A timeout must not be recorded as a lost link. The empty text tells callers that they may
    // keep using this connection.
    QCOMPARE(client.linkFailure(), std::string());
    QCOMPARE(client.read_holdingregisters(0, 1), std::vector<std::uint16_t>({42}));
}

void TestModbusPeers::tcpServerClosesMidRequest_failsAtOnceAndLater()
{
    // The script ends after one request without answering, and the connection closes with it.
    RawTcpPeer peer([](int s) { RawTcpPeer::readRequest(s); });
    ModbusClient client("127.0.0.1", peer.port());
    client.connect();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(client.linkFailure(), std::string());
    QCOMPARE(failure([&] { client.read_holdingregisters(0, 1); }), QString("Connection closed by server"));
    // A write after the failed read must give the same message: the failure belongs to the
    // connection, not to one kind of request.
    QCOMPARE(failure([&] { client.write_single_register(0, 1); }), QString("Connection closed by server"));
    QCOMPARE(client.linkFailure(), std::string("Connection closed by server"));
    // Two seconds for both requests together is well under the five-second socket limit, so
    // neither can have waited for an answer.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

void TestModbusPeers::tcpServerClosesWhileIdle_linkFailureSaysSoBeforeTheNextRequest()
{
    // The polling task asks about the link at the start of every cycle and
    // sends nothing on a connection the gateway closed between cycles.
    RawTcpPeer peer([](int s) {
        const int t = RawTcpPeer::readRequest(s);
        // Each half of the transaction number is padded to two hex digits, so 1 becomes "00 01".
        // The data bytes 00 0B are the 11 that the client must read before the close is noticed.
        RawTcpPeer::sendBytes(s, QString("%1 %2 00 00 00 05 01 03 02 00 0B")
                                     .arg(t >> 8, 2, 16, QChar('0'))
                                     .arg(t & 0xFF, 2, 16, QChar('0'))
                                     .toStdString());
    });
    ModbusClient client("127.0.0.1", peer.port());
    client.connect();
    QCOMPARE(client.read_holdingregisters(0, 1), std::vector<std::uint16_t>({11}));
    // The close arrives some time after the answer, so the link is polled until it shows. Asking
    // must notice the close by itself, since no request is sent here.
    QTRY_COMPARE_WITH_TIMEOUT(client.linkFailure(), std::string("Connection closed by server"), 20000);
    QCOMPARE(failure([&] { client.read_holdingregisters(0, 1); }), QString("Connection closed by server"));
}

void TestModbusPeers::tcpConnectionReset_failsAtOnceAndLater()
{
    RawTcpPeer peer([](int s) {
        RawTcpPeer::readRequest(s);
        // Closing with a zero linger time resets the connection.
        const linger reset{1, 0};
        // The reset happens when the socket is closed after this script returns, with the client
        // already waiting for its answer.
        setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    });
    ModbusClient client("127.0.0.1", peer.port());
    client.timeout(kNeverWaitedOut);
    client.connect();
    QCOMPARE(failure([&] { client.read_holdingregisters(0, 1); }), QString("Socket error: Connection reset by peer"));
    // The second request repeats the original cause instead of reporting a plain close, so the
    // first failure must be remembered.
    QCOMPARE(failure([&] { client.read_holdingregisters(0, 1); }), QString("Socket error: Connection reset by peer"));
    QCOMPARE(client.linkFailure(), std::string("Socket error: Connection reset by peer"));
}

void TestModbusPeers::tcpAnswerInPieces_isReassembled()
{
    RawTcpPeer peer([](int s) {
        const int t = RawTcpPeer::readRequest(s);
        // The cuts fall in awkward places: the first piece stops after 3 bytes, inside the header,
        // and the second after the function code. The pieces are 3 + 5 + 5 = 13 bytes, a 6-byte
        // start plus the announced length of 7.
        RawTcpPeer::sendBytes(s, QString("%1 %2 00").arg(t >> 8, 2, 16, QChar('0')).arg(t & 0xFF, 2, 16, QChar('0')).toStdString());
        // Without the pauses the pieces could be merged and reach the client in a single receive,
        // and nothing would be reassembled.
        QThread::msleep(50);
        RawTcpPeer::sendBytes(s, "00 00 07 01 03");
        QThread::msleep(50);
        RawTcpPeer::sendBytes(s, "04 12 34 56 78");
        RawTcpPeer::readRequest(s);
    });
    ModbusClient client("127.0.0.1", peer.port());
    client.connect();
    QCOMPARE(client.read_holdingregisters(0, 2), std::vector<std::uint16_t>({0x1234, 0x5678}));
}

void TestModbusPeers::tcpOversizedAnswer_failsAndNextGetsItsOwnAnswer()
{
    RawTcpPeer peer([](int s) {
        RawTcpPeer::readRequest(s);
        // Length 301: a 307-byte frame, beyond any Modbus TCP answer.
        std::string oversized = "00 01 00 00 01 2D 01 03 FA";
        // The string above holds 9 bytes, and 298 more make 307, which is the 6-byte start plus
        // 0x012D = 301. The frame is as long as it claims to be, so its size is what the client
        // rejects.
        for (int i = 0; i < 298; ++i)
            oversized += " 11";
        RawTcpPeer::sendBytes(s, oversized);
        RawTcpPeer::readRequest(s);
        // The fixed transaction number 2 relies on the client counting its requests from 1.
        RawTcpPeer::sendBytes(s, "00 02 00 00 00 05 01 03 02 00 2A");
        RawTcpPeer::readRequest(s);
    });
    ModbusClient client("127.0.0.1", peer.port());
    client.connect();
    QCOMPARE(failure([&] { client.read_holdingregisters(0, 1); }), QString("Answer too long"));
    // The rest of the long frame has to be gone by now. Leftover 0x11 bytes taken as the start of
    // an answer would spoil this read.
    QCOMPARE(client.read_holdingregisters(0, 1), std::vector<std::uint16_t>({42}));
}

void TestModbusPeers::tcpRepeatedAnswer_isNeverTakenForTheNext()
{
    RawTcpPeer peer([](int s) {
        RawTcpPeer::readRequest(s);
        // A gateway that answers twice; the second copy reaches the client
        // before its next request goes out.
        RawTcpPeer::sendBytes(s, "00 01 00 00 00 05 01 03 02 00 0B");
        RawTcpPeer::sendBytes(s, "00 01 00 00 00 05 01 03 02 00 0B");
        RawTcpPeer::readRequest(s);
        // This answer carries 0x16 = 22, unlike the 11 in the repeated one, so the value alone
        // tells which frame the client took.
        RawTcpPeer::sendBytes(s, "00 02 00 00 00 05 01 03 02 00 16");
        RawTcpPeer::readRequest(s);
    });
    ModbusClient client("127.0.0.1", peer.port());
    client.connect();
    QCOMPARE(client.read_holdingregisters(0, 1), std::vector<std::uint16_t>({11}));
    // Gives the second copy time to arrive, so that it is already waiting in the socket when the
    // next request goes out.
    QThread::msleep(100);
    QCOMPARE(client.read_holdingregisters(0, 1), std::vector<std::uint16_t>({22}));
}

void TestModbusPeers::tcpIncompleteAnswer_failsWithReadTimeout()
{
    RawTcpPeer peer([](int s) {
        RawTcpPeer::readRequest(s);
        // The length promises 5 bytes but 2 follow, so the client is left waiting for the byte
        // count and the data.
        RawTcpPeer::sendBytes(s, "00 01 00 00 00 05 01 03");
        // Keeps the connection open and takes further requests without answering, until the client
        // is gone. Returning here would close the socket and turn the timeout into a connection
        // error.
        while (RawTcpPeer::readRequest(s) >= 0) {
        }
    });
    ModbusClient client("127.0.0.1", peer.port());
    client.connect();
    QCOMPARE(failure([&] { client.read_holdingregisters(0, 1); }), QString("Read Timeout"));
    QCOMPARE(failure([&] { client.read_holdingregisters(0, 1); }), QString("Read Timeout"));
}

void TestModbusPeers::ptyOtherEndVanishes_requestFailsThenLaterAtOnce()
{
    Peer peer = makePeer("rtu");
    ModbusClient &c = *peer.client;
    // Proves that the line worked, so the failure below comes from the vanished end and not from
    // the setup.
    QCOMPARE(c.read_holdingregisters(4, 1), std::vector<std::uint16_t>({4}));
    QCOMPARE(c.linkFailure(), std::string());
    peer.link->vanishRight();
    QElapsedTimer clock;
    clock.start();
    const QString lost = failure([&] { c.read_holdingregisters(4, 1); });
    // Just the prefix is compared, because the text after it depends on the cause reported.
    QVERIFY2(lost.startsWith(QString::fromStdString("serial port " + peer.link->rightPath() + " lost: ")), qPrintable(lost));
    QCOMPARE(QString::fromStdString(c.linkFailure()), lost);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    // The message differs from the first one: after the loss the port counts as not open, so later
    // requests fail before touching the line. linkFailure() was compared above, before this second
    // request.
    QCOMPARE(failure([&] { c.read_holdingregisters(4, 1); }), QString("serial port not opened"));
}

void TestModbusPeers::lateRelaysOnAPty_neverGiveAWrongValue_data()
{
    QTest::addColumn<int>("access");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<double>("limit");
    QTest::addColumn<bool>("allGood");  // else none can be good

    // The enum travels through the table as an int and is cast back in the test, which spares
    // registering it as a Qt metatype.
    for (const auto &path : {std::make_pair("direct", SerialAccess::Direct), std::make_pair("qserialport", SerialAccess::QtPort)}) {
        QTest::addRow("%s, answers 50 ms late, limit 2 s", path.first) << int(path.second) << 50 << 2.0 << true;
        // If reads follow each other every 0.3 s, the answer to the first arrives at 0.8 s, during
        // the third read, which asks another unit. In the next row 0.45 s falls within the second
        // read. Both are chances to take a stale answer.
        QTest::addRow("%s, answers 800 ms late, limit 0.3 s", path.first) << int(path.second) << 800 << 0.3 << false;
        QTest::addRow("%s, answers 450 ms late, limit 0.3 s", path.first) << int(path.second) << 450 << 0.3 << false;
    }
}

// Real time on a real pty: relays that answer late, by less or more than the
// time limit, never make a read return another register's value.
void TestModbusPeers::lateRelaysOnAPty_neverGiveAWrongValue()
{
    QFETCH(int, access);
    QFETCH(int, delayMs);
    QFETCH(double, limit);
    QFETCH(bool, allGood);

    LateRelays relays(delayMs);
    ModbusClient client(makeSerialTransport(static_cast<SerialAccess>(access)), ModbusFraming::Rtu);
    client.serialport(relays.path());
    client.timeout(limit);
    client.connect();

    constexpr int kReads = 9;
    int good = 0;
    int wrong = 0;
    // Unit and register both change from read to read, and the relays answer unit * 1000 +
    // register. For k = 4 the unit is 5 and the good value is 5004, so an answer meant for any
    // other read counts as wrong.
    for (int k = 0; k < kReads; ++k) {
        const int unit = std::vector<int>{3, 5, 7}[k % 3];
        client.unitidentifier(unit);
        try {
            // A failed read counts as neither good nor wrong. An empty result does the same,
            // because at(0) throws.
            const int value = client.read_holdingregisters(static_cast<unsigned int>(k), 1).at(0);
            (value == unit * 1000 + k ? good : wrong) += 1;
        } catch (const std::exception &) {
        }
    }
    client.close();
    QCOMPARE(wrong, 0);
    // When the delay is longer than the limit, even one good value would mean that a read outlived
    // its limit, so exactly zero is expected.
    QCOMPARE(good, allGood ? kReads : 0);
}

void TestModbusPeers::serialExceptionAnswer_endsTheReadBeforeTheLimit_data()
{
    QTest::addColumn<int>("access");
    QTest::newRow("direct") << int(SerialAccess::Direct);
    QTest::newRow("qserialport") << int(SerialAccess::QtPort);
}

void TestModbusPeers::serialExceptionAnswer_endsTheReadBeforeTheLimit()
{
    QFETCH(int, access);
    PtyLink link;
    auto server = LibmodbusServer::rtu(link.leftPath());
    ModbusClient client(makeSerialTransport(static_cast<SerialAccess>(access)), ModbusFraming::Rtu);
    client.serialport(link.rightPath());
    client.baudrate(57600);
    client.parity(Parity::none);
    client.stopbits(Stopbits::two);
    client.timeout(kNeverWaitedOut);
    client.connect();

    std::atomic<bool> done{false};
    QString error;
    // The request runs on its own thread so that the test can give up after 20 s instead of
    // sitting through the 60 s limit. The text is written before the flag is set and is read after
    // join().
    std::thread request([&] {
        // An RTU exception answer has 5 bytes: unit, function, code and two of CRC. A normal
        // answer for one register has 7, so a read that waited for 7 would run into the time
        // limit.
        error = failure([&] { client.read_holdingregisters(LibmodbusServer::kExceptionBase + 2, 1); });
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    request.join();
    QCOMPARE(error, QString("Starting address invalid or starting address + quantity invalid"));
}

void TestModbusPeers::serialWait_endsWhenTheTokenIsRaised_data()
{
    // Borrows the two rows, direct and qserialport, so both ways of reaching the port are covered
    // here too.
    serialExceptionAnswer_endsTheReadBeforeTheLimit_data();
}

// Nothing answers; the token raised once the request is on the line ends
// the wait at once, and the port stays open for the next run.
void TestModbusPeers::serialWait_endsWhenTheTokenIsRaised()
{
    QFETCH(int, access);
    PtyLink link;
    // The test holds the far end itself and sends nothing back. O_NONBLOCK lets the polling below
    // return when no byte is there yet, and O_NOCTTY keeps the pty from becoming the controlling
    // terminal.
    const int far = ::open(link.leftPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(far >= 0);
    auto token = std::make_shared<Interrupt>();
    ModbusClient client(makeSerialTransport(static_cast<SerialAccess>(access)), ModbusFraming::Rtu);
    client.serialport(link.rightPath());
    client.timeout(kNeverWaitedOut);
    client.interrupt(token);
    client.connect();

    std::atomic<bool> done{false};
    QString error;
    std::thread request([&] {
        error = failure([&] { client.read_holdingregisters(0, 1); });
        done = true;
    });
    // The request reached the far end: the client waits for its answer.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 // Each poll tries to take one byte. Qt evaluates the expression
                                 // once more after it first holds, so a second byte is needed, and
                                 // an RTU read request has eight.
                                 unsigned char byte = 0;
                                 return ::read(far, &byte, 1) == 1;
                             }()),
                             20000);
    token->raise();
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    request.join();
    ::close(far);
    QCOMPARE(error, QString("interrupted"));
    // An interrupted wait is not a lost link, so the next run can go on with the same open port.
    QCOMPARE(client.linkFailure(), std::string());
}

void TestModbusPeers::tcpAnswerWait_endsWhenTheTokenIsRaised()
{
    std::atomic<bool> asked{false};
    RawTcpPeer peer([&](int s) {
        RawTcpPeer::readRequest(s);
        // Set after the request has been read in full, so the token is raised while the client
        // waits for an answer and not while it is still sending.
        asked = true;
        RawTcpPeer::readRequest(s);  // silent until the client goes
    });
    auto token = std::make_shared<Interrupt>();
    ModbusClient client("127.0.0.1", peer.port());
    client.interrupt(token);
    client.connect();
    std::atomic<bool> done{false};
    QString error;
    std::thread request([&] {
        error = failure([&] { client.read_holdingregisters(0, 1); });
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(asked, 20000);
    token->raise();
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    request.join();
    QCOMPARE(error, QString("interrupted"));
    client.close();
}

void TestModbusPeers::tcpConnect_endsWhenTheTokenIsRaised()
{
    const UnansweredListener host;
    QVERIFY(host.port() != 0);

    auto token = std::make_shared<Interrupt>();
    ModbusClient client("127.0.0.1", host.port());
    client.interrupt(token);
    std::atomic<bool> done{false};
    QString error;
    std::thread connecting([&] {
        error = failure([&] { client.connect(); });
        done = true;
    });
    // Raised without waiting for the thread, so it may come before connect() starts or in the
    // middle of it. Both must end as interrupted, which means that a token raised early still has
    // to be seen.
    token->raise();
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    connecting.join();
    QCOMPARE(error, QString("interrupted"));
    QVERIFY(!client.is_connected());
}

void TestModbusPeers::serialConnect_setsLineSettings_data()
{
    QTest::addColumn<int>("baud");    // 0: left at the client's default
    QTest::addColumn<int>("parity");  // -1: left at the client's default
    QTest::addColumn<int>("stopbits");
    // Rate, data bits, parity (N, E, O), stop bits. A bare Linux pty drops
    // the parity flag and forces 8 data bits; the test program's ptys keep
    // them as a UART does (SerialLineSettings), so even and none differ.
    QTest::addColumn<QString>("line");

    QTest::newRow("client defaults give 9600 8E1") << 0 << -1 << -1 << "9600 8E1";
    // The rows give the raw codes: parity 0 is even, 1 is odd and 2 is none; stop bits 0 is one
    // and 1 is two.
    QTest::newRow("system defaults give 57600 8N2") << 57600 << 2 << 1 << "57600 8N2";
    QTest::newRow("odd parity one stop bit") << 19200 << 1 << 0 << "19200 8O1";
    QTest::newRow("even parity two stop bits") << 9600 << 0 << 1 << "9600 8E2";
    QTest::newRow("unknown codes keep no parity and one stop bit") << 9600 << 7 << 9 << "9600 8N1";
}

void TestModbusPeers::serialConnect_setsLineSettings()
{
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, stopbits);
    QFETCH(QString, line);
    QVERIFY2(serialLineSettings::active(), "the ptys drop the parity flag: even and none would read alike");
    serialLineSettings::reset();

    PtyLink link;
    ModbusClient client(link.rightPath());
    // Zero and -1 skip the setters, so the first row tests the client's own defaults rather than
    // values passed in.
    if (baud)
        client.baudrate(baud);
    if (parity >= 0)
        client.parity(parity);
    if (stopbits >= 0)
        client.stopbits(stopbits);
    client.connect();
    // is_connected() stays false although the serial port has just been opened, so callers cannot
    // use it to tell whether a serial port is open.
    QVERIFY(!client.is_connected());

    termios tio{};
    // Read from the terminal and not from the client, so the check covers what was really applied
    // to the line.
    QVERIFY(::tcgetattr(link.rightTerminal(), &tio) == 0);
    const speed_t speed = ::cfgetospeed(&tio);
    // Any other speed becomes -1, which matches no row and makes the comparison fail visibly.
    const int rate = speed == B9600 ? 9600 : speed == B19200 ? 19200 : speed == B57600 ? 57600 : -1;
    // PARODD means something only while PARENB is set, so the enable flag is tested first.
    const char parityLetter = !(tio.c_cflag & PARENB) ? 'N' : (tio.c_cflag & PARODD) ? 'O' : 'E';
    // CSIZE is a mask over several bits, so it is compared with CS8 as a whole. Other sizes show
    // as 0.
    const QString actual = QString("%1 %2%3%4")
                               .arg(rate)
                               .arg((tio.c_cflag & CSIZE) == CS8 ? 8 : 0)
                               .arg(parityLetter)
                               .arg((tio.c_cflag & CSTOPB) ? 2 : 1);
    QCOMPARE(actual, line);
    QCOMPARE(tio.c_cflag & CRTSCTS, tcflag_t(0));
    // With software flow control the terminal would take the bytes 0x11 and 0x13 as control
    // characters, and binary RTU frames can contain both.
    QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));
    client.close();
}

void TestModbusPeers::serialClient_drivenFromThreeThreads_withoutQtWarnings()
{
    PtyLink link;
    auto server = LibmodbusServer::rtu(link.leftPath());
    WarningCapture warnings;
    ModbusClient client(link.rightPath());
    client.parity(Parity::none);
    client.stopbits(Stopbits::two);
    client.baudrate(57600);
    client.timeout(kSerialTimeout);

    // Opened by one scan run's thread, used by the next run's, dropped on
    // the user-interface thread.
    std::unique_ptr<QThread> opener(QThread::create([&] { client.connect(); }));
    opener->start();
    // Waiting for each thread to end before the next step keeps the client from being used by two
    // threads at once. The test is about changing threads, not about concurrent calls.
    QVERIFY(opener->wait(5000));
    std::vector<std::uint16_t> value;
    std::unique_ptr<QThread> reader(QThread::create([&] { value = client.read_holdingregisters(8, 1); }));
    reader->start();
    QVERIFY(reader->wait(5000));
    QCOMPARE(value, std::vector<std::uint16_t>({8}));
    // The third thread is the one running the test, which also closes the port.
    QCOMPARE(client.read_holdingregisters(9, 1), std::vector<std::uint16_t>({9}));
    // Closing comes before the check, so that warnings caused by closing on a thread other than
    // the opener's are counted too.
    client.close();
    QCOMPARE(warnings.messages(), QStringList());
}

// The previous run's client still holds the port (its lock file, and on
// Unix the tty's exclusive mode) and lets go of it on another thread just
// after the next run started opening it. The opening must not fail because
// it came a moment too early.
void TestModbusPeers::serialOpen_whileThePreviousHolderClosesOnAnotherThread_opens()
{
    PtyLink link;
    auto server = LibmodbusServer::rtu(link.leftPath(), 3);
    ModbusClient previous(link.rightPath());
    previous.connect();

    PortCommSettings settings;
    VirtualSleeper sleeper;
    Supervisorio_Modbus facade(settings, sleeper);
    facade.Set_SerialPort(link.rightPath());
    facade.Set_TimeOut(kSerialTimeout);
    // The port is freed about 300 ms after the facade starts opening it, so a single attempt would
    // fail and the opening has to keep trying for at least that long.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        previous.close();
    });
    const bool opened = facade.conect_Serial();
    // Joined before the check, because a failing QVERIFY2 returns from the function and destroying
    // a thread that is still joinable ends the program.
    closer.join();
    QVERIFY2(opened, facade.lastOpenError().c_str());
    // Unit 3 is the one the server was started with. Register 7 still holds its own address, so
    // the read proves that the right device answers.
    facade.config_Address_Read(3, 0);
    QCOMPARE(facade.readHoldingRegistersSingle(7), std::optional<int>(7));
}

void TestModbusPeers::facade_opensPortsAndReadsRealPeers()
{
    PortCommSettings settings;
    VirtualSleeper sleeper;
    Supervisorio_Modbus facade(settings, sleeper);

    PtyLink link;
    auto rtu = LibmodbusServer::rtu(link.leftPath(), 5);
    QVERIFY(facade.Test_Port_Serial(link.rightPath()));
    facade.Set_SerialPort(link.rightPath());
    facade.Set_TimeOut(kSerialTimeout);
    QVERIFY(facade.Open_Port_Serial());
    QVERIFY(facade.conect_Serial());
    // The default settings: 57600 baud, two stop bits.
    termios tio{};
    QVERIFY(::tcgetattr(link.rightTerminal(), &tio) == 0);
    QCOMPARE(::cfgetospeed(&tio), speed_t(B57600));
    QVERIFY(tio.c_cflag & CSTOPB);
    facade.config_Address_Read(5, 0);
    QCOMPARE(facade.readHoldingRegistersSingle(12), std::optional<int>(12));
    facade.config_Address_Write(5);
    // The write of 65535 succeeds, yet the read after it gives no value. The facade reports a
    // register holding that number as empty, the same result a caller must be ready for in any
    // single read.
    QVERIFY(facade.WriteSingleRegister(12, 65535));
    QCOMPARE(facade.readHoldingRegistersSingle(12), std::nullopt);

    auto tcp = LibmodbusServer::tcp();
    // The same facade moves from the serial port to TCP without being rebuilt, so what the serial
    // part left behind must not disturb the new connection.
    facade.Set_TCP_IP("127.0.0.1");
    facade.Set_PORT_TCP_IP(tcp->port());
    QVERIFY(facade.Open_Port_TCP(true));
    QVERIFY(facade.isConnected());
    const std::optional<std::vector<int>> block = facade.readHoldingRegistersMultiple(0, 100);
    QVERIFY(block);
    QCOMPARE(block->at(42), 42);
    // The flag chooses between opening and closing. Closing also reports success, so the
    // connection state is checked separately.
    QVERIFY(facade.Open_Port_TCP(false));
    QVERIFY(!facade.isConnected());
}

// Creates a QCoreApplication, so the suite runs without a display and still has the event loop
// that the QTRY macros spin.
QTEST_GUILESS_MAIN(TestModbusPeers)
#include "tst_modbus_peers.moc"

// The faulty relays as the wire shows them: raw frames written out by hand,
// their checksums worked out with libmodbus rather than by the script, sent
// over the pty or the gateway's socket with no Modbus code in between. Each
// fault is shown switched by start option and by a command on the script's
// standard input; mbpoll reads the long frames a hand-written table would
// not hold.

#include <QtTest>

#include "FaultyRelaysPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Only an upper bound: receive() returns as soon as it has the bytes asked for, so a generous
// value costs time only when a test fails.
constexpr int ANSWER_MS = 10000;  // an answer that comes at all comes within this
// Unlike ANSWER_MS this is spent in full at the end of each exchange(), so raising it slows the
// whole suite.
constexpr int QUIET_MS = 500;     // nothing more follows the last frame for this long

QByteArray hexBytes(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// RTU frames, checksum low byte first; register r of slave u holds
// (u * 1000 + r) % 65535.
const char *const READ_3_R0 = "03 03 00 00 00 01 85 E8";
const char *const IS_3000 = "03 03 02 0B B8 C6 C6";
// 0D AC is 3500, the 3000 of register 0 plus the 500 by which the twin's values differ.
const char *const TWIN_IS_3500 = "03 03 02 0D AC C5 69";
const char *const READ_3_R2 = "03 03 00 02 00 01 24 28";
const char *const READ_3_R4 = "03 03 00 04 00 01 C4 29";
const char *const IS_3004 = "03 03 02 0B BC C7 05";
const char *const READ_5_R0 = "05 03 00 00 00 01 85 8E";
const char *const IS_5000 = "05 03 02 13 88 44 D2";
const char *const READ_5_R10_TWO = "05 03 00 0A 00 02 E5 8D";
// The third byte counts data bytes, not registers: two registers make 04, then 13 92 = 5010 and 13
// 93 = 5011.
const char *const ARE_5010_5011 = "05 03 04 13 92 13 93 57 C7";
const char *const READ_5_R4 = "05 03 00 04 00 01 C4 4F";
const char *const IS_0x1234 = "05 03 02 12 34 44 F3";
const char *const WRITE_5_R4_0x1234 = "05 06 00 04 12 34 C4 F8";
// Address 0 is the Modbus broadcast: every slave carries out the write and none answers.
const char *const BROADCAST_R2_99 = "00 06 00 02 00 63 69 F2";
const char *const IS_99 = "03 03 02 00 63 81 AD";
const char *const READ_7_R65534 = "07 03 FF FE 00 01 D5 88";
// Shows the modulus at work: 7 * 1000 + 65534 = 72534, less 65535 is 6999 = 0x1B57.
const char *const IS_6999 = "07 03 02 1B 57 7B 4A";
// Starts at the last register, 65535, and asks for two, so the second would be number 65536, which
// does not exist.
const char *const READ_7_PAST_END = "07 03 FF FF 00 02 C4 49";
// An exception answer repeats the function with its top bit set, 03 | 80 = 83, followed by the
// exception code, here 2.
const char *const ILLEGAL_ADDRESS_7 = "07 83 02 20 F0";
const char *const READ_9_R0 = "09 03 00 00 00 01 85 42";
const char *const IS_9000 = "09 03 02 23 28 40 AB";
const char *const READ_3_NONE = "03 03 00 00 00 00 44 28";
// 0x7E is 126, one more than the 125 registers a Modbus read may ask for.
const char *const READ_3_126 = "03 03 00 00 00 7E C4 08";
const char *const ILLEGAL_VALUE_3 = "03 83 03 A0 F1";
const char *const EXCEPTION_2_FROM_3 = "03 83 02 61 31";
const char *const EXCEPTION_11_FROM_3 = "03 83 0B A1 37";
// Function 8 with subfunction 0 returns the query as it came, so this frame serves as both request
// and answer.
const char *const ECHO_3 = "03 08 00 00 A5 37 DB 6F";
const char *const RESTART_3 = "03 08 00 01 00 00 B0 29";
const char *const ILLEGAL_FUNCTION_8 = "03 88 01 26 00";
const char *const READ_INPUT_3 = "03 04 00 00 00 01 30 28";
const char *const ILLEGAL_FUNCTION_4 = "03 84 01 23 00";

// Gateway frames: MBAP header (transaction, protocol 0, length, unit 1), then
// the PDU. Register n holds owner * 1000 + n; 0-16 are slave 3's, 17-43
// slave 5's, 44-99 slave 7's.
const char *const TCP_ECHO = "00 01 00 00 00 06 01 08 00 00 A5 37";
// The MBAP length counts from the unit byte on: unit, function, two bytes of address and two of
// count make 6. 0x2C is register 44, the first of slave 7's slice.
const char *const TCP_READ_44 = "00 02 00 00 00 06 01 03 00 2C 00 01";
// Length 5 is unit, function, byte count and two data bytes; 1B 84 = 7044. The transaction number
// is that of the request, and TCP frames carry no checksum.
const char *const TCP_IS_7044 = "00 02 00 00 00 05 01 03 02 1B 84";
const char *const TCP_EXCEPTION_4 = "00 02 00 00 00 03 01 83 04";
const char *const TCP_READ_20 = "00 03 00 00 00 06 01 03 00 14 00 01";
const char *const TCP_IS_5020 = "00 03 00 00 00 05 01 03 02 13 9C";
const char *const TCP_TARGET_FAILED = "00 03 00 00 00 03 01 83 0B";

// A byte link to the relays with no Modbus code of ours in between.
class RawLink
{
public:
    ~RawLink() { close(); }

    bool openPty(const QString &path)
    {
        // The same object is used for test after test, so an earlier descriptor is given back
        // before the new one replaces it.
        close();
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal, O_NONBLOCK keeps
        // read() from hanging, and O_CLOEXEC keeps programs started later, such as mbpoll, from
        // inheriting the line.
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        termios tio{};
        tcgetattr(m_fd, &tio);
        // Without raw mode the terminal layer may echo or translate bytes. The 0D in TWIN_IS_3500,
        // for instance, is a carriage return, which it would turn into 0A.
        cfmakeraw(&tio);
        tcsetattr(m_fd, TCSANOW, &tio);
        // Discards bytes queued before the link was ready, so they cannot pass for part of the
        // first answer.
        tcflush(m_fd, TCIOFLUSH);
        return true;
    }

    bool connectTcp(int port)
    {
        close();
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Remembered because send() has to use a different system call for a socket than for the
        // pty.
        m_socket = true;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }

    bool send(const QByteArray &bytes)
    {
        const auto size = static_cast<std::size_t>(bytes.size());
        // MSG_NOSIGNAL turns writing to a closed connection into an error; otherwise SIGPIPE would
        // end the test program. The flag exists only for sockets, so the pty takes plain write().
        const ssize_t n = m_socket ? ::send(m_fd, bytes.constData(), size, MSG_NOSIGNAL)
                                   : ::write(m_fd, bytes.constData(), size);
        // A short write counts as a failure too, since half a frame would make the next comparison
        // meaningless.
        return n == bytes.size();
    }

    // Up to count bytes within timeoutMs; fewer when the time runs out.
    QByteArray receive(int count, int timeoutMs)
    {
        QByteArray got;
        QElapsedTimer waited;
        waited.start();
        while (got.size() < count && m_fd >= 0) {
            // Worked out anew in each round, so timeoutMs limits the whole call and not each
            // chunk. With 500 ms allowed and 200 used, the next poll() waits at most 300.
            const int left = timeoutMs - static_cast<int>(waited.elapsed());
            if (left < 0)
                break;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                break;
            char chunk[512];
            // Reads no more than is still missing. Bytes of a following frame stay in the kernel
            // for the next receive(), which is how the twice and delay tests take answers apart
            // one by one.
            const ssize_t n = ::read(m_fd, chunk, std::min<std::size_t>(sizeof chunk, count - got.size()));
            // On the non-blocking pty poll() may report data that read() then does not find. That
            // is no error, and the loop waits again for the time left.
            if (n < 0 && errno == EAGAIN)
                continue;
            // Zero means the other side closed the connection, a negative value a real error.
            // Either way the bytes collected so far are returned.
            if (n <= 0)
                break;
            got.append(chunk, static_cast<int>(n));
        }
        return got;
    }

    // What arrives until the line has been quiet for QUIET_MS: the expected
    // bytes within ANSWER_MS, and whatever follows them.
    QByteArray exchange(const QByteArray &request, int expected)
    {
        // This text stands in for the received bytes, so the comparison fails even in tests that
        // expect no answer, where an empty result would pass.
        if (!send(request))
            return "send failed";
        // With nothing expected the long wait is left out, and silence is checked for QUIET_MS
        // only.
        QByteArray got = expected ? receive(expected, ANSWER_MS) : QByteArray();
        // Surplus bytes are appended, not discarded, so a second answer or a late echo shows up in
        // the comparison. The loop ends with the first wait that brings nothing.
        for (QByteArray more; !(more = receive(1024, QUIET_MS)).isEmpty();)
            got += more;
        return got;
    }

    // May be called repeatedly: after the first call m_fd is -1 and only the fields are reset. The
    // :: is needed to reach the system's close() from a method of the same name.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_socket = false;
    }

private:
    int m_fd = -1;
    bool m_socket = false;
};

// A gateway read of count registers from first, and the answer the rule
// above gives for it.
QByteArray tcpRead(int transaction, int first, int count)
{
    QByteArray r;
    // QDataStream writes big-endian by default, which is the byte order Modbus TCP uses, so the
    // fields can be streamed as they are.
    QDataStream s(&r, QIODevice::WriteOnly);
    s << quint16(transaction) << quint16(0) << quint16(6) << quint8(1) << quint8(3) << quint16(first)
      << quint16(count);
    return r;
}

QByteArray tcpValues(int transaction, int first, int count)
{
    QByteArray r;
    QDataStream s(&r, QIODevice::WriteOnly);
    // The length covers unit, function and byte count, then two bytes per register. For 100
    // registers it is 203 and the byte count is 200, which still fits in one byte.
    s << quint16(transaction) << quint16(0) << quint16(3 + 2 * count) << quint8(1) << quint8(3)
      << quint8(2 * count);
    for (int n = first; n < first + count; ++n) {
        // The slices by their last register: 16 gives 3016, 17 gives 5017, 43 gives 5043 and 44
        // gives 7044.
        const int owner = n <= 16 ? 3 : n <= 43 ? 5 : 7;
        s << quint16(owner * 1000 + n);
    }
    return r;
}

QByteArray tcpException(int transaction, int function, int code)
{
    QByteArray r;
    QDataStream s(&r, QIODevice::WriteOnly);
    // Length 3 is unit, function and code. Function 3 goes out as 0x83, the same marking as in the
    // RTU frames.
    s << quint16(transaction) << quint16(0) << quint16(3) << quint8(1) << quint8(function | 0x80) << quint8(code);
    return r;
}

} // namespace

// Each row starts its own relays through m_peer and talks to them over m_link; cleanup() ends
// both. Faults and written registers are therefore set up within the row that needs them. Frames
// travel over the link, while fault commands go through m_peer.command().
class TestFaultyRelays : public QObject
{
    Q_OBJECT

    FaultyRelaysPeer m_peer;
    RawLink m_link;

    // Starts the relays, RTU or TCP as the arguments say, and opens the link.
    bool open(const QStringList &args)
    {
        if (!m_peer.start(args)) {
            qWarning("%s", qPrintable(m_peer.errorString()));
            return false;
        }
        // port() is nonzero only when the relays were started as a gateway, so the peer itself
        // tells which kind of link to open.
        return m_peer.port() ? m_link.connectTcp(m_peer.port()) : m_link.openPty(m_peer.ptyPath());
    }

    // Port 0 leaves the choice of a free port to the system, so test runs do not compete for a
    // fixed one. open() asks the peer for the number.
    static QStringList tcp(const QStringList &more = {}) { return QStringList{"--tcp", "0"} + more; }

private slots:
    // A skip in initTestCase() skips the whole class, so a machine without Python reports that
    // instead of a failure in each test.
    void initTestCase()
    {
        if (FaultyRelaysPeer::python().isEmpty())
            QSKIP("python3 is not installed (tools/install-deps.sh)");
    }

    // Qt Test calls this after each row, failed ones included, so no relay process or descriptor
    // is carried into the next row.
    void cleanup()
    {
        m_link.close();
        m_peer.stop();
    }

    void rtu_answers_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");  // empty: no answer at all
        QTest::newRow("slave 3, one register") << QStringList{} << hexBytes(READ_3_R0) << hexBytes(IS_3000);
        QTest::newRow("slave 5, two registers") << QStringList{} << hexBytes(READ_5_R10_TWO) << hexBytes(ARE_5010_5011);
        QTest::newRow("slave 7, register 65534 wraps") << QStringList{} << hexBytes(READ_7_R65534) << hexBytes(IS_6999);
        QTest::newRow("read past register 65535") << QStringList{} << hexBytes(READ_7_PAST_END) << hexBytes(ILLEGAL_ADDRESS_7);
        QTest::newRow("no register") << QStringList{} << hexBytes(READ_3_NONE) << hexBytes(ILLEGAL_VALUE_3);
        QTest::newRow("126 registers") << QStringList{} << hexBytes(READ_3_126) << hexBytes(ILLEGAL_VALUE_3);
        QTest::newRow("return query data") << QStringList{} << hexBytes(ECHO_3) << hexBytes(ECHO_3);
        QTest::newRow("other diagnostics") << QStringList{} << hexBytes(RESTART_3) << hexBytes(ILLEGAL_FUNCTION_8);
        QTest::newRow("input registers") << QStringList{} << hexBytes(READ_INPUT_3) << hexBytes(ILLEGAL_FUNCTION_4);
        QByteArray badChecksum = hexBytes(READ_3_R0);
        // Byte 7 is the last one, the checksum's high byte: E8 becomes E9. A slave must stay
        // silent on such a frame, since even the address in it may be wrong.
        badChecksum[7] = char(0xE9);
        QTest::newRow("bad checksum") << QStringList{} << badChecksum << QByteArray();
        QTest::newRow("slave not on the line") << QStringList{} << hexBytes(READ_9_R0) << QByteArray();
        // --slaves replaces the default set instead of adding to it: slave 9 now answers, and in
        // the next row slave 3 no longer does.
        QTest::newRow("slaves 9 only: 9") << QStringList{"--slaves", "9"} << hexBytes(READ_9_R0) << hexBytes(IS_9000);
        QTest::newRow("slaves 9 only: 3") << QStringList{"--slaves", "9"} << hexBytes(READ_3_R0) << QByteArray();
    }
    void rtu_answers()
    {
        QFETCH(QStringList, option);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QVERIFY(open(option));
        // The size tells exchange() how long to wait at first. Anything beyond it is still
        // collected and makes the comparison fail.
        QCOMPARE(m_link.exchange(request, answer.size()).toHex(' '), answer.toHex(' '));
    }

    void rtu_writesAreKept_data()
    {
        QTest::addColumn<QByteArray>("write");
        QTest::addColumn<QByteArray>("echo");
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("otherRead");  // a register the write must not reach
        QTest::addColumn<QByteArray>("otherValue");
        QTest::newRow("one slave") << hexBytes(WRITE_5_R4_0x1234) << hexBytes(WRITE_5_R4_0x1234) << hexBytes(READ_5_R4)
                                   << hexBytes(IS_0x1234) << hexBytes(READ_3_R4) << hexBytes(IS_3004);
        // The echo column is empty because nobody answers a broadcast. Slave 3 then reads 99 in
        // register 2, while its register 0 still holds 3000.
        QTest::newRow("broadcast, no answer") << hexBytes(BROADCAST_R2_99) << QByteArray() << hexBytes(READ_3_R2) << hexBytes(IS_99)
                                              << hexBytes(READ_3_R0) << hexBytes(IS_3000);
    }
    void rtu_writesAreKept()
    {
        QFETCH(QByteArray, write);
        QFETCH(QByteArray, echo);
        QFETCH(QByteArray, read);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, otherRead);
        QFETCH(QByteArray, otherValue);
        QVERIFY(open({}));
        // A single write is confirmed by repeating the request. The reads that follow show that
        // the value was stored and that the other register kept its own.
        QCOMPARE(m_link.exchange(write, echo.size()).toHex(' '), echo.toHex(' '));
        QCOMPARE(m_link.exchange(read, value.size()).toHex(' '), value.toHex(' '));
        QCOMPARE(m_link.exchange(otherRead, otherValue.size()).toHex(' '), otherValue.toHex(' '));
    }

    // Requests are told apart by their known lengths, and by the silence
    // after anything else, which is dropped unless its checksum holds.
    void rtu_framing_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");  // written one after the other
        QTest::addColumn<int>("pauseMs");              // between two pieces
        QTest::addColumn<QByteArray>("answer");
        // Sixteen bytes arrive at once. The peer has to cut after the eighth by the known length
        // of a read, as no silence separates the two, and answers in the same order.
        QTest::newRow("two requests in one write")
            << QList<QByteArray>{hexBytes(READ_3_R0) + hexBytes(READ_5_R0)} << 0 << hexBytes(IS_3000) + hexBytes(IS_5000);
        QTest::newRow("a request in two writes")
            // Well inside the peer's 20 ms silence: a pause as long as it
            // ended the request half-way whenever the machine was busy.
            << QList<QByteArray>{hexBytes("03 03 00"), hexBytes("00 00 01 85 E8")} << 4 << hexBytes(IS_3000);
        // 200 ms is far longer than the peer's 20 ms silence, so the five bytes are dropped on
        // their own and the request starts afresh.
        QTest::newRow("garbage, silence, a request")
            << QList<QByteArray>{hexBytes("11 22 33 44 55"), hexBytes(READ_5_R0)} << 200 << hexBytes(IS_5000);
        QTest::newRow("bad checksum, silence, a request")
            << QList<QByteArray>{hexBytes("03 03 00 00 00 01 85 E9"), hexBytes(READ_3_R0)} << 200 << hexBytes(IS_3000);
        // Without a silence in between, 11 is taken for the slave address and the rest is read one
        // byte off. No checksum holds, and the request is lost with the garbage, so no answer is
        // right.
        QTest::newRow("garbage right before a request")
            << QList<QByteArray>{hexBytes("11") + hexBytes(READ_3_R0)} << 0 << QByteArray();
    }
    void rtu_framing()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, pauseMs);
        QFETCH(QByteArray, answer);
        QVERIFY(open({}));
        // Sends all pieces but the last, which goes through exchange() below so that its answer is
        // collected. Rows with a pause of 0 have a single piece and do not enter the loop.
        for (int i = 0; i < pieces.size() - 1; ++i) {
            QVERIFY(m_link.send(pieces[i]));
            QTest::qSleep(pauseMs);
        }
        QCOMPARE(m_link.exchange(pieces.last(), answer.size()).toHex(' '), answer.toHex(' '));
        // Whatever came before, the line is clean for the next request.
        QCOMPARE(m_link.exchange(hexBytes(READ_7_R65534), 7).toHex(' '), hexBytes(IS_6999).toHex(' '));
    }

    void fault_showsOnTheWire_data()
    {
        QTest::addColumn<QStringList>("option");
        // The commands that switch the same fault the option sets. The test needs both, as it
        // turns the fault off and on again while the relays run.
        QTest::addColumn<QString>("on");
        QTest::addColumn<QString>("off");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("faulty");  // what arrives under the fault, empty for nothing
        QTest::addColumn<QByteArray>("normal");  // and without it

        // Two slaves share address 3 and both answer the one request, so 14 bytes arrive: 3000
        // first, then 3500.
        QTest::newRow("twin, two frames 500 apart")
            << QStringList{"--twin", "3"} << "twin 3 on" << "twin 3 off" << hexBytes(READ_3_R0)
            << hexBytes(IS_3000) + hexBytes(TWIN_IS_3500) << hexBytes(IS_3000);
        // Rows whose faulty and normal answers are equal are counterchecks: they show that the
        // fault stays with its slave or function and does not spread.
        QTest::newRow("twin of 3 leaves 5 alone")
            << QStringList{"--twin", "3"} << "twin 3 on" << "twin 3 off" << hexBytes(READ_5_R0) << hexBytes(IS_5000)
            << hexBytes(IS_5000);
        QTest::newRow("echo, request first")
            << QStringList{"--echo", "on"} << "echo on" << "echo off" << hexBytes(READ_5_R0)
            << hexBytes(READ_5_R0) + hexBytes(IS_5000) << hexBytes(IS_5000);
        // The echo comes from the line and not from a slave, so the request returns even though no
        // slave 9 exists to answer it.
        QTest::newRow("echo of a request nobody answers")
            << QStringList{"--echo", "on"} << "echo on" << "echo off" << hexBytes(READ_9_R0) << hexBytes(READ_9_R0)
            << QByteArray();
        QTest::newRow("no diagnostics")
            << QStringList{"--no-diagnostics", "on"} << "no-diagnostics on" << "no-diagnostics off" << hexBytes(ECHO_3)
            << QByteArray() << hexBytes(ECHO_3);
        QTest::newRow("no diagnostics, reads still answer")
            << QStringList{"--no-diagnostics", "on"} << "no-diagnostics on" << "no-diagnostics off"
            << hexBytes(READ_3_R0) << hexBytes(IS_3000) << hexBytes(IS_3000);
        QTest::newRow("silent 5")
            << QStringList{"--silent", "5"} << "silent 5 on" << "silent 5 off" << hexBytes(READ_5_R0) << QByteArray()
            << hexBytes(IS_5000);
        QTest::newRow("silent 5, diagnostics too")
            << QStringList{"--silent", "5"} << "silent 5 on" << "silent 5 off" << hexBytes("05 08 00 00 12 34 EC F8")
            << QByteArray() << hexBytes("05 08 00 00 12 34 EC F8");
        QTest::newRow("silent 5, 3 still answers")
            << QStringList{"--silent", "5"} << "silent 5 on" << "silent 5 off" << hexBytes(READ_3_R0) << hexBytes(IS_3000)
            << hexBytes(IS_3000);
        // There is no "off" for this fault; code 0 ends it.
        QTest::newRow("exception 2 from 3")
            << QStringList{"--exception", "3:2"} << "exception 3 2" << "exception 3 0" << hexBytes(READ_3_R0)
            << hexBytes(EXCEPTION_2_FROM_3) << hexBytes(IS_3000);
        QTest::newRow("exception 11 from 3")
            << QStringList{"--exception", "3:11"} << "exception 3 11" << "exception 3 0" << hexBytes(READ_3_R0)
            << hexBytes(EXCEPTION_11_FROM_3) << hexBytes(IS_3000);
        // The same fault as in the row above, but function 8 still gets its echo: only reads are
        // turned into exceptions.
        QTest::newRow("exception on reads only")
            << QStringList{"--exception", "3:11"} << "exception 3 11" << "exception 3 0" << hexBytes(ECHO_3)
            << hexBytes(ECHO_3) << hexBytes(ECHO_3);

        // The gateway: silent and exception by the owner of the slice read.
        QTest::newRow("TCP echo, request first")
            << tcp({"--echo", "on"}) << "echo on" << "echo off" << hexBytes(TCP_READ_44)
            << hexBytes(TCP_READ_44) + hexBytes(TCP_IS_7044) << hexBytes(TCP_IS_7044);
        QTest::newRow("TCP no diagnostics")
            << tcp({"--no-diagnostics", "on"}) << "no-diagnostics on" << "no-diagnostics off" << hexBytes(TCP_ECHO)
            << QByteArray() << hexBytes(TCP_ECHO);
        // Register 20 belongs to slave 5. The gateway's default is to say nothing when the owner
        // is silent; the next row has it answer with exception 0B instead.
        QTest::newRow("TCP silent 5, its slice times out")
            << tcp({"--silent", "5"}) << "silent 5 on" << "silent 5 off" << hexBytes(TCP_READ_20) << QByteArray()
            << hexBytes(TCP_IS_5020);
        QTest::newRow("TCP silent 5, gateway says target failed")
            << tcp({"--silent", "5", "--gateway-silent-mode", "exception"}) << "silent 5 on" << "silent 5 off"
            << hexBytes(TCP_READ_20) << hexBytes(TCP_TARGET_FAILED) << hexBytes(TCP_IS_5020);
        QTest::newRow("TCP exception 4 from 7")
            << tcp({"--exception", "7:4"}) << "exception 7 4" << "exception 7 0" << hexBytes(TCP_READ_44)
            << hexBytes(TCP_EXCEPTION_4) << hexBytes(TCP_IS_7044);
    }
    void fault_showsOnTheWire()
    {
        QFETCH(QStringList, option);
        QFETCH(QString, on);
        QFETCH(QString, off);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, faulty);
        QFETCH(QByteArray, normal);
        // The order covers both ways of switching: the fault is there from the start option, goes
        // with the off command and returns with the on command, all in one running process.
        QVERIFY(open(option));
        QCOMPARE(m_link.exchange(request, faulty.size()).toHex(' '), faulty.toHex(' '));
        // The peer repeats an accepted command after "ok: ". Waiting for that reply makes sure the
        // switch has happened before the next request is sent.
        QCOMPARE(m_peer.command(off), "ok: " + off);
        QCOMPARE(m_link.exchange(request, normal.size()).toHex(' '), normal.toHex(' '));
        QCOMPARE(m_peer.command(on), "ok: " + on);
        QCOMPARE(m_link.exchange(request, faulty.size()).toHex(' '), faulty.toHex(' '));
    }

    void twice_copyComesLaterAndHoldsNothingBack_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("firstAnswer");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QByteArray>("secondAnswer");
        QTest::newRow("RTU") << QStringList{} << hexBytes(READ_3_R0) << hexBytes(IS_3000) << hexBytes(READ_5_R0) << hexBytes(IS_5000);
        QTest::newRow("TCP") << tcp() << hexBytes(TCP_ECHO) << hexBytes(TCP_ECHO) << hexBytes(TCP_READ_44) << hexBytes(TCP_IS_7044);
    }
    void twice_copyComesLaterAndHoldsNothingBack()
    {
        QFETCH(QStringList, option);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, firstAnswer);
        QFETCH(QByteArray, second);
        QFETCH(QByteArray, secondAnswer);
        // Has to be well above the time the second request takes to be answered, or the first
        // answer's copy could arrive before it and upset the expected order.
        constexpr int TWICE_MS = 1500;
        QVERIFY(open(option + QStringList{"--twice", QString::number(TWICE_MS)}));

        QElapsedTimer sinceFirst;
        // Started before the send, so the measured time can only be longer than the peer's own.
        // The lower bound checked below therefore cannot fail through a slow machine.
        sinceFirst.start();
        QVERIFY(m_link.send(first));
        // receive() and not exchange(), which would wait for silence and use up part of the 1500
        // ms in which the second request must be served.
        QCOMPARE(m_link.receive(firstAnswer.size(), ANSWER_MS).toHex(' '), firstAnswer.toHex(' '));
        // The next answer comes before the first one's copy, which waits on
        // its own.
        QVERIFY(m_link.send(second));
        QCOMPARE(m_link.receive(secondAnswer.size(), ANSWER_MS).toHex(' '), secondAnswer.toHex(' '));
        QCOMPARE(m_link.receive(firstAnswer.size(), ANSWER_MS).toHex(' '), firstAnswer.toHex(' '));
        // The copy cannot leave before the request arrived plus TWICE_MS.
        QVERIFY2(sinceFirst.elapsed() >= TWICE_MS, qPrintable(QString::number(sinceFirst.elapsed())));
        // The full order on the wire is first, second, copy of the first, copy of the second.
        QCOMPARE(m_link.receive(secondAnswer.size(), ANSWER_MS).toHex(' '), secondAnswer.toHex(' '));

        QCOMPARE(m_peer.command("twice 0"), QString("ok: twice 0"));
        QVERIFY(m_link.send(first));
        QCOMPARE(m_link.receive(firstAnswer.size(), ANSWER_MS).toHex(' '), firstAnswer.toHex(' '));
        // Waits 1500 + 500 = 2000 ms for a single byte, longer than a copy would take, to show
        // that twice 0 has ended the copies.
        QCOMPARE(m_link.receive(1, TWICE_MS + QUIET_MS).toHex(' '), QByteArray());
    }

    void delay_answersLeaveLateInRequestOrder_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("firstAnswer");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QByteArray>("secondAnswer");
        QTest::newRow("RTU") << QStringList{} << hexBytes(READ_3_R0) << hexBytes(IS_3000) << hexBytes(READ_5_R0) << hexBytes(IS_5000);
        QTest::newRow("TCP") << tcp() << hexBytes(TCP_ECHO) << hexBytes(TCP_ECHO) << hexBytes(TCP_READ_44) << hexBytes(TCP_IS_7044);
    }
    void delay_answersLeaveLateInRequestOrder()
    {
        QFETCH(QStringList, option);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, firstAnswer);
        QFETCH(QByteArray, second);
        QFETCH(QByteArray, secondAnswer);
        constexpr int DELAY_MS = 800;
        QVERIFY(open(option + QStringList{"--delay", QString::number(DELAY_MS)}));

        // A master that gave up on the first request sends the next one; the
        // answers come each late, the first one's in the second's place.
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        QVERIFY(m_link.send(first));
        // Nothing may come within 800 / 4 = 200 ms. That also leaves about 600 ms to send the
        // second request while the first is still unanswered.
        QCOMPARE(m_link.receive(1, DELAY_MS / 4).toHex(' '), QByteArray());
        QVERIFY(m_link.send(second));
        QCOMPARE(m_link.receive(firstAnswer.size(), ANSWER_MS).toHex(' '), firstAnswer.toHex(' '));
        QVERIFY2(sinceFirst.elapsed() >= DELAY_MS, qPrintable(QString::number(sinceFirst.elapsed())));
        // Delays add up because requests are served one after the other. The second answer comes
        // at 1600 ms at the earliest; delays running side by side would bring it at about 1000.
        QCOMPARE(m_link.receive(secondAnswer.size(), ANSWER_MS).toHex(' '), secondAnswer.toHex(' '));
        // The relay was busy with the first answer before it took the second.
        QVERIFY2(sinceFirst.elapsed() >= 2 * DELAY_MS, qPrintable(QString::number(sinceFirst.elapsed())));

        QCOMPARE(m_peer.command("delay 0"), QString("ok: delay 0"));
        // exchange() also checks the silence afterwards, so no delayed answer may still be on its
        // way.
        QCOMPARE(m_link.exchange(first, firstAnswer.size()).toHex(' '), firstAnswer.toHex(' '));
    }

    void noise_isOneBurstOfBytes()
    {
        QVERIFY(open({}));
        QCOMPARE(m_peer.command("noise 40"), QString("ok: noise 40"));
        // Only the number of bytes is compared, as their values are not fixed. The wait for one
        // more byte shows that the burst ends at 40, and the read after it that the relays still
        // answer.
        QCOMPARE(m_link.receive(40, ANSWER_MS).size(), 40);
        QCOMPARE(m_link.receive(1, QUIET_MS).size(), 0);
        QCOMPARE(m_link.exchange(hexBytes(READ_3_R0), 7).toHex(' '), hexBytes(IS_3000).toHex(' '));
    }

    void gateway_blockAndSliceReads_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QStringList>("commands");  // after the start
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        // Decides which answer the test builds: 0 the register values, -1 silence, anything else
        // that exception code.
        QTest::addColumn<int>("exception");  // 0: the values, -1: no answer

        const QStringList none;
        const QStringList silent5{"--silent", "5"};
        const QStringList silent5Exception{"--silent", "5", "--gateway-silent-mode", "exception"};
        QTest::newRow("healthy, 0..99") << none << none << 0 << 100 << 0;
        QTest::newRow("5 silent, 0..99 times out") << silent5 << none << 0 << 100 << -1;
        QTest::newRow("5 silent, 0..99 target failed") << silent5Exception << none << 0 << 100 << 0x0B;
        // Starts in the silent mode and changes it by command, so the answer must follow the mode
        // in force when the read arrives.
        QTest::newRow("5 silent, switched to exceptions")
            << silent5 << QStringList{"gateway-silent-mode exception"} << 0 << 100 << 0x0B;
        QTest::newRow("5 silent by command, 0..99") << none << QStringList{"silent 5 on"} << 0 << 100 << -1;
        // Registers 0 to 16 are all slave 3's, so the silent slave 5 does not matter. Two rows
        // further on, 16..17 includes one register of slave 5, and that is enough to lose the
        // whole read.
        QTest::newRow("5 silent, 3's slice 0..16") << silent5 << none << 0 << 17 << 0;
        QTest::newRow("5 silent, 7's slice 44..99") << silent5 << none << 44 << 56 << 0;
        QTest::newRow("5 silent, 16..17 crosses into 5's") << silent5 << none << 16 << 2 << -1;
        QTest::newRow("5 silent, 43..44 crosses out of 5's") << silent5Exception << none << 43 << 2 << 0x0B;
        QTest::newRow("5 silent, target failed, 7's slice") << silent5Exception << none << 44 << 56 << 0;
        QTest::newRow("3 silent, 5's and 7's 17..99") << QStringList{"--silent", "3"} << none << 17 << 83 << 0;
        // 90 + 11 = 101, so the read would end at register 100, one past the last.
        QTest::newRow("past register 99") << none << none << 90 << 11 << 0x02;
        // This read also runs past register 99, yet the answer is 3 and not 2: the count is judged
        // before the address range.
        QTest::newRow("126 registers") << none << none << 0 << 126 << 0x03;
        QTest::newRow("exception 4 from 7, 0..99") << QStringList{"--exception", "7:4"} << none << 0 << 100 << 0x04;
        QTest::newRow("exception 4 from 7, 0..43") << QStringList{"--exception", "7:4"} << none << 0 << 44 << 0;
    }
    void gateway_blockAndSliceReads()
    {
        QFETCH(QStringList, option);
        QFETCH(QStringList, commands);
        QFETCH(int, first);
        QFETCH(int, count);
        QFETCH(int, exception);
        QVERIFY(open(tcp(option)));
        for (const QString &c : commands)
            QCOMPARE(m_peer.command(c), "ok: " + c);
        // The nested choice follows the exception column. Transaction 7 is used for request and
        // answer alike, since the gateway must return the number it was given.
        const QByteArray answer = exception < 0 ? QByteArray()
            : exception ? tcpException(7, 3, exception)
                        : tcpValues(7, first, count);
        QCOMPARE(m_link.exchange(tcpRead(7, first, count), answer.size()).toHex(' '), answer.toHex(' '));
        // The connection stays in use: the next request gets its own answer,
        // and nothing left over from this one.
        QCOMPARE(m_link.exchange(hexBytes(TCP_ECHO), 12).toHex(' '), hexBytes(TCP_ECHO).toHex(' '));
    }

    void gateway_rawAnswers_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("return query data") << QStringList{} << hexBytes(TCP_ECHO) << hexBytes(TCP_ECHO);
        QTest::newRow("other diagnostics")
            << QStringList{} << hexBytes("00 08 00 00 00 06 01 08 00 0A 00 00") << hexBytes("00 08 00 00 00 03 01 88 01");
        // Only unit 1 stands behind the gateway. The exception names the unit that was asked for,
        // 02, with code 0A.
        QTest::newRow("unit 2, path unavailable")
            << QStringList{} << hexBytes("00 06 00 00 00 06 02 03 00 00 00 01") << hexBytes("00 06 00 00 00 03 02 83 0A");
        QTest::newRow("input registers")
            << QStringList{} << hexBytes("00 07 00 00 00 06 01 04 00 00 00 01") << hexBytes("00 07 00 00 00 03 01 84 01");
        // Register 0x14 = 20 is slave 5's, so its silence fails writes as it does reads. The
        // function comes back as 06 | 80 = 86.
        QTest::newRow("write to 5's slice, 5 silent, target failed")
            << QStringList{"--silent", "5", "--gateway-silent-mode", "exception"}
            << hexBytes("00 08 00 00 00 06 01 06 00 14 00 01") << hexBytes("00 08 00 00 00 03 01 86 0B");
        QTest::newRow("write to 5's slice, 5 silent")
            << QStringList{"--silent", "5"} << hexBytes("00 08 00 00 00 06 01 06 00 14 00 01") << QByteArray();
    }
    void gateway_rawAnswers()
    {
        QFETCH(QStringList, option);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QVERIFY(open(tcp(option)));
        QCOMPARE(m_link.exchange(request, answer.size()).toHex(' '), answer.toHex(' '));
    }

    void gateway_writeIsReadBack()
    {
        QVERIFY(open(tcp()));
        const QByteArray write = hexBytes("00 04 00 00 00 06 01 06 00 14 00 FF");
        QCOMPARE(m_link.exchange(write, write.size()).toHex(' '), write.toHex(' '));
        // Reads one register to each side of the written one: 13 9B = 5019, the new 00 FF, and 13
        // 9D = 5021. A write that hit the wrong register would show here.
        QCOMPARE(m_link.exchange(hexBytes("00 05 00 00 00 06 01 03 00 13 00 03"), 15).toHex(' '),
                 hexBytes("00 05 00 00 00 09 01 03 06 13 9B 00 FF 13 9D").toHex(' '));
    }

    // Answers longer than a table by hand holds, read by a master of
    // another library (libmodbus).
    void mbpoll_readsWhatTheRelaysHold_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<int>("slave");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::newRow("RTU, 125 registers of 7") << QStringList{} << 7 << 100 << 125;
        // 65411 + 125 - 1 = 65535, the last register there is. Its value wraps: 3000 + 65535 =
        // 68535, less 65535 is 3000.
        QTest::newRow("RTU, 125 registers of 3 to the last") << QStringList{} << 3 << 65411 << 125;
        QTest::newRow("TCP, 0..99") << tcp() << 1 << 0 << 100;
    }
    void mbpoll_readsWhatTheRelaysHold()
    {
        QFETCH(QStringList, option);
        QFETCH(int, slave);
        QFETCH(int, first);
        QFETCH(int, count);
        const QString mbpoll = QStandardPaths::findExecutable("mbpoll");
        if (mbpoll.isEmpty())
            QSKIP("mbpoll is not installed (tools/install-deps.sh)");
        // Starts the peer directly and not through open(), because mbpoll has to be the only one
        // reading the line; m_link would take bytes from it.
        QVERIFY2(m_peer.start(option), qPrintable(m_peer.errorString()));
        // -0 makes mbpoll count registers from 0 as the frames do, since its own numbering starts
        // at 1. -1 asks for one poll; without it the program would go on polling and never finish.
        QStringList args{"-a", QString::number(slave), "-0", "-1", "-o", "2", "-r", QString::number(first),
                         "-c", QString::number(count)};
        if (m_peer.port())
            args << "-m" << "tcp" << "-p" << QString::number(m_peer.port()) << "127.0.0.1";
        else
            args << "-m" << "rtu" << "-b" << "57600" << "-P" << "none" << m_peer.ptyPath();
        QProcess p;
        // Error messages go into the same output, so a failed run prints the reason along with the
        // exit code check.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(mbpoll, args);
        QVERIFY(p.waitForFinished(ANSWER_MS));
        const QString output = QString::fromUtf8(p.readAll());
        QVERIFY2(p.exitCode() == 0, qPrintable(output));
        QMap<int, int> values;
        // Takes the register and its value from lines such as "[100]: 7100". The multiline option
        // lets ^ match at each line and not just at the start of the output.
        static const QRegularExpression line(R"(^\[(\d+)\]:\s+(\d+))", QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(output); it.hasNext();) {
            const auto m = it.next();
            values.insert(m.captured(1).toInt(), m.captured(2).toInt());
        }
        // The map holds one entry per register number, so the right size means that no register is
        // missing from the output or listed twice in another's place.
        QCOMPARE(values.size(), count);
        for (int r = first; r < first + count; ++r) {
            // Slave 1 is the gateway's unit, where the slice decides the owner; on the RTU line
            // the slave asked is the owner. The default of -1 below cannot equal a register value.
            const int owner = slave != 1 ? slave : r <= 16 ? 3 : r <= 43 ? 5 : 7;
            QCOMPARE(values.value(r, -1), (owner * 1000 + r) % 65535);
        }
    }

    void status_namesTheFaultsInForce_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("status");
        QTest::newRow("RTU, none") << QStringList{} << QStringList{}
                                   << "ok: status: twice 0, delay 0, echo off, no-diagnostics off, twin none, "
                                      "silent none, exception none";
        // Repeated --silent options add up, and "silent 3 off" removes only slave 3, so 7 remains.
        // The commands add to the faults set by option.
        QTest::newRow("RTU, by option and command")
            << QStringList{"--twice", "250", "--silent", "7", "--silent", "3", "--exception", "5:6"}
            << QStringList{"twin 5 on", "echo on", "silent 3 off", "delay 40", "no-diagnostics on"}
            << "ok: status: twice 250, delay 40, echo on, no-diagnostics on, twin 5, silent 7, exception 5:6";
        // Slaves are listed together, separated by commas, and the gateway's mode appears only
        // here, since an RTU line has none.
        QTest::newRow("TCP") << tcp({"--silent", "5", "--gateway-silent-mode", "exception"}) << QStringList{"silent 7 on"}
                             << "ok: status: twice 0, delay 0, echo off, no-diagnostics off, twin none, "
                                "silent 5,7, exception none, gateway-silent-mode exception";
    }
    void status_namesTheFaultsInForce()
    {
        QFETCH(QStringList, option);
        QFETCH(QStringList, commands);
        QFETCH(QString, status);
        // No link is opened: commands and their replies go through the peer process, not over the
        // wire.
        QVERIFY2(m_peer.start(option), qPrintable(m_peer.errorString()));
        for (const QString &c : commands)
            QCOMPARE(m_peer.command(c), "ok: " + c);
        QCOMPARE(m_peer.command("status"), status);
    }

    // A refused command leaves the faults as they were and the relays running.
    void commands_badOnesAreRefused_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QString>("command");
        // -1 and 60001 lie just outside the accepted range of 0 to 60000, so a limit that is off
        // by one is noticed.
        QTest::newRow("twice below 0") << QStringList{} << "twice -1";
        QTest::newRow("twice above 60000") << QStringList{} << "twice 60001";
        QTest::newRow("twice in words") << QStringList{} << "twice soon";
        QTest::newRow("delay above 60000") << QStringList{} << "delay 60001";
        QTest::newRow("twin of a slave not on the line") << QStringList{} << "twin 9 on";
        QTest::newRow("twin neither on nor off") << QStringList{} << "twin 3 maybe";
        QTest::newRow("silent without a slave") << QStringList{} << "silent on";
        // An exception code is a single byte in the frame, and 256 does not fit in one.
        QTest::newRow("exception code 256") << QStringList{} << "exception 3 256";
        QTest::newRow("no noise") << QStringList{} << "noise 0";
        QTest::newRow("unknown") << QStringList{} << "explode";
        QTest::newRow("RTU gateway mode") << QStringList{} << "gateway-silent-mode exception";
        QTest::newRow("TCP noise") << tcp() << "noise 4";
        QTest::newRow("TCP twin") << tcp() << "twin 3 on";
        // Slaves 3, 5 and 7 own the gateway's registers. Slave 4 owns none, so its silence could
        // not show in any answer.
        QTest::newRow("TCP silent slave with no slice") << tcp() << "silent 4 on";
        QTest::newRow("TCP gateway mode in words") << tcp() << "gateway-silent-mode sometimes";
    }
    void commands_badOnesAreRefused()
    {
        QFETCH(QStringList, option);
        QFETCH(QString, command);
        QVERIFY2(m_peer.start(option), qPrintable(m_peer.errorString()));
        // The status line names all faults in force, so comparing it before and after shows that a
        // refused command changed none. That the second one is answered at all shows that the
        // relays still run.
        const QString before = m_peer.command("status");
        QVERIFY(before.startsWith("ok: status: "));
        const QString refused = m_peer.command(command);
        QVERIFY2(refused.startsWith("error: "), qPrintable(refused));
        QCOMPARE(m_peer.command("status"), before);
    }

    void options_badOnesEndTheStart_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::newRow("twice above 60000") << QStringList{"--twice", "60001"};
        QTest::newRow("exception without a code") << QStringList{"--exception", "3"};
        QTest::newRow("silent slave not on the line") << QStringList{"--slaves", "3", "--silent", "5"};
        QTest::newRow("echo in words") << QStringList{"--echo", "yes"};
        QTest::newRow("option without a value") << QStringList{"--delay"};
        QTest::newRow("unknown option") << QStringList{"--explode", "1"};
    }
    void options_badOnesEndTheStart()
    {
        QFETCH(QStringList, option);
        QVERIFY(!m_peer.start(option));
        QProcess &p = m_peer.process();
        // waitForFinished() returns false for a process that has already ended, so the state is
        // looked at first.
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(ANSWER_MS));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // Bad options end in exit code 2, which sets them apart from the 0 of an orderly end in
        // lifetime_endsByItself().
        QCOMPARE(p.exitCode(), 2);
    }

    void lifetime_endsByItself_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QString>("how");
        QTest::newRow("RTU, standard input closed") << QStringList{} << "eof";
        QTest::newRow("TCP, standard input closed") << tcp() << "eof";
        QTest::newRow("RTU, SIGTERM") << QStringList{} << "term";
        // "wait" matches neither branch of the test: nothing is done to the process, and the
        // one-second limit has to end it within ANSWER_MS.
        QTest::newRow("RTU, time limit") << QStringList{"--max-seconds", "1"} << "wait";
        QTest::newRow("TCP, time limit") << tcp({"--max-seconds", "1"}) << "wait";
    }
    void lifetime_endsByItself()
    {
        QFETCH(QStringList, option);
        QFETCH(QString, how);
        // Opens the link as well, so the relays have to end while a master is still connected.
        QVERIFY(open(option));
        QProcess &p = m_peer.process();
        // Closing the write channel gives the script end-of-file on standard input, as happens
        // when the program that started it goes away. That keeps relays from being left behind.
        if (how == "eof")
            p.closeWriteChannel();
        else if (how == "term")
            p.terminate();
        QVERIFY(p.waitForFinished(ANSWER_MS));
        // A process killed by an unhandled SIGTERM would be reported as CrashExit, so this row
        // passes only if the script catches the signal and leaves in its own way.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFaultyRelays)
#include "tst_faulty_relays.moc"

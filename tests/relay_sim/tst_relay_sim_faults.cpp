// The simulator's faults as a master that is not ours sees them: mbpoll for
// whole exchanges, and raw frames written out by hand (checksums worked out
// apart from this code) where a master library would hide the bytes. Faults
// are switched by start option and by a line on the simulator's standard
// input, which it acknowledges.

#include <QtTest>

#include <QFileInfo>
#include <QTemporaryDir>

#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"
#include "RelaySimProcess.h"

using relaysim::hexBytes;
using relaysim::MbpollResult;
using relaysim::RawLink;

namespace {

// The longest wait for bytes that must come. It has to stay above the waits that tests ask of the
// simulator, the longest being the 5000 ms delay, or a late but correct answer would count as
// missing.
constexpr int ANSWER_MS = 10000;  // any answer that comes at all comes within this
// The waits in the tests lie on both sides of this. It must stay above the 50 ms spacing of a
// repeated answer, or a stray copy would go unseen, and below the 1000 ms delay, during which a
// test expects a silent line.
constexpr int QUIET_MS = 300;     // nothing more follows a frame for this long

// Frames on the RTU line, checksum low byte first.
const char *const READ_TK3_HDA = "03 03 00 09 00 01 55 EA";
// Slave 3, function 3, two data bytes, then 00 64, which is 100, and the checksum. The whole frame
// is 7 bytes, a length some tests rely on when they read it in pieces.
const char *const TK3_HDA_IS_100 = "03 03 02 00 64 C0 6F";
const char *const READ_TK3_ATA_S1 = "03 03 00 01 00 01 D4 28";
// The value bytes 05 78 make 0x0578, or 1400. It differs from the 100 in the other answer, so two
// answers that arrive in the wrong order cannot be mistaken for each other.
const char *const TK3_ATA_S1_IS_1400 = "03 03 02 05 78 C2 F6";
const char *const TK3_RETURN_QUERY_DATA = "03 08 00 00 A5 37 DB 6F";  // its answer is the same

// One gateway exchange: MBAP header (transaction, protocol 0, length, unit), then the PDU.
const char *const TCP_ECHO_1 = "00 01 00 00 00 06 01 08 00 00 A5 37";
// The echoes differ in transaction number and in data, so a lost, repeated or reordered answer
// shows up in a byte comparison.
const char *const TCP_ECHO_2 = "00 02 00 00 00 06 01 08 00 00 12 34";
const char *const TCP_ECHO_3 = "00 03 00 00 00 06 01 08 00 00 FF 00";
const char *const TCP_READ_TK3_HDA = "00 0A 00 00 00 06 01 03 00 03 00 01";
// The length field counts what follows it: unit, function, byte count and two value bytes make 5.
// The transaction number 00 0A comes back from the request.
const char *const TCP_TK3_HDA_IS_100 = "00 0A 00 00 00 05 01 03 02 00 64";

} // namespace

// Each test starts its own simulator process through m_sim with the fault already on, talks to it
// as a master would, and changes the fault with command() while it runs. What m_sim.line() returns
// depends on the transport: a device path for RTU, a port number for the gateway. Most faults are
// tested as on, off, on, so that both the start option and the command are shown to work in both
// directions.
class TestRelaySimFaults : public QObject
{
    Q_OBJECT

    relaysim::Process m_sim;

    // RTU: slave, register, mbpoll options; TCP: register, options. A
    // value to write goes after the line.
    MbpollResult request(const QString &transport, const QStringList &args, const QString &write = {})
    {
        // The argument lists differ in shape. RTU uses args[0] as slave and args[1] as register,
        // with options from index 2; the gateway has no slave, so its options start at index 1. A
        // row whose list does not fit its transport would be read wrongly or run off the end.
        QStringList line = transport == "rtu"
            ? relaysim::rtuArgs(m_sim.line(), args[0].toInt(), args[1].toInt(), args.mid(2))
            : relaysim::tcpArgs(m_sim.line(), args[0].toInt(), args.mid(1));
        if (!write.isEmpty())
            line << write;
        return relaysim::mbpoll(line);
    }

    // The expected text is a regular expression, not plain text, so brackets in a row's pattern
    // must be escaped. It may match anywhere in the output.
    static bool sees(const MbpollResult &r, const QString &expected)
    {
        return r.output.contains(QRegularExpression(expected));
    }

    // Everything that comes back to a request: as many bytes as expected,
    // waited for as long as any answer takes, and whatever follows them
    // within QUIET_MS.
    static QByteArray reply(RawLink &link, const QByteArray &request, int expected)
    {
        // A failed send gives text that matches no expected frame, so the caller's comparison
        // fails even where an empty reply is expected.
        if (!link.send(request))
            return "(not sent)";
        const QByteArray got = link.receive(expected, ANSWER_MS);
        // One byte more than expected is enough to make the comparison fail, so a surplus answer
        // is caught without knowing its length. This wait also makes each exchange last until the
        // line has been quiet.
        return got + link.receive(1, QUIET_MS);
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so the raw frame tests do not run either
        // when mbpoll is absent.
        if (relaysim::mbpollPath().isEmpty())
            QSKIP("mbpoll is not installed (tools/install-deps.sh)");
    }

    // Qt Test calls this after every data row, also when a QVERIFY or QCOMPARE has returned early
    // from the test. The next row therefore starts a new simulator and inherits no faults, written
    // registers or open line.
    void cleanup() { m_sim.stop(); }

    void fault_isSwitchedByOptionAndByCommand_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QString>("off");
        QTest::addColumn<QString>("on");
        QTest::addColumn<QStringList>("request");  // RTU: slave, register, options; TCP: register, options
        QTest::addColumn<QString>("write");        // the value written, none for a read
        QTest::addColumn<QString>("faulty");       // what the master prints under the fault
        QTest::addColumn<QString>("normal");       // and without it

        const QString timedOut = "Connection timed out";
        // The register number replaces %1 later, through arg(). The closing \b keeps 100 from
        // matching the start of 1000.
        const QString hda = QString(R"(\[%1\]:\s+100\b)");
        const QStringList rtuTk3Hda{"3", QString::number(Address_TK3_HDA)};
        // mbpoll's -o sets its time limit in seconds, so the silent relay costs 0.3 s for each
        // faulty read. The same limit holds for the normal read in between, which must be answered
        // within it.
        QTest::newRow("RTU TK4 silent")
            << "rtu" << QStringList{"--silent", "TK4"} << "silent TK4 off" << "silent TK4 on"
            << QStringList{"5", QString::number(Address_TK4_HDA), "-o", "0.3"} << QString() << timedOut
            << hda.arg(Address_TK4_HDA);
        QTest::newRow("RTU all silent")
            << "rtu" << QStringList{"--silent", "ALL"} << "silent ALL off" << "silent ALL on"
            << QStringList{"7", QString::number(Address_TK9_HDA), "-o", "0.3"} << QString() << timedOut
            << hda.arg(Address_TK9_HDA);
        // The fault has no off word: 0 as the slave number switches it off.
        QTest::newRow("RTU answer from slave 9")
            << "rtu" << QStringList{"--wrong-slave", "9"} << "wrong-slave 0" << "wrong-slave 9" << rtuTk3Hda
            << QString() << "Response not from requested slave" << hda.arg(Address_TK3_HDA);
        QTest::newRow("RTU every answer with a bad checksum")
            << "rtu" << QStringList{"--bad-crc", "1"} << "bad-crc 0" << "bad-crc 1" << rtuTk3Hda << QString()
            << "Invalid CRC" << hda.arg(Address_TK3_HDA);
        // Exception 11 is the Modbus code for a gateway target that failed to respond. The value
        // written, 100, is what the register holds at the start, so the accepted write in the
        // middle changes nothing.
        QTest::newRow("RTU write refused, target failed")
            << "rtu" << QStringList{"--write-exception", "11"} << "write-exception 0" << "write-exception 11"
            << rtuTk3Hda << "100" << "Target device failed to respond" << "Written 1 references";
        // The command names the register as 9 while the read uses Address_TK3_HDA. Both must mean
        // the same register, or the faulty read would still give 100.
        QTest::newRow("RTU register answering 65535")
            << "rtu" << QStringList{"--answer-ffff", "TK3:9"} << "answer-ffff TK3:9 off" << "answer-ffff TK3:9 on"
            << rtuTk3Hda << QString() << QString(R"(\[%1\]:\s+65535\b)").arg(Address_TK3_HDA)
            << hda.arg(Address_TK3_HDA);
        // Sensor 7 sets BIT_6, since bits count from 0. BIT_15 is set along with the sensor's own
        // bit on the TK9, where the rows for the TK3 and TK4 have BIT_8. Without the fault the
        // whole word reads 0.
        QTest::newRow("RTU failed TK9 sensor 7")
            << "rtu" << QStringList{"--fail", "TK9:7"} << "fail TK9:7 off" << "fail TK9:7 on"
            << QStringList{"7", QString::number(Address_TK9_ST_FALHA)} << QString()
            << QString(R"(\[%1\]:\s+%2\b)").arg(Address_TK9_ST_FALHA).arg(BIT_6 | BIT_15)
            << QString(R"(\[%1\]:\s+0\b)").arg(Address_TK9_ST_FALHA);
        // The refusal comes back as Modbus exception 3, illegal data value, for a temperature that
        // is accepted once the fault is off.
        QTest::newRow("RTU TK3 refusing test temperatures")
            << "rtu" << QStringList{"--refuse-test", "TK3"} << "refuse-test TK3 off" << "refuse-test TK3 on"
            << QStringList{"3", QString::number(Address_TK3_TEMP_S1)} << "1450" << "Illegal data value"
            << "Written 1 references";
        // Firmware has no off form either. The normal state is restored by setting 1536, the value
        // that the last column expects.
        QTest::newRow("RTU TK4 firmware 1280")
            << "rtu" << QStringList{"--firmware", "TK4", "1280"} << "firmware TK4 1536" << "firmware TK4 1280"
            << QStringList{"5", QString::number(Address_TK4_FIRMWARE)} << QString()
            << QString(R"(\[%1\]:\s+1280\b)").arg(Address_TK4_FIRMWARE)
            << QString(R"(\[%1\]:\s+1536\b)").arg(Address_TK4_FIRMWARE);
        // The option covers ALL, but the commands name only the TK9. The row passes only if one
        // model can be taken out of a fault that was set for all of them.
        QTest::newRow("TCP TK9 refusing test temperatures")
            << "tcp" << QStringList{"--refuse-test", "ALL"} << "refuse-test TK9 off" << "refuse-test TK9 on"
            << QStringList{QString::number(Read_TK9_TEMP_S1)} << "2450" << "Illegal data value"
            << "Written 1 references";
        // Zero is a firmware value like any other here and does not mean off: the faulty read must
        // show 0 and the normal one 1536.
        QTest::newRow("TCP TK3 firmware 0")
            << "tcp" << QStringList{"--firmware", "TK3", "0"} << "firmware TK3 1536" << "firmware TK3 0"
            << QStringList{QString::number(Read_TK3_FIRMWARE)} << QString()
            << QString(R"(\[%1\]:\s+0\b)").arg(Read_TK3_FIRMWARE)
            << QString(R"(\[%1\]:\s+1536\b)").arg(Read_TK3_FIRMWARE);
        QTest::newRow("TCP all silent")
            << "tcp" << QStringList{"--silent", "ALL"} << "silent ALL off" << "silent ALL on"
            << QStringList{QString::number(Read_TK3_HDA), "-o", "0.3"} << QString() << timedOut
            << hda.arg(Read_TK3_HDA);
        QTest::newRow("TCP write refused, target failed")
            << "tcp" << QStringList{"--write-exception", "11"} << "write-exception 0" << "write-exception 11"
            << QStringList{QString::number(Read_TK4_HDA)} << "100" << "Target device failed to respond"
            << "Written 1 references";
        // An answer 1500 ms late misses the master's 0.3 s limit, so to mbpoll it looks the same
        // as a silent relay.
        QTest::newRow("TCP answers later than the time limit")
            << "tcp" << QStringList{"--delay", "1500"} << "delay 0" << "delay 1500"
            << QStringList{QString::number(Read_TK9_HDA), "-o", "0.3"} << QString() << timedOut
            << hda.arg(Read_TK9_HDA);
    }
    void fault_isSwitchedByOptionAndByCommand()
    {
        QFETCH(QString, transport);
        QFETCH(QStringList, option);
        QFETCH(QString, off);
        QFETCH(QString, on);
        QFETCH(QStringList, request);
        QFETCH(QString, write);
        QFETCH(QString, faulty);
        QFETCH(QString, normal);
        QStringList args{"--no-drift"};
        // Port 0 lets the system choose a free port, so runs side by side do not collide. The port
        // chosen is read back through m_sim.line().
        if (transport == "tcp")
            args << "--tcp" << "127.0.0.1:0";
        QVERIFY(m_sim.start(args + option));

        // The fetched column named request hides the method of that name, so the call needs
        // this->.
        MbpollResult r = this->request(transport, request, write);
        QVERIFY2(sees(r, faulty), qPrintable(r.output));
        // The acknowledgement repeats the command. Waiting for it puts the switch before the next
        // request; without that wait the request could still meet the old state.
        QCOMPARE(m_sim.command(off), "ok: " + off);
        r = this->request(transport, request, write);
        QVERIFY2(sees(r, normal), qPrintable(r.output));
        // Switching on again by command covers the direction that the start option cannot, since
        // the fault was in force from the start.
        QCOMPARE(m_sim.command(on), "ok: " + on);
        r = this->request(transport, request, write);
        QVERIFY2(sees(r, faulty), qPrintable(r.output));
    }

    // A fault that a guided test sees in the relay's states: a test
    // temperature written, then the state read under the fault, without it
    // (switched off by its command) and under it again.
    void stateFault_isSwitchedByOptionAndByCommand_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QString>("off");
        QTest::addColumn<QString>("on");
        QTest::addColumn<int>("slave");        // RTU; the gateway takes register-table indices
        QTest::addColumn<int>("temperature");  // register
        // Temperatures are in tenths of a degree, like the fault's offset. In the first row 1460
        // is 146.0 degC and TK3:50 lowers the trip setpoint by 5.0 degC: the countdown bit is set
        // with the fault and clear without it, which needs a setpoint above 146.0 and no higher
        // than 151.0.
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("state");        // register
        QTest::addColumn<int>("faulty");
        QTest::addColumn<int>("normal");
        // The countdown follows T >= DTA with no band, so it tells a moved
        // trip setpoint either way.
        QTest::newRow("RTU TK3 trip 5.0 degC early")
            << "rtu" << QStringList{"--pickup-early", "TK3:50"} << "pickup-early TK3:0" << "pickup-early TK3:50" << 3
            << Address_TK3_TEMP_S2 << 1460 << Address_TK3_ST_PRE_DES << (BIT_1 | BIT_8) << 0;
        // Here the fault clears the bits instead of setting them. At 251.0 degC the countdown runs
        // normally, so the setpoint is at most 251.0; raised by 3.0 it must lie above the written
        // temperature, so it is also more than 248.0.
        QTest::newRow("RTU TK9 trip 3.0 degC late")
            << "rtu" << QStringList{"--pickup-late", "TK9:30"} << "pickup-late TK9:0" << "pickup-late TK9:30" << 7
            << Address_TK9_TEMP_S4 << 2510 << Address_TK9_ST_PRE_DES << 0 << (BIT_3 | BIT_15);
        // The sensor counts as failed although a valid test temperature has been written to it:
        // sensor 2 gives BIT_1, together with BIT_8.
        QTest::newRow("RTU TK4 sensor 2 failed under a test temperature")
            << "rtu" << QStringList{"--fail", "TK4:2"} << "fail TK4:2 off" << "fail TK4:2 on" << 5
            << Address_TK4_TEMP_S2 << 1500 << Address_TK4_ST_FALHA << (BIT_1 | BIT_8) << 0;
        // Slave 0 only fills the column, as the gateway branch does not use it. The casts are
        // needed because Qt Test requires a row's values to have exactly the type of their column,
        // here int. Sensor 9 takes BIT_8, with BIT_15 beside it.
        QTest::newRow("TCP TK9 sensor 9 failed under a test temperature")
            << "tcp" << QStringList{"--fail", "TK9:9"} << "fail TK9:9 off" << "fail TK9:9 on" << 0
            << int(Read_TK9_TEMP_S9) << 2450 << int(Read_TK9_ST_FALHA) << (BIT_8 | BIT_15) << 0;
        // The option moves the setpoint of every model and the command sets only the TK4 back to
        // 0, so a single model must be adjustable after ALL.
        QTest::newRow("TCP TK4 trip 5.0 degC early")
            << "tcp" << QStringList{"--pickup-early", "ALL:50"} << "pickup-early TK4:0" << "pickup-early TK4:50" << 0
            << int(Read_TK4_TEMP_S1) << 1460 << int(Read_TK4_ST_PRE_DES) << (BIT_0 | BIT_8) << 0;
    }
    void stateFault_isSwitchedByOptionAndByCommand()
    {
        QFETCH(QString, transport);
        QFETCH(QStringList, option);
        QFETCH(QString, off);
        QFETCH(QString, on);
        QFETCH(int, slave);
        QFETCH(int, temperature);
        QFETCH(int, written);
        QFETCH(int, state);
        QFETCH(int, faulty);
        QFETCH(int, normal);
        const bool rtu = transport == "rtu";
        QStringList args{"--no-drift"};
        if (!rtu)
            args << "--tcp" << "127.0.0.1:0";
        QVERIFY(m_sim.start(args + option));
        // Builds the arguments for one register on either transport. The write adds its value at
        // the end, and the state reads use the same list without one.
        auto mbpollArgs = [&](int reference) {
            return rtu ? relaysim::rtuArgs(m_sim.line(), slave, reference) : relaysim::tcpArgs(m_sim.line(), reference);
        };
        // A failed read gives -1, which no unsigned 16-bit register can hold, so it cannot pass
        // for a state of 0.
        auto read = [&] { return relaysim::mbpoll(mbpollArgs(state)).values.value(state, -1); };

        // The temperature is written once and must last through all three reads. The state then
        // changes only because the fault is switched, with no new write to trigger it.
        const MbpollResult write = relaysim::mbpoll(mbpollArgs(temperature) << QString::number(written));
        // A refused write is reported here with mbpoll's own output, instead of showing up later
        // as a puzzling state value.
        QVERIFY2(write.exitCode == 0, qPrintable(write.output));
        QCOMPARE(read(), faulty);
        QCOMPARE(m_sim.command(off), "ok: " + off);
        QCOMPARE(read(), normal);
        QCOMPARE(m_sim.command(on), "ok: " + on);
        QCOMPARE(read(), faulty);
    }

    void writeException_leavesTheRelayUnchanged_data()
    {
        // The codes are Modbus exceptions, and the text is what mbpoll prints for each: 4 is a
        // device failure, 6 a busy device, 11 a target that failed to respond.
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("RTU, device failure") << "rtu" << "4" << "Slave device or server failure";
        QTest::newRow("RTU, target failed") << "rtu" << "11" << "Target device failed to respond";
        QTest::newRow("TCP, busy") << "tcp" << "6" << "Slave device or server is busy";
        QTest::newRow("TCP, target failed") << "tcp" << "11" << "Target device failed to respond";
    }
    void writeException_leavesTheRelayUnchanged()
    {
        QFETCH(QString, transport);
        QFETCH(QString, code);
        QFETCH(QString, text);
        const bool rtu = transport == "rtu";
        QStringList args{"--write-exception", code};
        if (!rtu)
            args << "--tcp" << "127.0.0.1:0";
        QVERIFY(m_sim.start(args));
        // The same setting has its own number on each transport. The gateway list has no slave in
        // front, as request() expects.
        const QStringList hda = rtu ? QStringList{"3", QString::number(Address_TK3_HDA)}
                                    : QStringList{QString::number(Read_TK3_HDA)};

        // 55 differs from the 100 that the register holds at the start. Had the write taken effect
        // in spite of the exception, the read below would show it.
        const MbpollResult refused = request(transport, hda, "55");
        QVERIFY(refused.exitCode != 0);
        QVERIFY2(refused.output.contains(text), qPrintable(refused.output));
        const MbpollResult read = request(transport, hda);
        // Reads are not affected by the fault, so the value can be checked while it is still on. A
        // failed read gives -1 and fails the comparison.
        QCOMPARE(read.values.value(rtu ? Address_TK3_HDA : Read_TK3_HDA, -1), 100);
    }

    void rtu_rawAnswers_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("trailing");  // bytes that must follow the answer
        QTest::newRow("TK3 echoes return query data")
            << QStringList{} << hexBytes("03 08 00 00 A5 37 DB 6F") << hexBytes("03 08 00 00 A5 37 DB 6F") << 0;
        QTest::newRow("TK4 echoes return query data")
            << QStringList{} << hexBytes("05 08 00 00 12 34 EC F8") << hexBytes("05 08 00 00 12 34 EC F8") << 0;
        QTest::newRow("TK9 echoes return query data")
            << QStringList{} << hexBytes("07 08 00 00 FF 00 A1 9D") << hexBytes("07 08 00 00 FF 00 A1 9D") << 0;
        // An exception answer carries the function code with its top bit set, 0x08 becoming 0x88,
        // then the exception code, here 1 for an illegal function. Only subfunction 0 is echoed;
        // this request asks for subfunction 1.
        QTest::newRow("other diagnostics answer illegal function")
            << QStringList{} << hexBytes("03 08 00 01 00 00 B0 29") << hexBytes("03 88 01 26 00") << 0;
        // Only the slave number differs from the usual answer, and the checksum is the right one
        // for the changed frame. A master can therefore reject it only by looking at the address.
        QTest::newRow("answer from slave 9 with a valid checksum")
            << QStringList{"--wrong-slave", "9"} << hexBytes(READ_TK3_HDA) << hexBytes("09 03 02 00 64 58 6E") << 0;
        QTest::newRow("echo from slave 8")
            << QStringList{"--wrong-slave", "8"} << hexBytes("03 08 00 00 A5 37 DB 6F")
            << hexBytes("08 08 00 00 A5 37 DA 14") << 0;
        // The answer itself stays whole, its checksum included, and the surplus bytes follow it.
        // Their number is checked but not their values.
        QTest::newRow("three bytes after the answer")
            << QStringList{"--trailing", "3"} << hexBytes(READ_TK3_HDA) << hexBytes(TK3_HDA_IS_100) << 3;
    }
    void rtu_rawAnswers()
    {
        QFETCH(QStringList, option);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QFETCH(int, trailing);
        QVERIFY(m_sim.start(QStringList{"--no-drift"} + option));
        RawLink port;
        QVERIFY(port.openSerial(m_sim.line()));
        QVERIFY(port.send(request));
        // Asks for the answer and its surplus in one go. The prefix, the total length and the
        // silence afterwards are then checked in turn, so a wrong byte, a missing byte and an
        // extra byte each fail at a different line.
        const QByteArray got = port.receive(answer.size() + trailing, ANSWER_MS);
        QCOMPARE(got.left(answer.size()).toHex(' '), answer.toHex(' '));
        QCOMPARE(got.size(), answer.size() + trailing);
        QCOMPARE(port.receive(1, QUIET_MS).toHex(' '), QByteArray());
    }

    // A fault as the bytes on the line show it: switched on at the start,
    // off by its command, on again by its command.
    void rawFault_isSwitchedByOptionAndByCommand_data()
    {
        // Holds start options, not a name. An empty list means RTU, and the test relies on that to
        // choose between the serial line and a TCP connection.
        QTest::addColumn<QStringList>("transport");
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QString>("off");
        QTest::addColumn<QString>("on");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("faulty");  // every byte that comes back under the fault
        QTest::addColumn<QByteArray>("normal");  // and without it
        const QStringList rtu;
        const QStringList tcp{"--tcp", "127.0.0.1:0"};
        const QStringList noDiagnostics{"--no-diagnostics"};
        const QStringList twice{"--twice", "50"};
        const QStringList twin{"--twin", "TK3"};
        const QStringList echo{"--echo"};
        // The master gets its own 8 bytes back first and then the 7 of the answer, 15 in all.
        QTest::newRow("RTU request echoed ahead of the answer")
            << rtu << echo << "echo off" << "echo on" << hexBytes(READ_TK3_HDA)
            << hexBytes(READ_TK3_HDA) + hexBytes(TK3_HDA_IS_100) << hexBytes(TK3_HDA_IS_100);
        // The echo belongs to the line and not to a relay, so it comes even when the relay
        // addressed is silent. With the echo off nothing comes back at all.
        QTest::newRow("RTU echo alone from a silent relay")
            << rtu << QStringList{"--echo", "--silent", "TK4"} << "echo off" << "echo on"
            << hexBytes("05 03 00 09 00 01 55 8C") << hexBytes("05 03 00 09 00 01 55 8C") << QByteArray();
        // The last checksum byte is EB where EA would be right. The relay ignores the damaged
        // frame, but the line still echoes it as it was sent.
        QTest::newRow("RTU echo of a damaged request")
            << rtu << echo << "echo off" << "echo on" << hexBytes("03 03 00 09 00 01 55 EB")
            << hexBytes("03 03 00 09 00 01 55 EB") << QByteArray();
        // The delay applies to the answer. The bytes must still come back in the order echo, then
        // answer, and reply() waits long enough for both.
        QTest::newRow("RTU echo at once, the answer late")
            << rtu << QStringList{"--echo", "--delay", "200"} << "echo off" << "echo on" << hexBytes(READ_TK3_HDA)
            << hexBytes(READ_TK3_HDA) + hexBytes(TK3_HDA_IS_100) << hexBytes(TK3_HDA_IS_100);
        // The twin's value is 00 6B, or 107, against the relay's 00 64, or 100. Its frame has its
        // own valid checksum.
        QTest::newRow("RTU twin answers right behind, 7 higher")
            << rtu << twin << "twin TK3 off" << "twin TK3 on" << hexBytes(READ_TK3_HDA)
            << hexBytes(TK3_HDA_IS_100) + hexBytes("03 03 02 00 6B 80 6B") << hexBytes(TK3_HDA_IS_100);
        // Each register is raised separately: 05 78 is 1400 and 05 7F is 1407. The byte count 06
        // covers three registers of two bytes.
        QTest::newRow("RTU twin's three values, each 7 higher")
            << rtu << twin << "twin TK3 off" << "twin TK3 on" << hexBytes("03 03 00 01 00 03 55 E9")
            << hexBytes("03 03 06 05 78 05 78 05 78 1B ED") + hexBytes("03 03 06 05 7F 05 7F 05 7F 5E 2E")
            << hexBytes("03 03 06 05 78 05 78 05 78 1B ED");
        // A write of 00 32, or 50, is confirmed by repeating the request, so the relay and its
        // twin send the same 8 bytes. The offset of 7 does not apply to a confirmed write.
        QTest::newRow("RTU write echoed by the relay and its twin")
            << rtu << twin << "twin TK3 off" << "twin TK3 on" << hexBytes("03 06 00 09 00 32 D9 FF")
            << hexBytes("03 06 00 09 00 32 D9 FF") + hexBytes("03 06 00 09 00 32 D9 FF")
            << hexBytes("03 06 00 09 00 32 D9 FF");
        // The copy follows 50 ms behind, well within QUIET_MS. After twice 0 a copy that still
        // came would be picked up as an extra byte and fail the normal comparison.
        QTest::newRow("RTU answer sent twice")
            << rtu << twice << "twice 0" << "twice 50" << hexBytes(READ_TK3_HDA)
            << hexBytes(TK3_HDA_IS_100) + hexBytes(TK3_HDA_IS_100) << hexBytes(TK3_HDA_IS_100);
        // The copy repeats the transaction number as well, so a master sees two answers to a
        // single request number.
        QTest::newRow("gateway answer sent twice, transaction id and all")
            << tcp << twice << "twice 0" << "twice 50" << hexBytes(TCP_READ_TK3_HDA)
            << hexBytes(TCP_TK3_HDA_IS_100) + hexBytes(TCP_TK3_HDA_IS_100) << hexBytes(TCP_TK3_HDA_IS_100);
        // Ignored means no bytes at all, not an exception, so the expected reply under the fault
        // is empty.
        QTest::newRow("RTU return query data ignored")
            << rtu << noDiagnostics << "no-diagnostics off" << "no-diagnostics on" << hexBytes(TK3_RETURN_QUERY_DATA)
            << QByteArray() << hexBytes(TK3_RETURN_QUERY_DATA);
        QTest::newRow("RTU other diagnostics ignored")
            << rtu << noDiagnostics << "no-diagnostics off" << "no-diagnostics on"
            << hexBytes("03 08 00 01 00 00 B0 29") << QByteArray() << hexBytes("03 88 01 26 00");
        // A control row: the reply is the same with and without the fault, which shows that only
        // diagnostics are dropped and that the relay still answers.
        QTest::newRow("RTU reads pass while diagnostics are ignored")
            << rtu << noDiagnostics << "no-diagnostics off" << "no-diagnostics on" << hexBytes(READ_TK3_HDA)
            << hexBytes(TK3_HDA_IS_100) << hexBytes(TK3_HDA_IS_100);
        QTest::newRow("gateway return query data ignored")
            << tcp << noDiagnostics << "no-diagnostics off" << "no-diagnostics on" << hexBytes(TCP_ECHO_1)
            << QByteArray() << hexBytes(TCP_ECHO_1);
        // Without the fault a unit other than 1 gets exception 0x0A, gateway path unavailable. The
        // fault suppresses that refusal too, not just the echo.
        QTest::newRow("gateway diagnostics for another unit ignored")
            << tcp << noDiagnostics << "no-diagnostics off" << "no-diagnostics on"
            << hexBytes("00 07 00 00 00 06 02 08 00 00 A5 37") << QByteArray()
            << hexBytes("00 07 00 00 00 03 02 88 0A");
        QTest::newRow("gateway reads pass while diagnostics are ignored")
            << tcp << noDiagnostics << "no-diagnostics off" << "no-diagnostics on" << hexBytes(TCP_READ_TK3_HDA)
            << hexBytes(TCP_TK3_HDA_IS_100) << hexBytes(TCP_TK3_HDA_IS_100);
    }
    void rawFault_isSwitchedByOptionAndByCommand()
    {
        QFETCH(QStringList, transport);
        QFETCH(QStringList, option);
        QFETCH(QString, off);
        QFETCH(QString, on);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, faulty);
        QFETCH(QByteArray, normal);
        QVERIFY(m_sim.start(QStringList{"--no-drift"} + transport + option));
        RawLink link;
        // One link stays open through all three exchanges, so the commands have to take effect on
        // a line already in use.
        QVERIFY(transport.isEmpty() ? link.openSerial(m_sim.line()) : link.connectTcp(m_sim.line().toInt()));

        QCOMPARE(reply(link, request, faulty.size()).toHex(' '), faulty.toHex(' '));
        QCOMPARE(m_sim.command(off), "ok: " + off);
        // Any byte beyond the normal answer fails here, so the command must remove the whole
        // effect of the fault and not just part of it.
        QCOMPARE(reply(link, request, normal.size()).toHex(' '), normal.toHex(' '));
        QCOMPARE(m_sim.command(on), "ok: " + on);
        QCOMPARE(reply(link, request, faulty.size()).toHex(' '), faulty.toHex(' '));
    }

    void tcp_rawAnswers_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("gateway echoes return query data") << QStringList{} << hexBytes(TCP_ECHO_1) << hexBytes(TCP_ECHO_1);
        // Unit 2 is refused with function 0x88 and code 0x0A. The length drops from 6 to 3: unit,
        // function and exception code.
        QTest::newRow("other unit, path unavailable")
            << QStringList{} << hexBytes("00 07 00 00 00 06 02 08 00 00 A5 37") << hexBytes("00 07 00 00 00 03 02 88 0A");
        QTest::newRow("other diagnostics answer illegal function")
            << QStringList{} << hexBytes("00 08 00 00 00 06 01 08 00 0A 00 00") << hexBytes("00 08 00 00 00 03 01 88 01");
        // The unit byte changes from 1 to 9 while the transaction number stays, so a master that
        // matches answers by transaction alone would accept it.
        QTest::newRow("answer from unit 9")
            << QStringList{"--wrong-slave", "9"} << hexBytes(TCP_ECHO_1) << hexBytes("00 01 00 00 00 06 09 08 00 00 A5 37");
        // Function 6 comes back as 0x86 with 0B, which is 11, the code given in the option.
        QTest::newRow("write refused, target failed")
            << QStringList{"--write-exception", "11"} << hexBytes("00 09 00 00 00 06 01 06 00 03 00 32")
            << hexBytes("00 09 00 00 00 03 01 86 0B");
    }
    void tcp_rawAnswers()
    {
        QFETCH(QStringList, option);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QVERIFY(m_sim.start(QStringList{"--tcp", "127.0.0.1:0"} + option));
        RawLink socket;
        QVERIFY(socket.connectTcp(m_sim.line().toInt()));
        QVERIFY(socket.send(request));
        QCOMPARE(socket.receive(answer.size(), ANSWER_MS).toHex(' '), answer.toHex(' '));
        // After the one answer the connection has to stay quiet, so a second frame or a stray byte
        // fails the row.
        QCOMPARE(socket.receive(1, QUIET_MS).toHex(' '), QByteArray());
    }

    void delay_lateAnswersArriveInRequestOrder_data()
    {
        QTest::addColumn<QStringList>("transport");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("firstAnswer");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QByteArray>("secondAnswer");
        // RTU answers carry no request number, and only their values tell the two apart: 100 for
        // the first and 1400 for the second.
        QTest::newRow("RTU") << QStringList{} << hexBytes(READ_TK3_HDA) << hexBytes(TK3_HDA_IS_100)
                             << hexBytes(READ_TK3_ATA_S1) << hexBytes(TK3_ATA_S1_IS_1400);
        QTest::newRow("TCP") << QStringList{"--tcp", "127.0.0.1:0"} << hexBytes(TCP_ECHO_1) << hexBytes(TCP_ECHO_1)
                             << hexBytes(TCP_ECHO_2) << hexBytes(TCP_ECHO_2);
    }
    void delay_lateAnswersArriveInRequestOrder()
    {
        QFETCH(QStringList, transport);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, firstAnswer);
        QFETCH(QByteArray, second);
        QFETCH(QByteArray, secondAnswer);
        QVERIFY(m_sim.start(QStringList{"--no-drift", "--delay", "1000"} + transport));
        RawLink link;
        QVERIFY(transport.isEmpty() ? link.openSerial(m_sim.line()) : link.connectTcp(m_sim.line().toInt()));

        // A master with a shorter time limit gives up on the first request
        // and sends the next; the first one's answer comes in its place.
        QVERIFY(link.send(first));
        // Nothing may arrive in the first 300 ms of the 1000 ms delay. Otherwise the second
        // request would not overlap with the first, and the order would prove nothing.
        QCOMPARE(link.receive(1, QUIET_MS).toHex(' '), QByteArray());
        QVERIFY(link.send(second));
        // The second request must neither cancel the waiting answer nor overtake it.
        QCOMPARE(link.receive(firstAnswer.size(), ANSWER_MS).toHex(' '), firstAnswer.toHex(' '));
        QCOMPARE(link.receive(secondAnswer.size(), ANSWER_MS).toHex(' '), secondAnswer.toHex(' '));

        // Without the delay the answers come at once again.
        QCOMPARE(m_sim.command("delay 0"), QString("ok: delay 0"));
        QVERIFY(link.send(first));
        QCOMPARE(link.receive(firstAnswer.size(), ANSWER_MS).toHex(' '), firstAnswer.toHex(' '));
    }

    void twice_copyComesLaterAndHoldsNoAnswerBack_data()
    {
        QTest::addColumn<QStringList>("transport");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("firstAnswer");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QByteArray>("secondAnswer");
        QTest::newRow("RTU") << QStringList{} << hexBytes(READ_TK3_HDA) << hexBytes(TK3_HDA_IS_100)
                             << hexBytes(READ_TK3_ATA_S1) << hexBytes(TK3_ATA_S1_IS_1400);
        QTest::newRow("TCP") << QStringList{"--tcp", "127.0.0.1:0"} << hexBytes(TCP_ECHO_1) << hexBytes(TCP_ECHO_1)
                             << hexBytes(TCP_ECHO_2) << hexBytes(TCP_ECHO_2);
    }
    void twice_copyComesLaterAndHoldsNoAnswerBack()
    {
        QFETCH(QStringList, transport);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, firstAnswer);
        QFETCH(QByteArray, second);
        QFETCH(QByteArray, secondAnswer);
        QVERIFY(m_sim.start(QStringList{"--no-drift", "--twice", "50"} + transport));
        RawLink link;
        QVERIFY(transport.isEmpty() ? link.openSerial(m_sim.line()) : link.connectTcp(m_sim.line().toInt()));

        // Timed from the request, which the first answer cannot precede: a
        // test held up between the two arrivals cannot make the copy look
        // early. The bounds only tell a copy that waits from one that does
        // not, on a machine as loaded as it likes.
        QElapsedTimer sent;
        // Started before the send, so the time measured can only be longer than the gap between
        // the request and the copy, never shorter.
        sent.start();
        QVERIFY(link.send(first));
        QCOMPARE(link.receive(firstAnswer.size(), ANSWER_MS).toHex(' '), firstAnswer.toHex(' '));
        // The second read of the same length picks up the copy, which must match the answer byte
        // for byte.
        QCOMPARE(link.receive(firstAnswer.size(), ANSWER_MS).toHex(' '), firstAnswer.toHex(' '));
        // With a copy wait of 50 ms, the lower bound of 30 leaves room for coarse timing, yet a
        // copy sent straight behind the answer would normally fall below it.
        QVERIFY2(sent.elapsed() >= 30 && sent.elapsed() <= 1000, qPrintable(QString::number(sent.elapsed())));

        // A long wait for the copy: the next request's answer comes before
        // it, as it would without the fault.
        QCOMPARE(m_sim.command("twice 2000"), QString("ok: twice 2000"));
        QVERIFY(link.send(first));
        QCOMPARE(link.receive(firstAnswer.size(), ANSWER_MS).toHex(' '), firstAnswer.toHex(' '));
        QVERIFY(link.send(second));
        QCOMPARE(link.receive(secondAnswer.size(), ANSWER_MS).toHex(' '), secondAnswer.toHex(' '));
        // The copies come in the order of their answers, so the line carries first, second, first,
        // second. Each copy waits for its own answer's time and blocks nothing meanwhile.
        QCOMPARE(link.receive(firstAnswer.size(), ANSWER_MS).toHex(' '), firstAnswer.toHex(' '));
        QCOMPARE(link.receive(secondAnswer.size(), ANSWER_MS).toHex(' '), secondAnswer.toHex(' '));
        // Two requests give four frames and no more: a copy is not itself copied.
        QCOMPARE(link.receive(1, QUIET_MS).toHex(' '), QByteArray());
    }

    // The answer starts no sooner than the silence after the request's last
    // byte. Timed from after the write returned, which is no earlier than
    // the simulator saw the last byte, to the first byte of the answer: a
    // lower bound a little under the silence, none above it (a loaded
    // machine may answer as late as it likes).
    void answerSilence_answerStartsNoSoonerThanIt_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("command");  // switched on while running, when given
        // The bounds are in microseconds and lie somewhat under the nominal silence: 1500 for 1.75
        // ms, and 4500 for 5 ms.
        QTest::addColumn<int>("atLeastUs");
        QTest::newRow("1.75 ms") << QStringList{"--answer-silence", "1.75"} << QString() << 1500;
        // Modbus RTU fixes the silence between frames at 1.75 ms above 19200 baud, so auto at this
        // speed gets the same bound as the row above.
        QTest::newRow("auto at 57600 baud") << QStringList{"--answer-silence", "auto"} << QString() << 1500;
        QTest::newRow("by command, 5 ms") << QStringList{} << "answer-silence 5" << 4500;
        // The silence and the delay add up: 1.75 ms and 10 ms make 11.75 ms, and the bound is 11
        // ms. A simulator that waited only for the longer of the two, 10 ms, could fall below it.
        QTest::newRow("with a delay on top") << QStringList{"--answer-silence", "1.75", "--delay", "10"} << QString()
                                             << 11000;
    }
    void answerSilence_answerStartsNoSoonerThanIt()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, command);
        QFETCH(int, atLeastUs);
        QVERIFY(m_sim.start(QStringList{"--no-drift"} + options));
        // An empty command means that the option alone sets the silence. Otherwise the command
        // must be acknowledged before the first request goes out.
        if (!command.isEmpty())
            QCOMPARE(m_sim.command(command), "ok: " + command);
        RawLink link;
        QVERIFY(link.openSerial(m_sim.line()));
        // Three rounds on the same open port, so the silence has to hold for later requests as
        // well as for the first.
        for (int round = 0; round < 3; ++round) {
            QVERIFY(link.send(hexBytes(READ_TK3_HDA)));
            QElapsedTimer sent;
            sent.start();
            // Only the first byte is awaited before the clock is read. Waiting for the whole
            // answer would add its transfer time and could hide a start that came too soon.
            const QByteArray first = link.receive(1, ANSWER_MS);
            const qint64 us = sent.nsecsElapsed() / 1000;
            // The remaining 6 of the 7 bytes are collected here, which checks the answer and
            // leaves the line empty for the next round.
            QCOMPARE((first + link.receive(6, ANSWER_MS)).toHex(' '), hexBytes(TK3_HDA_IS_100).toHex(' '));
            QVERIFY2(us >= atLeastUs, qPrintable(QString::number(us) + " us"));
        }
    }

    void delay_commandsAreServedWhileAnswersWait()
    {
        // Five seconds leave ample time to send a command and read its reply before the relay's
        // answer falls due.
        QVERIFY(m_sim.start({"--delay", "5000"}));
        RawLink port;
        QVERIFY(port.openSerial(m_sim.line()));
        QVERIFY(port.send(hexBytes(READ_TK3_HDA)));
        // The exact text fixes the order of the faults on the status line and the word each one
        // shows when off: 0, none or off. A new fault has to be added here too.
        QCOMPARE(m_sim.command("status"), QString("ok: status: delay 5000, wrong-slave 0, trailing 0, "
                                                  "write-exception 0, close-after 0, bad-crc 0, twice 0, silent none, "
                                                  "fail none, no-alarm none, no-vent none, trip-late none, "
                                                  "trip-early none, pickup-early none, pickup-late none, "
                                                  "reset-late none, reset-early none, trip-instant none, "
                                                  "refuse-test none, firmware none, answer-ffff none, twin none, no-diagnostics off, echo off, "
                                                  "answer-silence off, line up"));
        // The command was answered while the relay's answer still waits.
        QCOMPARE(port.receive(1, 0).toHex(' '), QByteArray());
        // The waiting answer still arrives whole after the command, so serving the command did not
        // drop it.
        QCOMPARE(port.receive(7, ANSWER_MS).toHex(' '), hexBytes(TK3_HDA_IS_100).toHex(' '));
    }

    void closeAfter_gatewayHangsUpAfterItsNthAnswer()
    {
        QVERIFY(m_sim.start({"--tcp", "127.0.0.1:0", "--close-after", "2"}));
        RawLink socket;
        QVERIFY(socket.connectTcp(m_sim.line().toInt()));
        // All three requests go out in one write, so the third is already on its way when the
        // gateway closes after its second answer.
        QVERIFY(socket.send(hexBytes(TCP_ECHO_1) + hexBytes(TCP_ECHO_2) + hexBytes(TCP_ECHO_3)));
        const QByteArray two = hexBytes(TCP_ECHO_1) + hexBytes(TCP_ECHO_2);
        // Asks for more than can come. Two echoes are 24 bytes, and a third answer would make it
        // 36 and fail the comparison.
        QCOMPARE(socket.receive(100, ANSWER_MS).toHex(' '), two.toHex(' '));
        QVERIFY(socket.hangsUp(ANSWER_MS));

        QCOMPARE(m_sim.command("close-after 0"), QString("ok: close-after 0"));
        // A new connection is needed because the gateway has closed the old one. The listening
        // port has survived the hang-up.
        QVERIFY(socket.connectTcp(m_sim.line().toInt()));
        const QByteArray three = two + hexBytes(TCP_ECHO_3);
        QVERIFY(socket.send(three));
        QCOMPARE(socket.receive(three.size(), ANSWER_MS).toHex(' '), three.toHex(' '));
        // With the fault off, the connection must still be open 300 ms after the third answer.
        QVERIFY(!socket.hangsUp(QUIET_MS));
    }

    void vanish_ptyLinkHangsUpAndComesBackAtTheSamePath()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath("relays");
        QVERIFY(m_sim.start({"--no-drift", "--link", link}));
        // The link is a symbolic link to the pseudo-terminal that the simulator announced, so both
        // names lead to the same line.
        QCOMPARE(QFileInfo(link).symLinkTarget(), m_sim.line());
        // Uses the link and not m_sim.line(), so the same arguments can be used again after the
        // line has come back, whatever device is behind it then.
        const QStringList readHda = relaysim::rtuArgs(link, 3, Address_TK3_HDA);
        QCOMPARE(relaysim::mbpoll(readHda).values.value(Address_TK3_HDA, -1), 100);

        RawLink held;
        // A port kept open across the disappearance shows that a master already connected sees a
        // hang-up, and not merely that new ones cannot open the path.
        QVERIFY(held.openSerial(link));
        QCOMPARE(m_sim.command("vanish"), QString("ok: vanish"));
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(held.hangsUp(ANSWER_MS));
        QVERIFY(relaysim::mbpoll(readHda).exitCode != 0);
        // A repeated vanish is refused and changes nothing; the back command further down still
        // works.
        QCOMPARE(m_sim.command("vanish"), QString("error: the line is already gone"));

        QCOMPARE(m_sim.command("back"), QString("ok: back"));
        // Coming back announces the line again with exactly one output line, from which the new
        // device path is taken.
        QCOMPARE(m_sim.seenLines().size(), 1);
        QVERIFY(m_sim.seenLines()[0].startsWith("pty: /dev/"));
        // Skips the 5 characters of the prefix "pty: " to leave the path. The link must point at
        // the newly announced device, which need not be the earlier one.
        QCOMPARE(QFileInfo(link).symLinkTarget(), m_sim.seenLines()[0].mid(5));
        QCOMPARE(relaysim::mbpoll(readHda).values.value(Address_TK3_HDA, -1), 100);
        QCOMPARE(m_sim.command("back"), QString("error: the line is already there"));

        // The link goes with the simulator.
        m_sim.stop();
        // The simulator is stopped inside the test because the directory is deleted when the test
        // returns. By the time cleanup() ran, the link would be gone in any case and the check
        // would say nothing.
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    void vanish_gatewayDropsItsConnectionsAndListensAgainOnItsPort()
    {
        QVERIFY(m_sim.start({"--tcp", "127.0.0.1:0", "--no-drift"}));
        // Kept for the whole test, as the gateway has to return to this port although it was
        // started with port 0.
        const QString port = m_sim.line();
        RawLink socket;
        QVERIFY(socket.connectTcp(port.toInt()));
        QVERIFY(socket.send(hexBytes(TCP_ECHO_1)));
        QCOMPARE(socket.receive(12, ANSWER_MS).toHex(' '), hexBytes(TCP_ECHO_1).toHex(' '));

        QCOMPARE(m_sim.command("vanish"), QString("ok: vanish"));
        QVERIFY(socket.hangsUp(ANSWER_MS));
        const MbpollResult refused = relaysim::mbpoll(relaysim::tcpArgs(port, Read_TK3_HDA));
        // A refused connection shows that the gateway has stopped listening. Dropping the open
        // connections alone would let a new one in.
        QVERIFY2(refused.output.contains("Connection refused"), qPrintable(refused.output));

        QCOMPARE(m_sim.command("back"), QString("ok: back"));
        // Had the gateway gone back to port 0 it could have received another port, and masters set
        // to the old one would not find it.
        QCOMPARE(m_sim.seenLines(), QStringList{"tcp: 127.0.0.1:" + port});
        QCOMPARE(relaysim::mbpoll(relaysim::tcpArgs(port, Read_TK3_HDA)).values.value(Read_TK3_HDA, -1), 100);
    }

    void vanish_serialDeviceCannotBeTakenAway()
    {
        const QString socat = QStandardPaths::findExecutable("socat");
        if (socat.isEmpty())
            QSKIP("socat is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString a = dir.filePath("a");
        QProcess pair;
        // socat joins two pseudo-terminals and gives each a link, which stands in for a serial
        // device that the simulator did not create itself.
        pair.start(socat, {"pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + dir.filePath("b")});
        QVERIFY(pair.waitForStarted(relaysim::START_MS));
        // A started process has not necessarily made its links yet, so the test waits for the path
        // before the simulator opens it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(a), relaysim::START_MS);
        QVERIFY(m_sim.start({"--serial", a}));
        QVERIFY(m_sim.command("vanish").startsWith("error: "));
        // The line state is the last item of the status line. It must still be up, so the refused
        // command has had no half effect.
        QCOMPARE(m_sim.command("status").section(", ", -1), QString("line up"));
        // The simulator goes first, so that the device does not disappear under it while it is
        // still running.
        m_sim.stop();
        pair.terminate();
        // If socat ignores the request to end for 3 s, the comma expression kills it and waits
        // once more, and only that second wait decides the result.
        QVERIFY(pair.waitForFinished(3000) || (pair.kill(), pair.waitForFinished(3000)));
    }

    void commands_badOnesAreRefusedAndTheEndOfInputLeavesTheRelaysRunning()
    {
        QVERIFY(m_sim.start({"--no-drift"}));
        QCOMPARE(m_sim.command("delay soon"), QString("error: delay takes MS from 0 (off) to 60000"));
        QVERIFY(m_sim.command("explode").startsWith("error: unknown command 'explode'"));
        // Blank lines and comments get no answer; the next command's comes first.
        QCOMPARE(m_sim.command("\n# the TK4 goes quiet\nsilent TK4 on"), QString("ok: silent TK4 on"));

        // The simulator now sees the end of its standard input. It must take this as the end of
        // the commands and not as an order to quit.
        m_sim.process().closeWriteChannel();
        QCOMPARE(relaysim::mbpoll(relaysim::rtuArgs(m_sim.line(), 3, Address_TK3_HDA)).values.value(Address_TK3_HDA, -1),
                 100);
        // The answered read above shows that the relays still work, and this shows that the
        // process has not ended since.
        QCOMPARE(m_sim.process().state(), QProcess::Running);
    }

    // The start options of the relay faults say what their commands say.
    void relayFaultOption_isInForceFromTheStart_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("status");  // a part of the status line
        // The comma belongs to the expected text. It ends the match, so TK3:500 or a further model
        // behind TK3:50 would not pass.
        QTest::newRow("trip late") << QStringList{"--trip-late", "TK3:50"} << "trip-late TK3:50,";
        QTest::newRow("trip early") << QStringList{"--trip-early", "TK9:100"} << "trip-early TK9:100,";
        // ALL is shown as the list of the three models, so the status never contains the word
        // itself.
        QTest::newRow("trip instant") << QStringList{"--trip-instant", "ALL"} << "trip-instant TK3 TK4 TK9,";
        QTest::newRow("pickup early") << QStringList{"--pickup-early", "TK4:50"} << "pickup-early TK4:50,";
        QTest::newRow("pickup late") << QStringList{"--pickup-late", "ALL:5"} << "pickup-late TK3:5 TK4:5 TK9:5,";
        QTest::newRow("reset late") << QStringList{"--reset-late", "TK9:20"} << "reset-late TK9:20,";
        QTest::newRow("reset early") << QStringList{"--reset-early", "TK3:20"} << "reset-early TK3:20,";
        QTest::newRow("refuse test") << QStringList{"--refuse-test", "TK4"} << "refuse-test TK4,";
        // An option given twice adds to the first instead of replacing it, as each names a
        // different model.
        QTest::newRow("firmware") << QStringList{"--firmware", "TK3", "1280", "--firmware", "TK4", "7"}
                                  << "firmware TK3:1280 TK4:7,";
    }
    void relayFaultOption_isInForceFromTheStart()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, status);
        QVERIFY(m_sim.start(args));
        const QString line = m_sim.command("status");
        QVERIFY2(line.contains(status), qPrintable(line));
    }

    void badFaultOption_endsWithAUsageError_data()
    {
        QTest::addColumn<QStringList>("args");
        // One more than the 60000 ms that the delay command names as its limit.
        QTest::newRow("delay too long") << QStringList{"--delay", "60001"};
        QTest::newRow("negative trailing") << QStringList{"--trailing", "-1"};
        QTest::newRow("copy later than a minute") << QStringList{"--twice", "60001"};
        QTest::newRow("unknown model") << QStringList{"--silent", "TK5"};
        QTest::newRow("TK3 has three sensors") << QStringList{"--fail", "TK3:4"};
        // TK4:1 is refused only because --no-tk4 has removed that relay, so the options have to be
        // checked together and not one at a time.
        QTest::newRow("failed sensor of a relay not on the line") << QStringList{"--no-tk4", "--fail", "TK4:1"};
        QTest::newRow("link without a pty") << QStringList{"--tcp", "127.0.0.1:0", "--link", "/tmp/x"};
        QTest::newRow("twin of a relay not on the line") << QStringList{"--no-tk4", "--twin", "TK4"};
        // The twin, the echo and the answer silence are refused together with --tcp, each in a row
        // of its own.
        QTest::newRow("twin behind the gateway") << QStringList{"--tcp", "127.0.0.1:0", "--twin", "TK3"};
        QTest::newRow("echo behind the gateway") << QStringList{"--tcp", "127.0.0.1:0", "--echo"};
        QTest::newRow("answer silence behind the gateway")
            << QStringList{"--tcp", "127.0.0.1:0", "--answer-silence", "1.75"};
        QTest::newRow("answer silence in seconds") << QStringList{"--answer-silence", "2s"};
        // One past 100, which the TK9 row of the option test above accepts.
        QTest::newRow("trip earlier than at once") << QStringList{"--trip-early", "TK3:101"};
        QTest::newRow("early trip of a relay not on the line") << QStringList{"--no-tk4", "--trip-early", "TK4:50"};
        QTest::newRow("instant trip of a relay not on the line")
            << QStringList{"--no-tk9", "--trip-instant", "TK9"};
        QTest::newRow("pickup early without tenths") << QStringList{"--pickup-early", "TK3"};
        QTest::newRow("reset late of an unknown model") << QStringList{"--reset-late", "TK5:10"};
        QTest::newRow("firmware of the TK9") << QStringList{"--firmware", "TK9", "1280"};
        QTest::newRow("firmware without a value") << QStringList{"--firmware", "TK3"};
        // 65536 is 2 to the power 16, one more than a 16-bit register can hold.
        QTest::newRow("firmware beyond 16 bits") << QStringList{"--firmware", "TK3", "65536"};
    }
    void badFaultOption_endsWithAUsageError()
    {
        QFETCH(QStringList, args);
        QProcess p;
        // Runs the program directly and not through m_sim, because here it must end by itself
        // without ever announcing a line.
        p.start(QStringLiteral(RELAY_SIM_PATH), args);
        QVERIFY(p.waitForFinished(relaysim::START_MS));
        // Exit code 2 stands for a usage error, so a crash or an ordinary failure with another
        // code does not pass.
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().startsWith("relay_sim: "));
        // The message goes to standard error alone. Empty standard output means that no line was
        // announced before the options were refused.
        QVERIFY(p.readAllStandardOutput().isEmpty());
    }
};

// Creates a QCoreApplication and no GUI, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRelaySimFaults)
#include "tst_relay_sim_faults.moc"

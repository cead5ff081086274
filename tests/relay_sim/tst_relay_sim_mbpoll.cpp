// The relay simulator program driven by mbpoll, a Modbus master nobody here
// wrote, over a pseudo-terminal and over TCP on 127.0.0.1.

#include <QtTest>

#include <map>

#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"
#include "RelayModelSim.h"
#include "RelaySimProcess.h"

namespace {

using relaysim::MbpollResult;

// What a relay answers at an address right after start (no drift).
std::map<int, int> defaultsByAddress(const RelayModel &m)
{
    std::map<int, int> out;
    for (const RegisterDef &r : m.registers) {
        int v = r.defaultValue;
        if (r.readIndex == Read_TK3_FIRMWARE || r.readIndex == Read_TK4_FIRMWARE)
            v = RelayModelSim::FIRMWARE_VERSION;
        // emplace leaves an existing key alone, so when two definitions share an address the
        // earlier one in m.registers gives the expected value; out[r.address] = v would let the
        // later one win.
        out.emplace(r.address, v);  // register 125 of the TK9: failure status first
    }
    return out;
}

} // namespace

// Each test starts its own simulator process, lets separate mbpoll processes talk to it and
// compares what they print. startSim() has to come first, because rtuArgs() and tcpArgs() build
// their command lines from the m_line it fills in; cleanup() ends the process after each test,
// also when a check has failed.
class TestRelaySimMbpoll : public QObject
{
    Q_OBJECT

    relaysim::Process m_sim;
    QString m_line;  // pty path, or port in TCP mode

    // Returns the result rather than checking it here: a failing QVERIFY only leaves the function
    // it stands in, so callers wrap the call in their own QVERIFY. m_line is changed only after a
    // successful start.
    bool startSim(const QStringList &args)
    {
        if (!m_sim.start(args))
            return false;
        m_line = m_sim.line();
        return true;
    }

    void stopSim() { m_sim.stop(); }

    MbpollResult mbpoll(const QStringList &args) { return relaysim::mbpoll(args); }

    QStringList rtuArgs(int slave, int reference, const QStringList &extra = {}) const
    {
        return relaysim::rtuArgs(m_line, slave, reference, extra);
    }

    QStringList tcpArgs(int reference, const QStringList &extra = {}) const
    {
        return relaysim::tcpArgs(m_line, reference, extra);
    }

    // One register over RTU; -1 when the read fails.
    int readRtu(int slave, int address, const QStringList &extra = {})
    {
        const MbpollResult r = mbpoll(rtuArgs(slave, address, extra));
        // -1 covers both a failed run and an output that lacks the address. It cannot be mixed up
        // with the register value 65535, which comes through as itself.
        return r.exitCode == 0 ? r.values.value(address, -1) : -1;
    }

private slots:
    void initTestCase()
    {
        if (relaysim::mbpollPath().isEmpty())
            QSKIP("mbpoll is not installed (tools/install-deps.sh)");
    }

    void cleanup() { stopSim(); }

    void rtu_everyRegisterOfEachModelReadsItsDefaultAtItsAddress_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("slave");
        QTest::newRow("TK3") << EQ_TK3 << DEFAULT_ADDRESS_TK3;
        QTest::newRow("TK4") << EQ_TK4 << DEFAULT_ADDRESS_TK4;
        QTest::newRow("TK9") << EQ_TK9 << DEFAULT_ADDRESS_TK9;
    }
    void rtu_everyRegisterOfEachModelReadsItsDefaultAtItsAddress()
    {
        QFETCH(int, model);
        QFETCH(int, slave);
        QVERIFY(startSim({"--pty", "--no-drift"}));
        const std::map<int, int> expected = defaultsByAddress(*findRelayModel(model));

        // One request per run of consecutive addresses.
        auto it = expected.begin();
        // Groups the sorted addresses into runs: 0, 1, 2, 5 would become one request for three
        // registers from 0 and one for a single register at 5. A request across the gap would ask
        // for unmapped addresses.
        while (it != expected.end()) {
            const int first = it->first;
            int count = 0;
            while (it != expected.end() && it->first == first + count) {
                ++it;
                ++count;
            }
            const MbpollResult r = mbpoll(rtuArgs(slave, first, {"-c", QString::number(count)}));
            QVERIFY2(r.exitCode == 0, qPrintable(r.output));
            for (int a = first; a < first + count; ++a)
                QCOMPARE(r.values.value(a, -1), expected.at(a));
        }
    }

    void rtu_setpointWriteReadsBack()
    {
        QVERIFY(startSim({"--pty"}));
        const MbpollResult w = mbpoll(rtuArgs(DEFAULT_ADDRESS_TK3, Address_TK3_ATA_S2) << "853");
        QVERIFY2(w.exitCode == 0, qPrintable(w.output));
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_ATA_S2), 853);
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_ATA_S1), 1400);
    }

    void rtu_addressOutsideTheMapAnswersIllegalDataAddress_data()
    {
        QTest::addColumn<int>("slave");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("write");
        QTest::newRow("TK3 read 4") << DEFAULT_ADDRESS_TK3 << 4 << QString();
        QTest::newRow("TK9 read 29") << DEFAULT_ADDRESS_TK9 << 29 << QString();
        QTest::newRow("TK4 read 144") << DEFAULT_ADDRESS_TK4 << 144 << QString();
        // This register exists, but a write to it is refused with the same exception as an
        // unmapped address. The row's value turns the request into a write; the empty strings
        // above leave it a read.
        QTest::newRow("TK4 write status") << DEFAULT_ADDRESS_TK4 << Address_TK4_ST_TAR << QString("1");
    }
    void rtu_addressOutsideTheMapAnswersIllegalDataAddress()
    {
        QFETCH(int, slave);
        QFETCH(int, address);
        QFETCH(QString, write);
        QVERIFY(startSim({"--pty"}));
        QStringList args = rtuArgs(slave, address);
        if (!write.isEmpty())
            args << write;
        const MbpollResult r = mbpoll(args);
        QVERIFY(r.exitCode != 0);
        // A timeout also ends with a non-zero exit code, so the text has to confirm that the relay
        // did answer, with an exception.
        QVERIFY2(r.output.contains("Illegal data address"), qPrintable(r.output));
    }

    void rtu_relaysAnswerAtTheirConfiguredAddressesOnly()
    {
        QVERIFY(startSim({"--tk9", "12", "--no-tk4", "--no-drift"}));
        QCOMPARE(readRtu(12, Address_TK9_TEMP_S1), 1211);
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_TEMP_S1), 240);
        // No relay answers here, so the request runs into mbpoll's timeout; 0.3 s keeps that wait
        // short. The next line does the same for the address the TK9 has left for 12.
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK4, Address_TK4_ATA_S1, {"-o", "0.3"}), -1);
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK9, Address_TK9_ATA_S1, {"-o", "0.3"}), -1);
    }

    void rtu_injectedFaults_silentRelay65535AndFailedSensor()
    {
        QVERIFY(startSim({"--silent", "TK4", "--answer-ffff", "TK3:29", "--fail", "TK9:7", "--no-drift"}));
        // Sensor k reports in bit k - 1, so failing sensor 7 sets BIT_6; BIT_15 is set along with
        // it.
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK9, Address_TK9_ST_FALHA), BIT_6 | BIT_15);
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK4, Address_TK4_ATA_S1, {"-o", "0.3"}), -1);
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_TEMP_S1), 65535);
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_TEMP_S2), 250);
    }

    void rtu_everySecondAnswerHasABadCrc()
    {
        QVERIFY(startSim({"--bad-crc", "2"}));
        // Each read is one request and one answer, so the order good, bad, good follows from the
        // count of 2. One more request before these would swap the outcomes.
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_HDA), 100);
        const MbpollResult bad = mbpoll(rtuArgs(DEFAULT_ADDRESS_TK3, Address_TK3_HDA));
        QVERIFY2(bad.exitCode != 0 && bad.output.contains("Invalid CRC"), qPrintable(bad.output));
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_HDA), 100);
    }

    void rtu_delayedAnswersMissAShortTimeout()
    {
        QVERIFY(startSim({"--delay", "400"}));
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_HDA, {"-o", "2"}), 100);
        // Last: the late answer of a timed-out request stays on the line.
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_HDA, {"-o", "0.1"}), -1);
    }

    void rtu_trippingInScaledTime()
    {
        // One relay minute lasts 1.5 s: TRD 2 trips after 3 s, long enough
        // to see the countdown on a busy machine.
        QVERIFY(startSim({"--time-scale", "40", "--no-drift"}));
        // Writing a temperature register puts the sensor at that value as a test: 1500 tenths,
        // 150.0 degrees, which raises alarm and countdown at once.
        const MbpollResult w = mbpoll(rtuArgs(DEFAULT_ADDRESS_TK3, Address_TK3_TEMP_S1) << "1500");
        QVERIFY2(w.exitCode == 0, qPrintable(w.output));
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_ST_PRE_DES), BIT_0 | BIT_8);
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_ST_ATA), BIT_0 | BIT_8);
        // The macro evaluates its expression again on each try, so every try is a fresh mbpoll
        // run. The 10 s limit leaves room beyond the 3 s the trip takes.
        QTRY_COMPARE_WITH_TIMEOUT(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_ST_DTA), BIT_0 | BIT_8, 10000);
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_ST_PRE_DES), 0);
        // Writing 0 ends the test: the temperature drops back and the trip resets.
        QVERIFY(mbpoll(rtuArgs(DEFAULT_ADDRESS_TK3, Address_TK3_TEMP_S1) << "0").exitCode == 0);
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_TEMP_S1), 240);
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_ST_DTA), 0);
    }

    void tcp_gatewayMirrorsTheRegisterTable()
    {
        // Port 0 lets the system pick a free port, and line() then gives the port to connect to,
        // so parallel runs do not collide.
        QVERIFY(startSim({"--tcp", "127.0.0.1:0", "--no-drift"}));
        const MbpollResult r = mbpoll(tcpArgs(0, {"-c", "100"}));
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        QCOMPARE(r.values.size(), 100);
        for (const RelayModel *m : {&relayTK3(), &relayTK4(), &relayTK9()}) {
            for (const RegisterDef &def : m->registers) {
                // The gateway's table goes by read index, not by a relay's own addresses, and ends
                // at 99; index 100 is refused in the write test below.
                if (def.readIndex >= 100)
                    continue;
                int expected = def.defaultValue;
                if (def.readIndex == Read_TK3_FIRMWARE || def.readIndex == Read_TK4_FIRMWARE)
                    expected = RelayModelSim::FIRMWARE_VERSION;
                QCOMPARE(r.values.value(def.readIndex, -1), expected);
            }
        }
    }

    void tcp_writeGoesToTheRelayOwningTheIndex()
    {
        QVERIFY(startSim({"--tcp", "127.0.0.1:0"}));
        const MbpollResult w = mbpoll(tcpArgs(Read_TK4_TAR_S1) << "850");
        QVERIFY2(w.exitCode == 0, qPrintable(w.output));
        const MbpollResult r = mbpoll(tcpArgs(Read_TK4_TAR_S1, {"-c", "2"}));
        QCOMPARE(r.values.value(Read_TK4_TAR_S1), 850);
        QCOMPARE(r.values.value(Read_TK4_TAR_S2), 900);

        const MbpollResult outside = mbpoll(tcpArgs(100));
        QVERIFY(outside.exitCode != 0);
        QVERIFY2(outside.output.contains("Illegal data address"), qPrintable(outside.output));
    }

    void endsCleanlyOnSigterm_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("pty") << QStringList{"--pty"};
        QTest::newRow("tcp") << QStringList{"--tcp", "127.0.0.1:0"};
    }
    void endsCleanlyOnSigterm()
    {
        QFETCH(QStringList, args);
        QVERIFY(startSim(args));
        m_sim.process().terminate();
        QVERIFY(m_sim.process().waitForFinished(3000));
        // terminate() sends SIGTERM, whose default action would kill the process and show up as
        // CrashExit. NormalExit with code 0 therefore means that the simulator caught the signal
        // and returned by itself.
        QCOMPARE(m_sim.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_sim.process().exitCode(), 0);
    }

    void endsWhenItsSerialLineGoesAway()
    {
        const QString socat = QStandardPaths::findExecutable("socat");
        if (socat.isEmpty())
            QSKIP("socat is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString a = dir.filePath("a");
        const QString b = dir.filePath("b");
        QProcess pair;
        pair.start(socat, {"pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b});
        QVERIFY(pair.waitForStarted(relaysim::START_MS));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(a) && QFile::exists(b), relaysim::START_MS);

        // Start the simulator directly, since m_line has to be b, the far end of the pair, not the
        // end the simulator itself has opened.
        QVERIFY(m_sim.start({"--serial", a}));
        m_line = b;
        QCOMPARE(readRtu(DEFAULT_ADDRESS_TK3, Address_TK3_HDA), 100);

        pair.terminate();
        // The comma expression runs only when socat outlives the first 3 s: it is killed, and the
        // second wait decides the result.
        QVERIFY(pair.waitForFinished(3000) || (pair.kill(), pair.waitForFinished(3000)));
        QVERIFY(m_sim.process().waitForFinished(3000));
        QCOMPARE(m_sim.process().exitStatus(), QProcess::NormalExit);
    }
};

QTEST_GUILESS_MAIN(TestRelaySimMbpoll)
#include "tst_relay_sim_mbpoll.moc"

// The serial and TCP cycles in virtual time against a scripted bus: every
// bus operation and every pause is compared with the expected trace.
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Console.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "FakeBus.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "ScanEngine.h"

using Trace = std::vector<std::string>;

namespace {

const std::string kRed = "\x1b[41m";
const std::string kMagenta = "\x1b[45m";
const std::string kBlue = "\x1b[44m";
const std::string kGreenBg = "\x1b[42m";
const std::string kEnd = "\x1b[0;0;0m";

// The trace of polling entries first..last with the default 2 ms pause.
Trace reads(int first, int last)
{
    Trace t;
    for (int n = first; n <= last; ++n) {
        t.push_back("sleep 0.002");
        t.push_back("read " + std::to_string(Read_Registro_RS485[n].Registry.load()));
    }
    return t;
}

Trace operator+(Trace a, const Trace &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

QStringList toList(const Trace &t)
{
    QStringList out;
    for (const std::string &s : t)
        out << QString::fromStdString(s);
    return out;
}

// The part of the trace from the first occurrence of op on.
Trace from(const Trace &t, const std::string &op, std::size_t count)
{
    auto it = std::find(t.begin(), t.end(), op);
    Trace out(it, t.end());
    if (out.size() > count)
        out.resize(count);
    return out;
}

int countOf(const Trace &t, const std::string &op)
{
    return static_cast<int>(std::count(t.begin(), t.end(), op));
}

int countPrefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}

void zeroCounters()
{
    for (std::atomic<int> *c : {&Msg_TK3_TX, &Msg_TK3_RX, &Msg_TK3_Error, &Msg_TK4_TX, &Msg_TK4_RX, &Msg_TK4_Error,
                                &Msg_TK9_TX, &Msg_TK9_RX, &Msg_TK9_Error})
        *c = 0;
}

} // namespace

class TestScanEngine : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        resetRegisterTables();
        Conf_Port_Comm().reset();
        loadRelayProfiles();
        Configura_Valores_Iniciais();
        Configura_Endereco_Equipamento();
        Desabilita_leitura_TK3(false);
        Desabilita_leitura_TK4(false);
        Desabilita_leitura_TK9(false);
        zeroCounters();

        m_sink.clear();
        m_clock = std::make_unique<TraceSleeper>(m_sink);
        m_bus = std::make_unique<FakeBus>(m_sink, [this](double s) { m_clock->advance(s); });
        // The relays hold what was last written to them.
        m_bus->readValue = [this](int unit, int reg) {
            auto it = m_relay.find({unit, reg});
            return std::optional<int>(it != m_relay.end() ? it->second : unit * 1000 + reg);
        };
        m_bus->writeOk = [this](int unit, int reg, int value) {
            m_relay[{unit, reg}] = value;
            return true;
        };
        m_relay.clear();
        m_scan = true;
        m_cancel = std::make_shared<std::atomic<bool>>(false);
        m_engine = std::make_unique<ScanEngine>(*m_bus, *m_clock, m_scan, m_cancel);
        m_engine->Eddress_Show = 1;
        m_console = std::make_unique<ConsoleCapture>();
    }

    void cleanup()
    {
        m_console.reset();
        m_engine.reset();
        m_bus.reset();
        m_clock.reset();
    }

    void serial_onlyTk4Selected_addressesOnceThenReadsItsEntriesEveryCycle()
    {
        Desabilita_leitura_TK4(true);
        stopAfterReads(27 * 3);

        m_engine->Scan_Eddress_Serial();

        const Trace cycle = reads(17, 43);
        QCOMPARE(toList(m_sink.trace()), toList(Trace{"conect", "addrR 5 0.5"} + cycle + cycle + cycle));
        QCOMPARE(Read_Registro_RS485[Read_TK4_TEMP_S1].Value.load(), 5029);
        QCOMPARE(Msg_TK4_TX.load(), 81);
        QCOMPARE(Msg_TK4_RX.load(), 81);
        QCOMPARE(Msg_TK4_Error.load(), 0);
        QCOMPARE(Msg_TK3_TX.load() + Msg_TK9_TX.load(), 0);
        QCOMPARE(Read_Registro_RS485[Read_TK3_TEMP_S1].Value.load(), 240);  // not polled, not touched
        QVERIFY(m_console->contains("Read  33:  29 -> " + Read_Registro_RS485[33].Msg + ": 5029"));
    }

    void serial_portThatCannotOpen_endsTheRunWithoutACycle()
    {
        Desabilita_leitura_TK4(true);
        m_bus->serialOpens = false;
        m_engine->Scan_Eddress_Serial();
        QCOMPARE(toList(m_sink.trace()), QStringList{"conect"});
        QVERIFY(!m_scan);
    }

    void serial_setpointQueuedMidCycle_isWrittenBeforeTheNextReadThenReaddresses()
    {
        Desabilita_leitura_TK3(true);
        Desabilita_leitura_TK4(true);
        Desabilita_leitura_TK9(true);
        const int reg50 = Read_Registro_RS485[50].Registry;
        bool queued = false;
        int readsOf64 = 0;
        m_bus->hook = [&](const std::string &op) {
            if (op == "read " + std::to_string(reg50) && m_bus->unit() == 7 && !queued) {
                queued = true;
                Write_Registro_RS485[Write_TK9_TAR1_S1].queue(1234);
            }
            if (op == "read 20" && m_bus->unit() == 7 && ++readsOf64 == 1)
                m_scan = false;
        };

        m_engine->Scan_Eddress_Serial();

        const Trace trace = m_sink.trace();
        const Trace expected = Trace{"read " + std::to_string(reg50), "addrW 7", "write 20 1234", "sleep 0.5",
                                     "addrR 7 0.5"} + reads(51, 51);
        QCOMPARE(toList(from(trace, "read " + std::to_string(reg50), expected.size())), toList(expected));
        QVERIFY(!Write_Registro_RS485[Write_TK9_TAR1_S1].Flag);
        QCOMPARE(Write_Registro_RS485[Write_TK9_TAR1_S1].Retry.load(), 0);
        QCOMPARE(Read_Registro_RS485[Read_TK9_TAR1_S1].Value.load(), 1234);  // read back from the relay
        QVERIFY(m_console->contains(kBlue + "  64 write ok -" + Write_Registro_RS485[64].Msg +
                                    " Registro:  20 - valor:1234" + kEnd));
    }

    // One request whose writes all fail: first write pass (3 -> 2), the
    // look-ahead at the first entry (2 -> 1, attempt -> 0), an early end at its
    // own index, and the next cycle's write pass drops it.
    void serial_failingWrite_isRetriedThenDroppedWithOneEarlyCycleEnd()
    {
        Desabilita_leitura_TK3(true);
        m_bus->writeOk = [](int, int, int) { return false; };
        Write_Registro_RS485[Write_TK3_ATA_S2].queue(853);
        stopAfterReads(1 + 17);

        m_engine->Scan_Eddress_Serial();

        const Trace attempt = {"addrW 3", "write 2 853", "sleep 1"};
        const Trace expected = Trace{"conect"} + attempt + attempt + Trace{"sleep 0.5", "addrR 3 0.5"} + reads(0, 0) +
                               attempt + reads(0, 16);
        QCOMPARE(toList(m_sink.trace()), toList(expected));
        QVERIFY(!Write_Registro_RS485[Write_TK3_ATA_S2].Flag);
        QCOMPARE(m_engine->Retry_write, 2);
        const std::string errorLine =
            kMagenta + "   1 Error write -   2 :" + Write_Registro_RS485[Write_TK3_ATA_S2].Msg + kEnd;
        QCOMPARE(countPrefix(m_console->lines(), errorLine), 3);
        QCOMPARE(Msg_TK3_TX.load(), 1 + 17);  // the early end counts nothing for its index
        QCOMPARE(Read_Registro_RS485[Read_TK3_ATA_S2].Value.load(), 3002);
    }

    // A request queued again and again spends the run's deferral budget; once
    // it is spent the request is cancelled at its own index and the loop goes on.
    void serial_failingWriteAfterBudgetSpent_isCancelledAtItsIndex()
    {
        Desabilita_leitura_TK3(true);
        m_bus->writeOk = [](int, int, int) { return false; };
        Write_Registro_Dic &request = Write_Registro_RS485[Write_TK3_ATA_S2];
        m_bus->hook = [&](const std::string &op) {
            if (op == "read 1" && !request.Flag)
                request.queue(853);
            if (op == "read 3")  // entry 2: reached only once entry 1 is cancelled
                m_scan = false;
        };

        m_engine->Scan_Eddress_Serial();

        const std::vector<std::string> lines = m_console->lines();
        const std::string cancel = kRed + " Cancel " + request.Msg + kEnd;
        QCOMPARE(countPrefix(lines, cancel), 1);
        const auto cancelAt = std::find(lines.begin(), lines.end(), cancel);
        QCOMPARE(countPrefix({lines.begin(), cancelAt}, kMagenta + "   1 Error write"), 5);
        QCOMPARE(m_engine->Retry_write, 0);
        QVERIFY(!request.Flag);
        const Trace trace = m_sink.trace();
        QCOMPARE(countOf(trace, "read 2"), 0);  // entry 1 never read while its write was pending
        QCOMPARE(toList(Trace(trace.end() - 4, trace.end())), toList(Trace{"sleep 0.002", "read 1"} + reads(2, 2)));
    }

    void serial_writeForDeselectedRelay_isTriedUntilItsIndexThenDropped()
    {
        Desabilita_leitura_TK3(true);
        m_bus->writeOk = [](int, int, int) { return false; };
        Write_Registro_RS485[Write_TK4_ATA_S2].queue(900);
        bool pendingAtLastTk3Entry = false;
        int lastTk3Reads = 0;
        m_bus->hook = [&](const std::string &op) {
            if (op == "read 143" && ++lastTk3Reads == 1)
                pendingAtLastTk3Entry = Write_Registro_RS485[Write_TK4_ATA_S2].Flag;
            if (op == "read 143" && lastTk3Reads == 2)
                m_scan = false;
        };

        m_engine->Scan_Eddress_Serial();

        QVERIFY(pendingAtLastTk3Entry);
        QVERIFY(!Write_Registro_RS485[Write_TK4_ATA_S2].Flag);
        const Trace trace = m_sink.trace();
        QCOMPARE(countOf(trace, "write 2 900"), 2);
        const Trace expected = Trace{"conect", "addrW 5", "write 2 900", "sleep 1", "addrW 5", "write 2 900",
                                     "sleep 1", "sleep 0.5", "addrR 3 0.5"} + reads(0, 16) + reads(0, 16);
        QCOMPARE(toList(trace), toList(expected));
        QCOMPARE(Read_Registro_RS485[Read_TK4_ATA_S2].Value.load(), 1400);
        const std::vector<std::string> lines = m_console->lines();
        QVERIFY(std::none_of(lines.begin(), lines.end(),
                             [](const std::string &l) { return l.find("Cancel") != std::string::npos; }));
    }

    void serial_failedRead_countsAnErrorAndKeepsTheValue_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("relay answers 65535") << false;
        QTest::newRow("request fails") << true;
    }

    void serial_failedRead_countsAnErrorAndKeepsTheValue()
    {
        QFETCH(bool, throws);
        Desabilita_leitura_TK4(true);
        if (throws)
            m_bus->readThrows = [](int unit, int reg) { return unit == 5 && reg == 2; };
        else
            m_bus->readValue = [](int unit, int reg) {
                return unit == 5 && reg == 2 ? std::nullopt : std::optional<int>(unit * 1000 + reg);
            };
        stopAfterReads(27);

        m_engine->Scan_Eddress_Serial();

        const Trace expected = Trace{"read 2", "sleep 1", "limpa"} + reads(19, 19);
        QCOMPARE(toList(from(m_sink.trace(), "read 2", expected.size())), toList(expected));
        QCOMPARE(Read_Registro_RS485[Read_TK4_ATA_S2].Value.load(), 1400);
        QCOMPARE(Read_Registro_RS485[Read_TK4_ATA_S3].Value.load(), 5003);
        QCOMPARE(Msg_TK4_Error.load(), 1);
        QCOMPARE(Msg_TK4_RX.load(), 26);
        QCOMPARE(Msg_TK4_TX.load(), 27);
        QVERIFY(m_console->contains(kRed + "  18 - 2: Error " + Read_Registro_RS485[18].Msg + " " + kEnd));
    }

    void serial_clearedFlag_endsTheRunWithinOneEntry_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("scan flag cleared during a read") << "flag";
        QTest::newRow("run superseded during a read") << "cancel";
        QTest::newRow("scan flag cleared during a mid-cycle write") << "write";
    }

    void serial_clearedFlag_endsTheRunWithinOneEntry()
    {
        QFETCH(QString, how);
        Desabilita_leitura_TK4(true);
        const int regOf25 = Read_Registro_RS485[25].Registry;
        m_bus->hook = [&](const std::string &op) {
            if (op != "read " + std::to_string(regOf25) && op != "write 22 950")
                return;
            if (how == "write" && op.rfind("read", 0) == 0) {
                Write_Registro_RS485[30].queue(950);
                Write_Registro_RS485[31].queue(950);
                return;
            }
            if (how == "cancel")
                *m_cancel = true;
            else
                m_scan = false;
        };

        m_engine->Scan_Eddress_Serial();

        const Trace trace = m_sink.trace();
        if (how == "write") {
            // The pass ends after the current request; the entry at hand is
            // still read, then the cycle ends.
            const Trace tail = {"addrW 5", "write 22 950", "sleep 0.5", "addrR 5 0.5", "sleep 0.002",
                                "read " + std::to_string(Read_Registro_RS485[26].Registry.load())};
            QCOMPARE(toList(Trace(trace.end() - tail.size(), trace.end())), toList(tail));
            QVERIFY(Write_Registro_RS485[31].Flag);  // left for the next run
        } else {
            QCOMPARE(trace.back(), "read " + std::to_string(regOf25));
            QCOMPARE(toList(trace), toList(Trace{"conect", "addrR 5 0.5"} + reads(17, 25)));
            QCOMPARE(Msg_TK4_TX.load(), 9);
            QCOMPARE(m_scan.load(), how == "cancel");
        }
    }

    // The poll-time window accepts any number: a negative pause is no pause.
    void serial_negativePauses_areNoPausesAndTheCycleGoesOn()
    {
        Desabilita_leitura_TK4(true);
        Configura_Sleep_TK4(-1.0);
        Configura_InterDevice_TK4(-0.5);
        stopAfterReads(27);
        m_engine->Scan_Eddress_Serial();
        const Trace trace = m_sink.trace();
        QCOMPARE(toList(Trace(trace.begin(), trace.begin() + 4)), (QStringList{"conect", "addrR 5 0", "sleep 0", "read 1"}));
        QCOMPARE(Msg_TK4_RX.load(), 27);
    }

    void bookkeeping_sharedAddress_goesToTheFirstRelay()
    {
        Conf_Port_Comm().update([](PortCommSettings::Values &v) { v.AddressTK9 = 3; });
        Atualiza_Equipamento[1] = false;
        Atualiza_Equipamento[3] = false;
        countRelayTransmit(3);
        countRelayAnswer(3, 0);
        countRelayAnswer(3, 1);
        countRelayTransmit(42);  // no relay: nothing changes
        countRelayAnswer(42, 1);
        QCOMPARE(Msg_TK3_TX.load(), 1);
        QCOMPARE(Msg_TK3_RX.load(), 1);
        QCOMPARE(Msg_TK3_Error.load(), 1);
        QCOMPARE(Msg_TK9_TX.load() + Msg_TK9_RX.load() + Msg_TK9_Error.load(), 0);
        QVERIFY(Atualiza_Equipamento[1]);
        QVERIFY(!Atualiza_Equipamento[3]);
    }

    void tcp_blockIsSpreadOverTheTable_65535CountsAsAnError()
    {
        Desabilita_leitura_TK9(true);
        m_bus->block = [] {
            std::vector<int> values(100);
            for (int n = 0; n < 100; ++n)
                values[n] = 2000 + n;
            values[50] = 65535;
            return std::optional<std::vector<int>>(values);
        };
        int blocks = 0;
        m_bus->hook = [&](const std::string &op) {
            if (op == "block 0 100" && ++blocks == 3)
                m_scan = false;  // the third cycle ends after its first entry
        };
        m_bus->Open_Port_TCP(true);
        m_sink.clear();
        int loopEnds = 0;
        m_engine->onTcpLoopEnd = [&] { ++loopEnds; };

        m_engine->Scan_Eddress_TCP();

        QCOMPARE(toList(m_sink.trace()),
                 (QStringList{"sleep 1", "block 0 100", "sleep 1", "block 0 100", "sleep 1", "block 0 100"}));
        QCOMPARE(loopEnds, 1);
        QCOMPARE(Read_Registro_RS485[Read_TK9_ATA_S7].Value.load(), 2400);  // index 50 keeps its value
        QCOMPARE(Read_Registro_RS485[49].Value.load(), 2049);
        QCOMPARE(Read_Registro_RS485[99].Value.load(), 2099);
        QCOMPARE(Read_Registro_RS485[Read_TK3_TEMP_S1].Value.load(), 240);  // TK3 not selected
        QCOMPARE(Msg_TK9_Error.load(), 2);
        QCOMPARE(Msg_TK9_RX.load(), 2 * 55 + 1);
        QCOMPARE(Msg_TK9_TX.load(), 2 * 56 + 1);
        QCOMPARE(Msg_TK3_TX.load(), 0);
        QVERIFY(m_console->contains(kRed + "  50 - 6: Error " + Read_Registro_RS485[50].Msg + " " + kEnd));
        QVERIFY(m_console->contains("Read  99: 125 -> " + Read_Registro_RS485[99].Msg + ": 2099"));
    }

    void tcp_writeGoesToTheRegisterOfItsTableIndex_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("write accepted") << true;
        QTest::newRow("write refused") << false;
    }

    void tcp_writeGoesToTheRegisterOfItsTableIndex()
    {
        QFETCH(bool, ok);
        Conf_Port_Comm().update([](PortCommSettings::Values &v) { v.AddressTK4 = 10; });
        Configura_Endereco_TK4(10);
        Desabilita_leitura_TK4(true);
        m_bus->writeOk = [ok](int, int, int) { return ok; };
        Write_Registro_RS485[Write_TK4_ATA_S2].queue(777);

        m_engine->Scan_Equipamentos_TCP();

        const QStringList pause = ok ? QStringList{} : QStringList{"sleep 1"};
        const QStringList expected = QStringList{"write 18 777"} + pause + QStringList{"sleep 1", "block 0 100"};
        QCOMPARE(toList(m_sink.trace()), expected);
        const Write_Registro_Dic &request = Write_Registro_RS485[Write_TK4_ATA_S2];
        if (ok) {
            QVERIFY(!request.Flag);
            QVERIFY(m_console->contains(kGreenBg + "  18 write ok -" + request.Msg + " Registro:   2 - valor: 777" + kEnd));
        } else {
            QVERIFY(request.Flag);
            QCOMPARE(request.Retry.load(), 2);
            QVERIFY(m_console->contains(kRed + "  18 Error write -   2 :" + request.Msg + kEnd));
        }
        // The read of the entry is not held back by its write.
        QCOMPARE(Read_Registro_RS485[Read_TK4_ATA_S2].Value.load(), 2018);
        QCOMPARE(Msg_TK4_TX.load(), 27);
        QCOMPARE(m_engine->Eddress_Show.load(), 10);
    }

    void tcp_failedBlockRead_countsAnErrorPerEnabledEntryAndChangesNothing()
    {
        Desabilita_leitura_TK3(true);
        Desabilita_leitura_TK4(true);
        m_bus->block = [] { return std::optional<std::vector<int>>(); };
        std::vector<int> before;
        for (int n = 0; n < 100; ++n)
            before.push_back(Read_Registro_RS485[n].Value);

        m_engine->Scan_Equipamentos_TCP();

        for (int n = 0; n < 100; ++n)
            QCOMPARE(Read_Registro_RS485[n].Value.load(), before[n]);
        QCOMPARE(Msg_TK3_TX.load(), 17);
        QCOMPARE(Msg_TK3_Error.load(), 17);
        QCOMPARE(Msg_TK4_TX.load(), 27);
        QCOMPARE(Msg_TK4_Error.load(), 27);
        QCOMPARE(Msg_TK3_RX.load() + Msg_TK4_RX.load() + Msg_TK9_TX.load(), 0);
    }

    void tcp_notConnected_endsTheRunAtOnce()
    {
        Desabilita_leitura_TK4(true);
        int loopEnds = 0;
        m_engine->onTcpLoopEnd = [&] { ++loopEnds; };
        m_engine->Scan_Eddress_TCP();
        QVERIFY(!m_scan);
        QVERIFY(m_sink.trace().empty());
        QCOMPARE(loopEnds, 0);
    }

private:
    void stopAfterReads(int count)
    {
        m_bus->hook = [this, count, done = 0](const std::string &op) mutable {
            if (op.rfind("read ", 0) == 0 && ++done == count)
                m_scan = false;
        };
    }

    TraceSink m_sink;
    std::unique_ptr<TraceSleeper> m_clock;
    std::unique_ptr<FakeBus> m_bus;
    std::map<std::pair<int, int>, int> m_relay;
    std::atomic<bool> m_scan{true};
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::unique_ptr<ScanEngine> m_engine;
    std::unique_ptr<ConsoleCapture> m_console;
};

QTEST_GUILESS_MAIN(TestScanEngine)
#include "tst_scan_engine.moc"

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
#include "Interrupt.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "ScanEngine.h"
#include "ScanFlag.h"
#include "WriteJournal.h"

using Trace = std::vector<std::string>;

namespace {

// Background colours of the console lines, compared byte for byte. Red marks a failed read, a
// cancelled request and a failed TCP write; magenta a failed serial write; blue a serial write
// that went through; the green below its TCP counterpart. kEnd must close the line for a match.
const std::string kRed = "\x1b[41m";
const std::string kMagenta = "\x1b[45m";
const std::string kBlue = "\x1b[44m";
const std::string kGreenBg = "\x1b[42m";
const std::string kEnd = "\x1b[0;0;0m";

// The trace of polling entries first..last with the default 2 ms pause.
Trace reads(int first, int last)
{
    Trace t;
    // Both ends are included: reads(17, 43) gives 27 pairs, one for each TK4 entry.
    for (int n = first; n <= last; ++n) {
        // The pause stands before its read, so a trace that stops on a read has no pause left over
        // at the end.
        t.push_back("sleep 0.002");
        // The bus sees the register, not the table index: entry 18 appears as "read 2". The same
        // register number occurs in more than one relay, so tests with several relays selected
        // also look at the unit.
        t.push_back("read " + std::to_string(Read_Registro_RS485[n].Registry.load()));
    }
    return t;
}

// Takes a by value and extends that copy, so named pieces such as cycle or attempt can be used
// several times in one sum. The left operand must already be a Trace; a bare braced list does not
// work there.
Trace operator+(Trace a, const Trace &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

QStringList toList(const Trace &t)
{
    // QCOMPARE on string lists reports the index and the two values where they first differ, which
    // makes a wrong step in a long trace easy to find.
    QStringList out;
    for (const std::string &s : t)
        out << QString::fromStdString(s);
    return out;
}

// The part of the trace from the first occurrence of op on.
Trace from(const Trace &t, const std::string &op, std::size_t count)
{
    // If op does not occur, the result is empty, so the comparison with the expected trace fails
    // cleanly instead of reading past the end.
    auto it = std::find(t.begin(), t.end(), op);
    Trace out(it, t.end());
    if (out.size() > count)
        out.resize(count);
    return out;
}

int countOf(const Trace &t, const std::string &op)
{
    // Counts whole-string matches: "read 2" does not count "read 20".
    return static_cast<int>(std::count(t.begin(), t.end(), op));
}

int countPrefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    // rfind with position 0 tests just the start of the line, so text after the prefix is ignored.
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}

void zeroCounters()
{
    // The counters are globals that outlive a test, and the tests compare absolute totals, so they
    // must start from 0.
    for (std::atomic<int> *c : {&Msg_TK3_TX, &Msg_TK3_RX, &Msg_TK3_Error, &Msg_TK4_TX, &Msg_TK4_RX, &Msg_TK4_Error,
                                &Msg_TK9_TX, &Msg_TK9_RX, &Msg_TK9_Error})
        *c = 0;
}

} // namespace

class TestScanEngine : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again for each data row, on one shared
    // object. Global tables, settings and members therefore have to be put back here.
    void init()
    {
        resetRegisterTables();
        // Some tests change relay addresses in the settings, so the defaults come back before the
        // tables are filled and addressed again.
        Conf_Port_Comm().reset();
        loadRelayProfiles();
        Configura_Valores_Iniciais();
        Configura_Endereco_Equipamento();
        // Despite the name, true selects a relay for polling and false deselects it. Each run
        // starts with none selected and the test turns on what it needs.
        Desabilita_leitura_TK3(false);
        Desabilita_leitura_TK4(false);
        Desabilita_leitura_TK9(false);
        zeroCounters();

        m_sink.clear();
        // Clock and bus share the sink, which is what puts pauses and bus operations into one
        // ordered trace.
        m_clock = std::make_unique<TraceSleeper>(m_sink);
        // Time the bus reports through the callback advances the virtual clock. The lambda reaches
        // the clock through m_clock, so the clock has to exist as long as the bus is used.
        m_bus = std::make_unique<FakeBus>(m_sink, [this](double s) { m_clock->advance(s); });
        // The relays hold what was last written to them.
        m_bus->readValue = [this](int unit, int reg) {
            // A register not written yet answers unit * 1000 + reg, so a value shows where it came
            // from: unit 5, register 29 gives 5029.
            auto it = m_relay.find({unit, reg});
            return std::optional<int>(it != m_relay.end() ? it->second : unit * 1000 + reg);
        };
        // Tests that replace this function also lose the storing, so a refused write leaves the
        // register with its computed default.
        m_bus->writeOk = [this](int unit, int reg, int value) {
            m_relay[{unit, reg}] = value;
            return true;
        };
        m_relay.clear();
        // Must be set before a run, since clearing it is how a run ends and the previous test has
        // usually cleared it.
        m_scan = true;
        // A new token for each test, because some tests raise theirs.
        m_cancel = std::make_shared<Interrupt>();
        // The tests change m_scan, the token and the bus after this point and expect the engine to
        // notice, so it works on these very objects.
        m_engine = std::make_unique<ScanEngine>(*m_bus, *m_clock, m_scan, m_cancel);
        m_engine->Eddress_Show = 1;
        // Created last, so the setup above is not part of the captured output.
        m_console = std::make_unique<ConsoleCapture>();
    }

    void cleanup()
    {
        // Reverse order of creation: the engine goes before the bus and clock it was given, and
        // the bus before the clock its callback uses.
        m_console.reset();
        m_engine.reset();
        m_bus.reset();
        m_clock.reset();
    }

    void serial_onlyTk4Selected_addressesOnceThenReadsItsEntriesEveryCycle()
    {
        Desabilita_leitura_TK4(true);
        // TK4 owns entries 17 to 43, 27 reads a cycle, so 81 reads are exactly three cycles.
        stopAfterReads(27 * 3);

        m_engine->Scan_Eddress_Serial();

        const Trace cycle = reads(17, 43);
        // With a single relay selected the address is set once after opening; the later cycles
        // start directly with a read.
        QCOMPARE(toList(m_sink.trace()), toList(Trace{"conect", "addrR 5 0.5"} + cycle + cycle + cycle));
        QCOMPARE(Read_Registro_RS485[Read_TK4_TEMP_S1].Value.load(), 5029);
        // The read whose hook clears the flag is still completed and counted, hence 81 and not 80.
        QCOMPARE(Msg_TK4_TX.load(), 81);
        QCOMPARE(Msg_TK4_RX.load(), 81);
        QCOMPARE(Msg_TK4_Error.load(), 0);
        QCOMPARE(Msg_TK3_TX.load() + Msg_TK9_TX.load(), 0);
        QCOMPARE(Read_Registro_RS485[Read_TK3_TEMP_S1].Value.load(), 240);  // not polled, not touched
        QVERIFY(m_console->contains("Read  33:  29 -> " + Read_Registro_RS485[33].Msg + ": 5029"));
    }

    // A port that cannot be opened at Play is tried again every 2 s, as one
    // that vanished during a run; the link says why meanwhile.
    void serial_portThatCannotOpenAtTheStart_isTriedAgainUntilItOpens()
    {
        Desabilita_leitura_TK4(true);
        m_bus->serialOpens = false;
        m_bus->openError = "porta COM1 não encontrada";
        int conects = 0;
        int readCount = 0;
        std::vector<LinkStatus> whileClosed;
        m_bus->hook = [&](const std::string &op) {
            if (op == "conect" && ++conects == 3)
                m_bus->serialOpens = true;
            if (op == "conect" && conects == 2)
                whileClosed.push_back(m_engine->linkStatus().get());
            if (op.rfind("read ", 0) == 0 && ++readCount == 27)
                m_scan = false;
        };

        m_engine->Scan_Eddress_Serial();

        QCOMPARE(toList(m_sink.trace()),
                 toList(Trace{"conect", "sleep 2", "conect", "sleep 2", "conect", "addrR 5 0.5"} + reads(17, 43)));
        QCOMPARE(whileClosed.size(), std::size_t(1));
        QVERIFY(whileClosed[0].state == LinkStatus::State::Down);
        QCOMPARE(whileClosed[0].reason, std::string("porta COM1 não encontrada"));
        QVERIFY(m_engine->linkStatus().get().up());
    }

    void serial_setpointQueuedMidCycle_isWrittenBeforeTheNextReadThenReaddresses()
    {
        Desabilita_leitura_TK3(true);
        Desabilita_leitura_TK4(true);
        Desabilita_leitura_TK9(true);
        // Entry 50 belongs to TK9, so the request is queued in the middle of that relay's part of
        // the cycle, before its own entry 64.
        const int reg50 = Read_Registro_RS485[50].Registry;
        bool queued = false;
        int readsOf64 = 0;
        m_bus->hook = [&](const std::string &op) {
            // The unit check keeps a read of the same register number in another relay from
            // triggering this. The queued flag makes it happen once, or a later cycle would queue
            // the write again.
            if (op == "read " + std::to_string(reg50) && m_bus->unit() == 7 && !queued) {
                queued = true;
                Write_Registro_RS485[Write_TK9_TAR1_S1].queue(1234);
            }
            // Register 20 of unit 7 is entry 64, the one just written. Stopping there lets the new
            // value be read back before the run ends.
            if (op == "read 20" && m_bus->unit() == 7 && ++readsOf64 == 1)
                m_scan = false;
        };

        m_engine->Scan_Eddress_Serial();

        const Trace trace = m_sink.trace();
        // Sending the write readdresses the bus with addrW, so 0.5 s of pause and a new addrR come
        // before entry 51 can be read, although the unit is 7 both times.
        const Trace expected = Trace{"read " + std::to_string(reg50), "addrW 7", "write 20 1234", "sleep 0.5",
                                     "addrR 7 0.5"} + reads(51, 51);
        QCOMPARE(toList(from(trace, "read " + std::to_string(reg50), expected.size())), toList(expected));
        QVERIFY(!Write_Registro_RS485[Write_TK9_TAR1_S1].Flag);
        // Success clears the flag and the remaining retries together, so nothing is sent again.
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
        // One read of entry 0 before the cycle ends early at entry 1, then a full cycle of the 17
        // TK3 entries.
        stopAfterReads(1 + 17);

        m_engine->Scan_Eddress_Serial();

        // A refused write costs 1 s of pause before anything else is sent.
        const Trace attempt = {"addrW 3", "write 2 853", "sleep 1"};
        // Two attempts come before the first read. Entry 1 then ends the cycle without a read, the
        // third attempt uses up the request, and the next cycle reads entries 0 to 16, entry 1
        // included.
        const Trace expected = Trace{"conect"} + attempt + attempt + Trace{"sleep 0.5", "addrR 3 0.5"} + reads(0, 0) +
                               attempt + reads(0, 16);
        QCOMPARE(toList(m_sink.trace()), toList(expected));
        QVERIFY(!Write_Registro_RS485[Write_TK3_ATA_S2].Flag);
        // The one early end was paid from the run's budget, which is separate from the retries of
        // the request. The next test brings the same field down to 0.
        QCOMPARE(m_engine->Retry_write, 2);
        const std::string errorLine =
            kMagenta + "   1 Error write -   2 :" + Write_Registro_RS485[Write_TK3_ATA_S2].Msg + kEnd;
        // One error line for each of the three attempts.
        QCOMPARE(countPrefix(m_console->lines(), errorLine), 3);
        QCOMPARE(Msg_TK3_TX.load(), 1 + 17);  // the early end counts nothing for its index
        // Once the request is dropped, entry 1 is polled again and shows what the relay holds, 3 *
        // 1000 + 2, not the refused 853.
        QCOMPARE(Read_Registro_RS485[Read_TK3_ATA_S2].Value.load(), 3002);
    }

    // A request queued again and again spends the run's deferral budget; once
    // it is spent the request is cancelled at its own index and the loop goes on.
    void serial_failingWriteAfterBudgetSpent_isCancelledAtItsIndex()
    {
        Desabilita_leitura_TK3(true);
        m_bus->writeOk = [](int, int, int) { return false; };
        Write_Registro_Dic &request = Write_Registro_RS485[Write_TK3_ATA_S2];
        // "read 1" is entry 0, just ahead of the entry the request belongs to. Queuing there
        // whenever the old request has been dropped keeps a write pending each time the engine
        // reaches entry 1.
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
        // The braces build a vector from the lines before the cancel message: five refused
        // attempts were reported by then.
        QCOMPARE(countPrefix({lines.begin(), cancelAt}, kMagenta + "   1 Error write"), 5);
        QCOMPARE(m_engine->Retry_write, 0);
        QVERIFY(!request.Flag);
        const Trace trace = m_sink.trace();
        QCOMPARE(countOf(trace, "read 2"), 0);  // entry 1 never read while its write was pending
        // The last cycle goes from entry 0 straight to entry 2, with no pause or read for the
        // cancelled entry 1 between them.
        QCOMPARE(toList(Trace(trace.end() - 4, trace.end())), toList(Trace{"sleep 0.002", "read 1"} + reads(2, 2)));
        // The cancelled entry sent nothing, so it counts nothing: TX = RX + errors.
        QCOMPARE(Msg_TK3_TX.load(), Msg_TK3_RX + Msg_TK3_Error);
    }

    void serial_writeForDeselectedRelay_isTriedUntilItsIndexThenDropped()
    {
        Desabilita_leitura_TK3(true);
        m_bus->writeOk = [](int, int, int) { return false; };
        Write_Registro_RS485[Write_TK4_ATA_S2].queue(900);
        bool pendingAtLastTk3Entry = false;
        int lastTk3Reads = 0;
        m_bus->hook = [&](const std::string &op) {
            // Register 143 is entry 16, the last of TK3. The first time it is read the TK4 request
            // must still be pending; the second time the run stops, after two full cycles.
            if (op == "read 143" && ++lastTk3Reads == 1)
                pendingAtLastTk3Entry = Write_Registro_RS485[Write_TK4_ATA_S2].Flag;
            if (op == "read 143" && lastTk3Reads == 2)
                m_scan = false;
        };

        m_engine->Scan_Eddress_Serial();

        // The request survives TK3's part of the cycle and is dropped when the walk comes to its
        // own index, 18, although that entry is not read.
        QVERIFY(pendingAtLastTk3Entry);
        QVERIFY(!Write_Registro_RS485[Write_TK4_ATA_S2].Flag);
        const Trace trace = m_sink.trace();
        QCOMPARE(countOf(trace, "write 2 900"), 2);
        // Both attempts address unit 5 even though TK4 is deselected; the bus then goes back to
        // unit 3. No attempt comes between the two cycles, as the request is gone by then.
        const Trace expected = Trace{"conect", "addrW 5", "write 2 900", "sleep 1", "addrW 5", "write 2 900",
                                     "sleep 1", "sleep 0.5", "addrR 3 0.5"} + reads(0, 16) + reads(0, 16);
        QCOMPARE(toList(trace), toList(expected));
        // Still the initial value: a deselected relay is not read, not even at the index of its
        // pending write.
        QCOMPARE(Read_Registro_RS485[Read_TK4_ATA_S2].Value.load(), 1400);
        const std::vector<std::string> lines = m_console->lines();
        // Dropping a request of a deselected relay is silent, unlike the cancel in the test above.
        QVERIFY(std::none_of(lines.begin(), lines.end(),
                             [](const std::string &l) { return l.find("Cancel") != std::string::npos; }));
    }

    void serial_failedRead_countsAnErrorAndKeepsTheValue_data()
    {
        // An answer without a usable value and a request that throws must lead to the same trace,
        // counters and message, so both rows share all the checks.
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

        QCOMPARE(Read_Registro_RS485[Read_TK4_ATA_S2].Value.load(), 1400);
        QVERIFY(m_console->contains(kRed + "  18 - 2: Error " + Read_Registro_RS485[18].Msg + " " + kEnd));
        if (!throws) {
            // The relay answered: the cycle goes on at once, no pause, no
            // clearing of the line.
            QCOMPARE(toList(from(m_sink.trace(), "read 2", 3)), toList(Trace{"read 2"} + reads(19, 19)));
            QCOMPARE(Read_Registro_RS485[Read_TK4_ATA_S3].Value.load(), 5003);
            QCOMPARE(Msg_TK4_Error.load(), 1);
            QCOMPARE(Msg_TK4_RX.load(), 26);
            QCOMPARE(Msg_TK4_TX.load(), 27);
        } else {
            // Nothing came back: the line is cleared, the relay's later
            // entries keep their values this cycle, and the next cycle starts.
            QCOMPARE(toList(from(m_sink.trace(), "read 2", 4)), toList(Trace{"read 2", "limpa"} + reads(17, 17)));
            QCOMPARE(Read_Registro_RS485[Read_TK4_ATA_S3].Value.load(), 1400);
            QCOMPARE(Msg_TK4_TX.load(), 27);
            QCOMPARE(Msg_TK4_Error.load(), 13);
            QCOMPARE(Msg_TK4_RX.load(), 14);
        }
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
        // Entry 25 is the ninth of TK4 (17 to 25), which is where the 9 in the checks below comes
        // from.
        const int regOf25 = Read_Registro_RS485[25].Registry;
        m_bus->hook = [&](const std::string &op) {
            // Two operations matter: the read of entry 25, and the first queued write, which the
            // "write" row alone produces.
            if (op != "read " + std::to_string(regOf25) && op != "write 22 950")
                return;
            // In the "write" row the read just queues two requests and lets the run go on. The
            // flag is cleared later, when "write 22 950" comes through here and falls to the code
            // below.
            if (how == "write" && op.rfind("read", 0) == 0) {
                Write_Registro_RS485[30].queue(950);
                Write_Registro_RS485[31].queue(950);
                return;
            }
            if (how == "cancel")
                m_cancel->raise();
            else
                m_scan = false;
        };

        m_engine->Scan_Eddress_Serial();

        const Trace trace = m_sink.trace();
        if (how == "write") {
            // The pass ends after the current request, and so does the cycle:
            // the entry at hand is neither read nor counted.
            const Trace tail = {"read " + std::to_string(regOf25), "addrW 5", "write 22 950"};
            // The write is the very last operation: no 0.5 s pause, no return to reading and no
            // second write.
            QCOMPARE(toList(Trace(trace.end() - tail.size(), trace.end())), toList(tail));
            QVERIFY(Write_Registro_RS485[31].Flag);  // left for the next run
            QCOMPARE(Msg_TK4_TX.load(), 9);
        } else {
            QCOMPARE(trace.back(), "read " + std::to_string(regOf25));
            QCOMPARE(toList(trace), toList(Trace{"conect", "addrR 5 0.5"} + reads(17, 25)));
            QCOMPARE(Msg_TK4_TX.load(), 9);
            // A superseded run leaves the scan flag set; in the other row the hook itself cleared
            // it.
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
        // Both pauses come out as 0 instead of negative. The zero pause before a read is still
        // requested, so it stays visible in the trace.
        QCOMPARE(toList(Trace(trace.begin(), trace.begin() + 4)), (QStringList{"conect", "addrR 5 0", "sleep 0", "read 1"}));
        QCOMPARE(Msg_TK4_RX.load(), 27);
    }

    void bookkeeping_sharedAddress_goesToTheFirstRelay()
    {
        // TK9 now has the same address as TK3, so address 3 fits two relays and the lookup has to
        // choose.
        Conf_Port_Comm().update([](PortCommSettings::Values &v) { v.AddressTK9 = 3; });
        Atualiza_Equipamento[1] = false;
        Atualiza_Equipamento[3] = false;
        countRelayTransmit(3);
        // Two answers for one transmit, differing in the second argument: one lands in RX and the
        // other in the error count.
        countRelayAnswer(3, 0);
        countRelayAnswer(3, 1);
        countRelayTransmit(42);  // no relay: nothing changes
        countRelayAnswer(42, 1);
        QCOMPARE(Msg_TK3_TX.load(), 1);
        QCOMPARE(Msg_TK3_RX.load(), 1);
        QCOMPARE(Msg_TK3_Error.load(), 1);
        QCOMPARE(Msg_TK9_TX.load() + Msg_TK9_RX.load() + Msg_TK9_Error.load(), 0);
        // Counting also sets the update flag of the relay it chose: slot 1 goes with TK3, while
        // slot 3 for TK9 stays false.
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
            // Index 50 belongs to TK9, so the bad value falls among the entries being polled.
            values[50] = 65535;
            return std::optional<std::vector<int>>(values);
        };
        int blocks = 0;
        m_bus->hook = [&](const std::string &op) {
            // The flag is cleared as the third block is requested. The block still arrives, but
            // the walk over the table stops after one entry.
            if (op == "block 0 100" && ++blocks == 3)
                m_scan = false;  // the third cycle ends after its first entry
        };
        // The TCP loop does not open the connection, so it is opened here, and the trace is
        // cleared to hold just the run.
        m_bus->Open_Port_TCP(true);
        m_sink.clear();
        int loopEnds = 0;
        m_engine->onTcpLoopEnd = [&] { ++loopEnds; };

        m_engine->Scan_Eddress_TCP();

        QCOMPARE(toList(m_sink.trace()),
                 (QStringList{"sleep 1", "block 0 100", "sleep 1", "block 0 100", "sleep 1", "block 0 100"}));
        // Called once when the run ends, not once for each cycle.
        QCOMPARE(loopEnds, 1);
        QCOMPARE(Read_Registro_RS485[Read_TK9_ATA_S7].Value.load(), 2400);  // index 50 keeps its value
        QCOMPARE(Read_Registro_RS485[49].Value.load(), 2049);
        QCOMPARE(Read_Registro_RS485[99].Value.load(), 2099);
        QCOMPARE(Read_Registro_RS485[Read_TK3_TEMP_S1].Value.load(), 240);  // TK3 not selected
        QCOMPARE(Msg_TK9_Error.load(), 2);
        // TK9 has 56 entries, 44 to 99. Each full cycle gives 55 answers and one error, and the
        // third cycle adds a single answer: 111 answers, 2 errors, 113 requests.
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
        // The address is changed both in the settings and through Configura_Endereco_TK4. The
        // value 10 shows up again in Eddress_Show at the end.
        Conf_Port_Comm().update([](PortCommSettings::Values &v) { v.AddressTK4 = 10; });
        Configura_Endereco_TK4(10);
        Desabilita_leitura_TK4(true);
        m_bus->writeOk = [ok](int, int, int) { return ok; };
        Write_Registro_RS485[Write_TK4_ATA_S2].queue(777);

        // Runs a single cycle instead of the loop, so no hook is needed to stop it.
        m_engine->Scan_Equipamentos_TCP();

        const QStringList pause = ok ? QStringList{} : QStringList{"sleep 1"};
        // Over TCP the write goes to register 18, the table index, whereas the serial cycle would
        // write register 2 of the relay. The console line still names register 2.
        const QStringList expected = QStringList{"write 18 777"} + pause + QStringList{"sleep 1", "block 0 100"};
        QCOMPARE(toList(m_sink.trace()), expected);
        const Write_Registro_Dic &request = Write_Registro_RS485[Write_TK4_ATA_S2];
        if (ok) {
            QVERIFY(!request.Flag);
            QVERIFY(m_console->contains(kGreenBg + "  18 write ok -" + request.Msg + " Registro:   2 - valor: 777" + kEnd));
        } else {
            QVERIFY(request.Flag);
            // One of the three retries is spent; the request stays queued for the next cycle.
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
        // Taken before the cycle, so entries of all three relays can be compared, selected or not.
        std::vector<int> before;
        for (int n = 0; n < 100; ++n)
            before.push_back(Read_Registro_RS485[n].Value);

        m_engine->Scan_Equipamentos_TCP();

        for (int n = 0; n < 100; ++n)
            QCOMPARE(Read_Registro_RS485[n].Value.load(), before[n]);
        // One failed block counts as an error for each selected entry: 17 for TK3 and 27 for TK4.
        // TK9 is not selected and counts nothing.
        QCOMPARE(Msg_TK3_TX.load(), 17);
        QCOMPARE(Msg_TK3_Error.load(), 17);
        QCOMPARE(Msg_TK4_TX.load(), 27);
        QCOMPARE(Msg_TK4_Error.load(), 27);
        QCOMPARE(Msg_TK3_RX.load() + Msg_TK4_RX.load() + Msg_TK9_TX.load(), 0);
    }

    // A gateway that cannot be reached at Play is tried again with the
    // back-off of a lost connection.
    void tcp_notConnectedAtTheStart_isConnectedWithTheBackOff()
    {
        Desabilita_leitura_TK4(true);
        m_bus->tcpConnects = false;
        QVERIFY(!m_engine->openTcp());
        int opens = 0;
        m_bus->hook = [&](const std::string &op) {
            if (op == "openTcp 1" && ++opens == 3)
                m_bus->tcpConnects = true;
            if (op == "block 0 100")
                m_scan = false;
        };
        int loopEnds = 0;
        m_engine->onTcpLoopEnd = [&] { ++loopEnds; };
        m_engine->Scan_Eddress_TCP();
        QCOMPARE(toList(m_sink.trace()), (QStringList{"openTcp 1", "sleep 1", "openTcp 1", "sleep 2", "openTcp 1",
                                                      "sleep 4", "openTcp 1", "sleep 1", "block 0 100"}));
        QCOMPARE(loopEnds, 1);
    }

    // The device vanishes in the middle of a cycle: the read that finds it
    // gone counts one error, then nothing is walked or counted until the same
    // path opens again (tried every 2 s); the cycles then start afresh.
    void serial_deviceVanishes_isReopenedEveryTwoSecondsAndPollingResumes()
    {
        Desabilita_leitura_TK4(true);
        const int reg20 = Read_Registro_RS485[20].Registry;
        bool gone = false;
        int conects = 0;
        int readsAfterBack = 0;
        m_bus->readThrows = [&](int, int) { return gone; };
        m_bus->hook = [&](const std::string &op) {
            if (op == "read " + std::to_string(reg20) && !gone && conects == 1) {
                gone = true;
                m_bus->serialOpens = false;
                m_bus->setLinkFailure("dispositivo removido");
            }
            if (op == "conect" && ++conects == 4) {
                gone = false;  // the third attempt finds it back
                m_bus->serialOpens = true;
                m_bus->setLinkFailure({});
            }
            if (op.rfind("read ", 0) == 0 && conects >= 4 && ++readsAfterBack == 27)
                m_scan = false;
        };
        std::vector<LinkStatus> statuses;
        m_engine->onLinkStatus = [&] { keepLinkChange(statuses, m_engine->linkStatus().get()); };

        m_engine->Scan_Eddress_Serial();

        const Trace trace = m_sink.trace();
        const Trace expected = Trace{"read " + std::to_string(reg20), "sleep 2", "conect", "sleep 2", "conect",
                                     "sleep 2", "conect", "addrR 5 0.5"} + reads(17, 18);
        QCOMPARE(toList(from(trace, "read " + std::to_string(reg20), expected.size())), toList(expected));
        QCOMPARE(countOf(trace, "limpa"), 0);  // no dummy request on a line that is not there
        QCOMPARE(Msg_TK4_Error.load(), 1);
        QCOMPARE(Msg_TK4_RX.load(), 3 + 27);
        QCOMPARE(Msg_TK4_TX.load(), Msg_TK4_RX.load() + Msg_TK4_Error.load());

        using S = LinkStatus::State;
        using R = LinkStatus::Recovery;
        const std::vector<std::pair<S, R>> expectedStates = {
            {S::Connecting, R::None}, {S::Up, R::None},       {S::Down, R::None},
            {S::Down, R::Waiting},    {S::Down, R::Attempting}, {S::Down, R::None},
            {S::Down, R::Waiting},    {S::Down, R::Attempting}, {S::Down, R::None},
            {S::Down, R::Waiting},    {S::Down, R::Attempting}, {S::Down, R::AwaitingAnswer},
            {S::Up, R::None}};
        std::vector<std::pair<S, R>> states;
        for (const LinkStatus &status : statuses)
            states.emplace_back(status.state, status.recovery);
        QVERIFY(states == expectedStates);
        QCOMPARE(statuses[2].reason, std::string("dispositivo removido"));
        QCOMPARE(statuses[3].retryInSeconds, 2);
        QCOMPARE(statuses[5].reason, m_bus->openError);  // what the last attempt found
        QCOMPARE(statuses[2].since, statuses[11].since);  // down since the loss, through every attempt
        QCOMPARE(statuses[0].endpoint, std::string("COM1"));
        QVERIFY(statuses[0].serial);
    }

    // A write that fails because the device is gone did not reach the relay:
    // it keeps its retries, and, since the line that comes back may be
    // another one, it is held until the user releases it.
    void serial_writePendingWhenTheDeviceVanished_isHeldUntilTheUserReleasesIt()
    {
        Desabilita_leitura_TK3(true);
        writeJournal().clear();
        bool gone = false;
        int attempts = 0;
        m_bus->writeOk = [&](int, int, int) {
            if (gone)
                return false;
            if (++attempts == 1) {
                gone = true;
                m_bus->setLinkFailure("dispositivo removido");
                return false;
            }
            m_scan = false;
            return true;
        };
        WriteRecord record;
        record.model = EQ_TK3;
        record.index = Write_TK3_ATA_S2;
        record.value = 853;
        const std::uint64_t id = writeJournal().queue(record);
        int readsAfterBack = 0;
        m_bus->hook = [&](const std::string &op) {
            if (op == "conect" && gone) {
                gone = false;
                m_bus->setLinkFailure({});
            }
            if (op.rfind("read ", 0) == 0 && ++readsAfterBack == 2 * 16)
                writeJournal().releaseHeld(id);  // the user's word, after two cycles
        };

        m_engine->Scan_Eddress_Serial();

        // Two cycles without the held entry, then the write.
        const Trace expected = Trace{"conect", "addrW 3", "write 2 853", "sleep 2", "conect", "addrR 3 0.5"}
                               + reads(0, 0) + reads(2, 16) + reads(0, 0) + reads(2, 16)
                               + Trace{"addrW 3", "write 2 853"};
        QCOMPARE(toList(m_sink.trace()), toList(expected));
        QVERIFY(!Write_Registro_RS485[Write_TK3_ATA_S2].Flag);
        QCOMPARE(countPrefix(m_console->lines(), kMagenta + "   1 Error write"), 1);
        QCOMPARE(writeJournal().latest(Write_TK3_ATA_S2)->outcome, WriteOutcome::Done);
        writeJournal().clear();
    }

    // Cancelled by the user, a held write never goes.
    void serial_heldWriteCancelledByTheUser_isNeverSent()
    {
        Desabilita_leitura_TK3(true);
        writeJournal().clear();
        WriteRecord record;
        record.model = EQ_TK3;
        record.index = Write_TK3_ATA_S2;
        record.value = 853;
        const std::uint64_t id = writeJournal().queue(record);
        QCOMPARE(writeJournal().holdPending("retida"), 1);
        QCOMPARE(writeJournal().heldRecords().size(), std::size_t(1));
        writeJournal().cancelHeld(id, "cancelada pelo usuário");
        stopAfterReads(17);
        m_engine->Scan_Eddress_Serial();
        QCOMPARE(countOf(m_sink.trace(), "write 2 853"), 0);
        QCOMPARE(writeJournal().latest(Write_TK3_ATA_S2)->outcome, WriteOutcome::Cancelled);
        QCOMPARE(Read_Registro_RS485[Read_TK3_ATA_S2].Value.load(), 3002);  // read from the relay again
        writeJournal().clear();
    }

    // The line is open but nobody answers: the link is down, and nothing is
    // reopened; the relay is off line from its first failed cycle, probed
    // with one read per cycle, then every 2, 4 and 8 cycles, and back on line
    // at its first answer.
    void serial_silentRelay_isOffLineAtOnceAndProbedWithBackOff()
    {
        Desabilita_leitura_TK3(true);
        bool silent = true;
        std::vector<int> probesAtCycle;
        int cycle = 0;
        m_engine->onCycleEnd = [&] {
            ++cycle;
            if (cycle == 20)
                silent = false;
            if (cycle == 25)
                m_scan = false;
        };
        m_bus->readThrows = [&](int, int) { return silent; };
        m_bus->hook = [&](const std::string &op) {
            if (op.rfind("read ", 0) == 0 && silent)
                probesAtCycle.push_back(cycle);
        };
        std::vector<LinkStatus> statuses;
        std::vector<RelayLinkStatus::State> relayStates;
        m_engine->onLinkStatus = [&] {
            const LinkStatus status = m_engine->linkStatus().get();
            keepLinkChange(statuses, status);
            if (relayStates.empty() || relayStates.back() != status.relays[0].state)
                relayStates.push_back(status.relays[0].state);
        };

        m_engine->Scan_Eddress_Serial();

        // One read a cycle at first, then every 2, 4 and 8 cycles; the probe
        // of cycle 23 finds it back.
        QCOMPARE(probesAtCycle, (std::vector<int>{0, 1, 3, 7, 15}));
        QCOMPARE(countOf(m_sink.trace(), "conect"), 1);
        QCOMPARE(statuses.size(), std::size_t(3));
        QVERIFY(statuses[1].state == LinkStatus::State::Down);
        QCOMPARE(statuses[1].reason, std::string("nenhum relé respondeu"));
        QVERIFY(statuses[2].up());
        using R = RelayLinkStatus::State;
        QVERIFY(relayStates == (std::vector<R>{R::Unknown, R::Down, R::Up}));
        QCOMPARE(Msg_TK3_Error.load(), 5);
        QCOMPARE(Msg_TK3_TX.load(), Msg_TK3_RX.load() + Msg_TK3_Error.load());
    }

    // One relay switched off: the others keep their cycle. Its entries are
    // not walked while it waits for its next probe.
    void serial_oneSilentRelay_othersKeepTheirCycle()
    {
        Desabilita_leitura_TK3(true);
        Desabilita_leitura_TK4(true);
        Desabilita_leitura_TK9(true);
        int tk9Reads = 0;
        m_bus->readThrows = [](int unit, int) { return unit == 5; };
        m_bus->hook = [&](const std::string &op) {
            if (op.rfind("read ", 0) == 0 && m_bus->unit() == 7 && ++tk9Reads == 56 * 6)
                m_scan = false;
        };
        m_engine->Scan_Eddress_Serial();
        // Six cycles: the TK4 answered none of its probes (1, 2, 4: three
        // probes in six cycles), and cost the others nothing more.
        QCOMPARE(Msg_TK4_TX.load(), 3);
        QCOMPARE(Msg_TK4_Error.load(), 3);
        QCOMPARE(Msg_TK3_RX.load(), 6 * 17);
        QCOMPARE(Msg_TK9_RX.load(), 6 * 56);
        QVERIFY(m_engine->linkStatus().get().up());
        QVERIFY(m_engine->linkStatus().get().relays[1].state == RelayLinkStatus::State::Down);
        QVERIFY(m_engine->linkStatus().get().relays[0].up());
    }

    // Pause or Stop raised the run's token in the middle of a read: the read
    // that was cut short is no failure of the relay and is not counted.
    void serial_readCutShortByTheToken_isNeitherCountedNorFollowedByADummyRequest()
    {
        Desabilita_leitura_TK4(true);
        const int regOf25 = Read_Registro_RS485[25].Registry;
        m_bus->readThrows = [&](int, int reg) {
            if (reg != regOf25)
                return false;
            // Raised inside the read, which then throws: this is a request cut short, not one that
            // finished after the stop as in the flag and cancel rows above.
            m_cancel->raise();
            return true;
        };

        m_engine->Scan_Eddress_Serial();

        // Neither the 1 s pause nor "limpa" follows, as they would after an ordinary failed read.
        QCOMPARE(m_sink.trace().back(), "read " + std::to_string(regOf25));
        // Entries 17 to 24. The interrupted entry 25 is left out of all three counters, so TX
        // still equals RX plus errors.
        QCOMPARE(Msg_TK4_TX.load(), 8);
        QCOMPARE(Msg_TK4_RX.load(), 8);
        QCOMPARE(Msg_TK4_Error.load(), 0);
    }

    // How the gateway is lost decides whether the cycle at hand counts: a
    // connection the gateway already closed is found before the block read;
    // a block read that fails counts its errors like any failed read.
    void tcp_lostConnection_isMadeAgainWithGrowingBackOff_data()
    {
        QTest::addColumn<bool>("closedBeforeTheRead");
        QTest::addColumn<int>("errors");
        // With the connection known to be closed, no block is requested and no error counted. In
        // the other row the second block fails and costs one error for each of the 27 TK4 entries.
        QTest::newRow("gateway closed the connection") << true << 0;
        QTest::newRow("block read fails") << false << 27;
    }

    void tcp_lostConnection_isMadeAgainWithGrowingBackOff()
    {
        QFETCH(bool, closedBeforeTheRead);
        QFETCH(int, errors);
        Desabilita_leitura_TK4(true);
        QVERIFY(m_engine->openTcp());
        m_sink.clear();
        bool down = false;
        int blocks = 0;
        int opens = 0;
        m_bus->block = [&] {
            const bool ok = !down;
            if (++blocks == 1) {
                // After the first good block the gateway goes away.
                down = true;
                m_bus->tcpConnects = false;
                if (closedBeforeTheRead)
                    m_bus->setLinkFailure("conexão encerrada pelo gateway");
            }
            if (ok && opens == 7)
                m_scan = false;
            return ok ? std::optional<std::vector<int>>(std::vector<int>(100, 7)) : std::optional<std::vector<int>>();
        };
        m_bus->hook = [&](const std::string &op) {
            if (op == "openTcp 1" && ++opens == 7) {
                down = false;  // the seventh attempt finds it back
                m_bus->tcpConnects = true;
                m_bus->setLinkFailure({});
            }
        };
        std::vector<LinkStatus> statuses;
        m_engine->onLinkStatus = [&] { statuses.push_back(m_engine->linkStatus().get()); };

        m_engine->Scan_Eddress_TCP();

        Trace expected = {"sleep 1", "block 0 100"};
        // A failed block is asked again relay by relay before the gateway
        // is taken for lost.
        if (!closedBeforeTheRead)
            expected = expected + Trace{"sleep 1", "block 0 100", "block 17 27"};
        for (int wait : {1, 2, 4, 8, 16, 30, 30})
            expected = expected + Trace{"sleep " + std::to_string(wait), "openTcp 1"};
        expected = expected + Trace{"sleep 1", "block 0 100"};
        QCOMPARE(toList(m_sink.trace()), toList(expected));
        QCOMPARE(Msg_TK4_Error.load(), errors);
        QCOMPARE(Msg_TK4_RX.load(), 27 + 1);  // the last block stops the run after its first entry
        QCOMPARE(Msg_TK4_TX.load(), Msg_TK4_RX.load() + Msg_TK4_Error.load());
        QVERIFY(statuses.back().up());
        const auto waiting = std::find_if(statuses.begin(), statuses.end(), [](const LinkStatus &s) {
            return s.recovery == LinkStatus::Recovery::Waiting;
        });
        QVERIFY(waiting != statuses.end());
        QCOMPARE(waiting->retryInSeconds, 1);
        QCOMPARE(waiting->reason, closedBeforeTheRead ? std::string("conexão encerrada pelo gateway")
                                                      : std::string("o gateway não respondeu à leitura"));
        QCOMPARE(waiting->endpoint, std::string("192.168.1.160:502"));
    }

    // Back-off starts again from 1 s after a good answer; a connection that
    // is made but answers nothing does not reset it.
    void tcp_backOff_isResetByAGoodAnswerOnly()
    {
        Desabilita_leitura_TK4(true);
        QVERIFY(m_engine->openTcp());
        m_sink.clear();
        // Cycles: good, fail, fail, good, fail, then stop.
        const std::vector<bool> good = {true, false, false, true, false};
        std::size_t cycles = 0;
        m_bus->blockFails = [&](int, int) { return cycles == 0 || cycles > good.size() || !good[cycles - 1]; };
        m_bus->hook = [&](const std::string &op) {
            if (op == "block 0 100")
                ++cycles;
            if (op == "openTcp 1" && cycles == good.size())
                m_scan = false;
        };

        m_engine->Scan_Eddress_TCP();

        std::vector<std::string> waits;
        const Trace trace = m_sink.trace();
        for (std::size_t i = 0; i + 1 < trace.size(); ++i) {
            if (trace[i + 1] == "openTcp 1")
                waits.push_back(trace[i]);
        }
        QCOMPARE(toList(waits), (QStringList{"sleep 1", "sleep 2", "sleep 1"}));
    }

    // One relay silent behind the gateway fails the block: each relay's
    // slice is read on its own, the silent one is off line and probed last,
    // and the others stay fresh. An exception answer is the gateway's
    // answer: the connection stays.
    void tcp_silentRelayBehindTheGateway_costsThatRelayAlone_data()
    {
        QTest::addColumn<bool>("exception");
        QTest::newRow("gateway times out") << false;
        QTest::newRow("gateway answers exception 0x0B") << true;
    }

    void tcp_silentRelayBehindTheGateway_costsThatRelayAlone()
    {
        QFETCH(bool, exception);
        Desabilita_leitura_TK3(true);
        Desabilita_leitura_TK4(true);
        Desabilita_leitura_TK9(true);
        QVERIFY(m_engine->openTcp());
        m_sink.clear();
        // The TK4's registers (17..43) do not come.
        m_bus->blockFails = [](int first, int quantity) { return first <= 43 && first + quantity > 17; };
        m_bus->blockFailureAnswered = exception;
        int cycles = 0;
        m_engine->onCycleEnd = [&] {
            if (++cycles == 4)
                m_scan = false;
        };

        m_engine->Scan_Eddress_TCP();

        // The block once, then slices: TK3 and TK9 every cycle, the TK4's
        // probe in the second and fourth cycles.
        QCOMPARE(toList(m_sink.trace()),
                 (QStringList{"sleep 1", "block 0 100", "block 0 17", "block 17 27", "block 44 56",
                              "sleep 1", "block 0 17", "block 44 56", "block 17 27",
                              "sleep 1", "block 0 17", "block 44 56",
                              "sleep 1", "block 0 17", "block 44 56", "block 17 27"}));
        QCOMPARE(countOf(m_sink.trace(), "openTcp 1"), 0);
        QCOMPARE(Msg_TK3_RX.load(), 4 * 17);
        QCOMPARE(Msg_TK9_RX.load(), 4 * 56);
        QCOMPARE(Msg_TK4_Error.load(), 3 * 27);
        const LinkStatus status = m_engine->linkStatus().get();
        QVERIFY(status.up());
        QVERIFY(status.relays[1].state == RelayLinkStatus::State::Down);
        QVERIFY(status.relays[2].up());
    }

    void linkStatusText_saysWhyAndSinceWhen_data()
    {
        // The two enums travel as int columns and are cast back in the test.
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("recovery");
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QString>("expected");
        using S = LinkStatus::State;
        using R = LinkStatus::Recovery;
        const QString down = "Sem comunicação desde 14:03:12 — ";
        // The test fills in reason, endpoint and time for this row too, so the empty text comes
        // from the state alone. The same holds for "up".
        QTest::newRow("no run") << int(S::Idle) << int(R::None) << true << "";
        QTest::newRow("up") << int(S::Up) << int(R::None) << false << "";
        QTest::newRow("opening a port") << int(S::Connecting) << int(R::None) << true << "Abrindo a porta /dev/ttyUSB0…";
        QTest::newRow("connecting to the gateway")
            << int(S::Connecting) << int(R::None) << false << "Conectando ao gateway 192.168.1.160:502…";
        QTest::newRow("serial down") << int(S::Down) << int(R::None) << true
                                     << down + "porta /dev/ttyUSB0: dispositivo removido";
        QTest::newRow("serial waiting") << int(S::Down) << int(R::Waiting) << true
                                        << down + "porta /dev/ttyUSB0: dispositivo removido — nova tentativa em 4 s…";
        QTest::newRow("serial attempting") << int(S::Down) << int(R::Attempting) << true
                                           << down + "porta /dev/ttyUSB0: dispositivo removido — reabrindo a porta…";
        QTest::newRow("serial reopened")
            << int(S::Down) << int(R::AwaitingAnswer) << true
            << down + "porta /dev/ttyUSB0: dispositivo removido — porta reaberta, aguardando resposta…";
        QTest::newRow("tcp waiting") << int(S::Down) << int(R::Waiting) << false
                                     << down + "gateway 192.168.1.160:502: dispositivo removido — reconectando em 4 s…";
        QTest::newRow("tcp attempting") << int(S::Down) << int(R::Attempting) << false
                                        << down + "gateway 192.168.1.160:502: dispositivo removido — reconectando…";
        QTest::newRow("tcp connected") << int(S::Down) << int(R::AwaitingAnswer) << false
                                       << down + "gateway 192.168.1.160:502: dispositivo removido — conectado, "
                                                 "aguardando resposta…";
    }

    void linkStatusText_saysWhyAndSinceWhen()
    {
        QFETCH(int, state);
        QFETCH(int, recovery);
        QFETCH(bool, serial);
        LinkStatus status;
        status.state = static_cast<LinkStatus::State>(state);
        status.recovery = static_cast<LinkStatus::Recovery>(recovery);
        status.serial = serial;
        status.endpoint = serial ? "/dev/ttyUSB0" : "192.168.1.160:502";
        status.reason = "dispositivo removido";
        // Set for all rows, but it may appear in the text of the waiting rows only.
        status.retryInSeconds = 4;
        // Local time, as the text shows it. The extra 500 ms must be cut off, not rounded up:
        // 14:03:12.500 reads 14:03:12.
        const QDateTime at(QDate::currentDate(), QTime(14, 3, 12, 500));
        status.since = std::chrono::system_clock::time_point(std::chrono::milliseconds(at.toMSecsSinceEpoch()));
        QTEST(linkStatusText(status), "expected");
    }

private:
    // Keeps a status only when the link's own state or recovery changed
    // (the relays' changes are published too).
    static void keepLinkChange(std::vector<LinkStatus> &statuses, const LinkStatus &status)
    {
        if (statuses.empty() || statuses.back().state != status.state || statuses.back().recovery != status.recovery)
            statuses.push_back(status);
    }

    void stopAfterReads(int count)
    {
        // Takes the place of the hook, so a test that sets its own hook afterwards loses this
        // stop. The count lives inside the lambda, which is why it is mutable.
        m_bus->hook = [this, count, done = 0](const std::string &op) mutable {
            // The space in "read " keeps other operations out, and failed reads count too. The
            // flag is cleared once, exactly at the given number.
            if (op.rfind("read ", 0) == 0 && ++done == count)
                m_scan = false;
        };
    }

    // Declared before the clock and bus that write to it, so it is destroyed after them.
    TraceSink m_sink;
    std::unique_ptr<TraceSleeper> m_clock;
    std::unique_ptr<FakeBus> m_bus;
    // What the simulated relays hold, by unit and register; filled by the default writeOk and read
    // by the default readValue.
    std::map<std::pair<int, int>, int> m_relay;
    ScanFlag m_scan;
    // Shared with the engine, so raise() in a test reaches the run in progress.
    std::shared_ptr<Interrupt> m_cancel;
    std::unique_ptr<ScanEngine> m_engine;
    std::unique_ptr<ConsoleCapture> m_console;
};

// Runs the tests without a GUI application, so no display is needed. The moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestScanEngine)
#include "tst_scan_engine.moc"

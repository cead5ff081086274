// The guided protection test's verdicts in the test's own time: the relay is
// the simulator's relay model (with its faults) answering the requests a
// polling cycle would make, read after read, while a virtual clock runs. A
// relay minute is a minute here, and a whole test takes milliseconds.
#include <QtTest>

#include <memory>

#include "Commissioning.h"
#include "Console.h"
#include "Defaut_Setup.h"
#include "LineFaults.h"
#include "Mapa_RS485.h"
#include "ProtectionReport.h"
#include "ProtectionTest.h"
#include "ReadStamps.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "SimBus.h"
#include "SimControl.h"
#include "VisualizerApp.h"
#include "WriteJournal.h"

namespace {

// Time stands still between calls to advance(), so how fast the machine runs cannot change a
// measured delay. It starts at the real time, which means a later row's clock can start behind the
// point an earlier row's clock had reached.
class VirtualClock : public ProtectionClock
{
public:
    TimePoint now() const override { return m_now; }
    void advance(double ms)
    {
        // The step goes through a double because callers pass fractions of a millisecond; the cast
        // cuts off what is finer than one system clock tick.
        m_now += std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double, std::milli>(ms));
    }

private:
    TimePoint m_now = std::chrono::system_clock::now();
};

// One relay polled as the serial cycle polls it: first its waiting writes,
// then each of its registers in turn, with the relay's time running between
// the reads.
class VirtualLine
{
public:
    // The model is kept by reference and must outlive the line. Drift is switched off so that a
    // temperature changes by the test's doing and not by itself.
    VirtualLine(const RelayModel &model, int slave)
        : m_model(model)
        , m_slave(slave)
    {
        m_bus.addRelay(model, slave).setDrift(false);
    }

    // Returns an empty string on success and the simulator's error text otherwise, so comparing
    // with QString() prints the reason when a command is refused.
    QString command(const QString &text)
    {
        const CommandResult r = applyCommand(text.toStdString(), m_bus, m_faults);
        return r.kind == CommandResult::Kind::Error ? QString::fromStdString(r.error) : QString();
    }
    RelayModelSim &relay() { return *m_bus.relayAtSlave(m_slave); }

    // A cycle lasts cycleMs plus 50 ms for each write sent. With a null test the relay and the
    // clock still run, which is how the register table is filled before a test starts.
    void cycle(VirtualClock &clock, ProtectionTest *test, double cycleMs)
    {
        WriteJournal &journal = writeJournal();
        for (int n = m_model.firstIndex; n <= m_model.lastPolledIndex; ++n) {
            Write_Registro_Dic &request = Write_Registro_RS485[n];
            // A write that the journal holds back stays flagged and is looked at again in the next
            // cycle.
            if (!request.Flag || journal.held(n))
                continue;
            const WriteJournal::Attempt attempt = journal.beginAttempt(n);
            const int reg = request.Registry;
            const auto sentAt = clock.now();
            // The frame is slave, function 0x06, register and value, high byte first: a value of
            // 3450 goes out as 0x0D, 0x7A.
            const std::optional<Bytes> answer = first(
                m_bus.answerRtu({std::uint8_t(m_slave), 0x06, std::uint8_t(reg >> 8), std::uint8_t(reg),
                                 std::uint8_t(attempt.value >> 8), std::uint8_t(attempt.value)}));
            // Silence and a Modbus exception are both failed attempts, but with different texts.
            // An exception sets the top bit of the function byte (0x06 becomes 0x86) and carries
            // its code in the next byte.
            if (!answer)
                journal.attemptFailed(n, attempt, "o relé não confirmou a escrita", true);
            else if ((*answer)[1] & 0x80)
                journal.attemptFailed(n, attempt, "Modbus exception " + std::to_string((*answer)[2]), true);
            else
                journal.attemptDone(n, attempt, sentAt, clock.now());
            // The clock has not moved since sentAt, so both stamps of a confirmed write are equal;
            // the time a write costs is added here, after its outcome is recorded.
            pass(clock, test, 50);
        }
        const int entries = m_model.lastPolledIndex - m_model.firstIndex + 1;
        for (int n = m_model.firstIndex; n <= m_model.lastPolledIndex; ++n) {
            // Time passes before the checks below, so skipped registers take their share too and
            // the cycle keeps its length. The test may act during this call, and a write it flags
            // here is sent in the next cycle.
            pass(clock, test, cycleMs / entries);
            // While a write is waiting, the register is not read, so the old value is not taken as
            // a fresh reading or as the answer to that write.
            if (!Read_Registro_RS485[n].Enable || Write_Registro_RS485[n].Flag)
                continue;
            const int reg = Read_Registro_RS485[n].Registry;
            const std::optional<Bytes> answer =
                first(m_bus.answerRtu({std::uint8_t(m_slave), 0x03, std::uint8_t(reg >> 8), std::uint8_t(reg), 0, 1}));
            // No answer, or an exception (0x83), leaves the last value and its stamp as they were;
            // the reading then simply grows older.
            if (!answer || (*answer)[1] != 0x03)
                continue;
            // Bytes 0 to 2 are slave, function and byte count, and the register follows high byte
            // first: 0x0D, 0x7A gives 3450.
            const int value = (*answer)[3] << 8 | (*answer)[4];
            if (value == 65535)
                continue;
            // The value is stored before its stamp and the journal are updated, so whoever looks
            // after those calls finds the value they refer to. The stamp comes from the virtual
            // clock, the same one the test is given.
            Read_Registro_RS485[n].Value = value;
            noteRelayReadAt(n, clock.now());
            journal.readBack(n, value);
        }
    }

private:
    // An empty list means that nothing answered, which callers must handle apart from an exception
    // reply.
    static std::optional<Bytes> first(const std::vector<Bytes> &answers)
    {
        return answers.empty() ? std::nullopt : std::optional<Bytes>(answers.front());
    }

    // The relay's time and the test's look go on together, 50 ms a step.
    void pass(VirtualClock &clock, ProtectionTest *test, double ms)
    {
        // A wait of 120 ms runs as 50, 50 and 20 ms. The clock moves first, then the relay by the
        // same amount, then the test looks, so it sees a relay state that belongs to the current
        // time. One long step would let it look too rarely.
        while (ms > 0) {
            const double dt = std::min(ms, 50.0);
            clock.advance(dt);
            m_bus.step(dt / 1000.0);
            if (test)
                test->tick();
            ms -= dt;
        }
    }

    const RelayModel &m_model;
    int m_slave;
    SimBus m_bus;
    LineFaults m_faults;
};

// A relay fault, or a setting, and what the test must say of it.
struct Case {
    // Sensors count from 0 here, while simulator commands and step texts count from 1: index 0 is
    // S1. The outcome has no default, so a row must set it or be copied from one that does.
    int model = EQ_TK3;
    std::vector<int> sensors{0};
    // Sensors whose trip delay is waited out and measured; an empty set leaves the delay
    // unmeasured, and the overall verdict says so.
    std::set<int> fullTrip{0};
    QStringList faults;          // simulator commands before the test
    QString midTestFault;        // switched on once the alarm has passed
    std::map<int, int> settings; // read index -> raw value, set in the relay first
    double cycleMs = 350;
    double secondsPerMinute = 60;
    QString interruptAfterAlarm; // "stop" or "link"
    ProtectionTest::Outcome outcome;
    QString failedStep;          // the step that must fail (or be inconclusive)
    QString reason;              // a part of its observed text
    // Compared with the start of the overall verdict, so "APROVADO" also accepts a longer text
    // that begins with it.
    QString verdict;             // a part of the overall verdict
};

} // namespace

// QFETCH and addColumn carry a Case inside a QVariant, which needs this declaration at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Case)

class TestProtectionVerdicts : public QObject
{
    Q_OBJECT

private slots:
    // The C locale fixes the decimal point, so texts such as "2.0 s" do not depend on the
    // machine's language.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // Qt calls this before each data row as well. Register tables, journal and read stamps are
    // global, so leftovers would reach the next row; an old stamp could even lie in the future of
    // the new row's clock.
    void init()
    {
        resetRegisterTables();
        Conf_Port_Comm().reset();
        writeJournal().clear();
        forgetRelayReads(0, DEFAULT_MAX_REGISTRE - 1);
        m_console = std::make_unique<ConsoleCapture>();
        m_app = std::make_unique<VisualizerApp>();
        // The application's own timer must not run beside the virtual cycles, which alone are
        // meant to move this test along.
        m_app->timer->stop();
    }

    // The application goes before the console capture that was made ahead of it, so the capture is
    // still there while the application shuts down.
    void cleanup()
    {
        m_app.reset();
        m_console.reset();
        writeJournal().clear();
    }

    // Rows are built by copying an earlier one and changing what differs, so a change to a base
    // row reaches the rows derived from it.
    void verdict_data()
    {
        QTest::addColumn<Case>("c");
        using O = ProtectionTest::Outcome;
        Case ok;
        ok.outcome = O::Passed;
        ok.verdict = "APROVADO";
        QTest::newRow("sound TK3, trip measured: approved") << ok;

        Case noTrip = ok;
        noTrip.fullTrip = {};
        noTrip.verdict = "APROVADO — desligamento não medido";
        QTest::newRow("trip delay not measured: said in the verdict") << noTrip;

        Case late = ok;
        late.faults = QStringList{"trip-late TK3:100"};
        late.outcome = O::Failed;
        late.failedStep = "Tempo de desligamento";
        late.reason = "tarde demais";
        late.verdict = "REPROVADO";
        QTest::newRow("trip 100 % late: failed") << late;

        Case half = late;
        half.faults = QStringList{"trip-early TK3:50"};
        half.reason = "cedo demais";
        QTest::newRow("trip at half its delay: failed") << half;

        // For a delay of 2 min (120 s), 3 % is 3.6 s and the 2 % tolerance is 2.4 s, so this must
        // fail; the 1 % of the next row is 1.2 s and must pass.
        Case early3 = half;
        early3.faults = QStringList{"trip-early TK3:3"};
        QTest::newRow("trip 3 % early, beyond the 2 % tolerance: failed") << early3;

        Case early1 = ok;
        early1.faults = QStringList{"trip-early TK3:1"};
        QTest::newRow("trip 1 % early, within the tolerance: approved") << early1;

        // A 2 min delay lasts 2 s at this scale, no longer than one polling cycle, so the reads
        // cannot place the trip closely enough to judge it.
        Case coarse = ok;
        coarse.secondsPerMinute = 1.0;
        coarse.cycleMs = 2000;
        coarse.outcome = O::Inconclusive;
        coarse.failedStep = "Tempo de desligamento";
        coarse.reason = "espaçadas demais";
        coarse.verdict = "INCONCLUSIVO";
        QTest::newRow("relay minute of 1 s against 2 s reads: inconclusive, never passed") << coarse;

        // The fault is given in tenths of a degree: 50 is 5.0 °C.
        Case pickup = ok;
        pickup.faults = QStringList{"pickup-early TK3:50"};
        pickup.outcome = O::Failed;
        pickup.failedStep = "Alarme não opera abaixo do ajuste";
        pickup.reason = "alarme ligado";
        pickup.verdict = "REPROVADO";
        QTest::newRow("alarm 5 °C early: failed below the setpoint") << pickup;

        Case pickupLate = pickup;
        pickupLate.faults = QStringList{"pickup-late TK3:5"};
        pickupLate.failedStep = "Alarme";
        pickupLate.reason = "alarme desligado";
        QTest::newRow("alarm 0.5 °C late: failed at the setpoint") << pickupLate;

        Case resetLate = pickup;
        resetLate.faults = QStringList{"reset-late TK3:30"};
        resetLate.failedStep = "Alarme desliga";
        resetLate.reason = "alarme ligado";
        QTest::newRow("alarm resets 3 °C below its reset point: failed") << resetLate;

        Case resetEarly = pickup;
        resetEarly.faults = QStringList{"reset-early TK3:30"};
        resetEarly.failedStep = "Alarme mantido acima do retorno";
        resetEarly.reason = "alarme desligado";
        QTest::newRow("alarm resets 3 °C above its reset point: failed") << resetEarly;

        // The fault command names its relay, so model and command have to change together.
        Case ventEarly = pickup;
        ventEarly.model = EQ_TK4;
        ventEarly.faults = QStringList{"pickup-early TK4:30"};
        ventEarly.failedStep = "Alarme não opera abaixo do ajuste";
        QTest::newRow("TK4 thresholds 3 °C early: failed below the first setpoint") << ventEarly;

        // No step name is set, so the failure may be found in whichever step was running; the
        // reason must still name S1.
        Case failure = ok;
        failure.midTestFault = "fail TK3:1 on";
        failure.outcome = O::Failed;
        failure.reason = "falha de sensor indicada pelo relé durante o passo: S1";
        failure.verdict = "REPROVADO";
        QTest::newRow("sensor failure during a step: failed, named") << failure;

        Case instant = ok;
        instant.faults = QStringList{"trip-instant TK3 on"};
        instant.outcome = O::Failed;
        instant.failedStep = "Contagem de desligamento";
        instant.reason = "desligamento imediato, sem contagem";
        instant.verdict = "REPROVADO";
        QTest::newRow("trip without countdown: an instant trip, failed") << instant;

        // No countdown is expected with a delay of 0, unlike the row above, where the relay skips
        // a countdown its setting asks for.
        Case zero = ok;
        zero.settings = {{Read_TK3_TRD, 0}};
        QTest::newRow("trip delay 0 is a setting: approved") << zero;

        Case stop = ok;
        stop.interruptAfterAlarm = "stop";
        stop.outcome = O::Aborted;
        stop.verdict = "INTERROMPIDO";
        QTest::newRow("Stop during the test: interrupted, not failed") << stop;

        // The reason is looked for among aborted steps too, so the step cut short must itself tell
        // of the lost link.
        Case link = stop;
        link.interruptAfterAlarm = "link";
        link.reason = "comunicação perdida";
        QTest::newRow("lost link during the test: interrupted, not failed") << link;

        Case tk9 = ok;
        tk9.model = EQ_TK9;
        // Index 8 is S9, the sensor whose setpoints are changed below; fullTrip has to follow,
        // since its default names sensor 0.
        tk9.sensors = {8};
        tk9.fullTrip = {8};
        // 250.0 °C trip and 245.0 °C alarm, the TK9's own range.
        tk9.settings = {{Read_TK9_ATA_S9, 1000 + 2450}, {Read_TK9_DTA_S9, 1000 + 2500}};
        QTest::newRow("TK9 setpoints up to 250 °C: approved") << tk9;

        Case tk9Negative = ok;
        tk9Negative.model = EQ_TK9;
        tk9Negative.fullTrip = {};
        // Negative values travel as 16-bit two's complement: -50 tenths is sent as 65486, which is
        // not the 65535 that cycle() drops.
        tk9Negative.settings = {{Read_TK9_HDR, 65536 - 50}};  // -5.0 °C
        tk9Negative.verdict = "APROVADO — desligamento não medido";
        QTest::newRow("TK9 with a negative ventilation hysteresis: tested and approved") << tk9Negative;
    }

    // Every relay behaviour gives its verdict and its reason.
    void verdict()
    {
        QFETCH(Case, c);
        const RelayModel &model = *findRelayModel(c.model);
        VirtualLine line(model, model.defaultAddress);
        // The relay and the options further down must get the same scale, or a correct delay would
        // be judged against the wrong length.
        line.relay().setSecondsPerMinute(c.secondsPerMinute);
        for (const QString &fault : c.faults)
            QCOMPARE(line.command(fault), QString());
        // Settings go straight into the relay, past the write journal; the test learns of them
        // through the reads of the warm-up cycles.
        for (const auto &[index, raw] : c.settings)
            QVERIFY(line.relay().writeRegister(line.relay().addressOfIndex(index), raw));
        poll(model);
        VirtualClock clock;
        // The test needs the relay's settings and temperatures in the register table before it can
        // be started, so these cycles run without it.
        for (int k = 0; k < 3; ++k)
            line.cycle(clock, nullptr, c.cycleMs);

        ProtectionTest test(*m_app->commissioning(), model, &clock);
        ProtectionTestOptions options;
        options.operatorName = "Ana";
        options.sensors = c.sensors;
        options.fullTripSensors = c.fullTrip;
        options.secondsPerMinute = c.secondsPerMinute;
        QVERIFY2(test.whyNotStartable(options).isEmpty(), qPrintable(test.whyNotStartable(options).join('\n')));
        QVERIFY(test.start(options));

        bool switched = false;
        // The loop goes on through the undo, as the relay must be seen measuring again. At 350 ms
        // a cycle the limit is about 7000 s of relay time, so a test that hangs ends in the check
        // after the loop.
        for (int k = 0; k < 20000 && (test.running() || test.undoing()); ++k) {
            line.cycle(clock, &test, c.cycleMs);
            // The third step is taken as the alarm's. The switch happens once, and not at all if
            // that step never passes.
            const bool alarmDone = test.steps().size() > 2 && test.steps()[2].verdict == Verdict::Pass;
            if (alarmDone && !switched) {
                switched = true;
                if (!c.midTestFault.isEmpty())
                    QCOMPARE(line.command(c.midTestFault), QString());
                if (c.interruptAfterAlarm == "stop")
                    m_app->Set_Scan_Equipamento = false;
                // The link status given in poll() stays Up; what changes is that writes fail and
                // read stamps stop moving.
                if (c.interruptAfterAlarm == "link")
                    QCOMPARE(line.command(QStringLiteral("silent %1 on").arg(model.name)), QString());
            }
            if (!test.running() && c.interruptAfterAlarm == "stop")
                m_app->Set_Scan_Equipamento = true;  // Play again: the undo goes out
            // The relay must answer again once the test has ended, or the undo could not be
            // confirmed. Repeating the command in later cycles changes nothing.
            if (!test.running() && c.interruptAfterAlarm == "link")
                line.command(QStringLiteral("silent %1 off").arg(model.name));
        }
        QVERIFY(!test.running() && !test.undoing());
        QString steps;
        for (const ProtectionTestStep &s : test.steps())
            steps += QStringLiteral("%1 | %2 | %3\n").arg(s.name, verdictText(s.verdict), s.observed);
        QVERIFY2(test.outcome() == c.outcome, qPrintable(outcomeText(test.outcome()) + "\n" + steps));
        QVERIFY2(overallVerdict(test).startsWith(c.verdict), qPrintable(overallVerdict(test)));
        if (!c.failedStep.isEmpty() || !c.reason.isEmpty()) {
            // An empty step name or reason matches anything, so a row checks just what it fills
            // in. Steps that passed are left out, so a matching text in one of them cannot satisfy
            // the row.
            const auto found = std::find_if(test.steps().begin(), test.steps().end(), [&c](const ProtectionTestStep &s) {
                return (s.verdict == Verdict::Fail || s.verdict == Verdict::Inconclusive || s.verdict == Verdict::Aborted)
                       && (c.failedStep.isEmpty() || s.name == c.failedStep) && s.observed.contains(c.reason);
            });
            QVERIFY2(found != test.steps().end(), qPrintable(steps));
        }
        // Whatever the verdict, the relay measures again.
        QVERIFY2(test.undoConfirmed(), qPrintable(test.undoResult()));
        // Asks the relay model itself, so the result does not rest on the test's own report of its
        // undo.
        for (int s : c.sensors)
            QVERIFY(!line.relay().testTemperatureActive(s));
    }

    // A relay whose firmware takes no test temperatures is refused at the
    // start; one that refuses them anyway interrupts the test, and the
    // ending writes are not retried for ever.
    void relayRefusingTestTemperatures_refusedOrInterrupted()
    {
        const RelayModel &model = relayTK3();
        VirtualLine line(model, model.defaultAddress);
        QCOMPARE(line.command("firmware TK3 1234"), QString());
        poll(model);
        VirtualClock clock;
        for (int k = 0; k < 3; ++k)
            line.cycle(clock, nullptr, 350);
        ProtectionTest test(*m_app->commissioning(), model, &clock);
        ProtectionTestOptions options;
        options.operatorName = "Ana";
        options.sensors = {0};
        QVERIFY(test.whyNotStartable(options).join('\n').contains("firmware do TK3 (1234) não aceita temperaturas de teste"));

        // The new firmware number has to be read before start() can accept it, hence the three
        // cycles below. The relay now looks able to take test temperatures but refuses them when
        // written.
        QCOMPARE(line.command("firmware TK3 1536"), QString());
        QCOMPARE(line.command("refuse-test TK3 on"), QString());
        for (int k = 0; k < 3; ++k)
            line.cycle(clock, nullptr, 350);
        QVERIFY(test.start(options));
        // About 29 minutes of relay time at most; ending writes repeated without end would keep
        // undoing() true and fail the check below.
        for (int k = 0; k < 5000 && (test.running() || test.undoing()); ++k)
            line.cycle(clock, &test, 350);
        QVERIFY(!test.running() && !test.undoing());
        QCOMPARE(test.outcome(), ProtectionTest::Outcome::Aborted);
        QVERIFY2(test.interruption().contains("não aceitou a temperatura de teste"), qPrintable(test.interruption()));
        // Nothing was simulated: nothing is left to undo.
        QVERIFY2(test.undoConfirmed(), qPrintable(test.undoResult()));
    }

private:
    // The relay as the polling has it: selected, read, the link up.
    void poll(const RelayModel &model)
    {
        // This has to come before the first cycle, which passes over registers that are not
        // enabled.
        setPollingEnabled(model, true);
        *m_app->selectionFlag(model.model) = true;
        m_app->Set_Scan_Equipamento = true;
        LinkStatus up;
        up.state = LinkStatus::State::Up;
        // There is no serial port behind this test, so the link is declared up by hand, for the
        // whole list and not just the relay in use.
        for (RelayLinkStatus &r : up.relays)
            r.state = RelayLinkStatus::State::Up;
        m_app->showLinkStatus(up);
    }

    // Declared before the application so that it is destroyed after it, the same order cleanup()
    // keeps.
    std::unique_ptr<ConsoleCapture> m_console;
    std::unique_ptr<VisualizerApp> m_app;
};

// Supplies main() with the Qt application object; the .moc include below is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestProtectionVerdicts)
#include "tst_protection_verdicts.moc"

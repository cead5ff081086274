/*
 * Drives a relay through its own temperature simulation and judges each protection function from
 * the state registers that polling reads back. start() turns the captured settings into a list of
 * phases, each tied to one step row. A timer then calls tick(), which follows the pending
 * temperature write, watches for fresh reads and ends the step, and ending a step enters the next
 * phase. Every way out, whether normal end, abort or error, passes through finishRun(), which
 * begins the undo, and the same timer follows it until each sensor shows a new reading. Nothing
 * here blocks: progress rests on the write journal's record ids and on the read counts and time
 * stamps of the registers.
 */
#include "ProtectionTest.h"

#include <QTimer>

#include <algorithm>

#include "Commissioning.h"
#include "Mapa_RS485.h"
#include "ReadStamps.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "VisualizerApp.h"
#include "WriteJournal.h"

namespace {

// The period of tick(). It also sets ObservationMs below, 2 * 50 = 100 ms, which widens both
// bounds of a measured trip delay.
constexpr int TickMs = 50;
// The simulator sliders' range: 1.0 to 200.0 °C.
constexpr int LowestTenths = 10;
constexpr int HighestTenths = 2000;
// Below every setpoint of the sensor by this much, and past a hysteresis by this much.
constexpr int BelowMargin = 20;
constexpr int PastMargin = 5;
// An instantaneous function has this long (plus three cycles) to show.
constexpr double InstantLimitMs = 10000;
// A state that must hold is watched this long at least (and two reads).
constexpr double HoldMs = 2000;
// A temperature write that is not done in this long (plus three cycles) is an error.
constexpr double WriteLimitMs = 30000;
// No read of the state registers for this long (or five cycles) is a lost link.
constexpr double SilenceMs = 10000;
// The observation itself: the timer's period on top of the polling cycle.
constexpr double ObservationMs = 2 * TickMs;

// Takes tenths without the register offset, so a raw register value must have tempOffset
// subtracted first, as followUndo() does.
QString degrees(int tenths)
{
    return tenthsText(tenths) + QStringLiteral(" °C");
}

QString seconds(double ms)
{
    // One decimal with a point whatever the system locale: 12340 ms gives "12.3 s".
    return QString::number(ms / 1000.0, 'f', 1) + QStringLiteral(" s");
}

} // namespace

// A verdict without a case here would show as an empty text. Aborted covers both a step the
// operator cut short and one that was skipped, so its text says only that it was not carried out.
QString verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Waiting:
        return QStringLiteral("—");
    case Verdict::Running:
        return QStringLiteral("em andamento");
    case Verdict::Pass:
        return QStringLiteral("PASSOU");
    case Verdict::Fail:
        return QStringLiteral("FALHOU");
    case Verdict::Aborted:
        return QStringLiteral("não executado");
    }
    return {};
}

QString outcomeText(ProtectionTest::Outcome outcome)
{
    switch (outcome) {
    case ProtectionTest::Outcome::NotRun:
        return QStringLiteral("não executado");
    case ProtectionTest::Outcome::Running:
        return QStringLiteral("em andamento");
    case ProtectionTest::Outcome::Passed:
        return QStringLiteral("APROVADO");
    case ProtectionTest::Outcome::Failed:
        return QStringLiteral("REPROVADO");
    case ProtectionTest::Outcome::Aborted:
        return QStringLiteral("INTERROMPIDO");
    }
    return {};
}

// Tools and model are kept as references, so both must outlive this object. The timer is a child
// and ends with it, and with the timer ends the repeating of undo writes: keep the object until
// running() and undoing() are both false.
ProtectionTest::ProtectionTest(CommissioningTools &tools, const RelayModel &m)
    : m_tools(tools)
    , m_model(m)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(TickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
}

ProtectionTest::~ProtectionTest() = default;

// Collects every reason instead of stopping at the first, so the operator can settle them
// together. start() calls it again, and an empty list is the only way in. The model must be one
// findRelayIndices() knows, since its result is used without a check.
QStringList ProtectionTest::whyNotStartable(const ProtectionTestOptions &options) const
{
    QStringList why;
    // A new run clears m_lastRaw and m_undo, which the undo still needs to end and confirm the
    // previous simulation, so undoing blocks a start as much as running does.
    if (running() || m_undoing)
        why << QStringLiteral("Um teste deste relé ainda está em andamento.");
    if (options.operatorName.trimmed().isEmpty())
        why << QStringLiteral("Informe o nome do operador.");
    if (options.sensors.empty())
        why << QStringLiteral("Escolha ao menos um sensor.");
    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // values.
    if (!(options.secondsPerMinute > 0))
        why << QStringLiteral("A duração de um minuto do relé deve ser positiva.");
    const QString polling = m_tools.pollingProblem(m_model.model);
    if (!polling.isEmpty())
        why << polling;
    why << whyNotCompletelyRead(m_model);
    // A sensor that is off or failed raises nothing: its test could only fail.
    const RelayIndices &ix = *findRelayIndices(m_model.model);
    for (int s : options.sensors) {
        // The range is checked before the sensor number is used as a shift count. A bad sensor
        // gets this one reason and skips the bit checks.
        if (s < 0 || s >= m_model.sensorCount) {
            why << QStringLiteral("O %1 não tem o sensor %2.").arg(QString::fromLatin1(m_model.name)).arg(s + 1);
            continue;
        }
        if (!(registerValue(ix.stSen) & (1 << s)))
            why << QStringLiteral("O sensor %1 está desabilitado no relé.").arg(s + 1);
        if (registerValue(ix.stFalha) & (1 << s))
            why << QStringLiteral("O sensor %1 está em falha.").arg(s + 1);
    }
    return why;
}

bool ProtectionTest::start(const ProtectionTestOptions &options)
{
    if (!whyNotStartable(options).isEmpty())
        return false;
    m_options = options;
    // The plan is built from this snapshot and not from the live registers, so a setpoint changed
    // during the run does not move the temperatures or the expected delay.
    m_settings = captureSettings(m_model, QString());
    m_identity = relayIdentity(m_model);
    m_startedAt = QDateTime::currentDateTime();
    m_endedAt = QDateTime();
    m_steps.clear();
    m_phases.clear();
    m_phase = 0;
    m_driven.clear();
    m_lastRaw.clear();
    m_undo.clear();
    m_undoing = false;
    m_undoConfirmed = false;
    m_undoReported = false;
    m_undoResult.clear();
    // The alarm state register serves as the clock of the polling cycle. Its present count and
    // stamp are the baseline for noteCycle(); the cycle stays 0 until a later read arrives, and
    // the limits then rest on their fixed parts alone.
    m_cycleIndex = findRelayIndices(m_model.model)->stAta;
    m_cycleCount = relayReadCount(m_cycleIndex);
    m_cycleStamp = lastRelayRead(m_cycleIndex);
    m_cycleMs = 0;
    plan();
    // Must be set before enterPhase(): if no phase can be run, that call goes straight to
    // finishRun(), which does nothing unless the test is running.
    m_outcome = Outcome::Running;
    m_status = QStringLiteral("Teste em andamento.");
    enterPhase();
    m_timer->start();
    changed();
    return true;
}

// Builds m_steps and m_phases side by side, one phase for each row, sensor by sensor. Temperatures
// are in tenths without the offset. The order matters: the steps that hold a temperature rely on
// what the phase before them drove, and the trip delay takes its start from the countdown phase
// directly before it.
void ProtectionTest::plan()
{
    const RelayIndices &ix = *findRelayIndices(m_model.model);
    const int off = m_model.tempOffset;
    // A register that was not captured counts as 0.
    auto raw = [this](int index) { return m_settings.values.count(index) ? m_settings.values.at(index) : 0; };
    const int hda = raw(ix.hda);
    const int hdr = ix.hdr >= 0 ? raw(ix.hdr) : 0;
    const int rb = m_model.relayBit;
    struct Group {
        int setpoints;
        int state;
        QString name;
    };
    std::vector<Group> groups;
    if (ix.tar1 >= 0)
        groups.push_back({ix.tar1, ix.stTar1, ix.tar2 >= 0 ? QStringLiteral("Ventilação G1") : QStringLiteral("Ventilação")});
    if (ix.tar2 >= 0)
        groups.push_back({ix.tar2, ix.stTar2, QStringLiteral("Ventilação G2")});

    for (int s : m_options.sensors) {
        const int sb = 1 << s;
        const int ata = raw(ix.ata + s) - off;
        const int dta = raw(ix.dta + s) - off;
        // Looks for a temperature at which every function of the sensor is off, even one that was
        // on before. With the alarm at 1400 and a hysteresis of 50, the limit is 1350; a fan at
        // 700 with 50 lowers it to 650; less the margin of 20, the sensor is driven to 630, or
        // 63.0 °C, provided the trip setpoint less its band is no lower. A negative hysteresis is
        // taken as 0 so that it cannot raise the result.
        int below = std::min(ata - std::max(hda, 0), dta - TripResetBand);
        for (const Group &g : groups)
            below = std::min(below, raw(g.setpoints + s) - off - std::max(hdr, 0));
        below -= BelowMargin;

        // Adds one row and its phase. A negative temperature means that nothing is written and the
        // sensor keeps what it was last given. The result is the phase's index, which later steps
        // pass as dependsOn.
        auto add = [&](const QString &name, int temperature, Kind kind, std::vector<Expect> expects,
                       double expectedMs = 0, int dependsOn = -1) {
            ProtectionTestStep step;
            step.sensor = s + 1;
            step.name = name;
            step.drive = temperature < 0 ? QStringLiteral("mantém") : QStringLiteral("T = ") + degrees(temperature);
            step.expected = describe(expects);
            m_steps.push_back(step);
            // The expectations are moved only here, after describe() has read them, and the row is
            // already in m_steps, so size - 1 is its index.
            m_phases.push_back({s, temperature, kind, std::move(expects), static_cast<int>(m_steps.size()) - 1,
                                expectedMs, dependsOn});
            return static_cast<int>(m_phases.size()) - 1;
        };

        // Only the sensor's own bit must be clear. The relay-output bit is the same for every
        // sensor, so it is asked for when a function sets and left out when it clears.
        std::vector<Expect> allClear{{ix.stAta, sb, false}, {ix.stPreDes, sb, false}, {ix.stDta, sb, false}};
        for (const Group &g : groups)
            allClear.push_back({g.state, sb, false});
        add(QStringLiteral("Abaixo dos ajustes"), below, Kind::Stays, allClear);

        // The steps that follow a function's start need it: an alarm that
        // never set cannot show its hysteresis.
        const int alarm = add(QStringLiteral("Alarme"), ata, Kind::Becomes, {{ix.stAta, sb | rb, true}});
        // With a hysteresis of 50 on a setpoint of 1400, the alarm must still hold at 1355 and be
        // gone at 1345. With 5 or less the holding temperature would be at or above the setpoint
        // itself and prove nothing about the hysteresis, so the step is left out.
        if (hda > PastMargin)
            add(QStringLiteral("Alarme mantido na histerese"), ata - hda + PastMargin, Kind::Stays,
                {{ix.stAta, sb, true}}, 0, alarm);
        add(QStringLiteral("Alarme desliga"), ata - std::max(hda, 0) - PastMargin, Kind::Becomes,
            {{ix.stAta, sb, false}}, 0, alarm);

        // Each group has its own start and stop, and the stop depends only on its own start, so a
        // failed fan group does not keep the other one from being tested. The min keeps the stop
        // temperature under the setpoint even for a negative hysteresis.
        for (const Group &g : groups) {
            const int tar = raw(g.setpoints + s) - off;
            const int on = add(g.name, tar, Kind::Becomes, {{g.state, sb | rb, true}});
            add(g.name + QStringLiteral(" desliga"), std::min(tar, tar - hdr) - PastMargin, Kind::Becomes,
                {{g.state, sb, false}}, 0, on);
        }

        const int countdown =
            add(QStringLiteral("Contagem de desligamento"), dta, Kind::Becomes, {{ix.stPreDes, sb | rb, true}});
        // The register holds relay minutes: a setting of 2 with 60 seconds a minute gives 120000
        // ms.
        const double tripMs = raw(ix.trd) * m_options.secondsPerMinute * 1000.0;
        // Measuring in full means waiting out the whole delay at the trip setpoint. The trip must
        // also end the countdown, so both bits are expected in the same step.
        if (m_options.fullTripSensors.count(s)) {
            const int trip = add(QStringLiteral("Tempo de desligamento"), -1, Kind::TripDelay,
                                 {{ix.stDta, sb | rb, true}, {ix.stPreDes, sb, false}}, tripMs, countdown);
            add(QStringLiteral("Desligamento mantido"), -1, Kind::Stays, {{ix.stDta, sb | rb, true}}, 0, trip);
        } else if (tripMs > 2 * HoldMs) {
            // Watching the countdown makes sense only if the trip cannot come during the hold,
            // hence the delay of more than 4000 ms. With a shorter one the sensor gets no step
            // here.
            add(QStringLiteral("Contagem mantida (desligamento não medido)"), -1, Kind::Stays,
                {{ix.stPreDes, sb, true}, {ix.stDta, sb, false}}, 0, countdown);
        }
        // Depends on no other step, so it runs even after failures and takes the sensor out of
        // alarm and trip before the next sensor starts. The simulated temperature itself stays in
        // the relay until the undo.
        add(QStringLiteral("Retorno abaixo dos ajustes"), below, Kind::Becomes,
            {{ix.stDta, sb, false}, {ix.stPreDes, sb, false}, {ix.stAta, sb, false}});
    }
}

// Serves both columns of a row: the expected text from the plan, and the observed one from
// observedText(), which passes the same expectations with their bits and set flags changed to what
// was read.
QString ProtectionTest::describe(const std::vector<Expect> &expects) const
{
    const RelayIndices &ix = *findRelayIndices(m_model.model);
    QStringList parts;
    for (const Expect &e : expects) {
        QString name;
        if (e.stateIndex == ix.stAta)
            name = QStringLiteral("alarme");
        else if (e.stateIndex == ix.stPreDes)
            name = QStringLiteral("contagem");
        else if (e.stateIndex == ix.stDta)
            name = QStringLiteral("desligamento");
        else if (e.stateIndex == ix.stTar1)
            name = ix.stTar2 >= 0 ? QStringLiteral("ventilação G1") : QStringLiteral("ventilação");
        else if (e.stateIndex == ix.stTar2)
            name = QStringLiteral("ventilação G2");
        QString text = name + (e.set ? QStringLiteral(" ligado") : QStringLiteral(" desligado"));
        if (e.bits & m_model.relayBit)
            text += QStringLiteral(" (com o relé de saída)");
        parts << text;
    }
    return parts.join(QStringLiteral(", "));
}

// A set expectation needs all its bits, so an alarm without its output relay does not hold; a
// clear one needs all of them at 0. Looks at the read table as it stands, so callers check fresh()
// first when the age of the values matters.
bool ProtectionTest::holds(const std::vector<Expect> &expects) const
{
    return std::all_of(expects.begin(), expects.end(), [](const Expect &e) {
        const int value = registerValue(e.stateIndex);
        return e.set ? (value & e.bits) == e.bits : (value & e.bits) == 0;
    });
}

// True once every register has been read again since the baseline in m_counts0, which must have
// been filled from the same expectations in the same order. Without this, values left from the
// previous temperature could pass or fail the step.
bool ProtectionTest::fresh(const std::vector<Expect> &expects) const
{
    for (std::size_t k = 0; k < expects.size(); ++k) {
        if (relayReadCount(expects[k].stateIndex) <= m_counts0[k])
            return false;
    }
    return true;
}

// Turns the expectations into what the registers show now. The sensor's bit alone decides between
// on and off; the output relay is mentioned only where it was expected and the function is on.
QString ProtectionTest::observedText(const std::vector<Expect> &expects) const
{
    std::vector<Expect> seen;
    for (const Expect &e : expects) {
        const int value = registerValue(e.stateIndex);
        const int sensorBit = e.bits & ~m_model.relayBit;
        Expect now{e.stateIndex, e.bits, (value & sensorBit) != 0};
        seen.push_back(now);
        // The relay-output bit read apart: "alarme ligado" without its relay is a finding.
        if ((e.bits & m_model.relayBit) && now.set && !(value & m_model.relayBit)) {
            // Removing the output bit keeps describe() from claiming the relay is there. The text
            // ends with this entry and leaves out later expectations, so the missing relay is what
            // the row shows last.
            seen.back().bits = sensorBit;
            return describe(seen) + QStringLiteral(", sem o relé de saída");
        }
        if (!(e.bits & m_model.relayBit) || !now.set)
            seen.back().bits = sensorBit;
    }
    return describe(seen);
}

double ProtectionTest::msSince(Clock::time_point t) const
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Queues a simulated temperature, or ends the simulation when tenths is 0, and leaves the journal
// id of the write in m_writeId for the caller to follow.
void ProtectionTest::writeTemperature(int sensor, int tenths)
{
    // The writes of the relay window's simulator boxes.
    const int index = findRelayIndices(m_model.model)->temp + sensor;
    const std::optional<WriteRecord> before = writeJournal().latest(index);
    if (m_model.model == EQ_TK9)
        m_tools.app().Simula_Temperatura(EQ_TK9, sensor, tenths);
    else
        writeTestTemperature(m_model, sensor, tenths);
    // Comparing with the record taken before the call tells a new write from an old one still
    // listed for the register. An id of 0 means nothing was queued.
    const std::optional<WriteRecord> record = writeJournal().latest(index);
    // The TK9's writer queues nothing while the TK9 is not polled.
    const bool queued = record && (!before || before->id != record->id);
    m_writeId = queued ? record->id : 0;
    // A 0 leaves m_lastRaw alone: the undo needs the last test value to recognise that the
    // register has moved away from it.
    if (tenths == 0) {
        m_driven.erase(sensor);
    } else {
        m_driven.insert(sensor);
        // Stored with the offset, as the register shows it, so that followUndo() can compare the
        // two directly.
        m_lastRaw[sensor] = tenths + m_model.tempOffset;
    }
}

// Skips the phases that cannot run, then starts the first one that can, or ends the test when none
// is left. A skipped step is not a pass, so skipping spreads: if the countdown fails, the trip
// delay is skipped, and so is the step that depends on the trip. One such step is enough to make
// the whole test fail.
void ProtectionTest::enterPhase()
{
    while (m_phase < m_phases.size()) {
        const Phase &p = m_phases[m_phase];
        ProtectionTestStep &step = m_steps[p.step];
        // A step that needs the one before it on the same function is not
        // run when that one failed: its verdict would only repeat it.
        if (p.dependsOn >= 0 && m_steps[m_phases[p.dependsOn].step].verdict != Verdict::Pass) {
            step.verdict = Verdict::Aborted;
            step.observed = QStringLiteral("não executado: depende de \"%1\", que não passou")
                                .arg(m_steps[m_phases[p.dependsOn].step].name);
            ++m_phase;
            continue;
        }
        // A setpoint of 2100 tenths, for example, would need 210.0 °C, beyond the slider's 200.0,
        // so the step fails without a write. Steps that depend on it are then skipped in the same
        // loop.
        if (p.temperature >= 0 && (p.temperature < LowestTenths || p.temperature > HighestTenths)) {
            step.verdict = Verdict::Fail;
            step.observed = QStringLiteral("não testável: %1 fora da faixa do simulador de temperatura (%2 a %3)")
                                .arg(degrees(p.temperature), degrees(LowestTenths), degrees(HighestTenths));
            ++m_phase;
            continue;
        }
        break;
    }
    if (m_phase >= m_phases.size()) {
        const bool allPass = std::all_of(m_steps.begin(), m_steps.end(),
                                         [](const ProtectionTestStep &s) { return s.verdict == Verdict::Pass; });
        finishRun(allPass ? Outcome::Passed : Outcome::Failed);
        return;
    }
    const Phase &p = m_phases[m_phase];
    m_steps[p.step].verdict = Verdict::Running;
    m_phaseStart = Clock::now();
    // A phase that drives a temperature first waits for its write; observe() sets the time zero
    // and the read baseline when the write is done. A phase that holds has no write to wait for
    // and sets them here.
    if (p.temperature >= 0) {
        writeTemperature(p.sensor, p.temperature);
        m_wait = Wait::Write;
    } else {
        // Same temperature. The trip delay counts from the read that showed
        // the countdown: the relay's own start, seen within one cycle like
        // the trip itself, whatever the line's pauses around the write.
        m_t0 = p.kind == Kind::TripDelay ? m_lastSeen : Clock::now();
        m_counts0.clear();
        for (const Expect &e : p.expects)
            m_counts0.push_back(relayReadCount(e.stateIndex));
        // The countdown phase has just ended, so m_lastMiss and m_lastSeen still enclose its
        // start. The lower end is put aside for the longest possible delay. The read that showed
        // the countdown becomes the first lower limit for the trip, in case the very next fresh
        // read already shows it. A phase placed between the two would overwrite these times.
        if (p.kind == Kind::TripDelay) {
            m_countdownMiss = m_lastMiss;
            m_lastMiss = m_lastSeen;
        }
        m_wait = Wait::Observe;
    }
    m_status = QStringLiteral("Sensor %1: %2").arg(p.sensor + 1).arg(m_steps[p.step].name);
}

// Several reads may fall between two ticks, so the time is divided by the number of reads: two
// reads in 3000 ms count as 1500 ms each. Only the longest value is kept, which makes the limits
// and tolerances grow with a slow line and never shrink during a run.
void ProtectionTest::noteCycle()
{
    const std::uint64_t count = relayReadCount(m_cycleIndex);
    if (count == m_cycleCount)
        return;
    const std::optional<Clock::time_point> stamp = lastRelayRead(m_cycleIndex);
    // The count must have grown: the counters are unsigned, and a smaller one would give a huge
    // divisor.
    if (stamp && m_cycleStamp && count > m_cycleCount) {
        const double ms = std::chrono::duration<double, std::milli>(*stamp - *m_cycleStamp).count()
                        / static_cast<double>(count - m_cycleCount);
        m_cycleMs = std::max(m_cycleMs, ms);
    }
    m_cycleCount = count;
    m_cycleStamp = stamp;
}

// A polling problem counts at once, silence only after a while: with a cycle of 3 s the limit is
// 15 s, with one under 2 s it stays at 10 s. A register that was never read counts as lost.
bool ProtectionTest::linkLost() const
{
    if (!m_tools.pollingProblem(m_model.model).isEmpty())
        return true;
    const std::optional<Clock::time_point> last = lastRelayRead(m_cycleIndex);
    return !last || msSince(*last) > std::max(SilenceMs, 5 * m_cycleMs);
}

// The cycle is brought up to date first, because the link check and the step limits both use it.
void ProtectionTest::tick()
{
    noteCycle();
    if (running()) {
        if (linkLost()) {
            const QString why = m_tools.pollingProblem(m_model.model);
            stopWithError(QStringLiteral("comunicação perdida%1").arg(why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        } else {
            observe();
        }
    }
    // Not an else branch: a test that ended a few lines above is already undoing, and its undo is
    // first looked at in the same tick.
    if (m_undoing)
        followUndo();
    // The timer outlives the test until the undo is confirmed, however long the link stays away.
    if (!running() && !m_undoing)
        m_timer->stop();
}

// Works on the current phase in two stages: first its temperature write, if it has one, then the
// registers it expects. Every ending goes through passStep(), failStep() or stopWithError(), which
// move m_phase or finish the run, so nothing may use the phase after them.
void ProtectionTest::observe()
{
    const Phase &p = m_phases[m_phase];
    if (m_wait == Wait::Write) {
        const int index = findRelayIndices(m_model.model)->temp + p.sensor;
        std::optional<WriteRecord> record = writeJournal().latest(index);
        // A newer record on the same register means something else wrote the temperature, so what
        // the relay does next no longer answers this step.
        if (!record || record->id != m_writeId) {
            stopWithError(QStringLiteral("a temperatura simulada foi alterada fora do teste"));
            return;
        }
        switch (record->outcome) {
        case WriteOutcome::Pending:
            if (msSince(m_phaseStart) > WriteLimitMs + 3 * m_cycleMs) {
                stopWithError(QStringLiteral("a escrita da temperatura não foi feita em %1").arg(seconds(msSince(m_phaseStart))));
            }
            return;
        case WriteOutcome::Done:
            // Time zero is when the write is seen to be done, not when it was queued, so waiting
            // in the queue does not count against the relay. The read counts are taken at the same
            // moment, and only later reads will be fresh.
            m_t0 = Clock::now();
            m_counts0.clear();
            // The last reads before the write could not show what it causes.
            m_lastMiss = m_t0;
            for (const Expect &e : p.expects) {
                m_counts0.push_back(relayReadCount(e.stateIndex));
                if (const std::optional<Clock::time_point> stamp = lastRelayRead(e.stateIndex))
                    m_lastMiss = std::min(m_lastMiss, *stamp);
            }
            m_wait = Wait::Observe;
            return;
        // Any other outcome ends the whole test and not just the step, since the later steps need
        // working writes too.
        default:
            stopWithError(QStringLiteral("a escrita da temperatura falhou: %1").arg(QString::fromStdString(record->reason)));
            return;
        }
    }

    const bool isFresh = fresh(p.expects);
    const double elapsed = msSince(m_t0);
    // With several registers the latest read counts, because the state is complete only once the
    // last of them has shown it. It is never earlier than m_t0, so a measured time cannot be
    // negative.
    auto readAt = [&p, this]() {
        // When the read that showed it was made, not when the timer saw it.
        Clock::time_point at = m_t0;
        for (const Expect &e : p.expects) {
            if (const std::optional<Clock::time_point> stamp = lastRelayRead(e.stateIndex))
                at = std::max(at, *stamp);
        }
        return at;
    };
    auto ms = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    auto readMs = [&] { return ms(m_t0, readAt()); };
    // A fresh read that does not show it yet: it came after this one.
    if (isFresh && !holds(p.expects))
        m_lastMiss = readAt();
    switch (p.kind) {
    case Kind::Becomes:
        if (isFresh && holds(p.expects)) {
            // Kept for a trip delay that may follow: when this step is the countdown, this read is
            // where the delay is counted from.
            m_lastSeen = readAt();
            passStep(observedText(p.expects), readMs() / 1000.0);
        } else if (elapsed > InstantLimitMs + 3 * m_cycleMs) {
            failStep(QStringLiteral("%1 após %2").arg(observedText(p.expects), seconds(elapsed)), elapsed / 1000.0);
        }
        return;
    // Has no time limit of its own: without fresh reads it simply waits, and linkLost() ends the
    // test if they stop coming. The first fresh read that does not hold fails the step at once.
    case Kind::Stays: {
        if (!isFresh)
            return;
        if (!holds(p.expects)) {
            failStep(QStringLiteral("%1 após %2").arg(observedText(p.expects), seconds(readMs())), readMs() / 1000.0);
            return;
        }
        // Each register needs two reads after the baseline, so a single early answer cannot stand
        // for a state that lasts. The time must pass as well: with a cycle of 3 s, 6 s instead of
        // the usual 2.
        bool twoReads = true;
        for (std::size_t k = 0; k < p.expects.size(); ++k)
            twoReads = twoReads && relayReadCount(p.expects[k].stateIndex) >= m_counts0[k] + 2;
        if (twoReads && elapsed >= std::max(HoldMs, 2 * m_cycleMs))
            passStep(QStringLiteral("%1 durante %2").arg(observedText(p.expects), seconds(elapsed)), elapsed / 1000.0);
        return;
    }
    case Kind::TripDelay: {
        // The countdown started between the last read without it and the
        // first with it; the trip came likewise between two reads. So the
        // relay's delay lies between these bounds, each end known within
        // the polling cycle around it; the setting must lie within them.
        if (isFresh && holds(p.expects)) {
            // Say the countdown was missing at 0 s and seen at 2 s, the trip missing at 60 s and
            // seen at 62 s. Measured is 60 s, the shortest delay 60 - 2 - 0.1 = 57.9 s and the
            // longest 62 - 0 + 0.1 = 62.1 s. With a cycle of 2 s, a setting from 55.9 to 64.1 s
            // passes.
            const Clock::time_point tripSeen = readAt();
            const double measured = ms(m_t0, tripSeen);
            const double shortest = ms(m_t0, m_lastMiss) - ObservationMs;
            const double longest = ms(m_countdownMiss, tripSeen) + ObservationMs;
            // The shortest delay is -0.1 s when the first fresh read already shows the trip. It is
            // raised to 0 for the text only; the comparison uses the value as it is.
            const QString text = QStringLiteral("%1 em %2 após a contagem (o relé desligou entre %3 e %4; ajuste %5)")
                                     .arg(observedText(p.expects), seconds(measured), seconds(std::max(0.0, shortest)),
                                          seconds(longest), seconds(p.expectedMs));
            // Judged with one polling cycle of tolerance on either side: a
            // read's time is when the answer was taken in, which a busy
            // machine can put later than the relay's moment.
            if (p.expectedMs >= shortest - m_cycleMs && p.expectedMs <= longest + m_cycleMs)
                passStep(text, measured / 1000.0);
            else
                failStep(text + (longest + m_cycleMs < p.expectedMs ? QStringLiteral(": cedo demais") : QStringLiteral(": tarde demais")),
                         measured / 1000.0);
            return;
        }
        // Past the setting by as much again: the relay will not trip.
        if (elapsed > 2 * p.expectedMs + InstantLimitMs + 3 * m_cycleMs)
            failStep(QStringLiteral("%1 após %2 (ajuste %3): não desligou")
                         .arg(observedText(p.expects), seconds(elapsed), seconds(p.expectedMs)),
                     elapsed / 1000.0);
        return;
    }
    }
}

void ProtectionTest::passStep(const QString &observed, std::optional<double> secondsTaken)
{
    endStep(Verdict::Pass, observed, secondsTaken);
}

void ProtectionTest::failStep(const QString &observed, std::optional<double> secondsTaken)
{
    endStep(Verdict::Fail, observed, secondsTaken);
}

// Common end of a judged step. The result is stored and m_phase moved on before enterPhase(),
// which starts looking at m_phase and may finish the whole run from inside this call.
void ProtectionTest::endStep(Verdict verdict, const QString &observed, std::optional<double> secondsTaken)
{
    ProtectionTestStep &step = m_steps[m_phases[m_phase].step];
    step.verdict = verdict;
    step.observed = observed;
    step.seconds = secondsTaken;
    ++m_phase;
    enterPhase();
    changed();
}

// Unlike failStep(), does not go on to the next phase: the current row takes the reason, and
// finishRun() marks the rest as not run.
void ProtectionTest::stopWithError(const QString &observed)
{
    if (m_phase < m_phases.size()) {
        ProtectionTestStep &step = m_steps[m_phases[m_phase].step];
        step.verdict = Verdict::Fail;
        step.observed = observed;
    }
    finishRun(Outcome::Failed);
}

// Returns before the simulation is undone: it only queues the ending writes, and undoing() tells
// when the relay has been seen measuring again. Does nothing once the test has ended.
void ProtectionTest::abort()
{
    if (!running())
        return;
    if (m_phase < m_phases.size()) {
        ProtectionTestStep &step = m_steps[m_phases[m_phase].step];
        step.verdict = Verdict::Aborted;
        step.observed = QStringLiteral("interrompido pelo operador");
    }
    finishRun(Outcome::Aborted);
}

// The single exit of a run. The guard lets only the first call through, so a later one cannot
// change the outcome or begin a second undo.
void ProtectionTest::finishRun(Outcome outcome)
{
    if (!running())
        return;
    m_outcome = outcome;
    m_endedAt = QDateTime::currentDateTime();
    // Rows that already have a verdict keep it, which is why stopWithError() and abort() mark the
    // current row before they come here.
    for (ProtectionTestStep &step : m_steps) {
        if (step.verdict == Verdict::Waiting || step.verdict == Verdict::Running) {
            step.verdict = Verdict::Aborted;
            if (step.observed.isEmpty())
                step.observed = QStringLiteral("não executado");
        }
    }
    m_phase = m_phases.size();
    m_status = QStringLiteral("Teste %1. Desfazendo a simulação…").arg(outcomeText(outcome));
    beginUndo();
    changed();
}

// Queues a 0 for each sensor that was driven and remembers the id of each write. followUndo() does
// the rest from the timer.
void ProtectionTest::beginUndo()
{
    m_undoing = true;
    m_undoStart = Clock::now();
    m_undo.clear();
    // Every sensor this test gave a temperature, whatever the table shows.
    std::set<int> sensors;
    for (const auto &[sensor, raw] : m_lastRaw)
        sensors.insert(sensor);
    for (int sensor : sensors) {
        writeTemperature(sensor, 0);
        m_undo.push_back({sensor, m_writeId});
    }
    m_undoResult = QStringLiteral("Desfazendo a simulação…");
    // Happens when no step could be driven, for instance when every temperature lay outside the
    // simulator's range. There is nothing to confirm, so the undo counts as confirmed at once.
    if (m_undo.empty()) {
        m_undoing = false;
        m_undoConfirmed = true;
        m_undoResult = QStringLiteral("Nenhuma temperatura foi simulada.");
    }
    // The run can end inside start(), before the timer was started there.
    if (!m_timer->isActive())
        m_timer->start();
}

// Takes each sensor through two stages: its 0 is written, then a later read shows something other
// than the test temperature. Only when all have passed both is the undo confirmed. It never gives
// up, even after it has reported that it could not confirm.
void ProtectionTest::followUndo()
{
    const RelayIndices &ix = *findRelayIndices(m_model.model);
    QStringList measured;
    QStringList missing;
    for (UndoWrite &u : m_undo) {
        const int index = ix.temp + u.sensor;
        if (!u.done) {
            std::optional<WriteRecord> record = writeJournal().latest(index);
            if (u.id != 0 && record && record->id == u.id && record->outcome == WriteOutcome::Done) {
                u.done = true;
                // Reads up to this point may still carry the test temperature, so the confirmation
                // waits for the count to go beyond it.
                u.count0 = relayReadCount(index);
            } else if ((u.id == 0 || !record || record->id != u.id || record->outcome != WriteOutcome::Pending)
                       && m_tools.pollingProblem(m_model.model).isEmpty()) {
                // Not queued, given up or replaced: ending the test
                // temperature matters more than any retry budget, so it goes
                // again as soon as the relay is polled.
                writeTemperature(u.sensor, 0);
                u.id = m_writeId;
            }
        }
        // If the last test value was 630 plus the offset, a new read equal to it confirms nothing
        // yet; any other value shows that the relay has left the simulated temperature.
        if (u.done && !u.confirmed && relayReadCount(index) > u.count0) {
            const auto it = m_lastRaw.find(u.sensor);
            if (it == m_lastRaw.end() || registerValue(index) != it->second)
                u.confirmed = true;
        }
        if (u.confirmed)
            measured << QStringLiteral("S%1 %2").arg(u.sensor + 1).arg(degrees(registerValue(index) - m_model.tempOffset));
        else
            missing << QStringLiteral("S%1").arg(u.sensor + 1);
    }
    // The text gives the time when the failure had already been reported, so that a reader can
    // tell how long the relay may have stayed on a simulated temperature.
    if (missing.isEmpty()) {
        m_undoing = false;
        m_undoConfirmed = true;
        m_undoResult = (m_undoReported ? QStringLiteral("Simulação desfeita após a volta da comunicação, às %1: ")
                                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")))
                                       : QStringLiteral("Simulação desfeita: "))
            + QStringLiteral("o relé voltou a medir (%1).").arg(measured.join(QStringLiteral(", ")));
        m_status = QStringLiteral("Teste %1. %2").arg(outcomeText(m_outcome), m_undoResult);
        changed();
        return;
    }
    // Reported once, after 60 s unless the patience was changed. m_undoing stays true, so the
    // timer keeps running, writes are still repeated, and a new test of this relay stays blocked.
    if (!m_undoReported && msSince(m_undoStart) > m_undoPatienceMs) {
        m_undoReported = true;
        const QString why = m_tools.pollingProblem(m_model.model);
        m_undoResult = QStringLiteral("NÃO foi possível confirmar que o relé voltou a medir (%1)%2. As escritas que "
                                      "encerram a simulação seguem na fila e vão ao relé quando a comunicação voltar; "
                                      "até lá o relé pode estar com temperatura simulada: confira-o no local.")
                           .arg(missing.join(QStringLiteral(", ")),
                                why.isEmpty() ? QString() : QStringLiteral(": ") + why);
        m_status = QStringLiteral("Teste %1. %2").arg(outcomeText(m_outcome), m_undoResult);
        changed();
    }
}

void ProtectionTest::changed()
{
    if (onChanged)
        onChanged();
}

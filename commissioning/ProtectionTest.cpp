#include "ProtectionTest.h"

#include <QTimer>

#include <algorithm>

#include "Commissioning.h"
#include "Mapa_RS485.h"
#include "ReadStamps.h"
#include "RelayPanel.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "VisualizerApp.h"
#include "WriteJournal.h"

namespace {

constexpr int TickMs = 50;
// The test temperatures a relay takes: the TK3's and TK4's simulator range,
// 1.0 to 200.0 °C; the TK9's own setting range, -50.0 to 250.0 °C. (0 ends
// a simulation on the TK3 and TK4.)
constexpr int LowestTenths = 10;
constexpr int HighestTenths = 2000;
constexpr int Tk9LowestTenths = -500;
constexpr int Tk9HighestTenths = 2500;
// Below every setpoint of the sensor by this much.
constexpr int BelowMargin = 20;
// Past a reset point where the hysteresis is too small (or negative) to
// look at both of its sides.
constexpr int PastMargin = 5;
// An instantaneous function has this long (plus three cycles) to show.
constexpr double InstantLimitMs = 10000;
// A temperature write that is not done in this long (plus three cycles) is an error.
constexpr double WriteLimitMs = 30000;
// No read of the state registers for this long (or five cycles) is a lost link.
constexpr double SilenceMs = 10000;
// The observation itself: the timer's period on top of the polling cycle.
constexpr double ObservationMs = 2 * TickMs;
// The write that ends a simulation is queued again this many times at most
// when it is given up (refused, or its attempts ran out).
constexpr int UndoSends = 5;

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

QString percent(double value)
{
    return QString::number(value, 'f', 0) + QStringLiteral(" %");
}

// A hysteresis register holds a signed 16-bit number.
int signedRaw(int raw)
{
    return raw >= 32768 ? raw - 65536 : raw;
}

} // namespace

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
    case Verdict::Inconclusive:
        return QStringLiteral("inconclusivo");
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
    case ProtectionTest::Outcome::Inconclusive:
        return QStringLiteral("INCONCLUSIVO");
    case ProtectionTest::Outcome::Aborted:
        return QStringLiteral("INTERROMPIDO");
    }
    return {};
}

ProtectionTest::ProtectionTest(CommissioningTools &tools, const RelayModel &m, const ProtectionClock *clock)
    : m_tools(tools)
    , m_model(m)
    , m_clock(clock)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(TickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
}

ProtectionTest::TimePoint ProtectionTest::now() const
{
    return m_clock ? m_clock->now() : std::chrono::system_clock::now();
}

int ProtectionTest::lowestTenths() const
{
    return m_model.model == EQ_TK9 ? Tk9LowestTenths : LowestTenths;
}

int ProtectionTest::highestTenths() const
{
    return m_model.model == EQ_TK9 ? Tk9HighestTenths : HighestTenths;
}

ProtectionTest::~ProtectionTest() = default;

QStringList ProtectionTest::whyNotStartable(const ProtectionTestOptions &options) const
{
    QStringList why;
    if (running() || m_undoing)
        why << QStringLiteral("Um teste deste relé ainda está em andamento.");
    if (options.operatorName.trimmed().isEmpty())
        why << QStringLiteral("Informe o nome do operador.");
    if (options.sensors.empty())
        why << QStringLiteral("Escolha ao menos um sensor.");
    if (!(options.secondsPerMinute > 0))
        why << QStringLiteral("A duração de um minuto do relé deve ser positiva.");
    const QString polling = m_tools.pollingProblem(m_model.model);
    if (!polling.isEmpty())
        why << polling;
    why << whyNotCompletelyRead(m_model);
    // A sensor that is off or failed raises nothing: its test could only fail.
    const RelayIndices &ix = *findRelayIndices(m_model.model);
    // The TK3 and TK4 take test temperatures only with their simulator
    // firmware; the TK9's firmware is not read.
    if (ix.firmware <= m_model.lastPolledIndex && lastRelayRead(ix.firmware)
        && registerValue(ix.firmware) != SimulatorFirmware)
        why << QStringLiteral("O firmware do %1 (%2) não aceita temperaturas de teste: o teste guiado precisa do "
                              "firmware %3.")
                   .arg(QString::fromLatin1(m_model.name))
                   .arg(registerValue(ix.firmware))
                   .arg(SimulatorFirmware);
    for (int s : options.sensors) {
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
    m_settings = captureSettings(m_model, QString());
    m_identity = relayIdentity(m_model);
    m_programVersion = QStringLiteral("Software_TK %1").arg(m_tools.app().productVersion(0));
    m_startedAt = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count());
    m_failuresAtStart = registerValue(findRelayIndices(m_model.model)->stFalha) & m_model.fullMask;
    m_endedAt = QDateTime();
    m_steps.clear();
    m_phases.clear();
    m_phase = 0;
    m_lastRaw.clear();
    m_writing = -1;
    m_undo.clear();
    m_undoing = false;
    m_undoConfirmed = false;
    m_undoFailed = false;
    m_undoReported = false;
    m_undoResult.clear();
    m_interruption.clear();
    m_settingsAtEnd = RelaySettings{};
    m_cycleIndex = findRelayIndices(m_model.model)->stAta;
    m_cycleCount = relayReadCount(m_cycleIndex);
    m_cycleStamp = lastRelayRead(m_cycleIndex);
    m_cycleMs = 0;
    plan();
    m_outcome = Outcome::Running;
    m_status = QStringLiteral("Teste em andamento.");
    enterPhase();
    if (!m_clock)
        m_timer->start();
    changed();
    return true;
}

void ProtectionTest::plan()
{
    const RelayIndices &ix = *findRelayIndices(m_model.model);
    const int off = m_model.tempOffset;
    auto raw = [this](int index) { return m_settings.values.count(index) ? m_settings.values.at(index) : 0; };
    const int hda = signedRaw(raw(ix.hda));
    const int hdr = ix.hdr >= 0 ? signedRaw(raw(ix.hdr)) : 0;
    const int rb = m_model.relayBit;
    const int margin = PickupMarginTenths;
    const QString marginText = degrees(margin);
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
    const int trd = raw(ix.trd);
    const double tripMs = trd * m_options.secondsPerMinute * 1000.0;

    for (int s : m_options.sensors) {
        const int sb = 1 << s;
        const int ata = raw(ix.ata + s) - off;
        const int dta = raw(ix.dta + s) - off;
        int below = std::min(ata - std::max(hda, 0), dta - TripResetBand);
        for (const Group &g : groups)
            below = std::min(below, raw(g.setpoints + s) - off - std::max(hdr, 0));
        below -= BelowMargin;

        auto add = [&](const QString &name, int temperature, Kind kind, std::vector<Expect> expects,
                       const QString &tolerance, int dependsOn = -1, double expectedMs = 0) {
            ProtectionTestStep step;
            step.sensor = s + 1;
            step.name = name;
            step.drive = temperature < 0 ? QStringLiteral("mantém") : QStringLiteral("T = ") + degrees(temperature);
            step.expected = describe(expects);
            step.tolerance = tolerance;
            m_steps.push_back(step);
            m_phases.push_back({s, temperature, kind, std::move(expects), static_cast<int>(m_steps.size()) - 1,
                                expectedMs, dependsOn, std::nullopt, QString()});
            return static_cast<int>(m_phases.size()) - 1;
        };
        const QString noPickup = QStringLiteral("não opera até %1 abaixo do ajuste").arg(marginText);
        const QString atSetpoint = QStringLiteral("opera no ajuste (%1 abaixo dele, não)").arg(marginText);

        std::vector<Expect> allClear{{ix.stAta, sb, false}, {ix.stPreDes, sb, false}, {ix.stDta, sb, false}};
        for (const Group &g : groups)
            allClear.push_back({g.state, sb, false});
        add(QStringLiteral("Abaixo dos ajustes"), below, Kind::Stays, allClear, QString());

        // Each function on both sides of its setpoint and of its reset
        // point. The steps that follow a function's start need it: an alarm
        // that never set cannot show its hysteresis.
        add(QStringLiteral("Alarme não opera abaixo do ajuste"), ata - margin, Kind::Stays, {{ix.stAta, sb, false}},
            noPickup);
        const int alarm = add(QStringLiteral("Alarme"), ata, Kind::Becomes, {{ix.stAta, sb | rb, true}}, atSetpoint);
        const QString resetTolerance = QStringLiteral("desliga no ajuste menos a histerese (%1 acima, não)").arg(marginText);
        if (hda > margin)
            add(QStringLiteral("Alarme mantido acima do retorno"), ata - hda + margin, Kind::Stays,
                {{ix.stAta, sb, true}}, resetTolerance, alarm);
        add(QStringLiteral("Alarme desliga"), ata - std::max(hda, 0) - (hda > 0 ? 0 : PastMargin), Kind::Becomes,
            {{ix.stAta, sb, false}}, resetTolerance, alarm);

        // Each function is approached from below all of them: a function
        // still on from the step before would hide an early pickup.
        const auto fromBelow = [&] {
            add(QStringLiteral("Abaixo dos ajustes"), below, Kind::Becomes, allClear, QString());
        };
        for (const Group &g : groups) {
            const int tar = raw(g.setpoints + s) - off;
            fromBelow();
            add(g.name + QStringLiteral(" não liga abaixo do ajuste"), tar - margin, Kind::Stays, {{g.state, sb, false}},
                noPickup);
            const int on = add(g.name, tar, Kind::Becomes, {{g.state, sb | rb, true}}, atSetpoint);
            if (hdr > margin)
                add(g.name + QStringLiteral(" mantida acima do retorno"), tar - hdr + margin, Kind::Stays,
                    {{g.state, sb, true}}, resetTolerance, on);
            // A hysteresis of 0 or below leaves no band to look into: the
            // group must be off just under both points.
            add(g.name + QStringLiteral(" desliga"), hdr > 0 ? tar - hdr : std::min(tar, tar - hdr) - PastMargin,
                Kind::Becomes, {{g.state, sb, false}}, resetTolerance, on);
        }

        fromBelow();
        add(QStringLiteral("Desligamento não inicia abaixo do ajuste"), dta - margin, Kind::Stays,
            {{ix.stPreDes, sb, false}, {ix.stDta, sb, false}}, noPickup);
        if (trd == 0) {
            // A delay of 0 is a setting: the trip comes at once.
            add(QStringLiteral("Desligamento imediato (tempo de desligamento 0)"), dta, Kind::Becomes,
                {{ix.stDta, sb | rb, true}}, atSetpoint);
        } else {
            const int countdown = add(QStringLiteral("Contagem de desligamento"), dta, Kind::Becomes,
                                      {{ix.stPreDes, sb | rb, true}}, atSetpoint);
            // A trip where its countdown is due: the relay ignores its delay.
            m_phases[countdown].instead = Expect{ix.stDta, sb, true};
            m_phases[countdown].insteadText =
                QStringLiteral("desligamento imediato, sem contagem: o relé não esperou o tempo de desligamento de %1 min")
                    .arg(trd);
            if (m_options.fullTripSensors.count(s)) {
                const double tolerance = std::max(tripMs * TripDelayTolerancePercent / 100.0, TripDelayToleranceFloorMs);
                const int trip = add(QStringLiteral("Tempo de desligamento"), -1, Kind::TripDelay,
                                     {{ix.stDta, sb | rb, true}, {ix.stPreDes, sb, false}},
                                     QStringLiteral("ajuste %1 ± %2 (±%3, no mínimo %4)")
                                         .arg(seconds(tripMs), seconds(tolerance), percent(TripDelayTolerancePercent),
                                              seconds(TripDelayToleranceFloorMs)),
                                     countdown, tripMs);
                add(QStringLiteral("Desligamento mantido"), -1, Kind::Stays, {{ix.stDta, sb | rb, true}}, QString(), trip);
            } else if (tripMs > 4 * m_options.holdSeconds * 1000.0) {
                add(QStringLiteral("Contagem mantida (desligamento não medido)"), -1, Kind::Stays,
                    {{ix.stPreDes, sb, true}, {ix.stDta, sb, false}}, QString(), countdown);
            }
        }
        add(QStringLiteral("Retorno abaixo dos ajustes"), below, Kind::Becomes,
            {{ix.stDta, sb, false}, {ix.stPreDes, sb, false}, {ix.stAta, sb, false}}, QString());
    }
}

QStringList ProtectionTest::notTested() const
{
    QStringList lines;
    QStringList others;
    for (int s = 0; s < m_model.sensorCount; ++s) {
        if (std::find(m_options.sensors.begin(), m_options.sensors.end(), s) == m_options.sensors.end())
            others << QStringLiteral("S%1").arg(s + 1);
    }
    if (!others.isEmpty())
        lines << QStringLiteral("sensores não testados: %1").arg(others.join(QStringLiteral(", ")));
    const RelayIndices &ix = *findRelayIndices(m_model.model);
    const int trd = m_settings.values.count(ix.trd) ? m_settings.values.at(ix.trd) : 0;
    for (int s : m_options.sensors) {
        if (trd > 0 && !m_options.fullTripSensors.count(s))
            lines << QStringLiteral("S%1: tempo de desligamento não medido (vista a contagem, não o desligamento)")
                         .arg(s + 1);
    }
    for (const ProtectionTestStep &step : m_steps) {
        if (step.verdict == Verdict::Inconclusive)
            lines << QStringLiteral("S%1 %2: inconclusivo (%3)").arg(step.sensor).arg(step.name, step.observed);
    }
    return lines;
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

double ProtectionTest::msSince(TimePoint t) const
{
    return std::chrono::duration<double, std::milli>(now() - t).count();
}

QString ProtectionTest::failureBits() const
{
    const RelayIndices &ix = *findRelayIndices(m_model.model);
    if (!lastRelayRead(ix.stFalha))
        return QString();
    const int bits = registerValue(ix.stFalha) & m_model.fullMask & ~m_failuresAtStart;
    QStringList sensors;
    for (int k = 0; k < m_model.sensorCount; ++k) {
        if (bits & (1 << k))
            sensors << QStringLiteral("S%1").arg(k + 1);
    }
    return sensors.join(QStringLiteral(", "));
}

void ProtectionTest::writeTemperature(int sensor, int tenths)
{
    // The writes of the relay window's simulator boxes.
    const int index = findRelayIndices(m_model.model)->temp + sensor;
    const std::optional<WriteRecord> before = writeJournal().latest(index);
    if (m_model.model == EQ_TK9)
        m_tools.app().Simula_Temperatura(EQ_TK9, sensor, tenths);
    else
        writeTestTemperature(m_model, sensor, tenths);
    const std::optional<WriteRecord> record = writeJournal().latest(index);
    // The TK9's writer queues nothing while the TK9 is not polled.
    const bool queued = record && (!before || before->id != record->id);
    m_writeId = queued ? record->id : 0;
    m_writing = tenths == 0 ? -1 : sensor;
    m_writingRaw = tenths + m_model.tempOffset;
}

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
        // A setting beyond what the relay takes as a test temperature is no
        // fault of the relay: the step cannot be run.
        if (p.temperature != -1 && (p.temperature < lowestTenths() || p.temperature > highestTenths())) {
            step.verdict = Verdict::Inconclusive;
            step.observed = QStringLiteral("não testável: %1 fora das temperaturas de teste que o relé aceita (%2 a %3)")
                                .arg(degrees(p.temperature), degrees(lowestTenths()), degrees(highestTenths()));
            ++m_phase;
            continue;
        }
        break;
    }
    if (m_phase >= m_phases.size()) {
        const auto any = [this](Verdict v) {
            return std::any_of(m_steps.begin(), m_steps.end(), [v](const ProtectionTestStep &s) { return s.verdict == v; });
        };
        finishRun(any(Verdict::Fail) ? Outcome::Failed
                  : any(Verdict::Inconclusive) || any(Verdict::Aborted) ? Outcome::Inconclusive
                                                                        : Outcome::Passed);
        return;
    }
    const Phase &p = m_phases[m_phase];
    m_steps[p.step].verdict = Verdict::Running;
    m_phaseStart = now();
    if (p.temperature >= 0) {
        writeTemperature(p.sensor, p.temperature);
        m_wait = Wait::Write;
    } else {
        // Same temperature. The trip delay counts from the moment the relay
        // took the temperature that started its countdown: after the request
        // went out, and before both its answer and the read that showed
        // the countdown. The line's pauses around the write do not widen it.
        m_counts0.clear();
        for (const Expect &e : p.expects)
            m_counts0.push_back(relayReadCount(e.stateIndex));
        if (p.kind == Kind::TripDelay) {
            m_delayFrom = m_appliedFrom;
            m_delayBy = std::min(m_appliedBy, m_lastSeen);
            m_lastMiss = m_lastSeen;
            m_t0 = m_delayBy;
        } else {
            m_t0 = now();
        }
        m_wait = Wait::Observe;
    }
    m_status = QStringLiteral("Sensor %1: %2").arg(p.sensor + 1).arg(m_steps[p.step].name);
}

void ProtectionTest::noteCycle()
{
    const std::uint64_t count = relayReadCount(m_cycleIndex);
    if (count == m_cycleCount)
        return;
    const std::optional<TimePoint> stamp = lastRelayRead(m_cycleIndex);
    if (stamp && m_cycleStamp && count > m_cycleCount) {
        const double ms = std::chrono::duration<double, std::milli>(*stamp - *m_cycleStamp).count()
                        / static_cast<double>(count - m_cycleCount);
        m_cycleMs = std::max(m_cycleMs, ms);
    }
    m_cycleCount = count;
    m_cycleStamp = stamp;
}

bool ProtectionTest::linkLost() const
{
    if (!m_tools.pollingProblem(m_model.model).isEmpty())
        return true;
    const std::optional<TimePoint> last = lastRelayRead(m_cycleIndex);
    return !last || msSince(*last) > std::max(SilenceMs, 5 * m_cycleMs);
}

void ProtectionTest::tick()
{
    noteCycle();
    if (running()) {
        if (linkLost()) {
            const QString why = m_tools.pollingProblem(m_model.model);
            interrupt(QStringLiteral("comunicação perdida%1").arg(why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        } else {
            observe();
        }
    }
    if (m_undoing)
        followUndo();
    if (!running() && !m_undoing)
        m_timer->stop();
}

void ProtectionTest::observe()
{
    const Phase &p = m_phases[m_phase];
    if (m_wait == Wait::Write) {
        const int index = findRelayIndices(m_model.model)->temp + p.sensor;
        std::optional<WriteRecord> record = writeJournal().latest(index);
        if (!record || record->id != m_writeId) {
            interrupt(QStringLiteral("a temperatura simulada foi alterada fora do teste"));
            return;
        }
        switch (record->outcome) {
        case WriteOutcome::Pending:
            if (record->held)
                interrupt(QStringLiteral("a comunicação caiu antes da escrita da temperatura"));
            else if (msSince(m_phaseStart) > WriteLimitMs + 3 * m_cycleMs)
                interrupt(QStringLiteral("a escrita da temperatura não foi feita em %1").arg(seconds(msSince(m_phaseStart))));
            return;
        case WriteOutcome::Done: {
            // The relay holds this test temperature: it has a simulation to end.
            m_lastRaw[p.sensor] = m_writingRaw;
            m_counts0.clear();
            // The last reads before the write could not show what it causes.
            TimePoint lastBefore = now();
            for (const Expect &e : p.expects) {
                m_counts0.push_back(relayReadCount(e.stateIndex));
                if (const std::optional<TimePoint> stamp = lastRelayRead(e.stateIndex))
                    lastBefore = std::min(lastBefore, *stamp);
            }
            // The relay took it between the request and its answer; where the
            // bus did not stamp them, between those reads and now.
            m_appliedFrom = record->sentAt ? *record->sentAt : lastBefore;
            m_appliedBy = record->answeredAt ? *record->answeredAt : now();
            m_lastMiss = m_appliedFrom;
            m_t0 = m_appliedBy;
            m_wait = Wait::Observe;
            return;
        }
        default: {
            // A relay that refuses its test temperature, or does not answer,
            // is not shown faulty by it: the test cannot go on.
            const QString why = QString::fromStdString(record->reason);
            if (why.startsWith(QStringLiteral("Modbus exception")))
                interrupt(QStringLiteral("o relé não aceitou a temperatura de teste: %1").arg(why));
            else
                interrupt(QStringLiteral("comunicação perdida: a escrita da temperatura de teste não foi respondida (%1)")
                              .arg(why));
            return;
        }
        }
    }

    // Any sensor failure the relay signals during a step fails it.
    const QString failed = failureBits();
    if (!failed.isEmpty()) {
        endStep(Verdict::Fail, QStringLiteral("falha de sensor indicada pelo relé durante o passo: %1").arg(failed),
                std::nullopt);
        return;
    }

    const bool isFresh = fresh(p.expects);
    const double elapsed = msSince(m_t0);
    auto readAt = [&p, this]() {
        // When the read that showed it was made, not when the timer saw it.
        TimePoint at = m_t0;
        for (const Expect &e : p.expects) {
            if (const std::optional<TimePoint> stamp = lastRelayRead(e.stateIndex))
                at = std::max(at, *stamp);
        }
        return at;
    };
    auto ms = [](TimePoint from, TimePoint to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
    auto readMs = [&] { return ms(m_t0, readAt()); };
    // A read since the phase began that does not show its part of the state
    // yet: the state came after it (the other registers, read later, may
    // show theirs already).
    for (std::size_t k = 0; k < p.expects.size(); ++k) {
        const Expect &e = p.expects[k];
        if (relayReadCount(e.stateIndex) > m_counts0[k] && !holds({e})) {
            if (const std::optional<TimePoint> stamp = lastRelayRead(e.stateIndex))
                m_lastMiss = std::max(m_lastMiss, *stamp);
        }
    }
    switch (p.kind) {
    case Kind::Becomes:
        if (p.instead && isFresh && holds({*p.instead})) {
            endStep(Verdict::Fail, p.insteadText, readMs() / 1000.0);
        } else if (isFresh && holds(p.expects)) {
            m_lastSeen = readAt();
            endStep(Verdict::Pass, observedText(p.expects), readMs() / 1000.0);
        } else if (elapsed > InstantLimitMs + 3 * m_cycleMs) {
            endStep(Verdict::Fail, QStringLiteral("%1 após %2").arg(observedText(p.expects), seconds(elapsed)),
                    elapsed / 1000.0);
        }
        return;
    case Kind::Stays: {
        if (!isFresh)
            return;
        if (!holds(p.expects)) {
            endStep(Verdict::Fail, QStringLiteral("%1 após %2").arg(observedText(p.expects), seconds(readMs())),
                    readMs() / 1000.0);
            return;
        }
        bool twoReads = true;
        for (std::size_t k = 0; k < p.expects.size(); ++k)
            twoReads = twoReads && relayReadCount(p.expects[k].stateIndex) >= m_counts0[k] + 2;
        if (twoReads && elapsed >= m_options.holdSeconds * 1000.0)
            endStep(Verdict::Pass, QStringLiteral("%1 durante %2").arg(observedText(p.expects), seconds(elapsed)),
                    elapsed / 1000.0);
        return;
    }
    case Kind::TripDelay: {
        const double tolerance = std::max(p.expectedMs * TripDelayTolerancePercent / 100.0, TripDelayToleranceFloorMs);
        if (isFresh && holds(p.expects)) {
            // The relay took the temperature within a known span; the trip
            // came between the last read without it and the first with it.
            // So the relay's delay lies between these bounds; it passes only
            // when all of them lie within the setting's tolerance, and fails
            // only when none does. Between, the reads are too far apart to tell.
            const TimePoint tripSeen = readAt();
            const double measured = ms(m_delayBy, tripSeen);
            const double shortest = std::max(0.0, ms(m_delayBy, m_lastMiss) - ObservationMs);
            const double longest = ms(m_delayFrom, tripSeen) + ObservationMs;
            const double low = p.expectedMs - tolerance;
            const double high = p.expectedMs + tolerance;
            const QString text = QStringLiteral("%1 em %2 após a temperatura de teste (o relé desligou entre %3 e %4; ajuste %5 ± %6)")
                                     .arg(observedText(p.expects), seconds(measured), seconds(shortest), seconds(longest),
                                          seconds(p.expectedMs), seconds(tolerance));
            if (shortest >= low && longest <= high) {
                endStep(Verdict::Pass, text, measured / 1000.0);
            } else if (longest < low) {
                endStep(Verdict::Fail,
                        text + QStringLiteral(": cedo demais, ao menos %1 antes do ajuste")
                                   .arg(percent(100.0 * (p.expectedMs - longest) / p.expectedMs)),
                        measured / 1000.0);
            } else if (shortest > high) {
                endStep(Verdict::Fail,
                        text + QStringLiteral(": tarde demais, ao menos %1 depois do ajuste")
                                   .arg(percent(100.0 * (shortest - p.expectedMs) / p.expectedMs)),
                        measured / 1000.0);
            } else {
                endStep(Verdict::Inconclusive,
                        text + QStringLiteral(": as leituras (ciclo de %1) estão espaçadas demais para julgar %2 ± %3")
                                   .arg(seconds(m_cycleMs), seconds(p.expectedMs), seconds(tolerance)),
                        measured / 1000.0);
            }
            return;
        }
        // A read without the trip later than the tolerance allows: whenever
        // the trip comes, it is late. Said at once, not waited for.
        const double shortestSoFar = ms(m_delayBy, m_lastMiss) - ObservationMs;
        if (shortestSoFar > p.expectedMs + tolerance)
            endStep(Verdict::Fail,
                    QStringLiteral("%1 após %2 (ajuste %3 ± %4): tarde demais, o relé ainda não desligou")
                        .arg(observedText(p.expects), seconds(shortestSoFar), seconds(p.expectedMs), seconds(tolerance)),
                    shortestSoFar / 1000.0);
        return;
    }
    }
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

void ProtectionTest::interrupt(const QString &observed)
{
    if (!running())
        return;
    m_interruption = observed;
    if (m_phase < m_phases.size()) {
        ProtectionTestStep &step = m_steps[m_phases[m_phase].step];
        step.verdict = Verdict::Aborted;
        step.observed = QStringLiteral("interrompido: %1").arg(observed);
    }
    finishRun(Outcome::Aborted);
}

void ProtectionTest::abort()
{
    interrupt(QStringLiteral("pelo operador"));
}

void ProtectionTest::finishRun(Outcome outcome)
{
    if (!running())
        return;
    m_outcome = outcome;
    m_endedAt = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count());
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

void ProtectionTest::beginUndo()
{
    m_undoing = true;
    m_undoStart = now();
    m_undo.clear();
    // Every sensor this test gave a temperature, whatever the table shows,
    // and the one whose temperature was on its way (it may have come),
    // unless the relay refused it.
    std::set<int> sensors;
    for (const auto &[sensor, raw] : m_lastRaw)
        sensors.insert(sensor);
    if (m_writing >= 0 && !m_lastRaw.count(m_writing)) {
        const std::optional<WriteRecord> record = writeJournal().latest(findRelayIndices(m_model.model)->temp + m_writing);
        const bool refused = record && record->id == m_writeId && record->outcome == WriteOutcome::Failed
                             && record->reason.rfind("Modbus exception", 0) == 0;
        if (!refused) {
            sensors.insert(m_writing);
            m_lastRaw[m_writing] = m_writingRaw;
        }
    }
    for (int sensor : sensors) {
        writeTemperature(sensor, 0);
        m_undo.push_back({sensor, m_writeId});
    }
    m_undoResult = QStringLiteral("Desfazendo a simulação…");
    if (m_undo.empty())
        endUndo(true, QStringLiteral("Nenhuma temperatura foi simulada."));
    if (m_undoing && !m_clock && !m_timer->isActive())
        m_timer->start();
}

// The simulation is over, or the tool gave up on it; the settings as left
// are read again either way.
void ProtectionTest::endUndo(bool confirmed, const QString &result)
{
    m_undoing = false;
    m_undoConfirmed = confirmed;
    m_undoFailed = !confirmed;
    m_undoResult = result;
    if (whyNotCompletelyRead(m_model).isEmpty())
        m_settingsAtEnd = captureSettings(m_model, QString());
    m_status = QStringLiteral("Teste %1. %2").arg(outcomeText(m_outcome), m_undoResult);
    changed();
}

void ProtectionTest::followUndo()
{
    const RelayIndices &ix = *findRelayIndices(m_model.model);
    QStringList measured;
    QStringList missing;
    QStringList refused;
    for (UndoWrite &u : m_undo) {
        const int index = ix.temp + u.sensor;
        if (!u.done) {
            std::optional<WriteRecord> record = writeJournal().latest(index);
            if (u.id != 0 && record && record->id == u.id && record->outcome == WriteOutcome::Done) {
                u.done = true;
                u.count0 = relayReadCount(index);
            } else if ((u.id == 0 || !record || record->id != u.id || record->outcome != WriteOutcome::Pending)
                       && m_tools.pollingProblem(m_model.model).isEmpty()) {
                // Not queued, given up or replaced: ending the test
                // temperature matters more than any retry budget, so it goes
                // again as soon as the relay is polled; a relay that keeps
                // refusing it is not asked for ever.
                if (u.sent < UndoSends) {
                    writeTemperature(u.sensor, 0);
                    u.id = m_writeId;
                    ++u.sent;
                } else {
                    refused << QStringLiteral("S%1 (%2)").arg(u.sensor + 1).arg(
                        record ? QString::fromStdString(record->reason) : QStringLiteral("escrita não aceita"));
                }
            }
        }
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
    if (missing.isEmpty()) {
        endUndo(true, (m_undoReported ? QStringLiteral("Simulação desfeita após a volta da comunicação, às %1: ")
                                            .arg(QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                                    now().time_since_epoch())
                                                                                    .count())
                                                     .toString(QStringLiteral("HH:mm:ss")))
                                      : QStringLiteral("Simulação desfeita: "))
                          + QStringLiteral("o relé voltou a medir (%1).").arg(measured.join(QStringLiteral(", "))));
        return;
    }
    if (refused.size() == missing.size()) {
        endUndo(false, QStringLiteral("NÃO foi possível encerrar a simulação: o relé não aceitou o fim da temperatura de "
                                      "teste de %1 depois de %2 tentativas. O relé pode estar com temperatura simulada "
                                      "e cego aos sensores reais: confira-o no local.")
                           .arg(refused.join(QStringLiteral(", ")))
                           .arg(UndoSends));
        return;
    }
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

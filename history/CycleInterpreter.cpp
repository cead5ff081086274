#include "CycleInterpreter.h"

#include <cstdlib>

#include "ReadStamps.h"
#include "RelayProfile.h"
#include "WriteJournal.h"

namespace history {

namespace {

// Where each model keeps what the history reads. A state family is one
// register with a bit per sensor (sensor n: bit n-1).
struct StateFamily {
    EventKind kind;
    int index;
};
// The position of a family in states is also its slot in RelayState::bits, which has 8 places, so
// a model can't list more than 8. An index of -1 marks a register the model lacks, and observe
// tests for it before reading the table.
struct Layout {
    int temp, stSen, stFalha, firmware, resf;
    std::vector<StateFamily> states;
    std::array<int, SetpointKindCount> setpoints;  // first sensor's index; -1 when the model has none
};

// Any model other than TK3 and TK4 gets the TK9 layout, so a new model needs its own branch here.
// The setpoints are positional: observe casts their place in the array to SetpointKind.
const Layout &layoutOf(int model)
{
    static const Layout tk3{Read_TK3_TEMP_S1, Read_TK3_ST_SEN, Read_TK3_ST_FALHA, Read_TK3_FIRMWARE, -1,
                            {{EventKind::Alarm, Read_TK3_ST_ATA},
                             {EventKind::TripCountdown, Read_TK3_ST_PRE_DES},
                             {EventKind::Trip, Read_TK3_ST_DTA},
                             {EventKind::SensorFailure, Read_TK3_ST_FALHA}},
                            {Read_TK3_ATA_S1, Read_TK3_DTA_S1, -1, -1}};
    static const Layout tk4{Read_TK4_TEMP_S1, Read_TK4_ST_SEN, Read_TK4_ST_FALHA, Read_TK4_FIRMWARE, Read_TK4_RESF,
                            {{EventKind::Alarm, Read_TK4_ST_ATA},
                             {EventKind::TripCountdown, Read_TK4_ST_PRE_DES},
                             {EventKind::Trip, Read_TK4_ST_DTA},
                             {EventKind::SensorFailure, Read_TK4_ST_FALHA},
                             {EventKind::Ventilation, Read_TK4_ST_TAR}},
                            {Read_TK4_ATA_S1, Read_TK4_DTA_S1, Read_TK4_TAR_S1, -1}};
    // The TK9's firmware entry is never polled.
    static const Layout tk9{Read_TK9_TEMP_S1, Read_TK9_ST_SEN, Read_TK9_ST_FALHA, -1, Read_TK9_RESF,
                            {{EventKind::Alarm, Read_TK9_ST_ATA},
                             {EventKind::TripCountdown, Read_TK9_ST_PRE_DES},
                             {EventKind::Trip, Read_TK9_ST_DTA},
                             {EventKind::SensorFailure, Read_TK9_ST_FALHA},
                             {EventKind::VentilationGroup1, Read_TK9_ST_TAR1},
                             {EventKind::VentilationGroup2, Read_TK9_ST_TAR2}},
                            {Read_TK9_ATA_S1, Read_TK9_DTA_S1, Read_TK9_TAR1_S1, Read_TK9_TAR2_S1}};
    return model == EQ_TK3 ? tk3 : model == EQ_TK4 ? tk4 : tk9;
}

// Forced ventilation as a mask of groups (bit 0: group 1). The TK4 has one
// group, forced while its RESF reads 1; the TK9 one bit per group.
int forcedGroups(int model, int resf)
{
    if (model == EQ_TK4)
        return resf == 1 ? 1 : 0;
    // Bits above the two groups are dropped: a reading of 6 (binary 110) gives 2, group 2 alone.
    return resf & 3;
}

// Both ends count: first index 10 and last index 14 make 5 registers. observe takes this as the
// number of good answers a run needs before it believes the relay's values.
int polledCount(const RelayModel &m)
{
    return m.lastPolledIndex - m.firstIndex + 1;
}

Event makeEvent(Millis t, int relay, EventKind kind, int sensor, bool on, std::string text = {})
{
    Event e;
    e.t = t;
    e.relay = relay;
    e.kind = kind;
    e.sensor = sensor;
    e.on = on;
    e.text = std::move(text);
    return e;
}

} // namespace

void RecordBatch::clear()
{
    samples.clear();
    events.clear();
    setpoints.clear();
    identities.clear();
}

CycleSnapshot takeSnapshot(Millis t)
{
    CycleSnapshot s;
    s.t = t;
    for (int n = 0; n < TOTAL_SCAN_EQUIPAMENTO; ++n) {
        // Flag first: a write queued after it was read is caught by the next cycle.
        s.pending[n] = Write_Registro_RS485[n].Flag.load(std::memory_order_acquire);
        s.values[n] = Read_Registro_RS485[n].Value.load(std::memory_order_relaxed);
        s.simulated[n] = writeJournal().testTemperatureActive(n) || writeJournal().testTemperatureSuspected(n);
        s.reads[n] = relayReadCount(n);
    }
    for (int i = 0; i < RELAY_MODEL_COUNT; ++i) {
        const RelayModel &m = *allRelayModels()[i];
        s.polled[i] = Read_Registro_RS485[m.firstIndex].Enable.load(std::memory_order_relaxed);
        s.answers[i] = m.msgRX->load(std::memory_order_relaxed);
        s.failures[i] = m.msgError->load(std::memory_order_relaxed);
        s.address[i] = Read_Registro_RS485[m.firstIndex].Address.load(std::memory_order_relaxed);
    }
    return s;
}

void CycleInterpreter::scanStarted(Millis t, const std::array<int, 3> &answersNow, RecordBatch &out)
{
    for (int i = 0; i < 3; ++i) {
        RelayState &r = m_relays[i];
        const auto series = r.series;
        r = RelayState{};
        r.series = series;
        r.answersAtStart = answersNow[i];
        r.lastFailures = -1;
    }
    if (m_polling != true)
        out.events.push_back(makeEvent(t, 0, EventKind::Polling, 0, true, "varredura iniciada"));
    m_polling = true;
}

void CycleInterpreter::scanEnded(Millis t, bool paused, RecordBatch &out)
{
    if (m_polling == true)
        out.events.push_back(
            makeEvent(t, 0, EventKind::Polling, 0, false, paused ? "varredura pausada" : "varredura parada"));
    m_polling = false;
    m_linkUp.reset();
    endRecord(t, paused ? "fim do registro: varredura pausada" : "fim do registro: varredura parada", out);
}

void CycleInterpreter::closeStates(Millis t, const std::string &why, RecordBatch &out)
{
    for (int i = 0; i < 3; ++i) {
        const RelayModel &m = *allRelayModels()[i];
        RelayState &r = m_relays[i];
        const Layout &layout = layoutOf(m.model);
        for (std::size_t f = 0; f < layout.states.size(); ++f) {
            const int on = r.bits[f].value_or(0);
            for (int k = 0; k < m.sensorCount; ++k) {
                if (on & (1 << k))
                    out.events.push_back(makeEvent(t, m.model, layout.states[f].kind, k + 1, false, why));
            }
            if (r.bits[f])
                r.bits[f] = 0;
        }
        const int forced = r.forced.value_or(0);
        for (int g = 0; g < 2; ++g) {
            if (forced & (1 << g))
                out.events.push_back(makeEvent(t, m.model, EventKind::ForcedVentilation, g + 1, false, why));
        }
        if (r.forced)
            r.forced = 0;
        for (int k = 0; k < m.sensorCount; ++k) {
            if (r.simulated & (1 << k))
                out.events.push_back(makeEvent(t, m.model, EventKind::Simulation, k + 1, false, why));
        }
        r.simulated = 0;
    }
}

void CycleInterpreter::programEnded(Millis t, RecordBatch &out)
{
    if (m_polling == true)
        out.events.push_back(makeEvent(t, 0, EventKind::Polling, 0, false, "varredura encerrada com o programa"));
    m_polling = false;
    endRecord(t, "fim do registro: programa encerrado", out);
}

void CycleInterpreter::endRecord(Millis t, const std::string &why, RecordBatch &out)
{
    closeStates(t, why, out);
    closeSeries(t, out);
}

void CycleInterpreter::linkChanged(Millis t, bool up, const std::string &endpoint, const std::string &reason,
                                   RecordBatch &out)
{
    m_endpoint = endpoint;
    if (up && m_linkUp == false)
        out.events.push_back(makeEvent(t, 0, EventKind::Link, 0, true, "comunicação restabelecida: " + endpoint));
    if (!up && m_linkUp != false)
        out.events.push_back(makeEvent(t, 0, EventKind::Link, 0, false, "sem comunicação: " + endpoint + ": " + reason));
    m_linkUp = up;
    // The values the table holds from here on are the ones read before the line went.
    if (!up)
        closeSeries(t, out);
}

void CycleInterpreter::endSeries(int relay, int sensor, SensorSeries &s, Millis t, RecordBatch &out)
{
    if (!s.stored)
        return;
    // The value held until the last reading, then nothing.
    if (s.seen && s.seenAt > s.storedAt)
        out.samples.push_back({relay, sensor, {s.seenAt, s.seen}});
    // The gap must come after the last reading, even when both carry the same time. Stored at
    // 1000, seen at 5000 and ended at 6000 gives the value at 5000 and the gap at 6000; ended at
    // 5000, the gap goes to 5001. Clearing stored makes a second call do nothing.
    const Millis gapAt = std::max(t, s.seenAt + 1);
    out.samples.push_back({relay, sensor, {gapAt, std::nullopt}});
    s.stored.reset();
    s.storedAt = gapAt;
    s.seen.reset();
}

void CycleInterpreter::closeSeries(Millis t, RecordBatch &out)
{
    for (int i = 0; i < 3; ++i) {
        const int relay = allRelayModels()[i]->model;
        for (int k = 0; k < 9; ++k)
            endSeries(relay, k + 1, m_relays[i].series[k], t, out);
    }
}

void CycleInterpreter::cycle(const CycleSnapshot &snap, RecordBatch &out)
{
    for (int i = 0; i < 3; ++i) {
        if (snap.polled[i])
            observe(*allRelayModels()[i], m_relays[i], snap, out);
    }
}

void CycleInterpreter::observe(const RelayModel &m, RelayState &r, const CycleSnapshot &snap, RecordBatch &out)
{
    const int i = m.refreshSlot - 1;
    const Millis t = snap.t;
    // What the relay answered this cycle, entry by entry: the table keeps a
    // value that was not read (a silent relay, a 65535), and it must never
    // be taken for a reading.
    std::bitset<TOTAL_SCAN_EQUIPAMENTO> fresh;
    for (int n = m.firstIndex; n <= m.lastPolledIndex && n < TOTAL_SCAN_EQUIPAMENTO; ++n) {
        // A count back at 0 is a default reloaded (Stop), never a reading.
        fresh[n] = snap.reads[n] != 0 && snap.reads[n] != m_lastReads[n];
        m_lastReads[n] = snap.reads[n];
    }
    const bool answered = fresh.any();
    // A failed read this cycle; the counter may have been zeroed (the
    // statistics window), which is no failure.
    const bool failed = r.lastFailures >= 0 && snap.failures[i] > r.lastFailures;
    r.lastFailures = snap.failures[i];

    // With the line gone nothing is read: the series ended where it went.
    if (m_linkUp == false)
        return;
    // Off line by the polling's word, or a cycle of failures alone: the
    // series end at its first failed read, not when the silence is noticed.
    const bool down = snap.downSince[i] != 0;
    if (down || (!answered && failed)) {
        const Millis gapAt = down ? std::min(snap.downSince[i], t) : t;
        if (r.answering != false) {
            out.events.push_back(
                makeEvent(gapAt, m.model, EventKind::RelayCommunication, 0, false, "o relé não responde"));
            r.answering = false;
        }
        for (int k = 0; k < m.sensorCount; ++k)
            endSeries(m.model, k + 1, r.series[k], gapAt, out);
        return;
    }
    if (!answered)
        return;
    if (r.answering == false)
        out.events.push_back(makeEvent(t, m.model, EventKind::RelayCommunication, 0, true, "o relé responde de novo"));
    r.answering = true;

    // Until the run has read every register of the relay once, some entries
    // still hold the defaults loaded at Stop: nothing is taken from them.
    if (!r.trusted)
        r.trusted = snap.answers[i] - r.answersAtStart >= polledCount(m);
    if (!r.trusted)
        return;

    const Layout &layout = layoutOf(m.model);
    const auto value = [&snap](int index) { return snap.values[index]; };

    // Identity.
    const std::optional<int> firmware = layout.firmware >= 0 ? std::optional<int>(value(layout.firmware)) : std::nullopt;
    if (r.address != snap.address[i] || r.firmware != firmware || r.transport != m_endpoint) {
        r.address = snap.address[i];
        r.firmware = firmware;
        r.transport = m_endpoint;
        out.identities.push_back({t, m.model, snap.address[i], firmware, m_endpoint});
        std::string text = std::string(m.name) + ", endereço " + std::to_string(snap.address[i]);
        if (firmware)
            text += ", firmware " + std::to_string(*firmware);
        if (!m_endpoint.empty())
            text += ", " + m_endpoint;
        out.events.push_back(makeEvent(t, m.model, EventKind::Identity, 0, true, text));
    }

    // Test temperatures: while one is in force, the sensor's readings and
    // states are the simulation's, and are kept as such, never as the
    // transformer's.
    int simulated = 0;
    for (int k = 0; k < m.sensorCount; ++k) {
        if (snap.simulated[layout.temp + k])
            simulated |= 1 << k;
    }
    for (int k = 0; k < m.sensorCount; ++k) {
        const int bit = 1 << k;
        if ((simulated ^ r.simulated) & bit) {
            const bool on = simulated & bit;
            out.events.push_back(makeEvent(t, m.model, EventKind::Simulation, k + 1, on,
                                           on ? "temperatura de teste: as leituras do sensor são simuladas"
                                              : "o relé voltou a medir o sensor"));
            // The trend breaks where the readings stop being the sensor's.
            endSeries(m.model, k + 1, r.series[k], t, out);
        }
    }
    r.simulated = simulated;

    // State bits: the first reading of a run compares with all off, so the
    // states already active at Play are on record.
    for (std::size_t f = 0; f < layout.states.size(); ++f) {
        const int now = value(layout.states[f].index) & m.fullMask;
        const int before = r.bits[f].value_or(0);
        const int changed = now ^ before;
        for (int k = 0; k < m.sensorCount; ++k) {
            if (changed & (1 << k))
                out.events.push_back(makeEvent(t, m.model, layout.states[f].kind, k + 1, (now >> k) & 1,
                                               (simulated & (1 << k)) ? "simulado: temperatura de teste" : ""));
        }
        r.bits[f] = now;
    }
    if (layout.resf >= 0) {
        const int now = forcedGroups(m.model, value(layout.resf));
        const int changed = now ^ r.forced.value_or(0);
        for (int g = 0; g < 2; ++g) {
            if (changed & (1 << g))
                out.events.push_back(makeEvent(t, m.model, EventKind::ForcedVentilation, g + 1, (now >> g) & 1));
        }
        r.forced = now;
    }

    // Setpoints, with the model's offset removed as the windows show them.
    for (int kind = 0; kind < SetpointKindCount; ++kind) {
        if (layout.setpoints[kind] < 0)
            continue;
        for (int k = 0; k < m.sensorCount; ++k) {
            if (snap.pending[layout.setpoints[kind] + k])
                continue;  // not the relay's value yet
            const int tenths = value(layout.setpoints[kind] + k) - m.tempOffset;
            std::optional<int> &known = r.setpoints[kind][k];
            if (known != tenths)
                out.setpoints.push_back({m.model, static_cast<SetpointKind>(kind), k + 1, {t, tenths}});
            known = tenths;
        }
    }

    // Temperatures of the enabled sensors that do not report a failure.
    const int enabled = value(layout.stSen);
    const int failedSensors = value(layout.stFalha);
    for (int k = 0; k < m.sensorCount; ++k) {
        SensorSeries &s = r.series[k];
        const bool valid = (enabled & (1 << k)) && !(failedSensors & (1 << k));
        if (!valid) {
            endSeries(m.model, k + 1, s, t, out);
            continue;
        }
        // A test temperature on its way to the relay is no reading: the
        // series holds until the relay reports. A test temperature in force
        // is no reading of the transformer: nothing is kept.
        if (snap.pending[layout.temp + k] || (simulated & (1 << k)))
            continue;
        // Not read this cycle: nothing is stored, the heartbeat included. A
        // failed read of it (no answer, 65535) ends its curve; a cycle that
        // did not reach it holds it.
        if (!fresh[layout.temp + k]) {
            if (failed)
                endSeries(m.model, k + 1, s, t, out);
            continue;
        }
        const int tenths = value(layout.temp + k) - m.tempOffset;
        // Held until heldAt (the last reading, or the stored value while a
        // change back waits: that reading may be noise), then v from at.
        const auto storeChange = [&](Millis heldAt, Millis at, int v) {
            if (s.stored && s.seen && heldAt > s.storedAt && heldAt < at)
                out.samples.push_back({m.model, k + 1, {heldAt, s.runLength > 0 ? *s.stored : *s.seen}});
            if (s.stored && v != *s.stored)
                s.direction = v > *s.stored ? 1 : -1;
            out.samples.push_back({m.model, k + 1, {at, v}});
            s.stored = v;
            s.anyStored = true;
            s.storedAt = at;
            s.runLength = 0;
        };
        if (!s.stored) {
            storeChange(0, t, tenths);
        } else {
            const int change = tenths - *s.stored;
            const int direction = change > 0 ? 1 : -1;
            if (std::abs(change) < m_settings.deadBandTenths) {
                s.runLength = 0;
            } else if (std::abs(change) >= m_settings.immediateTenths || s.direction == 0 || direction == s.direction) {
                storeChange(s.seenAt, t, tenths);
            } else {
                // A change back: noise flickers, a real change stays.
                if (s.runLength > 0 && s.runValue == tenths) {
                    ++s.runLength;
                } else {
                    s.runValue = tenths;
                    s.runLength = 1;
                    s.runFrom = t;
                    s.beforeRunAt = s.seenAt;
                }
                if (s.runLength >= m_settings.confirmReads)
                    storeChange(s.beforeRunAt, s.runFrom, s.runValue);
            }
            if (t - s.storedAt >= m_settings.heartbeatMs)
                storeChange(0, t, tenths);
        }
        s.seen = tenths;
        s.seenAt = t;
    }
}

} // namespace history

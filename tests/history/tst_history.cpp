// The history's pure parts: what a cycle's copy of the read table becomes
// (samples under the dead band and heartbeat, events per sensor, setpoints,
// identity), the database's queries, and the CSV a spreadsheet opens.
#include <QtTest>

#include <random>

#include <QTemporaryDir>

#include <sqlite3.h>

#include "CycleInterpreter.h"
#include "HistoryCsv.h"
#include "HistoryStore.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "TrendData.h"

using namespace history;

// QTest::addColumn and QFETCH carry std::vector<int> through QVariant, so the type must be known
// to Qt's metatype system. The macro has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Subscript of the per-relay arrays: polled, answers, failures and address. The records that come
// out carry EQ_TK9 instead, and the values array is indexed by register, so the three must not be
// mixed.
constexpr int kTk9 = 2;  // slot of the TK9 in a snapshot
// In milliseconds, and a whole multiple of 100000. The thinning test relies on nothing finer than
// that: its 1000 samples, one a second, fall into ten buckets of 100 s whether buckets are counted
// from zero or from the start of the range.
constexpr Millis kT0 = 1765800000000;  // a fixed instant: the tests never read the clock

// A TK9 that answered a whole cycle: every sensor enabled, nothing active,
// setpoints at their defaults, sensor k at 25.k ºC.
CycleSnapshot tk9Cycle(Millis t, int cycle)
{
    CycleSnapshot s;
    s.t = t;
    s.polled[kTk9] = true;
    s.answers[kTk9] = (cycle + 1) * 56;
    s.address[kTk9] = 7;
    for (const RegisterDef &r : relayTK9().registers) {
        if (r.readIndex < TOTAL_SCAN_EQUIPAMENTO) {
            s.values[r.readIndex] = r.defaultValue;
            s.reads[r.readIndex] = static_cast<std::uint64_t>(cycle) + 1;
        }
    }
    s.values[Read_TK9_ST_SEN] = 511;
    for (int k = 0; k < 9; ++k)
        s.values[Read_TK9_TEMP_S1 + k] = 1000 + 250 + k;
    for (int idx : {Read_TK9_ST_ATA, Read_TK9_ST_DTA, Read_TK9_ST_PRE_DES, Read_TK9_ST_TAR1, Read_TK9_ST_TAR2,
                    Read_TK9_ST_FALHA, Read_TK9_RESF})
        s.values[idx] = 0;
    return s;
}

// Keeps the order in which the samples were recorded. An empty optional is a gap in the curve, not
// a missing row, so the size counts gaps too.
std::vector<std::optional<int>> sensor1Values(const RecordBatch &batch)
{
    std::vector<std::optional<int>> out;
    for (const auto &row : batch.samples) {
        if (row.relay == EQ_TK9 && row.sensor == 1)
            out.push_back(row.sample.tenths);
    }
    return out;
}

// Sensor k's stored samples with their times, gaps as none.
std::vector<std::pair<Millis, std::optional<int>>> samplesOf(const RecordBatch &batch, int sensor)
{
    std::vector<std::pair<Millis, std::optional<int>>> out;
    for (const auto &row : batch.samples) {
        if (row.relay == EQ_TK9 && row.sensor == sensor)
            out.emplace_back(row.sample.t, row.sample.tenths);
    }
    return out;
}

// The TK9's entries from the first up to last were answered in this cycle,
// the rest were not (the table keeps their last value).
void readOnlyUpTo(CycleSnapshot &s, int last, std::uint64_t before)
{
    for (int n = last + 1; n <= relayTK9().lastPolledIndex; ++n)
        s.reads[n] = before;
}

// Joins the events in recorded order as "kind subject state". Polling, identity and link events
// are left out by default, because starting a scan or naming the port would add them to the
// expected texts. An event with an empty subject leaves two spaces in a row, as the expected
// communication texts show.
QString eventsText(const std::vector<Event> &events, bool withLink = false)
{
    QStringList parts;
    for (const Event &e : events) {
        if (!withLink && (e.kind == EventKind::Polling || e.kind == EventKind::Identity || e.kind == EventKind::Link))
            continue;
        parts << QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(eventKindName(e.kind)), eventSubjectText(e),
                                                  eventStateText(e));
    }
    return parts.join(QStringLiteral(" | "));
}


// Where two trends differ, in words; empty when they hold the same points,
// setpoints and events.
QString trendDifference(const TrendData &a, const TrendData &b)
{
    if (a.from != b.from || a.to != b.to)
        return QStringLiteral("range %1..%2 against %3..%4").arg(a.from).arg(a.to).arg(b.from).arg(b.to);
    if (a.series.size() != b.series.size())
        return QStringLiteral("%1 series against %2").arg(a.series.size()).arg(b.series.size());
    for (std::size_t i = 0; i < a.series.size(); ++i) {
        const std::vector<Sample> &x = a.series[i].samples, &y = b.series[i].samples;
        for (std::size_t k = 0; k < std::max(x.size(), y.size()); ++k) {
            if (k >= x.size() || k >= y.size() || x[k].t != y[k].t || x[k].tenths != y[k].tenths)
                return QStringLiteral("series %1, point %2 of %3 against %4").arg(i).arg(k).arg(x.size()).arg(y.size());
        }
    }
    if (a.setpoints.size() != b.setpoints.size())
        return QStringLiteral("setpoint series");
    for (std::size_t i = 0; i < a.setpoints.size(); ++i) {
        const std::vector<SetpointValue> &x = a.setpoints[i].values, &y = b.setpoints[i].values;
        if (x.size() != y.size()
            || !std::equal(x.begin(), x.end(), y.begin(),
                           [](const SetpointValue &p, const SetpointValue &q) { return p.t == q.t && p.tenths == q.tenths; }))
            return QStringLiteral("setpoints %1").arg(i);
    }
    if (a.events.size() != b.events.size()
        || !std::equal(a.events.begin(), a.events.end(), b.events.begin(),
                       [](const Event &p, const Event &q) { return p.id == q.id && p.t == q.t && p.text == q.text; }))
        return QStringLiteral("events");
    return QString();
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. tk9Cycle walks the TK9's register list, so the profiles are
    // loaded here first. The default locale is fixed so that the machine's own settings do not
    // leak in; the CSV tests pass their locale explicitly.
    void initTestCase()
    {
        QLocale::setDefault(QLocale::c());
        loadRelayProfiles();
    }

    // ---- Dead band and heartbeat ----

    void temperatureSeries_storedOnChangeAndHeartbeat_data()
    {
        QTest::addColumn<std::vector<int>>("readings");  // sensor 1, tenths, one per 10 s cycle
        QTest::addColumn<int>("deadBand");
        QTest::addColumn<std::vector<int>>("stored");

        // Thirteen readings 10 s apart span 0 to 120 s. With a heartbeat of 60 s the value is
        // stored at 0, 60 and 120 s, hence three times.
        QTest::newRow("flat for two minutes: first value and one heartbeat a minute")
            << std::vector<int>(13, 251) << 1 << std::vector<int>{251, 251, 251};
        QTest::newRow("every 0.1 step of a ramp is stored")
            << std::vector<int>{251, 252, 253, 254} << 1 << std::vector<int>{251, 252, 253, 254};
        // 251 is stored at 0 s and the readings at 10 and 20 s add nothing. When 260 arrives at 30
        // s, the held 251 is stored again before it; without that point a line drawn between
        // samples would slope from 0 s on.
        QTest::newRow("a step after a flat stretch keeps the flat part: held value, then the step")
            << std::vector<int>{251, 251, 251, 260} << 1 << std::vector<int>{251, 251, 260};
        // The band is inclusive: 252 differs from the stored 251 by 1 and is dropped, while 256
        // differs by exactly 5 and is stored. The held value put before it is the last reading,
        // 252, not the last stored one.
        QTest::newRow("a wider dead band ignores the wobble, not the rise")
            << std::vector<int>{251, 252, 251, 252, 256} << 5 << std::vector<int>{251, 252, 256};
    }
    void temperatureSeries_storedOnChangeAndHeartbeat()
    {
        QFETCH(std::vector<int>, readings);
        QFETCH(int, deadBand);
        QFETCH(std::vector<int>, stored);

        // Dead band in tenths, then heartbeat in milliseconds.
        CycleInterpreter interpreter({deadBand, 60000});
        RecordBatch batch;
        interpreter.scanStarted(kT0, {0, 0, 0}, batch);
        for (std::size_t i = 0; i < readings.size(); ++i) {
            CycleSnapshot s = tk9Cycle(kT0 + static_cast<Millis>(i) * 10000, static_cast<int>(i));
            s.values[Read_TK9_TEMP_S1] = 1000 + readings[i];
            interpreter.cycle(s, batch);
        }
        std::vector<int> got;
        // A gap becomes -1, which no expected list contains, so an unwanted gap fails the
        // comparison instead of vanishing.
        for (const auto &v : sensor1Values(batch))
            got.push_back(v.value_or(-1));
        QCOMPARE(got, stored);
    }

    // A reading that flickers between tenths (a sensor's noise) is not
    // stored at every flicker, while a real change of 0.1 back is, from its
    // first reading: the ramp, the step back held four reads, and noise of
    // ±0.1 around a value for half an hour.
    void noise_notStoredAtEveryFlicker_aRealChangeIs()
    {
        auto run = [](const std::vector<int> &readings, Millis cycleMs) {
            CycleInterpreter interpreter;
            RecordBatch batch;
            interpreter.scanStarted(kT0, {0, 0, 0}, batch);
            for (std::size_t i = 0; i < readings.size(); ++i) {
                CycleSnapshot snap = tk9Cycle(kT0 + Millis(i) * cycleMs, static_cast<int>(i));
                snap.values[Read_TK9_TEMP_S1] = 1000 + readings[i];
                interpreter.cycle(snap, batch);
            }
            return samplesOf(batch, 1);
        };
        // Up by 0.1, then back by 0.1 for good: the step back is stored at
        // its first reading, after the value held until the reading before.
        const auto step = run({251, 252, 252, 251, 251, 251, 251, 251}, 2000);
        const std::vector<std::pair<Millis, std::optional<int>>> expected{
            {kT0, 251}, {kT0 + 2000, 252}, {kT0 + 4000, 252}, {kT0 + 6000, 251}};
        QCOMPARE(step, expected);

        // Flicker between two tenths: the first change and the heartbeats.
        std::vector<int> flicker;
        for (int i = 0; i < 300; ++i)
            flicker.push_back(i % 2 ? 252 : 251);
        QVERIFY2(run(flicker, 2000).size() <= 2 + 300 * 2000 / 60000 + 1, qPrintable(QString::number(run(flicker, 2000).size())));

        // ±0.1 around 25.1 at random, half an hour of 1.8 s cycles.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> noise(-1, 1);
        std::vector<int> noisy;
        for (int i = 0; i < 1000; ++i)
            noisy.push_back(251 + noise(random));
        const std::size_t stored = run(noisy, 1800).size();
        QVERIFY2(stored < 100, qPrintable(QString::number(stored)));
    }

    // Until the run has read every register of the relay, the table still
    // holds the defaults loaded at Stop: none of them is taken for a reading.
    void relayNotYetReadWhole_nothingRecorded()
    {
        CycleInterpreter interpreter;
        RecordBatch batch;
        interpreter.scanStarted(kT0, {0, 0, 1000}, batch);
        CycleSnapshot partial = tk9Cycle(kT0 + 1000, 0);
        partial.answers[kTk9] = 1000 + 30;  // 30 of the 56 registers answered
        interpreter.cycle(partial, batch);
        QVERIFY(batch.samples.empty());
        QVERIFY(batch.setpoints.empty());
        CycleSnapshot whole = tk9Cycle(kT0 + 2000, 1);
        whole.answers[kTk9] = 1000 + 56;
        interpreter.cycle(whole, batch);
        QCOMPARE(sensor1Values(batch).size(), std::size_t{1});
        QCOMPARE(batch.setpoints.size(), std::size_t{4 * 9});
    }

    // ---- Events ----

    void stateBits_eachChangeIsAnEventOfItsSensor_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<std::vector<int>>("values");
        QTest::addColumn<QString>("events");

        // Bit n-1 stands for sensor n: 0b10 is sensor 2 and 0b10010 is sensors 2 and 5. In the
        // third cycle sensor 2 is unchanged, so just sensor 5 gives an event. When both clear in
        // one cycle, the lower sensor comes first.
        QTest::newRow("alarm of sensors 2 then 2 and 5, then none")
            << Read_TK9_ST_ATA << std::vector<int>{0, 0b10, 0b10010, 0}
            << "Alarme S2 ligado | Alarme S5 ligado | Alarme S2 desligado | Alarme S5 desligado";
        // BIT_15 is set and cleared together with sensor 1's bit and must leave no event of its
        // own.
        QTest::newRow("the relay-output bit is no sensor")
            << Read_TK9_ST_DTA << std::vector<int>{0, BIT_15 | 1, BIT_15 | 1, 0}
            << "Desligamento S1 ligado | Desligamento S1 desligado";
        // The first cycle has no earlier state to compare with, so a bit already set counts as
        // switched on. The identical second cycle adds nothing.
        QTest::newRow("a state already active at Play is on record")
            << Read_TK9_ST_PRE_DES << std::vector<int>{0b100, 0b100}
            << "Contagem de desligamento S3 ligado";
        // 256 is bit 8, the highest sensor bit, which guards the upper end of the sensor loop.
        QTest::newRow("ventilation group 2 of sensor 9")
            << Read_TK9_ST_TAR2 << std::vector<int>{0, 256, 0}
            << "Ventilação GR2 S9 ligado | Ventilação GR2 S9 desligado";
        // In this register the bits number ventilation groups, not sensors: 2 is group 2, 3 adds
        // group 1, and 0 clears both, group 1 first.
        QTest::newRow("forced ventilation of group 2")
            << Read_TK9_RESF << std::vector<int>{0, 2, 3, 0}
            << "Ventilação forçada GR2 ligado | Ventilação forçada GR1 ligado | Ventilação forçada GR1 desligado"
               " | Ventilação forçada GR2 desligado";
    }
    void stateBits_eachChangeIsAnEventOfItsSensor()
    {
        QFETCH(int, index);
        QFETCH(std::vector<int>, values);
        QFETCH(QString, events);

        CycleInterpreter interpreter;
        RecordBatch batch;
        interpreter.scanStarted(kT0, {0, 0, 0}, batch);
        for (std::size_t i = 0; i < values.size(); ++i) {
            CycleSnapshot s = tk9Cycle(kT0 + static_cast<Millis>(i) * 1000, static_cast<int>(i));
            s.values[index] = values[i];
            interpreter.cycle(s, batch);
        }
        QCOMPARE(eventsText(batch.events), events);
    }

    // A relay that stops answering: one event, a gap in its curves; back:
    // one event and the curves go on.
    void relaySilentThenBack_oneEventEachAndAGap()
    {
        CycleInterpreter interpreter;
        RecordBatch batch;
        interpreter.scanStarted(kT0, {0, 0, 0}, batch);
        interpreter.cycle(tk9Cycle(kT0, 0), batch);
        for (int i = 1; i <= 3; ++i) {
            // Cycle number 0 again keeps the answers at 56 while the failures grow to 56, 112 and
            // 168. No new answers with rising failures is what makes the relay silent; the
            // temperatures in the table still look valid.
            CycleSnapshot silent = tk9Cycle(kT0 + i * 1000, 0);
            silent.failures[kTk9] = i * 56;
            interpreter.cycle(silent, batch);
        }
        // Answers move on to 112 and failures stay at 168, so the relay counts as back.
        CycleSnapshot back = tk9Cycle(kT0 + 5000, 1);
        back.failures[kTk9] = 3 * 56;
        interpreter.cycle(back, batch);

        QCOMPARE(eventsText(batch.events),
                 QStringLiteral("Comunicação com o relé  perdida | Comunicação com o relé  restabelecida"));
        const auto values = sensor1Values(batch);
        // Three silent cycles leave a single gap between the two readings. The value after the gap
        // is stored although it equals the one before, as the curve has to start again.
        QCOMPARE(values.size(), std::size_t{3});
        QCOMPARE(values[0], std::optional<int>(250));
        QCOMPARE(values[1], std::optional<int>());
        QCOMPARE(values[2], std::optional<int>(250));
    }

    // A relay the polling puts off line: its curves end at its first failed
    // read, whatever the counters say (the statistics window may have zeroed
    // them) and whatever the table still holds; they start again with its
    // first answer.
    void relayOffLine_gapFromItsFirstFailedRead()
    {
        CycleInterpreter interpreter;
        RecordBatch batch;
        interpreter.scanStarted(kT0, {0, 0, 0}, batch);
        for (int i = 0; i < 3; ++i)
            interpreter.cycle(tk9Cycle(kT0 + i * 1000, i), batch);
        // Off line from 2.4 s on; the counters were zeroed, the table holds
        // the old readings, nothing was read since.
        for (int i = 3; i < 8; ++i) {
            CycleSnapshot silent = tk9Cycle(kT0 + i * 1000, 2);
            silent.answers[kTk9] = 0;
            silent.downSince[kTk9] = kT0 + 2400;
            interpreter.cycle(silent, batch);
        }
        interpreter.cycle(tk9Cycle(kT0 + 8000, 8), batch);
        using Row = std::pair<Millis, std::optional<int>>;
        QCOMPARE(samplesOf(batch, 1),
                 (std::vector<Row>{{kT0, 250}, {kT0 + 2000, 250}, {kT0 + 2400, std::nullopt}, {kT0 + 8000, 250}}));
        QCOMPARE(eventsText(batch.events),
                 QStringLiteral("Comunicação com o relé  perdida | Comunicação com o relé  restabelecida"));
        for (const Event &e : batch.events) {
            if (e.kind == EventKind::RelayCommunication && !e.on)
                QCOMPARE(e.t, kT0 + 2400);
        }
    }

    // A relay that answered part of a cycle and then went silent: the
    // sensors it did not answer end in that cycle, the ones it answered go on.
    void relaySilentMidCycle_unreadSensorsEndThere()
    {
        CycleInterpreter interpreter;
        RecordBatch batch;
        interpreter.scanStarted(kT0, {0, 0, 0}, batch);
        interpreter.cycle(tk9Cycle(kT0, 0), batch);
        CycleSnapshot partial = tk9Cycle(kT0 + 1000, 1);
        readOnlyUpTo(partial, Read_TK9_TEMP_S3, 1);
        partial.values[Read_TK9_TEMP_S1] = 1000 + 260;
        partial.failures[kTk9] = 1;
        interpreter.cycle(partial, batch);
        using Row = std::pair<Millis, std::optional<int>>;
        QCOMPARE(samplesOf(batch, 1), (std::vector<Row>{{kT0, 250}, {kT0 + 1000, 260}}));
        QCOMPARE(samplesOf(batch, 4), (std::vector<Row>{{kT0, 253}, {kT0 + 1000, std::nullopt}}));
        QCOMPARE(samplesOf(batch, 9), (std::vector<Row>{{kT0, 258}, {kT0 + 1000, std::nullopt}}));
    }

    // The line gone (a serial port pulled): every curve ends where it went,
    // the cycle it cut short stores nothing, and they start again when the
    // line is back and the relay answers.
    void lineGone_curvesEndWhereItWent()
    {
        CycleInterpreter interpreter;
        RecordBatch batch;
        interpreter.linkChanged(kT0, true, "/dev/pts/7", "", batch);
        interpreter.scanStarted(kT0, {0, 0, 0}, batch);
        interpreter.cycle(tk9Cycle(kT0, 0), batch);
        interpreter.cycle(tk9Cycle(kT0 + 1000, 1), batch);
        interpreter.linkChanged(kT0 + 1500, false, "/dev/pts/7", "o dispositivo sumiu", batch);
        CycleSnapshot cut = tk9Cycle(kT0 + 1600, 2);
        cut.values[Read_TK9_TEMP_S1] = 1000 + 270;
        cut.failures[kTk9] = 1;
        interpreter.cycle(cut, batch);
        interpreter.linkChanged(kT0 + 26000, true, "/dev/pts/7", "", batch);
        interpreter.cycle(tk9Cycle(kT0 + 27000, 3), batch);
        using Row = std::pair<Millis, std::optional<int>>;
        QCOMPARE(samplesOf(batch, 1), (std::vector<Row>{{kT0, 250},
                                                        {kT0 + 1000, 250},
                                                        {kT0 + 1500, std::nullopt},
                                                        {kT0 + 27000, 250}}));
    }

    // What the heartbeat stores is a reading of this cycle, never the value
    // the table kept: not after a 65535 (no temperature: the sensor's curve
    // ends), nor when the cycle did not read the sensor at all.
    void heartbeat_storesOnlyWhatWasRead_data()
    {
        QTest::addColumn<bool>("failedRead");  // S1 answered 65535 (a failed read), or was not asked
        QTest::newRow("65535: a gap for that sensor") << true;
        QTest::newRow("not read: nothing stored") << false;
    }
    void heartbeat_storesOnlyWhatWasRead()
    {
        QFETCH(bool, failedRead);
        CycleInterpreter interpreter;
        RecordBatch batch;
        interpreter.scanStarted(kT0, {0, 0, 0}, batch);
        interpreter.cycle(tk9Cycle(kT0, 0), batch);
        // Three minutes, a cycle each 10 s, every entry read but S1.
        for (int i = 1; i <= 18; ++i) {
            CycleSnapshot s = tk9Cycle(kT0 + i * 10000, i);
            s.reads[Read_TK9_TEMP_S1] = 1;
            if (failedRead)
                s.failures[kTk9] = i;
            interpreter.cycle(s, batch);
        }
        using Row = std::pair<Millis, std::optional<int>>;
        const std::vector<Row> s1 = failedRead ? std::vector<Row>{{kT0, 250}, {kT0 + 10000, std::nullopt}}
                                               : std::vector<Row>{{kT0, 250}};
        QCOMPARE(samplesOf(batch, 1), s1);
        // The others keep their heartbeat.
        QCOMPARE(samplesOf(batch, 2),
                 (std::vector<Row>{{kT0, 251}, {kT0 + 60000, 251}, {kT0 + 120000, 251}, {kT0 + 180000, 251}}));
    }

    // Pause, Stop: a state still on is closed there, marked as the end of the
    // record (not the relay switching it off), so the next Play's "on"
    // follows an "off" and the log never shows it on twice.
    void statesOnAtPauseOrStop_closedThere_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("why");
        QTest::newRow("Pause") << true << "fim do registro: varredura pausada";
        QTest::newRow("Stop") << false << "fim do registro: varredura parada";
    }
    void statesOnAtPauseOrStop_closedThere()
    {
        QFETCH(bool, paused);
        QFETCH(QString, why);
        CycleInterpreter interpreter;
        RecordBatch batch;
        interpreter.scanStarted(kT0, {0, 0, 0}, batch);
        CycleSnapshot on = tk9Cycle(kT0, 0);
        on.values[Read_TK9_ST_ATA] = 1 << 2;
        on.values[Read_TK9_ST_DTA] = 1 << 2;
        on.values[Read_TK9_RESF] = 2;
        interpreter.cycle(on, batch);
        interpreter.scanEnded(kT0 + 1000, paused, batch);
        interpreter.scanStarted(kT0 + 5000, {0, 0, 56}, batch);
        on.t = kT0 + 6000;
        on.answers[kTk9] = 2 * 56;
        for (std::uint64_t &r : on.reads)
            r = r ? 2 : 0;
        interpreter.cycle(on, batch);
        QCOMPARE(eventsText(batch.events),
                 QStringLiteral("Alarme S3 ligado | Desligamento S3 ligado | Ventilação forçada GR2 ligado | "
                                "Alarme S3 desligado | Desligamento S3 desligado | Ventilação forçada GR2 desligado | "
                                "Alarme S3 ligado | Desligamento S3 ligado | Ventilação forçada GR2 ligado"));
        for (const Event &e : batch.events) {
            if (e.kind != EventKind::Polling && e.kind != EventKind::Identity && !e.on) {
                QCOMPARE(e.t, kT0 + 1000);
                QCOMPARE(QString::fromStdString(e.text), why);
            }
        }
    }

    // A test temperature is never the transformer's: not while its write is
    // queued (the table holds it before the relay does), nor while the relay
    // holds it. The trend breaks there, the event log says so, and the states
    // it raises are marked simulated; the sensor's readings count again once
    // the relay measures.
    void testTemperature_neverTakenForAReading()
    {
        CycleInterpreter interpreter;
        RecordBatch batch;
        interpreter.scanStarted(kT0, {0, 0, 0}, batch);
        interpreter.cycle(tk9Cycle(kT0, 0), batch);
        CycleSnapshot queued = tk9Cycle(kT0 + 1000, 1);
        queued.values[Read_TK9_TEMP_S1] = 1000 + 1500;
        queued.pending[Read_TK9_TEMP_S1] = true;
        queued.values[Read_TK9_ATA_S1] = 1000 + 900;
        queued.pending[Read_TK9_ATA_S1] = true;
        interpreter.cycle(queued, batch);
        const std::size_t setpointsBefore = batch.setpoints.size();
        CycleSnapshot held = tk9Cycle(kT0 + 2000, 2);
        held.values[Read_TK9_TEMP_S1] = 1000 + 1500;
        held.values[Read_TK9_ST_ATA] = 1;
        held.simulated[Read_TK9_TEMP_S1] = true;
        interpreter.cycle(held, batch);
        CycleSnapshot measuring = tk9Cycle(kT0 + 3000, 3);
        interpreter.cycle(measuring, batch);
        const auto values = sensor1Values(batch);
        // 25.0, the gap of the simulation, 25.0 measured again.
        QCOMPARE(values.size(), std::size_t{3});
        QCOMPARE(values[0], std::optional<int>(250));
        QCOMPARE(values[1], std::optional<int>());
        QCOMPARE(values[2], std::optional<int>(250));
        QCOMPARE(setpointsBefore, std::size_t{4 * 9});
        QCOMPARE(eventsText(batch.events), QStringLiteral("Temperatura de teste S1 simulada | Alarme S1 ligado | "
                                                          "Temperatura de teste S1 real | Alarme S1 desligado"));
        for (const Event &e : batch.events) {
            if (e.kind == EventKind::Alarm)
                QCOMPARE(QString::fromStdString(e.text), e.on ? QStringLiteral("simulado: temperatura de teste") : QString());
        }
    }

    // The fault and the disabling follow each other directly, so they share one gap. The third
    // snapshot also clears the fault bit, which is why the fault's end is reported although the
    // sensor is now disabled.
    void disabledOrFailedSensor_noTemperatureButAGap()
    {
        CycleInterpreter interpreter;
        RecordBatch batch;
        interpreter.scanStarted(kT0, {0, 0, 0}, batch);
        interpreter.cycle(tk9Cycle(kT0, 0), batch);
        CycleSnapshot failed = tk9Cycle(kT0 + 1000, 1);
        failed.values[Read_TK9_ST_FALHA] = 1;
        interpreter.cycle(failed, batch);
        CycleSnapshot disabled = tk9Cycle(kT0 + 2000, 2);
        disabled.values[Read_TK9_ST_SEN] = 510;
        interpreter.cycle(disabled, batch);
        const auto values = sensor1Values(batch);
        QCOMPARE(values.size(), std::size_t{2});
        QCOMPARE(values[1], std::optional<int>());
        QCOMPARE(eventsText(batch.events), QStringLiteral("Falha de sensor S1 ligado | Falha de sensor S1 desligado"));
    }

    void setpointAndIdentity_recordedOnChangeOnly()
    {
        CycleInterpreter interpreter;
        RecordBatch batch;
        // Comes before the first cycle because the identity recorded there takes its transport
        // from the link. No firmware is set in the snapshot, so that field stays empty.
        interpreter.linkChanged(kT0, true, "/dev/pts/7", "", batch);
        interpreter.scanStarted(kT0, {0, 0, 0}, batch);
        interpreter.cycle(tk9Cycle(kT0, 0), batch);
        QCOMPARE(batch.identities.size(), std::size_t{1});
        QCOMPARE(batch.identities[0].transport, std::string("/dev/pts/7"));
        QCOMPARE(batch.identities[0].firmware, std::optional<int>());
        // Emptied so that the next checks see what the second cycle adds. The interpreter keeps
        // its own memory of the last values: of the 36 setpoints just the changed one is recorded,
        // 1853 becoming 853 tenths, and the identity is not repeated.
        batch.clear();
        CycleSnapshot changed = tk9Cycle(kT0 + 1000, 1);
        changed.values[Read_TK9_ATA_S4] = 1000 + 853;
        interpreter.cycle(changed, batch);
        QCOMPARE(batch.setpoints.size(), std::size_t{1});
        QCOMPARE(batch.setpoints[0].kind, SetpointKind::Alarm);
        QCOMPARE(batch.setpoints[0].sensor, 4);
        QCOMPARE(batch.setpoints[0].value.tenths, 853);
        QVERIFY(batch.identities.empty());
    }

    // ---- The database ----

    void store_samplesOfARangeStartWithTheValueInForce()
    {
        // Declared before the store, here and in the tests below, so that the store is destroyed
        // first and the directory is removed after the database is done with.
        QTemporaryDir dir;
        HistoryStore store;
        QCOMPARE(store.openForWriting(dir.filePath("h.sqlite").toStdString()).result, HistoryStore::Opened::Created);
        QVERIFY(store.begin());
        for (int i = 0; i < 10; ++i)
            QVERIFY(store.addSample(EQ_TK9, 1, kT0 + i * 1000, 250 + i));
        QVERIFY(store.addSample(EQ_TK9, 2, kT0 + 5500, 300));
        QVERIFY(store.commit());
        // The range starts between two samples, so the one at 4000 ms, still in force at 4500,
        // leads the answer. 5000, 6000 and 7000 follow, the end being inclusive, which makes four.
        // The sample of sensor 2 at 5500 must not appear.
        const std::vector<Sample> got = store.samples(EQ_TK9, 1, kT0 + 4500, kT0 + 7000);
        QCOMPARE(got.size(), std::size_t{4});
        QCOMPARE(got.front().t, kT0 + 4000);
        QCOMPARE(got.back().tenths, std::optional<int>(257));
        const auto span = store.sampleSpan({EQ_TK9});
        QVERIFY(span);
        QCOMPARE(span->first, kT0);
        QCOMPARE(span->second, kT0 + 9000);
    }

    // A long view is thinned to each bucket's lowest and highest value: a
    // one-reading peak survives, and so does a gap.
    void store_longRangeThinned_peakAndGapKept()
    {
        QTemporaryDir dir;
        HistoryStore store;
        store.openForWriting(dir.filePath("h.sqlite").toStdString());
        QVERIFY(store.begin());
        // A flat 60.0 to 60.6 ºC with one reading of 160.0 at 437 s. Taking every n-th sample or
        // an average would lose or flatten it.
        for (int i = 0; i < 1000; ++i)
            QVERIFY(store.addSample(EQ_TK4, 1, kT0 + i * 1000, i == 437 ? 1600 : 600 + i % 7));
        QVERIFY(store.addSample(EQ_TK4, 1, kT0 + 850500, std::nullopt));
        QVERIFY(store.commit());
        // Buckets of 100 s over 999 s make ten. Two extremes from each and the single gap give the
        // limit of 21.
        const std::vector<Sample> thin = store.sampleExtremes(EQ_TK4, 1, kT0, kT0 + 999000, 100000);
        QVERIFY(thin.size() <= 2 * 10 + 1);
        int peak = 0;
        bool gap = false;
        for (const Sample &s : thin) {
            // A gap counts as 0 here, below any reading in the data, so it cannot pass for the
            // peak.
            peak = std::max(peak, s.tenths.value_or(0));
            gap = gap || !s.tenths;
        }
        QCOMPARE(peak, 1600);
        QVERIFY(gap);
        // Points must come in time order although lowest, highest and gap are chosen separately.
        // Equal times are accepted.
        for (std::size_t i = 1; i < thin.size(); ++i)
            QVERIFY(thin[i].t >= thin[i - 1].t);
    }

    void store_eventFilter_data()
    {
        QTest::addColumn<std::vector<int>>("relays");
        QTest::addColumn<int>("kind");  // -1: all
        QTest::addColumn<QString>("texts");

        QTest::newRow("everything, newest first") << std::vector<int>{} << -1 << "e4 e3 e2 e1";
        // e1 has relay 0, which marks an event of no particular relay, so it passes a filter for
        // the TK4. e3 belongs to the TK9 and drops out.
        QTest::newRow("the TK4 and the link-wide events") << std::vector<int>{EQ_TK4} << -1 << "e4 e2 e1";
        QTest::newRow("trips only") << std::vector<int>{} << int(EventKind::Trip) << "e3";
    }
    void store_eventFilter()
    {
        QFETCH(std::vector<int>, relays);
        QFETCH(int, kind);
        QFETCH(QString, texts);
        QTemporaryDir dir;
        HistoryStore store;
        store.openForWriting(dir.filePath("h.sqlite").toStdString());
        QVERIFY(store.begin());
        // The times are 1 ms apart so that "newest first" has one possible answer.
        store.addEvent({0, kT0, 0, EventKind::Polling, 0, true, "e1"});
        store.addEvent({0, kT0 + 1, EQ_TK4, EventKind::Alarm, 2, true, "e2"});
        store.addEvent({0, kT0 + 2, EQ_TK9, EventKind::Trip, 1, true, "e3"});
        store.addEvent({0, kT0 + 3, EQ_TK4, EventKind::Alarm, 2, false, "e4"});
        QVERIFY(store.commit());
        EventFilter filter;
        filter.from = kT0;
        filter.to = kT0 + 10;
        filter.relays = relays;
        // An empty list of relays or kinds restricts nothing, so -1 leaves the list empty.
        if (kind >= 0)
            filter.kinds.push_back(static_cast<EventKind>(kind));
        QStringList got;
        for (const Event &e : store.events(filter))
            got << QString::fromStdString(e.text);
        QCOMPARE(got.join(' '), texts);
    }

    // The cut is at 3000 ms. The sample and the event at 0 go, and the sample at 5000 stays. The
    // setpoint of 1350, set at 1000, is older than the cut but still applies after it, so it must
    // survive: setpoints are recorded on change, and without that row the later range would have
    // no value.
    void store_pruneKeepsTheSetpointInForce()
    {
        QTemporaryDir dir;
        HistoryStore store;
        store.openForWriting(dir.filePath("h.sqlite").toStdString());
        QVERIFY(store.begin());
        store.addSample(EQ_TK3, 1, kT0, 200);
        store.addSample(EQ_TK3, 1, kT0 + 5000, 210);
        store.addSetpoint(EQ_TK3, SetpointKind::Alarm, 1, kT0, 1400);
        store.addSetpoint(EQ_TK3, SetpointKind::Alarm, 1, kT0 + 1000, 1350);
        store.addEvent({0, kT0, EQ_TK3, EventKind::Alarm, 1, true, ""});
        QVERIFY(store.commit());
        QVERIFY(store.prune(kT0 + 3000));
        // Read from time 0, so an old sample that had survived would be counted.
        QCOMPARE(store.samples(EQ_TK3, 1, 0, kT0 + 10000).size(), std::size_t{1});
        const auto setpoints = store.setpoints(EQ_TK3, SetpointKind::Alarm, 1, kT0 + 3000, kT0 + 10000);
        QCOMPARE(setpoints.size(), std::size_t{1});
        QCOMPARE(setpoints[0].tenths, 1350);
        QCOMPARE(store.count("event"), std::int64_t{0});
    }

    // Lowering the days kept must give the disk back what it frees, on a
    // new file (pages handed back as they free) and on one made before that
    // (rewritten once).
    void store_pruneGivesTheSpaceBack_data()
    {
        QTest::addColumn<bool>("olderFile");
        QTest::newRow("a new file") << false;
        QTest::newRow("a file made without giving pages back") << true;
    }
    void store_pruneGivesTheSpaceBack()
    {
        QFETCH(bool, olderFile);
        QTemporaryDir dir;
        const std::string path = dir.filePath("h.sqlite").toStdString();
        if (olderFile) {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            QCOMPARE(sqlite3_exec(db, "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID", nullptr,
                                  nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(db);
        }
        constexpr int kRows = 60000;
        {
            HistoryStore store;
            QCOMPARE(store.openForWriting(path).result,
                     olderFile ? HistoryStore::Opened::Existing : HistoryStore::Opened::Created);
            QVERIFY(store.begin());
            for (int i = 0; i < kRows; ++i)
                QVERIFY(store.addSample(EQ_TK9, 1 + i % 9, kT0 + i * 1000, 250 + i % 100));
            QVERIFY(store.commit());
        }
        const qint64 full = QFileInfo(QString::fromStdString(path)).size();
        HistoryStore store;
        QCOMPARE(store.openForWriting(path).result, HistoryStore::Opened::Existing);
        std::int64_t deleted = 0;
        QVERIFY(store.prune(kT0 + kRows / 10 * 9 * 1000, &deleted));
        QCOMPARE(deleted, std::int64_t{kRows / 10 * 9});
        QVERIFY(store.reclaimSpace());
        QCOMPARE(store.count("sample"), std::int64_t{kRows / 10});
        store.close();
        const qint64 after = QFileInfo(QString::fromStdString(path)).size();
        QVERIFY2(after < full / 3, qPrintable(QString("%1 bytes before, %2 after").arg(full).arg(after)));
        // The rewritten file gives pages back from then on.
        QVERIFY(store.openForWriting(path).result == HistoryStore::Opened::Existing);
        QVERIFY(store.prune(kT0 + kRows * 1000, &deleted));
        QVERIFY(store.reclaimSpace());
        store.close();
        QVERIFY(QFileInfo(QString::fromStdString(path)).size() < after);
    }

    // ---- CSV ----

    void temperatureCsv_spreadsheetReady_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("firstRow");
        QTest::addColumn<QString>("secondRow");

        QTest::newRow("point locale: comma separated, decimal point")
            << "en_US" << "Data e hora,TK9 S1 (ºC),TK4 S2 (ºC)" << "%1,-0.5," << "%2,24.0,140.3";
        QTest::newRow("comma locale: semicolons, decimal comma")
            << "pt_BR" << "Data e hora;TK9 S1 (ºC);TK4 S2 (ºC)" << "%1;-0,5;" << "%2;24,0;140,3";
    }
    void temperatureCsv_spreadsheetReady()
    {
        QFETCH(QString, locale);
        QFETCH(QString, header);
        QFETCH(QString, firstRow);
        QFETCH(QString, secondRow);

        // The value in force before the range fills the first row; a gap is blank.
        const std::vector<Series> series{
            {EQ_TK9, 1, {{kT0 - 5000, -5}, {kT0 + 2000, 240}}},
            {EQ_TK4, 2, {{kT0, std::nullopt}, {kT0 + 2000, 1403}}},
        };
        const QByteArray csv = temperatureCsv(series, kT0, kT0 + 60000, QLocale(locale));
        QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
        const QStringList lines = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 4);  // header, two rows, and the final line end
        QCOMPARE(lines[0], header);
        QCOMPARE(lines[1], firstRow.arg(csvTimeText(kT0)));
        QCOMPARE(lines[2], secondRow.arg(csvTimeText(kT0 + 2000)));
    }

    void eventCsv_fieldsWithTheSeparatorOrQuotesAreQuoted_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("point locale, comma in the text") << "en_US" << "85.3 ºC, lida 85.3" << "\"85.3 ºC, lida 85.3\"";
        QTest::newRow("comma locale, comma in the text") << "pt_BR" << "85.3 ºC, lida 85.3" << "85.3 ºC, lida 85.3";
        QTest::newRow("comma locale, semicolon in the text") << "pt_BR" << "a;b" << "\"a;b\"";
        QTest::newRow("quotes are doubled") << "en_US" << "porta \"COM3\"" << "\"porta \"\"COM3\"\"\"";
    }
    void eventCsv_fieldsWithTheSeparatorOrQuotesAreQuoted()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(QString, field);
        const std::vector<Event> events{{1, kT0, EQ_TK9, EventKind::SetpointWrite, 0, true, text.toStdString()}};
        const QStringList lines = QString::fromUtf8(eventCsv(events, QLocale(locale)).mid(3)).split("\r\n");
        const QString sep = locale == "pt_BR" ? ";" : ",";
        QCOMPARE(lines[1], QStringList({csvTimeText(kT0), "TK9", "Escrita de ajuste", "", "confirmada", field}).join(sep));
    }

    // A live trend goes on from what it shows: it must show what reading the
    // range anew would, and it reads only the rows after the last ones it
    // read where start and buckets hold (an old row changed behind its back
    // shows which way it went).
    void trendRefresh_sameAsReadingAnew_data()
    {
        QTest::addColumn<int>("days");           // the range shown first
        QTest::addColumn<int>("lateRows");       // rows stamped before the first read's end, stored after it
        QTest::addColumn<int>("newMinutes");     // rows stored after the first read
        QTest::addColumn<Millis>("startMoves");  // the range's start later by (a prune)
        QTest::addColumn<Millis>("endMoves");    // the refresh's end after the first read's
        QTest::addColumn<bool>("goesOn");

        constexpr Millis minute = 60000;
        QTest::newRow("a year-like range, a minute on: the last bucket grows") << 10 << 0 << 1 << Millis(0) << minute << true;
        QTest::newRow("ten minutes on: new buckets, a peak and a gap") << 10 << 0 << 10 << Millis(0) << 10 * minute << true;
        QTest::newRow("rows stored late, stamped before the first read's end") << 10 << 3 << 2 << Millis(0) << 2 * minute << true;
        QTest::newRow("nothing new") << 10 << 0 << 0 << Millis(0) << Millis(1000) << true;
        QTest::newRow("three hours on: the buckets widen, read anew") << 10 << 0 << 180 << Millis(0) << 180 * minute << false;
        QTest::newRow("the start pruned: read anew") << 10 << 0 << 1 << 60 * minute << minute << false;
        QTest::newRow("the clock back a minute: read anew") << 10 << 0 << 0 << Millis(0) << -minute << false;
        QTest::newRow("three days, read whole: the rows since appended") << 3 << 2 << 5 << Millis(0) << 5 * minute << true;
    }
    void trendRefresh_sameAsReadingAnew()
    {
        QFETCH(int, days);
        QFETCH(int, lateRows);
        QFETCH(int, newMinutes);
        QFETCH(Millis, startMoves);
        QFETCH(Millis, endMoves);
        QFETCH(bool, goesOn);
        constexpr Millis cycle = 20000;
        const std::vector<SensorKey> sensors{{EQ_TK4, 1}, {EQ_TK4, 2}};
        QTemporaryDir dir;
        HistoryStore store;
        store.openForWriting(dir.filePath("h.sqlite").toStdString());
        std::mt19937 random(7);
        std::uniform_int_distribution<int> step(-2, 2);
        std::array<int, 2> tenths{600, 650};
        Millis t = kT0;
        auto record = [&](Millis until) {
            QVERIFY(store.begin());
            for (; t <= until; t += cycle) {
                for (int k = 0; k < 2; ++k) {
                    tenths[k] += step(random);
                    // Now and then a one-reading peak or a gap.
                    const Millis n = (t - kT0) / cycle;
                    const std::optional<int> v = n % 997 == 13 ? std::nullopt
                                                 : n % 541 == 7 ? std::optional<int>(tenths[k] + 300)
                                                                : std::optional<int>(tenths[k]);
                    QVERIFY(store.addSample(EQ_TK4, k + 1, t, v));
                }
                if ((t - kT0) % (6 * 3600 * 1000) == 0) {
                    QVERIFY(store.addEvent({0, t, EQ_TK4, EventKind::Alarm, 1, true, "e"}));
                    QVERIFY(store.addSetpoint(EQ_TK4, SetpointKind::Alarm, 1, t, 800 + static_cast<int>((t - kT0) / 3600000)));
                }
            }
            QVERIFY(store.commit());
        };
        // Half an hour short of whole days: the buckets of ten days then hold
        // for half an hour more (trendBucketMs rounds them up to steps of 2048 ms).
        const Millis end = kT0 + days * 24LL * 3600 * 1000 - 30 * 60000;
        record(end - lateRows * cycle);
        const TrendData shown = loadTrend(store, sensors, kT0, end, true, true);
        record(end + newMinutes * 60000);
        // The last minute of a range ends in a gap (the link went).
        if (newMinutes > 5) {
            QVERIFY(store.begin());
            QVERIFY(store.addSample(EQ_TK4, 1, t - cycle / 2, std::nullopt));
            QVERIFY(store.commit());
        }

        const Millis from = kT0 + startMoves;
        const Millis to = end + endMoves;
        const TrendData refreshed = refreshTrend(store, shown, sensors, from, to, true, true);
        const TrendData anew = loadTrend(store, sensors, from, to, true, true);
        QCOMPARE(trendDifference(refreshed, anew), QString());
        QVERIFY(!anew.series[0].samples.empty());

        QVERIFY(store.begin());
        QVERIFY(store.addSample(EQ_TK4, 2, kT0 + 24 * 3600 * 1000, 1999));
        QVERIFY(store.commit());
        const TrendData again = refreshTrend(store, shown, sensors, from, to, true, true);
        const auto &points = again.series[1].samples;
        const bool readAnew = std::any_of(points.begin(), points.end(), [](const Sample &s) { return s.tenths == 1999; });
        QCOMPARE(!readAnew, goesOn);
    }

    // A sample holds from its own time until the next one, without interpolation: 1500 gives 200,
    // not 210. Before the first sample and from the gap at 2000 up to 3000 there is no value; at
    // exactly 3000 the new one applies.
    void trendValueAt_isTheValueInForce()
    {
        TrendData data;
        data.series.push_back({EQ_TK3, 1, {{1000, 200}, {2000, std::nullopt}, {3000, 220}}});
        QCOMPARE(data.valueAt(0, 999), std::optional<int>());
        QCOMPARE(data.valueAt(0, 1500), std::optional<int>(200));
        QCOMPARE(data.valueAt(0, 2500), std::optional<int>());
        QCOMPARE(data.valueAt(0, 3000), std::optional<int>(220));
    }
};

// Uses a QCoreApplication, so the tests run without a display. The .moc include after it is needed
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"

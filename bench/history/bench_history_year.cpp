// A year of three relays (16 sensors) polled every 1.8 s, each reading with
// ±0.05 ºC of noise on a slow daily swing, recorded through the history's
// own interpretation (dead band, heartbeat, the flicker rule) up to the
// bench's own clock: the file's size and rows, then, per run, the trend of
// the TK9 read for 24 h, 7 days and "Tudo", and the trend window opened on
// "Tudo" with the longest gap between the event loop's 10 ms ticks while it
// reads. The same month is also recorded with the flicker rule off, to show
// what the rule saves. min / median / max of the runs.
//
// Then the program as it runs on a year: the three relays of relay_sim
// polled, recorded into that year, and the trend of all relays live on
// "Tudo": the CPU of every thread over a window of several live refreshes
// (after the first reading is drawn and the recorder's first prune), then
// a few live refreshes asked for as the live timer asks: how long each
// takes off the window's thread and the longest gap between the event
// loop's 10 ms ticks meanwhile (the ticker runs only then, so its own
// wake-ups stay out of the CPU figure).
//
//   cmake --build build -j2 --target bench_history_year
//   QT_QPA_PLATFORM=offscreen ./build/bench/history/bench_history_year [--runs 3] [--days 365]
//       [--cpu-seconds 180] [--cpu-only]
//
// The year is made afresh in a temporary folder at every start (about a
// minute): its newest reading is always "now".
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "BenchCpu.h"
#include "BenchSimulator.h"
#include "Console.h"
#include "CycleInterpreter.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Historian.h"
#include "HistoryStore.h"
#include "Mapa_RS485.h"
#include "Recorder.h"
#include "RelayProfile.h"
#include "TrendData.h"
#include "TrendView.h"
#include "TrendWindow.h"
#include "VisualizerApp.h"
#include "ui_Tendencia.h"

using namespace history;

namespace {

constexpr Millis kDayMs = 24LL * 3600 * 1000;
constexpr Millis kCycleMs = 1800;

struct Made {
    double seconds = 0;
    double megabytes = 0;
    std::int64_t samples = 0;
    std::int64_t events = 0;
};

Made makeHistory(const QString &path, int days, int confirmReads)
{
    QElapsedTimer timer;
    timer.start();
    loadRelayProfiles();
    Configura_Valores_Iniciais();
    for (int i = 0; i < RELAY_MODEL_COUNT; ++i)
        setPollingEnabled(*allRelayModels()[i], true);
    Read_Registro_RS485[Read_TK3_ST_SEN].Value = 7;
    Read_Registro_RS485[Read_TK4_ST_SEN].Value = 15;
    Read_Registro_RS485[Read_TK9_ST_SEN].Value = 511;
    HistoryStore store;
    store.openForWriting(path.toStdString());
    CycleInterpreter::Settings settings;
    settings.confirmReads = confirmReads;
    CycleInterpreter interpreter(settings);
    RecordBatch batch;
    const Millis end = nowMillis();
    const Millis start = end - days * kDayMs;
    std::mt19937 random(15);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    interpreter.linkChanged(start, true, "/dev/ttyUSB0", "", batch);
    interpreter.scanStarted(start, {0, 0, 0}, batch);
    std::array<int, 3> answers{};
    std::int64_t cycles = 0;
    auto commit = [&] {
        store.begin();
        addBatch(store, batch);
        store.commit();
        batch.clear();
    };
    for (Millis t = start; t < end; t += kCycleMs, ++cycles) {
        CycleSnapshot snap = takeSnapshot(t);
        for (int i = 0; i < 3; ++i) {
            const RelayModel &r = *allRelayModels()[i];
            answers[i] += r.lastPolledIndex - r.firstIndex + 1;
            snap.answers[i] = answers[i];
            for (int n = r.firstIndex; n <= r.lastPolledIndex; ++n)
                snap.reads[n] = static_cast<std::uint64_t>(cycles) + 1;
            const int tempIndex = i == 0 ? Read_TK3_TEMP_S1 : i == 1 ? Read_TK4_TEMP_S1 : Read_TK9_TEMP_S1;
            for (int k = 0; k < r.sensorCount; ++k) {
                const double day = 2 * M_PI * static_cast<double>(t % kDayMs) / kDayMs;
                const double celsius = 60 + 4 * k + 5 * std::sin(day + k + i) + noise(random);
                snap.values[tempIndex + k] = r.tempOffset + static_cast<int>(std::lround(celsius * 10));
            }
        }
        interpreter.cycle(snap, batch);
        if (cycles % 4000 == 0)
            commit();
    }
    interpreter.scanEnded(end, false, batch);
    commit();
    Made made;
    made.samples = store.count("sample");
    made.events = store.count("event");
    store.close();
    made.seconds = timer.elapsed() / 1000.0;
    made.megabytes = QFileInfo(path).size() / 1e6;
    return made;
}

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    QString text(const char *unit, int decimals = 1) const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        if (v.empty())
            return QStringLiteral("-");
        return QStringLiteral("%1 / %2 / %3 %4")
            .arg(v.front(), 0, 'f', decimals)
            .arg(v[v.size() / 2], 0, 'f', decimals)
            .arg(v.back(), 0, 'f', decimals)
            .arg(QLatin1String(unit));
    }
};

std::vector<SensorKey> tk9Sensors()
{
    std::vector<SensorKey> keys;
    for (int k = 1; k <= 9; ++k)
        keys.push_back({EQ_TK9, k});
    return keys;
}

// The longest gap between the event loop's 10 ms ticks while it runs.
class TickGaps
{
public:
    TickGaps()
    {
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_tick.nsecsElapsed() / 1e6);
            m_tick.restart();
        });
        m_tick.start();
        m_ticker.start(10);
    }
    // Counting the time since the last tick: a read that ends before the
    // first tick still shows how long the loop went without one.
    double longest() const { return std::max(m_longest, m_tick.nsecsElapsed() / 1e6); }

private:
    QTimer m_ticker;
    QElapsedTimer m_tick;
    double m_longest = 0;
};

// Runs the event loop until done() holds, looked at every millisecond
// (never spinning: the CPU of what it waits for is measured meanwhile).
template <typename Done>
void runUntil(Done done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(1);
    if (!done())
        loop.exec();
}

struct LiveRun {
    double cpuPercent = 0;
    int refreshesSeen = 0;  // live refreshes drawn within the CPU window
    int tk9Reads = 0;
    std::vector<double> refreshMs, refreshCpuMs, refreshStallMs;
    std::vector<bool> startMoved;  // the recorder pruned the oldest rows meanwhile
};

// The program polling relay_sim with recording into the year in folder and
// the trend of all relays live on "Tudo".
LiveRun liveTrendOfYear(const QString &folder, int seconds, int refreshes)
{
    LiveRun run;
    Console::setSink([](const std::string &) {});
    resetRegisterTables();
    Conf_Port_Comm().reset();
    for (std::atomic<int> *c : {&Msg_TK3_RX, &Msg_TK4_RX, &Msg_TK9_RX})
        *c = 0;
    Simulator sim;
    supervisorio_Modbus().Set_SerialPort(sim.pty());
    auto historian = std::make_unique<Historian>(folder);
    auto *app = new VisualizerApp;
    historian->attach(*app);
    app->show_tela_escolha();
    app->Set_Scan_Play();
    historian->showTrend(0);
    TrendWindow *trend = historian->trendWindow(0);
    trend->form()->pushButton_Tudo->click();
    runUntil([&] { return !trend->loading(); }, 600000);
    runUntil([] { return false; }, 3000);
    // The recorder's first prune, at its start, takes the oldest minute of
    // the year away: the start moves and the next refresh reads the year
    // anew. Done here, so that the window holds what an hour between two
    // prunes holds (one reading anew an hour).
    trend->reload(true);
    runUntil([&] { return !trend->loading(); }, 600000);
    runUntil([] { return false; }, 3000);

    // A live refresh drawn shows a later end; looked at once a second.
    Millis shownTo = trend->plot()->data().to;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (trend->plot()->data().to != shownTo) {
            shownTo = trend->plot()->data().to;
            ++run.refreshesSeen;
        }
    });
    watch.start(1000);
    const double cpu0 = cpuSeconds();
    QElapsedTimer window;
    window.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    run.cpuPercent = 100.0 * (cpuSeconds() - cpu0) / (window.nsecsElapsed() / 1e9);
    watch.stop();

    for (int i = 0; i < refreshes; ++i) {
        runUntil([&] { return !trend->loading(); }, 600000);
        runUntil([] { return false; }, 2000);
        const Millis startBefore = trend->plot()->data().from;
        TickGaps gaps;
        const double cpuStart = cpuSeconds();
        QElapsedTimer timer;
        timer.start();
        trend->reload(true);
        runUntil([&] { return !trend->loading(); }, 600000);
        run.refreshMs.push_back(timer.nsecsElapsed() / 1e6);
        run.refreshCpuMs.push_back((cpuSeconds() - cpuStart) * 1000);
        run.startMoved.push_back(trend->plot()->data().from != startBefore);
        // The ticks go on a little: the new curves' first paint is part of it.
        runUntil([] { return false; }, 200);
        run.refreshStallMs.push_back(gaps.longest());
    }

    run.tk9Reads = Msg_TK9_RX.load();
    app->Set_Scan_Stop();
    app->threadpool->waitForDone();
    historian->detach();
    delete app;
    historian.reset();
    Console::setSink({});
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    int runs = 3;
    int days = 365;
    int cpuSeconds = 180;
    bool cpuOnly = false;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool valued = i + 1 < args.size();
        if (args[i] == QLatin1String("--runs") && valued)
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--days") && valued)
            days = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--cpu-seconds") && valued)
            cpuSeconds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--cpu-only"))
            cpuOnly = true;
    }
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(Historian::fileName());

    // The flicker rule's saving, on a month.
    if (!cpuOnly) {
        const Made monthOff = makeHistory(QDir(dir.path()).filePath(QStringLiteral("month_rule_off.sqlite")), 30, 1);
        const Made monthOn = makeHistory(QDir(dir.path()).filePath(QStringLiteral("month_rule_on.sqlite")), 30, 4);
        std::printf("30 days, flicker rule off: %.1f MB, %lld samples (x 365/30 = %.0f MB a year)\n", monthOff.megabytes,
                    static_cast<long long>(monthOff.samples), monthOff.megabytes * 365 / 30);
        std::printf("30 days, flicker rule on:  %.1f MB, %lld samples\n", monthOn.megabytes,
                    static_cast<long long>(monthOn.samples));
    }

    const Made year = makeHistory(path, days, 4);
    std::printf("%d days, 16 sensors, noise +-0.05 C: %.1f MB, %lld samples, %lld events, made in %.1f s\n", days,
                year.megabytes, static_cast<long long>(year.samples), static_cast<long long>(year.events),
                year.seconds);

    Figures load24, load7, loadAll, windowAll, stall;
    for (int run = 0; run < (cpuOnly ? 0 : runs); ++run) {
        HistoryStore store;
        store.openForReading(path.toStdString());
        const Millis now = nowMillis();
        for (auto [hours, figures] : {std::pair<Millis, Figures *>{24, &load24}, {7 * 24, &load7}, {0, &loadAll}}) {
            QElapsedTimer timer;
            timer.start();
            Millis from = now - hours * 3600 * 1000;
            if (hours == 0)
                from = store.sampleSpan({EQ_TK9})->first;
            const TrendData data = loadTrend(store, tk9Sensors(), from, now, true, true);
            figures->add(timer.nsecsElapsed() / 1e6);
        }
        store.close();

        // The window on "Tudo": how long until drawn, and the longest the
        // event loop was held meanwhile.
        Historian historian(dir.path());
        historian.showTrend(EQ_TK9);
        TrendWindow *trend = historian.trendWindow(EQ_TK9);
        QElapsedTimer idle;
        idle.start();
        while (trend->loading() && idle.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QElapsedTimer timer;
        timer.start();
        QElapsedTimer tick;
        tick.start();
        double longest = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, tick.nsecsElapsed() / 1e6);
            tick.restart();
        });
        ticker.start(10);
        trend->form()->pushButton_Tudo->click();
        while (trend->loading() && timer.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        windowAll.add(timer.nsecsElapsed() / 1e6);
        ticker.stop();
        stall.add(longest);
    }
    if (!cpuOnly) {
        std::printf("load 24 h of the TK9:   %s\n", qPrintable(load24.text("ms")));
        std::printf("load 7 days of the TK9: %s\n", qPrintable(load7.text("ms")));
        std::printf("load all of the TK9:    %s\n", qPrintable(loadAll.text("ms")));
        std::printf("window, Tudo, drawn:    %s\n", qPrintable(windowAll.text("ms")));
        std::printf("window, longest tick gap while reading: %s\n", qPrintable(stall.text("ms")));
    }
    std::fflush(stdout);

    const LiveRun live = liveTrendOfYear(dir.path(), cpuSeconds, 3);
    Figures refresh, refreshCpu, refreshStall;
    for (std::size_t i = 0; i < live.refreshMs.size(); ++i) {
        refresh.add(live.refreshMs[i]);
        refreshCpu.add(live.refreshCpuMs[i]);
        refreshStall.add(live.refreshStallMs[i]);
    }
    std::printf("polling 3 relays, recording, live trend of all relays on Tudo over the year: CPU %.2f %% of a core"
                " over %d s (%d live refreshes drawn, %d TK9 reads)\n",
                live.cpuPercent, cpuSeconds, live.refreshesSeen, live.tk9Reads);
    std::printf("live refresh of the year, until drawn: %s (CPU of the process meanwhile %s)\n",
                qPrintable(refresh.text("ms")), qPrintable(refreshCpu.text("ms")));
    std::printf("  each, in order:");
    for (std::size_t i = 0; i < live.refreshMs.size(); ++i)
        std::printf(" %.1f ms%s", live.refreshMs[i], live.startMoved[i] ? " (the start moved: a prune)" : "");
    std::printf("\n");
    std::printf("live refresh, longest tick gap (until 200 ms after it is drawn): %s\n",
                qPrintable(refreshStall.text("ms")));
    return 0;
}

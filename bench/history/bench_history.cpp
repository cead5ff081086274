// The historian's costs: what the hand-over costs the polling task per cycle
// (recording on against off); a synthetic 30 days of three relays polled
// every 1.8 s with slow drift and a few hundred events (file size, loading
// 24 h and 7 days of the TK9, redrawing 7 days of its 9 sensors with Qwt and,
// where installed, QtCharts); and the program's CPU while it polls with
// recording and a live trend open.
//
//   cmake --build build -j2 --target bench_history
//   ./build/bench/history/bench_history [--benchmark_filter=Load|Redraw|Cpu|HandOver]
//
// The synthetic file is made in the working directory
// (bench_history_30d.sqlite) and reused by later runs while it ends within
// an hour of the bench's clock; older (or under a clock moved), it is made
// again, so the ranges read always fall on its data.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <memory>
#include <random>

#include "BenchConsole.h"
#include "BenchCpu.h"
#include "BenchSimulator.h"
#include "CycleInterpreter.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Historian.h"
#include "HistoryStore.h"
#include "Mapa_RS485.h"
#include "ReadStamps.h"
#include "Recorder.h"
#include "RelayProfile.h"
#include "TrendData.h"
#include "TrendPlot.h"
#include "TrendWindow.h"
#include "VisualizerApp.h"

#ifdef TK_BENCH_QTCHARTS
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#endif

using namespace history;

namespace {

constexpr Millis kDayMs = 24LL * 3600 * 1000;
constexpr Millis kCycleMs = 1800;
const char *const kSyntheticFile = "bench_history_30d.sqlite";

void fillTable()
{
    loadRelayProfiles();
    Configura_Valores_Iniciais();
    for (int i = 0; i < RELAY_MODEL_COUNT; ++i)
        setPollingEnabled(*allRelayModels()[i], true);
    Read_Registro_RS485[Read_TK3_ST_SEN].Value = 7;
    Read_Registro_RS485[Read_TK4_ST_SEN].Value = 15;
    Read_Registro_RS485[Read_TK9_ST_SEN].Value = 511;
}

// ---- Hand-over on the polling task ----

// range(0): 0 recording off (the menu switch), 1 on.
void BM_HandOverPerCycle(benchmark::State &state)
{
    fillTable();
    QTemporaryDir dir;
    Recorder::Options options;
    options.path = dir.filePath("h.sqlite").toStdString();
    Recorder recorder(options);
    recorder.start();
    recorder.waitUntilStarted(10000);
    recorder.scanStateChanged(PollingObserver::ScanState::Started);
    recorder.setRecording(state.range(0) != 0);
    int n = 0;
    for (auto _ : state) {
        Read_Registro_RS485[Read_TK9_TEMP_S1].Value = 1250 + (n & 63);
        noteRelayRead(Read_TK9_TEMP_S1);
        Msg_TK9_RX += 56;
        recorder.cycleEnded();
        if (++n % 1000 == 0) {
            // The writer catches up outside the measured time, as it does
            // between the cycles of a real line (1.8 s apart).
            state.PauseTiming();
            recorder.flush(60000);
            state.ResumeTiming();
        }
    }
    state.counters["dropped"] = static_cast<double>(recorder.dropped());
}
BENCHMARK(BM_HandOverPerCycle)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(3)
    ->ReportAggregatesOnly(false);

// ---- The synthetic month ----

struct Month {
    std::string path;
    double seconds = 0;  // to make it; 0 when reused
};

// Temperatures: a daily swing of +-5 ºC around each sensor's base, a weekly
// drift of +-2 ºC and, now and then, one step of the last digit (the relays'
// own reading wobble). Every 2.5 h one sensor of one relay is in alarm for 20
// min, and every tenth of those trips.
const Month &syntheticMonth()
{
    static Month month = [] {
        Month m;
        m.path = QDir::current().filePath(kSyntheticFile).toStdString();
        // Reused only while it ends about now: the ranges the benches read
        // ("the last 24 h") must fall on its data, whatever the clock says.
        if (QFileInfo::exists(QString::fromStdString(m.path))) {
            HistoryStore old;
            const bool open = old.openForReading(m.path);
            const auto span = open ? old.sampleSpan({}) : std::nullopt;
            old.close();
            if (span && std::abs(nowMillis() - span->second) < 3600 * 1000)
                return m;
            for (const char *suffix : {"", "-wal", "-shm", ".lock"})
                QFile::remove(QString::fromStdString(m.path) + QLatin1String(suffix));
        }
        QElapsedTimer timer;
        timer.start();
        fillTable();
        HistoryStore store;
        store.openForWriting(m.path);
        CycleInterpreter interpreter;
        RecordBatch batch;
        const Millis end = nowMillis();
        const Millis start = end - 30 * kDayMs;
        std::mt19937 random(15);
        std::uniform_real_distribution<double> unit(0, 1);
        interpreter.linkChanged(start, true, "/dev/ttyUSB0", "", batch);
        interpreter.scanStarted(start, {0, 0, 0}, batch);
        std::array<int, 3> answers{};
        std::array<int, 16> wobble{};
        int episodeRelay = 0, episodeSensor = 0;
        Millis episodeEnd = 0;
        bool episodeTrips = false;
        std::int64_t cycles = 0;
        auto commit = [&] {
            store.begin();
            addBatch(store, batch);
            store.commit();
            batch.clear();
        };
        for (Millis t = start; t < end; t += kCycleMs, ++cycles) {
            if (t >= episodeEnd && (t - start) % (150 * 60 * 1000) < kCycleMs) {
                episodeRelay = static_cast<int>(unit(random) * 3);
                episodeSensor = static_cast<int>(unit(random) * allRelayModels()[episodeRelay]->sensorCount);
                episodeEnd = t + 20 * 60 * 1000;
                episodeTrips = unit(random) < 0.1;
            }
            CycleSnapshot snap = takeSnapshot(t);
            int column = 0;
            for (int i = 0; i < 3; ++i) {
                const RelayModel &r = *allRelayModels()[i];
                answers[i] += r.lastPolledIndex - r.firstIndex + 1;
                snap.answers[i] = answers[i];
                for (int n = r.firstIndex; n <= r.lastPolledIndex; ++n)
                    snap.reads[n] = static_cast<std::uint64_t>(cycles) + 1;
                const int tempIndex = i == 0 ? Read_TK3_TEMP_S1 : i == 1 ? Read_TK4_TEMP_S1 : Read_TK9_TEMP_S1;
                for (int k = 0; k < r.sensorCount; ++k, ++column) {
                    if (unit(random) < 0.01)
                        wobble[column] = unit(random) < 0.5 ? -1 : (wobble[column] < 0 ? 0 : 1);
                    const double day = 2 * M_PI * static_cast<double>(t % kDayMs) / kDayMs;
                    const double week = 2 * M_PI * static_cast<double>(t % (7 * kDayMs)) / (7 * kDayMs);
                    const double celsius = 60 + 4 * k + 5 * std::sin(day + k) + 2 * std::sin(week + i);
                    snap.values[tempIndex + k] = r.tempOffset + static_cast<int>(std::lround(celsius * 10)) + wobble[column];
                }
                const int ata = i == 0 ? Read_TK3_ST_ATA : i == 1 ? Read_TK4_ST_ATA : Read_TK9_ST_ATA;
                const int dta = i == 0 ? Read_TK3_ST_DTA : i == 1 ? Read_TK4_ST_DTA : Read_TK9_ST_DTA;
                const bool inEpisode = t < episodeEnd && episodeRelay == i;
                snap.values[ata] = inEpisode ? 1 << episodeSensor : 0;
                snap.values[dta] = inEpisode && episodeTrips && t > episodeEnd - 5 * 60 * 1000 ? 1 << episodeSensor : 0;
            }
            interpreter.cycle(snap, batch);
            if (cycles % 2000 == 0)
                commit();
        }
        interpreter.scanEnded(end, false, batch);
        commit();
        store.close();
        m.seconds = timer.elapsed() / 1000.0;
        return m;
    }();
    return month;
}

std::vector<SensorKey> tk9Sensors()
{
    std::vector<SensorKey> keys;
    for (int k = 1; k <= 9; ++k)
        keys.push_back({EQ_TK9, k});
    return keys;
}

void BM_SyntheticMonth(benchmark::State &state)
{
    const Month &month = syntheticMonth();
    HistoryStore store;
    store.openForReading(month.path);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.count("sample"));
    state.counters["file_MB"] = QFileInfo(QString::fromStdString(month.path)).size() / 1e6;
    state.counters["samples"] = static_cast<double>(store.count("sample"));
    state.counters["events"] = static_cast<double>(store.count("event"));
    state.counters["made_in_s"] = month.seconds;
}
BENCHMARK(BM_SyntheticMonth)->Iterations(1);

// range(0): hours of the TK9 trend, with setpoints and events (beyond 7
// days the trend reads each bucket's extremes).
void BM_LoadTk9Trend(benchmark::State &state)
{
    HistoryStore store;
    store.openForReading(syntheticMonth().path);
    const Millis now = nowMillis();
    std::size_t points = 0;
    for (auto _ : state) {
        const TrendData data = loadTrend(store, tk9Sensors(), now - state.range(0) * 3600 * 1000, now, true, true);
        points = 0;
        for (const Series &s : data.series)
            points += s.samples.size();
    }
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_LoadTk9Trend)->Arg(24)->Arg(7 * 24)->Arg(30 * 24)->Unit(benchmark::kMillisecond)->Repetitions(3)
    ->ReportAggregatesOnly(false);

TrendData weekOfTk9()
{
    HistoryStore store;
    store.openForReading(syntheticMonth().path);
    const Millis now = nowMillis();
    return loadTrend(store, tk9Sensors(), now - 7 * kDayMs, now, true, true);
}

// One full redraw of the plot as the window shows it (1200 x 600).
// range(0): 0 the same view again (a window uncovered), 1 the view moved by
// a minute first (a pan or zoom step: every point is mapped anew).
void BM_Redraw7DaysTk9Qwt(benchmark::State &state)
{
    const TrendData data = weekOfTk9();
    TrendPlot plot;
    plot.resize(1200, 600);
    plot.setData(data, false);
    plot.show();
    QCoreApplication::processEvents();
    int step = 0;
    for (auto _ : state) {
        if (state.range(0)) {
            const double shift = 60000.0 * (++step % 2);
            plot.setAxisScale(QwtPlot::xBottom, data.from + shift, data.to + shift);
            plot.replot();
        }
        benchmark::DoNotOptimize(plot.canvas()->grab());
    }
}
BENCHMARK(BM_Redraw7DaysTk9Qwt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3)
    ->ReportAggregatesOnly(false);

#ifdef TK_BENCH_QTCHARTS
void BM_Redraw7DaysTk9QtCharts(benchmark::State &state)
{
    const TrendData data = weekOfTk9();
    auto *chart = new QtCharts::QChart;
    auto *axisX = new QtCharts::QDateTimeAxis;
    auto *axisY = new QtCharts::QValueAxis;
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    for (const Series &s : data.series) {
        auto *line = new QtCharts::QLineSeries;
        QVector<QPointF> points;
        for (const Sample &sample : s.samples) {
            if (sample.tenths)
                points.append(QPointF(static_cast<double>(sample.t), *sample.tenths / 10.0));
        }
        line->replace(points);
        chart->addSeries(line);
        line->attachAxis(axisX);
        line->attachAxis(axisY);
    }
    axisX->setRange(QDateTime::fromMSecsSinceEpoch(data.from), QDateTime::fromMSecsSinceEpoch(data.to));
    axisY->setRange(40, 110);
    QtCharts::QChartView view(chart);
    view.resize(1200, 600);
    view.show();
    QCoreApplication::processEvents();
    int step = 0;
    for (auto _ : state) {
        if (state.range(0)) {
            const qint64 shift = 60000 * (++step % 2);
            axisX->setRange(QDateTime::fromMSecsSinceEpoch(data.from + shift),
                            QDateTime::fromMSecsSinceEpoch(data.to + shift));
        }
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(BM_Redraw7DaysTk9QtCharts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3)
    ->ReportAggregatesOnly(false);
#endif

// ---- CPU of the program ----

// range(0): 0 polling alone, 1 polling with recording and a live trend of all relays open.
void BM_CpuPolling(benchmark::State &state)
{
    constexpr int kWindowMs = 20000;
    ConsoleToFile console;
    resetRegisterTables();
    Conf_Port_Comm().reset();
    for (std::atomic<int> *c : {&Msg_TK3_RX, &Msg_TK4_RX, &Msg_TK9_RX})
        *c = 0;
    Simulator sim;
    supervisorio_Modbus().Set_SerialPort(sim.pty());
    QTemporaryDir dir;
    std::unique_ptr<Historian> historian;
    if (state.range(0))
        historian = std::make_unique<Historian>(dir.path());
    auto *app = new VisualizerApp;
    if (historian)
        historian->attach(*app);
    app->show_tela_escolha();
    app->Set_Scan_Play();
    if (historian)
        historian->showTrend(0);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    state.counters["cpu_percent"] = cpuPercentOfEventLoop(state, kWindowMs);
    state.counters["tk9_reads"] = Msg_TK9_RX.load();
    state.counters["console_kB"] = console.kilobytes();
    app->Set_Scan_Stop();
    app->threadpool->waitForDone();
    if (historian)
        historian->detach();
    delete app;
    historian.reset();
}
BENCHMARK(BM_CpuPolling)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// One serial cycle of the three relays against the relay simulator on a
// pseudo-terminal, against its floor (the pauses the cycle must make plus the
// time the exchanges themselves take); the program's CPU use while idle and
// while polling; how long the user interface goes without running while the
// task polls; and how soon Pause and the end of the program stop a task that
// waits on a silent relay with the largest accepted settings, also when the
// user ends the program by closing its main window.
//
//   cmake --build build -j2 --target bench_polling
//   ./build/bench/polling/bench_polling [--benchmark_filter=Heartbeat|Settings]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QThreadPool>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Console.h"
#include "ModbusPeers.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "ScanEngine.h"
#include "ScanFlag.h"
#include "Sleeper.h"
#include "BenchConsole.h"
#include "BenchCpu.h"
#include "BenchSimulator.h"
#include "VisualizerApp.h"

namespace {

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Real time, adding up what the engine asked for.
class SummingSleeper : public Sleeper
{
public:
    void sleep(double s) override
    {
        if (s > 0)
            requested += s;
        m_real.sleep(s);
    }
    double now() override { return m_real.now(); }
    double requested = 0;

private:
    RealSleeper m_real;
};

// The facade, with the mandated pauses inside it and the time of each
// exchange added up.
class TimedBus : public ModbusBus
{
public:
    explicit TimedBus(Supervisorio_Modbus &bus)
        : m_bus(bus)
    {
    }
    bool Open_Port_Serial() override { return m_bus.Open_Port_Serial(); }
    bool conect_Serial() override { return m_bus.conect_Serial(); }
    bool Open_Port_TCP(bool enable) override { return m_bus.Open_Port_TCP(enable); }
    bool isConnected() const override { return m_bus.isConnected(); }
    void config_Address_Read(int address, double pause) override
    {
        mandatedPauses += pause;
        m_bus.config_Address_Read(address, pause);
    }
    void config_Address_Write(int address) override
    {
        mandatedPauses += 0.5;
        m_bus.config_Address_Write(address);
    }
    std::optional<int> readHoldingRegistersSingle(int reg) override
    {
        const auto start = std::chrono::steady_clock::now();
        std::optional<int> value;
        try {
            value = m_bus.readHoldingRegistersSingle(reg);
        } catch (...) {
            exchanges += seconds(std::chrono::steady_clock::now() - start);
            ++failures;
            throw;
        }
        exchanges += seconds(std::chrono::steady_clock::now() - start);
        ++reads;
        return value;
    }
    std::optional<std::vector<int>> readHoldingRegistersMultiple(int first, int quantity) override
    {
        return m_bus.readHoldingRegistersMultiple(first, quantity);
    }
    bool WriteSingleRegister(int reg, double value) override { return m_bus.WriteSingleRegister(reg, value); }
    void Limpa_Buffer() override { m_bus.Limpa_Buffer(); }

    double mandatedPauses = 0;
    double exchanges = 0;
    int reads = 0;
    int failures = 0;

private:
    Supervisorio_Modbus &m_bus;
};

void prepareTable()
{
    resetRegisterTables();
    Conf_Port_Comm().reset();
    loadRelayProfiles();
    Configura_Valores_Iniciais();
    Configura_Endereco_Equipamento();
}

// The three relays polled by an engine on the facade's serial port, timed:
// open() connects and runs one warm-up cycle (the first cycle starts from
// address 1).
struct SerialCycleRig {
    ScanFlag scan;
    SummingSleeper sleeper;
    TimedBus bus{supervisorio_Modbus()};
    ScanEngine engine{bus, sleeper, scan};

    SerialCycleRig()
    {
        Desabilita_leitura_TK3(true);
        Desabilita_leitura_TK4(true);
        Desabilita_leitura_TK9(true);
        scan = true;
        engine.Eddress_Show = 1;
    }
    bool open()
    {
        if (!bus.conect_Serial())
            return false;
        engine.Scan_Equipamentos_Serial();
        return true;
    }
};

void BM_SerialCycleThreeRelays(benchmark::State &state)
{
    ConsoleToFile console;
    prepareTable();
    Simulator sim;
    supervisorio_Modbus().Set_SerialPort(sim.pty());
    SerialCycleRig rig;
    if (!rig.open()) {
        state.SkipWithError("cannot open the pty");
        return;
    }
    TimedBus &bus = rig.bus;
    SummingSleeper &sleeper = rig.sleeper;
    ScanEngine &engine = rig.engine;

    double wall = 0, floor = 0, exchanges = 0;
    int cycles = 0;
    const int readsBefore = bus.reads;
    for (auto _ : state) {
        sleeper.requested = bus.mandatedPauses = bus.exchanges = 0;
        const auto start = std::chrono::steady_clock::now();
        engine.Scan_Equipamentos_Serial();
        const double cycle = seconds(std::chrono::steady_clock::now() - start);
        wall += cycle;
        floor += sleeper.requested + bus.mandatedPauses + bus.exchanges;
        exchanges += bus.exchanges;
        ++cycles;
        state.SetIterationTime(cycle);
    }
    state.counters["cycle_s"] = wall / cycles;
    state.counters["floor_s"] = floor / cycles;
    state.counters["ratio"] = wall / floor;
    const int reads = bus.reads - readsBefore;
    state.counters["exchange_ms"] = reads ? 1000.0 * exchanges / reads : 0.0;
    state.counters["failed_reads"] = bus.failures;
    state.counters["console_kB"] = console.kilobytes();
}
BENCHMARK(BM_SerialCycleThreeRelays)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same cycle over an emulated 57600 8N2 line: the pty relay holds each
// byte for its wire time (11 bits, 0.191 ms), and relay_sim serves the far
// end, leaving the 1.75 ms of silence a relay keeps before it answers. The cycle is timed from the relays' side of the line: from the first
// request of one cycle reaching them to the first request of the next, as
// the relay thread delivers them. It is set against the pauses alone (what
// the engine asked to sleep plus the pauses inside the facade) and against
// the physical floor: the pauses plus, for every read, the 15 bytes of
// request and answer (2.865 ms) and the 1.75 ms silence that ends the
// request before the relay may answer.
void BM_SerialCycleOnTheLine(benchmark::State &state)
{
    ConsoleToFile console;
    prepareTable();
    const auto byteTime = PtyLink::wireTime(57600, 11);
    PtyLink line(byteTime);
    Simulator sim({"--serial", QString::fromStdString(line.leftPath()), "--baud", "57600", "--stop-bits", "2",
                   "--answer-silence", "auto"});
    supervisorio_Modbus().Set_SerialPort(line.rightPath());
    SerialCycleRig rig;
    if (!rig.open()) {
        state.SkipWithError("cannot open the line");
        return;
    }
    TimedBus &bus = rig.bus;
    SummingSleeper &sleeper = rig.sleeper;
    ScanEngine &engine = rig.engine;

    std::vector<std::size_t> firstFrame;
    std::vector<double> pauses;
    std::vector<int> reads;
    const int failuresBefore = bus.failures;
    double exchanges = 0;
    for (auto _ : state) {
        sleeper.requested = bus.mandatedPauses = bus.exchanges = 0;
        const int readsBefore = bus.reads;
        firstFrame.push_back(line.framesToLeftCount());
        const auto start = std::chrono::steady_clock::now();
        engine.Scan_Equipamentos_Serial();
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - start));
        pauses.push_back(sleeper.requested + bus.mandatedPauses);
        reads.push_back(bus.reads - readsBefore);
        exchanges += bus.exchanges;
    }
    // The next cycle's first request closes the last period.
    firstFrame.push_back(line.framesToLeftCount());
    rig.scan = true;
    engine.Scan_Equipamentos_Serial();
    const std::vector<PtyLink::Clock::time_point> frames = line.framesToLeft();

    const double perRead = 15 * seconds(byteTime) + 0.00175;
    std::vector<double> periods, ratios, overFloor;
    for (std::size_t k = 0; k + 1 < firstFrame.size() && firstFrame[k + 1] < frames.size(); ++k) {
        const double period = seconds(frames[firstFrame[k + 1]] - frames[firstFrame[k]]);
        periods.push_back(period);
        ratios.push_back(period / pauses[k]);
        overFloor.push_back(period / (pauses[k] + reads[k] * perRead));
    }
    if (periods.empty()) {
        state.SkipWithError("the relays saw no requests");
        return;
    }
    auto medianOf = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["cycle_s_median"] = medianOf(periods);
    state.counters["cycle_s_min"] = *std::min_element(periods.begin(), periods.end());
    state.counters["cycle_s_max"] = *std::max_element(periods.begin(), periods.end());
    state.counters["pauses_s"] = medianOf(pauses);
    state.counters["ratio_to_pauses"] = medianOf(ratios);
    state.counters["ratio_to_floor"] = medianOf(overFloor);
    state.counters["ratio_to_floor_min"] = *std::min_element(overFloor.begin(), overFloor.end());
    state.counters["ratio_to_floor_max"] = *std::max_element(overFloor.begin(), overFloor.end());
    state.counters["reads"] = reads.front();
    state.counters["exchange_ms"] = 1000.0 * exchanges / std::accumulate(reads.begin(), reads.end(), 0);
    state.counters["failed_reads"] = bus.failures - failuresBefore;
    state.counters["console_kB"] = console.kilobytes();
}
BENCHMARK(BM_SerialCycleOnTheLine)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU of the whole program (user interface, presentation timer, polling
// task) over a fixed window of the event loop.
void measureCpu(benchmark::State &state, bool polling)
{
    constexpr int kWindowMs = 8000;
    ConsoleToFile console;
    prepareTable();
    Msg_TK9_RX = 0;
    std::unique_ptr<Simulator> sim;
    if (polling) {
        sim = std::make_unique<Simulator>();
        supervisorio_Modbus().Set_SerialPort(sim->pty());
    }
    auto *app = new VisualizerApp;
    app->show_tela_escolha();
    if (polling)
        app->Set_Scan_Play();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    state.counters["cpu_percent"] = cpuPercentOfEventLoop(state, kWindowMs);
    state.counters["tk9_reads"] = Msg_TK9_RX.load();
    state.counters["console_kB"] = console.kilobytes();
    app->Set_Scan_Stop();
    delete app;
    sim.reset();
}

void BM_CpuIdle(benchmark::State &state) { measureCpu(state, false); }
void BM_CpuPolling(benchmark::State &state) { measureCpu(state, true); }
BENCHMARK(BM_CpuIdle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuPolling)->Iterations(1)->Unit(benchmark::kMillisecond);

// The user interface's heartbeat while all three relays are polled: a 20 ms
// timer on the user-interface thread, and the gaps between its ticks over a
// window of the event loop. One repetition per run of the program object.
void BM_UiHeartbeatWhilePolling(benchmark::State &state)
{
    constexpr int kWindowMs = 10000;
    ConsoleToFile console;
    prepareTable();
    Simulator sim;
    supervisorio_Modbus().Set_SerialPort(sim.pty());
    auto *app = new VisualizerApp;
    app->show_tela_escolha();
    app->Set_Scan_Play();

    std::vector<double> gaps;
    int readsBefore = 0;
    for (auto _ : state) {
        gaps.clear();
        readsBefore = Msg_TK3_RX + Msg_TK4_RX + Msg_TK9_RX;
        QTimer heartbeat;
        heartbeat.setInterval(20);
        QElapsedTimer beat;
        beat.start();
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { gaps.push_back(beat.restart()); });
        heartbeat.start();
        QEventLoop loop;
        QTimer::singleShot(kWindowMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    std::sort(gaps.begin(), gaps.end());
    state.counters["gap_median_ms"] = gaps.empty() ? 0.0 : gaps[gaps.size() / 2];
    state.counters["gap_max_ms"] = gaps.empty() ? 0.0 : gaps.back();
    state.counters["reads"] = Msg_TK3_RX + Msg_TK4_RX + Msg_TK9_RX - readsBefore;
    app->Set_Scan_Stop();
    delete app;
}

double maxOf(const std::vector<double> &v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

BENCHMARK(BM_UiHeartbeatWhilePolling)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("max", maxOf)
    ->Unit(benchmark::kMillisecond);

// A task waiting on a relay that never answers, with a 10 s time limit and
// 60 s pauses between requests (the largest the settings accept): how long
// from Pause (or the end of the application object) until the task has
// ended. Argument 0: the task is inside a 60 s pause; 1: inside a read that
// waits out the 10 s time limit.
// The TK4 alone polled on a line where it never answers, with the largest
// settings: inside a 60 s pause, or inside a read waiting out the 10 s time
// limit. Returns once the run is past its opening and addressing pause.
// The console of a silent-relay run, from its start to its end.
std::optional<ConsoleToFile> g_silentRunConsole;

VisualizerApp *startSilentRelayRun(Simulator &sim, bool inARead, bool showMainWindow)
{
    g_silentRunConsole.emplace();
    prepareTable();
    supervisorio_Modbus().Set_SerialPort(sim.pty());
    supervisorio_Modbus().Set_TimeOut(10.0);
    Configura_Sleep_TK4(inARead ? 0.002 : 60.0);
    Configura_InterDevice_TK4(inARead ? 0.5 : 60.0);
    auto *app = new VisualizerApp;
    if (showMainWindow)
        app->show_tela_escolha();
    for (int device : {EQ_TK3, EQ_TK9})
        app->setStatisticsSelection(device, false);
    app->setStatisticsSelection(EQ_TK4, true);
    app->Set_Scan_Play();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return app;
}

void endSilentRelayRun()
{
    Configura_Sleep_TK4(0.002);
    Configura_InterDevice_TK4(0.5);
    g_silentRunConsole.reset();
}

void measureEnd(benchmark::State &state, bool quit)
{
    const bool inARead = state.range(0) == 1;
    Simulator sim({"--silent", "TK4"});
    VisualizerApp *app = startSilentRelayRun(sim, inARead, false);

    double ms = 0;
    for (auto _ : state) {
        QElapsedTimer took;
        took.start();
        if (quit) {
            delete app;
            app = nullptr;
        } else {
            app->Set_Scan_Pause();
            app->threadpool->waitForDone();
        }
        ms = took.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["end_ms"] = ms;
    delete app;
    endSilentRelayRun();
}

void BM_PauseWithLargestSettings(benchmark::State &state) { measureEnd(state, false); }
void BM_QuitWithLargestSettings(benchmark::State &state) { measureEnd(state, true); }
BENCHMARK(BM_PauseWithLargestSettings)
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("max", maxOf)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuitWithLargestSettings)
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("max", maxOf)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same silent relay and largest settings, ended the user's way: the main
// window is closed, the question is answered "Encerrar", and the program
// returns from its event loop and ends its application object. Timed from
// the click on "Encerrar" to the end of the application object.
void BM_CloseMainWindowWithLargestSettings(benchmark::State &state)
{
    const bool inARead = state.range(0) == 1;
    Simulator sim({"--silent", "TK4"});
    VisualizerApp *app = startSilentRelayRun(sim, inARead, true);

    double ms = 0;
    for (auto _ : state) {
        QElapsedTimer took;
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            answer.stop();
            took.start();
            box->button(QMessageBox::Yes)->click();
        });
        answer.start();
        QTimer::singleShot(0, app->tela_escolha, [app] { app->tela_escolha->close(); });
        QApplication::exec();
        delete app;
        app = nullptr;
        ms = took.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["end_ms"] = ms;
    endSilentRelayRun();
}

BENCHMARK(BM_CloseMainWindowWithLargestSettings)
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("max", maxOf)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The presentation tick and the program's memory with every window open
// (the three relay windows, the four register maps with their values on, the
// statistics list and the three statistics windows) while the three relays
// are polled from the relay simulator on a pseudo-terminal.
//
//   bench_ui tick [--ticks N] [--gap-ms M]
//       Drives the tick by hand, N times (40), M ms of event loop apart
//       (2500, the program's own interval: polling, the history and the
//       windows' own work run in between, as they leave the caches). Before each tick the
//       three refresh flags are set, as a poll of 2.5 s leaves them, so every
//       tick redraws every relay window. Reports the handler alone and the
//       handler with the repaints it causes (posted events delivered, the
//       windows painted into their backing stores): min, median, max.
//   bench_ui memory [--minutes N]
//       The program as it runs (its own 2.5 s timer, the history recorded
//       into a scratch folder): resident memory after
//       start-up (main window shown), with every window open, then each
//       minute for N minutes. BENCH_UI_STEPS=1: also after each window
//       opens; BENCH_UI_WINDOWS=1: also each top-level window's backing
//       store (the image it is painted into, 4 bytes a pixel);
//       BENCH_UI_HEAP=1: also what malloc holds and what of it is in use;
//       BENCH_UI_HISTORY=FILE: the history recorded into a copy of FILE (a
//       month's file, say) rather than into a new one.
//   bench_ui floor [--minutes N]
//       The same measure of an empty Qt main window: what Qt itself costs on
//       the platform in use.
//
// Offscreen by default; under X: xvfb-run -a env QT_QPA_PLATFORM=xcb bench_ui ...
#include <QApplication>
#include <QBackingStore>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMainWindow>
#include <QPaintEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Console.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Historian.h"
#include "Mapa_RS485.h"
#include "UpdateCheck.h"
#include "BenchConsole.h"
#include "BenchSimulator.h"
#include "VisualizerApp.h"
#include "WxYesNoPrompt.h"
#include "ui_Mapa_Variaveis.h"
#include "ui_Mapa_Variaveis_TK3.h"
#include "ui_Mapa_Variaveis_TK4.h"
#include "ui_Mapa_Variaveis_TK9.h"

namespace {

void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// VmRSS, and its part in anonymous memory (heap, backing stores, stacks):
// the rest is mostly the libraries' code, which the program's own changes
// seldom move.
struct Resident {
    double total = -1, anonymous = -1;
};

Resident residentMegabytes()
{
    Resident r;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return r;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const auto value = [&line](int from) { return line.mid(from).trimmed().split(' ').first().toDouble() / 1024.0; };
        if (line.startsWith("VmRSS:"))
            r.total = value(6);
        else if (line.startsWith("RssAnon:"))
            r.anonymous = value(8);
    }
    return r;
}

struct Summary {
    double min, median, max;
};

Summary summarise(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

int option(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    }
    return fallback;
}

// Every window of the program open, the maps showing values, the three
// relays polled.
void reportMemory(const char *when);
void runEventLoop(int ms);

void openEveryWindow(VisualizerApp &app, bool eachStep = false)
{
    const auto step = [&](const char *what) {
        if (eachStep) {
            runEventLoop(1500);
            reportMemory(what);
        }
    };
    app.show_Tela_Scan_TK3();
    step("+ TK3 window");
    app.show_Tela_Scan_TK4();
    step("+ TK4 window");
    app.show_Tela_Scan_TK9();
    step("+ TK9 window");
    app.Show_Mapa_Device();
    step("+ combined map");
    app.Show_Mapa_TK3();
    step("+ TK3 map");
    app.Show_Mapa_TK4();
    step("+ TK4 map");
    app.Show_Mapa_TK9();
    step("+ TK9 map");
    for (QCheckBox *box : {app.App_Mapa_TK->checkBox_TK3_Enable, app.App_Mapa_TK->checkBox_TK4_Enable,
                           app.App_Mapa_TK->checkBox_TK9_Enable})
        box->setChecked(true);
    step("+ map values on");
    app.Show_Tela_Status();
    step("+ statistics list");
    app.Show_Tela_TK3_Status();
    app.Show_Tela_TK4_Status();
    app.Show_Tela_TK9_Status();
    step("+ 3 statistics windows");
    app.Set_Scan_Play();
}

// BENCH_UI_PAINTS=1: which widgets the timed ticks paint, counted by
// window and class, to see where the repaint time goes.
class PaintCounter : public QObject
{
public:
    bool counting = false;
    std::map<std::string, int> paints;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (counting && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            const QRect r = static_cast<QPaintEvent *>(event)->rect();
            ++paints[w->window()->objectName().toStdString() + " " + w->metaObject()->className() + " " +
                     w->objectName().toStdString() + " in " +
                     (w->parentWidget() ? w->parentWidget()->objectName().toStdString() : std::string()) + " " +
                     std::to_string(r.width()) + "x" + std::to_string(r.height())];
        }
        return false;
    }
};

// Out of line so that a profiler can collect this alone
// (valgrind --tool=callgrind --toggle-collect='*timedTick*').
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct TickTimes {
    double handler, withRepaint;        // wall
    double handlerCpu, withRepaintCpu;  // CPU of the user-interface thread
};

long threadMinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}
long tickFaults = 0;

[[gnu::noinline]] TickTimes timedTick(VisualizerApp &app)
{
    const long faults0 = threadMinorFaults();
    QElapsedTimer t;
    const double cpu0 = threadCpuMs();
    t.start();
    app.Manipula_Tela_Apresentacao();
    const qint64 handled = t.nsecsElapsed();
    const double cpu1 = threadCpuMs();
    // Deliver what the tick posted (update requests, layout) and paint.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    const qint64 painted = t.nsecsElapsed();
    const double cpu2 = threadCpuMs();
    tickFaults += threadMinorFaults() - faults0;
    return {handled / 1e6, painted / 1e6, cpu1 - cpu0, cpu2 - cpu0};
}

// The program as its entry builds it: the history recorded into a scratch
// folder (as the program records into the user's data folder), the update
// check, the relays polled from the simulator.
struct Program {
    QTemporaryDir historyFolder;
    std::unique_ptr<history::Historian> historian;
    WxYesNoPrompt updatePrompt;
    UpdateCheck updateCheck{updatePrompt};
    Simulator sim{{}, true};
    std::unique_ptr<VisualizerApp> app;

    Program()
    {
        // BENCH_UI_HISTORY=FILE: the recording goes on in a copy of FILE, as
        // the program opens the file its earlier runs left.
        if (const char *earlier = std::getenv("BENCH_UI_HISTORY")) {
            if (!QFile::copy(QString::fromLocal8Bit(earlier),
                             QDir(historyFolder.path()).filePath(history::Historian::fileName())))
                throw std::runtime_error(std::string("cannot copy ") + earlier);
        }
        historian = std::make_unique<history::Historian>(historyFolder.path());
        supervisorio_Modbus().Set_SerialPort(sim.pty());
        app = std::make_unique<VisualizerApp>();
        app->setUpdateCheck(&updateCheck);
        historian->attach(*app);
        app->show_tela_escolha();
    }
    ~Program()
    {
        app->Set_Scan_Stop();
        app->setUpdateCheck(nullptr);
        app->threadpool->waitForDone();
        historian->detach();
        app.reset();
    }
};

int benchTick(int argc, char **argv)
{
    const int ticks = option(argc, argv, "--ticks", 40);
    const int gapMs = option(argc, argv, "--gap-ms", 2500);
    // The console lines the program writes meanwhile cost as they do in
    // the program; the report comes after them.
    auto console = std::make_unique<ConsoleToFile>();
    Program program;
    VisualizerApp *app = program.app.get();
    openEveryWindow(*app);
    // The ticks are driven here.
    app->timer->stop();
    runEventLoop(3000);

    PaintCounter paintCounter;
    if (std::getenv("BENCH_UI_PAINTS"))
        qApp->installEventFilter(&paintCounter);
    std::vector<double> handler, withRepaint, handlerCpu, withRepaintCpu;
    for (int i = 0; i < ticks; ++i) {
        runEventLoop(gapMs);
        for (int slot = 1; slot <= 3; ++slot)
            Atualiza_Equipamento[slot] = true;
        paintCounter.counting = true;
        const TickTimes times = timedTick(*app);
        paintCounter.counting = false;
        handler.push_back(times.handler);
        withRepaint.push_back(times.withRepaint);
        handlerCpu.push_back(times.handlerCpu);
        withRepaintCpu.push_back(times.withRepaintCpu);
    }
    const int reads = Msg_TK3_RX + Msg_TK4_RX + Msg_TK9_RX;
    const double consoleKb = console->kilobytes();
    console.reset();
    Console::setSink([](const std::string &) {});

    for (const auto &[what, count] : paintCounter.paints)
        std::printf("  painted %5.1f per tick: %s\n", double(count) / ticks, what.c_str());
    const Summary h = summarise(handler);
    const Summary r = summarise(withRepaint);
    std::printf("tick, %d ticks %d ms apart, every relay window redrawn, %d reads polled meanwhile, %.0f kB of "
                "console lines written\n",
                ticks, gapMs, reads, consoleKb);
    std::printf("  handler only        min %6.3f  median %6.3f  max %7.3f ms\n", h.min, h.median, h.max);
    std::printf("  handler + repaints  min %6.3f  median %6.3f  max %7.3f ms\n", r.min, r.median, r.max);
    std::printf("  page faults of the user-interface thread per tick: %.1f\n", double(tickFaults) / ticks);
    const Summary hc = summarise(handlerCpu);
    const Summary rc = summarise(withRepaintCpu);
    std::printf("  CPU of the user-interface thread:\n");
    std::printf("  handler only        min %6.3f  median %6.3f  max %7.3f ms\n", hc.min, hc.median, hc.max);
    std::printf("  handler + repaints  min %6.3f  median %6.3f  max %7.3f ms\n", rc.min, rc.median, rc.max);
    return 0;
}

void reportMemory(const char *when)
{
    const Resident r = residentMegabytes();
    std::printf("  %-34s RSS %6.1f MB (anonymous %5.1f MB)\n", when, r.total, r.anonymous);
    if (std::getenv("BENCH_UI_HEAP")) {
        // What malloc holds against what is allocated: a large difference
        // would be memory that malloc_trim or fewer arenas could give back.
        const struct mallinfo2 heap = mallinfo2();
        std::printf("    malloc: %.2f MB held in the arenas, %.2f MB of it allocated; %.2f MB in %zu mmapped blocks\n",
                    heap.arena / 1048576.0, heap.uordblks / 1048576.0, heap.hblkhd / 1048576.0, heap.hblks);
    }
    std::fflush(stdout);
}

int benchMemory(int argc, char **argv, bool floorOnly)
{
    const int minutes = option(argc, argv, "--minutes", 3);
    std::printf("%s, platform %s, %d min\n", floorOnly ? "empty Qt main window" : "program, every window open",
                qPrintable(QGuiApplication::platformName()), minutes);
    if (floorOnly) {
        QMainWindow window;
        window.show();
        runEventLoop(2000);
        reportMemory("after start-up");
        for (int m = 1; m <= minutes; ++m) {
            runEventLoop(60000);
            reportMemory(qPrintable(QStringLiteral("after %1 min").arg(m)));
        }
        return 0;
    }

    Program program;
    VisualizerApp *app = program.app.get();
    runEventLoop(2000);
    reportMemory("after start-up");
    openEveryWindow(*app, std::getenv("BENCH_UI_STEPS") != nullptr);
    runEventLoop(5000);
    reportMemory("every window open, polling");
    if (std::getenv("BENCH_UI_WINDOWS")) {
        double total = 0;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            const QBackingStore *store = w->isVisible() ? w->backingStore() : nullptr;
            if (!store)
                continue;
            const QSize size = store->size();
            const double mb = size.width() * size.height() * 4 / 1048576.0;
            total += mb;
            std::printf("    %-22s backing store %4d x %-4d %5.2f MB\n", qPrintable(w->objectName()), size.width(),
                        size.height(), mb);
        }
        std::printf("    backing stores of the shown windows: %.2f MB\n", total);
    }
    for (int m = 1; m <= minutes; ++m) {
        runEventLoop(60000);
        reportMemory(qPrintable(QStringLiteral("after %1 min").arg(m)));
    }
    std::printf("  reads polled: %d\n", Msg_TK3_RX + Msg_TK4_RX + Msg_TK9_RX);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "tick" && mode != "memory" && mode != "floor") {
        std::fprintf(stderr, "usage: bench_ui tick [--ticks N] [--gap-ms M] | memory [--minutes N] | floor [--minutes N]\n");
        return 2;
    }
    QApplication application(argc, argv);
    // The pictures resolve against the build directory, as for the program.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    Console::setSink([](const std::string &) {});
    if (mode == "tick")
        return benchTick(argc, argv);
    return benchMemory(argc, argv, mode == "floor");
}

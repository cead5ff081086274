// Soak: the whole program (application object, presentation timer, polling
// task) polls the relay simulator for a long time while faults are switched
// in and out on the simulator's standard input. Every value the cycles store
// is checked against what the relays really hold, so a shifted or foreign
// answer taken as a value shows up as a wrong value. Reports, per minute,
// resident memory, CPU of all threads, reads, errors and wrong values; at
// the end, whether every relay's counters add up (TX = RX + errors).
//
//   cmake --build build -j2 --target soak_faults
//   ./build/bench/soak/soak_faults --minutes 30 --transport serial
//   ./build/bench/soak/soak_faults --minutes 10 --transport tcp
//
// Exit status 0 when no wrong value was stored and the counters add up.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "VisualizerApp.h"

namespace {

// Defaults for a run started without arguments: 30 minutes over serial, one fault per 60 s, and a
// 0.5 s limit handed to the bus. A period of 60 means a fault is on for 30 s and then off for 30
// s.
struct Options {
    double minutes = 30;
    bool tcp = false;
    double period = 60;   // seconds per fault: half on, half off
    double timeLimit = 0.5;
};

// Runs before the QApplication exists, so every argument must be one of the four options here.
// Anything else prints the usage and exits with status 2, which keeps bad arguments apart from the
// 0 and 1 that judge a finished soak.
Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own index, so the value taken here is not examined again as an
        // option. An option standing last on the line ends the program.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "soak_faults: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--minutes")
            o.minutes = std::stod(next());
        else if (a == "--transport")
            o.tcp = next() == "tcp";
        else if (a == "--period")
            o.period = std::stod(next());
        else if (a == "--time-limit")
            o.timeLimit = std::stod(next());
        else {
            std::fprintf(stderr, "usage: soak_faults [--minutes M] [--transport serial|tcp] [--period S] [--time-limit S]\n");
            std::exit(2);
        }
    }
    return o;
}

// Resident size in megabytes from the kernel's status text: the number after VmRSS is in kB, so
// 51200 gives 50.0. Returns 0 when the entry cannot be read.
double rssMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        // Drops the rest of an unwanted line, so the next extraction starts at the next line's
        // key.
        std::getline(status, key);
    }
    return 0;
}

// User plus system time of all threads in this process since it started. The simulator is a
// separate process and is not included. The total only grows, so a percentage needs the difference
// between two calls.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// "Read  17:   1 -> label: 1400" gives index 17 and value 1400.
std::optional<std::pair<int, int>> parseRead(const std::string &line)
{
    if (line.rfind("Read ", 0) != 0)
        return std::nullopt;
    const std::size_t colon = line.find(':');
    // The value follows the last ": ", so a label may hold colons of its own. In the example the
    // first colon is at position 8, the index is cut out as " 17", and stoi skips the blank. With
    // no second ": " both searches meet at the same colon and the line is rejected.
    const std::size_t last = line.rfind(": ");
    if (colon == std::string::npos || last == std::string::npos || last <= colon)
        return std::nullopt;
    try {
        return std::make_pair(std::stoi(line.substr(5, colon - 5)), std::stoi(line.substr(last + 2)));
    } catch (...) {
        // Text that is not a number, or one too large for an int, makes the line count as no read
        // at all.
        return std::nullopt;
    }
}

// Every stored value, checked against the truth learnt while no fault was on.
class ValueChecker
{
public:
    // Takes one console line. A read is either learnt or compared, depending on the phase; other
    // lines matter only if they contain "Error", and then count once each. The mutex lets lines
    // arrive on one thread while the main loop asks for totals on another.
    void line(const std::string &text)
    {
        const auto read = parseRead(text);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!read) {
            if (text.find("Error") != std::string::npos)
                ++m_errorLines;
            return;
        }
        const auto [index, value] = *read;
        ++m_reads;
        if (m_learning) {
            // emplace keeps the first value seen. If index 17 reads 1400 and later 1401 while
            // learning, the truth stays 1400 and the index is marked unstable.
            auto [it, fresh] = m_truth.emplace(index, value);
            if (!fresh && it->second != value)
                m_unstable.insert({index, 0});
            return;
        }
        const auto truth = m_truth.find(index);
        // Without one settled truth there is nothing to compare with: the read stays in the count
        // but cannot be called wrong.
        if (truth == m_truth.end() || m_unstable.count(index))
            return;
        if (truth->second != value) {
            ++m_wrong;
            // Only the first 20 wrong values are printed; the count goes on and decides the exit
            // status.
            if (m_wrong <= 20)
                std::fprintf(stderr, "WRONG value: index %d stored %d, relay holds %d\n", index, value, truth->second);
        }
    }
    void stopLearning()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_learning = false;
    }
    // Gives -1 for an index never learnt, which the caller must test for before writing the value
    // to a relay.
    int truthFor(int index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_truth.find(index);
        return it == m_truth.end() ? -1 : it->second;
    }
    std::size_t learnt()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An index is marked unstable only after it is in the truth map, so the subtraction cannot
        // go below zero.
        return m_truth.size() - m_unstable.size();
    }
    long reads() { std::lock_guard<std::mutex> l(m_mutex); return m_reads; }
    long errorLines() { std::lock_guard<std::mutex> l(m_mutex); return m_errorLines; }
    long wrong() { std::lock_guard<std::mutex> l(m_mutex); return m_wrong; }

private:
    std::mutex m_mutex;
    bool m_learning = true;
    std::map<int, int> m_truth;
    std::map<int, int> m_unstable;
    long m_reads = 0;
    long m_errorLines = 0;
    long m_wrong = 0;
};

// Waits inside an event loop, so timers, the user interface and queued signals keep running. A
// plain sleep on this thread would stall them, the answering timer included.
void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A pair of simulator commands: the second undoes the first.
struct Fault {
    const char *on;
    const char *off;
};

} // namespace

int main(int argc, char **argv)
{
    // The platform is read when QApplication is constructed, so it must be set before that. A
    // value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const Options o = parse(argc, argv);
    QApplication application(argc, argv);

    ValueChecker checker;
    // The sink holds a reference to the local checker, so it is installed before polling starts
    // and removed before main returns.
    Console::setSink([&checker](const std::string &line) { checker.line(line); });

    // The process id in the name keeps soaks running at the same time from sharing a link.
    const std::string link = "/tmp/tk_soak_" + std::to_string(::getpid());
    QProcess sim;
    sim.setStandardErrorFile(QProcess::nullDevice());
    QStringList args{"--no-drift"};
    if (o.tcp)
        args << "--tcp" << "127.0.0.1:0";
    else
        args << "--pty" << "--link" << QString::fromStdString(link);
    sim.start(QStringLiteral(RELAY_SIM_PATH), args);
    // Waits for output as well as for the start, because the line read next carries the port in
    // TCP mode.
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "soak_faults: relay_sim did not start\n");
        return 2;
    }
    const QString first = QString::fromUtf8(sim.readLine()).trimmed();

    Supervisorio_Modbus &bus = supervisorio_Modbus();
    if (o.tcp) {
        bus.Set_SerialEnable(false);
        bus.Set_TCP_IP("127.0.0.1");
        // Port 0 was requested, so the system picks one. It is taken from the text after the
        // second colon of the simulator's first line.
        bus.Set_PORT_TCP_IP(first.section(':', 2).toInt());
    } else {
        bus.Set_SerialPort(link);
    }
    bus.Set_TimeOut(o.timeLimit);

    auto *app = new VisualizerApp;
    app->show_tela_escolha();
    app->Set_Scan_Play();

    // Learn the truth over two fault-free cycles of every relay.
    QElapsedTimer clock;
    clock.start();
    while (Msg_TK9_RX < 2 * 56 && clock.elapsed() < 120000)
        waitMs(200);
    checker.stopLearning();
    std::printf("transport %s, time limit %.2f s, %zu registers learnt in %.1f s\n", o.tcp ? "tcp" : "serial",
                o.timeLimit, checker.learnt(), clock.elapsed() / 1000.0);

    const std::vector<Fault> serialFaults = {
        {"delay 3500", "delay 0"},       {"twice 10", "twice 0"},
        {"wrong-slave 9", "wrong-slave 0"}, {"twin TK4 on", "twin TK4 off"},
        {"trailing 4", "trailing 0"},    {"echo on", "echo off"},
        {"bad-crc 5", "bad-crc 0"},      {"no-diagnostics on", "no-diagnostics off"},
        {"silent TK4 on", "silent TK4 off"}, {"twice 300", "twice 0"},
        {"vanish", "back"},              {"delay 300", "delay 0"},
        {"write-exception 11", "write-exception 0"},
    };
    const std::vector<Fault> tcpFaults = {
        {"close-after 25", "close-after 0"}, {"silent ALL on", "silent ALL off"}, {"delay 6000", "delay 0"},
        {"twice 20", "twice 0"},            {"silent TK4 on", "silent TK4 off"},
        {"write-exception 11", "write-exception 0"}, {"vanish", "back"}, {"wrong-slave 9", "wrong-slave 0"},
        {"no-diagnostics on", "no-diagnostics off"}, {"delay 300", "delay 0"},
    };
    const std::vector<Fault> &faults = o.tcp ? tcpFaults : serialFaults;

    const double rss0 = rssMegabytes();
    // Memory and CPU baselines are taken after the learning phase, so start-up costs do not count
    // as growth or load.
    double cpuMark = cpuSeconds();
    QElapsedTimer minute;
    minute.start();
    QElapsedTimer soak;
    soak.start();
    const qint64 total = static_cast<qint64>(o.minutes * 60000);
    // Half a period in milliseconds: 60 s gives 30000. The first fault goes on at 30 s and off at
    // 60 s, the second on at 90 s. The 13 serial faults therefore need 13 minutes for one round.
    const qint64 half = static_cast<qint64>(o.period * 500);
    std::size_t faultIndex = 0;
    bool faultOn = false;
    qint64 nextSwitch = half;
    qint64 nextWrite = 15000;
    int minuteNo = 0;
    double rssMax = rss0;
    // The faults switched on during the minute being reported: the switch
    // period and the report need not line up.
    std::string faultsThisMinute;
    std::printf("%6s %8s %6s %9s %8s %6s  %s\n", "minute", "RSS MB", "CPU %", "reads", "errors", "wrong", "fault");

    // Writes held across a lost link wait for the user: the soak sends them.
    int heldQuestions = 0;
    QTimer answerer;
    answerer.setInterval(100);
    QObject::connect(&answerer, &QTimer::timeout, [&heldQuestions] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Matched by object name, so other dialogs are left alone. The timer still fires while the
        // box is open because a modal dialog runs its own event loop.
        if (box && box->objectName() == QStringLiteral("message_Escritas_Retidas")) {
            ++heldQuestions;
            box->button(QMessageBox::Yes)->click();
        }
    });
    answerer.start();

    auto command = [&sim](const char *text) {
        sim.write(QByteArray(text) + '\n');
        // Pushes the command out at once, waiting up to 1 s, instead of leaving it until the event
        // loop next runs.
        sim.waitForBytesWritten(1000);
    };

    while (soak.elapsed() < total) {
        waitMs(250);
        sim.readAll();  // acknowledgements and new pty/tcp lines
        if (soak.elapsed() >= nextSwitch) {
            const Fault &f = faults[faultIndex % faults.size()];
            command(faultOn ? f.off : f.on);
            if (!faultOn)
                faultsThisMinute += (faultsThisMinute.empty() ? "" : ", ") + std::string(f.on);
            if (faultOn)
                ++faultIndex;
            faultOn = !faultOn;
            // Adds to the planned time, not the current one, so the 250 ms steps of the loop do
            // not build up into drift.
            nextSwitch += half;
        }
        if (soak.elapsed() >= nextWrite) {
            // Writes the value the relay already holds: the path is exercised
            // (and refused under write-exception) without changing the truth.
            const int truth = checker.truthFor(Read_TK3_ATA_S2);
            if (truth >= 0)
                Write_Registro_RS485[Write_TK3_ATA_S2].queue(truth);
            nextWrite += 20000;
        }
        if (minute.elapsed() >= 60000) {
            ++minuteNo;
            const double cpu = cpuSeconds();
            const double rss = rssMegabytes();
            rssMax = std::max(rssMax, rss);
            // Divides by the time really elapsed, which can run past 60 s: 1.5 s of CPU in 60 s
            // prints 2.5. Several busy threads can exceed 100.
            std::printf("%6d %8.1f %6.1f %9ld %8ld %6ld  %s%s\n", minuteNo, rss,
                        100.0 * (cpu - cpuMark) / (minute.elapsed() / 1000.0), checker.reads(), checker.errorLines(),
                        checker.wrong(), faultsThisMinute.empty() ? "-" : faultsThisMinute.c_str(),
                        app->lineEdit_Online_Super->text() == "On Line" ? "" : " (Off Line)");
            std::fflush(stdout);
            cpuMark = cpu;
            minute.restart();
            // A fault still on is carried into the next row, since it was switched on before that
            // row began.
            faultsThisMinute = faultOn ? std::string(faults[faultIndex % faults.size()].on) : std::string();
        }
    }

    // The run can end halfway through a fault, so that fault is lifted before polling is paused.
    if (faultOn)
        command(faults[faultIndex % faults.size()].off);
    app->Set_Scan_Pause();
    QElapsedTimer ending;
    ending.start();
    // Gives the polling up to 30 s to wind down, with the event loop running, before the counters
    // are compared.
    while (app->Set_Scan_Equipamento_TK3 && ending.elapsed() < 30000)
        waitMs(100);
    waitMs(500);

    bool addUp = true;
    for (const RelayModel *m : {&relayTK3(), &relayTK4(), &relayTK9()}) {
        // Each counter is copied once, so the printed numbers and the verdict agree. TX 120 with
        // RX 117 and 3 errors adds up; one relay that does not fails the whole run.
        const int tx = *m->msgTX, rx = *m->msgRX, err = *m->msgError;
        std::printf("%s: TX %d RX %d errors %d %s\n", m->name, tx, rx, err, tx == rx + err ? "(adds up)" : "(DOES NOT ADD UP)");
        addUp = addUp && tx == rx + err;
    }
    const double rssEnd = rssMegabytes();
    std::printf("RSS after warm-up %.1f MB, max %.1f MB, at end %.1f MB (growth %.2f MB over %.0f min)\n", rss0,
                rssMax, rssEnd, rssEnd - rss0, o.minutes);
    std::printf("reads stored %ld, error lines %ld, wrong values %ld, held-write questions %d\n", checker.reads(),
                checker.errorLines(), checker.wrong(), heldQuestions);

    delete app;
    Console::setSink({});
    sim.terminate();
    sim.waitForFinished(3000);
    ::unlink(link.c_str());
    return checker.wrong() == 0 && addUp ? 0 : 1;
}

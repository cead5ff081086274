// Round trips of our client and of libmodbus's client, paired round by round:
// a block of reads with one client, then the same block with the other,
// again and again in one process. The client that goes first alternates
// (even pairs ours, odd pairs libmodbus), so neither always runs on the
// caches and the CPU frequency the other left. By default each client has
// its own libmodbus server set up the same way; with --same-server both stay
// connected to one and the same server (one TCP server taking both
// connections, one pty line and its server with both clients on its far
// end), so neither gets a server placement the other lacks. Every pair
// gives a ratio of wall time (ours / libmodbus); a run reports the median,
// min and max of those ratios, those of the pairs each client began, and
// the CPU time of all threads of the process per request for each client. The servers and the pty relays run in a child process, so the
// process's CPU time is the clients' alone. The clients take the first CPU
// of the affinity the bench was started with, the child the second (both
// the one CPU when only one is allowed, which the output says).
//
// Cases: TCP on 127.0.0.1; RTU at 57600 8N2 over an emulated line (the pty
// relay holds every byte for its 11-bit wire time, 0.191 ms); RTU over a
// plain pty pair (no line timing: the software path alone). One and 100
// holding registers each.
//
//   bench_modbus_roundtrip [--runs N] [--filter TEXT] [--same-server]
#include <QCoreApplication>

#include <modbus.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModbusPeers.h"
#include "modbusCliente.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the child process serves, one of each for either client.
struct Endpoints {
    int tcpPort[2] = {0, 0};
    std::string linePath[2];  // emulated 57600 8N2 line
    std::string ptyPath[2];   // plain pty pair
};

// The CPUs the bench was started on (taskset, cgroup), in order.
std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    }
    return cpus;
}

// Keeps the calling thread, and the threads it starts later, on one CPU.
void pinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Runs the servers in a child process until the parent closes the pipe.
// The servers sit on one CPU and the clients on another: a client whose
// server thread happened to share its CPU would see other round trips than
// one whose server did not, for as long as the scheduler left them so.
pid_t startServers(Endpoints &endpoints, int &keepAlive, int clientCpu, int serverCpu, bool sameServer)
{
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0)
        throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork");
    if (child == 0) {
        pinTo(serverCpu);
        ::close(up[0]);
        ::close(down[1]);
        {
            std::unique_ptr<LibmodbusServer> tcp[2] = {LibmodbusServer::tcp(sameServer ? 2 : 1),
                                                       LibmodbusServer::tcp()};
            const auto byteTime = PtyLink::wireTime(57600, 11);
            PtyLink line0(byteTime), line1(byteTime), pty0, pty1;
            PtyLink *lines[2] = {&line0, &line1};
            PtyLink *ptys[2] = {&pty0, &pty1};
            std::unique_ptr<LibmodbusServer> rtu[4];
            std::ostringstream out;
            for (int i = 0; i < 2; ++i) {
                rtu[i] = LibmodbusServer::rtu(lines[i]->leftPath());
                rtu[2 + i] = LibmodbusServer::rtu(ptys[i]->leftPath());
                out << tcp[i]->port() << ' ' << lines[i]->rightPath() << ' ' << ptys[i]->rightPath() << ' ';
            }
            out << '\n';
            const std::string text = out.str();
            if (::write(up[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                _exit(1);
            char byte;
            while (::read(down[0], &byte, 1) > 0) {
            }
        }
        _exit(0);
    }
    pinTo(clientCpu);
    ::close(up[1]);
    ::close(down[0]);
    std::string text;
    char c;
    while (::read(up[0], &c, 1) == 1 && c != '\n')
        text += c;
    ::close(up[0]);
    std::istringstream in(text);
    for (int i = 0; i < 2; ++i)
        in >> endpoints.tcpPort[i] >> endpoints.linePath[i] >> endpoints.ptyPath[i];
    if (!in)
        throw std::runtime_error("the servers did not start");
    keepAlive = down[1];
    return child;
}

double processCpuSeconds()
{
    // All threads of the process, user and system: what getrusage(RUSAGE_SELF)
    // adds up, at the scheduler's resolution.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// One read of `quantity` registers; false when the values are wrong.
using Read = std::function<bool()>;

struct Side {
    std::string name;
    std::function<Read(int quantity)> open;  // connects, returns the read
    std::function<void()> close;
};

// Each open makes a new client, as libmodbus's side makes a new context: a
// TCP client's socket serves one connection.
Side ours(std::function<std::shared_ptr<ModbusClient>()> make)
{
    auto client = std::make_shared<std::shared_ptr<ModbusClient>>();
    return {"ours",
            [client, make](int quantity) {
                *client = make();
                (*client)->connect();
                return Read([c = *client, quantity] {
                    const auto values = c->read_holdingregisters(0, static_cast<unsigned>(quantity));
                    return values.size() == static_cast<std::size_t>(quantity) && values.back() == quantity - 1;
                });
            },
            [client] {
                (*client)->close();
                client->reset();
            }};
}

Side oursTcp(int port)
{
    return ours([port] { return std::make_shared<ModbusClient>("127.0.0.1", port); });
}

Side oursRtu(const std::string &path)
{
    return ours([path] {
        auto client = std::make_shared<ModbusClient>(path);
        client->baudrate(57600);
        client->parity(Parity::none);
        client->stopbits(Stopbits::two);
        client->timeout(1.0);
        return client;
    });
}

Side libmodbus(std::function<modbus_t *()> make)
{
    auto ctx = std::make_shared<modbus_t *>(nullptr);
    return {"libmodbus",
            [ctx, make](int quantity) {
                *ctx = make();
                if (!*ctx || modbus_connect(*ctx) != 0)
                    throw std::runtime_error("libmodbus cannot connect");
                return Read([ctx, quantity] {
                    std::uint16_t values[125];
                    return modbus_read_registers(*ctx, 0, quantity, values) == quantity && values[quantity - 1] == quantity - 1;
                });
            },
            [ctx] {
                modbus_close(*ctx);
                modbus_free(*ctx);
                *ctx = nullptr;
            }};
}

modbus_t *libmodbusRtu(const std::string &path)
{
    modbus_t *ctx = modbus_new_rtu(path.c_str(), 57600, 'N', 8, 2);
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 1, 0);
    return ctx;
}

struct Case {
    std::string name;
    int quantity;
    int block;  // reads per client per pair
    int pairs;
    std::function<Side()> ours;
    std::function<Side()> theirs;
};

struct Outcome {
    double medianRatio, minRatio, maxRatio;
    double oursFirstRatio, theirsFirstRatio;  // median of the pairs each client began
    double oursUs, theirsUs;        // median wall time per read
    double oursCpuUs, theirsCpuUs;  // all-thread CPU per read
};

template <typename T>
T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Outcome runCase(const Case &c)
{
    Side sides[2] = {c.ours(), c.theirs()};
    // libmodbus opens first: on a line both clients share, ours then takes
    // the port exclusively (TIOCEXCL) without shutting the other out.
    Read reads[2];
    reads[1] = sides[1].open(c.quantity);
    reads[0] = sides[0].open(c.quantity);
    // Warm up both: first connection, caches, the server's first answers.
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < std::max(3, c.block / 2); ++i)
            if (!reads[s]())
                throw std::runtime_error(c.name + ": " + sides[s].name + " read wrong values");

    std::vector<double> ratios, firstRatios[2], wall[2];
    double cpu[2] = {0, 0};
    for (int p = 0; p < c.pairs; ++p) {
        double took[2];
        const int first = p % 2;
        for (int s : {first, 1 - first}) {
            const double cpu0 = processCpuSeconds();
            const auto t0 = Clock::now();
            for (int i = 0; i < c.block; ++i)
                if (!reads[s]())
                    throw std::runtime_error(c.name + ": " + sides[s].name + " read wrong values");
            took[s] = seconds(Clock::now() - t0);
            cpu[s] += processCpuSeconds() - cpu0;
            wall[s].push_back(took[s] / c.block);
        }
        ratios.push_back(took[0] / took[1]);
        firstRatios[first].push_back(took[0] / took[1]);
    }
    sides[0].close();
    sides[1].close();
    const double n = double(c.pairs) * c.block;
    return {median(ratios),
            *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()),
            firstRatios[0].empty() ? 0.0 : median(firstRatios[0]),
            firstRatios[1].empty() ? 0.0 : median(firstRatios[1]),
            1e6 * median(wall[0]),
            1e6 * median(wall[1]),
            1e6 * cpu[0] / n,
            1e6 * cpu[1] / n};
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 1;
    std::string filter;
    bool sameServer = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--filter") && i + 1 < argc)
            filter = argv[++i];
        else if (!std::strcmp(argv[i], "--same-server"))
            sameServer = true;
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--filter TEXT] [--same-server]\n", argv[0]);
            return 2;
        }
    }

    const std::vector<int> cpus = allowedCpus();
    if (cpus.empty()) {
        std::fprintf(stderr, "cannot read the CPU affinity\n");
        return 1;
    }
    const int clientCpu = cpus[0];
    const int serverCpu = cpus.size() > 1 ? cpus[1] : cpus[0];
    std::string allowed;
    for (int cpu : cpus)
        allowed += (allowed.empty() ? "" : ",") + std::to_string(cpu);
    if (clientCpu == serverCpu)
        std::printf("cpus: only CPU %d allowed: clients and servers share it\n", clientCpu);
    else
        std::printf("cpus: clients on CPU %d, servers on CPU %d (allowed %s)\n", clientCpu, serverCpu,
                    allowed.c_str());
    std::printf("mode: %s\n", sameServer ? "same server (both clients connected to one server, one "
                                            "after the other)"
                                          : "a server per client (two servers set up the same way)");
    std::printf("order: even pairs ours first, odd pairs libmodbus first\n");
    std::fflush(stdout);

    Endpoints at;
    int keepAlive = -1;
    const pid_t servers = startServers(at, keepAlive, clientCpu, serverCpu, sameServer);
    // The server the libmodbus client talks to: its own, or ours.
    const int theirs = sameServer ? 0 : 1;
    // Our serial port wants an event dispatcher on this thread.
    QCoreApplication app(argc, argv);

    const std::vector<Case> cases = {
        {"TCP", 1, 100, 100, [&] { return oursTcp(at.tcpPort[0]); },
         [&] { return libmodbus([&] { return modbus_new_tcp("127.0.0.1", at.tcpPort[theirs]); }); }},
        {"TCP", 100, 100, 100, [&] { return oursTcp(at.tcpPort[0]); },
         [&] { return libmodbus([&] { return modbus_new_tcp("127.0.0.1", at.tcpPort[theirs]); }); }},
        {"RTU 57600 line", 1, 10, 12, [&] { return oursRtu(at.linePath[0]); },
         [&] { return libmodbus([&] { return libmodbusRtu(at.linePath[theirs]); }); }},
        {"RTU 57600 line", 100, 2, 8, [&] { return oursRtu(at.linePath[0]); },
         [&] { return libmodbus([&] { return libmodbusRtu(at.linePath[theirs]); }); }},
        {"RTU pty", 1, 50, 20, [&] { return oursRtu(at.ptyPath[0]); },
         [&] { return libmodbus([&] { return libmodbusRtu(at.ptyPath[theirs]); }); }},
        {"RTU pty", 100, 50, 20, [&] { return oursRtu(at.ptyPath[0]); },
         [&] { return libmodbus([&] { return libmodbusRtu(at.ptyPath[theirs]); }); }},
    };

    std::vector<std::vector<Outcome>> outcomes(cases.size());
    int status = 0;
    try {
        for (int r = 0; r < runs; ++r) {
            for (std::size_t k = 0; k < cases.size(); ++k) {
                const Case &c = cases[k];
                const std::string label = c.name + " " + std::to_string(c.quantity);
                if (!filter.empty() && label.find(filter) == std::string::npos)
                    continue;
                const Outcome o = runCase(c);
                outcomes[k].push_back(o);
                std::printf("run %d  %-18s reg %3d  ratio median %.3f (min %.3f max %.3f; ours first %.3f, "
                            "libmodbus first %.3f)  wall ours %.1f us libmodbus %.1f us  cpu/request ours %.1f us "
                            "libmodbus %.1f us (%.3f)\n",
                            r + 1, c.name.c_str(), c.quantity, o.medianRatio, o.minRatio, o.maxRatio,
                            o.oursFirstRatio, o.theirsFirstRatio, o.oursUs, o.theirsUs, o.oursCpuUs, o.theirsCpuUs,
                            o.oursCpuUs / o.theirsCpuUs);
                std::fflush(stdout);
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }

    if (runs > 1) {
        std::printf("\nover %d runs: min / median / max of each run's figure\n", runs);
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const auto &os = outcomes[k];
            if (os.empty())
                continue;
            auto spread = [&](double Outcome::*field) {
                std::vector<double> v;
                for (const Outcome &o : os)
                    v.push_back(o.*field);
                char text[64];
                std::snprintf(text, sizeof text, "%.3g / %.3g / %.3g", *std::min_element(v.begin(), v.end()),
                              median(v), *std::max_element(v.begin(), v.end()));
                return std::string(text);
            };
            std::vector<double> cpuRatio;
            for (const Outcome &o : os)
                cpuRatio.push_back(o.oursCpuUs / o.theirsCpuUs);
            std::printf("%-18s reg %3d  wall ratio (median of pairs) %s;  pair min %s;  pair max %s;  "
                        "ours first %s;  libmodbus first %s\n",
                        cases[k].name.c_str(), cases[k].quantity, spread(&Outcome::medianRatio).c_str(),
                        spread(&Outcome::minRatio).c_str(), spread(&Outcome::maxRatio).c_str(),
                        spread(&Outcome::oursFirstRatio).c_str(), spread(&Outcome::theirsFirstRatio).c_str());
            std::printf("%-18s          wall us ours %s  libmodbus %s;  cpu us ours %s  libmodbus %s;  cpu ratio "
                        "%.3g / %.3g / %.3g\n",
                        "", spread(&Outcome::oursUs).c_str(), spread(&Outcome::theirsUs).c_str(),
                        spread(&Outcome::oursCpuUs).c_str(), spread(&Outcome::theirsCpuUs).c_str(),
                        *std::min_element(cpuRatio.begin(), cpuRatio.end()), median(cpuRatio),
                        *std::max_element(cpuRatio.begin(), cpuRatio.end()));
        }
    }

    ::close(keepAlive);
    int childStatus = 0;
    waitpid(servers, &childStatus, 0);
    return status;
}

// relay_sim: TK3, TK4 and TK9 relays as Modbus slaves, on an RTU line (a
// serial device or a pseudo-terminal it creates) or behind a TCP gateway.
// The relay behaviour lives in SimBus/RelayModelSim; this file only moves
// bytes with libmodbus and keeps the clock.

#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "SimBus.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

const char *const HELP = R"(Usage: relay_sim [options]

Simulates the thermal protection relays TK3, TK4 and TK9 as Modbus slaves,
holding the registers the supervisory tool polls, at their register
addresses, with their encodings (TK9 temperatures +1000) and defaults;
firmware register 143 of the TK3 and TK4 reads 1536. (The TK9 has its
firmware at register 125, which answers the failure status.)

Transports (one of):
  --pty                  RTU on a new pseudo-terminal pair (the default). The
                         first output line is "pty: <path>"; point the tool
                         (or any Modbus master) at that path. The pair stays
                         usable while masters open and close it.
  --serial PATH          RTU on an existing serial device (or a pty made by
                         socat).
  --tcp [ADDR:]PORT      Modbus TCP gateway (default 127.0.0.1:1502; port 0
                         picks a free one). The first output line is
                         "tcp: <addr>:<port>". Unit identifier 1; holding
                         registers 0 to 99 mirror the tool's register table
                         (register n = table index n: 0-16 TK3, 17-43 TK4,
                         44-99 TK9); a write goes to the relay owning the
                         index. Other units get exception 10.
RTU line settings (--serial; a pty ignores them):
  --baud N               default 57600
  --parity none|even|odd default none
  --stop-bits 1|2        default 2

Relays:
  --tk3 N, --tk4 N, --tk9 N      slave addresses (defaults 3, 5, 7)
  --no-tk3, --no-tk4, --no-tk9   leave a relay off the line
  --time-scale F         relay minutes pass F times faster (trip delay TRD);
                         e.g. 60 makes one minute last one second
  --no-drift             hold measured temperatures exactly at their defaults

Relay behaviour:
  - Measured temperature TEMP_Sn follows a test temperature written to it
    (function 6); writing 0 ends the test. Otherwise it drifts by up to
    0.5 degC around its default over four minutes.
  - Alarm (ST_ATA): set at T >= ATA, cleared at T <= ATA - HDA.
  - Trip: while T >= DTA the countdown bit (ST_PRE_DES) is set; after TRD
    minutes the trip bit (ST_DTA) replaces it. Falling below DTA stops the
    countdown; the trip resets below DTA - 1.0 degC.
  - Ventilation: TK4 ST_TAR per sensor at T >= TAR, off at T <= TAR - HDR;
    RESF = 1 forces it (bit 4). TK9 ST_TAR1/ST_TAR2 per group with TAR1/TAR2
    and HDR; RESF bit 0 forces group 1 on, bit 1 group 2 (bit 15 only).
  - Relay-output bit (bit 8; TK9 bit 15) of every status register is set
    while any of its sensor bits is.
  - Sensors off in ST_SEN raise nothing; a failed sensor raises only its
    ST_FALHA bit and the failure relay bit.
  - Writable: setpoints, hystereses, TRD, RESF, TEMP, ST_SEN. Status and
    firmware registers and addresses outside the map answer exception 2
    (illegal data address); other function codes than 3, 6, 16 exception 1.

Fault injection:
  --fail MODEL:SENSOR    sensor failure, e.g. --fail TK4:2 (repeatable)
  --silent MODEL         the relay never answers (TCP: requests that touch
                         its registers go unanswered) (repeatable)
  --answer-ffff MODEL:REGISTER
                         reads of that register answer 65535, e.g.
                         --answer-ffff TK3:29 (repeatable)
  --delay MS             every answer leaves MS milliseconds late
  --bad-crc N            every Nth RTU answer carries a wrong CRC

Other:
  --verbose              log every request and answer on stderr
  --help                 this text

MODEL is TK3, TK4 or TK9. SIGINT or SIGTERM ends the program; so does the
loss of its line (device removed, end of file, I/O error).
)";

struct Options {
    enum class Mode { Pty, Serial, Tcp } mode = Mode::Pty;
    std::string device;
    int baud = 57600;
    char parity = 'N';
    int stopBits = 2;
    std::string tcpAddress = "127.0.0.1";
    int tcpPort = 1502;
    int slave[3] = {DEFAULT_ADDRESS_TK3, DEFAULT_ADDRESS_TK4, DEFAULT_ADDRESS_TK9};
    bool present[3] = {true, true, true};
    double timeScale = 1.0;
    bool drift = true;
    std::vector<std::pair<int, int>> failures;  // model, 0-based sensor
    std::vector<int> silent;
    std::vector<std::pair<int, int>> ffff;  // model, register address
    int delayMs = 0;
    int badCrcEvery = 0;
    bool verbose = false;
};

[[noreturn]] void usageError(const std::string &message)
{
    std::fprintf(stderr, "relay_sim: %s (see --help)\n", message.c_str());
    std::exit(2);
}

int modelSlot(const std::string &name)
{
    std::string n = name;
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::toupper(c); });
    if (n == "TK3")
        return 0;
    if (n == "TK4")
        return 1;
    if (n == "TK9")
        return 2;
    usageError("unknown relay model '" + name + "'");
}

const RelayModel &modelOfSlot(int slot)
{
    return slot == 0 ? relayTK3() : slot == 1 ? relayTK4() : relayTK9();
}

long number(const std::string &text, long low, long high, const char *what)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno || end == text.c_str() || *end || v < low || v > high)
        usageError(std::string("bad ") + what + " '" + text + "'");
    return v;
}

std::pair<int, std::string> modelAndRest(const std::string &arg)
{
    const auto colon = arg.find(':');
    if (colon == std::string::npos)
        usageError("expected MODEL:NUMBER, got '" + arg + "'");
    return {modelSlot(arg.substr(0, colon)), arg.substr(colon + 1)};
}

Options parseOptions(int argc, char **argv)
{
    Options o;
    auto value = [&](int &i) -> std::string {
        if (i + 1 >= argc)
            usageError(std::string(argv[i]) + " needs a value");
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(HELP, stdout);
            std::exit(0);
        } else if (a == "--pty") {
            o.mode = Options::Mode::Pty;
        } else if (a == "--serial") {
            o.mode = Options::Mode::Serial;
            o.device = value(i);
        } else if (a == "--tcp") {
            o.mode = Options::Mode::Tcp;
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                const std::string v = value(i);
                const auto colon = v.rfind(':');
                if (colon != std::string::npos) {
                    o.tcpAddress = v.substr(0, colon);
                    o.tcpPort = static_cast<int>(number(v.substr(colon + 1), 0, 65535, "port"));
                } else {
                    o.tcpPort = static_cast<int>(number(v, 0, 65535, "port"));
                }
            }
        } else if (a == "--baud") {
            o.baud = static_cast<int>(number(value(i), 50, 4000000, "baud rate"));
        } else if (a == "--parity") {
            const std::string p = value(i);
            if (p == "none")
                o.parity = 'N';
            else if (p == "even")
                o.parity = 'E';
            else if (p == "odd")
                o.parity = 'O';
            else
                usageError("parity must be none, even or odd");
        } else if (a == "--stop-bits") {
            o.stopBits = static_cast<int>(number(value(i), 1, 2, "stop bits"));
        } else if (a == "--tk3" || a == "--tk4" || a == "--tk9") {
            o.slave[modelSlot(a.substr(2))] = static_cast<int>(number(value(i), 1, 247, "slave address"));
        } else if (a == "--no-tk3" || a == "--no-tk4" || a == "--no-tk9") {
            o.present[modelSlot(a.substr(5))] = false;
        } else if (a == "--time-scale") {
            const std::string v = value(i);
            char *end = nullptr;
            o.timeScale = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end || !(o.timeScale > 0))
                usageError("bad time scale '" + v + "'");
        } else if (a == "--no-drift") {
            o.drift = false;
        } else if (a == "--fail") {
            const auto [slot, rest] = modelAndRest(value(i));
            const int sensors = modelOfSlot(slot).sensorCount;
            o.failures.emplace_back(slot, static_cast<int>(number(rest, 1, sensors, "sensor")) - 1);
        } else if (a == "--silent") {
            o.silent.push_back(modelSlot(value(i)));
        } else if (a == "--answer-ffff") {
            const auto [slot, rest] = modelAndRest(value(i));
            o.ffff.emplace_back(slot, static_cast<int>(number(rest, 0, 65535, "register")));
        } else if (a == "--delay") {
            o.delayMs = static_cast<int>(number(value(i), 0, 60000, "delay"));
        } else if (a == "--bad-crc") {
            o.badCrcEvery = static_cast<int>(number(value(i), 1, 1000000, "count"));
        } else if (a == "--verbose") {
            o.verbose = true;
        } else {
            usageError("unknown option '" + a + "'");
        }
    }
    for (int a = 0; a < 3; ++a) {
        for (int b = a + 1; b < 3; ++b) {
            if (o.present[a] && o.present[b] && o.slave[a] == o.slave[b])
                usageError("two relays at slave address " + std::to_string(o.slave[a]));
        }
    }
    return o;
}

void buildBus(const Options &o, SimBus &bus)
{
    for (int slot = 0; slot < 3; ++slot) {
        if (!o.present[slot])
            continue;
        RelayModelSim &relay = bus.addRelay(modelOfSlot(slot), o.slave[slot]);
        relay.setSecondsPerMinute(60.0 / o.timeScale);
        relay.setDrift(o.drift);
    }
    for (const auto &[slot, sensor] : o.failures) {
        if (RelayModelSim *r = bus.relayOfModel(modelOfSlot(slot).model))
            r->setSensorFailed(sensor, true);
    }
    for (int slot : o.silent)
        bus.setSilent(modelOfSlot(slot).model, true);
    for (const auto &[slot, address] : o.ffff)
        bus.setAnswersFfff(modelOfSlot(slot).model, address);
}

std::string hex(const std::uint8_t *data, std::size_t n)
{
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", data[i]);
        s += b;
    }
    return s;
}

using Clock = std::chrono::steady_clock;

// Advances the relays by the real time since the last call.
class Pacer {
public:
    explicit Pacer(SimBus &bus) : m_bus(bus), m_last(Clock::now()) {}
    void tick()
    {
        const auto now = Clock::now();
        m_bus.step(std::chrono::duration<double>(now - m_last).count());
        m_last = now;
    }

private:
    SimBus &m_bus;
    Clock::time_point m_last;
};

void pause(int ms)
{
    if (ms > 0 && !g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A partial request older than this is line noise and is dropped; a pty
// delivers a request in one piece, a serial line within a few milliseconds.
constexpr auto FRAME_GAP = std::chrono::milliseconds(50);
// A master that died with the port open (QSerialPort sets TIOCEXCL) would
// otherwise lock every later opener out: the pty never sees its last close
// while the simulator holds the slave side.
constexpr auto RELEASE_EXCLUSIVE_AFTER = std::chrono::seconds(1);
constexpr int POLL_MS = 50;

int serveRtu(const Options &o, SimBus &bus)
{
    int fd = -1;
    int heldSlave = -1;
    modbus_t *ctx = nullptr;

    if (o.mode == Options::Mode::Pty) {
        int master = -1;
        char name[256] = {};
        termios tio{};
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD | CSTOPB;
        cfsetispeed(&tio, B57600);
        cfsetospeed(&tio, B57600);
        if (openpty(&master, &heldSlave, name, &tio, nullptr) != 0) {
            std::perror("relay_sim: openpty");
            return 1;
        }
        // Holding the slave side open keeps the pair alive while masters
        // come and go (the tool closes the port at every Stop).
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(heldSlave, F_SETFD, FD_CLOEXEC);
        ctx = modbus_new_rtu(name, o.baud, o.parity, 8, o.stopBits);
        if (!ctx) {
            std::fprintf(stderr, "relay_sim: %s\n", modbus_strerror(errno));
            return 1;
        }
        modbus_set_socket(ctx, master);
        fd = master;
        std::printf("pty: %s\n", name);
    } else {
        ctx = modbus_new_rtu(o.device.c_str(), o.baud, o.parity, 8, o.stopBits);
        if (!ctx || modbus_connect(ctx) == -1) {
            std::fprintf(stderr, "relay_sim: cannot open %s: %s\n", o.device.c_str(), modbus_strerror(errno));
            if (ctx)
                modbus_free(ctx);
            return 1;
        }
        fd = modbus_get_socket(ctx);
        std::printf("serial: %s %d %c%d%d\n", o.device.c_str(), o.baud, o.parity, 8, o.stopBits);
    }
    for (RelayModelSim *r : bus.relays()) {
        const RelayModel &m = r->model();
        const int slave = m.model == EQ_TK3 ? o.slave[0] : m.model == EQ_TK4 ? o.slave[1] : o.slave[2];
        std::printf("%s at slave %d\n", m.name, slave);
    }
    std::fflush(stdout);

    Pacer pacer(bus);
    Bytes buffer;
    auto lastByte = Clock::now();
    bool exclusiveReleased = false;
    long answers = 0;
    int rc = 0;

    while (!g_stop) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, POLL_MS);
        pacer.tick();
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::perror("relay_sim: poll");
            rc = 1;
            break;
        }
        const auto now = Clock::now();
        if (!buffer.empty() && now - lastByte > FRAME_GAP)
            buffer.clear();
        if (heldSlave >= 0 && !exclusiveReleased && now - lastByte > RELEASE_EXCLUSIVE_AFTER) {
            ioctl(heldSlave, TIOCNXCL);
            exclusiveReleased = true;
        }
        if (ready == 0)
            continue;
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) {
            std::fprintf(stderr, "relay_sim: line closed\n");
            break;
        }
        std::uint8_t chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) {
            std::fprintf(stderr, "relay_sim: end of line\n");
            break;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            std::fprintf(stderr, "relay_sim: line lost: %s\n", std::strerror(errno));
            break;
        }
        buffer.insert(buffer.end(), chunk, chunk + n);
        lastByte = now;
        exclusiveReleased = false;

        while (!buffer.empty()) {
            const int length = rtuRequestLength(buffer.data(), buffer.size());
            if (length < 0) {
                // Unknown function: its end cannot be told; wait for silence.
                buffer.clear();
                break;
            }
            if (length == 0 || buffer.size() < static_cast<std::size_t>(length))
                break;
            const Bytes frame(buffer.begin(), buffer.begin() + length);
            buffer.erase(buffer.begin(), buffer.begin() + length);
            const std::uint16_t crc = modbusCrc16(frame.data(), length - 2);
            if (frame[length - 2] != (crc & 0xFF) || frame[length - 1] != (crc >> 8)) {
                if (o.verbose)
                    std::fprintf(stderr, "bad crc: %s\n", hex(frame.data(), frame.size()).c_str());
                continue;  // a relay ignores a damaged request
            }
            const Bytes request(frame.begin(), frame.end() - 2);
            const std::optional<Bytes> answer = bus.answerRtu(request);
            if (o.verbose)
                std::fprintf(stderr, "rx %s-> %s\n", hex(frame.data(), frame.size()).c_str(),
                             answer ? hex(answer->data(), answer->size()).c_str() : "(no answer)");
            if (!answer)
                continue;
            pause(o.delayMs);
            ++answers;
            if (o.badCrcEvery > 0 && answers % o.badCrcEvery == 0) {
                Bytes out = *answer;
                const std::uint16_t good = modbusCrc16(out.data(), out.size());
                const std::uint16_t bad = static_cast<std::uint16_t>(good ^ 0xFFFF);
                out.push_back(static_cast<std::uint8_t>(bad & 0xFF));
                out.push_back(static_cast<std::uint8_t>(bad >> 8));
                if (write(fd, out.data(), out.size()) < 0 && o.verbose)
                    std::perror("relay_sim: write");
            } else if (modbus_send_raw_request(ctx, answer->data(), static_cast<int>(answer->size())) == -1) {
                if (o.verbose)
                    std::fprintf(stderr, "relay_sim: send: %s\n", modbus_strerror(errno));
            }
        }
    }

    if (o.mode == Options::Mode::Pty) {
        modbus_free(ctx);
        close(fd);
        close(heldSlave);
    } else {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    return rc;
}

int serveTcp(const Options &o, SimBus &bus)
{
    modbus_t *ctx = modbus_new_tcp(o.tcpAddress.c_str(), o.tcpPort);
    if (!ctx) {
        std::fprintf(stderr, "relay_sim: %s\n", modbus_strerror(errno));
        return 1;
    }
    int listenFd = modbus_tcp_listen(ctx, 4);
    if (listenFd == -1) {
        std::fprintf(stderr, "relay_sim: cannot listen on %s:%d: %s\n", o.tcpAddress.c_str(), o.tcpPort,
                     modbus_strerror(errno));
        modbus_free(ctx);
        return 1;
    }
    fcntl(listenFd, F_SETFD, FD_CLOEXEC);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(listenFd, reinterpret_cast<sockaddr *>(&bound), &len);
    std::printf("tcp: %s:%d\n", o.tcpAddress.c_str(), ntohs(bound.sin_port));
    std::printf("gateway unit %d, registers 0-%d\n", SimBus::GATEWAY_UNIT, SimBus::GATEWAY_REGISTERS - 1);
    std::fflush(stdout);

    Pacer pacer(bus);
    std::vector<int> clients;
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    int rc = 0;

    while (!g_stop) {
        std::vector<pollfd> fds{{listenFd, POLLIN, 0}};
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        const int ready = poll(fds.data(), fds.size(), POLL_MS);
        pacer.tick();
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::perror("relay_sim: poll");
            rc = 1;
            break;
        }
        if (ready == 0)
            continue;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            std::fprintf(stderr, "relay_sim: listening socket lost\n");
            break;
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const int c = fds[i].fd;
            modbus_set_socket(ctx, c);
            const int n = modbus_receive(ctx, query);
            if (n <= 0) {
                if (n < 0) {
                    close(c);
                    clients.erase(std::find(clients.begin(), clients.end(), c));
                }
                continue;
            }
            const int header = modbus_get_header_length(ctx);
            const Bytes pdu(query + header, query + n);
            const std::optional<Bytes> answer = bus.answerGateway(query[header - 1], pdu);
            if (o.verbose)
                std::fprintf(stderr, "rx %s-> %s\n", hex(query, n).c_str(),
                             answer ? hex(answer->data(), answer->size()).c_str() : "(no answer)");
            if (!answer)
                continue;
            pause(o.delayMs);
            // MBAP header: the request's transaction and unit, our length.
            Bytes out(query, query + header);
            out[2] = 0;
            out[3] = 0;
            const std::size_t length = answer->size() + 1;
            out[4] = static_cast<std::uint8_t>(length >> 8);
            out[5] = static_cast<std::uint8_t>(length & 0xFF);
            out.insert(out.end(), answer->begin(), answer->end());
            if (send(c, out.data(), out.size(), MSG_NOSIGNAL) < 0 && o.verbose)
                std::perror("relay_sim: send");
        }
        if (fds[0].revents & POLLIN) {
            int s = listenFd;
            const int c = modbus_tcp_accept(ctx, &s);
            if (c >= 0) {
                fcntl(c, F_SETFD, FD_CLOEXEC);
                clients.push_back(c);
            }
        }
    }

    for (int c : clients)
        close(c);
    close(listenFd);
    modbus_free(ctx);
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    SimBus bus;
    buildBus(options, bus);
    if (bus.relays().empty())
        usageError("no relay left on the line");

    const int rc = options.mode == Options::Mode::Tcp ? serveTcp(options, bus) : serveRtu(options, bus);
    if (g_stop)
        std::fprintf(stderr, "relay_sim: stopped\n");
    return rc;
}

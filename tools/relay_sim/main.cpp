// relay_sim: TK3, TK4 and TK9 relays as Modbus slaves, on an RTU line (a
// serial device or a pseudo-terminal it creates) or behind a TCP gateway,
// with faults switched in and out from its standard input while it runs.
// The relay behaviour lives in SimBus/RelayModelSim, the faults in
// LineFaults/SimControl, the lines in RtuLine/TcpGateway; this file parses
// the options and runs the one loop that keeps the clock, the line and the
// operator's commands going together.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "LineFaults.h"
#include "RtuLine.h"
#include "SimBus.h"
#include "SimControl.h"
#include "TcpGateway.h"

namespace {

// The one thing the signal handler touches. volatile sig_atomic_t is the type a handler may write
// while the main flow reads it; the loop in serve() looks at it once per round.
volatile sig_atomic_t g_stop = 0;

// Just raises the flag: printing or closing the line here would call functions that are not
// allowed inside a signal handler, so that work waits until the loop has ended.
void onSignal(int)
{
    g_stop = 1;
}

// Plain text, not filled in from the code: a new default in Options, such as the TCP port 1502, or
// a new option in parseOptions has to be repeated here by hand. Being a raw string, it ends at the
// first closing parenthesis followed directly by a double quote, so the text must not contain that
// pair.
const char *const HELP = R"(Usage: relay_sim [options]

Simulates the thermal protection relays TK3, TK4 and TK9 as Modbus slaves,
holding the registers the supervisory tool polls, at their register
addresses, with their encodings (TK9 temperatures +1000) and defaults;
firmware register 143 of the TK3 and TK4 reads 1536 (--firmware changes
it). (The TK9 has its firmware at register 125, which answers the failure
status.)

Transports (one of):
  --pty                  RTU on a new pseudo-terminal pair (the default). The
                         first output line is "pty: <path>"; point the tool
                         (or any Modbus master) at that path. The pair stays
                         usable while masters open and close it.
  --link PATH            with --pty: keep the symbolic link PATH pointing at
                         the current pseudo-terminal (made at start, moved by
                         "back", removed by "vanish" and at the end); point
                         the tool at PATH.
  --serial PATH          RTU on an existing serial device (or a pty made by
                         socat).
  --tcp [ADDR:]PORT      Modbus TCP gateway (default 127.0.0.1:1502; port 0
                         picks a free one). The first output line is
                         "tcp: <addr>:<port>". Unit identifier 1; holding
                         registers 0 to 99 mirror the tool's register table
                         (register n = table index n: 0-16 TK3, 17-43 TK4,
                         44-99 TK9); a write goes to the relay owning the
                         index. Other units get exception 10.
RTU line settings (--serial; on a pty only when given: a request sent
while the master's port is set otherwise goes unanswered, as a relay set
to other line settings hears only noise; a pty tells odd parity from
the others, not even from none):
  --baud N               default 57600
  --parity none|even|odd default none
  --stop-bits 1|2        default 2
  --answer-silence MS|auto   every answer starts MS ms (fractions to the
                         microsecond: 1.75) after the request's last byte,
                         the silence a real relay leaves before it answers;
                         auto: 3.5 characters of 11 bits at the line's baud
                         (--baud, default 57600), 1.75 ms above 19200 baud.
                         Off by default: the answer leaves at once. A
                         --delay comes on top. Also the command
                         "answer-silence MS|auto|off" on standard input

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
  - Hystereses (HDA, HDR) carry no temperature offset and are signed 16-bit
    values: 65486 is -5.0 degC (the TK9 takes them down to -50.0 degC). A
    negative one puts the reset point above the setpoint, and the state
    then follows T >= setpoint alone.
  - Relay-output bit (bit 8; TK9 bit 15) of every status register is set
    while any of its sensor bits is.
  - Sensors off in ST_SEN raise nothing; a failed sensor raises only its
    ST_FALHA bit and the failure relay bit.
  - Writable: setpoints, hystereses, TRD, RESF, TEMP, ST_SEN. Status and
    firmware registers and addresses outside the map answer exception 2
    (illegal data address); function 8 (diagnostics) sub-function 0 is
    echoed, its other sub-functions and function codes other than 3, 6, 8,
    16 answer exception 1. The gateway itself echoes function 8 at unit 1.
    (--no-diagnostics silences function 8.)

Faults. Each is a start option and the same words as a command line on
standard input while the simulator runs (0 or off switches it off):
  option                 command                 effect
  --delay MS             delay MS                every answer leaves MS ms
                         late; requests keep coming in meanwhile and are
                         answered in their order, each one late
  --wrong-slave N        wrong-slave N           RTU answers carry slave
                         address N (valid CRC); TCP answers unit N
  --trailing N           trailing N              N garbage bytes follow
                         every RTU answer
  --write-exception CODE write-exception CODE    every write (function 6,
                         16) is answered with exception CODE and not applied
                         (11: gateway target failed to respond)
  --close-after N        close-after N           TCP: the gateway closes
                         each connection after it answered N requests
  --bad-crc N            bad-crc N               every Nth RTU answer
                         carries a wrong CRC
  --twice MS             twice MS                every answer is sent a
                         second time, byte for byte, MS ms after it left
                         (on top of any delay), as a repeater or a bad
                         converter does; TCP: the same frame, transaction
                         id and all. The copy holds no later answer back
  --silent MODEL         silent MODEL on|off     the relay never answers
                         (TCP: requests that touch its registers go
                         unanswered); MODEL may be ALL (repeatable)
  --fail MODEL:SENSOR    fail MODEL:SENSOR on|off   sensor failure, e.g.
                         TK4:2 (repeatable); also under a test temperature,
                         which stays in force, so in the middle of a test
  --no-alarm MODEL:SENSOR  no-alarm MODEL:SENSOR on|off   the sensor's
                         alarm never sets (everything else works)
  --no-vent MODEL:SENSOR   no-vent MODEL:SENSOR on|off    the sensor never
                         starts the ventilation (TK4, TK9: both groups)
  --trip-late MODEL:PERCENT  trip-late MODEL:PERCENT      every trip comes
                         PERCENT of TRD late (50: 3 min for a 2 min TRD);
                         MODEL may be ALL; 0 switches it off
  --trip-early MODEL:PERCENT trip-early MODEL:PERCENT     every trip comes
                         PERCENT of TRD early (50: 1 min for a 2 min TRD;
                         100: at once, no countdown bit, as with TRD 0);
                         PERCENT up to 100. trip-late and trip-early are one
                         setting of the relay: the last one given holds,
                         either at 0 takes it away
  --trip-instant MODEL   trip-instant MODEL on|off  the trip bit sets as
                         soon as T >= DTA, whatever TRD (or trip-late/-early)
                         says; the countdown bit never shows. MODEL may be ALL
  --pickup-early MODEL:TENTHS  pickup-early MODEL:TENTHS  alarm,
                         ventilation and trip act TENTHS tenths of a degree
                         below their setpoints, on every sensor (50: the
                         alarm at ATA - 5.0 degC); the reset points move
                         alike. TENTHS up to 1000 (as for pickup-late,
                         reset-late, reset-early); MODEL may be ALL; 0
                         switches it off
  --pickup-late MODEL:TENTHS   pickup-late MODEL:TENTHS   the same, above
                         the setpoints. pickup-early and pickup-late are one
                         setting of the relay, as trip-late and trip-early
  --reset-late MODEL:TENTHS    reset-late MODEL:TENTHS    alarm and
                         ventilation reset only TENTHS tenths below the
                         point their hysteresis gives (ATA - HDA, TAR - HDR):
                         the hysteresis too wide. The trip's band stays
  --reset-early MODEL:TENTHS   reset-early MODEL:TENTHS   they reset TENTHS
                         tenths above it: the hysteresis too narrow (one
                         setting with reset-late)
  --refuse-test MODEL    refuse-test MODEL on|off   writes of test
                         temperatures (TEMP_Sn) answer exception 3 (illegal
                         data value) and change nothing, not even a 0 that
                         would end a test; MODEL may be ALL
                         measure MODEL:SENSOR TENTHS   the sensor's own
                         measurement from now on (TENTHS of a degree,
                         -500 to 2500, the TK9's offset added), as a
                         warming transformer would give it; a test
                         temperature in force still overrides it
  --firmware MODEL VALUE firmware MODEL VALUE     the firmware register
                         (143) of the TK3 or TK4 reads VALUE (0 to 65535)
                         instead of 1536; firmware MODEL 1536 puts it back
  --answer-ffff MODEL:REGISTER  answer-ffff MODEL:REGISTER on|off
                         reads of that register answer 65535, e.g. TK3:29
                         (repeatable)
  --twin MODEL           twin MODEL on|off       RTU only: a second relay of
                         the model answers at the same slave address, its
                         frame right after the first one's last byte; it
                         reads every value 7 higher (never 65535: 65528
                         reads 0) and sees every write; silent silences
                         both. MODEL may be ALL (repeatable)
  --no-diagnostics       no-diagnostics on|off   every relay and the
                         gateway ignore function 8 and stay silent, as
                         slaves that know only functions 3 and 6 do
  --echo                 echo on|off             RTU only: every byte the
                         master sends comes back to it at once, ahead of
                         any answer, as from a two-wire RS-485 converter
                         without echo suppression; a silent relay leaves
                         only the echo
                         vanish                  the line goes away: the
                         pty pair is closed (an open port sees a hang-up)
                         and the --link removed; the gateway stops
                         listening and drops its connections
                         back                    the line comes back: a new
                         pty, the --link pointed at it, or the gateway
                         listening on the same port; prints the new
                         "pty: <path>" or "tcp: <addr>:<port>" line first
                         status                  the faults in force
Every command line is answered with one line on standard output once it is
in force: "ok: <the command>" ("ok: status: <faults>" for status), or
"error: <why>". Empty lines and lines starting with # are ignored. The end
of standard input ends only the commands, not the simulator.

Other:
  --verbose              log every request and answer on stderr
  --help                 this text

MODEL is TK3, TK4 or TK9. fail, no-alarm, no-vent, twin and the faults from
trip-late to firmware refuse a relay that is not on the line; with ALL they
go to the relays that are. SIGINT or SIGTERM ends the program; so does the
loss of a --serial line (device removed, end of file, I/O error).
)";

// The result of parseOptions. slave and present are indexed by the same slot, 0 for TK3, 1 for TK4
// and 2 for TK9, as modelSlot gives it and modelOfSlot and listRelays read it.
struct Options {
    enum class Mode { Pty, Serial, Tcp } mode = Mode::Pty;
    RtuSettings rtu;
    std::string tcpAddress = "127.0.0.1";
    int tcpPort = 1502;
    int slave[3] = {DEFAULT_ADDRESS_TK3, DEFAULT_ADDRESS_TK4, DEFAULT_ADDRESS_TK9};
    bool present[3] = {true, true, true};
    double timeScale = 1.0;
    bool drift = true;
    // Fault options, as the commands that switch them on.
    std::vector<std::string> faultCommands;
    bool verbose = false;
};

// Exits with status 2, which sets a wrong command line apart from the status 1 of a line that
// cannot be opened. std::exit does not run the destructors of main's locals, so this is for use
// before the line is opened; all present callers run before that.
[[noreturn]] void usageError(const std::string &message)
{
    std::fprintf(stderr, "relay_sim: %s (see --help)\n", message.c_str());
    std::exit(2);
}

// Accepts names that stand for exactly one model: an unknown name gives an empty list and ALL
// gives three, and both end in the usage error.
int modelSlot(const std::string &name)
{
    const std::vector<int> models = modelsNamed(name);
    if (models.size() == 1)
        return models[0] == EQ_TK3 ? 0 : models[0] == EQ_TK4 ? 1 : 2;
    usageError("unknown relay model '" + name + "'");
}

const RelayModel &modelOfSlot(int slot)
{
    return slot == 0 ? relayTK3() : slot == 1 ? relayTK4() : relayTK9();
}

// Accepts a whole decimal number from low to high, both included, and ends the program for
// anything else. The caller's cast to int relies on that range.
long number(const std::string &text, long low, long high, const char *what)
{
    char *end = nullptr;
    // strtol reports overflow through errno and never clears it, so an old error would otherwise
    // be taken for a bad number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // end still at the start means there were no digits at all, as in an empty text; a character
    // left at end means something follows the number, as in 12x.
    if (errno || end == text.c_str() || *end || v < low || v > high)
        usageError(std::string("bad ") + what + " '" + text + "'");
    return v;
}

// Walks the arguments once, left to right, so the last of several transport options decides the
// mode. Checks that involve more than one option come after the loop, where their order no longer
// matters. Fault options are not interpreted here: they are turned into command lines, which
// buildBus hands to the same parser the operator's input goes through.
Options parseOptions(int argc, char **argv)
{
    Options o;
    // Moves i on to the value it returns, so the loop does not take the value for an option. It
    // takes whatever comes next, even a text starting with a dash, which lets negative numbers
    // reach the check in number().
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
        } else if (a == "--link") {
            o.rtu.link = value(i);
        } else if (a == "--serial") {
            o.mode = Options::Mode::Serial;
            o.rtu.device = value(i);
        } else if (a == "--tcp") {
            o.mode = Options::Mode::Tcp;
            // The value is optional: at the end of the arguments, or before another option, the
            // default address and port stay.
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
            o.rtu.baud = static_cast<int>(number(value(i), 50, 4000000, "baud rate"));
            // Records that the operator named a line setting, even if it equals the default; a
            // pseudo-terminal holds its master to the settings only in that case.
            o.rtu.keepLineSettings = true;
        } else if (a == "--parity") {
            const std::string p = value(i);
            if (p == "none")
                o.rtu.parity = 'N';
            else if (p == "even")
                o.rtu.parity = 'E';
            else if (p == "odd")
                o.rtu.parity = 'O';
            else
                usageError("parity must be none, even or odd");
            o.rtu.keepLineSettings = true;
        } else if (a == "--stop-bits") {
            o.rtu.stopBits = static_cast<int>(number(value(i), 1, 2, "stop bits"));
            o.rtu.keepLineSettings = true;
        } else if (a == "--tk3" || a == "--tk4" || a == "--tk9") {
            // Dropping the two dashes leaves the model name, tk3 for example, which modelSlot
            // turns into the slot. 1 to 247 are the addresses Modbus allows for a single slave; 0
            // is broadcast.
            o.slave[modelSlot(a.substr(2))] = static_cast<int>(number(value(i), 1, 247, "slave address"));
        } else if (a == "--no-tk3" || a == "--no-tk4" || a == "--no-tk9") {
            // Five characters make up the prefix before the model name.
            o.present[modelSlot(a.substr(5))] = false;
        } else if (a == "--time-scale") {
            const std::string v = value(i);
            char *end = nullptr;
            o.timeScale = std::strtod(v.c_str(), &end);
            // Written as a negated comparison so that NaN is refused as well, since every
            // comparison with it is false. Zero must not pass because buildBus divides by this
            // value.
            if (end == v.c_str() || *end || !(o.timeScale > 0))
                usageError("bad time scale '" + v + "'");
        } else if (a == "--no-drift") {
            o.drift = false;
        } else if (a == "--delay" || a == "--wrong-slave" || a == "--trailing" || a == "--write-exception"
                   || a == "--close-after" || a == "--bad-crc" || a == "--twice" || a == "--answer-silence") {
            // The option without its dashes is the command word, so --delay 200 becomes the
            // command delay 200. A bad value is found when buildBus applies it.
            o.faultCommands.push_back(a.substr(2) + " " + value(i));
        } else if (a == "--trip-late" || a == "--trip-early" || a == "--pickup-early" || a == "--pickup-late"
                   || a == "--reset-late" || a == "--reset-early") {
            o.faultCommands.push_back(a.substr(2) + " " + value(i));
        } else if (a == "--silent" || a == "--fail" || a == "--answer-ffff" || a == "--no-alarm" || a == "--no-vent"
                   || a == "--twin" || a == "--trip-instant" || a == "--refuse-test") {
            // These commands are switches and need the closing word: --fail TK4:2 becomes fail
            // TK4:2 on.
            o.faultCommands.push_back(a.substr(2) + " " + value(i) + " on");
        } else if (a == "--firmware") {
            // Taken in a statement of its own because the order in which two value(i) calls inside
            // one expression run is not fixed, and model and value could change places.
            const std::string model = value(i);
            o.faultCommands.push_back("firmware " + model + " " + value(i));
        } else if (a == "--no-diagnostics" || a == "--echo") {
            o.faultCommands.push_back(a.substr(2) + " on");
        } else if (a == "--verbose") {
            o.verbose = true;
        } else {
            usageError("unknown option '" + a + "'");
        }
    }
    // Relays left off the line do not count: --no-tk3 --tk4 3 is accepted although slot 0 still
    // holds address 3. Each pair is compared once.
    for (int a = 0; a < 3; ++a) {
        for (int b = a + 1; b < 3; ++b) {
            if (o.present[a] && o.present[b] && o.slave[a] == o.slave[b])
                usageError("two relays at slave address " + std::to_string(o.slave[a]));
        }
    }
    // Checked after the loop so that --link may stand before or after the transport option.
    if (!o.rtu.link.empty() && o.mode != Options::Mode::Pty)
        usageError("--link goes with the pseudo-terminal (--pty)");
    o.rtu.pty = o.mode == Options::Mode::Pty;
    o.rtu.verbose = o.verbose;
    return o;
}

LineKind lineKind(const Options &o)
{
    return o.mode == Options::Mode::Tcp ? LineKind::Tcp : LineKind::Rtu;
}

// Puts the relays on the bus first and applies the fault commands afterwards, because commands
// that name a relay are refused while it is not on the line. The commands run in the order given,
// so of two that set the same thing the last one holds.
void buildBus(const Options &o, SimBus &bus, LineFaults &faults)
{
    for (int slot = 0; slot < 3; ++slot) {
        if (!o.present[slot])
            continue;
        RelayModelSim &relay = bus.addRelay(modelOfSlot(slot), o.slave[slot]);
        // How many real seconds one relay minute takes: the default scale 1 gives 60, a scale of
        // 60 gives 1, and a trip delay of 2 minutes then passes in 2 seconds.
        relay.setSecondsPerMinute(60.0 / o.timeScale);
        relay.setDrift(o.drift);
    }
    for (const std::string &command : o.faultCommands) {
        const CommandResult r = applyCommand(command, bus, faults, lineKind(o));
        // A start option that cannot take effect ends the program instead of being left out. The
        // message shows the command with its dashes put back, so a switch appears with its added
        // on.
        if (r.kind != CommandResult::Kind::Applied)
            usageError("--" + command + ": " + r.error);
    }
}

using Clock = std::chrono::steady_clock;

// Advances the relays by the real time since the last call.
class Pacer {
public:
    // Time counts from construction. serve() makes the pacer when the line is already open, so the
    // time spent starting up is not passed on to the relays.
    explicit Pacer(SimBus &bus) : m_bus(bus), m_last(Clock::now()) {}
    void tick()
    {
        // The clock is read once and used both as the end of this step and as the start of the
        // next, so no time is lost between calls, however unevenly they come. A round of 50 ms
        // steps the relays by 0.05 s.
        const auto now = Clock::now();
        m_bus.step(std::chrono::duration<double>(now - m_last).count());
        m_last = now;
    }

private:
    SimBus &m_bus;
    Clock::time_point m_last;
};

// The operator's command lines from standard input, read only when poll says
// there is something, so the loop never waits on them.
class CommandReader {
public:
    // Reading a terminal from the background would stop the process
    // (SIGTTIN is ignored, so it would fail instead): only the foreground
    // job reads its terminal.
    bool wanted() const { return m_open && (!isatty(STDIN_FILENO) || foreground()); }

    // The complete lines that arrived; at the end of input also the last,
    // unfinished one, and reading stops.
    std::vector<std::string> take(short revents)
    {
        std::vector<std::string> lines;
        // Standard input was closed before or during the run; without giving it up, poll would
        // report it at once in each round and the loop would spin.
        if (revents & POLLNVAL) {
            m_open = false;
            return lines;
        }
        char chunk[512];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        // EIO: sent to the background since the poll, or the terminal is gone.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || (errno == EIO && !foreground())))
            return lines;
        // End of input, or an error that waiting will not cure. Clearing m_open makes wanted()
        // false from here on, so the descriptor is no longer polled, while the simulator itself
        // keeps running.
        if (n <= 0) {
            m_open = false;
            if (!m_partial.empty())
                lines.push_back(m_partial);
            m_partial.clear();
            return lines;
        }
        // A read need not end at a line's end. If it brings "delay 100" with its newline and then
        // "sta", the first is returned and "sta" waits here for the rest.
        m_partial.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = m_partial.find('\n')) != std::string::npos) {
            lines.push_back(m_partial.substr(0, end));
            m_partial.erase(0, end + 1);
        }
        // Keeps input without newlines from growing the buffer without bound: once more than 4096
        // bytes are pending they are handed over as one line, and what follows starts a new one.
        if (m_partial.size() > MAX_LINE) {
            lines.push_back(m_partial);
            m_partial.clear();
        }
        return lines;
    }

private:
    // tcgetpgrp fails with -1 when standard input is not a terminal, which compares as background;
    // wanted() therefore asks isatty first, so that pipes and files are still read.
    static bool foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

    static constexpr std::size_t MAX_LINE = 4096;
    bool m_open = true;
    std::string m_partial;
};

// The flush matters when standard output is a pipe or a file: it is then fully buffered, and a
// program waiting for the answer would not see it.
void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Carries out one command and answers it with one line, or with none for a blank one. applyCommand
// has already set the faults when it returns; vanish and back are left to do here, and both report
// success as an empty text, so failure ends up empty exactly when the answer is ok.
void runCommand(const std::string &line, SimBus &bus, LineFaults &faults, SimLine &simLine, LineKind kind)
{
    // Trimmed first because the answer repeats the command: "  delay 100 " is answered with "ok:
    // delay 100".
    const std::string command = trimmedCommand(line);
    const CommandResult r = applyCommand(command, bus, faults, kind);
    std::string failure;
    switch (r.kind) {
    case CommandResult::Kind::Blank:
        return;
    case CommandResult::Kind::Applied:
        break;
    case CommandResult::Kind::Status:
        say("ok: " + command + ": " + faultStatus(bus, faults, simLine.isUp()));
        return;
    case CommandResult::Kind::Vanish:
        failure = simLine.vanish();
        break;
    case CommandResult::Kind::Back:
        // The line prints its new place inside back(), so that text comes out ahead of the ok.
        failure = simLine.back();
        break;
    case CommandResult::Kind::Error:
        failure = r.error;
        break;
    }
    say(failure.empty() ? "ok: " + command : "error: " + failure);
}

// Long enough to keep the loop idle, short enough for the relays' clock
// (trip countdowns, drift) to move in small steps.
constexpr auto POLL_TIME = std::chrono::milliseconds(50);

// Runs until a signal, a lost line or a failing ppoll. Each round gathers the descriptors, waits,
// moves the relays' clock, takes in requests, sends what is due and then runs commands. All of it
// happens on one thread, so the bus, the faults and the line need no locks. The result is 1 when
// ppoll fails and 0 otherwise.
int serve(SimLine &simLine, SimBus &bus, LineFaults &faults, LineKind kind)
{
    Pacer pacer(bus);
    CommandReader commands;
    int rc = 0;

    while (!g_stop) {
        std::vector<pollfd> fds;
        // Kept for the whole round, since the terminal's foreground job can change during the
        // wait, while fds[0] is standard input only if it was added here.
        const bool readCommands = commands.wanted();
        if (readCommands)
            fds.push_back({STDIN_FILENO, POLLIN, 0});
        // Where the line's descriptors begin: 1 with standard input in front, 0 without. A line
        // that is down may add none, and the pointer passed to its serve() then points past the
        // end, so the line has to remember whether it was polled.
        const std::size_t lineAt = fds.size();
        simLine.addPollFds(fds);

        // To the nanosecond, not poll()'s milliseconds: an answer silence of
        // 1.75 ms must not become 2.
        Clock::duration timeout = POLL_TIME;
        // An answer already overdue gives a zero wait, one due in 1.3 ms a wait of 1.3 ms, and one
        // due in 200 ms the usual 50 ms, after which the remaining time is worked out again.
        if (const auto due = simLine.nextDue())
            timeout = std::clamp<Clock::duration>(*due - Clock::now(), Clock::duration::zero(), POLL_TIME);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
        // timespec wants whole seconds and the rest in nanoseconds: 1.75 ms becomes 0 and 1750000.
        const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        const int ready = ppoll(fds.data(), fds.size(), &wait, nullptr);
        if (ready < 0) {
            // A signal ended the wait, and the loop condition then looks at g_stop. A signal that
            // arrives just before ppoll does not interrupt it, but is noticed after POLL_TIME at
            // the latest. The skipped tick loses nothing, since the next one covers the whole
            // time.
            if (errno == EINTR)
                continue;
            std::perror("relay_sim: poll");
            rc = 1;
            break;
        }
        // Before the requests are served, so that their answers show temperatures and countdowns
        // as they stand now and not as they were before the wait.
        pacer.tick();
        if (!simLine.serve(fds.data() + lineAt, Clock::now()))
            break;
        // The clock is read again after serving, so an answer queued a moment ago without delay
        // can leave in this same round.
        simLine.sendDue(Clock::now());
        // Commands come last because vanish closes descriptors that fds still names; by now
        // nothing in this round uses them any more. Any event counts, not just POLLIN: a closed
        // pipe may report only a hang-up, and take() has to see it to stop reading.
        if (readCommands && fds[0].revents) {
            for (const std::string &line : commands.take(fds[0].revents))
                runCommand(line, bus, faults, simLine, kind);
        }
    }
    return rc;
}

// Goes through the relays buildBus put on the bus, so those left off are not shown. The address
// comes from the options, by the model's slot.
void listRelays(const Options &o, SimBus &bus)
{
    for (RelayModelSim *r : bus.relays()) {
        const RelayModel &m = r->model();
        const int slave = m.model == EQ_TK3 ? o.slave[0] : m.model == EQ_TK4 ? o.slave[1] : o.slave[2];
        std::printf("%s at slave %d\n", m.name, slave);
    }
    std::fflush(stdout);
}

} // namespace

// Order matters here: options are checked, signals set up, relays and start faults put in place,
// and only then is the line opened, so the first request already meets the relays as configured.
int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);

    // The braces zero the flags as well. The handlers are in place before the line opens, so a
    // stop request during opening is kept in the flag and ends the loop before its first round.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a pipe whose reader has gone then fails with an error instead of killing the
    // program.
    signal(SIGPIPE, SIG_IGN);
    // A read from the background then fails with EIO instead of stopping the process, and with it
    // the simulated line; CommandReader::take expects that error.
    signal(SIGTTIN, SIG_IGN);

    SimBus bus;
    LineFaults faults;
    buildBus(options, bus, faults);
    if (bus.relays().empty())
        usageError("no relay left on the line");

    // Declared after bus and faults, which the line refers to, so that on every way out of main it
    // is destroyed before them.
    std::unique_ptr<SimLine> line;
    if (options.mode == Options::Mode::Tcp)
        line = std::make_unique<TcpGateway>(options.tcpAddress, options.tcpPort, bus, faults, options.verbose);
    else
        line = std::make_unique<RtuLine>(options.rtu, bus, faults);
    if (!line->open())
        return 1;
    // The line has printed its own place first, which the help text promises as the first line of
    // output; the link and the relays follow it. The gateway prints its unit and register range
    // itself.
    if (options.mode != Options::Mode::Tcp) {
        if (!options.rtu.link.empty())
            std::printf("link: %s\n", options.rtu.link.c_str());
        listRelays(options, bus);
    }

    const int rc = serve(*line, bus, faults, lineKind(options));
    // Destroys the line now rather than at the end of main, so it is already closed when the
    // message below appears.
    line.reset();
    // Printed for a stop by signal, not when the loop ended because the line was lost or ppoll
    // failed.
    if (g_stop)
        std::fprintf(stderr, "relay_sim: stopped\n");
    return rc;
}

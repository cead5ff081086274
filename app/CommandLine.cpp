/*
 * Turns the program's arguments into a CommandLine record, then either writes the chosen transport
 * into the settings or runs a relay search on the console. parseCommandLine reads the arguments
 * once from left to right, leaves lists and gateways to readNumberList and readGateway, and
 * returns at the first fault with a record made by refused(). Rules between options are checked
 * only after the loop, so the order of the options does not matter. The record then feeds
 * applyCommandLineSettings, or runScan, which writes found relays to stdout and everything else to
 * stderr.
 */
#include "CommandLine.h"

#include "Defaut_Setup.h"
#include "RelayScanner.h"
#include "GatewayAddress.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Qt's own options that take a value, and those that take none. Qt reads
// them with one dash or two.
const QStringList QtOptionsWithValue = {
    QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"), QStringLiteral("session"), QStringLiteral("style"),
    QStringLiteral("stylesheet"), QStringLiteral("display"), QStringLiteral("geometry"),
};
// These must come without a value: parseCommandLine refuses "-reverse=1" as an unknown option.
const QStringList QtFlags = {
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
    QStringLiteral("dograb"), QStringLiteral("sync"),
};

// "--tcp 10.0.0.5" or "--tcp 10.0.0.5:1502"; an empty string when it holds.
QString readGateway(const QString &value, CommandLine &line)
{
    // With no colon the whole text is the host and line.tcpPort stays empty, which later leaves
    // the port of the settings as it was.
    QString host = value;
    const int colon = value.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = value.left(colon);
        const std::optional<int> port = parseTcpPort(value.mid(colon + 1));
        if (!port)
            return QStringLiteral("--tcp: the port in '%1' must be a number from 1 to 65535").arg(value);
        // Stored before the host is checked. A bad host does not let it out, because the caller
        // then returns a new record from refused() and drops this one.
        line.tcpPort = *port;
    }
    // The gateway is reached by its address: the TCP link takes no names.
    if (!isIpv4Address(host))
        return QStringLiteral("--tcp: '%1' is not an IPv4 address (for example 192.168.1.160 or 192.168.1.160:502)")
            .arg(host);
    line.tcpAddress = host;
    return {};
}

// "3,5,7" or "1-20,100": numbers from `low` to `high`, in the order given,
// each once. Empty when the text is no such list.
std::vector<int> readNumberList(const QString &text, int low, int high)
{
    // An empty result is the only sign of failure, and a valid list has at least one number, so
    // callers need just one check.
    std::vector<int> numbers;
    const auto add = [&numbers](int n) {
        if (std::find(numbers.begin(), numbers.end(), n) == numbers.end())
            numbers.push_back(n);
    };
    for (const QString &part : text.split(QLatin1Char(','))) {
        // "7" gives one end and "1-20" two. "-5" gives an empty first end, which toInt rejects, so
        // negative numbers never pass; an empty part, as in "3,,5", fails the same way.
        const QStringList ends = part.split(QLatin1Char('-'));
        if (ends.size() > 2)
            return {};
        bool ok1 = false;
        bool ok2 = false;
        const int first = ends.at(0).trimmed().toInt(&ok1);
        // A single number becomes a range of one, so the loop below serves both forms. ok2 then
        // stays false and is looked at only when there are two ends.
        const int last = ends.size() == 2 ? ends.at(1).trimmed().toInt(&ok2) : first;
        // Testing first against low and last against high is enough, since first > last is refused
        // too: "20-1" fails here instead of giving no numbers.
        if (!ok1 || (ends.size() == 2 && !ok2) || first < low || last > high || first > last)
            return {};
        // "3,1-5" gives 3, 1, 2, 4, 5: the 3 keeps its early place and is skipped inside the
        // range.
        for (int n = first; n <= last; ++n)
            add(n);
    }
    return numbers;
}

// Starts from a new record, so none of the options read before the fault reach the caller; only
// action and error are set.
CommandLine refused(const QString &why)
{
    CommandLine line;
    line.action = CommandLine::Action::Refuse;
    line.error = why;
    return line;
}

} // namespace

// --help and --version are only noted while reading, so a fault elsewhere still wins: "--help
// --bogus" is refused and shows no help.
CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    bool help = false;
    bool version = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        QString name = argument;
        std::optional<QString> attached;  // "--port=/dev/ttyUSB0"
        // Only the first equals sign splits, so a value may hold others: "--port=/dev/a=b" gives
        // "/dev/a=b". "--port=" gives an attached but empty value, which differs from none and is
        // refused by the isEmpty test.
        const int equals = argument.indexOf(QLatin1Char('='));
        if (argument.startsWith(QLatin1Char('-')) && equals > 0) {
            name = argument.left(equals);
            attached = argument.mid(equals + 1);
        }
        // Gives the attached value, else the next argument. The latter moves i on, so that the
        // loop does not read the value again as an option; call it at most once for each option.
        const auto takeValue = [&]() -> std::optional<QString> {
            if (attached)
                return attached;
            if (i + 1 < arguments.size())
                return arguments.at(++i);
            return std::nullopt;
        };

        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            help = true;
        } else if (name == QLatin1String("--version")) {
            version = true;
        } else if (name == QLatin1String("--play")) {
            // Without this check "--play=no" would start the polling, as the value would be
            // ignored.
            if (attached)
                return refused(QStringLiteral("--play takes no value"));
            line.play = true;
        } else if (name == QLatin1String("--scan")) {
            if (line.scanPort)
                return refused(QStringLiteral("--scan is given twice"));
            const std::optional<QString> value = takeValue();
            if (!value || value->isEmpty())
                return refused(QStringLiteral("--scan needs a serial port, for example --scan /dev/ttyUSB0"));
            line.scanPort = *value;
        } else if (name == QLatin1String("--scan-addresses")) {
            const std::optional<QString> value = takeValue();
            // A missing value is turned into an empty list, so the check below catches it together
            // with a malformed one.
            line.scanAddresses = value ? readNumberList(*value, 1, 247) : std::vector<int>{};
            if (line.scanAddresses.empty())
                return refused(QStringLiteral("--scan-addresses needs slave addresses from 1 to 247, for example 3,5,7 or 1-20"));
        } else if (name == QLatin1String("--scan-bauds")) {
            const std::optional<QString> value = takeValue();
            line.scanBauds = value ? readNumberList(*value, 300, 4000000) : std::vector<int>{};
            // The limit of 16 counts different rates, because readNumberList has already dropped
            // repeats: "9600,9600" counts as one.
            if (line.scanBauds.empty() || line.scanBauds.size() > 16)
                return refused(QStringLiteral("--scan-bauds needs baud rates, for example 19200,57600"));
        } else if (name == QLatin1String("--scan-timeout")) {
            const std::optional<QString> value = takeValue();
            bool ok = false;
            // ok stays false when there is no value, so the test below refuses that case as well
            // as text such as "200ms".
            const int ms = value ? value->toInt(&ok) : 0;
            if (!ok || ms < 20 || ms > 10000)
                return refused(QStringLiteral("--scan-timeout needs milliseconds from 20 to 10000"));
            line.scanTimeoutMs = ms;
        } else if (name == QLatin1String("--port") || name == QLatin1String("--tcp")) {
            const bool serial = name == QLatin1String("--port");
            // Only a repeat of the same option is caught here; --port together with --tcp is left
            // to the check after the loop.
            if (serial ? line.serialPort.has_value() : line.tcpAddress.has_value())
                return refused(QStringLiteral("%1 is given twice").arg(name));
            const std::optional<QString> value = takeValue();
            if (!value || value->isEmpty())
                return refused(serial ? QStringLiteral("--port needs a serial port, for example --port /dev/ttyUSB0")
                                      : QStringLiteral("--tcp needs a gateway, for example --tcp 192.168.1.160:502"));
            if (serial) {
                line.serialPort = *value;
            } else {
                const QString why = readGateway(*value, line);
                if (!why.isEmpty())
                    return refused(why);
            }
        } else if (name.startsWith(QLatin1Char('-'))) {
            // "-style" and "--style" both become "style". The program's own long options were
            // compared with both dashes, so "-port" arrives here, is in neither list and is
            // refused.
            const QString bare = name.mid(name.startsWith(QLatin1String("--")) ? 2 : 1);
            if (QtOptionsWithValue.contains(bare)) {
                // The value is stepped over and dropped. Otherwise the "fusion" of "-style fusion"
                // would be refused on the next turn as an unexpected argument.
                if (!takeValue())
                    return refused(QStringLiteral("%1 needs a value").arg(name));
            } else if (!QtFlags.contains(bare) || attached) {
                return refused(QStringLiteral("unknown option '%1'").arg(argument));
            }
        } else {
            return refused(QStringLiteral("unexpected argument '%1'").arg(argument));
        }
    }
    if (line.serialPort && line.tcpAddress)
        return refused(QStringLiteral("--port and --tcp choose the transport: give one of them"));
    // An empty list means the option was not given, since a given one that came out empty was
    // refused in the loop.
    if (!line.scanPort && (!line.scanAddresses.empty() || !line.scanBauds.empty() || line.scanTimeoutMs))
        return refused(QStringLiteral("--scan-addresses, --scan-bauds and --scan-timeout go with --scan PORT"));
    if (line.scanPort && (line.serialPort || line.tcpAddress || line.play))
        return refused(QStringLiteral("--scan looks for relays and ends: it takes no --port, --tcp or --play"));
    // Help goes before version and version before a scan; with none of them, action keeps its
    // default, Run.
    if (help)
        line.action = CommandLine::Action::ShowHelp;
    else if (version)
        line.action = CommandLine::Action::ShowVersion;
    else if (line.scanPort)
        line.action = CommandLine::Action::Scan;
    return line;
}

QString commandLineHelp(const QString &programName)
{
    // The four texts go in with one arg() call, which fills all markers in a single pass: a "%2"
    // inside the program's file name is not taken for a marker.
    return QStringLiteral(
               "Usage: %1 [--port PATH | --tcp HOST[:PORT]] [--play]\n"
               "       %1 --scan PORT [--scan-addresses LIST] [--scan-bauds LIST] [--scan-timeout MS]\n"
               "Supervisory tool for the TK3, TK4 and TK9 thermal protection relays.\n"
               "\n"
               "  --port PATH        poll the relays on this serial port (default %2)\n"
               "  --tcp HOST[:PORT]  poll them through the Modbus TCP gateway at this IPv4\n"
               "                     address (default %3, port %4)\n"
               "  --play             start polling as soon as the main window is shown\n"
               "  --scan PORT        look for the relays on this serial port: every slave\n"
               "                     address 1-247 (3, 5, 7 first) at 9600 to 115200 baud,\n"
               "                     8N1, 8E1, 8O1 and 8N2; prints one line per relay found\n"
               "                     and ends (status 0 found, 1 none, 2 port unusable)\n"
               "  --scan-addresses LIST  only these addresses (3,5,7 or 1-20)\n"
               "  --scan-bauds LIST  only these baud rates (19200,57600)\n"
               "  --scan-timeout MS  time limit of each try (default 200)\n"
               "  -h, --help         show this help and exit\n"
               "  --version          show the version and exit\n"
               "\n"
               "These settings hold for this run only; every start begins from the built-in\n"
               "defaults. Qt's own options (-platform NAME, -style NAME, ...) are accepted.\n"
               "The pictures are read from Imagem/ in the working folder, else from the\n"
               "installed picture folder.\n")
        .arg(QFileInfo(programName).fileName(), QString::fromLatin1(DEFAULT_PORT_SERIAL),
             QString::fromLatin1(DEFAULT_ADDRESS_TCP), QString::number(DEFAULT_PORT_TCP));
}

void applyCommandLineSettings(const CommandLine &commandLine, PortCommSettings &settings)
{
    settings.update([&commandLine](PortCommSettings::Values &values) {
        if (commandLine.serialPort) {
            values.PortSerial = commandLine.serialPort->toStdString();
            values.SerialEnable = true;
        }
        if (commandLine.tcpAddress) {
            values.TCPAddress = commandLine.tcpAddress->toStdString();
            if (commandLine.tcpPort)
                values.PortTCP = *commandLine.tcpPort;
            values.SerialEnable = false;
        }
    });
}

int runScan(const CommandLine &commandLine)
{
    RelayScanner::Options options;
    options.port = commandLine.scanPort.value_or(QString()).toStdString();
    // Fields left empty on the command line keep the defaults that RelayScanner::Options starts
    // with.
    if (!commandLine.scanAddresses.empty())
        options.addresses = commandLine.scanAddresses;
    if (!commandLine.scanBauds.empty())
        options.bauds = commandLine.scanBauds;
    if (commandLine.scanTimeoutMs)
        options.timeout = *commandLine.scanTimeoutMs / 1000.0;

    // The seconds are rounded up so that the limit announced is not too short: 754.2 s gives 12
    // min and 34.2 s, shown as 35 s.
    const double longest = RelayScanner::longestSeconds(options);
    const int minutes = static_cast<int>(longest / 60);
    const int seconds = static_cast<int>(std::ceil(longest - 60 * minutes));
    // The time limit is held in seconds, and multiplying it back by 1000 can land just under the
    // whole number; lround keeps a cast from cutting off a millisecond.
    std::fprintf(stderr, "Procurando relés em %s: %d tentativas, até %d min %02d s (%d ms cada)\n",
                 options.port.c_str(), RelayScanner::totalTries(options), minutes, seconds,
                 static_cast<int>(std::lround(options.timeout * 1000)));
    std::fflush(stderr);

    RelayScanner scanner(options);
    // Lives outside the callback to remember the setting last printed. Tries 51 to 99 on one
    // setting print nothing, and try 100 prints again.
    std::string lastLine;
    const RelayScanner::Outcome outcome = scanner.run(
        [&lastLine](const RelayScanner::Progress &p) {
            // One line per line setting, and the count every 50 tries.
            const std::string line = p.line.text();
            if (line != lastLine || p.tried % 50 == 0) {
                std::fprintf(stderr, "%d/%d: %s, endereço %d\n", p.tried, p.total, line.c_str(), p.address);
                std::fflush(stderr);
                lastLine = line;
            }
        },
        [](const RelayScanner::Found &relay) {
            // Flushed at once, since stdout into a pipe or file is normally buffered in blocks and
            // would hold the relay back.
            std::printf("%s endereço %d %s\n", relay.model.c_str(), relay.address, relay.line.text().c_str());
            std::fflush(stdout);
        });
    // Cancelled shares the message and status of NothingFound; nothing in this function cancels
    // the scanner.
    switch (outcome) {
    case RelayScanner::Outcome::Found:
        std::fprintf(stderr, "%zu relé(s) encontrado(s)\n", scanner.found().size());
        return 0;
    case RelayScanner::Outcome::PortFailed:
        std::fprintf(stderr, "A porta %s não abre: %s\n", options.port.c_str(), scanner.portError().c_str());
        return 2;
    case RelayScanner::Outcome::NothingFound:
    case RelayScanner::Outcome::Cancelled:
        break;
    }
    std::fprintf(stderr, "Nenhum relé respondeu\n");
    return 1;
}

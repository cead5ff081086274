#include "CommandLine.h"

#include "Defaut_Setup.h"
#include "GatewayAddress.h"

#include <QFileInfo>

namespace {

// Qt's own options that take a value, and those that take none. Qt reads
// them with one dash or two.
const QStringList QtOptionsWithValue = {
    QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"), QStringLiteral("session"), QStringLiteral("style"),
    QStringLiteral("stylesheet"), QStringLiteral("display"), QStringLiteral("geometry"),
};
const QStringList QtFlags = {
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
    QStringLiteral("dograb"), QStringLiteral("sync"),
};

// "--tcp 10.0.0.5" or "--tcp 10.0.0.5:1502"; an empty string when it holds.
QString readGateway(const QString &value, CommandLine &line)
{
    QString host = value;
    const int colon = value.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = value.left(colon);
        const std::optional<int> port = parseTcpPort(value.mid(colon + 1));
        if (!port)
            return QStringLiteral("--tcp: the port in '%1' must be a number from 1 to 65535").arg(value);
        line.tcpPort = *port;
    }
    // The gateway is reached by its address: the TCP link takes no names.
    if (!isIpv4Address(host))
        return QStringLiteral("--tcp: '%1' is not an IPv4 address (for example 192.168.1.160 or 192.168.1.160:502)")
            .arg(host);
    line.tcpAddress = host;
    return {};
}

CommandLine refused(const QString &why)
{
    CommandLine line;
    line.action = CommandLine::Action::Refuse;
    line.error = why;
    return line;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    bool help = false;
    bool version = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        QString name = argument;
        std::optional<QString> attached;  // "--port=/dev/ttyUSB0"
        const int equals = argument.indexOf(QLatin1Char('='));
        if (argument.startsWith(QLatin1Char('-')) && equals > 0) {
            name = argument.left(equals);
            attached = argument.mid(equals + 1);
        }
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
            if (attached)
                return refused(QStringLiteral("--play takes no value"));
            line.play = true;
        } else if (name == QLatin1String("--port") || name == QLatin1String("--tcp")) {
            const bool serial = name == QLatin1String("--port");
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
            const QString bare = name.mid(name.startsWith(QLatin1String("--")) ? 2 : 1);
            if (QtOptionsWithValue.contains(bare)) {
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
    if (help)
        line.action = CommandLine::Action::ShowHelp;
    else if (version)
        line.action = CommandLine::Action::ShowVersion;
    return line;
}

QString commandLineHelp(const QString &programName)
{
    return QStringLiteral(
               "Usage: %1 [--port PATH | --tcp HOST[:PORT]] [--play]\n"
               "Supervisory tool for the TK3, TK4 and TK9 thermal protection relays.\n"
               "\n"
               "  --port PATH        poll the relays on this serial port (default %2)\n"
               "  --tcp HOST[:PORT]  poll them through the Modbus TCP gateway at this IPv4\n"
               "                     address (default %3, port %4)\n"
               "  --play             start polling as soon as the main window is shown\n"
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

#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class PortCommSettings;

// What the command line asks of this run. Settings given here replace the
// built-in defaults for this run only; nothing is stored.
struct CommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Scan, Refuse };

    Action action = Action::Run;
    std::optional<QString> serialPort;  // --port PATH: poll on this serial port
    std::optional<QString> tcpAddress;  // --tcp HOST[:PORT]: poll through this gateway
    std::optional<int> tcpPort;
    bool play = false;                  // --play: start polling at once
    // --scan PORT: look for the relays on this serial port and end; the
    // search can be narrowed with --scan-addresses, --scan-bauds and
    // --scan-timeout (empty: the whole search).
    std::optional<QString> scanPort;
    std::vector<int> scanAddresses;
    std::vector<int> scanBauds;
    std::optional<int> scanTimeoutMs;
    QString error;                      // why the command line was refused
};

// Reads the program's own options from `arguments` (the program name first).
// Qt's own options (-platform NAME, -style NAME, -reverse, ...) are let
// through for the Qt application; anything else is refused, so a mistyped
// option never goes unnoticed in the field.
CommandLine parseCommandLine(const QStringList &arguments);

// The text of --help.
QString commandLineHelp(const QString &programName);

// Looks for the relays on the port of --scan, says on stderr how long the
// search can take and how far it is, prints one line per relay found on
// stdout. Returns the exit status: 0 some relay found, 1 none, 2 the port
// cannot be opened.
int runScan(const CommandLine &commandLine);

// Puts the serial port or the gateway of `commandLine` into the settings
// record and selects that transport; the rest stays at its defaults.
void applyCommandLineSettings(const CommandLine &commandLine, PortCommSettings &settings);

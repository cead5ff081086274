// The program's command line: its own options, Qt's let through, and a clear
// refusal (exit status 2) for anything else.

#include <QProcess>
#include <QTest>

#include "CommandLine.h"
#include "Defaut_Setup.h"

// Runs the command line through three stages, each with its own table of rows. The parse rows
// check what parseCommandLine makes of an argument list, the settings rows check what
// applyCommandLineSettings then writes into a PortCommSettings record, and the program rows start
// the built executable and check its exit code and both output streams. Qt Test calls each slot
// ending in _data first, then runs the slot of the same name once per row, so the column names
// must match the QFETCH names. The metatype declaration lets a CommandLine::Action be stored in
// such a column.
Q_DECLARE_METATYPE(CommandLine::Action)

class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    // Options that were not given appear here as an empty string or 0, since the columns hold
    // plain values. Every A::Refuse row expects empty values, 0 and false, so a refused line must
    // not hand back the part that was read before the fault.
    void parse_data()
    {
        using A = CommandLine::Action;
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<A>("action");
        QTest::addColumn<QString>("serialPort");
        QTest::addColumn<QString>("tcpAddress");
        QTest::addColumn<int>("tcpPort");  // 0: not given
        QTest::addColumn<bool>("play");
        QTest::addColumn<QString>("errorPart");

        QTest::newRow("nothing: run with the defaults") << QStringList{} << A::Run << "" << "" << 0 << false << "";
        QTest::newRow("--help") << QStringList{"--help"} << A::ShowHelp << "" << "" << 0 << false << "";
        QTest::newRow("-h") << QStringList{"-h"} << A::ShowHelp << "" << "" << 0 << false << "";
        QTest::newRow("--version") << QStringList{"--version"} << A::ShowVersion << "" << "" << 0 << false << "";
        // --version comes first in the list and help is still expected, so the order of the
        // arguments does not decide.
        QTest::newRow("help wins over version") << QStringList{"--version", "--help"} << A::ShowHelp << "" << ""
                                                << 0 << false << "";
        QTest::newRow("--port PATH") << QStringList{"--port", "/dev/ttyUSB0"} << A::Run << "/dev/ttyUSB0" << ""
                                     << 0 << false << "";
        QTest::newRow("--port=PATH") << QStringList{"--port=/dev/serial/by-id/usb-x"} << A::Run
                                     << "/dev/serial/by-id/usb-x" << "" << 0 << false << "";
        QTest::newRow("--tcp HOST") << QStringList{"--tcp", "10.0.0.5"} << A::Run << "" << "10.0.0.5" << 0 << false
                                    << "";
        QTest::newRow("--tcp HOST:PORT") << QStringList{"--tcp", "127.0.0.1:1502"} << A::Run << "" << "127.0.0.1"
                                         << 1502 << false << "";
        QTest::newRow("--tcp=HOST:PORT with --play") << QStringList{"--tcp=192.168.1.160:502", "--play"} << A::Run
                                                     << "" << "192.168.1.160" << 502 << true << "";
        QTest::newRow("--play alone") << QStringList{"--play"} << A::Run << "" << "" << 0 << true << "";
        // "offscreen" and "fusion" must be consumed as values, or they would be refused as stray
        // arguments. -reverse takes no value, so the --port after it must still be read as an
        // option.
        QTest::newRow("Qt's options pass with their values")
            << QStringList{"-platform", "offscreen", "--style", "fusion", "-reverse", "--port", "/dev/ttyS1"}
            << A::Run << "/dev/ttyS1" << "" << 0 << false << "";
        QTest::newRow("Qt's option with an attached value") << QStringList{"-style=fusion"} << A::Run << "" << ""
                                                            << 0 << false << "";

        QTest::newRow("unknown option") << QStringList{"--bogus"} << A::Refuse << "" << "" << 0 << false
                                        << "unknown option '--bogus'";
        // Qt's own options work with one dash, these do not. The message must name '-port', the
        // first fault, and not the path that follows it.
        QTest::newRow("single-dash typo of --port") << QStringList{"-port", "/dev/ttyUSB0"} << A::Refuse << "" << ""
                                                    << 0 << false << "unknown option '-port'";
        QTest::newRow("stray argument") << QStringList{"/dev/ttyUSB0"} << A::Refuse << "" << "" << 0 << false
                                        << "unexpected argument '/dev/ttyUSB0'";
        QTest::newRow("--port without a value") << QStringList{"--port"} << A::Refuse << "" << "" << 0 << false
                                                << "--port needs a serial port";
        // An equals sign with nothing after it counts as a missing value and gets the same message
        // as a bare --port.
        QTest::newRow("--port with an empty value") << QStringList{"--port="} << A::Refuse << "" << "" << 0 << false
                                                    << "--port needs a serial port";
        QTest::newRow("--tcp without a value") << QStringList{"--tcp"} << A::Refuse << "" << "" << 0 << false
                                               << "--tcp needs a gateway";
        QTest::newRow("--tcp with a host name") << QStringList{"--tcp", "gateway.local"} << A::Refuse << "" << ""
                                                << 0 << false << "'gateway.local' is not an IPv4 address";
        QTest::newRow("--tcp with an octet past 255") << QStringList{"--tcp", "10.0.0.256"} << A::Refuse << "" << ""
                                                      << 0 << false << "'10.0.0.256' is not an IPv4 address";
        // The port is cut off before the address is checked, so the message quotes '10.0.5'
        // without ":502".
        QTest::newRow("--tcp with three octets") << QStringList{"--tcp", "10.0.5:502"} << A::Refuse << "" << "" << 0
                                                 << false << "'10.0.5' is not an IPv4 address";
        // 0 and 65536, in the next row, are the nearest values outside the accepted range of 1 to
        // 65535.
        QTest::newRow("--tcp with port 0") << QStringList{"--tcp", "10.0.0.5:0"} << A::Refuse << "" << "" << 0
                                           << false << "must be a number from 1 to 65535";
        QTest::newRow("--tcp with port 65536") << QStringList{"--tcp", "10.0.0.5:65536"} << A::Refuse << "" << ""
                                               << 0 << false << "must be a number from 1 to 65535";
        // The whole text after the colon must be a number; reading just the leading 50 of "50a"
        // would let a typo through.
        QTest::newRow("--tcp with a port that is no number") << QStringList{"--tcp", "10.0.0.5:50a"} << A::Refuse
                                                             << "" << "" << 0 << false
                                                             << "must be a number from 1 to 65535";
        // A colon with no port is refused and does not fall back to the default port, unlike an
        // address without a colon.
        QTest::newRow("--tcp with an empty port") << QStringList{"--tcp", "10.0.0.5:"} << A::Refuse << "" << "" << 0
                                                  << false << "must be a number from 1 to 65535";
        QTest::newRow("both transports") << QStringList{"--port", "/dev/ttyS0", "--tcp", "10.0.0.5"} << A::Refuse
                                         << "" << "" << 0 << false << "give one of them";
        QTest::newRow("--port twice") << QStringList{"--port", "/dev/ttyS0", "--port", "/dev/ttyS1"} << A::Refuse
                                      << "" << "" << 0 << false << "--port is given twice";
        QTest::newRow("--play with a value") << QStringList{"--play=yes"} << A::Refuse << "" << "" << 0 << false
                                             << "--play takes no value";
        QTest::newRow("Qt option without its value") << QStringList{"-platform"} << A::Refuse << "" << "" << 0
                                                      << false << "-platform needs a value";
        // Help is asked for first, yet the later unknown option decides, so the whole list has to
        // be examined before an action is chosen.
        QTest::newRow("a refusal is not hidden by --help") << QStringList{"--help", "--bogus"} << A::Refuse << ""
                                                           << "" << 0 << false << "unknown option '--bogus'";
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Action, action);
        QFETCH(QString, serialPort);
        QFETCH(QString, tcpAddress);
        QFETCH(int, tcpPort);
        QFETCH(bool, play);
        QFETCH(QString, errorPart);

        // The first element stands for the program name, as in QCoreApplication::arguments(), so
        // the rows list only what follows it.
        const CommandLine line = parseCommandLine(QStringList{"software-tk"} + arguments);
        QCOMPARE(line.action, action);
        QCOMPARE(line.serialPort.value_or(QString()), serialPort);
        QCOMPARE(line.tcpAddress.value_or(QString()), tcpAddress);
        QCOMPARE(line.tcpPort.value_or(0), tcpPort);
        QCOMPARE(line.play, play);
        // An empty errorPart requires an empty error. It needs its own branch because contains()
        // is true for an empty string and would accept any message.
        QVERIFY2(errorPart.isEmpty() ? line.error.isEmpty() : line.error.contains(errorPart), qPrintable(line.error));
    }

    // Both the serial and the TCP values are listed in every row, because the transport that was
    // not chosen must keep its defaults.
    void settings_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("tcpPort");

        QTest::newRow("nothing keeps the built-in defaults") << QStringList{} << true << DEFAULT_PORT_SERIAL
                                                             << DEFAULT_ADDRESS_TCP << DEFAULT_PORT_TCP;
        QTest::newRow("--play alone keeps them") << QStringList{"--play"} << true << DEFAULT_PORT_SERIAL
                                                 << DEFAULT_ADDRESS_TCP << DEFAULT_PORT_TCP;
        QTest::newRow("--port: serial on that port") << QStringList{"--port", "/dev/ttyUSB0"} << true
                                                     << "/dev/ttyUSB0" << DEFAULT_ADDRESS_TCP << DEFAULT_PORT_TCP;
        // --tcp switches serial off but leaves the serial port name as it was; with no port in the
        // argument, DEFAULT_PORT_TCP stays.
        QTest::newRow("--tcp HOST: TCP on the default port") << QStringList{"--tcp", "10.0.0.5"} << false
                                                             << DEFAULT_PORT_SERIAL << "10.0.0.5" << DEFAULT_PORT_TCP;
        QTest::newRow("--tcp HOST:PORT: TCP on that port") << QStringList{"--tcp", "127.0.0.1:1502"} << false
                                                           << DEFAULT_PORT_SERIAL << "127.0.0.1" << 1502;
    }

    void settings()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, serial);
        QFETCH(QString, port);
        QFETCH(QString, address);
        QFETCH(int, tcpPort);

        // A new record for each row, so no setting carries over from the row before.
        PortCommSettings record;
        applyCommandLineSettings(parseCommandLine(QStringList{"software-tk"} + arguments), record);
        const PortCommSettings::Values values = record.get();
        QCOMPARE(values.SerialEnable, serial);
        QCOMPARE(QString::fromStdString(values.PortSerial), port);
        QCOMPARE(QString::fromStdString(values.TCPAddress), address);
        QCOMPARE(values.PortTCP, tcpPort);
        // Nothing else moves from the built-in defaults.
        const PortCommSettings::Values defaults;
        QCOMPARE(values.BaudRate, defaults.BaudRate);
        QCOMPARE(values.TimeOut, defaults.TimeOut);
        QCOMPARE(values.AddressTK3, defaults.AddressTK3);
    }

    // The program itself answers these without a display.
    void program_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutPart");
        QTest::addColumn<QString>("stderrPart");

        QTest::newRow("--help: usage on standard output, 0")
            << QStringList{"--help"} << 0 << "Usage: Software_TK [--port PATH | --tcp HOST[:PORT]] [--play]" << "";
        QTest::newRow("--version: name and version, 0") << QStringList{"--version"} << 0 << "Software_TK 1.0.0\n"
                                                        << "";
        QTest::newRow("unknown option: reason on standard error, 2")
            << QStringList{"--bogus"} << 2 << "" << "unknown option '--bogus'";
        QTest::newRow("bad gateway: 2") << QStringList{"--tcp", "gateway"} << 2 << ""
                                        << "'gateway' is not an IPv4 address";
        QTest::newRow("missing value: 2") << QStringList{"--port"} << 2 << "" << "--port needs a serial port";
        // The --scan options are tested only through the program itself; the parse table has no
        // rows for them.
        QTest::newRow("scan range without scan: 2") << QStringList{"--scan-bauds", "19200"} << 2 << ""
                                                    << "go with --scan PORT";
        // The range 0-7 is refused for its lower end alone, although 1 to 7 are valid.
        QTest::newRow("scan address 0: 2") << QStringList{"--scan", "/dev/null", "--scan-addresses", "0-7"} << 2
                                           << "" << "addresses from 1 to 247";
        // One bad entry refuses the whole list: 3 is valid, 248 is one past the limit.
        QTest::newRow("scan address 248: 2") << QStringList{"--scan", "/dev/null", "--scan-addresses", "3,248"} << 2
                                             << "" << "addresses from 1 to 247";
        QTest::newRow("scan twice: 2") << QStringList{"--scan", "/dev/null", "--scan", "/dev/ttyS0"} << 2 << ""
                                       << "--scan is given twice";
        QTest::newRow("scan and poll: 2") << QStringList{"--scan", "/dev/null", "--play"} << 2 << ""
                                          << "takes no --port";
    }

    void program()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutPart);
        QFETCH(QString, stderrPart);

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without these two variables a program that tried to open a window on X11 or Wayland
        // first would fail before answering. The rest of the environment is kept for the child
        // process.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(environment);
        // TK_PROGRAM_PATH has to be a string literal defined by the build, as QStringLiteral
        // accepts nothing else.
        process.start(QStringLiteral(TK_PROGRAM_PATH), arguments);
        // False both when the program could not be started and when it is still running after 60
        // seconds.
        QVERIFY(process.waitForFinished(60000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // An empty part demands a silent stream, so a refusal may print nothing on standard output
        // and --help nothing on standard error.
        QVERIFY2(stdoutPart.isEmpty() ? out.isEmpty() : out.contains(stdoutPart), qPrintable(out));
        QVERIFY2(stderrPart.isEmpty() ? err.isEmpty() : err.contains(stderrPart), qPrintable(err));
        // Whatever the reason, a refusal must also point the user to --help.
        if (exitCode == 2)
            QVERIFY2(err.contains(QStringLiteral("--help")), qPrintable(err));
    }
};

// Builds a QCoreApplication, so the test runs without a display too.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"

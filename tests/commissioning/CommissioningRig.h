#pragma once

// The program against the relay simulator over a pseudo-terminal, as the
// commissioning suites use it: one relay polled, its windows reached
// through the relay window's "Comissionamento" menu.

#include <QtTest>

#include <QAction>
#include <QMainWindow>

#include <functional>
#include <memory>

#include "Commissioning.h"
#include "Console.h"
#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "RelaySettings.h"
#include "RelayWindowCommon.h"
#include "RelaySimProcess.h"
#include "RelayProfile.h"
#include "VisualizerApp.h"
#include "WriteJournal.h"

namespace rig {

// Far beyond what a loaded machine needs, short of the suites' own limits.
constexpr int LongMs = 90000;

inline void freshTables()
{
    resetRegisterTables();
    Conf_Port_Comm().reset();
    supervisorio_Modbus().viewError(0);
    writeJournal().clear();
}

class Rig
{
public:
    ~Rig() { stop(); }

    // The simulator with args, the program polling the relays named;
    // beforePlay runs once the program exists, before it polls.
    bool start(const QStringList &args, std::initializer_list<int> polled,
               const std::function<void(VisualizerApp &)> &beforePlay = {})
    {
        return startSimulator(args) && startProgram(polled, beforePlay);
    }

    bool startSimulator(const QStringList &args)
    {
        freshTables();
        m_console = std::make_unique<ConsoleCapture>();
        if (!m_sim.start(args))
            return false;
        // Behind a --link the port keeps its name when the line comes back.
        const int link = args.indexOf("--link");
        m_port = link >= 0 ? args[link + 1] : m_sim.line();
        return true;
    }

    // The program on the running simulator's line.
    bool startProgram(std::initializer_list<int> polled, const std::function<void(VisualizerApp &)> &beforePlay = {})
    {
        freshTables();
        app = std::make_unique<VisualizerApp>();
        app->timer->stop();
        supervisorio_Modbus().Set_SerialPort(m_port.toStdString());
        for (int device : polled)
            app->setStatisticsSelection(device, true);
        if (beforePlay)
            beforePlay(*app);
        app->Set_Scan_Play();
        for (int device : polled) {
            const RelayModel *m = findRelayModel(device);
            if (!QTest::qWaitFor([m] { return whyNotCompletelyRead(*m).isEmpty(); }, LongMs))
                return false;
        }
        return QTest::qWaitFor([this] { return app->linkStatus().up(); }, LongMs);
    }

    void stop()
    {
        app.reset();  // ends the run and waits for its task
        m_sim.stop();
        m_console.reset();
    }

    QString command(const QString &text) { return m_sim.command(text); }
    // The simulator's own end of the line (not the --link path).
    QString line() const { return m_sim.line(); }

    // The simulator still runs; else how it ended, for the failure message.
    bool simRunning() { return m_sim.process().state() == QProcess::Running; }
    QString simEnd()
    {
        QProcess &p = m_sim.process();
        return QStringLiteral("relay_sim ended (%1, exit code %2): %3")
            .arg(p.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed") : QStringLiteral("exited"))
            .arg(p.exitCode())
            .arg(QString::fromUtf8(p.readAllStandardOutput()).right(300));
    }

    // A menu action of the relay window.
    QAction *action(int device, const char *name) const
    {
        QMainWindow *window = relayWindow(*app, device);
        return window ? window->findChild<QAction *>(QString::fromLatin1(name)) : nullptr;
    }

    std::unique_ptr<VisualizerApp> app;

private:
    relaysim::Process m_sim;
    QString m_port;
    std::unique_ptr<ConsoleCapture> m_console;
};

inline int valueAt(int index)
{
    return Read_Registro_RS485[index].Value;
}

} // namespace rig

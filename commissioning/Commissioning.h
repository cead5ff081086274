#pragma once

// The commissioning tools of the relay windows: settings files (save,
// compare, restore) and the guided protection test, under a
// "Comissionamento" menu of each relay window. Windows are made at their
// first use and then only shown and hidden, like every window of the program.

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <set>
#include <memory>

#include "RelaySettings.h"

class QMainWindow;
class VisualizerApp;
struct RelayModel;
class SaveSettingsWindow;
class CompareSettingsWindow;
class RestoreSettingsWindow;
class ProtectionTestWindow;

class CommissioningTools : public QObject
{
public:
    explicit CommissioningTools(VisualizerApp &app);
    ~CommissioningTools() override;

    // Adds the menu to each relay window (once).
    void installMenus();

    SaveSettingsWindow *saveWindow(int Device);
    CompareSettingsWindow *compareWindow(int Device);
    RestoreSettingsWindow *restoreWindow(int Device);
    ProtectionTestWindow *testWindow(int Device);

    void showSave(int Device);
    void showCompare(int Device);
    void showRestore(int Device);
    void showTest(int Device);

    VisualizerApp &app() const { return m_app; }
    // The ranges the relay window's setpoint fields accept.
    SettingRanges rangesOf(int Device) const;
    // Why the relay is not being polled now; empty when it is: selected,
    // the run on and the link up.
    QString pollingProblem(int Device) const;

    // ---- Test temperatures left in relays ----
    // What a close of the program would leave in a relay, one line each: a
    // guided test running, a test temperature active or suspected.
    QStringList simulationsInProgress() const;
    // Ends every test and every test temperature and waits, polling going
    // on, until each relay reads its own sensors again (a 0 done and read
    // back) or waitMs passed. Returns what could not be confirmed, one line
    // a relay; empty when all were.
    QStringList endSimulations(int waitMs);
    // The relays a previous run left in simulation, once they are polled:
    // asks whether to end it (Enter ends it).
    void askAboutLeftSimulations();

private:
    VisualizerApp &m_app;
    std::map<int, std::unique_ptr<SaveSettingsWindow>> m_save;
    std::map<int, std::unique_ptr<CompareSettingsWindow>> m_compare;
    std::map<int, std::unique_ptr<RestoreSettingsWindow>> m_restore;
    std::map<int, std::unique_ptr<ProtectionTestWindow>> m_test;
    bool m_asking = false;
    std::set<int> m_askedAbout;  // relays asked about this run
};

// The relay's identity as the windows and the report head it:
// "TK4 no endereço 5, firmware 1536".
QString relayIdentity(const RelayModel &m);

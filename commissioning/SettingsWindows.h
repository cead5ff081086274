#pragma once

// The three settings-file windows of a relay: save its settings to a file,
// compare them (or two files), restore a file's settings into the relay.

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "RelaySettings.h"

class CommissioningTools;
class QTimer;
class QWidget;
class Ui_Salvar_Ajustes;
class Ui_Comparar_Ajustes;
class Ui_Restaurar_Ajustes;
struct RelayModel;

class SaveSettingsWindow
{
public:
    SaveSettingsWindow(CommissioningTools &tools, int Device);
    ~SaveSettingsWindow();
    QWidget *window() const { return m_window; }
    Ui_Salvar_Ajustes *form() const { return m_ui; }
    void show();
    // Saves to the path and comment typed in; false with the reasons shown
    // when the relay's settings cannot be taken or the file not written.
    bool save();

private:
    CommissioningTools &m_tools;
    const RelayModel &m_model;
    QWidget *m_window;
    Ui_Salvar_Ajustes *m_ui;
};

class CompareSettingsWindow
{
public:
    CompareSettingsWindow(CommissioningTools &tools, int Device);
    ~CompareSettingsWindow();
    QWidget *window() const { return m_window; }
    Ui_Comparar_Ajustes *form() const { return m_ui; }
    void show();
    // Fills the table from the chosen sources; false with the reasons shown
    // when one cannot be used.
    bool compare();
    int differences() const { return m_differences; }

private:
    std::optional<RelaySettings> source(bool left, QStringList &why) const;

    CommissioningTools &m_tools;
    const RelayModel &m_model;
    QWidget *m_window;
    Ui_Comparar_Ajustes *m_ui;
    int m_differences = 0;
};

class RestoreSettingsWindow
{
public:
    RestoreSettingsWindow(CommissioningTools &tools, int Device);
    ~RestoreSettingsWindow();
    QWidget *window() const { return m_window; }
    Ui_Restaurar_Ajustes *form() const { return m_ui; }
    void show();
    // Reads the file and lists what would be written, or why nothing can be.
    bool check();
    // Saves the relay's settings as found (foundPath), queues the listed
    // writes and follows them to their read-back.
    bool confirm();
    // Every write queued by the last confirm has an outcome. (Putting the
    // settings found back, chosen as a partial restore ends, checks their
    // file at once, which starts the next plan.)
    bool finished() const { return m_finished; }
    // Where the last confirm kept the relay's settings as found.
    QString foundPath() const { return m_foundPath; }
    // After a restore that ended partly done: checks the settings as found
    // as the file to restore, so the window lists what putting them back
    // writes (nothing is written before Gravar).
    bool putBack();

    struct Write {
        int index;
        int value;
        std::uint64_t id;
        QString label;
        QString result;
        bool confirmed = false;
        bool settled = false;
        bool written = false;  // the relay took it (its value may now differ from the settings as found)
        bool held = false;     // pending since the link was lost, until the user sends or cancels it
    };
    const std::vector<Write> &writes() const { return m_writes; }

private:
    void follow();
    bool restoring() const;
    void noteLinkLoss(bool anyHeld);
    void showLinkLoss();
    void setFileChoiceEnabled(bool enabled);
    void showPlan();
    // The user's word on writing a file saved from another slave address.
    bool otherAddressConfirmed();
    QString registerLabel(int index) const;
    QString registerText(int index, int raw) const;

    CommissioningTools &m_tools;
    const RelayModel &m_model;
    QWidget *m_window;
    Ui_Restaurar_Ajustes *m_ui;
    QTimer *m_timer;
    QString m_path;  // of the file checked
    std::optional<RelaySettings> m_target;
    std::map<int, int> m_plan;  // register index -> value, as shown for confirmation
    std::map<int, int> m_before;
    std::vector<Write> m_writes;
    bool m_finished = false;
    QString m_foundPath;
    std::chrono::system_clock::time_point m_started;  // of the writes' queueing
    bool m_linkLost = false;     // at some moment since m_started
    bool m_linkDownNow = false;  // the link or the relay, at the last look
    QString m_lossText;          // "a comunicação com os relés caiu às 10:22:31 (…)"
};

#pragma once

#include <QDialog>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "RelayScanner.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

// "Procurar relés…": runs the relay search on its own thread, shows its
// progress and the relays found, and puts what was found into the relay
// addresses and the port settings when asked.
class RelayScanDialog : public QDialog
{
public:
    // `portBusy` tells whether the polling holds the port now.
    RelayScanDialog(std::function<bool()> portBusy, QWidget *parent = nullptr);
    ~RelayScanDialog() override;

    // The search to run (the whole one unless narrowed); the port is the
    // dialog's field.
    void setSearch(const RelayScanner::Options &options) { m_search = options; }
    const std::vector<RelayScanner::Found> &found() const { return m_found; }

    QLineEdit *portField() const { return m_port; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *useButton() const { return m_use; }
    QListWidget *list() const { return m_list; }
    QLabel *stateLabel() const { return m_state; }
    bool running() const { return m_running; }

private:
    void start();
    void cancel();
    void finished(RelayScanner::Outcome outcome, const QString &portError);
    void useFound();
    void stopThread();

    std::function<bool()> m_portBusy;
    RelayScanner::Options m_search;
    std::unique_ptr<RelayScanner> m_scanner;
    std::thread m_thread;
    bool m_running = false;
    std::vector<RelayScanner::Found> m_found;
    QLineEdit *m_port;
    QLabel *m_state;
    QProgressBar *m_progress;
    QListWidget *m_list;
    QPushButton *m_start;
    QPushButton *m_cancel;
    QPushButton *m_use;
};

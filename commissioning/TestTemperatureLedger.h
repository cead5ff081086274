#pragma once

// The test temperatures the tool may have left in relays, kept in a small
// file beside the history, so that a crash or a power cut during a test or
// with a simulator box ticked does not forget them: the next start marks
// them suspected, the relay's window says so, and the user is asked to end
// them as soon as the relay is polled.

#include <QObject>
#include <QString>

#include <map>
#include <vector>

class VisualizerApp;

class TestTemperatureLedger : public QObject
{
public:
    explicit TestTemperatureLedger(QString path);
    ~TestTemperatureLedger() override;

    // Reads what a previous run left and tells the journal it is
    // suspected; from then on the file follows the journal's test
    // temperatures.
    void attach(VisualizerApp &app);
    void detach();

    // Table indices a previous run left, with when they began (ISO text).
    const std::map<int, QString> &leftByPreviousRun() const { return m_left; }
    QString path() const { return m_path; }

    // Writes the journal's active test temperatures now; false when the
    // file cannot be written.
    bool save();

private:
    void load();

    QString m_path;
    std::map<int, QString> m_left;
    std::map<int, QString> m_since;  // index -> when it became active, as written
    VisualizerApp *m_app = nullptr;
};

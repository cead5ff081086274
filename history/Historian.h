#pragma once

// The history as the program uses it: the recorder hooked to the polling, the
// "Histórico" menus of the main window and of the relay windows (recording
// switch, trends, event log), the file's path in About and the one message
// when recording stops or a damaged file was moved aside.

#include <QObject>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>

#include "HistoryStore.h"
#include "Recorder.h"

class QAction;
class VisualizerApp;

namespace history {

class EventLogWindow;
class ThermalDutyWindow;
class TrendWindow;

class Historian : public QObject
{
public:
    // The per-user folder: the platform's application-data location.
    static QString defaultFolder();
    static QString fileName() { return QStringLiteral("historico.sqlite"); }

    // Starts recording into folder/historico.sqlite (tests pass a temporary
    // folder, and options for the file's limits).
    explicit Historian(const QString &folder, Recorder::Options options = {});
    ~Historian() override;
    Historian(const Historian &) = delete;
    Historian &operator=(const Historian &) = delete;

    // Hooks the recorder to the application's polling and adds the menus.
    // The historian must outlive every polling task of app.
    void attach(VisualizerApp &app);
    void detach();

    Recorder &recorder() { return *m_recorder; }
    QString path() const { return m_path; }
    // The windows' connection to the file (user-interface thread), opened at
    // its first use once the recorder has the file; nullptr while there is none.
    HistoryStore *reader();

    void showTrend(int relay);  // 0: all relays
    void showEventLog();
    void showThermalDuty(int relay);
    ThermalDutyWindow *thermalDutyWindow(int relay) const;
    TrendWindow *trendWindow(int relay) const;
    EventLogWindow *eventLog() const { return m_eventLog.get(); }

    QAction *recordingAction() const { return m_recordingAction; }
    // The last message given to the user; empty when none.
    QString lastNotice() const { return m_lastNotice; }
    QMessageBox *noticeBox() const { return m_noticeBox; }
    // The question before a prune after the clock moved; nullptr when none is open.
    QMessageBox *pruneQuestion() const { return m_pruneQuestion; }

private:
    void addMenus();
    void askRetention();
    void askPrune(const QString &question);
    void showNotice(const QString &text);
    void updateLocation();

    QString m_path;
    std::unique_ptr<Recorder> m_recorder;
    std::unique_ptr<HistoryStore> m_reader;
    QPointer<VisualizerApp> m_app;
    QAction *m_recordingAction = nullptr;
    QString m_lastNotice;
    QPointer<QMessageBox> m_noticeBox;
    QPointer<QMessageBox> m_pruneQuestion;
    std::map<int, std::unique_ptr<TrendWindow>> m_trends;  // by relay; 0: all relays
    std::unique_ptr<EventLogWindow> m_eventLog;
    std::map<int, std::unique_ptr<ThermalDutyWindow>> m_duty;  // by relay
};

} // namespace history

#pragma once

// Exports of the history to CSV, as the trend and the event log make them.
// The rows are read with cursors and written as they come, on a thread of the
// export's own with its own read-only connection to the file: a year of
// every sensor takes constant memory, and the window, the polling and the
// recording go on meanwhile. The file is written through a QSaveFile, so a
// cancelled or failed export leaves nothing in its place (and an older file
// of that name untouched).

#include <QPointer>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "HistoryCsv.h"
#include "HistoryStore.h"
#include "TrendData.h"

class QMessageBox;
class QProgressDialog;
class QTimer;
class QWidget;

namespace history {

// From the store: the temperatures of the sensors over [from, to] (every
// stored value, never thinned), and the events that pass the filter (all of
// them, its limit aside). A read that stops on a failure fails the export.
CsvOutcome exportTemperatureCsv(HistoryStore &store, const std::vector<SensorKey> &sensors, Millis from, Millis to,
                                const QLocale &locale, QIODevice &out, const CsvProgress &progress = {});
CsvOutcome exportEventCsv(HistoryStore &store, const EventFilter &filter, const QLocale &locale, QIODevice &out,
                          const CsvProgress &progress = {});

// One export on its own thread, started at once.
class CsvExportJob
{
public:
    using Work = std::function<CsvOutcome(HistoryStore &store, QIODevice &out, const CsvProgress &progress)>;

    CsvExportJob(const QString &historyPath, const QString &target, Work work);
    // Cancels a job still running and waits for its thread.
    ~CsvExportJob();
    CsvExportJob(const CsvExportJob &) = delete;
    CsvExportJob &operator=(const CsvExportJob &) = delete;

    void cancel() { m_cancel = true; }
    double progress() const { return m_progress; }
    bool finished() const;
    bool wait(int timeoutMs);
    // Once finished().
    const CsvOutcome &outcome() const { return m_outcome; }
    const QString &target() const { return m_target; }

private:
    void run(const QString &historyPath, const Work &work);

    QString m_target;
    std::atomic<bool> m_cancel{false};
    std::atomic<double> m_progress{0};
    CsvOutcome m_outcome;
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_finished = false;
    std::thread m_thread;
};

// The export of a window: a progress dialog with Cancel while it runs (not
// modal: the window goes on behind it), then one message that says how many
// rows went where, or why no file was written.
class CsvExporter
{
public:
    explicit CsvExporter(QWidget *window);
    ~CsvExporter();
    CsvExporter(const CsvExporter &) = delete;
    CsvExporter &operator=(const CsvExporter &) = delete;

    // what: the export's subject and range, for the dialog and the message
    // ("temperaturas de ... a ..."). False when one is still running.
    bool start(const QString &historyPath, const QString &target, const QString &what, CsvExportJob::Work work);
    bool running() const;
    // Serves events until the export ends (scripts and tests); false on timeout.
    bool waitDone(int timeoutMs);
    // Waits for the export's end: true when its file is written, else false with why.
    bool waitOutcome(QString *error);
    // Why start() said no.
    static QString busyText() { return QStringLiteral("uma exportação ainda está em andamento"); }
    CsvExportJob *job() const { return m_job.get(); }
    QProgressDialog *progressDialog() const;
    // The message given at the end; empty before.
    QString lastNotice() const { return m_lastNotice; }
    QMessageBox *noticeBox() const;
    const QString &title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }

private:
    void ended();
    void showNotice(const QString &text, bool warning);

    void poll();

    QWidget *m_window;
    QString m_title;
    QString m_what;
    std::unique_ptr<CsvExportJob> m_job;
    QPointer<QProgressDialog> m_dialog;
    QTimer *m_timer = nullptr;
    QString m_lastNotice;
    QPointer<QMessageBox> m_noticeBox;
};

// "1 234 567": the groups of a count split by spaces, read alike under any
// decimal mark.
QString countText(std::int64_t n);
// "de 25/10/2026 02:30:00 a 25/10/2026 14:00:00": a range as the dialogs say it.
QString rangeText(Millis from, Millis to);

} // namespace history

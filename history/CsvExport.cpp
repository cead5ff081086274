/*
 * Turns stored temperatures or events into a CSV file without blocking the window that asks.
 * CsvExporter lives on the window's thread and owns one CsvExportJob, whose thread opens its own
 * HistoryStore, runs the given work into a QSaveFile and commits it. Between the two threads pass
 * a cancel flag, a progress figure, and an outcome published under a mutex. A timer in CsvExporter
 * polls the job, moves the progress dialog and, once the job has finished, gives the closing
 * notice. That notice is also what waitDone() waits for, so the waiting functions need a running
 * event loop.
 */
#include "CsvExport.h"

#include <QDateTime>
#include <QEventLoop>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <sqlite3.h>

namespace history {

CsvOutcome exportTemperatureCsv(HistoryStore &store, const std::vector<SensorKey> &sensors, Millis from, Millis to,
                                const QLocale &locale, QIODevice &out, const CsvProgress &progress)
{
    // All cursors open together on one connection: they read one snapshot
    // of the file, whatever the recorder commits meanwhile.
    std::vector<SampleCursor> cursors;
    cursors.reserve(sensors.size());
    std::vector<SampleSource> sources;
    for (const SensorKey &key : sensors)
        cursors.push_back(store.sampleCursor(key.relay, key.sensor, from, to));
    // A second loop, because each source keeps the address of its cursor: cursors must not grow or
    // be moved from here until the writer returns.
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        sources.push_back({sensors[i].relay, sensors[i].sensor,
                           [cursor = &cursors[i]](Sample &sample) { return cursor->next(sample); }});
    }
    CsvOutcome outcome = writeTemperatureCsv(out, std::move(sources), from, to, locale, progress);
    // The writer sees a failed read only as the end of the rows, so the cursors are asked
    // afterwards. An outcome that is already not ok keeps its own error.
    for (const SampleCursor &cursor : cursors) {
        if (outcome.ok && cursor.errorCode()) {
            outcome.ok = false;
            outcome.error = QStringLiteral("leitura do histórico interrompida: %1")
                                .arg(QString::fromUtf8(sqlite3_errstr(cursor.errorCode())));
        }
    }
    return outcome;
}

CsvOutcome exportEventCsv(HistoryStore &store, const EventFilter &filter, const QLocale &locale, QIODevice &out,
                          const CsvProgress &progress)
{
    const std::int64_t total = store.eventCount(filter);
    EventCursor cursor = store.eventCursor(filter);
    CsvOutcome outcome =
        writeEventCsv(out, [&cursor](Event &e) { return cursor.next(e); }, std::max<std::int64_t>(total, 0), locale,
                      progress);
    if (outcome.ok && cursor.errorCode()) {
        outcome.ok = false;
        outcome.error = QStringLiteral("leitura do histórico interrompida: %1")
                            .arg(QString::fromUtf8(sqlite3_errstr(cursor.errorCode())));
    }
    return outcome;
}

CsvExportJob::CsvExportJob(const QString &historyPath, const QString &target, Work work)
    : m_target(target)
{
    // Started in the constructor's body, when the members run() uses are already initialised. The
    // path and the work are held by the thread's own closure.
    m_thread = std::thread([this, historyPath, work = std::move(work)] { run(historyPath, work); });
}

CsvExportJob::~CsvExportJob()
{
    // The flag is seen when the work next reports progress, so the join can block until then.
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

bool CsvExportJob::finished() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}

bool CsvExportJob::wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers a job that ended before the call as well as spurious wake-ups.
    return m_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_finished; });
}

void CsvExportJob::run(const QString &historyPath, const Work &work)
{
    CsvOutcome outcome;
    {
        // The inner scope closes the file and the store before m_finished is set, so whoever sees
        // the job finished finds both released.
        HistoryStore store;
        QSaveFile file(m_target);
        // Never the target written in place: the file is there whole or not at all.
        file.setDirectWriteFallback(false);
        if (!store.openForReading(historyPath.toStdString(), true)) {
            outcome.error = QStringLiteral("o histórico não pôde ser aberto (%1)")
                                .arg(QString::fromStdString(store.lastError().empty() ? "arquivo ausente"
                                                                                       : store.lastError()));
        } else if (!file.open(QIODevice::WriteOnly)) {
            outcome.error = file.errorString();
        } else {
            outcome = work(store, file, [this](double done) {
                m_progress = done;
                return !m_cancel;
            });
            // A cancel can come after the work's last progress report, with an ok outcome in hand;
            // it still counts up to here. One that comes later no longer stops the commit.
            if (outcome.ok && m_cancel) {
                outcome.ok = false;
                outcome.cancelled = true;
                outcome.error = QStringLiteral("exportação cancelada");
            }
            if (outcome.ok && !file.commit()) {
                outcome.ok = false;
                outcome.error = file.errorString();
            }
            if (!outcome.ok)
                file.cancelWriting();
        }
    }
    if (outcome.ok)
        m_progress = 1.0;
    {
        // Outcome and flag change under one lock, so a thread that has seen finished() return true
        // can read outcome() without locking.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcome = outcome;
        m_finished = true;
    }
    m_ended.notify_all();
}

QString countText(std::int64_t n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    // Goes from the right so that the positions still to come stay valid: 1234567 is split at 4,
    // then at 1, giving "1 234 567".
    for (int at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(' '));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

QString rangeText(Millis from, Millis to)
{
    const QString format = QStringLiteral("dd/MM/yyyy HH:mm:ss");
    return QStringLiteral("de %1 a %2")
        .arg(QDateTime::fromMSecsSinceEpoch(from).toString(format), QDateTime::fromMSecsSinceEpoch(to).toString(format));
}

CsvExporter::CsvExporter(QWidget *window)
    : m_window(window)
{
}

CsvExporter::~CsvExporter()
{
    // A window closed for good mid-export: the thread stops and the
    // unfinished file goes with it.
    m_job.reset();
    // Both are QPointers, already null if the window deleted its children first. The poll timer is
    // the dialog's child and goes with it.
    delete m_dialog;
    delete m_noticeBox;
}

QProgressDialog *CsvExporter::progressDialog() const
{
    return m_dialog;
}

QMessageBox *CsvExporter::noticeBox() const
{
    return m_noticeBox;
}

bool CsvExporter::running() const
{
    return m_job && !m_job->finished();
}

bool CsvExporter::start(const QString &historyPath, const QString &target, const QString &what,
                        CsvExportJob::Work work)
{
    if (running())
        return false;
    m_job.reset();
    m_what = what;
    // Must be empty while an export runs: waitDone() takes any text here as the end.
    m_lastNotice.clear();
    if (!m_dialog) {
        m_dialog = new QProgressDialog(m_window);
        m_dialog->setObjectName(QStringLiteral("csvExportProgress"));
        m_dialog->setWindowModality(Qt::NonModal);
        // Otherwise the dialog would reset and close itself on reaching its maximum, before
        // ended() has run.
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        // Progress from 0 to 1 is shown in thousandths: 0.25 sets 250.
        m_dialog->setRange(0, 1000);
        m_dialog->setCancelButtonText(QStringLiteral("Cancelar"));
        QObject::connect(m_dialog, &QProgressDialog::canceled, m_window, [this] {
            if (m_job)
                m_job->cancel();
        });
        // The job is watched from here, not called back from its thread:
        // its end is seen under its own lock, with all it wrote.
        m_timer = new QTimer(m_dialog);
        m_timer->setInterval(100);
        QObject::connect(m_timer, &QTimer::timeout, m_dialog, [this] { poll(); });
    }
    m_dialog->setWindowTitle(m_title);
    m_dialog->setLabelText(QStringLiteral("Exportando %1...").arg(what));
    m_dialog->setValue(0);
    // Shown only when the export takes a while; a short one just ends with its message.
    m_dialog->setMinimumDuration(300);
    m_timer->start();
    m_job = std::make_unique<CsvExportJob>(historyPath, target, std::move(work));
    return true;
}

void CsvExporter::poll()
{
    if (!m_job)
        return;
    if (m_job->finished())
        ended();
    else if (m_dialog)
        m_dialog->setValue(static_cast<int>(m_job->progress() * 1000));
}

void CsvExporter::ended()
{
    if (m_timer)
        m_timer->stop();
    if (m_dialog) {
        // With auto-close off, reset() leaves the dialog visible, hence the hide(). The job itself
        // is kept, so its outcome stays readable until the next start().
        m_dialog->reset();
        m_dialog->hide();
    }
    if (!m_job)
        return;
    const CsvOutcome &outcome = m_job->outcome();
    if (outcome.ok) {
        showNotice(QStringLiteral("%1 linhas de %2 exportadas para\n%3")
                       .arg(countText(outcome.rows), m_what, m_job->target()),
                   false);
    } else if (outcome.cancelled) {
        showNotice(QStringLiteral("Exportação cancelada: nenhum arquivo foi gravado."), false);
    } else {
        showNotice(QStringLiteral("Não foi possível exportar para %1:\n%2\nNenhum arquivo foi gravado.")
                       .arg(m_job->target(), outcome.error),
                   true);
    }
}

void CsvExporter::showNotice(const QString &text, bool warning)
{
    m_lastNotice = text;
    // Not modal: the window goes on behind it.
    if (!m_noticeBox) {
        m_noticeBox = new QMessageBox(m_window);
        m_noticeBox->setObjectName(QStringLiteral("csvExportNotice"));
        m_noticeBox->setWindowModality(Qt::NonModal);
        m_noticeBox->setStandardButtons(QMessageBox::Ok);
    }
    m_noticeBox->setWindowTitle(m_title);
    m_noticeBox->setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
    m_noticeBox->setText(text);
    m_noticeBox->show();
}

bool CsvExporter::waitOutcome(QString *error)
{
    // One day, 86 400 000 ms, which still fits an int.
    waitDone(24 * 3600 * 1000);
    const bool ok = m_job && m_job->finished() && m_job->outcome().ok;
    if (error && !ok)
        *error = m_job && m_job->finished() ? m_job->outcome().error : QStringLiteral("a exportação não terminou a tempo");
    return ok;
}

bool CsvExporter::waitDone(int timeoutMs)
{
    if (!m_job)
        return true;
    // A nested loop rather than the job's own wait(): blocking this thread would stop the timer
    // that calls poll(), and the notice would never come.
    QEventLoop loop;
    QTimer poll;
    QTimer timeout;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // Ended and its message given.
        if (!m_lastNotice.isEmpty())
            loop.quit();
    });
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(10);
    timeout.setSingleShot(true);
    timeout.start(timeoutMs);
    // The notice may have been given before this call; then there is nothing to wait for.
    if (m_lastNotice.isEmpty())
        loop.exec();
    return !m_lastNotice.isEmpty();
}

} // namespace history

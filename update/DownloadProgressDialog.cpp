/*
 * Shows how much of a download has arrived, as a KiB text and a bar. The first show() builds the
 * dialog and later calls only update it; close() destroys it, so the next show() starts with a new
 * one.
 */
#include "DownloadProgressDialog.h"

#include <QApplication>
#include <QProgressDialog>

namespace {

constexpr int Steps = 1000;

// Rounds up, so 1 byte shows as 1 KiB and 1025 bytes as 2.
QString kibText(qint64 bytes)
{
    return QString::number((bytes + 1023) / 1024);
}

} // namespace

DownloadProgressDialog::DownloadProgressDialog() = default;

DownloadProgressDialog::~DownloadProgressDialog() = default;

void DownloadProgressDialog::show(const QString &title, qint64 received, qint64 total)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    if (!m_dialog) {
        m_dialog = std::make_unique<QProgressDialog>();
        // A modal progress dialog runs the event loop from setValue(), user
        // input included, and the windows must take none during a download.
        m_dialog->setWindowModality(Qt::NonModal);
        m_dialog->setCancelButton(nullptr);
        // With these left on, the dialog would hide and reset itself on reaching the maximum,
        // before close() is called.
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        m_dialog->setMinimumDuration(0);
        m_dialog->setRange(0, Steps);
        m_dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    m_dialog->setWindowTitle(title);
    m_dialog->setLabelText(
        QStringLiteral("Baixando a atualização: %1 de %2 KiB").arg(kibText(received), kibText(total)));
    // Scaled in 64 bits before narrowing: 512000 of 2048000 bytes gives 250 of 1000. An unknown or
    // zero total leaves the bar at 0.
    m_dialog->setValue(total > 0 ? int(qBound<qint64>(0, received * Steps / total, Steps)) : 0);
    if (!m_dialog->isVisible())
        m_dialog->show();
}

void DownloadProgressDialog::close()
{
    m_dialog.reset();
}

#pragma once

#include <QString>

#include <memory>

class QProgressDialog;

// The window that shows an accepted update coming in: the bytes received of
// the package's size, and a bar. It has no Cancel: the download ends by
// itself within its deadline. Without a widget application it shows nothing.
class DownloadProgressDialog
{
public:
    DownloadProgressDialog();
    ~DownloadProgressDialog();
    DownloadProgressDialog(const DownloadProgressDialog &) = delete;
    DownloadProgressDialog &operator=(const DownloadProgressDialog &) = delete;

    void show(const QString &title, qint64 received, qint64 total);
    void close();

    // The dialog while it is shown, for tests; null otherwise.
    QProgressDialog *dialog() const { return m_dialog.get(); }

private:
    std::unique_ptr<QProgressDialog> m_dialog;
};

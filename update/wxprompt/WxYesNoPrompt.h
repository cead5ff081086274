#pragma once

#include "DownloadProgressDialog.h"
#include "YesNoPrompt.h"

// The program's update question: a wxWidgets message dialog, Yes preselected,
// on top of every window, parented on a hidden frame of a wx application made
// for it on first use. While it is open the Qt windows take no input, and a
// second question asked meanwhile is not shown (Unavailable). The download
// that follows is shown in a Qt progress window.
class WxYesNoPrompt : public YesNoPrompt
{
public:
    PromptAnswer ask(const QString &title, const QString &question) override;
    void downloadProgress(const QString &title, qint64 received, qint64 total) override
    {
        m_progress.show(title, received, total);
    }
    void downloadFinished() override { m_progress.close(); }

private:
    DownloadProgressDialog m_progress;
};

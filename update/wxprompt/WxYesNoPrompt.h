#pragma once

#include "DownloadProgressDialog.h"
#include "YesNoPrompt.h"

#include <QStringList>

// The program's update question: a wxWidgets message dialog, Yes preselected,
// on top of every window, parented on a hidden frame of a wx application made
// for it on first use. While it is open the Qt windows take no input, and a
// second question asked meanwhile is not shown (Unavailable). The download
// that follows is shown in a Qt progress window.
class WxYesNoPrompt : public YesNoPrompt
{
public:
    // The wx plugin is looked for beside the program, then where the build
    // put it.
    WxYesNoPrompt();
    // The wx plugin is looked for at these paths only, in order (an installed
    // program names its own library folder and never the build tree).
    explicit WxYesNoPrompt(QStringList pluginPaths);

    PromptAnswer ask(const QString &title, const QString &question) override;
    void downloadProgress(const QString &title, qint64 received, qint64 total) override
    {
        m_progress.show(title, received, total);
    }
    void downloadFinished() override { m_progress.close(); }

private:
    QStringList m_pluginPaths;
    DownloadProgressDialog m_progress;
};

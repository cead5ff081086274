#include "WxYesNoPrompt.h"

#include "Console.h"
#include "PluginLibrary.h"

#include "WxQuestion.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace {

bool s_questionOpen = false;

// The wx plugin, loaded at the first question and kept for the rest of the
// run (wx and GTK cannot be unloaded).
TkWxAskFunction wxAsk()
{
    static const TkWxAskFunction ask = []() -> TkWxAskFunction {
        QString error;
        auto found = reinterpret_cast<TkWxAskFunction>(loadPluginSymbol(
            QStringLiteral("libtk_wxprompt.so"), QStringLiteral(TK_WXPROMPT_PLUGIN_PATH), TkWxAskSymbol, &error));
        if (!found)
            Console::writeLine("update question: " + error.toStdString());
        return found;
    }();
    return ask;
}

// GTK modality does not reach the Qt windows, so they are switched off by
// hand for as long as the question is open.
class QtWindowsDisabled
{
public:
    QtWindowsDisabled()
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->isEnabled()) {
                window->setEnabled(false);
                m_disabled.append(window);
            }
        }
    }
    ~QtWindowsDisabled()
    {
        for (const QPointer<QWidget> &window : m_disabled) {
            if (window)
                window->setEnabled(true);
        }
    }

private:
    QList<QPointer<QWidget>> m_disabled;
};

} // namespace

PromptAnswer WxYesNoPrompt::ask(const QString &title, const QString &question)
{
    if (s_questionOpen)
        return PromptAnswer::Unavailable;
    s_questionOpen = true;
    struct Reset {
        ~Reset() { s_questionOpen = false; }
    } reset;

    TkWxAskFunction ask = wxAsk();
    if (!ask) {
        Console::writeLine("update question: the wxWidgets prompt could not be loaded");
        return PromptAnswer::Unavailable;
    }
    QtWindowsDisabled disabled;
    switch (ask(title.toUtf8().constData(), question.toUtf8().constData())) {
    case TkWxYes:
        return PromptAnswer::Yes;
    case TkWxNo:
        return PromptAnswer::No;
    case TkWxDismissed:
        return PromptAnswer::Dismissed;
    default:
        Console::writeLine("update question: wxWidgets could not start (no display?)");
        return PromptAnswer::Unavailable;
    }
}

#include "WxYesNoPrompt.h"

#include "Console.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/msgdlg.h>

namespace {

bool s_questionOpen = false;

// wx lives beside Qt for the rest of the run once started: GTK is
// initialised once per process, and the hidden frame stays as the parent of
// every later question.
wxFrame *hiddenParent()
{
    static wxFrame *parent = [] () -> wxFrame * {
        static char programName[] = "Software_TK";
        static char *argv[] = {programName, nullptr};
        static int argc = 1;
        wxApp::SetInstance(new wxApp);
        if (!wxEntryStart(argc, argv))
            return nullptr;
        if (!wxTheApp || !wxTheApp->CallOnInit())
            return nullptr;
        return new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("Software_TK"));
    }();
    return parent;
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

    wxFrame *parent = hiddenParent();
    if (!parent) {
        Console::writeLine("update question: wxWidgets could not start (no display?)");
        return PromptAnswer::Unavailable;
    }
    QtWindowsDisabled disabled;
    wxMessageDialog dialog(parent, wxString::FromUTF8(question.toUtf8().constData()),
                           wxString::FromUTF8(title.toUtf8().constData()),
                           wxYES_NO | wxYES_DEFAULT | wxICON_QUESTION | wxSTAY_ON_TOP | wxCENTRE);
    switch (dialog.ShowModal()) {
    case wxID_YES:
        return PromptAnswer::Yes;
    case wxID_NO:
        return PromptAnswer::No;
    default:
        return PromptAnswer::Dismissed;
    }
}

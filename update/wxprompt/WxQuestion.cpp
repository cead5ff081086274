// The wxWidgets side of the update question, built as a plugin that the
// program loads only when it has a question to ask: wx and GTK stay out of
// the process (and out of its memory) until then.

#include "WxQuestion.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/msgdlg.h>

namespace {

// wx lives beside Qt for the rest of the run once started: GTK is
// initialised once per process, and the hidden frame stays as the parent of
// every later question.
wxFrame *hiddenParent()
{
    static wxFrame *parent = []() -> wxFrame * {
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

} // namespace

extern "C" int tk_wx_ask(const char *titleUtf8, const char *questionUtf8)
{
    wxFrame *parent = hiddenParent();
    if (!parent)
        return TkWxUnavailable;
    wxMessageDialog dialog(parent, wxString::FromUTF8(questionUtf8), wxString::FromUTF8(titleUtf8),
                           wxYES_NO | wxYES_DEFAULT | wxICON_QUESTION | wxSTAY_ON_TOP | wxCENTRE);
    switch (dialog.ShowModal()) {
    case wxID_YES:
        return TkWxYes;
    case wxID_NO:
        return TkWxNo;
    default:
        return TkWxDismissed;
    }
}

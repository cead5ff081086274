#pragma once

#include "YesNoPrompt.h"

// The program's update question: a wxWidgets message dialog, Yes preselected,
// on top of every window, parented on a hidden frame of a wx application made
// for it on first use. While it is open the Qt windows take no input, and a
// second question asked meanwhile is not shown (Unavailable).
class WxYesNoPrompt : public YesNoPrompt
{
public:
    PromptAnswer ask(const QString &title, const QString &question) override;
};

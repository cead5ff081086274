#pragma once

#include <QString>

enum class PromptAnswer {
    Yes,
    No,
    Dismissed,    // closed without choosing; counts as acceptance, as any answer but No does
    Unavailable,  // no question could be shown (no display, or one is already open)
};

// The yes/no question of the update offer: a wxWidgets dialog in the program,
// a fake in tests.
class YesNoPrompt
{
public:
    virtual ~YesNoPrompt() = default;
    virtual PromptAnswer ask(const QString &title, const QString &question) = 0;
};

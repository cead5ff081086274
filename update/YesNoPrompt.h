#pragma once

#include <QString>

enum class PromptAnswer {
    Yes,
    No,
    Dismissed,    // closed without choosing; counts as acceptance, as any answer but No does
    Unavailable,  // no question could be shown (no display, or one is already open)
};

// What the user sees of an update: the yes/no question of the offer (a
// wxWidgets dialog in the program, a fake in tests) and the progress of the
// download that follows an accepted one.
class YesNoPrompt
{
public:
    virtual ~YesNoPrompt() = default;
    virtual PromptAnswer ask(const QString &title, const QString &question) = 0;

    // `received` of `total` bytes of the package, from 0 at each try, as the
    // bytes arrive; then downloadFinished() once, whatever the outcome.
    virtual void downloadProgress(const QString & /*title*/, qint64 /*received*/, qint64 /*total*/) {}
    virtual void downloadFinished() {}
};

// Opens the program's real update question over a Qt window and prints the
// answer; run_wx_prompt_smoke.sh answers it with xdotool under Xvfb.
// Exit 0 when the answer is the expected one, the Qt window was disabled
// while the question was open, a second question meanwhile was refused and
// the window is enabled again afterwards.

#include "WxYesNoPrompt.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

const char *nameOf(PromptAnswer answer)
{
    switch (answer) {
    case PromptAnswer::Yes:
        return "Yes";
    case PromptAnswer::No:
        return "No";
    case PromptAnswer::Dismissed:
        return "Dismissed";
    case PromptAnswer::Unavailable:
        return "Unavailable";
    }
    return "?";
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString expected = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Yes");

    QWidget window;
    window.setWindowTitle(QStringLiteral("Reveduruzaza ZE"));
    window.resize(300, 200);
    window.show();

    WxYesNoPrompt prompt;
    bool disabledWhileOpen = false;
    PromptAnswer second = PromptAnswer::Yes;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, &window, [&] {
        if (window.isEnabled())
            return;
        disabledWhileOpen = true;
        second = prompt.ask(QStringLiteral("again"), QStringLiteral("again?"));
        probe.stop();
    });

    int result = 1;
    QTimer::singleShot(200, &window, [&] {
        probe.start(100);
        const PromptAnswer answer = prompt.ask(
            QStringLiteral("Relé TK3 Updater"),
            QStringLiteral("Você está executando a versão 1.0.0, a versão 1.1.0 está disponível. Gostaria de atualizar?"));
        std::printf("answer %s, window disabled while open: %s, second question: %s, enabled after: %s\n",
                    nameOf(answer), disabledWhileOpen ? "yes" : "no", nameOf(second),
                    window.isEnabled() ? "yes" : "no");
        std::fflush(stdout);
        result = (QString::fromLatin1(nameOf(answer)) == expected && disabledWhileOpen
                  && second == PromptAnswer::Unavailable && window.isEnabled())
                     ? 0
                     : 1;
        app.quit();
    });
    app.exec();
    return result;
}

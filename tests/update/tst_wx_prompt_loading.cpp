// wxWidgets (and GTK with it) is loaded only when the update question is
// asked, not when the prompt is made at the program's start.

#include <QFile>
#include <QTest>

#include "WxYesNoPrompt.h"

namespace {

bool wxIsLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("no /proc/self/maps");
    return maps.readAll().contains("libwx_");
}

} // namespace

class WxPromptLoadingTest : public QObject
{
    Q_OBJECT

private slots:
    void prompt_loadsWxOnlyWhenAsked()
    {
        WxYesNoPrompt prompt;
        QVERIFY(!wxIsLoaded());

        // Without a display wx cannot start: the question is unavailable,
        // but wx was loaded to try.
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        QCOMPARE(prompt.ask(QStringLiteral("Relé TK3 Updater"), QStringLiteral("Atualizar?")),
                 PromptAnswer::Unavailable);
        QVERIFY(wxIsLoaded());
    }
};

QTEST_MAIN(WxPromptLoadingTest)
#include "tst_wx_prompt_loading.moc"

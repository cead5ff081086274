#include <QApplication>
#include <QDir>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

#include "CommandLine.h"
#include "Defaut_Setup.h"
#include "Historian.h"
#include "Pictures.h"
#include "PluginLibrary.h"
#include "QtTranslations.h"
#include "TestTemperatureLedger.h"
#include "UpdateCheck.h"
#include "UpdateProducts.h"
#include "VisualizerApp.h"
#ifndef TK_INSTALLED_LAYOUT
#include "WxYesNoPrompt.h"
#endif

namespace {

#ifdef TK_INSTALLED_LAYOUT
// Where an installed program keeps its files, relative to its own folder, so
// that the installed tree works wherever it is unpacked.
QString besideProgram(const char *relative)
{
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromUtf8(relative)));
}

// The package manager owns an installed program's files, so no update is
// ever offered: there is no question to ask, and no wxWidgets to load for it.
class NoUpdateQuestion : public YesNoPrompt
{
public:
    PromptAnswer ask(const QString &, const QString &) override { return PromptAnswer::Unavailable; }
};
#endif

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the start-up pause and without a display: a field user
    // asking for help, or mistyping an option, hears back at once.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine commandLine = parseCommandLine(arguments);
    switch (commandLine.action) {
    case CommandLine::Action::ShowHelp:
        std::fputs(commandLineHelp(arguments.value(0)).toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::ShowVersion:
        std::printf("%s %s\n", qPrintable(Software_TK().name), qPrintable(Software_TK().version));
        return 0;
    case CommandLine::Action::Refuse:
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", argv[0], qPrintable(commandLine.error),
                     argv[0]);
        return 2;
    case CommandLine::Action::Scan: {
        // No window: the search answers on the terminal, as --help does.
        QCoreApplication core(argc, argv);
        return runScan(commandLine);
    }
    case CommandLine::Action::Run:
        break;
    }

    // The start-up pause comes before any part of the user interface exists.
    std::this_thread::sleep_for(std::chrono::seconds(3));

    QApplication application(argc, argv);
    // Downloaded updates are kept under the per-user data folder named by these.
    QApplication::setOrganizationName(QStringLiteral("Termova"));
    QApplication::setApplicationName(QStringLiteral("Software_TK"));
    if (!installQtPortugueseTranslations(application))
        std::fputs("Qt's translations (qttranslations5-l10n) not found: Qt's own buttons and dialogs stay in English\n",
                   stderr);

    // Made before the application object and ended after it: the polling
    // tasks hand it their readings until the last one has ended.
    history::Historian historian(history::Historian::defaultFolder());

#ifdef TK_INSTALLED_LAYOUT
    setInstalledPictureFolder(besideProgram(TK_INSTALLED_PICTURES));
    setInstalledPluginFolder(besideProgram(TK_INSTALLED_PLUGINS));
    NoUpdateQuestion updatePrompt;
    UpdateCheck::Environment updateEnvironment;
    updateEnvironment.updatedByPackageManager = true;
    UpdateCheck updateCheck(updatePrompt, updateEnvironment);
#else
    WxYesNoPrompt updatePrompt;
    UpdateCheck updateCheck(updatePrompt);
#endif
    VisualizerApp visualizer;
    visualizer.setUpdateCheck(&updateCheck);
    historian.attach(visualizer);
    // Test temperatures a crash left in a relay are remembered across runs.
    TestTemperatureLedger ledger(QDir(history::Historian::defaultFolder()).filePath(QStringLiteral("temperaturas_de_teste.json")));
    ledger.attach(visualizer);
    applyCommandLineSettings(commandLine, Conf_Port_Comm());
    visualizer.Set_Scan_Equipamento_Serial = supervisorio_Modbus().Get_SerialEnable();
    visualizer.show_tela_escolha();
    if (commandLine.play)
        QTimer::singleShot(0, &visualizer, [&visualizer] { visualizer.Set_Scan_Play(); });
    const int exitCode = application.exec();
    visualizer.setUpdateCheck(nullptr);
    // No polling task runs any more (the program ends through Stop, and the
    // application object waits for the task): the recorder is let go first.
    visualizer.Set_Scan_Equipamento = false;
    visualizer.threadpool->waitForDone();
    ledger.detach();
    historian.detach();
    return exitCode;
}

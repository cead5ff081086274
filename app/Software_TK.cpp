#include <QApplication>

#include <chrono>
#include <thread>

#include "UpdateCheck.h"
#include "VisualizerApp.h"
#include "WxYesNoPrompt.h"

int main(int argc, char *argv[])
{
    // The start-up pause comes before any part of the user interface exists.
    std::this_thread::sleep_for(std::chrono::seconds(3));

    QApplication application(argc, argv);
    // Downloaded updates are kept under the per-user data folder named by these.
    QApplication::setOrganizationName(QStringLiteral("Termova"));
    QApplication::setApplicationName(QStringLiteral("Software_TK"));

    WxYesNoPrompt updatePrompt;
    UpdateCheck updateCheck(updatePrompt);
    VisualizerApp visualizer;
    visualizer.setUpdateCheck(&updateCheck);
    visualizer.show_tela_escolha();
    const int exitCode = application.exec();
    visualizer.setUpdateCheck(nullptr);
    return exitCode;
}

#include <QApplication>
#include <QThreadPool>

#include <chrono>
#include <thread>

#include "Historian.h"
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

    // Made before the application object and ended after it: the polling
    // tasks hand it their readings until the last one has ended.
    history::Historian historian(history::Historian::defaultFolder());

    WxYesNoPrompt updatePrompt;
    UpdateCheck updateCheck(updatePrompt);
    VisualizerApp visualizer;
    visualizer.setUpdateCheck(&updateCheck);
    historian.attach(visualizer);
    visualizer.show_tela_escolha();
    const int exitCode = application.exec();
    visualizer.setUpdateCheck(nullptr);
    // No polling task runs any more (the program ends through Stop, and the
    // application object waits for the task): the recorder is let go first.
    visualizer.Set_Scan_Equipamento = false;
    visualizer.threadpool->waitForDone();
    historian.detach();
    return exitCode;
}

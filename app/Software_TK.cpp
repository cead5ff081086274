#include <QApplication>

#include <chrono>
#include <thread>

#include "VisualizerApp.h"

int main(int argc, char *argv[])
{
    // The start-up pause comes before any part of the user interface exists.
    std::this_thread::sleep_for(std::chrono::seconds(3));

    QApplication application(argc, argv);
    VisualizerApp visualizer;
    visualizer.show_tela_escolha();
    return application.exec();
}

// Draws the TK9 window as the electrician sees it after a few redraws with
// the relay's defaults, one alarm, one failed sensor, a temperature below
// zero, one forced ventilation group and one sensor under simulation, and saves
// it as a PNG: tk9_screenshot <output.png> [setpoint page] [lamp page]
#include <QApplication>
#include <QLocale>
#include <QMainWindow>
#include <QPixmap>
#include <QCheckBox>
#include <QTabWidget>
#include <QTimer>

#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "VisualizerApp.h"
#include "ui_Display_TK9_V1_0.h"

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QLocale::setDefault(QLocale::c());
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshot_TK9.png");

    VisualizerApp app;
    app.timer->stop();
    Read_Registro_RS485[Read_TK9_ST_ATA].Value = BIT_2;
    Read_Registro_RS485[Read_TK9_ST_TAR1].Value = BIT_15 | BIT_2;
    Read_Registro_RS485[Read_TK9_RESF].Value = 1;
    Read_Registro_RS485[Read_TK9_ST_FALHA].Value = BIT_7;
    Read_Registro_RS485[Read_TK9_TEMP_S6].Value = 995;  // -0.5 °C
    app.show_Tela_Scan_TK9();
    // Optional pages to show, for looking at the other tabs.
    if (argc > 2)
        app.App_TK9->tabWidget_TK9_Indicao->setCurrentIndex(QString::fromLocal8Bit(argv[2]).toInt());
    if (argc > 3)
        app.App_TK9->tabWidget_Sinalizador->setCurrentIndex(QString::fromLocal8Bit(argv[3]).toInt());
    for (int i = 0; i < 3; ++i)
        app.Atualiza_tela_TK9();
    app.App_TK9->checkBox_TK9_S3->setChecked(true);  // one sensor under simulation

    int status = 1;
    QTimer::singleShot(500, [&] {
        status = app.Tela_App_TK9->grab().save(output) ? 0 : 1;
        application.quit();
    });
    application.exec();
    return status;
}

// Renders the TK3 and TK4 windows into PNG files for the documentation:
//   xvfb-run -a -s "-screen 0 1366x768x24" ./shoot_relay_windows <out-dir>
// (from the build directory, where Imagem/ is). Not a test: ctest does not
// run it. On a 1366x768 screen it also shoots the whole screen with the TK4
// window as it opens there, as a field laptop shows it.
#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "VisualizerApp.h"

int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    QLocale::setDefault(QLocale::c());
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

    VisualizerApp app;
    app.timer->stop();
    // A relay at work: sensor 2 in alarm and counting down, ventilation on.
    Read_Registro_RS485[Read_TK3_TEMP_S2].Value = 1452;
    Read_Registro_RS485[Read_TK3_ST_ATA].Value = 0x0102;
    Read_Registro_RS485[Read_TK3_ST_PRE_DES].Value = 0x0102;
    Read_Registro_RS485[Read_TK3_FIRMWARE].Value = 1536;
    Read_Registro_RS485[Read_TK4_TEMP_S3].Value = 962;
    Read_Registro_RS485[Read_TK4_ST_TAR].Value = 0x0104;
    Read_Registro_RS485[Read_TK4_FIRMWARE].Value = 1536;

    app.show_Tela_Scan_TK3();
    app.show_Tela_Scan_TK4();
    for (int i = 0; i < 2; ++i) {
        app.Atualiza_tela_TK3();
        app.Atualiza_tela_TK4();
    }
    // Each window as it opens: wide enough for its tabs where the screen
    // has the room.
    for (int i = 0; i < 10; ++i)
        qapp.processEvents();

    const bool ok = app.Tela_App_TK3->grab().save(QDir(outDir).filePath(QStringLiteral("screenshot_TK3.png")))
                    && app.Tela_App_TK4->grab().save(QDir(outDir).filePath(QStringLiteral("screenshot_TK4.png")));
    if (!ok)
        return 1;

    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen->size() != QSize(1366, 768))
        return 0;
    app.Tela_App_TK3->hide();
    app.Tela_App_TK4->move(0, 0);
    for (int i = 0; i < 10; ++i)
        qapp.processEvents();
    return screen->grabWindow(0).save(QDir(outDir).filePath(QStringLiteral("screenshot_tk4_1366.png"))) ? 0 : 1;
}

// Renders, for the documentation, the "Tráfego" window while the program
// polls a relay_sim whose answers carry a bad CRC now and then:
//   xvfb-run -a ./tests/app/shoot_traffic <out-dir>   (from the build
//   directory, where Imagem/ is). Not a test: ctest does not run it.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMainWindow>
#include <QTest>

#include <cstdio>

#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "RelaySimProcess.h"
#include "TrafficWindow.h"
#include "VisualizerApp.h"

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shoot_traffic OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    relaysim::Process sim;
    if (!sim.start({"--no-drift"}))
        return 1;
    VisualizerApp app;
    supervisorio_Modbus().Set_SerialPort(sim.line().toStdString());
    app.show_tela_escolha();
    app.Set_Scan_Play();
    app.showTraffic();
    QTest::qWait(3000);
    sim.command("bad-crc 5");
    QTest::qWait(1500);
    sim.command("bad-crc 0");
    QTest::qWait(1500);
    app.trafficWindow()->pauseBox()->setChecked(true);
    const bool ok = app.trafficWindow()->window()->grab().save(out.filePath(QStringLiteral("screenshot_traffic.png")));
    app.Set_Scan_Stop();
    return ok ? 0 : 1;
}

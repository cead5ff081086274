// The program as a crash or a power cut finds it, for the test that kills
// it: it polls a TK3 on the line given, with its test temperatures kept in
// the ledger file given, puts 130.5 ºC on the relay's sensor 1 and prints
// "simulating" once the relay has taken it and the ledger holds it. Then it
// waits to be killed.
#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "ReadStamps.h"
#include "RelayProfile.h"
#include "RelaySettings.h"
#include "RelayWindowCommon.h"
#include "TestTemperatureLedger.h"
#include "VisualizerApp.h"
#include "WriteJournal.h"

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: left_in_simulation LINE LEDGER\n");
        return 2;
    }
    VisualizerApp app;
    app.timer->stop();
    supervisorio_Modbus().Set_SerialPort(argv[1]);
    TestTemperatureLedger ledger(QString::fromLocal8Bit(argv[2]));
    ledger.attach(app);
    app.setStatisticsSelection(EQ_TK3, true);
    app.Set_Scan_Play();

    const RelayModel &tk3 = relayTK3();
    const int index = findRelayIndices(EQ_TK3)->temp;
    enum class Stage { Polling, Writing, ReadingBack, Done } stage = Stage::Polling;
    std::uint64_t readsAfterWrite = 0;
    QTimer step;
    step.setInterval(50);
    QObject::connect(&step, &QTimer::timeout, [&] {
        switch (stage) {
        case Stage::Polling:
            if (whyNotCompletelyRead(tk3).isEmpty()) {
                writeTestTemperature(tk3, 0, 1305);
                stage = Stage::Writing;
            }
            break;
        case Stage::Writing:
            // Sent and answered: the read table may show a typed value before.
            if (writeJournal().testTemperatureActive(index) && !Write_Registro_RS485[index].Flag) {
                readsAfterWrite = relayReadCount(index);
                stage = Stage::ReadingBack;
            }
            break;
        case Stage::ReadingBack: {
            QFile file(ledger.path());
            if (relayReadCount(index) > readsAfterWrite && Read_Registro_RS485[index].Value == 1305
                && file.open(QIODevice::ReadOnly) && file.readAll().contains("TK3")) {
                stage = Stage::Done;
                std::printf("simulating\n");
                std::fflush(stdout);
            }
            break;
        }
        case Stage::Done:
            break;
        }
    });
    step.start();
    return application.exec();
}

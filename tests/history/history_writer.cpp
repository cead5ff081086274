// A recorder fed by a steady TK9 ramp, for the tests that kill it: each cycle
// raises sensor 1 by 0.1 ºC (in alarm all along), and the line "value N" is printed once the cycle
// was handed over. It runs until it is killed.
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>

#include "Mapa_RS485.h"
#include "ReadStamps.h"
#include "Recorder.h"
#include "RelayProfile.h"

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: history_writer FILE\n");
        return 2;
    }
    loadRelayProfiles();
    const RelayModel &tk9 = relayTK9();
    setPollingEnabled(tk9, true);
    Read_Registro_RS485[Read_TK9_ST_SEN].Value = 511;
    Read_Registro_RS485[Read_TK9_ST_ATA].Value = 1;  // sensor 1 in alarm all along

    history::Recorder::Options options;
    options.path = argv[1];
    history::Recorder recorder(options);
    recorder.start();
    if (!recorder.waitUntilStarted(10000))
        return 1;
    recorder.scanStateChanged(PollingObserver::ScanState::Started);
    for (int value = 250;; ++value) {
        Read_Registro_RS485[Read_TK9_TEMP_S1].Value = 1000 + value;
        for (int n = tk9.firstIndex; n <= tk9.lastPolledIndex; ++n)
            noteRelayRead(n);
        *tk9.msgRX += 56;  // a whole cycle answered
        recorder.cycleEnded();
        std::printf("value %d\n", value);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

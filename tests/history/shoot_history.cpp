// Renders, for the documentation, the TK9 trend of the last 8 hours (with
// setpoint lines and event markers) and the event log, from a history made
// up for the purpose: a slow daily rise, an alarm and a trip of sensor 3, the
// ventilation of group 1 and a lowered alarm setpoint; and the thermal duty
// of that relay.
//   xvfb-run -a ./tests/history/shoot_history <out-dir>   (from the build
//   directory, where Imagem/ is). Not a test: ctest does not run it.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLocale>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>

#include "CycleInterpreter.h"
#include "EventLogWindow.h"
#include "Historian.h"
#include "HistoryStore.h"
#include "Recorder.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "ThermalDutyWindow.h"
#include "TrendWindow.h"
#include "VisualizerApp.h"
#include "ui_Tendencia.h"

using namespace history;

namespace {

void makeHistory(const std::string &path)
{
    loadRelayProfiles();
    Configura_Valores_Iniciais();
    setPollingEnabled(relayTK9(), true);
    HistoryStore store;
    store.openForWriting(path);
    CycleInterpreter interpreter;
    RecordBatch batch;
    const Millis end = nowMillis();
    const Millis start = end - 8 * 3600 * 1000;
    interpreter.linkChanged(start, true, "/dev/ttyUSB0", "", batch);
    interpreter.scanStarted(start, {0, 0, 0}, batch);
    int answers = 0;
    for (Millis t = start; t < end; t += 1800) {
        CycleSnapshot s = takeSnapshot(t);
        answers += 56;
        s.answers[2] = answers;
        for (int n = relayTK9().firstIndex; n <= relayTK9().lastPolledIndex; ++n)
            s.reads[n] = static_cast<std::uint64_t>(answers);  // every entry read this cycle
        s.address[2] = 7;
        s.values[Read_TK9_ST_SEN] = 511;
        const double hours = (t - start) / 3600000.0;
        for (int k = 0; k < 9; ++k) {
            double c = 62 + 3 * k + 6 * std::sin(hours / 3 + k * 0.4);
            if (k == 2)
                c += hours > 3 && hours < 5.5 ? 82 * std::sin((hours - 3) / 2.5 * M_PI) : 0;
            s.values[Read_TK9_TEMP_S1 + k] = 1000 + static_cast<int>(std::lround(c * 10));
        }
        const int s3 = s.values[Read_TK9_TEMP_S3] - 1000;
        s.values[Read_TK9_ATA_S3] = 1000 + (hours > 6 ? 1300 : 1400);
        const int ata = s.values[Read_TK9_ATA_S3] - 1000;
        s.values[Read_TK9_ST_ATA] = s3 >= ata ? 4 : 0;
        s.values[Read_TK9_ST_PRE_DES] = s3 >= 1450 && s3 < 1470 ? 4 : 0;
        s.values[Read_TK9_ST_DTA] = s3 >= 1470 ? 4 : 0;
        s.values[Read_TK9_ST_TAR1] = s3 >= 1000 ? 4 : 0;
        interpreter.cycle(s, batch);
    }
    store.begin();
    addBatch(store, batch);
    store.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QLocale::setDefault(QLocale::c());
    if (argc < 2) {
        std::fprintf(stderr, "usage: shoot_history OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir dir;
    makeHistory(QDir(dir.path()).filePath(Historian::fileName()).toStdString());

    Historian historian(dir.path());
    VisualizerApp app;
    app.timer->stop();
    historian.attach(app);
    historian.showTrend(EQ_TK9);
    TrendWindow *trend = historian.trendWindow(EQ_TK9);
    trend->window()->resize(1200, 640);
    trend->form()->pushButton_8h->click();
    QTest::qWaitFor([trend] { return !trend->loading(); }, 30000);
    QTest::qWait(200);
    historian.showEventLog();
    EventLogWindow *log = historian.eventLog();
    log->window()->resize(1000, 520);
    QTest::qWait(500);
    historian.showThermalDuty(EQ_TK9);
    ThermalDutyWindow *duty = historian.thermalDutyWindow(EQ_TK9);
    duty->periodBox()->setCurrentIndex(0);  // the last 24 h
    duty->hotSpotBox()->setCurrentIndex(2);  // sensor 3, the hottest
    duty->compute();
    QTest::qWaitFor([duty] { return !duty->computing(); }, 30000);
    QTest::qWait(200);
    const bool ok = trend->window()->grab().save(out.filePath(QStringLiteral("screenshot_trend.png")))
                    && log->window()->grab().save(out.filePath(QStringLiteral("screenshot_event_log.png")))
                    && duty->window()->grab().save(out.filePath(QStringLiteral("screenshot_thermal_duty.png")));
    historian.detach();
    return ok ? 0 : 1;
}

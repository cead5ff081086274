// Renders, for the documentation, the TK3 window with a write still pending
// and a write the relay refused, and the write log, against the relay
// simulator's TCP gateway (its write-exception fault):
//   xvfb-run -a ./tests/scan_e2e/shoot_write_log <out-dir>   (from the build
//   directory, where Imagem/ is). Not a test: ctest does not run it.
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLocale>
#include <QMainWindow>
#include <QPixmap>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "RelaySimProcess.h"
#include "VisualizerApp.h"
#include "WriteJournal.h"
#include "WriteLog.h"
#include "ui_Registro_Escritas.h"

namespace {

constexpr int kWaitMs = 60000;

void typeAndEnter(QAbstractSpinBox *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Brings the tab page that holds the widget to the front.
void showPageOf(QWidget *widget)
{
    for (QWidget *w = widget; w && w->parentWidget(); w = w->parentWidget()) {
        if (auto *tabs = qobject_cast<QTabWidget *>(w->parentWidget()->parentWidget())) {
            tabs->setCurrentWidget(w);
            return;
        }
    }
}

bool fail(const char *what)
{
    std::fprintf(stderr, "shoot_write_log: %s\n", what);
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    QLocale::setDefault(QLocale::c());
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));

    relaysim::Process sim;
    if (!sim.start({"--tcp", "127.0.0.1:0", "--no-drift"}))
        return fail("the relay simulator did not start"), 1;
    supervisorio_Modbus().Set_SerialEnable(false);
    supervisorio_Modbus().Set_TCP_IP("127.0.0.1");
    supervisorio_Modbus().Set_PORT_TCP_IP(sim.line().toInt());

    VisualizerApp app;
    app.show_tela_escolha();
    app.show_Tela_Scan_TK3();
    for (int device : {EQ_TK3, EQ_TK4, EQ_TK9})
        app.setStatisticsSelection(device, device == EQ_TK3);
    QMainWindow *window = app.Tela_App_TK3;
    auto *hysteresis = window->findChild<QAbstractSpinBox *>(QStringLiteral("doubleSpinBox_TK3_HDA"));
    auto *alarm1 = window->findChild<QAbstractSpinBox *>(QStringLiteral("doubleSpinBox_TK3_ATA_S1"));
    auto *alarm2 = window->findChild<QAbstractSpinBox *>(QStringLiteral("doubleSpinBox_TK3_ATA_S2"));
    showPageOf(alarm1);

    app.Set_Scan_Play();
    if (!QTest::qWaitFor([] { return Read_Registro_RS485[Read_TK3_FIRMWARE].Value == 1536; }, kWaitMs))
        return fail("the TK3 was never read"), 1;

    // A write the relay takes and reads back.
    typeAndEnter(hysteresis, QStringLiteral("2"));
    if (!QTest::qWaitFor([] { const auto r = writeJournal().latest(Read_TK3_HDA); return r && r->readBack; }, kWaitMs))
        return fail("the hysteresis was never read back"), 1;

    // A write the relay refuses until its attempts run out.
    if (!sim.command(QStringLiteral("write-exception 11")).startsWith("ok"))
        return fail("the simulator refused the fault"), 1;
    typeAndEnter(alarm1, QStringLiteral("85"));
    if (!QTest::qWaitFor([] { return writeMarkOf(writeJournal().latest(Read_TK3_ATA_S1)) == WriteMark::Failed; }, kWaitMs))
        return fail("the refused write never failed"), 1;

    // Stop, then an edit that waits for the next Play.
    app.Set_Scan_Stop();
    app.threadpool->waitForDone(kWaitMs);
    typeAndEnter(alarm2, QStringLiteral("92.5"));
    app.Atualiza_tela_TK3();
    // No field left with its text selected in the picture.
    for (QAbstractSpinBox *field : {hysteresis, alarm1, alarm2})
        QTest::keyClick(field, Qt::Key_End);
    window->setFocus();
    window->resize(window->sizeHint());

    app.Show_Registro_Escritas();
    QMainWindow *log = app.Tela_Registro_Escritas;
    log->resize(1380, 240);
    app.writeLog()->form()->tableView_Escritas->resizeColumnsToContents();
    QTest::qWait(500);

    const bool ok = window->grab().save(out.filePath(QStringLiteral("screenshot_write_marks.png")))
                    && log->grab().save(out.filePath(QStringLiteral("screenshot_write_log.png")));
    sim.stop();
    return ok ? 0 : 1;
}

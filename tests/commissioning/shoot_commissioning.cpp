// Renders, for the documentation, the compare and restore windows after two
// setpoints of a simulated TK4 were changed, the protection-test wizard
// before and after a run, and a sample report of that run as PDF and HTML:
//   xvfb-run -a ./tests/commissioning/shoot_commissioning <out-dir>   (from
//   the build directory, where Imagem/ is). Not a test: ctest does not run it.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>

#include <cstdio>

#include "Commissioning.h"
#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "ProtectionTest.h"
#include "RelayProfile.h"
#include "ProtectionTestWindow.h"
#include "RelaySettings.h"
#include "RelaySimProcess.h"
#include "SettingsWindows.h"
#include "VisualizerApp.h"
#include "ui_Comparar_Ajustes.h"
#include "ui_Restaurar_Ajustes.h"
#include "ui_Salvar_Ajustes.h"
#include "ui_Teste_Protecao.h"

namespace {

// Plays a user's whole session against a simulated TK4 with synthetic keys and clicks: poll, save,
// change two setpoints, compare, restore, run the protection test. Each stage feeds the next: the
// saved file is the right side of the comparison and the source of the restore, and the restore
// puts the setpoints back before the test begins. A stage that cannot go on ends the run through
// fail(), whereas a picture or report that cannot be written is only remembered in ok, which
// decides the exit code at the end.
constexpr int WaitMs = 120000;

// Selects everything and deletes it first, because keyClicks() inserts at the cursor and would
// otherwise add to what the field holds, such as the number in a spin box.
void typeInto(QWidget *edit, const QString &text)
{
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Returns 1 so that main can leave with return, which still destroys the objects it has built;
// exit() would not.
int fail(const char *what)
{
    std::fprintf(stderr, "shoot_commissioning: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    // Set before the first window is built, because a widget takes the default locale when it is
    // constructed.
    QLocale::setDefault(QLocale::c());
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));

    relaysim::Process sim;
    if (!sim.start({"--no-drift", "--time-scale", "60"}))
        return fail("the relay simulator did not start");
    supervisorio_Modbus().Set_SerialPort(sim.line().toStdString());

    VisualizerApp app;
    app.show_tela_escolha();
    app.show_Tela_Scan_TK4();
    // Exactly one relay stays selected, whatever the selection was before.
    for (int device : {EQ_TK3, EQ_TK4, EQ_TK9})
        app.setStatisticsSelection(device, device == EQ_TK4);
    app.Set_Scan_Play();
    // An empty list means no reason is left against saving; a save before that would be refused.
    if (!QTest::qWaitFor([] { return whyNotCompletelyRead(relayTK4()).isEmpty() && Read_Registro_RS485[Read_TK4_FIRMWARE].Value == 1536; }, WaitMs))
        return fail("the TK4 was never read completely");
    CommissioningTools &tools = *app.commissioning();

    const QString file = out.filePath(QStringLiteral("sample_settings_TK4.json"));
    tools.showSave(EQ_TK4);
    SaveSettingsWindow *save = tools.saveWindow(EQ_TK4);
    typeInto(save->form()->lineEdit_Comment, QStringLiteral("Trafo 2, folha de ajustes rev. B"));
    typeInto(save->form()->lineEdit_File, file);
    QTest::mouseClick(save->form()->pushButton_Save, Qt::LeftButton);
    save->window()->hide();

    // Two setpoints changed on the relay since the file was saved.
    Write_Registro_RS485[Write_TK4_ATA_S2].queue(1250);
    Write_Registro_RS485[Write_TK4_TAR_S3].queue(850);
    // queue() only hands the write over. The comparison reads the live registers, so the picture
    // has to wait until polling brings both values back.
    if (!QTest::qWaitFor([] { return Read_Registro_RS485[Read_TK4_ATA_S2].Value == 1250 && Read_Registro_RS485[Read_TK4_TAR_S3].Value == 850; }, WaitMs))
        return fail("the changed setpoints were never read back");
    QTest::qWait(300);

    tools.showCompare(EQ_TK4);
    CompareSettingsWindow *compare = tools.compareWindow(EQ_TK4);
    // Only the right side is filled in: the left one stays on its initial choice, the live relay.
    typeInto(compare->form()->lineEdit_RightFile, file);
    QTest::mouseClick(compare->form()->pushButton_Compare, Qt::LeftButton);
    compare->window()->resize(820, 760);
    // qWait() keeps the event loop running, so the new size is laid out before the window is
    // grabbed.
    QTest::qWait(300);
    bool ok = compare->window()->grab().save(out.filePath(QStringLiteral("screenshot_compare_settings.png")));
    compare->window()->hide();

    tools.showRestore(EQ_TK4);
    RestoreSettingsWindow *restore = tools.restoreWindow(EQ_TK4);
    typeInto(restore->form()->lineEdit_File, file);
    QTest::mouseClick(restore->form()->pushButton_Check, Qt::LeftButton);
    QTest::mouseClick(restore->form()->pushButton_Confirm, Qt::LeftButton);
    if (!QTest::qWaitFor([restore] { return restore->finished(); }, WaitMs))
        return fail("the restore never finished");
    restore->window()->resize(820, 360);
    QTest::qWait(300);
    // ok stands last on purpose: placed first, an earlier failure would short-circuit and skip
    // this picture.
    ok = restore->window()->grab().save(out.filePath(QStringLiteral("screenshot_restore_settings.png"))) && ok;
    restore->window()->hide();

    tools.showTest(EQ_TK4);
    ProtectionTestWindow *wizard = tools.testWindow(EQ_TK4);
    wizard->window()->resize(1100, 720);
    typeInto(wizard->form()->lineEdit_Operator, QStringLiteral("J. Souza"));
    QTest::mouseClick(wizard->testBox(1), Qt::LeftButton);
    QTest::mouseClick(wizard->fullTripBox(1), Qt::LeftButton);
    QTest::mouseClick(wizard->testBox(2), Qt::LeftButton);
    // One relay minute is entered as 1 s to match the simulator's time scale: 60 s / 60 = 1 s.
    typeInto(wizard->form()->doubleSpinBox_MinuteSeconds, QStringLiteral("1"));
    QTest::mouseClick(wizard->form()->checkBox_Confirm, Qt::LeftButton);
    QTest::qWait(300);
    ok = wizard->window()->grab().save(out.filePath(QStringLiteral("screenshot_protection_wizard.png"))) && ok;
    QTest::mouseClick(wizard->form()->pushButton_Start, Qt::LeftButton);
    if (!wizard->test().running())
        return fail("the protection test did not start");
    // Mid-run (taken even if that step was missed), then at the end.
    (void)QTest::qWaitFor([wizard] {
        for (const ProtectionTestStep &s : wizard->test().steps()) {
            // Once this step has its final verdict the condition stays false, so a missed step
            // costs the full 120 s of WaitMs.
            if (s.sensor == 1 && s.name == QStringLiteral("Tempo de desligamento"))
                return s.verdict == Verdict::Running;
        }
        return false;
    }, WaitMs);
    ok = wizard->window()->grab().save(out.filePath(QStringLiteral("screenshot_protection_running.png"))) && ok;
    // The undo goes on after the run has ended, so both must be over. The limit is 10 × 120 s, or
    // 20 minutes.
    if (!QTest::qWaitFor([wizard] { return !wizard->test().running() && !wizard->test().undoing(); }, 10 * WaitMs))
        return fail("the protection test never ended");
    QTest::qWait(300);
    ok = wizard->window()->grab().save(out.filePath(QStringLiteral("screenshot_protection_done.png"))) && ok;
    QTest::mouseClick(wizard->form()->pushButton_Report, Qt::LeftButton);
    QTest::qWait(300);
    ok = wizard->window()->grab().save(out.filePath(QStringLiteral("screenshot_protection_report.png"))) && ok;
    ok = wizard->savePdf(out.filePath(QStringLiteral("sample_protection_report.pdf"))) && ok;
    ok = wizard->saveHtml(out.filePath(QStringLiteral("sample_protection_report.html"))) && ok;
    // The outcome is printed only; a failed protection test does not change the exit code.
    std::printf("protection test: %s\n", qPrintable(outcomeText(wizard->test().outcome())));
    sim.stop();
    return ok ? 0 : 1;
}

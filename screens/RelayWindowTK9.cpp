// The nine-sensor relay window: opening, redraw, lamp pages, sensor enables
// and simulator boxes, and the bindings made at the first opening.
#include "VisualizerApp.h"

#include "RelayWindowCommon.h"
#include "WriteLog.h"
#include "RelayWindowTK9.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>

#include <array>
#include <cstdlib>

#include "Altera_Valor.h"
#include "Defaut_Setup.h"
#include "Eq_03_TK9.h"
#include "FormWidgets.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "ui_Display_TK9_V1_0.h"

// Splits a temperature in tenths into the text of the whole part and one unsigned decimal digit,
// for two separate displays. -123 gives "-12" and 3. -5 truncates to 0 and would lose its sign, so
// it gives "-0" and 5. 0 gives "0" and 0.
Tk9PanelReading tk9PanelReading(int tenths)
{
    const int whole = tenths / 10;  // C++ division truncates toward zero
    const int digit = std::abs(tenths % 10);
    if (tenths < 0 && whole == 0)
        return {QStringLiteral("-0"), digit};
    return {QString::number(whole), digit};
}

namespace {

// Sizes the widget arrays and bounds the sensor loops. The lamp rows spell out their own 9 and
// have to be kept in step with it.
constexpr int Tk9Sensors = 9;
constexpr int Tk9Offset = 1000;  // the TK9 carries temperatures as 1000 + tenths
// Bits 0 to 8, one per sensor: 2^9 - 1 = 511. Masking with it removes the higher bits a status
// register may carry, such as the relay output.
constexpr int Tk9SensorBits = 511;

// Pages of the two tab widgets, in the order of the form.
enum SetpointPage { PageTemperatures = 0, PageAlarm = 1, PageTrip = 2, PageVentilation = 3 };

// Marks a failed sensor's field, in contrast to the temperatureStyle looks used for disabled,
// normal and hot sensors.
const QString YellowOnBlack = QStringLiteral("color: rgb(255, 255, 0);\nbackground-color: rgb(0, 0, 0);");

// The form's per-sensor widgets as arrays, sensor 1 first.
struct Tk9Widgets {
    // These arrays hold borrowed pointers; the form owns the widgets. Index n is sensor n + 1 and
    // also bit n of the status masks.
    std::array<QLineEdit *, Tk9Sensors> temperature;
    std::array<QCheckBox *, Tk9Sensors> enable;
    std::array<QCheckBox *, Tk9Sensors> simulate;
    std::array<QSlider *, Tk9Sensors> slider;
    std::array<QDoubleSpinBox *, Tk9Sensors> alarm;
    std::array<QDoubleSpinBox *, Tk9Sensors> trip;
    std::array<QDoubleSpinBox *, Tk9Sensors> ventilation1;
    std::array<QDoubleSpinBox *, Tk9Sensors> ventilation2;

    // Gathers the pointers from the form without changing any widget, so callers build a fresh
    // copy whenever they need one. Each list needs exactly nine entries in sensor order: a tenth
    // would not compile, but a missing one would silently leave a null pointer at the end.
    explicit Tk9Widgets(const Ui_Show_TK9 &ui)
        : temperature{ui.lineEdit_TK9_Temp_S1, ui.lineEdit_TK9_Temp_S2, ui.lineEdit_TK9_Temp_S3,
                      ui.lineEdit_TK9_Temp_S4, ui.lineEdit_TK9_Temp_S5, ui.lineEdit_TK9_Temp_S6,
                      ui.lineEdit_TK9_Temp_S7, ui.lineEdit_TK9_Temp_S8, ui.lineEdit_TK9_Temp_S9}
        , enable{ui.checkBox_TK9_Enable_S1, ui.checkBox_TK9_Enable_S2, ui.checkBox_TK9_Enable_S3,
                 ui.checkBox_TK9_Enable_S4, ui.checkBox_TK9_Enable_S5, ui.checkBox_TK9_Enable_S6,
                 ui.checkBox_TK9_Enable_S7, ui.checkBox_TK9_Enable_S8, ui.checkBox_TK9_Enable_S9}
        , simulate{ui.checkBox_TK9_S1, ui.checkBox_TK9_S2, ui.checkBox_TK9_S3, ui.checkBox_TK9_S4, ui.checkBox_TK9_S5,
                   ui.checkBox_TK9_S6, ui.checkBox_TK9_S7, ui.checkBox_TK9_S8, ui.checkBox_TK9_S9}
        , slider{ui.verticalSlider_TK9_S1, ui.verticalSlider_TK9_S2, ui.verticalSlider_TK9_S3,
                 ui.verticalSlider_TK9_S4, ui.verticalSlider_TK9_S5, ui.verticalSlider_TK9_S6,
                 ui.verticalSlider_TK9_S7, ui.verticalSlider_TK9_S8, ui.verticalSlider_TK9_S9}
        , alarm{ui.doubleSpinBox_TK9_ATA_S1, ui.doubleSpinBox_TK9_ATA_S2, ui.doubleSpinBox_TK9_ATA_S3,
                ui.doubleSpinBox_TK9_ATA_S4, ui.doubleSpinBox_TK9_ATA_S5, ui.doubleSpinBox_TK9_ATA_S6,
                ui.doubleSpinBox_TK9_ATA_S7, ui.doubleSpinBox_TK9_ATA_S8, ui.doubleSpinBox_TK9_ATA_S9}
        , trip{ui.doubleSpinBox_TK9_DTA_S1, ui.doubleSpinBox_TK9_DTA_S2, ui.doubleSpinBox_TK9_DTA_S3,
               ui.doubleSpinBox_TK9_DTA_S4, ui.doubleSpinBox_TK9_DTA_S5, ui.doubleSpinBox_TK9_DTA_S6,
               ui.doubleSpinBox_TK9_DTA_S7, ui.doubleSpinBox_TK9_DTA_S8, ui.doubleSpinBox_TK9_DTA_S9}
        , ventilation1{ui.doubleSpinBox_TK9_TAR1_S1, ui.doubleSpinBox_TK9_TAR1_S2, ui.doubleSpinBox_TK9_TAR1_S3,
                       ui.doubleSpinBox_TK9_TAR1_S4, ui.doubleSpinBox_TK9_TAR1_S5, ui.doubleSpinBox_TK9_TAR1_S6,
                       ui.doubleSpinBox_TK9_TAR1_S7, ui.doubleSpinBox_TK9_TAR1_S8, ui.doubleSpinBox_TK9_TAR1_S9}
        , ventilation2{ui.doubleSpinBox_TK9_TAR2_S1, ui.doubleSpinBox_TK9_TAR2_S2, ui.doubleSpinBox_TK9_TAR2_S3,
                       ui.doubleSpinBox_TK9_TAR2_S4, ui.doubleSpinBox_TK9_TAR2_S5, ui.doubleSpinBox_TK9_TAR2_S6,
                       ui.doubleSpinBox_TK9_TAR2_S7, ui.doubleSpinBox_TK9_TAR2_S8, ui.doubleSpinBox_TK9_TAR2_S9}
    {
    }
};

// Turns a stored setpoint into degrees: 1855 gives (1855 - 1000) / 10.0 = 85.5, and 950 gives
// -5.0. Dividing by 10.0 rather than 10 keeps the decimal. Values stored without the offset must
// not pass through here.
double temperatureSetpoint(int index)
{
    return (displayedRegisterValue(index) - Tk9Offset) / 10.0;
}

// Shows one sensor on the large display. The sensor number counts from 1 here, as rotateDisplay
// delivers it, while applySimulatorBox counts from 0.
void showOnPanel(Ui_Show_TK9 *ui, int sensor)
{
    // Sensor 1 maps to the first temperature register, hence the - 1. A register of 995 becomes -5
    // tenths and reads "-0" with the digit 5.
    const Tk9PanelReading reading = tk9PanelReading(registerValue(Read_TK9_TEMP_S1 + sensor - 1) - Tk9Offset);
    // "-0" is a text, not a number: the whole part goes as it reads.
    if (ui->Display_TK9->property("tkReading").toString() != reading.whole) {
        // The shown text is remembered in a property because QLCDNumber gives back a number, which
        // cannot tell "-0" from "0". Both statements belong together: without the second, the
        // display would be set again at each redraw.
        ui->Display_TK9->display(reading.whole);
        ui->Display_TK9->setProperty("tkReading", reading.whole);
    }
    displayIfChanged(ui->Display_TK9_Dec, reading.tenths);
    displayIfChanged(ui->Display_TK9_Sen, sensor);
}

// Makes the window's connections and must run once per application run, which bindOnce takes care
// of. A second run would make each click and slider move act twice.
void bindTk9Window(VisualizerApp *app)
{
    Ui_Show_TK9 *ui = app->App_TK9;
    // A local copy is enough: the connections keep the widget pointers passed to connect, and no
    // lambda captures the arrays.
    const Tk9Widgets w(*ui);

    QObject::connect(ui->actionComunicao_TK9, &QAction::triggered, app, [app] { app->Show_Tela_Configuracao(EQ_TK9); });
    QObject::connect(ui->pushButtonStart_TK9, &QPushButton::clicked, app, [app] { app->Start_Stop_Device(EQ_TK9); });
    QObject::connect(ui->action_Mapa, &QAction::triggered, app, [app] { app->Show_Mapa_TK9(); });
    QObject::connect(ui->action_Status, &QAction::triggered, app, [app] { app->Show_Tela_TK9_Status(); });
    QObject::connect(ui->actionHome_Page, &QAction::triggered, app, [app] { app->Abre_Web_site(); });
    QObject::connect(ui->actionSobre, &QAction::triggered, app, [app] { app->Sobre_Equipamento(EQ_TK9); });
    QObject::connect(ui->action_Fechar, &QAction::triggered, app, [app] { app->Tela_App_TK9->hide(); });

    using Handler = void (VisualizerApp::*)();
    // The methods take no sensor argument, so this table gives the loop one method per sensor. Its
    // order has to match the widget arrays.
    static constexpr std::array<Handler, Tk9Sensors> simulatorHandlers{
        &VisualizerApp::Desabilita_Slider_TK9_S1, &VisualizerApp::Desabilita_Slider_TK9_S2,
        &VisualizerApp::Desabilita_Slider_TK9_S3, &VisualizerApp::Desabilita_Slider_TK9_S4,
        &VisualizerApp::Desabilita_Slider_TK9_S5, &VisualizerApp::Desabilita_Slider_TK9_S6,
        &VisualizerApp::Desabilita_Slider_TK9_S7, &VisualizerApp::Desabilita_Slider_TK9_S8,
        &VisualizerApp::Desabilita_Slider_TK9_S9};

    for (int n = 0; n < Tk9Sensors; ++n) {
        // Used as an index from 0: the simulator methods pass the same constants to
        // applySimulatorBox, which indexes the arrays with them.
        const int sensor = SENSOR1 + n;
        // clicked, not toggled: the redraw ticks these boxes from the relay's
        // mask and must not send that mask back.
        QObject::connect(w.enable[n], &QCheckBox::clicked, app, [app] { app->Status_Sensores_TK9(); });
        const Handler handler = simulatorHandlers[n];
        // This one must be stateChanged, because Status_Sensores_TK9 unticks the box by code.
        // clicked would not fire then, and the slider would stay unlocked with its simulated value
        // still in force.
        QObject::connect(w.simulate[n], &QCheckBox::stateChanged, app, [app, handler] { (app->*handler)(); });
        // Also fires when applySimulatorBox moves the slider, so the starting value is sent
        // without a call of its own.
        QObject::connect(w.slider[n], &QSlider::valueChanged, app,
                         [app, sensor](int position) { app->Simula_Temperatura(EQ_TK9, sensor, position); });
    }
    bindSetpointFields(*app, EQ_TK9);
    attachSimulatorReadouts(app->Tela_App_TK9, QStringLiteral("TK9"), Tk9Sensors);

    // Both buttons call the same method and differ by the group number. The two group states share
    // one register.
    QObject::connect(ui->pushButton_TK9_RESF_GR1, &QPushButton::clicked, app,
                     [app] { app->Set_Ventilacao_Forcada(EQ_TK9, 1); });
    QObject::connect(ui->pushButton_TK9_RESF_GR2, &QPushButton::clicked, app,
                     [app] { app->Set_Ventilacao_Forcada(EQ_TK9, 2); });
}

// Simulate box of one sensor: unticked sends 0 and locks the slider; ticked
// starts the slider at the sensor's present temperature.
void applySimulatorBox(VisualizerApp *app, int sensor)
{
    const Tk9Widgets w(*app->App_TK9);
    QSlider *slider = w.slider[sensor];
    if (!w.simulate[sensor]->isChecked()) {
        // The slider is locked but keeps its position. The next tick overwrites that position with
        // the temperature read at that moment.
        slider->setEnabled(false);
        app->Simula_Temperatura(EQ_TK9, sensor, 0);
        return;
    }
    // The start position is the register without its offset: 1253 puts the slider at 253, meaning
    // 25.3 degrees. QSlider limits the value to its own range, and if the position does not
    // change, no signal fires and nothing is sent.
    slider->setEnabled(true);
    // A changed position reaches Simula_Temperatura through the slider's binding.
    slider->setValue(registerValue(Read_TK9_TEMP_S1 + sensor) - Tk9Offset);
}

} // namespace

// Hides the window if it is open, binds it once, fills it and shows it. Binding comes before the
// redraw so that the handlers exist before any signal can fire.
void VisualizerApp::show_Tela_Scan_TK9()
{
    if (Tela_App_TK9->isVisible())
        Tela_App_TK9->hide();
    showSelectionAtOpening(EQ_TK9);
    // The key has to be unique among the windows, since bindOnce answers from it whether the
    // connections still need to be made.
    if (bindOnce("TK9 window"))
        bindTk9Window(this);
    // The window opens on the table's values, not on the form's.
    Atualiza_tela_TK9();
    Tela_App_TK9->show();
}

// Redraws the parts that do not depend on the chosen tab, then leaves the tab pages to
// Atualiza_Linha_Temperatura_TK9. Enable ticks, setpoints and sensor lamps are drawn there, not
// here.
void VisualizerApp::Atualiza_tela_TK9()
{
    // The large display steps one enabled sensor per redraw; the counter is
    // 0 to 8 between redraws. Disabled sensors 1 to 8 are skipped within the
    // same redraw; a disabled sensor 9 costs one redraw holding the previous
    // reading before the cycle starts again at sensor 1.
    const DisplayStep step = rotateDisplay(cont_Scan_TK9, sensorEnables(relayTK9()));
    // Sensor 0 means that no sensor was picked this time; the display then keeps its last reading.
    if (step.sensor != 0)
        showOnPanel(App_TK9, step.sensor);
    // Stored even when nothing was shown. Inside the condition above, a turn without a sensor
    // would repeat at each redraw and the cycle would stop there.
    cont_Scan_TK9 = step.counter;

    // With no sensor enabled the relay reports nothing meaningful: keep what
    // the lamps and fields last showed.
    if (registerValue(Read_TK9_ST_SEN) != 0) {
        // One reading per register serves both its lamp and its field, so the two agree within a
        // redraw.
        const int ata = registerValue(Read_TK9_ST_ATA);
        const int dta = registerValue(Read_TK9_ST_DTA);
        const int preDta = registerValue(Read_TK9_ST_PRE_DES);
        const int falha = registerValue(Read_TK9_ST_FALHA);
        const int tar1 = registerValue(Read_TK9_ST_TAR1);
        const int tar2 = registerValue(Read_TK9_ST_TAR2);
        setLamp(App_TK9->Imagem_Led_TK9_ATA, (ata & Tk9SensorBits) != 0);
        setLamp(App_TK9->Imagem_Led_TK9_DTA, (dta & Tk9SensorBits) != 0);
        setLamp(App_TK9->Imagem_Led_TK9_Fail, (falha & Tk9SensorBits) != 0);
        // The group lamps also light for the relay-output bit alone.
        setLamp(App_TK9->Imagem_Led_TK9_TAR1, tar1 != 0);
        setLamp(App_TK9->Imagem_Led_TK9_TAR2, tar2 != 0);
        // The fields show the sensor bits as one decimal number. A register of 517 gives 517 & 511
        // = 5, sensors 1 and 3. A ventilation register of 512 therefore lights its group lamp
        // while its field shows 0.
        setTextIfChanged(lineEdit_TK9_Status_ATA, QString::number(ata & Tk9SensorBits));
        setTextIfChanged(lineEdit_TK9_Status_DTA, QString::number(dta & Tk9SensorBits));
        setTextIfChanged(lineEdit_TK9_Status_Pre_DTA, QString::number(preDta & Tk9SensorBits));
        setTextIfChanged(lineEdit_TK9_Status_Falha, QString::number(falha & Tk9SensorBits));
        setTextIfChanged(lineEdit_TK9_Status_TAR1, QString::number(tar1 & Tk9SensorBits));
        setTextIfChanged(lineEdit_TK9_Status_TAR2, QString::number(tar2 & Tk9SensorBits));
    }

    showWriteMarks(Tk9Widgets(*App_TK9).enable, Read_TK9_ST_SEN);
    // Both buttons take their mark from the same register, because it holds the forced state of
    // both groups. A write for one group marks both.
    showWriteMark(App_TK9->pushButton_TK9_RESF_GR1, Read_TK9_RESF);
    showWriteMark(App_TK9->pushButton_TK9_RESF_GR2, Read_TK9_RESF);
    writeRelayStatistics(EQ_TK9);

    Atualiza_Linha_Temperatura_TK9();
}

// Only the pages on show are redrawn; a page brought to the front catches up
// at the next redraw.
void VisualizerApp::Atualiza_Linha_Temperatura_TK9()
{
    const Tk9Widgets w(*App_TK9);

    // The cases rely on the tab order of the form, as listed in SetpointPage. Moving a tab there
    // without changing the enum would refresh the wrong page.
    switch (App_TK9->tabWidget_TK9_Indicao->currentIndex()) {
    case PageTemperatures: {
        // Taken through displayedRegisterValue, like the other settings drawn on these pages,
        // while the measured states below use registerValue.
        const int enabled = displayedRegisterValue(Read_TK9_ST_SEN);
        // A sensor counts as hot when alarm, trip or either ventilation group has its bit set. The
        // pre-trip state is not part of it.
        const int hot = registerValue(Read_TK9_ST_ATA) | registerValue(Read_TK9_ST_DTA) | registerValue(Read_TK9_ST_TAR1)
                        | registerValue(Read_TK9_ST_TAR2);
        const int failed = registerValue(Read_TK9_ST_FALHA);
        for (int n = 0; n < Tk9Sensors; ++n) {
            const int bit = 1 << n;
            // The value is the mask bit itself, 8 for sensor 4, whereas Status_Sensores_TK9
            // assigns a bool. Zero against non-zero is what the two have in common.
            STATUS_SENSOR_TK9[n] = enabled & bit;
            // setChecked does not emit clicked: the mask writer is not run.
            w.enable[n]->setChecked((enabled & bit) != 0);
            QLineEdit *field = w.temperature[n];
            // The order of the tests sets the priority: disabled hides a failure, and a failure
            // hides a hot reading. A failed sensor therefore never shows its register as a
            // temperature.
            if (!(enabled & bit)) {
                setStyleSheetIfChanged(field, temperatureStyle(false));
                setTextIfChanged(field, QStringLiteral("---"));
            } else if (failed & bit) {
                setStyleSheetIfChanged(field, YellowOnBlack);
                setTextIfChanged(field, QString::fromUtf8(Registro_Falha_TK));
            } else {
                setStyleSheetIfChanged(field, temperatureStyle((hot & bit) != 0));
                // The offset comes off before formatting: a register of 1235 passes 235 tenths to
                // temperatureText.
                setTextIfChanged(field, temperatureText(registerValue(Read_TK9_TEMP_S1 + n) - Tk9Offset));
            }
        }
        const int resf = displayedRegisterValue(Read_TK9_RESF);
        // Two group bits allow 0 to 3. For any other value the captions stay as they are.
        if (resf >= 0 && resf <= 3) {
            // Each caption offers the opposite of its group's present state. With the first group
            // free and the second forced, they read Mensagem_GR1_ON and Mensagem_GR2_OFF.
            App_TK9->pushButton_TK9_RESF_GR1->setText(
                QString::fromUtf8((resf & BIT_0) ? Mensagem_GR1_OFF : Mensagem_GR1_ON));
            App_TK9->pushButton_TK9_RESF_GR2->setText(
                QString::fromUtf8((resf & BIT_1) ? Mensagem_GR2_OFF : Mensagem_GR2_ON));
        }
        break;
    }
    case PageAlarm:
        for (int n = 0; n < Tk9Sensors; ++n)
            refreshSetpointField(w.alarm[n], Read_TK9_ATA_S1 + n, temperatureSetpoint(Read_TK9_ATA_S1 + n));
        // This value is in tenths without the 1000 offset, so it does not go through
        // temperatureSetpoint: 50 shows as 5.0.
        refreshSetpointField(App_TK9->doubleSpinBox_TK9_HDA, Read_TK9_HDA, displayedRegisterValue(Read_TK9_HDA) / 10.0);
        break;
    case PageTrip:
        for (int n = 0; n < Tk9Sensors; ++n)
            refreshSetpointField(w.trip[n], Read_TK9_DTA_S1 + n, temperatureSetpoint(Read_TK9_DTA_S1 + n));
        // Shown as stored, with neither offset nor scaling.
        refreshSetpointField(App_TK9->spinBox_TK9_TRD, Read_TK9_TRD, displayedRegisterValue(Read_TK9_TRD));
        break;
    case PageVentilation:
        // Both ventilation groups share this page, so one pass fills two fields per sensor from
        // two separate register blocks.
        for (int n = 0; n < Tk9Sensors; ++n) {
            refreshSetpointField(w.ventilation1[n], Read_TK9_TAR1_S1 + n, temperatureSetpoint(Read_TK9_TAR1_S1 + n));
            refreshSetpointField(w.ventilation2[n], Read_TK9_TAR2_S1 + n, temperatureSetpoint(Read_TK9_TAR2_S1 + n));
        }
        // Tenths without the offset, handled like the HDA value on the alarm page.
        refreshSetpointField(App_TK9->doubleSpinBox_TK9_HDR, Read_TK9_HDR, displayedRegisterValue(Read_TK9_HDR) / 10.0);
        break;
    // QTabWidget reports -1 when it has no current page; then nothing is drawn.
    default:
        break;
    }

    // The second tab widget is independent of the first, so one page of each is refreshed per
    // redraw. The case numbers follow its tab order, in which the pre-trip countdown lamps come
    // before the trip lamps.
    switch (App_TK9->tabWidget_Sinalizador->currentIndex()) {
    case 0:
        Sinaliza_Led_Alarme_TK9();
        break;
    case 1:
        Sinaliza_Led_Cont_Desligamento_TK9();
        break;
    case 2:
        Sinaliza_Led_Desligamento_TK9();
        break;
    case 3:
        Sinaliza_Led_Falha_TK9();
        break;
    case 4:
        Sinaliza_Led_Ventilacao_GR1_TK9();
        break;
    case 5:
        Sinaliza_Led_Ventilacao_GR2_TK9();
        break;
    default:
        break;
    }
}

// The array order ties each label to its bit: a register of 5 has bits 0 and 2 set, which belong
// to sensors 1 and 3. This method and the five below run when their lamp page is in front.
void VisualizerApp::Sinaliza_Led_Alarme_TK9()
{
    setLampRow(std::array<QLabel *, 9>{
        App_TK9->Imagem_Led_TK9_ATA_S1, App_TK9->Imagem_Led_TK9_ATA_S2, App_TK9->Imagem_Led_TK9_ATA_S3,
        App_TK9->Imagem_Led_TK9_ATA_S4, App_TK9->Imagem_Led_TK9_ATA_S5, App_TK9->Imagem_Led_TK9_ATA_S6,
        App_TK9->Imagem_Led_TK9_ATA_S7, App_TK9->Imagem_Led_TK9_ATA_S8, App_TK9->Imagem_Led_TK9_ATA_S9}, registerValue(Read_TK9_ST_ATA));
}

void VisualizerApp::Sinaliza_Led_Cont_Desligamento_TK9()
{
    setLampRow(std::array<QLabel *, 9>{
        App_TK9->Imagem_Led_TK9_TRD_S1, App_TK9->Imagem_Led_TK9_TRD_S2, App_TK9->Imagem_Led_TK9_TRD_S3,
        App_TK9->Imagem_Led_TK9_TRD_S4, App_TK9->Imagem_Led_TK9_TRD_S5, App_TK9->Imagem_Led_TK9_TRD_S6,
        App_TK9->Imagem_Led_TK9_TRD_S7, App_TK9->Imagem_Led_TK9_TRD_S8, App_TK9->Imagem_Led_TK9_TRD_S9}, registerValue(Read_TK9_ST_PRE_DES));
}

void VisualizerApp::Sinaliza_Led_Desligamento_TK9()
{
    setLampRow(std::array<QLabel *, 9>{
        App_TK9->Imagem_Led_TK9_DTA_S1, App_TK9->Imagem_Led_TK9_DTA_S2, App_TK9->Imagem_Led_TK9_DTA_S3,
        App_TK9->Imagem_Led_TK9_DTA_S4, App_TK9->Imagem_Led_TK9_DTA_S5, App_TK9->Imagem_Led_TK9_DTA_S6,
        App_TK9->Imagem_Led_TK9_DTA_S7, App_TK9->Imagem_Led_TK9_DTA_S8, App_TK9->Imagem_Led_TK9_DTA_S9}, registerValue(Read_TK9_ST_DTA));
}

void VisualizerApp::Sinaliza_Led_Falha_TK9()
{
    setLampRow(std::array<QLabel *, 9>{
        App_TK9->Imagem_Led_TK9_Fail_S1, App_TK9->Imagem_Led_TK9_Fail_S2, App_TK9->Imagem_Led_TK9_Fail_S3,
        App_TK9->Imagem_Led_TK9_Fail_S4, App_TK9->Imagem_Led_TK9_Fail_S5, App_TK9->Imagem_Led_TK9_Fail_S6,
        App_TK9->Imagem_Led_TK9_Fail_S7, App_TK9->Imagem_Led_TK9_Fail_S8, App_TK9->Imagem_Led_TK9_Fail_S9}, registerValue(Read_TK9_ST_FALHA));
}

void VisualizerApp::Sinaliza_Led_Ventilacao_GR1_TK9()
{
    setLampRow(std::array<QLabel *, 9>{
        App_TK9->Imagem_Led_TK9_TAR1_S1, App_TK9->Imagem_Led_TK9_TAR1_S2, App_TK9->Imagem_Led_TK9_TAR1_S3,
        App_TK9->Imagem_Led_TK9_TAR1_S4, App_TK9->Imagem_Led_TK9_TAR1_S5, App_TK9->Imagem_Led_TK9_TAR1_S6,
        App_TK9->Imagem_Led_TK9_TAR1_S7, App_TK9->Imagem_Led_TK9_TAR1_S8, App_TK9->Imagem_Led_TK9_TAR1_S9}, registerValue(Read_TK9_ST_TAR1));
}

void VisualizerApp::Sinaliza_Led_Ventilacao_GR2_TK9()
{
    setLampRow(std::array<QLabel *, 9>{
        App_TK9->Imagem_Led_TK9_TAR2_S1, App_TK9->Imagem_Led_TK9_TAR2_S2, App_TK9->Imagem_Led_TK9_TAR2_S3,
        App_TK9->Imagem_Led_TK9_TAR2_S4, App_TK9->Imagem_Led_TK9_TAR2_S5, App_TK9->Imagem_Led_TK9_TAR2_S6,
        App_TK9->Imagem_Led_TK9_TAR2_S7, App_TK9->Imagem_Led_TK9_TAR2_S8, App_TK9->Imagem_Led_TK9_TAR2_S9}, registerValue(Read_TK9_ST_TAR2));
}

// Run by the user's clicks only. No all-off rule here: the mask writer turns
// an empty mask into all nine sensors, and the next redraw of the first page
// ticks the boxes again.
void VisualizerApp::Status_Sensores_TK9()
{
    // The boxes themselves are the source here, not the register: after a click they hold what the
    // user wants, before the relay has been told.
    const Tk9Widgets w(*App_TK9);
    std::array<bool, Tk9Sensors> on{};
    for (int n = 0; n < Tk9Sensors; ++n) {
        // Every box is read again at each click, not just the clicked one, because the mask is
        // written as a whole.
        on[n] = w.enable[n]->isChecked();
        STATUS_SENSOR_TK9[n] = on[n];
        // The field, the simulate box and the stored state follow the click at once. The text in
        // the field changes later, at the next redraw of the first page.
        w.temperature[n]->setEnabled(on[n]);
        if (!on[n])
            w.simulate[n]->setChecked(false);  // its binding locks the slider and sends 0
        // Enabling a sensor again makes its simulate box usable but leaves it unticked, so
        // simulation has to be started anew.
        w.simulate[n]->setEnabled(on[n]);
    }
    // Comes after the loop, so a simulation that had to end has already sent its 0 before the new
    // mask is written.
    Altera_Valor_TK9::TK9_Habilita_Desabilita_Sensor(on[0], on[1], on[2], on[3], on[4], on[5], on[6], on[7], on[8]);
}

// These nine methods give the signal table one target without arguments per sensor. Each handles
// both states of its box, since applySimulatorBox decides by the tick. The constant selects the
// widgets and the temperature register together, so it must match the sensor in the method's name.
void VisualizerApp::Desabilita_Slider_TK9_S1() { applySimulatorBox(this, SENSOR1); }
void VisualizerApp::Desabilita_Slider_TK9_S2() { applySimulatorBox(this, SENSOR2); }
void VisualizerApp::Desabilita_Slider_TK9_S3() { applySimulatorBox(this, SENSOR3); }
void VisualizerApp::Desabilita_Slider_TK9_S4() { applySimulatorBox(this, SENSOR4); }
void VisualizerApp::Desabilita_Slider_TK9_S5() { applySimulatorBox(this, SENSOR5); }
void VisualizerApp::Desabilita_Slider_TK9_S6() { applySimulatorBox(this, SENSOR6); }
void VisualizerApp::Desabilita_Slider_TK9_S7() { applySimulatorBox(this, SENSOR7); }
void VisualizerApp::Desabilita_Slider_TK9_S8() { applySimulatorBox(this, SENSOR8); }
void VisualizerApp::Desabilita_Slider_TK9_S9() { applySimulatorBox(this, SENSOR9); }

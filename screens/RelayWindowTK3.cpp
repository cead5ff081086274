// The three-sensor relay window.
#include "VisualizerApp.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <memory>
#include <array>

#include "Altera_Valor.h"
#include "Eq_01_TK3.h"
#include "FormWidgets.h"
#include "Mapa_RS485.h"
#include "RelayPanel.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "WriteLog.h"
#include "ui_Display_TK3_V1_0.h"

namespace {

// Builds the window's RelayPanel on first use and returns that same object afterwards. Binding,
// redraw, sensor enables and the simulator boxes fetch their widgets through it, so they work on
// one shared set of pointers and one relay model. In the widget lists, position k stands for
// sensor k + 1. The application object owns the panel; the widgets stay owned by their form, so
// the form has to outlive it.
const RelayPanel &panelTK3(VisualizerApp &app)
{
    if (app.m_panelTK3)
        return *app.m_panelTK3;
    Ui_Show_TK3 &ui = *app.App_TK3;
    app.m_panelTK3 = std::make_unique<RelayPanel>(RelayPanel{relayTK3(),
                      app.Tela_App_TK3,
                      ui.Display_TK3,
                      {ui.Imagem_TK3_Led_S1, ui.Imagem_TK3_Led_S2, ui.Imagem_TK3_Led_S3},
                      {ui.Imagem_TK3_Led_Alarm, ui.Imagem_TK3_Led_Desl, ui.Imagem_TK3_Led_Fail},
                      {ui.lineEdit_TK3_Temp_S1, ui.lineEdit_TK3_Temp_S2, ui.lineEdit_TK3_Temp_S3},
                      {ui.checkBox_TK3_Enable_S1, ui.checkBox_TK3_Enable_S2, ui.checkBox_TK3_Enable_S3},
                      {ui.checkBox_TK3_S1, ui.checkBox_TK3_S2, ui.checkBox_TK3_S3},
                      {ui.verticalSlider_TK3_S1, ui.verticalSlider_TK3_S2, ui.verticalSlider_TK3_S3}, {}});
    // The slots are filled in a second step because findSetpointSlots needs a finished panel to
    // search. Until this line the panel holds an empty setpoint list.
    app.m_panelTK3->setpoints = findSetpointSlots(*app.m_panelTK3);
    return *app.m_panelTK3;
}

// Makes the connections of the window. It has to run a single time: a second run would double each
// connection, and one click on the start button would then call Start_Stop_Device twice.
void bindWindowTK3(VisualizerApp &app)
{
    Ui_Show_TK3 &ui = *app.App_TK3;
    // The lambdas copy this pointer, so they do not depend on the reference parameter after the
    // function returns. As the context object, it also drops the connections when it is destroyed.
    VisualizerApp *a = &app;
    QObject::connect(ui.action_Comunicacao, &QAction::triggered, a, [a] { a->Show_Tela_Configuracao(EQ_TK3); });
    QObject::connect(ui.actionSobre, &QAction::triggered, a, [a] { a->Sobre_Equipamento(EQ_TK3); });
    QObject::connect(ui.actionHomePage, &QAction::triggered, a, [a] { a->Abre_Web_site(); });
    QObject::connect(ui.actionStatus, &QAction::triggered, a, [a] { a->Show_Tela_TK3_Status(); });
    QObject::connect(ui.actionMapa, &QAction::triggered, a, [a] { a->Show_Mapa_TK3(); });
    QObject::connect(ui.action_Fechar, &QAction::triggered, app.Tela_App_TK3, &QWidget::close);
    QObject::connect(ui.pushButtonStart_TK3, &QPushButton::clicked, a, [a] { a->Start_Stop_Device(EQ_TK3); });

    const RelayPanel &p = panelTK3(app);
    void (VisualizerApp::*const simulatorHandlers[])() = {
        &VisualizerApp::Desabilita_Slider_TK3_S1, &VisualizerApp::Desabilita_Slider_TK3_S2,
        &VisualizerApp::Desabilita_Slider_TK3_S3};
    void (*const temperatureWriters[])(int) = {&Altera_Valor_TK3::TK3_Sensor_1, &Altera_Valor_TK3::TK3_Sensor_2,
                                               &Altera_Valor_TK3::TK3_Sensor_3};
    // The handler and writer tables share their index with the panel lists, so entry k must belong
    // to sensor k + 1 in each of them. A swapped entry would send one slider's value to another
    // sensor.
    for (int k = 0; k < 3; ++k) {
        // The member pointer is copied into the lambda because the table is a local array and is
        // gone when the signal fires.
        const auto handler = simulatorHandlers[k];
        QObject::connect(p.simulatorBoxes[k], &QCheckBox::stateChanged, a, [a, handler] { (a->*handler)(); });
        QObject::connect(p.sliders[k], &QSlider::valueChanged, a, temperatureWriters[k]);
        // stateChanged also fires for ticks set by code. Status_Sensores_TK3 therefore has to ask
        // isProgrammaticChange before it writes anything to the relay.
        QObject::connect(p.enableBoxes[k], &QCheckBox::stateChanged, a, [a] { a->Status_Sensores_TK3(); });
    }
    bindSetpointFields(app, EQ_TK3);
    attachSimulatorReadouts(app.Tela_App_TK3, QStringLiteral("TK3"), 3);
    // Both buttons run the ordinary redraw, so a press also takes one stepDisplay turn on the
    // shared counter cont_Scan_TK3.
    QObject::connect(ui.Button_TK3_UP, &QPushButton::clicked, a, [a] { a->Atualiza_tela_TK3(); });
    QObject::connect(ui.Button_TK3_Down, &QPushButton::clicked, a, [a] { a->Atualiza_tela_TK3(); });
}

} // namespace

// Opens the window in a fixed order: bind once, redraw, then show. A window that is already
// visible is closed first, so show() opens it again instead of having no effect.
void VisualizerApp::show_Tela_Scan_TK3()
{
    if (Tela_App_TK3->isVisible())
        Tela_App_TK3->close();
    showSelectionAtOpening(EQ_TK3);
    if (bindOnce("Show_TK3"))
        bindWindowTK3(*this);
    // The window opens on the table's values, not on the form's.
    Atualiza_tela_TK3();
    Tela_App_TK3->show();
}

// Redraws the window from the register table. It ends in Atualiza_Linha_Temperatura_TK3, which
// also runs with no sensor enabled.
void VisualizerApp::Atualiza_tela_TK3()
{
    const RelayPanel &p = panelTK3(*this);
    const RelayModel &m = p.model;

    stepDisplay(cont_Scan_TK3, p);

    const std::vector<bool> enables = sensorEnables(m);
    // With no sensor enabled, the summary lamps and status fields keep what they last showed.
    if (std::any_of(enables.begin(), enables.end(), [](bool e) { return e; })) {
        // Each register is read into a local first, so the lamp and the text field drawn from it
        // cannot disagree within one redraw.
        const int ata = registerValue(Read_TK3_ST_ATA);
        const int dta = registerValue(Read_TK3_ST_DTA);
        const int falha = registerValue(Read_TK3_ST_FALHA);
        setLamp(App_TK3->Imagem_TK3_Led_Alarm, (ata & m.fullMask) != 0);
        setLamp(App_TK3->Imagem_TK3_Led_Desl, (dta & m.fullMask) != 0);
        setLamp(App_TK3->Imagem_TK3_Led_Fail, (falha & m.fullMask) != 0);
        setTextIfChanged(lineEdit_TK3_Status_ATA, statusFieldText(EQ_TK3, ata));
        setTextIfChanged(lineEdit_TK3_Status_DTA, statusFieldText(EQ_TK3, dta));
        setTextIfChanged(lineEdit_TK3_Status_Pre_DTA, statusFieldText(EQ_TK3, registerValue(Read_TK3_ST_PRE_DES)));
        setTextIfChanged(lineEdit_TK3_Status_Falha, statusFieldText(EQ_TK3, falha));
    }

    gateSimulator(p, registerValue(Read_TK3_FIRMWARE));
    // The boxes are ticked from displayedRegisterValue, as the setting the user edits, while the
    // measured states above come from registerValue.
    tickEnableBoxes(p, displayedRegisterValue(Read_TK3_ST_SEN));
    refreshSetpoints(p);
    showWriteMarks(p.enableBoxes, Read_TK3_ST_SEN);
    writeRelayStatistics(EQ_TK3);
    Atualiza_Linha_Temperatura_TK3();
}

// Draws the per-sensor part: temperatures first, then four lamp rows. Each row reads its own
// status register again.
void VisualizerApp::Atualiza_Linha_Temperatura_TK3()
{
    showTemperatures(panelTK3(*this));
    Sinaliza_Led_Alarme_TK3();
    Sinaliza_Led_Desligamento_TK3();
    Sinaliza_Led_Cont_Desligamento_TK3();
    Sinaliza_Led_Falha_TK3();
}

// The labels must stand in sensor order, because setLampRow gets nothing but their positions and
// the register to match lamps with bits. The three rows below follow the same rule.
void VisualizerApp::Sinaliza_Led_Alarme_TK3()
{
    setLampRow(std::array<QLabel *, 3>{
        App_TK3->Imagem_Led_TK3_ATA_S1, App_TK3->Imagem_Led_TK3_ATA_S2, App_TK3->Imagem_Led_TK3_ATA_S3}, registerValue(Read_TK3_ST_ATA));
}

void VisualizerApp::Sinaliza_Led_Desligamento_TK3()
{
    setLampRow(std::array<QLabel *, 3>{
        App_TK3->Imagem_Led_TK3_DTA_S1, App_TK3->Imagem_Led_TK3_DTA_S2, App_TK3->Imagem_Led_TK3_DTA_S3}, registerValue(Read_TK3_ST_DTA));
}

void VisualizerApp::Sinaliza_Led_Cont_Desligamento_TK3()
{
    setLampRow(std::array<QLabel *, 3>{
        App_TK3->Imagem_Led_TK3_TRD_S1, App_TK3->Imagem_Led_TK3_TRD_S2, App_TK3->Imagem_Led_TK3_TRD_S3}, registerValue(Read_TK3_ST_PRE_DES));
}

void VisualizerApp::Sinaliza_Led_Falha_TK3()
{
    setLampRow(std::array<QLabel *, 3>{
        App_TK3->Imagem_Led_TK3_Fail_S1, App_TK3->Imagem_Led_TK3_Fail_S2, App_TK3->Imagem_Led_TK3_Fail_S3}, registerValue(Read_TK3_ST_FALHA));
}

// Passes the enable boxes on to the relay. It also runs for ticks made by code; then it updates
// the widgets and returns before the write.
void VisualizerApp::Status_Sensores_TK3()
{
    const RelayPanel &p = panelTK3(*this);
    // This has to come before sensorEnables, which receives the model and not the boxes.
    applyEnableBoxes(p);
    if (isProgrammaticChange(Tela_App_TK3))
        return;
    std::vector<bool> enables = sensorEnables(p.model);
    if (std::none_of(enables.begin(), enables.end(), [](bool e) { return e; })) {
        // The last enabled sensor cannot be switched off: all three come back.
        ProgrammaticChange programmatic(Tela_App_TK3);
        // Each setChecked fires stateChanged and enters this method again. The guard object makes
        // those nested calls return early, so the relay gets one write with all three on instead
        // of a series of partial masks.
        for (QCheckBox *box : p.enableBoxes)
            box->setChecked(true);
        applyEnableBoxes(p);
        // The first reading was all off and is stale now. Without this second reading the call
        // below would send three times false.
        enables = sensorEnables(p.model);
    }
    Altera_Valor_TK3::TK3_Habilita_Desabilita_Sensor(enables[0], enables[1], enables[2]);
}

// Runs for ticking as well as unticking, despite its name; applySimulatorBox looks at the box. The
// writer passed here must be the one bound to the same sensor's slider.
void VisualizerApp::Desabilita_Slider_TK3_S1()
{
    applySimulatorBox(panelTK3(*this), SENSOR1, &Altera_Valor_TK3::TK3_Sensor_1);
}

void VisualizerApp::Desabilita_Slider_TK3_S2()
{
    applySimulatorBox(panelTK3(*this), SENSOR2, &Altera_Valor_TK3::TK3_Sensor_2);
}

void VisualizerApp::Desabilita_Slider_TK3_S3()
{
    applySimulatorBox(panelTK3(*this), SENSOR3, &Altera_Valor_TK3::TK3_Sensor_3);
}

QString VisualizerApp::True_Or_Faise(int Valor, int Bit)
{
    return (Valor & Bit) != 0 ? QStringLiteral("Ligado") : QStringLiteral("Desligado");
}

// The four-sensor relay window: the TK3 window plus a fourth sensor and one
// ventilation group (setpoints, lamps, forced-ventilation button).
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
#include "Eq_02_TK4.h"
#include "FormWidgets.h"
#include "Mapa_RS485.h"
#include "RelayPanel.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "WriteLog.h"
#include "ui_Display_TK4_V1_0.h"

namespace {

// Builds the four-sensor RelayPanel at the first call and hands out the same object from then on.
// The bindings, the redraw, the enable boxes and the simulator handlers all go through it, and its
// lists run from sensor 1 to sensor 4. The second lamp list has four entries, since the
// ventilation lamp joins alarm, trip and failure. The widget pointers are borrowed from the form,
// while the application object owns the panel.
const RelayPanel &panelTK4(VisualizerApp &app)
{
    if (app.m_panelTK4)
        return *app.m_panelTK4;
    Ui_Show_TK4 &ui = *app.App_TK4;
    app.m_panelTK4 = std::make_unique<RelayPanel>(RelayPanel{
        relayTK4(),
        app.Tela_App_TK4,
        ui.Display_TK4,
        {ui.Imagem_Led_TK4_S1, ui.Imagem_Led_TK4_S2, ui.Imagem_Led_TK4_S3, ui.Imagem_Led_TK4_S4},
        {ui.Imagem_Led_TK4_ATA, ui.Imagem_Led_TK4_DTA, ui.Imagem_Led_TK4_TAR, ui.Imagem_Led_TK4_Fail},
        {ui.lineEdit_TK4_Temp_S1, ui.lineEdit_TK4_Temp_S2, ui.lineEdit_TK4_Temp_S3, ui.lineEdit_TK4_Temp_S4},
        {ui.checkBox_TK4_Enable_S1, ui.checkBox_TK4_Enable_S2, ui.checkBox_TK4_Enable_S3, ui.checkBox_TK4_Enable_S4},
        {ui.checkBox_TK4_S1, ui.checkBox_TK4_S2, ui.checkBox_TK4_S3, ui.checkBox_TK4_S4},
        {ui.verticalSlider_TK4_S1, ui.verticalSlider_TK4_S2, ui.verticalSlider_TK4_S3, ui.verticalSlider_TK4_S4}, {}});
    // findSetpointSlots takes the panel itself, so the panel is stored first with an empty list
    // and completed here, before any caller sees it.
    app.m_panelTK4->setpoints = findSetpointSlots(*app.m_panelTK4);
    return *app.m_panelTK4;
}

// Connects menus, buttons, sensor boxes and sliders to the application object. show_Tela_Scan_TK4
// guards the call with bindOnce, since repeated connections would make one click act several
// times.
void bindWindowTK4(VisualizerApp &app)
{
    Ui_Show_TK4 &ui = *app.App_TK4;
    VisualizerApp *a = &app;
    QMainWindow *window = app.Tela_App_TK4;
    QObject::connect(ui.actionComunicao_TK4, &QAction::triggered, a, [a] { a->Show_Tela_Configuracao(EQ_TK4); });
    QObject::connect(ui.actionSobre, &QAction::triggered, a, [a] { a->Sobre_Equipamento(EQ_TK4); });
    QObject::connect(ui.actionHomePage, &QAction::triggered, a, [a] { a->Abre_Web_site(); });
    QObject::connect(ui.action_Status, &QAction::triggered, a, [a] { a->Show_Tela_TK4_Status(); });
    QObject::connect(ui.action_Mapa, &QAction::triggered, a, [a] { a->Show_Mapa_TK4(); });
    QObject::connect(ui.action_Fechar, &QAction::triggered, window, &QWidget::close);
    QObject::connect(ui.pushButtonStart_TK4, &QPushButton::clicked, a, [a] { a->Start_Stop_Device(EQ_TK4); });
    // The click carries no wanted state; Set_Ventilacao_Forcada is told just the equipment. The
    // caption is set elsewhere, in Sinaliza_Led_Ventilacao_TK4.
    QObject::connect(ui.pushButton_TK4_RESF, &QPushButton::clicked, a, [a] { a->Set_Ventilacao_Forcada(EQ_TK4); });

    const RelayPanel &p = panelTK4(app);
    void (VisualizerApp::*const simulatorHandlers[])() = {
        &VisualizerApp::Desabilita_Slider_TK4_S1, &VisualizerApp::Desabilita_Slider_TK4_S2,
        &VisualizerApp::Desabilita_Slider_TK4_S3, &VisualizerApp::Desabilita_Slider_TK4_S4};
    void (*const temperatureWriters[])(int) = {&Altera_Valor_TK4::TK4_Sensor_1, &Altera_Valor_TK4::TK4_Sensor_2,
                                               &Altera_Valor_TK4::TK4_Sensor_3, &Altera_Valor_TK4::TK4_Sensor_4};
    // The bound of 4 must match the two tables above and the panel lists, which are indexed with
    // the same k. A new sensor needs an entry in all of them.
    for (int k = 0; k < 4; ++k) {
        const auto handler = simulatorHandlers[k];
        QObject::connect(p.simulatorBoxes[k], &QCheckBox::stateChanged, a, [a, handler] { (a->*handler)(); });
        // The writer takes the slider position directly as its int argument. Moves made by code
        // reach it too, because valueChanged does not tell them from the user's.
        QObject::connect(p.sliders[k], &QSlider::valueChanged, a, temperatureWriters[k]);
        // One handler serves the four boxes, as the relay takes the enables together in a single
        // call.
        QObject::connect(p.enableBoxes[k], &QCheckBox::stateChanged, a, [a] { a->Status_Sensores_TK4(); });
    }
    bindSetpointFields(app, EQ_TK4);
    attachSimulatorReadouts(window, QStringLiteral("TK4"), 4);
    // Either button starts a full redraw, which hands cont_Scan_TK4 to stepDisplay once more.
    QObject::connect(ui.Button_TK4_Up, &QPushButton::clicked, a, [a] { a->Atualiza_tela_TK4(); });
    QObject::connect(ui.Button_TK4_Down, &QPushButton::clicked, a, [a] { a->Atualiza_tela_TK4(); });
}

} // namespace

// Prepares the window completely before it is shown. The bindings come before the redraw, so
// signals raised by that first redraw already find their handlers.
void VisualizerApp::show_Tela_Scan_TK4()
{
    if (Tela_App_TK4->isVisible())
        Tela_App_TK4->close();
    showSelectionAtOpening(EQ_TK4);
    // The text is the key under which this window counts as bound. Another window using the same
    // key would be left without its connections.
    if (bindOnce("Show_TK4"))
        bindWindowTK4(*this);
    // The window opens on the table's values, not on the form's.
    Atualiza_tela_TK4();
    Tela_App_TK4->show();
}

// Brings the whole window up to date from the register table: display, summary lamps, enable
// boxes, setpoints, write marks, statistics and finally the per-sensor rows.
void VisualizerApp::Atualiza_tela_TK4()
{
    const RelayPanel &p = panelTK4(*this);
    const RelayModel &m = p.model;

    stepDisplay(cont_Scan_TK4, p);

    const std::vector<bool> enables = sensorEnables(m);
    // The condition covers the summary lamps and the status fields. With all sensors off they keep
    // their last state, while the steps after the block still run.
    if (std::any_of(enables.begin(), enables.end(), [](bool e) { return e; })) {
        const int ata = registerValue(Read_TK4_ST_ATA);
        const int dta = registerValue(Read_TK4_ST_DTA);
        const int falha = registerValue(Read_TK4_ST_FALHA);
        // Unlike the three values above, this one is not masked for its lamp. Forced ventilation
        // alone gives 16 (bit 4): masked with 15 it would be 0 and leave the lamp dark, but 16 !=
        // 0 lights it.
        const int tar = registerValue(Read_TK4_ST_TAR);
        setLamp(App_TK4->Imagem_Led_TK4_ATA, (ata & m.fullMask) != 0);
        setLamp(App_TK4->Imagem_Led_TK4_DTA, (dta & m.fullMask) != 0);
        setLamp(App_TK4->Imagem_Led_TK4_Fail, (falha & m.fullMask) != 0);
        // Ventilation also runs forced or exercised (bits 4, 5) and with the
        // relay energised (bit 8): the whole register counts.
        setLamp(App_TK4->Imagem_Led_TK4_TAR, tar != 0);
        setTextIfChanged(lineEdit_TK4_Status_ATA, statusFieldText(EQ_TK4, ata));
        setTextIfChanged(lineEdit_TK4_Status_DTA, statusFieldText(EQ_TK4, dta));
        setTextIfChanged(lineEdit_TK4_Status_Pre_DTA, statusFieldText(EQ_TK4, registerValue(Read_TK4_ST_PRE_DES)));
        setTextIfChanged(lineEdit_TK4_Status_Falha, statusFieldText(EQ_TK4, falha));
        setTextIfChanged(lineEdit_TK4_Status_TAR, statusFieldText(EQ_TK4, tar));
    }

    gateSimulator(p, registerValue(Read_TK4_FIRMWARE));
    tickEnableBoxes(p, displayedRegisterValue(Read_TK4_ST_SEN));
    refreshSetpoints(p);
    showWriteMarks(p.enableBoxes, Read_TK4_ST_SEN);
    // The forced-ventilation button gets its own write mark because it belongs to a different
    // register from the enable boxes.
    showWriteMark(App_TK4->pushButton_TK4_RESF, Read_TK4_RESF);
    writeRelayStatistics(EQ_TK4);
    Atualiza_Linha_Temperatura_TK4();
}

// Draws the temperatures and the five lamp rows. It also refreshes the caption of the ventilation
// button, so that caption stays current even with no sensor enabled.
void VisualizerApp::Atualiza_Linha_Temperatura_TK4()
{
    showTemperatures(panelTK4(*this));
    Sinaliza_Led_Alarme_TK4();
    Sinaliza_Led_Desligamento_TK4();
    Sinaliza_Led_Cont_Desligamento_TK4();
    Sinaliza_Led_Ventilacao_TK4();
    Sinaliza_Led_Falha_TK4();
}

// Position in the array decides which bit a label shows, so the labels have to stay in sensor
// order. This holds for the other lamp rows too.
void VisualizerApp::Sinaliza_Led_Alarme_TK4()
{
    setLampRow(std::array<QLabel *, 4>{
        App_TK4->Imagem_Led_TK4_ATA_S1, App_TK4->Imagem_Led_TK4_ATA_S2, App_TK4->Imagem_Led_TK4_ATA_S3,
        App_TK4->Imagem_Led_TK4_ATA_S4}, registerValue(Read_TK4_ST_ATA));
}

void VisualizerApp::Sinaliza_Led_Desligamento_TK4()
{
    setLampRow(std::array<QLabel *, 4>{
        App_TK4->Imagem_Led_TK4_DTA_S1, App_TK4->Imagem_Led_TK4_DTA_S2, App_TK4->Imagem_Led_TK4_DTA_S3,
        App_TK4->Imagem_Led_TK4_DTA_S4}, registerValue(Read_TK4_ST_DTA));
}

void VisualizerApp::Sinaliza_Led_Cont_Desligamento_TK4()
{
    setLampRow(std::array<QLabel *, 4>{
        App_TK4->Imagem_Led_TK4_TRD_S1, App_TK4->Imagem_Led_TK4_TRD_S2, App_TK4->Imagem_Led_TK4_TRD_S3,
        App_TK4->Imagem_Led_TK4_TRD_S4}, registerValue(Read_TK4_ST_PRE_DES));
}

// Uses two registers: the lamps follow the ventilation status, the button caption follows the
// forced-ventilation setting. Ventilation started by temperature can therefore light lamps while
// the button still reads "Ventilação On".
void VisualizerApp::Sinaliza_Led_Ventilacao_TK4()
{
    setLampRow(std::array<QLabel *, 4>{
        App_TK4->Imagem_Led_TK4_TAR_S1, App_TK4->Imagem_Led_TK4_TAR_S2, App_TK4->Imagem_Led_TK4_TAR_S3,
        App_TK4->Imagem_Led_TK4_TAR_S4}, registerValue(Read_TK4_ST_TAR));
    // The button offers the opposite of the current forced state.
    App_TK4->pushButton_TK4_RESF->setText(displayedRegisterValue(Read_TK4_RESF) == 0 ? QStringLiteral("Ventilação On")
                                                                           : QStringLiteral("Ventilação Off"));
}

void VisualizerApp::Sinaliza_Led_Falha_TK4()
{
    setLampRow(std::array<QLabel *, 4>{
        App_TK4->Imagem_Led_TK4_Fail_S1, App_TK4->Imagem_Led_TK4_Fail_S2, App_TK4->Imagem_Led_TK4_Fail_S3,
        App_TK4->Imagem_Led_TK4_Fail_S4}, registerValue(Read_TK4_ST_FALHA));
}

// No all-off rule here: the mask writer turns an all-off mask into 15 and the
// next refresh ticks the boxes from it.
void VisualizerApp::Status_Sensores_TK4()
{
    const RelayPanel &p = panelTK4(*this);
    // The widgets follow the boxes even when code changed the ticks, so this runs before the early
    // return. It also has to precede sensorEnables, which never sees the boxes themselves.
    applyEnableBoxes(p);
    // A tick set by code mirrors a mask that is already known. Writing it back would turn a redraw
    // into a relay write.
    if (isProgrammaticChange(Tela_App_TK4))
        return;
    const std::vector<bool> enables = sensorEnables(p.model);
    // The four enables go out in one call, in sensor order, so the relay gets one complete mask
    // rather than single bits.
    Altera_Valor_TK4::TK4_Habilita_Desabilita_Sensor(enables[0], enables[1], enables[2], enables[3]);
}

// Serves both states of the box. Sensor constant, writer and method have to name the same sensor,
// here and in the three methods below, or a box would act on another sensor's slider.
void VisualizerApp::Desabilita_Slider_TK4_S1()
{
    applySimulatorBox(panelTK4(*this), SENSOR1, &Altera_Valor_TK4::TK4_Sensor_1);
}

void VisualizerApp::Desabilita_Slider_TK4_S2()
{
    applySimulatorBox(panelTK4(*this), SENSOR2, &Altera_Valor_TK4::TK4_Sensor_2);
}

void VisualizerApp::Desabilita_Slider_TK4_S3()
{
    applySimulatorBox(panelTK4(*this), SENSOR3, &Altera_Valor_TK4::TK4_Sensor_3);
}

void VisualizerApp::Desabilita_Slider_TK4_S4()
{
    applySimulatorBox(panelTK4(*this), SENSOR4, &Altera_Valor_TK4::TK4_Sensor_4);
}

#include "VisualizerApp.h"

#include <QComboBox>
#include <QLabel>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>

#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "FormWidgets.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "ui_Display_TK3_V1_0.h"
#include "ui_Display_TK4_V1_0.h"
#include "ui_Tela_Inic_V1_0.h"

namespace {

QMainWindow *makeMainWindow(const QString &title)
{
    auto *window = new QMainWindow;
    window->setWindowTitle(title);
    return window;
}

QLineEdit *makeStatusField()
{
    auto *field = new QLineEdit;
    field->setReadOnly(true);
    field->setMaximumWidth(70);
    field->setAlignment(Qt::AlignCenter);
    return field;
}

} // namespace

VisualizerApp::VisualizerApp()
{
    // Register addresses and console labels are in place before any window.
    loadRelayProfiles();

    buildRelayWindows();
    buildOtherWindows();

    Configura_Valores_Iniciais();
    Configura_Endereco_Equipamento();

    threadpool = new QThreadPool(this);

    timer = new QTimer(this);
    timer->setInterval(2500);
    connect(timer, &QTimer::timeout, this, [this] { Manipula_Tela_Apresentacao(); });
    timer->start();

    Desabilita_leitura_TK3(false);
    Desabilita_leitura_TK4(false);
    Desabilita_leitura_TK9(false);

    setStatisticsSelection(EQ_TK3, false);
    setStatisticsSelection(EQ_TK4, false);
    setStatisticsSelection(EQ_TK9, false);
}

VisualizerApp::~VisualizerApp()
{
    // A running scan ends within one entry once its flag is clear; wait for it
    // so the task never outlives the windows and tables it uses.
    Set_Scan_Equipamento = false;
    if (threadpool)
        threadpool->waitForDone();
    timer->stop();

    for (QWidget *window : std::initializer_list<QWidget *>{
             Tela_App_TK3, Tela_App_TK4, Tela_App_TK9, Tela_Sobre, Tela_App_Config, Tela_Device_Mapa, Tela_TK3_Mapa,
             Tela_TK4_Mapa, Tela_TK9_Mapa, Tela_Status, Tela_TK3_Status, Tela_TK4_Status, Tela_TK9_Status,
             Config_Time, Tela_Error, Tela_Msg_Erro_ok, tela_escolha})
        delete window;
}

void VisualizerApp::buildRelayWindows()
{
    Tela_App_TK3 = new QMainWindow;
    App_TK3 = setupForm<Ui_Show_TK3>(Tela_App_TK3);
    comboBox_StatSuper = new QComboBox;
    comboBox_StatSuperTK3 = new QComboBox;
    fillStatisticSelector(comboBox_StatSuperTK3);
    lineEdit_TK3_Status_ATA = makeStatusField();
    lineEdit_TK3_Status_Pre_DTA = makeStatusField();
    lineEdit_TK3_Status_DTA = makeStatusField();
    lineEdit_TK3_Status_Falha = makeStatusField();
    lineEdit_Status_TK3 = makeStatusField();
    lineEdit_StatSuperTK3 = makeStatusField();
    lineEdit_Online_TK3 = makeOnlineIndicator();
    buildRelayStatusBar(Tela_App_TK3, EQ_TK3);

    Tela_App_TK4 = new QMainWindow;
    App_TK4 = setupForm<Ui_Show_TK4>(Tela_App_TK4);
    comboBox_StatSuperTK4 = new QComboBox;
    fillStatisticSelector(comboBox_StatSuperTK4);
    lineEdit_TK4_Status_ATA = makeStatusField();
    lineEdit_TK4_Status_Pre_DTA = makeStatusField();
    lineEdit_TK4_Status_DTA = makeStatusField();
    lineEdit_TK4_Status_Falha = makeStatusField();
    lineEdit_TK4_Status_TAR = makeStatusField();
    lineEdit_Status_TK4 = makeStatusField();
    lineEdit_StatSuperTK4 = makeStatusField();
    lineEdit_Online_TK4 = makeOnlineIndicator();
    buildRelayStatusBar(Tela_App_TK4, EQ_TK4);

    Tela_App_TK9 = makeMainWindow(QStringLiteral("Relé de Proteção Térmica - TK9"));
    Tela_App_TK9->statusBar()->setObjectName(QStringLiteral("statusBar_TK9"));
    comboBox_StatSuperTK9 = new QComboBox;
    fillStatisticSelector(comboBox_StatSuperTK9);
    lineEdit_TK9_Status_ATA = makeStatusField();
    lineEdit_TK9_Status_Pre_DTA = makeStatusField();
    lineEdit_TK9_Status_DTA = makeStatusField();
    lineEdit_TK9_Status_Falha = makeStatusField();
    lineEdit_TK9_Status_TAR1 = makeStatusField();
    lineEdit_TK9_Status_TAR2 = makeStatusField();
    lineEdit_Status_TK9 = makeStatusField();
    lineEdit_StatSuperTK9 = makeStatusField();
    lineEdit_Online_TK9 = makeOnlineIndicator();
    buildRelayStatusBar(Tela_App_TK9, EQ_TK9);
}

// Left to right: status, alarm, countdown, trip, failure, the model's
// ventilation fields, then the statistic selector and its field.
void VisualizerApp::buildRelayStatusBar(QMainWindow *window, int Device)
{
    QStatusBar *bar = window->statusBar();
    Label_divers_TK labels;
    QLineEdit *online = nullptr;
    QLineEdit *ata = nullptr, *preDta = nullptr, *dta = nullptr, *falha = nullptr;
    QComboBox *selector = nullptr;
    QLineEdit *statistic = nullptr;
    switch (Device) {
    case EQ_TK3:
        online = lineEdit_Online_TK3;
        ata = lineEdit_TK3_Status_ATA;
        preDta = lineEdit_TK3_Status_Pre_DTA;
        dta = lineEdit_TK3_Status_DTA;
        falha = lineEdit_TK3_Status_Falha;
        selector = comboBox_StatSuperTK3;
        statistic = lineEdit_Status_TK3;
        break;
    case EQ_TK4:
        online = lineEdit_Online_TK4;
        ata = lineEdit_TK4_Status_ATA;
        preDta = lineEdit_TK4_Status_Pre_DTA;
        dta = lineEdit_TK4_Status_DTA;
        falha = lineEdit_TK4_Status_Falha;
        selector = comboBox_StatSuperTK4;
        statistic = lineEdit_Status_TK4;
        break;
    default:
        online = lineEdit_Online_TK9;
        ata = lineEdit_TK9_Status_ATA;
        preDta = lineEdit_TK9_Status_Pre_DTA;
        dta = lineEdit_TK9_Status_DTA;
        falha = lineEdit_TK9_Status_Falha;
        selector = comboBox_StatSuperTK9;
        statistic = lineEdit_Status_TK9;
        break;
    }
    bar->addWidget(labels.label_Status_Super);
    bar->addWidget(online);
    bar->addWidget(labels.label_Status_ATA);
    bar->addWidget(ata);
    bar->addWidget(labels.label_Status_Pre_DTA);
    bar->addWidget(preDta);
    bar->addWidget(labels.label_Status_DTA);
    bar->addWidget(dta);
    bar->addWidget(labels.label_Status_Falha);
    bar->addWidget(falha);
    if (Device == EQ_TK4) {
        bar->addWidget(labels.label_Status_TAR);
        bar->addWidget(lineEdit_TK4_Status_TAR);
    } else if (Device == EQ_TK9) {
        bar->addWidget(labels.label_Status_TAR1);
        bar->addWidget(lineEdit_TK9_Status_TAR1);
        bar->addWidget(labels.label_Status_TAR2);
        bar->addWidget(lineEdit_TK9_Status_TAR2);
    }
    bar->addWidget(selector);
    bar->addWidget(statistic);
}

void VisualizerApp::buildOtherWindows()
{
    Tela_Sobre = new QDialog;
    Tela_Sobre->setWindowTitle(QStringLiteral("Sobre"));
    lineEdit_Online_Super = makeOnlineIndicator();
    Tela_App_Config = makeMainWindow(QStringLiteral("Port Comm"));
    Tela_Device_Mapa = makeMainWindow(QStringLiteral("Mapa Device"));
    Tela_TK3_Mapa = makeMainWindow(QStringLiteral("Mapa TK3"));
    Tela_TK4_Mapa = makeMainWindow(QStringLiteral("Mapa TK4"));
    Tela_TK9_Mapa = makeMainWindow(QStringLiteral("Mapa TK9"));
    Tela_Status = makeMainWindow(QStringLiteral("Status"));
    Tela_TK3_Status = makeMainWindow(QStringLiteral("Status"));
    Tela_TK4_Status = makeMainWindow(QStringLiteral("Status"));
    Tela_TK9_Status = makeMainWindow(QStringLiteral("Status"));
    Config_Time = makeMainWindow(QStringLiteral("Conf Time"));
    Tela_Error = makeMainWindow(QStringLiteral("Error!!"));
    Tela_Msg_Erro_ok = makeMainWindow(QStringLiteral("Error"));

    tela_escolha = new QMainWindow;
    App_show = setupForm<Ui_Maim_Mala_TK>(tela_escolha);
}

std::atomic<bool> *VisualizerApp::selectionFlag(int Device)
{
    switch (Device) {
    case EQ_TK3:
        return &Set_Scan_Equipamento_TK3;
    case EQ_TK4:
        return &Set_Scan_Equipamento_TK4;
    case EQ_TK9:
        return &Set_Scan_Equipamento_TK9;
    default:
        return nullptr;
    }
}

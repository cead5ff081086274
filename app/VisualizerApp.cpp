#include "VisualizerApp.h"

#include <QComboBox>
#include <QLabel>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPixmapCache>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "Commissioning.h"
#include "TrafficWindow.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "FormWidgets.h"
#include "Mapa_RS485.h"
#include "RegisterMapRows.h"
#include "RelayPanel.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "WriteJournal.h"
#include "WriteLog.h"
#include "ui_Display_TK3_V1_0.h"
#include "ui_Display_TK4_V1_0.h"
#include "ui_Display_TK9_V1_0.h"
#include "ui_Config_Time_Pull.h"
#include "ui_Mapa_Variaveis.h"
#include "ui_Mapa_Variaveis_TK3.h"
#include "ui_Mapa_Variaveis_TK4.h"
#include "ui_Mapa_Variaveis_TK9.h"
#include "ui_Menssagem_error.h"
#include "ui_Msg_Error_ok.h"
#include "ui_Sobre_Software.h"
#include "ui_Statistica_Lista.h"
#include "ui_Statistica_Lista_TK3.h"
#include "ui_Statistica_Lista_TK4.h"
#include "ui_Statistica_Lista_TK9.h"
#include "ui_Tela_Inic_V1_0.h"

namespace {

// With every window open a 2 MB cache held 0.4-0.5 MB more than this one,
// and repainting every relay window took no longer with this one than the
// runs' spread.
constexpr int PixmapCacheLimitKb = 512;

QMainWindow *makeMainWindow(const QString &title)
{
    auto *window = new QMainWindow;
    window->setWindowTitle(title);
    return window;
}

// The widest figure a statistic field shows: the message counters are
// 32-bit, and a percentage ("100.00") is shorter.
QString longestStatistic()
{
    return QString::number(std::numeric_limits<int>::max());
}

} // namespace

VisualizerApp::VisualizerApp()
{
    // Register addresses and console labels are in place before any window.
    loadRelayProfiles();
    // Styled widgets leave their drawn frames in Qt's pixmap cache (10 MB by
    // default), and the windows' pictures are held by tkPicture anyway: a
    // small cache keeps the working set without keeping every frame drawn.
    QPixmapCache::setCacheLimit(PixmapCacheLimitKb);

    buildRelayWindows();
    buildOtherWindows();
    buildWriteLog();
    for (QMainWindow *window : {Tela_App_TK3, Tela_App_TK4, Tela_App_TK9})
        addMainWindowAction(window);
    for (QMainWindow *window : {tela_escolha, Tela_App_TK3, Tela_App_TK4, Tela_App_TK9})
        openMenuBarOnF10(window);
    m_commissioning = std::make_unique<CommissioningTools>(*this);
    m_commissioning->installMenus();

    Configura_Valores_Iniciais();
    Configura_Endereco_Equipamento();
    showPollTimeAddresses();

    threadpool = new QThreadPool(this);
    // Made before any task runs: the task reads what it holds.
    scanControl();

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
    // Clearing the flag raises the running task's token: its waits end at
    // once and the task returns; wait for it so it never outlives the
    // windows and tables it uses.
    Set_Scan_Equipamento = false;
    if (threadpool)
        threadpool->waitForDone();
    timer->stop();
    writeJournal().setListener(nullptr);
    // Its windows and a test in progress use the relay windows.
    m_commissioning.reset();

    // The main window's status-bar widgets have no parent until the main
    // window is shown.
    for (QWidget *widget : std::initializer_list<QWidget *>{comboBox_StatSuper, lineEdit_Online_Super, m_linkStatusLabel,
                                                            lineEdit_StatSuperTK3, lineEdit_StatSuperTK4,
                                                            lineEdit_StatSuperTK9}) {
        if (!widget->parent())
            delete widget;
    }

    for (QWidget *window : std::initializer_list<QWidget *>{
             Tela_App_TK3, Tela_App_TK4, Tela_App_TK9, Tela_Sobre, Tela_App_Config, Tela_Device_Mapa, Tela_TK3_Mapa,
             Tela_TK4_Mapa, Tela_TK9_Mapa, Tela_Status, Tela_TK3_Status, Tela_TK4_Status, Tela_TK9_Status,
             Config_Time, Tela_Error, Tela_Msg_Erro_ok, tela_escolha, Tela_Registro_Escritas})
        delete window;
}

namespace {

// The status-bar widgets of one relay window, made here and placed left to
// right: status, alarm, countdown, trip, failure, the model's ventilation
// fields, the statistic selector and its field. The main window's statistic
// field of the relay is made here too; the main window places it.
struct RelayStatusWidgets {
    QLineEdit *&online;
    QLineEdit *&ata;
    QLineEdit *&preDta;
    QLineEdit *&dta;
    QLineEdit *&falha;
    std::vector<std::pair<QLabel *Label_divers_TK::*, QLineEdit **>> ventilation;
    QComboBox *&selector;
    QLineEdit *&statistic;
    QLineEdit *&mainWindowStatistic;
};

void buildRelayStatusBar(QMainWindow *window, const RelayStatusWidgets &w)
{
    w.selector = new QComboBox;
    fillStatisticSelector(w.selector);
    // The state fields show a model's sensor bits as a number; all three
    // windows give them the room of the widest, the TK9's nine bits.
    QString longestState;
    for (int model : {EQ_TK3, EQ_TK4, EQ_TK9}) {
        const QString text = statusFieldText(model, statusBarMask(model));
        if (text.size() > longestState.size())
            longestState = text;
    }
    for (QLineEdit **field : {&w.ata, &w.preDta, &w.dta, &w.falha})
        *field = new StatusField(longestState);
    for (QLineEdit **field : {&w.statistic, &w.mainWindowStatistic})
        *field = new StatusField(longestStatistic());
    w.online = makeOnlineIndicator();

    QStatusBar *bar = window->statusBar();
    Label_divers_TK labels;
    bar->addWidget(labels.label_Status_Super);
    bar->addWidget(w.online);
    bar->addWidget(labels.label_Status_ATA);
    bar->addWidget(w.ata);
    bar->addWidget(labels.label_Status_Pre_DTA);
    bar->addWidget(w.preDta);
    bar->addWidget(labels.label_Status_DTA);
    bar->addWidget(w.dta);
    bar->addWidget(labels.label_Status_Falha);
    bar->addWidget(w.falha);
    for (const auto &[caption, field] : w.ventilation) {
        *field = new StatusField(longestState);
        bar->addWidget(labels.*caption);
        bar->addWidget(*field);
    }
    bar->addWidget(w.selector);
    bar->addWidget(w.statistic);
}

// A relay window's least size scrolls its tab bars, so that it fits a
// 1366x768 laptop; where the screen has the room, it opens wide enough to
// show every tab. Its tab widgets share one column, so the widest need is
// the window's.
void openWideEnoughForTheTabs(QMainWindow *window)
{
    const QSize least = window->minimumSizeHint();
    // At the least size the column is as wide as its widest tab widget's
    // minimum; it lacks what the widest tab bar needs beyond that.
    int column = 0;
    int need = 0;
    for (QTabWidget *tabs : window->findChildren<QTabWidget *>()) {
        column = std::max(column, tabs->minimumSizeHint().width());
        need = std::max(need, tabs->tabBar()->sizeHint().width()
                                  + 2 * tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
    }
    QSize size = window->size().expandedTo(least);
    size.setWidth(std::max(size.width(), least.width() + std::max(0, need - column)));
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        // Room for the window's frame beside the screen's edges.
        const QSize room = screen->availableGeometry().size() - QSize(16, 40);
        size = size.boundedTo(room).expandedTo(least);
    }
    window->resize(size);
}

} // namespace

void VisualizerApp::buildRelayWindows()
{
    // Each form brings its title, menus and status bar (statusBar,
    // statusBar_TK4, statusBar_TK9); the status-bar widgets are ours.
    Tela_App_TK3 = new QMainWindow;
    App_TK3 = setupForm<Ui_Show_TK3>(Tela_App_TK3);
    comboBox_StatSuper = new QComboBox;
    buildRelayStatusBar(Tela_App_TK3, {lineEdit_Online_TK3, lineEdit_TK3_Status_ATA, lineEdit_TK3_Status_Pre_DTA,
                                       lineEdit_TK3_Status_DTA, lineEdit_TK3_Status_Falha, {}, comboBox_StatSuperTK3,
                                       lineEdit_Status_TK3, lineEdit_StatSuperTK3});

    Tela_App_TK4 = new QMainWindow;
    App_TK4 = setupForm<Ui_Show_TK4>(Tela_App_TK4);
    buildRelayStatusBar(Tela_App_TK4, {lineEdit_Online_TK4, lineEdit_TK4_Status_ATA, lineEdit_TK4_Status_Pre_DTA,
                                       lineEdit_TK4_Status_DTA, lineEdit_TK4_Status_Falha,
                                       {{&Label_divers_TK::label_Status_TAR, &lineEdit_TK4_Status_TAR}},
                                       comboBox_StatSuperTK4, lineEdit_Status_TK4, lineEdit_StatSuperTK4});

    Tela_App_TK9 = new QMainWindow;
    App_TK9 = setupForm<Ui_Show_TK9>(Tela_App_TK9);
    buildRelayStatusBar(Tela_App_TK9, {lineEdit_Online_TK9, lineEdit_TK9_Status_ATA, lineEdit_TK9_Status_Pre_DTA,
                                       lineEdit_TK9_Status_DTA, lineEdit_TK9_Status_Falha,
                                       {{&Label_divers_TK::label_Status_TAR1, &lineEdit_TK9_Status_TAR1},
                                        {&Label_divers_TK::label_Status_TAR2, &lineEdit_TK9_Status_TAR2}},
                                       comboBox_StatSuperTK9, lineEdit_Status_TK9, lineEdit_StatSuperTK9});

    for (QMainWindow *window : {Tela_App_TK3, Tela_App_TK4, Tela_App_TK9})
        openWideEnoughForTheTabs(window);
}

void VisualizerApp::buildOtherWindows()
{
    Tela_Sobre = new QDialog;
    App_Sobre = setupForm<Ui_Tela_Sobre>(Tela_Sobre);
    lineEdit_Online_Super = makeOnlineIndicator();
    m_linkStatusLabel = new ElidedLabel;
    m_linkStatusLabel->setObjectName(QStringLiteral("label_Link_Status"));
    Tela_App_Config = makeMainWindow(QStringLiteral("Port Comm"));
    Tela_Device_Mapa = new QMainWindow;
    App_Mapa_TK = setupForm<Ui_Mapa_Device>(Tela_Device_Mapa);
    Tela_TK3_Mapa = new QMainWindow;
    App_Mapa_TK3 = setupForm<Ui_Mapa_TK3>(Tela_TK3_Mapa);
    Tela_TK4_Mapa = new QMainWindow;
    App_Mapa_TK4 = setupForm<Ui_Mapa_TK4>(Tela_TK4_Mapa);
    Tela_TK9_Mapa = new QMainWindow;
    App_Mapa_TK9 = setupForm<Ui_Mapa_TK9>(Tela_TK9_Mapa);
    // Every tree of a model is built from the model's one row table.
    for (QTreeWidget *tree : {App_Mapa_TK->treeWidget_TK3_Mapa, App_Mapa_TK3->treeWidget_TK3_Mapa})
        buildRegisterMapTree(tree, *findRegisterMapRows(EQ_TK3));
    for (QTreeWidget *tree : {App_Mapa_TK->treeWidget_TK4_Mapa, App_Mapa_TK4->treeWidget_TK4_Mapa})
        buildRegisterMapTree(tree, *findRegisterMapRows(EQ_TK4));
    for (QTreeWidget *tree : {App_Mapa_TK->treeWidget_TK9_Mapa, App_Mapa_TK9->treeWidget_TK9_Mapa})
        buildRegisterMapTree(tree, *findRegisterMapRows(EQ_TK9));
    Tela_Status = new QMainWindow;
    App_Status = setupForm<Ui_Estatistica>(Tela_Status);
    Tela_TK3_Status = new QMainWindow;
    App_TK3_Status = setupForm<Ui_Estatistica_TK3>(Tela_TK3_Status);
    Tela_TK4_Status = new QMainWindow;
    App_TK4_Status = setupForm<Ui_Estatistica_TK4>(Tela_TK4_Status);
    Tela_TK9_Status = new QMainWindow;
    App_TK9_Status = setupForm<Ui_Estatistica_TK9>(Tela_TK9_Status);
    Config_Time = new QMainWindow;
    App_Time = setupForm<Ui_Config_Time>(Config_Time);
    Tela_Error = new QMainWindow;
    App_Error = setupForm<Ui_Messagem_error>(Tela_Error);
    Tela_Msg_Erro_ok = new QMainWindow;
    App_Error_ok = setupForm<Ui_Mesg_erro_ok>(Tela_Msg_Erro_ok);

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

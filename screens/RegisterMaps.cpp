// Register map windows: the combined "Mapa Device" window with one tab per
// model and the three per-model windows. They only read the register table.
#include "VisualizerApp.h"

#include <QAction>
#include <QCheckBox>
#include <QMainWindow>
#include <QTabWidget>
#include <QTreeWidget>

#include "Mapa_RS485.h"
#include "RegisterMapRows.h"
#include "ui_Mapa_Variaveis.h"
#include "ui_Mapa_Variaveis_TK3.h"
#include "ui_Mapa_Variaveis_TK4.h"
#include "ui_Mapa_Variaveis_TK9.h"

namespace {

struct MapTree {
    QTreeWidget *tree;
    int model;
    const std::atomic<bool> &enabled;
};

std::vector<MapTree> allMapTrees(const VisualizerApp &app)
{
    return {
        {app.App_Mapa_TK->treeWidget_TK3_Mapa, EQ_TK3, Set_Mapa_TK3},
        {app.App_Mapa_TK->treeWidget_TK4_Mapa, EQ_TK4, Set_Mapa_TK4},
        {app.App_Mapa_TK->treeWidget_TK9_Mapa, EQ_TK9, Set_Mapa_TK9},
        {app.App_Mapa_TK3->treeWidget_TK3_Mapa, EQ_TK3, Set_Mapa_TK3},
        {app.App_Mapa_TK4->treeWidget_TK4_Mapa, EQ_TK4, Set_Mapa_TK4},
        {app.App_Mapa_TK9->treeWidget_TK9_Mapa, EQ_TK9, Set_Mapa_TK9},
    };
}

// Refreshes the trees of one model (0: every model). Hidden trees (a closed
// window, a tab not in front) are skipped unless asked for: they are brought
// up to date when shown.
void refreshMapTrees(const VisualizerApp &app, bool hiddenToo, int model = 0)
{
    const bool serialBus = app.Set_Scan_Equipamento_Serial;
    for (const MapTree &map : allMapTrees(app)) {
        if ((model == 0 || map.model == model) && (hiddenToo || map.tree->isVisible()))
            refreshRegisterMapTree(map.tree, *findRegisterMapRows(map.model), serialBus, map.enabled);
    }
}

void bindEnable(VisualizerApp *app, QCheckBox *box, int code)
{
    QObject::connect(box, &QCheckBox::stateChanged, app, [app, code] { app->Habilita_Desabilita_Mapa_Variaveis(code); });
}

void bindClose(VisualizerApp *app, QAction *action, QMainWindow *window)
{
    QObject::connect(action, &QAction::triggered, app, [window] { window->hide(); });
}

// The per-model windows share their opening steps.
void openModelMap(QMainWindow *window, QTreeWidget *tree)
{
    window->hide();
    layoutRegisterMapTree(tree);
    window->show();
}

} // namespace

void VisualizerApp::Show_Mapa_Device()
{
    Tela_Device_Mapa->hide();
    for (QTreeWidget *tree :
         {App_Mapa_TK->treeWidget_TK3_Mapa, App_Mapa_TK->treeWidget_TK4_Mapa, App_Mapa_TK->treeWidget_TK9_Mapa})
        layoutRegisterMapTree(tree);
    Tela_Device_Mapa->show();
    Atualiza_Tele_Status();
    if (bindOnce("map device")) {
        bindEnable(this, App_Mapa_TK->checkBox_TK3_Enable, EQ_TK3);
        bindEnable(this, App_Mapa_TK->checkBox_TK4_Enable, EQ_TK4);
        bindEnable(this, App_Mapa_TK->checkBox_TK9_Enable, EQ_TK9);
        bindClose(this, App_Mapa_TK->actionExit, Tela_Device_Mapa);
        connect(App_Mapa_TK->tabWidget, &QTabWidget::currentChanged, this, [this] { Atualiza_Mapa_Variaveis(); });
    }
    Atualiza_Mapa_Variaveis();
}

void VisualizerApp::Show_Mapa_TK3()
{
    openModelMap(Tela_TK3_Mapa, App_Mapa_TK3->treeWidget_TK3_Mapa);
    if (bindOnce("map TK3")) {
        bindEnable(this, App_Mapa_TK3->checkBox_TK3_Enable, 10);
        bindClose(this, App_Mapa_TK3->actionFechar, Tela_TK3_Mapa);
    }
    Atualiza_Mapa_Variaveis();
}

void VisualizerApp::Show_Mapa_TK4()
{
    openModelMap(Tela_TK4_Mapa, App_Mapa_TK4->treeWidget_TK4_Mapa);
    if (bindOnce("map TK4")) {
        bindEnable(this, App_Mapa_TK4->checkBox_TK4_Enable, 11);
        bindClose(this, App_Mapa_TK4->action_Fechar, Tela_TK4_Mapa);
    }
    Atualiza_Mapa_Variaveis();
}

void VisualizerApp::Show_Mapa_TK9()
{
    openModelMap(Tela_TK9_Mapa, App_Mapa_TK9->treeWidget_TK9_Mapa);
    if (bindOnce("map TK9")) {
        bindEnable(this, App_Mapa_TK9->checkBox_TK9_Enable, 12);
        bindClose(this, App_Mapa_TK9->action_Fechar, Tela_TK9_Mapa);
    }
    Atualiza_Mapa_Variaveis();
}

// Both boxes of a model drive one switch; the switch takes the state of the
// box that changed last and the other box is left as it is.
void VisualizerApp::Habilita_Desabilita_Mapa_Variaveis(int Device)
{
    // A map switched off keeps the values it showed last: a hidden tree of
    // the model takes them now, as it would have had it been shown.
    const int model = Device == 10 ? EQ_TK3 : Device == 11 ? EQ_TK4 : Device == 12 ? EQ_TK9 : Device;
    refreshMapTrees(*this, true, model);
    switch (Device) {
    case EQ_TK3:
        Set_Mapa_TK3 = App_Mapa_TK->checkBox_TK3_Enable->isChecked();
        break;
    case EQ_TK4:
        Set_Mapa_TK4 = App_Mapa_TK->checkBox_TK4_Enable->isChecked();
        break;
    case EQ_TK9:
        Set_Mapa_TK9 = App_Mapa_TK->checkBox_TK9_Enable->isChecked();
        break;
    case 10:
        Set_Mapa_TK3 = App_Mapa_TK3->checkBox_TK3_Enable->isChecked();
        break;
    case 11:
        Set_Mapa_TK4 = App_Mapa_TK4->checkBox_TK4_Enable->isChecked();
        break;
    case 12:
        Set_Mapa_TK9 = App_Mapa_TK9->checkBox_TK9_Enable->isChecked();
        break;
    default:
        break;
    }
}

// Runs on every presentation tick: addresses follow the bus mode, values
// only for the models whose map is enabled.
void VisualizerApp::Atualiza_Mapa_Variaveis() { refreshMapTrees(*this, false); }

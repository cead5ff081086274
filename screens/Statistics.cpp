// The statistics list (one row per relay, whose check box is the relay's
// selection for polling) and the three per-relay statistics windows.
#include "VisualizerApp.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QTreeWidget>

#include <string>

#include "Console.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "FormWidgets.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "ui_Statistica_Lista.h"
#include "ui_Statistica_Lista_TK3.h"
#include "ui_Statistica_Lista_TK4.h"
#include "ui_Statistica_Lista_TK9.h"

namespace {

// Resets write this text with a space before the sign while percent() writes none, so it changes
// form when writeRelayStatistics next fills the visible list.
const QString kResetPercent = QStringLiteral("0.0 %");

struct Figures {
    int tx;
    int rx;
    int error;
    double rxPercent;
    double errorPercent;
};

// The shares stay 0 while nothing has been sent, which avoids dividing by a zero tx. Multiplying
// by 100.0 first makes the division one of doubles: 190 replies to 200 requests give 95.0.
Figures figuresOf(const RelayModel &model)
{
    Figures f{*model.msgTX, *model.msgRX, *model.msgError, 0.0, 0.0};
    if (f.tx != 0) {
        f.rxPercent = f.rx * 100.0 / f.tx;
        f.errorPercent = f.error * 100.0 / f.tx;
    }
    return f;
}

QString percent(double value, int decimals)
{
    return QString::number(value, 'f', decimals) + QLatin1Char('%');
}

// Counts in the list stand right-aligned in ten characters.
QString listCount(int value)
{
    return QStringLiteral("%1").arg(value, 10);
}

// The figure a statistic selector chose: TX, RX, Error, reception %, error %.
QString chosenFigure(const QComboBox *selector, const Figures &f)
{
    // A missing selector reads as 0 and an empty one has index -1; both end at the default and
    // show TX.
    switch (selector ? selector->currentIndex() : 0) {
    case 1:
        return QString::number(f.rx);
    case 2:
        return QString::number(f.error);
    case 3:
        return percent(f.rxPercent, 1);
    case 4:
        return percent(f.errorPercent, 1);
    default:
        return QString::number(f.tx);
    }
}

int configuredAddress(int Device)
{
    const Supervisorio_Modbus &facade = supervisorio_Modbus();
    switch (Device) {
    case EQ_TK3:
        return facade.Get_Address_TK3();
    case EQ_TK4:
        return facade.Get_Address_TK4();
    default:
        return facade.Get_Address_TK9();
    }
}

// Despite their names, the three functions get the selection as it is: true for a ticked relay,
// false for an unticked one.
void enablePolling(int Device, bool enable)
{
    switch (Device) {
    case EQ_TK3:
        Desabilita_leitura_TK3(enable);
        break;
    case EQ_TK4:
        Desabilita_leitura_TK4(enable);
        break;
    case EQ_TK9:
        Desabilita_leitura_TK9(enable);
        break;
    default:
        break;
    }
}

// Row number of the list ("01" is the TK3) to model number.
int deviceOfRow(int number)
{
    // The number comes from toInt(), which reads "01" as 1 and gives 0 for text that is no number.
    // That falls to the default, and the 0 returned tells the caller to leave the row alone.
    switch (number) {
    case 1:
        return EQ_TK3;
    case 2:
        return EQ_TK4;
    case 3:
        return EQ_TK9;
    default:
        return 0;
    }
}

void zeroCounters(const RelayModel &model)
{
    *model.msgTX = 0;
    *model.msgRX = 0;
    *model.msgError = 0;
}

void centerColumns(QTreeWidgetItem *item, std::initializer_list<int> columns)
{
    for (int column : columns)
        item->setTextAlignment(column, Qt::AlignCenter);
}

} // namespace

namespace {

// The widgets of one relay's statistics.
struct RelayStatisticsView {
    const RelayModel *model = nullptr;
    // Found by position, the model's linha, while the check-box handler goes by the number in
    // column 0; the rows must keep both in step.
    QTreeWidgetItem *listRow = nullptr;
    QMainWindow *window = nullptr;
    QTreeWidget *windowTree = nullptr;
    QAction *windowReset = nullptr;
    QLineEdit *superField = nullptr;   // main window status bar
    QLineEdit *statusField = nullptr;  // relay window status bar
    QComboBox *statusSelector = nullptr;
    int listDecimals = 1;
};

// Collects the pointers afresh on each call and owns none of them. For an unknown model they all
// stay null: writeRelayStatistics tests v.model for that, and the other callers pass only the
// three EQ_ constants.
RelayStatisticsView viewOf(VisualizerApp &app, int Device)
{
    RelayStatisticsView v;
    v.model = findRelayModel(Device);
    if (!v.model)
        return v;
    v.listRow = app.App_Status->Tabela_RX_TX->topLevelItem(v.model->linha);
    switch (Device) {
    case EQ_TK3:
        v.window = app.Tela_TK3_Status;
        v.windowTree = app.App_TK3_Status->Tabela_RX_TX;
        v.windowReset = app.App_TK3_Status->actionReset_TK3_2;
        v.superField = app.lineEdit_StatSuperTK3;
        v.statusField = app.lineEdit_Status_TK3;
        v.statusSelector = app.comboBox_StatSuperTK3;
        break;
    case EQ_TK4:
        v.window = app.Tela_TK4_Status;
        v.windowTree = app.App_TK4_Status->Tabela_RX_TX;
        v.windowReset = app.App_TK4_Status->actionReset_TK4;
        v.superField = app.lineEdit_StatSuperTK4;
        v.statusField = app.lineEdit_Status_TK4;
        v.statusSelector = app.comboBox_StatSuperTK4;
        break;
    default:
        v.window = app.Tela_TK9_Status;
        v.windowTree = app.App_TK9_Status->Tabela_RX_TX;
        v.windowReset = app.App_TK9_Status->actionReset_TK9;
        v.superField = app.lineEdit_StatSuperTK9;
        v.statusField = app.lineEdit_Status_TK9;
        v.statusSelector = app.comboBox_StatSuperTK9;
        v.listDecimals = 2;  // the TK9 row of the list shows two decimals
        break;
    }
    return v;
}

// The window must be shown before writeRelayStatistics is called, because that fills the window's
// tree only while it is visible.
void showRelayStatisticsWindow(VisualizerApp &app, int Device)
{
    const RelayStatisticsView v = viewOf(app, Device);
    // show() has no effect on a window that is already visible, so an open one is closed first and
    // comes up anew.
    if (v.window->isVisible())
        v.window->close();
    for (int row = 0; row < v.windowTree->topLevelItemCount(); ++row)
        centerColumns(v.windowTree->topLevelItem(row), {0, 2});
    v.windowTree->setColumnWidth(0, 50);
    v.windowTree->setColumnWidth(1, 220);
    v.windowTree->setColumnWidth(2, 90);
    v.window->show();
    app.writeRelayStatistics(Device);
    // The key carries the model number, so each window's reset action is connected once; a second
    // connection would run the reset twice per click. Device is captured by value because the
    // action fires after this call has returned.
    if (app.bindOnce("statistics window " + std::to_string(Device))) {
        QObject::connect(v.windowReset, &QAction::triggered, &app, [&app, Device] {
            switch (Device) {
            case EQ_TK3:
                app.Reset_Statisca_TK3(1);
                break;
            case EQ_TK4:
                app.Reset_Statisca_TK4(1);
                break;
            default:
                app.Reset_Statisca_TK9(1);
                break;
            }
        });
    }
}

// Both choices zero the same counters; Opcao only picks the view that is cleared at once, 0 for
// the list and anything else for the relay's window. The other view catches up when
// writeRelayStatistics next runs while it is visible.
void resetRelayStatistics(VisualizerApp &app, int Device, int Opcao)
{
    const RelayStatisticsView v = viewOf(app, Device);
    zeroCounters(*v.model);
    if (Opcao == 0) {
        // Atualiza_Tele_Status rewrites the address and the counts but not the shares in columns 6
        // and 7, so those are set here.
        v.listRow->setText(6, kResetPercent);
        v.listRow->setText(7, kResetPercent);
        app.Atualiza_Tele_Status();
    } else {
        const QStringList zeros = {"0", "0", "0", "0.00%", "0.00%"};
        // Row 0 holds the address, which a reset keeps. Rows 1 to 5 take entries 0 to 4, so row 3
        // (errors) gets "0" and row 4 (reception) gets "0.00%", the layout writeRelayStatistics
        // uses.
        for (int row = 1; row <= 5; ++row)
            v.windowTree->topLevelItem(row)->setText(2, zeros.at(row - 1));
    }
}

} // namespace

void VisualizerApp::Show_Tela_Status()
{
    if (Tela_Status->isVisible())
        Tela_Status->close();
    QTreeWidget *tree = App_Status->Tabela_RX_TX;
    const int widths[] = {60, 80, 220, 90, 90, 90, 110, 110};
    for (int column = 0; column < 8; ++column)
        tree->setColumnWidth(column, widths[column]);
    keepFirstRowSize(tree);
    // The list has to be visible before writeRelayStatistics runs, which skips a hidden one; the
    // share columns would otherwise keep their old text.
    Tela_Status->show();
    Atualiza_Tele_Status();
    for (int Device : {EQ_TK3, EQ_TK4, EQ_TK9})
        writeRelayStatistics(Device);

    // Until the first opening, check-box changes made by the program run no
    // handler.
    if (bindOnce("statistics list")) {
        connect(tree, &QTreeWidget::itemChanged, this,
                [this](QTreeWidgetItem *item, int column) { Habilita_Desabilita_Eqipamento(item, column); });
        connect(App_Status->actionReset_TK3, &QAction::triggered, this, [this] { Reset_Statisca_TK3(0); });
        connect(App_Status->actionReset_TK4, &QAction::triggered, this, [this] { Reset_Statisca_TK4(0); });
        connect(App_Status->actionReset_TK9, &QAction::triggered, this, [this] { Reset_Statisca_TK9(0); });
        connect(App_Status->actionReset_All, &QAction::triggered, this, [this] { Reset_Statisca_ALL(); });
    }
}

void VisualizerApp::Atualiza_Tele_Status()
{
    for (int Device : {EQ_TK3, EQ_TK4, EQ_TK9}) {
        const RelayStatisticsView v = viewOf(*this, Device);
        QTreeWidgetItem *row = v.listRow;
        centerColumns(row, {1, 6, 7});
        const Figures f = figuresOf(*v.model);
        row->setText(1, QString::number(configuredAddress(Device)));
        row->setText(3, listCount(f.tx));
        row->setText(4, listCount(f.rx));
        row->setText(5, listCount(f.error));
    }
}

void VisualizerApp::Show_Tela_TK3_Status() { showRelayStatisticsWindow(*this, EQ_TK3); }
void VisualizerApp::Show_Tela_TK4_Status() { showRelayStatisticsWindow(*this, EQ_TK4); }
void VisualizerApp::Show_Tela_TK9_Status() { showRelayStatisticsWindow(*this, EQ_TK9); }

void VisualizerApp::Habilita_Desabilita_Eqipamento(QTreeWidgetItem *item, int column)
{
    // itemChanged comes for any changed cell, so the counts and addresses written by a refresh
    // arrive here too; only column 0 holds the check box.
    if (!item || column != 0)
        return;
    const int number = item->text(0).toInt();
    const int Device = deviceOfRow(number);
    if (Device == 0)
        return;
    bool selected = false;
    switch (item->checkState(0)) {
    case Qt::Checked:
        selected = true;
        Console::writeLine("Item " + std::to_string(number) + " Checked");
        break;
    case Qt::Unchecked:
        Console::writeLine("Item " + std::to_string(number) + " Unchecked");
        break;
    default:
        return;
    }

    // The flag has to be stored before the test at the end, which looks at all three to see
    // whether a relay is still selected.
    enablePolling(Device, selected);
    *selectionFlag(Device) = selected;

    // Unticking is shown at once. A tick is shown only while Set_Scan_Equipamento is set;
    // otherwise it changes just the polling setting and the flag.
    if (!selected)
        showRelaySelection(Device, false);
    else if (Set_Scan_Equipamento)
        showRelaySelection(Device, true);

    if (!Set_Scan_Equipamento_TK3 && !Set_Scan_Equipamento_TK4 && !Set_Scan_Equipamento_TK9)
        Set_Scan_Stop();
}

void VisualizerApp::Reset_Statisca_TK3(int Opcao) { resetRelayStatistics(*this, EQ_TK3, Opcao); }
void VisualizerApp::Reset_Statisca_TK4(int Opcao) { resetRelayStatistics(*this, EQ_TK4, Opcao); }
void VisualizerApp::Reset_Statisca_TK9(int Opcao) { resetRelayStatistics(*this, EQ_TK9, Opcao); }

void VisualizerApp::Reset_Statisca_ALL()
{
    for (int Device : {EQ_TK3, EQ_TK4, EQ_TK9}) {
        const RelayStatisticsView v = viewOf(*this, Device);
        zeroCounters(*v.model);
        v.listRow->setText(6, kResetPercent);
        v.listRow->setText(7, kResetPercent);
    }
    Atualiza_Tele_Status();
}

// Toggles one relay and brings its flag, display, check box and polling into line before touching
// the scan. The check box has to be set before Set_Scan_Play(), which would otherwise start from
// the old selection.
void VisualizerApp::Start_Stop_Device(int Device)
{
    std::atomic<bool> *flag = selectionFlag(Device);
    if (!flag)
        return;
    const bool selected = !*flag;
    *flag = selected;
    showRelaySelection(Device, selected);
    // Once the list has been opened this runs its check-box handler too.
    setStatisticsSelection(Device, selected);
    enablePolling(Device, selected);

    // Once the list has been opened, its handler has already run by now, and it calls
    // Set_Scan_Stop() when the last relay is cleared. The tests below therefore see
    // Set_Scan_Equipamento as that call left it.
    const bool anySelected = Set_Scan_Equipamento_TK3 || Set_Scan_Equipamento_TK4 || Set_Scan_Equipamento_TK9;
    // Only a change between no relay and some relay moves the scan: a second relay added while it
    // runs meets neither condition.
    if (anySelected && !Set_Scan_Equipamento) {
        Set_Scan_Equipamento = true;
        Set_Scan_Play();  // Play follows the list's check boxes
    } else if (!anySelected && Set_Scan_Equipamento) {
        Set_Scan_Pause();
    }
}

void VisualizerApp::setStatisticsSelection(int Device, bool checked)
{
    const RelayModel *model = findRelayModel(Device);
    if (!model || !App_Status)
        return;
    if (QTreeWidgetItem *row = App_Status->Tabela_RX_TX->topLevelItem(model->linha))
        row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

// One reading of the counters feeds the list, the relay's window and two status fields, so they
// agree. The two trees are skipped while hidden; the fields are brought up to date on every call
// with a known model.
void VisualizerApp::writeRelayStatistics(int Device)
{
    const RelayStatisticsView v = viewOf(*this, Device);
    if (!v.model)
        return;
    const Figures f = figuresOf(*v.model);
    const int address = configuredAddress(Device);

    // The lists are written while shown; opening them writes them.
    if (Tela_Status->isVisible()) {
        v.listRow->setText(1, QString::number(address));
        v.listRow->setText(3, listCount(f.tx));
        v.listRow->setText(4, listCount(f.rx));
        v.listRow->setText(5, listCount(f.error));
        // With 2 replies to 3 requests the TK3 row reads 66.7% and the TK9 row, whose listDecimals
        // is 2, reads 66.67%.
        v.listRow->setText(6, percent(f.rxPercent, v.listDecimals));
        v.listRow->setText(7, percent(f.errorPercent, v.listDecimals));
    }

    if (v.window->isVisible()) {
        const QStringList values = {QString::number(address), QString::number(f.tx),      QString::number(f.rx),
                                    QString::number(f.error), percent(f.rxPercent, 2), percent(f.errorPercent, 2)};
        for (int row = 0; row < values.size(); ++row) {
            if (QTreeWidgetItem *item = v.windowTree->topLevelItem(row))
                item->setText(2, values.at(row));
        }
    }

    // The main window's field follows one selector shared by the three relays, the relay window's
    // field the relay's own.
    setTextIfChanged(v.superField, chosenFigure(comboBox_StatSuper, f));
    setTextIfChanged(v.statusField, chosenFigure(v.statusSelector, f));
}

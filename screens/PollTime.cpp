// The poll-time window "Conf Time": per relay, the time-out, the pause
// before each read and the pause on a change of relay address, typed in
// milliseconds and stored in seconds in every read entry of the relay.
#include "VisualizerApp.h"

#include <QMainWindow>
#include <QSignalBlocker>
#include <QTableWidget>

#include <cmath>

#include "Console.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"
#include "RealText.h"
#include "ui_Config_Time_Pull.h"

namespace {

enum PollTimeColumn { ColumnTimeOut = 2, ColumnInterMsg = 3, ColumnInterDevice = 4 };

// Row r of the table is one relay; the first read entry of its slice stands
// for the whole relay, as the bulk setters give every entry the same pauses.
struct PollTimeRow {
    int representative;
    void (*timeOut)(double);
    void (*sleep)(double);
    void (*interDevice)(double);
};

const PollTimeRow kRows[] = {
    {Read_TK3, Configura_TimeOut_TK3, Configura_Sleep_TK3, Configura_InterDevice_TK3},
    {Read_TK4, Configura_TimeOut_TK4, Configura_Sleep_TK4, Configura_InterDevice_TK4},
    {Read_TK9, Configura_TimeOut_TK9, Configura_Sleep_TK9, Configura_InterDevice_TK9},
};
constexpr int kRowCount = 3;

const Read_Registro_Dic &representative(int row)
{
    return Read_Registro_RS485[static_cast<std::size_t>(kRows[row].representative)];
}

QTableWidgetItem *cell(QTableWidget *table, int row, int column)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignCenter);
        table->setItem(row, column, item);
    }
    return item;
}

QString wholeMilliseconds(double seconds)
{
    return QString::number(static_cast<long long>(seconds * 1000));
}

} // namespace

void VisualizerApp::Show_Config_Time()
{
    Config_Time->close();
    QTableWidget *table = App_Time->Tabela_Time;
    const int widths[] = {70, 200, 90, 90, 100};
    for (int column = 0; column < 5; ++column)
        table->setColumnWidth(column, widths[column]);

    {
        // Reloading the pauses is no edit of the user's: it must not run the
        // cell handler (bound after the first opening) on the current cell.
        const QSignalBlocker blocker(table);
        for (int row = 0; row < kRowCount; ++row) {
            cell(table, row, ColumnInterMsg)->setText(wholeMilliseconds(representative(row).Sleep));
            cell(table, row, ColumnInterDevice)->setText(wholeMilliseconds(representative(row).InterDevice));
        }
    }

    Config_Time->show();
    if (bindOnce("poll time"))
        connect(table, &QTableWidget::itemChanged, this, [this, table] { Configura_TimeOut_PollTime(table); });
}

// Rewriting the cell runs this handler again for the same cell before the
// outer call goes on, so the value applied last is the one typed, fraction
// included, while the cell shows whole milliseconds.
void VisualizerApp::Configura_TimeOut_PollTime(QTableWidget *table)
{
    QTableWidgetItem *item = table->currentItem();
    if (!item)
        return;
    const int row = item->row();
    const int column = item->column();
    if (row < 0 || row >= kRowCount || column < ColumnTimeOut || column > ColumnInterDevice)
        return;

    bool ok = false;
    const double milliseconds = item->text().toDouble(&ok);
    if (!ok || !std::isfinite(milliseconds)) {
        if (column == ColumnInterMsg)
            item->setText(shortestRealText(representative(row).Sleep * 1000));
        return;
    }

    const double seconds = milliseconds / 1000.0;
    const double whole = std::trunc(milliseconds);
    const QString shown = QString::number(whole == 0.0 ? 0.0 : whole, 'f', 0);
    if (item->text() != shown)
        item->setText(shown);

    Console::writeLine(QStringLiteral("linha: %1, Coluna: %2, Valor: %3")
                           .arg(row)
                           .arg(column)
                           .arg(shortestRealText(seconds))
                           .toStdString());

    const PollTimeRow &relay = kRows[row];
    switch (column) {
    case ColumnTimeOut:
        relay.timeOut(seconds);
        break;
    case ColumnInterMsg:
        relay.sleep(seconds);
        break;
    default:
        relay.interDevice(seconds);
        break;
    }
}

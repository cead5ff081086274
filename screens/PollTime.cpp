// The poll-time window "Conf Time": per relay, the time-out, the pause
// before each read and the pause on a change of relay address, typed in
// milliseconds and stored in seconds in every read entry of the relay.
#include "VisualizerApp.h"

#include <QMainWindow>
#include <QSignalBlocker>
#include <QTableWidget>

#include <cmath>

#include "Console.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"
#include "RealText.h"
#include "ui_Config_Time_Pull.h"

namespace {

enum PollTimeColumn { ColumnAddress = 0, ColumnTimeOut = 2, ColumnInterMsg = 3, ColumnInterDevice = 4 };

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

// Milliseconds with the fraction cut off. A typed 1001 ms is held as
// 1.001 s, which times 1000 comes to 1000.9999999999999: the micro-nudge
// keeps such a value from showing one less than was typed.
QString wholeMilliseconds(double seconds)
{
    const double milliseconds = seconds * 1000;
    return QString::number(static_cast<long long>(std::trunc(milliseconds + std::copysign(1e-6, milliseconds))));
}

// The table takes milliseconds; the register table's ranges are in seconds.
SettingField millisecondsField(const char *label, double minimumSeconds, double maximumSeconds)
{
    return {QString::fromUtf8(label), std::round(minimumSeconds * 1000), std::round(maximumSeconds * 1000),
            QStringLiteral("ms")};
}

const SettingField &fieldOf(int column)
{
    static const SettingField fields[] = {
        millisecondsField("TimeOut (ms)", RELAY_TIMEOUT_MIN_SECONDS, RELAY_TIMEOUT_MAX_SECONDS),
        millisecondsField("Inter Msg (ms)", PAUSE_MIN_SECONDS, PAUSE_MAX_SECONDS),
        millisecondsField("Inter Device (ms)", PAUSE_MIN_SECONDS, PAUSE_MAX_SECONDS),
    };
    return fields[column - ColumnTimeOut];
}

// The value in force, as the cell shows it: the register table holds the
// last accepted value; the time-out column shows the form's "1000" until one
// is accepted.
QString currentCellText(int row, int column)
{
    const Read_Registro_Dic &entry = representative(row);
    switch (column) {
    case ColumnTimeOut:
        return entry.hasTimeOut() ? wholeMilliseconds(entry.TimeOut) : QStringLiteral("1000");
    case ColumnInterMsg:
        return wholeMilliseconds(entry.Sleep);
    default:
        return wholeMilliseconds(entry.InterDevice);
    }
}

} // namespace

// The address each relay is polled at, as the statistics list shows it; the
// cells were the form's fixed "03", "04", "05", which named no relay's
// address.
void VisualizerApp::showPollTimeAddresses()
{
    const PortCommSettings::Values settings = Conf_Port_Comm().get();
    const int addresses[kRowCount] = {settings.AddressTK3, settings.AddressTK4, settings.AddressTK9};
    QTableWidget *table = App_Time->Tabela_Time;
    // No edit of the user's: the cell handler must not run.
    const QSignalBlocker blocker(table);
    for (int row = 0; row < kRowCount; ++row) {
        QTableWidgetItem *item = cell(table, row, ColumnAddress);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        item->setText(QString::number(addresses[row]));
    }
}

void VisualizerApp::Show_Config_Time()
{
    Config_Time->close();
    showPollTimeAddresses();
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

    // A text that is no number or lies outside the column's range is
    // refused: the cell shows the value in force again, as no edit of the
    // user's, and nothing is applied.
    const std::optional<double> typed = acceptSetting(table, item->text(), fieldOf(column));
    if (!typed) {
        const QSignalBlocker blocker(table);
        item->setText(currentCellText(row, column));
        return;
    }
    const double milliseconds = *typed;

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

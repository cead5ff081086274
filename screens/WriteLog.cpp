/*
 * Turns the records of the write journal into what the operator sees: text for values and
 * outcomes, coloured marks on the form controls, and a table window with copy and CSV export.
 * describeWrite fixes a record's unit, offset and label when the write is made, and the text
 * functions later read only the record. Marks and table both derive from writeMarkOf, so a red
 * field and a red row mean the same outcomes. Journal changes are posted to the window's thread,
 * where the model compares versions and reloads. Writes held after a lost link are released or
 * cancelled here by a question to the user.
 */
#include "WriteLog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColor>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVariant>

#include <algorithm>

#include "FormWidgets.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "UiMailbox.h"
#include "VisualizerApp.h"
#include "ui_Registro_Escritas.h"

namespace {

// The range is half open, and a negative first matches nothing. Without that test a first of -1
// with a count of 3 would take in indices 0 and 1.
bool within(int index, int first, int count)
{
    return first >= 0 && index >= first && index < first + count;
}

// Time of day in the local zone, as fromMSecsSinceEpoch converts from UTC by default.
QString clockText(std::chrono::system_clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("hh:mm:ss"));
}

// Year first, so the column also sorts by time when a spreadsheet treats it as plain text.
QString dateTimeText(std::chrono::system_clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// The raw register value in its unit, without the raw number. For a temperature the record's
// offset comes off first: raw 953 with an offset of 100 hands 853 to temperatureText.
QString shownText(const WriteRecord &record, int raw)
{
    switch (record.unit) {
    case WriteUnit::Temperature:
        return temperatureText(raw - record.offset);
    // The offset cancels out between two temperatures, so a difference must go in unshifted.
    case WriteUnit::Difference:
        return temperatureText(raw);
    case WriteUnit::Minutes:
        return QStringLiteral("%1 min").arg(raw);
    case WriteUnit::SensorMask: {
        QStringList on;
        // Bit 0 is S1. A raw 5, binary 101, gives "S1 S3"; bits above 15 are ignored.
        for (int bit = 0; bit < 16; ++bit) {
            if (raw & (1 << bit))
                on << QStringLiteral("S%1").arg(bit + 1);
        }
        return on.isEmpty() ? QStringLiteral("nenhum sensor") : on.join(QLatin1Char(' '));
    }
    // The switch has no default, so a compiler that checks enum switches can point out a unit
    // added without a case.
    case WriteUnit::Raw:
        break;
    }
    return QString::number(raw);
}

QString triesText(int count)
{
    return count == 1 ? QStringLiteral("1 tentativa") : QStringLiteral("%1 tentativas").arg(count);
}

// Only exactly 1 takes the singular. The callers ask only when failed is above 0, so no text
// speaks of zero failures.
QString attemptsText(int failed)
{
    return failed == 1 ? QStringLiteral("1 tentativa falhou") : QStringLiteral("%1 tentativas falharam").arg(failed);
}

// The look a control had before its first mark, kept on the control.
constexpr const char *BaseStyleProperty = "writeMarkBaseStyle";
constexpr const char *BaseToolTipProperty = "writeMarkBaseToolTip";

// The three marks need distinct backgrounds, each with a text colour readable on it. For None the
// result is empty and showWriteMark restores the stored look instead.
QString markStyle(WriteMark mark)
{
    switch (mark) {
    case WriteMark::Pending:
        return QStringLiteral("color: rgb(0, 0, 0);\nbackground-color: rgb(255, 200, 0);");
    case WriteMark::Failed:
        return QStringLiteral("color: rgb(255, 255, 255);\nbackground-color: rgb(200, 0, 0);");
    case WriteMark::Mismatch:
        return QStringLiteral("color: rgb(0, 0, 0);\nbackground-color: rgb(255, 130, 0);");
    case WriteMark::None:
        break;
    }
    return QString();
}

// These strings are stored in the control's property and compared there. The empty name for None
// equals what an unset property reads as, so a control that was never marked already counts as
// unmarked.
QString markName(WriteMark mark)
{
    switch (mark) {
    case WriteMark::Pending:
        return QStringLiteral("pending");
    case WriteMark::Failed:
        return QStringLiteral("failed");
    case WriteMark::Mismatch:
        return QStringLiteral("mismatch");
    case WriteMark::None:
        break;
    }
    return QString();
}

// The mark must be the one writeMarkOf gives for this same record, since each branch relies on the
// fields that led to it.
QString markToolTip(const WriteRecord &r, WriteMark mark)
{
    const QString value = shownText(r, r.value);
    switch (mark) {
    case WriteMark::Pending: {
        // Pending covers two stages. A write the relay took shows the time it was settled, while
        // one still waiting shows the time it was queued and any failures so far.
        if (r.outcome == WriteOutcome::Done)
            return QStringLiteral("Escrita de %1 aceita pelo relé às %2; aguardando a leitura de confirmação.")
                .arg(value, clockText(r.settledAt));
        QString text = QStringLiteral("Escrita pendente: %1 (na fila desde %2).").arg(value, clockText(r.time));
        if (r.failedAttempts > 0)
            text += QStringLiteral("\n%1: %2").arg(attemptsText(r.failedAttempts), QString::fromStdString(r.reason));
        return text;
    }
    // This mark also stands for dropped and cancelled writes, so the cause comes from
    // writeOutcomeText rather than from the bare reason.
    case WriteMark::Failed:
        return QStringLiteral("A escrita de %1 não foi feita: %2.\nO relé não recebeu este valor; edite o campo para tentar de novo.")
            .arg(value, writeOutcomeText(r));
    case WriteMark::Mismatch:
        // value_or keeps the text defined when no read-back is stored; it then shows the value for
        // raw 0.
        return QStringLiteral("Escrito %1, mas o relé lê %2.").arg(value, shownText(r, r.readBack.value_or(0)));
    case WriteMark::None:
        break;
    }
    return QString();
}

} // namespace

// Builds the record by finding which block of the model's write registers the index falls in; that
// decides the unit. The value is the raw register value and is not range-checked here.
WriteRecord describeWrite(const RelayModel &m, int index, int value)
{
    WriteRecord record;
    record.model = m.model;
    record.relay = m.name;
    record.refreshSlot = m.refreshSlot;
    record.index = index;
    record.value = value;
    // An index outside the write table leaves address and registry as WriteRecord starts them,
    // instead of reading past the array.
    if (index >= 0 && index < DEFAULT_MAX_REGISTRE) {
        record.address = Write_Registro_RS485[index].Address;
        record.registry = Write_Registro_RS485[index].Registry;
    }
    // The loop runs to the end, so if two registers share a write index the later description
    // wins.
    for (const RegisterDef &r : m.registers) {
        if (r.writeIndex == index)
            record.label = r.description;
    }
    // The result is dereferenced at once, so the model must be one that findRelayIndices knows.
    const RelayIndices &ix = *findRelayIndices(m.model);
    const int n = m.sensorCount;
    // These blocks hold one register per sensor. With three sensors, a block that starts at 10
    // covers 10, 11 and 12.
    if (within(index, ix.ata, n) || within(index, ix.dta, n) || within(index, ix.tar1, n)
        || within(index, ix.tar2, n) || within(index, ix.temp, n)) {
        record.unit = WriteUnit::Temperature;
        record.offset = m.tempOffset;
        record.testTemperature = within(index, ix.temp, n);
        // The comparison is with the raw value: 0 here means a register value of 0, not 0 ºC, when
        // the model has an offset.
        record.endsSimulation = record.testTemperature && value == 0;
    } else if (index == ix.hda || index == ix.hdr) {
        record.unit = WriteUnit::Difference;
    } else if (index == ix.trd) {
        record.unit = WriteUnit::Minutes;
    } else if (index == ix.stSen) {
        record.unit = WriteUnit::SensorMask;
    }
    // An index that matched no block keeps the unit a new WriteRecord has.
    return record;
}

QString writeValueText(const WriteRecord &record, int raw)
{
    const QString shown = shownText(record, raw);
    const QString number = QString::number(raw);
    // Minutes go to the relay unscaled: the number says it all.
    if (shown == number || record.unit == WriteUnit::Minutes)
        return shown;
    // A mask of 5 reads "S1 S3 (5)". Both arguments go in with one call, so a percent sign in the
    // first is not taken for a placeholder.
    return QStringLiteral("%1 (%2)").arg(shown, number);
}

// Within each outcome the tests run from the most telling state to the plainest, so changing their
// order changes which text wins.
QString writeOutcomeText(const WriteRecord &r)
{
    const QString reason = QString::fromStdString(r.reason);
    switch (r.outcome) {
    case WriteOutcome::Pending:
        // Tested before the failures, so a held write reads as held whatever attempts or reason it
        // also carries.
        if (r.held)
            return QStringLiteral("Retida: a comunicação caiu antes do envio; aguarda sua decisão");
        if (r.failedAttempts > 0)
            return QStringLiteral("Pendente (%1: %2)").arg(attemptsText(r.failedAttempts), reason);
        // Waiting without an attempt: the reason says for what.
        if (!reason.isEmpty())
            return QStringLiteral("Pendente (%1)").arg(reason);
        return QStringLiteral("Pendente");
    case WriteOutcome::Done:
        // While the read-back is still due, nothing is said about a match. The last text is left
        // for a write that has no read-back and awaits none.
        if (r.awaitingReadBack)
            return QStringLiteral("Escrita, aguardando leitura");
        if (r.mismatch())
            return QStringLiteral("Escrita, mas o relé lê outro valor");
        if (r.readBack)
            return QStringLiteral("Confirmada pela leitura");
        return QStringLiteral("Escrita, sem leitura de confirmação");
    case WriteOutcome::Failed:
        // The relay's answer did not come, yet it holds the value.
        if (r.appliedUnanswered)
            return QStringLiteral("Aplicada pelo relé (confirmada pela leitura; a resposta à escrita não chegou)");
        // With no attempt counted the write never went out, and "Falhou após 0 tentativas" would
        // mislead.
        if (r.failedAttempts == 0)
            return QStringLiteral("Não enviada: %1").arg(reason);
        return QStringLiteral("Falhou após %1: %2").arg(triesText(r.failedAttempts), reason);
    case WriteOutcome::Superseded:
        return QStringLiteral("Substituída por edição mais nova");
    case WriteOutcome::Dropped:
        return QStringLiteral("Descartada: %1").arg(reason);
    case WriteOutcome::Cancelled:
        return QStringLiteral("Cancelada: %1").arg(reason);
    }
    // Each case above returns, so only a value without a case gets here.
    return QString();
}

// Reduces outcome and read-back state to one mark. An empty optional, for a register without a
// write, gives None.
WriteMark writeMarkOf(const std::optional<WriteRecord> &record)
{
    if (!record)
        return WriteMark::None;
    switch (record->outcome) {
    case WriteOutcome::Pending:
        return WriteMark::Pending;
    case WriteOutcome::Done:
        // Acceptance by the relay does not end the mark: it stays Pending until the read-back,
        // which then settles it as None or Mismatch.
        if (record->awaitingReadBack)
            return WriteMark::Pending;
        return record->mismatch() ? WriteMark::Mismatch : WriteMark::None;
    case WriteOutcome::Failed:
        // The read-back showed the value in the relay, so the missing answer alone must not turn
        // the field red.
        if (record->appliedUnanswered)
            return WriteMark::None;
        return WriteMark::Failed;
    case WriteOutcome::Dropped:
    case WriteOutcome::Cancelled:
        return WriteMark::Failed;
    // A newer edit took this one's place and carries its own mark.
    case WriteOutcome::Superseded:
        break;
    }
    return WriteMark::None;
}

// Brings the control in line with the newest record of the register. It can be called on every
// redraw, because it returns early when nothing has changed.
void showWriteMark(QWidget *control, int index)
{
    if (!control)
        return;
    const std::optional<WriteRecord> record = writeJournal().latest(index);
    const WriteMark mark = writeMarkOf(record);
    const QString name = markName(mark);
    // The record is dereferenced only when there is a mark, which an empty optional never gives.
    const QString toolTip = mark == WriteMark::None ? QString() : markToolTip(*record, mark);
    // Setting a style sheet makes Qt restyle the widget, so an unchanged control is left alone.
    // The name alone is not enough for a marked one: a pending 10 replaced by a pending 20 keeps
    // "pending" but needs a new tooltip.
    if (control->property(WriteMarkProperty).toString() == name && (mark == WriteMark::None || control->toolTip() == toolTip))
        return;
    // Saved once, before the first mark's colours go on. If it were saved at each change, going
    // from pending to failed would store amber as the control's own look.
    if (!control->property(BaseStyleProperty).isValid()) {
        control->setProperty(BaseStyleProperty, control->styleSheet());
        control->setProperty(BaseToolTipProperty, control->toolTip());
    }
    control->setProperty(WriteMarkProperty, name);
    if (mark == WriteMark::None) {
        control->setStyleSheet(control->property(BaseStyleProperty).toString());
        control->setToolTip(control->property(BaseToolTipProperty).toString());
    } else {
        control->setStyleSheet(markStyle(mark));
        control->setToolTip(toolTip);
    }
}

// Changes the stored base look even while a mark is on, so that the new look appears once
// showWriteMark takes the mark off. Setting the style directly would wipe the mark and later bring
// back the old look.
void setUnmarkedLook(QWidget *control, const QString &styleSheet, const QString &toolTip)
{
    control->setProperty(BaseStyleProperty, styleSheet);
    control->setProperty(BaseToolTipProperty, toolTip);
    const QVariant mark = control->property(WriteMarkProperty);
    // Invalid means never marked, and an empty name means the last mark is gone; in both cases the
    // look can go on now.
    if (!mark.isValid() || mark.toString() == markName(WriteMark::None)) {
        control->setStyleSheet(styleSheet);
        control->setToolTip(toolTip);
    }
}

// Picks the first source that applies: the flagged entry of the write table, the journal's pending
// record, then the last value read. The index goes unchecked into both tables, so it must be valid
// in each.
int displayedRegisterValue(int index)
{
    const Write_Registro_Dic &request = Write_Registro_RS485[index];
    if (request.Flag)
        return request.Value;
    // Sent, or taken by the relay and not yet read back: the amber field
    // keeps the value being written. A poll that still holds the old value
    // would otherwise show it on amber until the read-back.
    const std::optional<WriteRecord> record = writeJournal().latest(index);
    // A Pending mark implies that the record exists, so the dereference needs no further test.
    if (writeMarkOf(record) == WriteMark::Pending)
        return record->value;
    return Read_Registro_RS485[index].Value;
}

// ---- Write log ----

WriteLogModel::WriteLogModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// A table has no child rows, so Qt's model rules ask for 0 under a valid parent.
int WriteLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

int WriteLogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Storage runs oldest first and rows newest first: of five records, row 0 is element 4 and row 4
// is element 0. The row must lie within rowCount, since nothing is checked here.
const WriteRecord &WriteLogModel::recordAt(int row) const
{
    return m_records[m_records.size() - 1 - static_cast<std::size_t>(row)];
}

// The order must follow the Column enum, because headerData uses the section as an index into this
// list.
QStringList WriteLogModel::headers() const
{
    return {QStringLiteral("Hora"),        QStringLiteral("Relé"),      QStringLiteral("Registro"),
            QStringLiteral("Descrição"),   QStringLiteral("Valor escrito"), QStringLiteral("Resultado"),
            QStringLiteral("Valor lido")};
}

// One text for each column, in the order of the Column enum. Cells, clipboard and CSV all draw on
// it, so they read alike.
QStringList WriteLogModel::rowTexts(int row) const
{
    const WriteRecord &r = recordAt(row);
    return {dateTimeText(r.time),
            QStringLiteral("%1 (endereço %2)").arg(QString::fromStdString(r.relay)).arg(r.address),
            QStringLiteral("%1 (índice %2)").arg(r.registry).arg(r.index),
            QString::fromStdString(r.label),
            writeValueText(r, r.value),
            writeOutcomeText(r),
            r.readBack ? writeValueText(r, *r.readBack) : QString()};
}

QVariant WriteLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    // The tooltip repeats the cell, so a text cut off by a narrow column can still be read whole.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return rowTexts(index.row()).at(index.column());
    // Colours follow the marks on the controls, so dropped and cancelled writes turn red too,
    // while pending ones keep the default colour.
    if (role == Qt::ForegroundRole && index.column() == Outcome) {
        switch (writeMarkOf(recordAt(index.row()))) {
        case WriteMark::Failed:
            return QColor(200, 0, 0);
        case WriteMark::Mismatch:
            return QColor(200, 90, 0);
        default:
            break;
        }
    }
    return {};
}

QVariant WriteLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return headers().at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Replaces the copy of the journal and tells the views the least that explains the change, since a
// full reset would clear the selection.
void WriteLogModel::refresh()
{
    // Read before the snapshot on purpose. A change between the two calls leaves an older version
    // stored, so the next refresh loads again; in the opposite order that change could be missed.
    const std::uint64_t version = writeJournal().version();
    if (version == m_version)
        return;
    m_version = version;
    std::vector<WriteRecord> records = writeJournal().snapshot();
    // The new list continues the old one if the old last position still holds the same id. From
    // ids 1 2 3 to 1 2 3 4, position 2 holds 3 in both. If the oldest went, 2 3 4 has 4 there and
    // the model resets.
    const bool sameHistory = records.size() >= m_records.size()
                             && (m_records.empty() || records[m_records.size() - 1].id == m_records.back().id);
    if (!sameHistory) {
        beginResetModel();
        m_records = std::move(records);
        endResetModel();
        return;
    }
    const int added = static_cast<int>(records.size() - m_records.size());
    // Taken before the records are replaced, because rowCount reads their number.
    const int before = rowCount();
    if (added > 0) {
        // Records appended at the end of the list show at the top, so the new rows are 0 to added
        // - 1 and the old ones move down.
        beginInsertRows(QModelIndex(), 0, added - 1);
        m_records = std::move(records);
        endInsertRows();
    } else {
        m_records = std::move(records);
    }
    // Any old record may have a new outcome or read-back, so all old rows are announced at their
    // new places: with 3 before and 2 added, rows 2 to 4.
    if (before > 0)
        emit dataChanged(index(added, 0), index(added + before - 1, ColumnCount - 1));
}

namespace {

// Quotes a field only when needed and doubles the quotes inside it: a"b becomes "a""b". The
// semicolon counts as well, because spreadsheets in some locales split on it.
QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char(';')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Tabs and line breaks inside a field would split it in a spreadsheet.
QString tsvField(QString text)
{
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// Header and rows pass through the same field function, which must make each text fit the
// separator. Every line ends in CR LF, the last one too.
template <typename Field>
QString joinRows(const WriteLogModel &model, const std::vector<int> &rows, const QString &separator, Field field)
{
    auto line = [&](const QStringList &texts) {
        QStringList out;
        for (const QString &t : texts)
            out << field(t);
        return out.join(separator);
    };
    QString text = line(model.headers()) + QStringLiteral("\r\n");
    for (int row : rows)
        text += line(model.rowTexts(row)) + QStringLiteral("\r\n");
    return text;
}

} // namespace

QString writeLogTsv(const WriteLogModel &model, const std::vector<int> &rows)
{
    return joinRows(model, rows, QStringLiteral("\t"), tsvField);
}

QString writeLogCsv(const WriteLogModel &model, const std::vector<int> &rows)
{
    return joinRows(model, rows, QStringLiteral(","), csvField);
}

// The model and the connections belong to the window, while the lambdas use this object, so it
// must live as long as the window can still send those signals.
WriteLogWindow::WriteLogWindow(QMainWindow *window)
    : m_window(window)
    , m_ui(setupForm<Ui_Registro_Escritas>(window))
    , m_model(new WriteLogModel(window))
{
    QTableView *table = m_ui->tableView_Escritas;
    table->setModel(m_model);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    QObject::connect(m_ui->pushButton_Copiar, &QPushButton::clicked, window, [this] { copyRows(); });
    QObject::connect(m_ui->pushButton_Salvar_CSV, &QPushButton::clicked, window, [this] { saveCsv(); });
    QObject::connect(m_ui->pushButton_Fechar_Escritas, &QPushButton::clicked, window, &QWidget::close);
    // With the widget context the copy key works only while the table itself has the focus.
    auto *copy = new QShortcut(QKeySequence::Copy, table, nullptr, nullptr, Qt::WidgetShortcut);
    QObject::connect(copy, &QShortcut::activated, window, [this] { copyRows(); });
    refresh();
}

void WriteLogWindow::refresh()
{
    m_model->refresh();
    m_ui->label_Total_Escritas->setText(QStringLiteral("Escritas: %1").arg(m_model->rowCount()));
}

void WriteLogWindow::show()
{
    // Before the columns are sized, so that their widths fit the rows just taken in.
    refresh();
    m_ui->tableView_Escritas->resizeColumnsToContents();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Gives model rows in table order, newest first, whatever the order in which they were selected.
std::vector<int> WriteLogWindow::chosenRows() const
{
    std::vector<int> rows;
    if (QItemSelectionModel *selection = m_ui->tableView_Escritas->selectionModel()) {
        // selectedRows reports only rows selected across all columns. A few single cells therefore
        // count as no selection, and every row is taken.
        for (const QModelIndex &index : selection->selectedRows())
            rows.push_back(index.row());
    }
    if (rows.empty()) {
        for (int row = 0; row < m_model->rowCount(); ++row)
            rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void WriteLogWindow::copyRows()
{
    // Has to come before chosenRows: new writes push the selected rows down, and row numbers taken
    // earlier would then name other records.
    refresh();
    QApplication::clipboard()->setText(writeLogTsv(*m_model, chosenRows()));
}

// Writes the rows the model holds at this moment and does not refresh; saveCsv does that
// beforehand.
bool WriteLogWindow::saveCsvTo(const QString &path, QString *error)
{
    std::vector<int> all;
    for (int row = 0; row < m_model->rowCount(); ++row)
        all.push_back(row);
    // With the byte-order mark, spreadsheets take the file as UTF-8.
    return writeFileBytes(path, QByteArray("\xEF\xBB\xBF") + writeLogCsv(*m_model, all).toUtf8(), error);
}

void WriteLogWindow::saveCsv()
{
    refresh();
    saveCsvAs(m_window, QStringLiteral("Salvar registro de escritas"), QStringLiteral("registro_escritas"),
              QStringLiteral("Registro de escritas"),
              [this](const QString &path, QString *error) { return saveCsvTo(path, error); });
}

// ---- The application's write log ----

void VisualizerApp::buildWriteLog()
{
    Tela_Registro_Escritas = new QMainWindow;
    // Must exist before the listener is set below, since each notice uses it.
    m_writeLog = std::make_unique<WriteLogWindow>(Tela_Registro_Escritas);

    // The journal changes on the polling task too: its news reach this
    // thread through the mailbox, one notice for any number of changes.
    auto *mailbox = new UiMailbox(this);
    const UiMailbox::Poster poster = mailbox->poster();
    // The listener may run on the polling task, so it only posts; the inner function, which
    // touches the window, runs on this object's thread.
    writeJournal().setListener([poster, this] {
        poster.post([this] {
            // Acknowledged before the refresh, so a change made while the refresh runs can bring a
            // notice of its own. The other way round it could go unseen until the next change.
            writeJournal().acknowledgeNotice();
            m_writeLog->refresh();
        });
    });

    // Under "Arquivo" of the main window and of each relay window.
    for (QMainWindow *window : {tela_escolha, Tela_App_TK3, Tela_App_TK4, Tela_App_TK9}) {
        QMenu *file = menuTitled(window->menuBar(), QStringLiteral("Arquivo"));
        // A window without that menu simply gets no entry.
        if (!file)
            continue;
        auto *action = new QAction(QStringLiteral("&Registro de escritas"), window);
        action->setObjectName(QStringLiteral("actionRegistro_Escritas"));
        file->addAction(action);
        connect(action, &QAction::triggered, this, [this] { Show_Registro_Escritas(); });
    }
}

void VisualizerApp::Show_Registro_Escritas()
{
    m_writeLog->show();
}

// Writes that were pending when the link was lost wait for the user once it
// is back: the line may be another panel's now. One question per relay,
// listing its writes; Enter or Esc alone cancels them.
void VisualizerApp::askAboutHeldWrites()
{
    // exec below runs its own event loop, in which this method can be called again; the flag keeps
    // a second set of questions from opening over the first.
    if (m_askingAboutHeldWrites)
        return;
    m_askingAboutHeldWrites = true;
    // A copy taken once: a write held while the questions are up is not in it and waits for a
    // later call.
    const std::vector<WriteRecord> held = writeJournal().heldRecords();
    for (const RelayModel *const *model = allRelayModels(); model != allRelayModels() + RELAY_MODEL_COUNT; ++model) {
        std::vector<WriteRecord> ofRelay;
        for (const WriteRecord &record : held) {
            if (record.model == (*model)->model)
                ofRelay.push_back(record);
        }
        if (ofRelay.empty())
            continue;
        QStringList lines;
        for (const WriteRecord &record : ofRelay) {
            lines << QStringLiteral("%1: %2 (digitada às %3)")
                         .arg(QString::fromStdString(record.label), writeValueText(record, record.value),
                              clockText(record.time));
        }
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Escritas retidas"),
                        QStringLiteral("A comunicação caiu antes destas escritas no %1 e voltou. A linha pode ser "
                                       "outra agora (adaptador trocado, cabo de outro painel).\n\nEnviar ao relé?")
                            .arg(QLatin1String((*model)->name)),
                        QMessageBox::Yes | QMessageBox::No, tela_escolha);
        box.setObjectName(QStringLiteral("message_Escritas_Retidas"));
        box.setInformativeText(lines.join(QLatin1Char('\n')));
        // Only the captions change. The buttons keep their standard codes, so exec still returns
        // Yes for "Enviar".
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Enviar"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Cancelar escritas"));
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        // Closing the box counts as the escape button, so anything but a click on "Enviar"
        // cancels.
        const bool send = box.exec() == QMessageBox::Yes;
        // Addressed by id, as the journal may have changed while the box was open. Only the writes
        // listed in this question are touched.
        for (const WriteRecord &record : ofRelay) {
            if (send)
                writeJournal().releaseHeld(record.id);
            else
                writeJournal().cancelHeld(record.id, "cancelada pelo usuário depois da queda da comunicação");
        }
    }
    m_askingAboutHeldWrites = false;
}

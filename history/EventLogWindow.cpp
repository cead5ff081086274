/*
 * Shows recorded events in a filterable table and exports them to CSV. A refresh turns the form's
 * fields into a filter, reads the matching events through the historian's reader, hands them to
 * the table model and writes the footer. The filter and total of that read are kept, and the
 * export works from them rather than from the fields, so the file follows the list on screen even
 * if a date was edited since. The export's callback runs on another thread, so it is given a store
 * and copies of the filter and locale.
 */
#include "EventLogWindow.h"

#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>

#include "CsvExport.h"
#include "FormWidgets.h"
#include "Historian.h"
#include "HistoryCsv.h"
#include "Mapa_RS485.h"
#include "ui_Registro_Eventos.h"

namespace history {

namespace {

// A week back from now when the window opens: the last shifts' events.
constexpr qint64 kDefaultSpanMs = 7LL * 24 * 60 * 60 * 1000;

// Picks the events drawn in red. The meaning of on depends on the kind: a trip, alarm, countdown
// or sensor failure is trouble while on, but communication, link and setpoint writes are trouble
// when off.
bool isTrouble(const Event &e)
{
    switch (e.kind) {
    case EventKind::Trip:
    case EventKind::Alarm:
    case EventKind::TripCountdown:
    case EventKind::SensorFailure:
        return e.on;
    case EventKind::RelayCommunication:
    case EventKind::Link:
    case EventKind::SetpointWrite:
        return !e.on;
    default:
        return false;
    }
}

} // namespace

int EventTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_events.size());
}

int EventTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant EventTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const Event &e = m_events[static_cast<std::size_t>(index.row())];
    // Other events fall through to the next test and return an empty QVariant, which leaves the
    // view's normal text colour.
    if (role == Qt::ForegroundRole && isTrouble(e))
        return QColor(180, 0, 0);
    // The tooltip repeats the cell's text, so a text cut by a narrow column can still be read in
    // full.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    switch (index.column()) {
    case Time:
        return localTimeText(e.t);
    case Relay:
        return relayName(e.relay);
    case Kind:
        return QString::fromUtf8(eventKindName(e.kind));
    case Subject:
        return eventSubjectText(e);
    case State:
        return eventStateText(e);
    case Text:
        return QString::fromStdString(e.text);
    default:
        return QVariant();
    }
}

QVariant EventTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // One title for each Column value, in the same order. A column added to the enum needs its
    // title here, or the index runs past the array.
    static const char *const titles[] = {"Data e hora", "Relé", "Tipo", "Sensor", "Estado", "Descrição"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
}

void EventTableModel::setEvents(std::vector<Event> events)
{
    // The swap has to sit between the two reset calls: views drop their indexes and read the row
    // count again, which may differ completely.
    beginResetModel();
    m_events = std::move(events);
    endResetModel();
}

EventLogWindow::EventLogWindow(Historian &historian)
    : m_historian(historian)
    , m_window(new QMainWindow)
{
    m_ui = setupForm<Ui_Registro_Eventos>(m_window);
    m_model = new EventTableModel(m_window);
    m_ui->tableView_Eventos->setModel(m_model);
    m_ui->tableView_Eventos->horizontalHeader()->setStretchLastSection(true);
    m_ui->tableView_Eventos->verticalHeader()->setVisible(false);

    // The item data is what filter() reads: 0 means no relay filter, while the kinds use -1
    // because 0 is itself a valid EventKind.
    m_ui->comboBox_Rele->addItem(QStringLiteral("Todos"), 0);
    for (int relay : {EQ_TK3, EQ_TK4, EQ_TK9})
        m_ui->comboBox_Rele->addItem(relayName(relay), relay);
    m_ui->comboBox_Tipo->addItem(QStringLiteral("Todos"), -1);
    for (int kind = 0; kind < EventKindCount; ++kind)
        m_ui->comboBox_Tipo->addItem(QString::fromUtf8(eventKindName(static_cast<EventKind>(kind))), kind);

    // Connected after the combo boxes are filled, since the first addItem changes the current
    // index and would already run refresh(). The date fields have no connection here: a new range
    // counts from the next refresh.
    QObject::connect(m_ui->pushButton_Atualizar, &QPushButton::clicked, m_window, [this] { refresh(); });
    QObject::connect(m_ui->comboBox_Rele, QOverload<int>::of(&QComboBox::currentIndexChanged), m_window,
                     [this] { refresh(); });
    QObject::connect(m_ui->comboBox_Tipo, QOverload<int>::of(&QComboBox::currentIndexChanged), m_window,
                     [this] { refresh(); });
    QObject::connect(m_ui->pushButton_Exportar_CSV, &QPushButton::clicked, m_window, [this] { exportCsv(); });
    QObject::connect(m_ui->pushButton_Fechar, &QPushButton::clicked, m_window, &QWidget::close);
    m_exporter = std::make_unique<CsvExporter>(m_window);
    m_exporter->setTitle(QStringLiteral("Registro de eventos"));
}

EventLogWindow::~EventLogWindow()
{
    // An export still running stops first: its file goes, its thread ends.
    m_exporter.reset();
    // Takes the model along, as its child. Left to the member's own destruction, the exporter
    // would outlive the window it was built on.
    delete m_window;
}

void EventLogWindow::show()
{
    // Each opening starts on the last week; a range chosen stays while the window is open.
    if (!m_window->isVisible()) {
        const QDateTime now = QDateTime::currentDateTime();
        m_ui->dateTimeEdit_De->setDateTime(now.addMSecs(-kDefaultSpanMs));
        // An hour ahead, so events recorded after the opening still fall in the range when the
        // list is refreshed.
        m_ui->dateTimeEdit_Ate->setDateTime(now.addSecs(3600));
    }
    refresh();
    m_window->show();
    m_window->raise();
}

EventFilter EventLogWindow::filter() const
{
    EventFilter f;
    f.from = m_ui->dateTimeEdit_De->dateTime().toMSecsSinceEpoch();
    // The minute shown is included whole.
    f.to = m_ui->dateTimeEdit_Ate->dateTime().toMSecsSinceEpoch() + 59999;
    if (const int relay = m_ui->comboBox_Rele->currentData().toInt())
        f.relays.push_back(relay);
    const int kind = m_ui->comboBox_Tipo->currentData().toInt();
    if (kind >= 0)
        f.kinds.push_back(static_cast<EventKind>(kind));
    return f;
}

void EventLogWindow::refresh()
{
    // May be null when the history cannot be opened; the table is then emptied and the total is 0.
    // The first call can also block while the recorder starts.
    HistoryStore *store = m_historian.reader();
    m_shown = filter();
    std::vector<Event> events = store ? store->events(m_shown) : std::vector<Event>{};
    // Counted only when the table is full: the usual week needs no second query.
    m_total = store && static_cast<int>(events.size()) >= m_shown.limit ? store->eventCount(m_shown)
                                                                        : static_cast<std::int64_t>(events.size());
    // Comes after the total is worked out, because the move gives the vector's contents away.
    m_model->setEvents(std::move(events));
    m_ui->tableView_Eventos->resizeColumnsToContents();
    QString footer = QStringLiteral("Eventos: %1").arg(countText(m_total));
    if (const std::int64_t left = leftOutCount())
        footer += QStringLiteral(" — %1 mostrados; … %2 eventos mais antigos não mostrados; a exportação inclui todos")
                      .arg(countText(m_model->rowCount()), countText(left));
    m_ui->label_Total_Eventos->setText(footer);
}

// With a limit of 1000 and 1200 matches, the table holds 1000 rows and this gives 200. A count
// that comes back smaller than the table gives 0, not a negative number.
std::int64_t EventLogWindow::leftOutCount() const
{
    return std::max<std::int64_t>(0, m_total - m_model->rowCount());
}

bool EventLogWindow::startExport(const QString &path)
{
    // A copy, because a refresh may replace m_shown while the export still runs.
    const EventFilter shown = m_shown;
    const QLocale locale;
    const QString what = QStringLiteral("eventos %1").arg(rangeText(shown.from, shown.to));
    return m_exporter->start(m_historian.path(), path, what,
                             [shown, locale](HistoryStore &store, QIODevice &out, const CsvProgress &progress) {
                                 return exportEventCsv(store, shown, locale, out, progress);
                             });
}

bool EventLogWindow::exportCsvTo(const QString &path, QString *error)
{
    // A refused start means an export is already running; its outcome is not waited for, as it
    // belongs to another file.
    if (!startExport(path)) {
        if (error)
            *error = CsvExporter::busyText();
        return false;
    }
    return m_exporter->waitOutcome(error);
}

void EventLogWindow::exportCsv()
{
    // A second request brings back the running export's progress dialog instead of asking for a
    // file.
    if (m_exporter->running()) {
        m_exporter->progressDialog()->show();
        return;
    }
    saveCsvAs(m_window,
              QStringLiteral("Exportar eventos %1 (%2 eventos)").arg(rangeText(m_shown.from, m_shown.to), countText(m_total)),
              QStringLiteral("eventos"), QStringLiteral("Registro de eventos"), [this](const QString &path, QString *error) {
                  // True means only that the export has started; its result comes later, through
                  // the exporter.
                  if (startExport(path))
                      return true;
                  *error = CsvExporter::busyText();
                  return false;
              },
              SaveConfirmation::ByTheSaver);
}

} // namespace history

/*
 * Runs one trend window: turns the chosen range, ticked sensors and check boxes into a read of the
 * history on a worker thread, then gives the result to the plot on the window's thread. Range
 * buttons, list changes and the live timer all end in reload(), which starts a read or, while one
 * runs, notes that another must follow. Exports take their range and sensors from what the plot
 * holds, not from the widgets. Apart from the exporter, the helper objects are children of the
 * window and go with it.
 */
#include "TrendWindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMainWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "CsvExport.h"
#include "FormWidgets.h"
#include "Historian.h"
#include "HistoryCsv.h"
#include "HistoryStore.h"
#include "Mapa_RS485.h"
#include "TrendView.h"
#include "ui_Tendencia.h"

namespace history {

namespace {

constexpr Millis kHourMs = 60LL * 60 * 1000;
// A live trend reads its range again this often; a week or more changes
// too little in a few seconds to be worth reading so often.
constexpr int kLiveMs = 5000;
constexpr int kLiveLongRangeMs = 60000;


} // namespace

TrendWindow::TrendWindow(Historian &historian, int relay)
    : m_historian(historian)
    , m_relay(relay)
    , m_window(new QMainWindow)
{
    m_ui = setupForm<Ui_Tendencia>(m_window);
    m_window->setWindowTitle(relay ? QStringLiteral("Tendência %1").arg(relayName(relay))
                                   : QStringLiteral("Tendências (todos os relés)"));
    m_plot = createTrendView(m_ui->widget_Grafico);
    m_ui->widget_Grafico->layout()->addWidget(m_plot->widget());
    m_plot->setReadOutHandler([this](const QString &text) { m_ui->label_Cursor->setText(text); });

    const std::vector<int> relays = relay ? std::vector<int>{relay} : std::vector<int>{EQ_TK3, EQ_TK4, EQ_TK9};
    for (int r : relays) {
        for (int k = 1; k <= sensorCountOf(r); ++k) {
            auto *item = new QListWidgetItem(QStringLiteral("%1 S%2").arg(relayName(r)).arg(k), m_ui->listWidget_Sensores);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // One relay: all its sensors; all relays: the first of each.
            item->setCheckState(relay || k == 1 ? Qt::Checked : Qt::Unchecked);
            // Relay and sensor share one number, which chosenSensors() takes apart again: relay 3,
            // sensor 2 is stored as 302. This holds while sensor numbers stay below 100.
            item->setData(Qt::UserRole, r * 100 + k);
        }
    }

    bindRangeButtons();
    // Connected after the list is filled: setting an item's check state or data emits itemChanged,
    // and each of those would ask for a read while the window is still being built.
    QObject::connect(m_ui->listWidget_Sensores, &QListWidget::itemChanged, m_window, [this] { reload(true); });
    QObject::connect(m_ui->checkBox_Ajustes, &QCheckBox::toggled, m_window, [this] { reload(true); });
    QObject::connect(m_ui->checkBox_Eventos, &QCheckBox::toggled, m_window, [this] { reload(true); });
    QObject::connect(m_ui->pushButton_Exportar_CSV, &QPushButton::clicked, m_window, [this] { exportCsv(); });

    m_exporter = std::make_unique<CsvExporter>(m_window);
    m_exporter->setTitle(m_window->windowTitle());

    m_liveTimer = new QTimer(m_window);
    // The timer keeps running while the window is hidden or the live box is off; such ticks read
    // nothing, and live reading resumes by itself at a later tick.
    QObject::connect(m_liveTimer, &QTimer::timeout, m_window, [this] {
        if (m_ui->checkBox_Ao_Vivo->isChecked() && m_window->isVisible())
            reload(true);
    });
}

TrendWindow::~TrendWindow()
{
    // An export still running stops first: its file goes, its thread ends.
    m_exporter.reset();
    if (m_loader) {
        ++m_generation;  // its end is no news any more
        // The read has no way to be cancelled, so closing the window during a long one blocks here
        // until it ends.
        m_loader->wait();
        delete m_loader;
        m_loader = nullptr;
    }
    delete m_window;
}

void TrendWindow::bindRangeButtons()
{
    const std::pair<QPushButton *, Range> buttons[] = {{m_ui->pushButton_1h, Range::Hour},
                                                       {m_ui->pushButton_8h, Range::EightHours},
                                                       {m_ui->pushButton_24h, Range::Day},
                                                       {m_ui->pushButton_7d, Range::Week},
                                                       {m_ui->pushButton_Tudo, Range::All}};
    // The init capture copies the range out of the structured binding, which a lambda cannot
    // capture directly before C++20.
    for (const auto &[button, range] : buttons)
        QObject::connect(button, &QPushButton::clicked, m_window, [this, range = range] { setRange(range); });
    // Matches the initial m_range. setChecked() does not emit clicked, so this starts no read; the
    // first one comes from show().
    m_ui->pushButton_1h->setChecked(true);
}

void TrendWindow::show()
{
    reload();
    m_window->show();
    m_window->raise();
    // Until this start the timer is idle: a setRange() before show() changes its interval without
    // setting it going.
    m_liveTimer->start(m_range == Range::Week || m_range == Range::All ? kLiveLongRangeMs : kLiveMs);
}

void TrendWindow::setRange(Range range)
{
    m_range = range;
    // Indexed by the value of Range, so the order must follow the enum: Range::Day is 2 and picks
    // the 24 h button.
    QPushButton *const buttons[] = {m_ui->pushButton_1h, m_ui->pushButton_8h, m_ui->pushButton_24h,
                                    m_ui->pushButton_7d, m_ui->pushButton_Tudo};
    buttons[static_cast<int>(range)]->setChecked(true);
    m_liveTimer->setInterval(range == Range::Week || range == Range::All ? kLiveLongRangeMs : kLiveMs);
    reload(false);
}

std::vector<SensorKey> TrendWindow::chosenSensors() const
{
    std::vector<SensorKey> keys;
    for (int row = 0; row < m_ui->listWidget_Sensores->count(); ++row) {
        const QListWidgetItem *item = m_ui->listWidget_Sensores->item(row);
        if (item->checkState() == Qt::Checked) {
            const int code = item->data(Qt::UserRole).toInt();
            keys.push_back({code / 100, code % 100});
        }
    }
    return keys;
}

// Requests made during a read merge into one. The first starts from true, so a flag left by an
// earlier round does not count. If a live tick (true), a range click (false) and another tick
// (true) arrive, the result is true, then false, then false: the new range is shown unzoomed.
void TrendWindow::reload(bool keepZoom)
{
    if (m_loader) {
        // One reading at a time; the newest request follows, and keeps the
        // zoom only if every request meanwhile did.
        m_pendingKeepsZoom = (m_reloadPending ? m_pendingKeepsZoom : true) && keepZoom;
        m_reloadPending = true;
        return;
    }
    startLoading(keepZoom);
}

void TrendWindow::startLoading(bool keepZoom)
{
    struct Request {
        QString path;
        Range range;
        std::vector<int> relays;
        std::vector<SensorKey> sensors;
        bool setpoints;
        bool events;
        Millis now;
        TrendData shown;
    };
    // Widgets and members are read here, on the window's thread; the worker gets copies and
    // touches neither. A queued request therefore uses the choices as they stand when it starts,
    // not when it was asked for. The values follow the field order of Request.
    Request r{m_historian.path(), m_range, {}, chosenSensors(), m_ui->checkBox_Ajustes->isChecked(),
              m_ui->checkBox_Eventos->isChecked(), nowMillis(), {}};
    if (m_relay)
        r.relays.push_back(m_relay);
    // "Tudo" keeps its start while it grows: what is shown goes on with the
    // rows that came since, where a year read again would take a second of
    // a core at every live refresh. The other ranges start later each time.
    if (m_range == Range::All)
        r.shown = m_plot->data();
    // Shared by the worker, which fills it, and the finished handler, which takes it. The handler
    // runs after the worker's function has returned, so no lock is needed.
    auto result = std::make_shared<TrendData>();
    const int generation = ++m_generation;
    m_ui->label_Cursor->setText(QStringLiteral("Lendo o histórico…"));
    // A year of readings takes seconds to read: with a connection of its
    // own, off this thread, so the window never waits for the file.
    m_loader = QThread::create([r = std::move(r), result]() mutable {
        // The start for one hour, and a first value for "Tudo" that is replaced below. The others
        // go back further from the same now: a week is 7 * 24 * 3,600,000 = 604,800,000 ms.
        Millis from = r.now - kHourMs;
        switch (r.range) {
        case Range::Hour:
            break;
        case Range::EightHours:
            from = r.now - 8 * kHourMs;
            break;
        case Range::Day:
            from = r.now - 24 * kHourMs;
            break;
        case Range::Week:
            from = r.now - 7 * 24 * kHourMs;
            break;
        case Range::All:
            break;
        }
        HistoryStore store;
        const bool open = store.openForReading(r.path.toStdString());
        if (r.range == Range::All) {
            // With no samples, or a store that did not open, "Tudo" falls back to the last hour. A
            // failed open gives an empty trend over the range, not an error message.
            const auto span = open ? store.sampleSpan(r.relays) : std::nullopt;
            from = span ? span->first : r.now - kHourMs;
        }
        *result = open ? refreshTrend(store, std::move(r.shown), r.sensors, from, r.now, r.setpoints, r.events)
                       : TrendData{from, r.now, {}, {}, {}, {}};
    });
    // With m_window as context the handler runs on the window's thread, where touching the plot
    // and the label is allowed, and it is dropped if the window is deleted first.
    QObject::connect(m_loader, &QThread::finished, m_window, [this, result, generation, keepZoom] {
        if (generation != m_generation)
            return;
        m_loader->deleteLater();
        // Cleared before the pending request is started below, since startLoading() stores the new
        // thread in this same pointer and reload() takes a non-null one as a read in progress.
        m_loader = nullptr;
        m_ui->label_Cursor->clear();
        m_plot->setData(std::move(*result), keepZoom);
        if (m_reloadPending) {
            m_reloadPending = false;
            startLoading(m_pendingKeepsZoom);
        }
    });
    m_loader->start();
}

TrendWindow::ExportRange TrendWindow::exportRange() const
{
    const TrendData &shown = m_plot->data();
    const auto [from, to] = m_plot->shownSpan();
    // Zoomed means that either end differs from the loaded data. With data from 0 to 3,600,000 and
    // a plot showing 600,000 to 3,600,000, only the later part is exported and zoomed is true.
    return {from, to, from != shown.from || to != shown.to};
}

QString TrendWindow::exportRangeText() const
{
    const ExportRange range = exportRange();
    // Also indexed by Range, so it must keep the enum's order: Range::Week is 3 and gives "7
    // dias".
    static const char *const names[] = {"1 h", "8 h", "24 h", "7 dias", "Tudo"};
    return QStringLiteral("temperaturas %1 (%2)")
        .arg(rangeText(range.from, range.to),
             range.zoomed ? QStringLiteral("trecho mostrado no gráfico")
                          : QStringLiteral("período escolhido: %1").arg(QString::fromUtf8(names[static_cast<int>(m_range)])));
}

bool TrendWindow::startExport(const QString &path)
{
    const ExportRange range = exportRange();
    // The sensors drawn, not the list as it may have changed since.
    std::vector<SensorKey> sensors;
    for (const Series &s : m_plot->data().series)
        sensors.push_back({s.relay, s.sensor});
    const QLocale locale;
    // The job captures sensors, range and locale by value because it outlives this call, and the
    // plot may get new data while the file is being written.
    return m_exporter->start(m_historian.path(), path, exportRangeText(),
                             [sensors, range, locale](HistoryStore &store, QIODevice &out, const CsvProgress &progress) {
                                 return exportTemperatureCsv(store, sensors, range.from, range.to, locale, out,
                                                             progress);
                             });
}

bool TrendWindow::exportCsvTo(const QString &path, QString *error)
{
    // A refusal means another export is running; its text goes to error, which may be null.
    // Otherwise the call blocks until the export has ended.
    if (!startExport(path)) {
        if (error)
            *error = CsvExporter::busyText();
        return false;
    }
    return m_exporter->waitOutcome(error);
}

void TrendWindow::exportCsv()
{
    // A second request during an export brings its progress dialog back instead of asking for
    // another file.
    if (m_exporter->running()) {
        m_exporter->progressDialog()->show();
        return;
    }
    saveCsvAs(m_window, QStringLiteral("Exportar %1").arg(exportRangeText()), QStringLiteral("temperaturas"),
              m_window->windowTitle(), [this](const QString &path, QString *error) {
                  // True means that the export has started, not that the file is complete.
                  if (startExport(path))
                      return true;
                  *error = CsvExporter::busyText();
                  return false;
              },
              SaveConfirmation::ByTheSaver);
}

} // namespace history

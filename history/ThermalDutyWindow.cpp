/*
 * Computes a relay's thermal duty from the history file and shows it as two tables, an ageing
 * sentence and a CSV export. compute() gathers the user's choices into a DutyRequest and runs
 * computeThermalDuty on a worker thread with a store of its own; the finished handler, back on the
 * window's thread, moves the outcome into m_result, which showResult and exportCsvTo read. One
 * computation runs at a time: a new one, or the destructor, first cancels the old and waits for
 * it. The cancel flag and the result are held by shared pointers, and m_generation tells a late
 * end signal from the current one.
 */
#include "ThermalDutyWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <map>

#include "FormWidgets.h"
#include "Historian.h"
#include "HistoryCsv.h"
#include "HistoryStore.h"
#include "RelayProfile.h"

namespace history {

namespace {

constexpr Millis Day = 24LL * 3600 * 1000;

struct Period {
    const char *text;
    Millis length;  // 0: everything the file holds for the relay
};
// The combo box is filled in this order and request() looks the entry up by the box's index, so
// both follow a change here. The constructor selects index 2, the 30 days; an entry put in before
// it would change the default.
const Period Periods[] = {{"Últimas 24 h", Day},
                          {"Últimos 7 dias", 7 * Day},
                          {"Últimos 30 dias", 30 * Day},
                          {"Últimos 365 dias", 365 * Day},
                          {"Tudo", 0}};

// The groups of ventilation of a model, by their event kind.
std::vector<EventKind> ventilationKinds(int relay)
{
    // The sensor count decides: an unknown relay or 3 sensors gives no group, 4 sensors give one,
    // other counts give two. The size of this list later decides which ventilation setpoints are
    // read and whether the window has a ventilation column.
    const RelayModel *m = findRelayModel(relay);
    if (!m || m->sensorCount == 3)
        return {};
    if (m->sensorCount == 4)
        return {EventKind::Ventilation};
    return {EventKind::VentilationGroup1, EventKind::VentilationGroup2};
}

// One on/off series for "any of these sensors on" (oldest first).
std::vector<Event> anyOn(std::vector<Event> events)
{
    // The running state below is right only in time order; the id settles changes that share a
    // millisecond, so the outcome does not depend on the order received.
    std::sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.t < b.t || (a.t == b.t && a.id < b.id); });
    std::map<int, bool> state;
    std::vector<Event> out;
    bool wasOn = false;
    for (const Event &e : events) {
        state[e.sensor] = e.on;
        const bool on = std::any_of(state.begin(), state.end(), [](const auto &s) { return s.second; });
        // Only a change of the combined state is passed on: S1 on at 10, S2 on at 20, S1 off at 30
        // and S2 off at 40 become on at 10 and off at 40, one start instead of two. The merged
        // event keeps the sensor that tipped it, which says nothing about the group.
        if (on != wasOn) {
            Event merged = e;
            merged.on = on;
            out.push_back(merged);
            wasOn = on;
        }
    }
    return out;
}

QString hoursText(Millis ms)
{
    return QStringLiteral("%1 h").arg(double(ms) / 3600000.0, 0, 'f', 1);
}

// A missing value becomes a dash, so it cannot be read as 0.0 °C.
QString degreesText(std::optional<int> tenths)
{
    return tenths ? QStringLiteral("%1 °C").arg(*tenths / 10.0, 0, 'f', 1) : QStringLiteral("—");
}

QString operationsText(const FunctionDuty &d)
{
    return QStringLiteral("%1 × / %2").arg(d.operations).arg(hoursText(d.onMs));
}

QString dateText(Millis t)
{
    return QDateTime::fromMSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd"));
}

// ISO 8601 with the local offset, as the history's other CSV files.
QString isoText(Millis t)
{
    // Qt writes no offset for a plain local time in ISO format. Fixing the offset first puts it in
    // the text, which also tells apart the two passes of the hour repeated when clocks go back.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(t);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

// "2026-12-15 18:05 (-03)": a period's ends, with their zone.
QString momentText(Millis t)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(t);
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral(" (") + at.timeZoneAbbreviation()
           + QLatin1Char(')');
}

} // namespace

// Runs on the worker thread, so it must not touch a widget; it works from its arguments and
// reports a failure in result.error. The cancel flag is looked at between sensors, so a query
// under way is finished first. A cancelled run returns without an error but with sensors missing,
// and the caller must discard it.
DutyResult computeThermalDuty(const QString &path, const DutyRequest &asked, const std::atomic<bool> &cancel)
{
    DutyResult result;
    result.request = asked;
    HistoryStore store;
    if (!store.openForReading(path.toStdString())) {
        result.error = QStringLiteral("O histórico não pôde ser lido (%1).").arg(path);
        return result;
    }
    // A reference into the result, so that the ends settled below reach the window's status line
    // and the CSV title along with the figures.
    DutyRequest &r = result.request;
    // A start of 0 is how request() asks for everything. The period then begins at the relay's
    // first reading and ends now, or at the last reading if that is later than now, as it can be
    // after the clock was set back.
    if (r.from == 0) {
        const auto span = store.sampleSpan({r.relay});
        if (!span) {
            result.error = QStringLiteral("O histórico não tem leituras deste relé.");
            return result;
        }
        r.from = span->first;
        r.to = std::max(r.to, span->second);
    }
    EventFilter filter;
    // functionDuty needs the "on" that came before the period to count a state already on at its
    // start. An "on" more than 400 days older than the start is not loaded.
    filter.from = r.from - 400 * Day;  // a state on since long before the period
    filter.to = r.to;
    filter.relays = {r.relay};
    // No events may be cut off: a lost "off" would leave its state counted as on up to the next
    // interruption or the end of the period.
    filter.limit = std::numeric_limits<int>::max();
    filter.kinds = {EventKind::Alarm, EventKind::TripCountdown, EventKind::Trip, EventKind::Polling,
                    EventKind::RelayCommunication, EventKind::Ventilation, EventKind::VentilationGroup1,
                    EventKind::VentilationGroup2};
    std::vector<Event> events = store.events(filter);
    // functionDuty stops at the first event past the period's end and searches the interruptions
    // by bisection, so both lists must ascend. The interruptions inherit their order from this
    // one.
    std::reverse(events.begin(), events.end());  // oldest first
    // Nothing is known of the relay's states once polling stopped or the
    // relay went silent.
    std::vector<Millis> interruptions;
    for (const Event &e : events) {
        // A polling stop counts whatever relay its event carries, a communication loss only when
        // it is this relay's.
        if (!e.on && (e.kind == EventKind::Polling || (e.kind == EventKind::RelayCommunication && e.relay == r.relay)))
            interruptions.push_back(e.t);
    }
    // Sensor 0 stands for any sensor and serves the ventilation groups, whose events are then
    // merged by anyOn. The order of the events is kept, as functionDuty requires.
    const auto of = [&events](EventKind kind, int sensor) {
        std::vector<Event> out;
        for (const Event &e : events) {
            if (e.kind == kind && (sensor == 0 || e.sensor == sensor))
                out.push_back(e);
        }
        return out;
    };
    const std::vector<EventKind> groups = ventilationKinds(r.relay);
    for (int s = 1; s <= r.sensorCount && !cancel; ++s) {
        SensorDutyRow row;
        row.sensor = s;
        const std::vector<Sample> samples = store.samples(r.relay, s, r.from, r.to);
        HotSpotModel model = r.hotSpot;
        // The hot-spot model is applied to each sensor here, although it describes only the chosen
        // one; the block below clears what it put into the other rows.
        row.temperature = temperatureDuty(samples, r.from, r.to, model);
        if (s != r.hotSpotSensor) {
            // Ageing belongs to the hot spot only.
            row.temperature.lossOfLifeHours = 0;
            row.temperature.above110Ms = row.temperature.above120Ms = row.temperature.above140Ms = 0;
            for (DayDuty &d : row.temperature.days)
                d.lossOfLifeHours = 0;
        }
        const std::vector<Stretch> stretches = knownStretches(samples, r.from, r.to);
        // One set of stretches serves all the setpoint comparisons. A sensor without a stored
        // setpoint gets 0 from timeAbove, the same as one that stayed below it.
        row.aboveAlarmMs = timeAbove(stretches, store.setpoints(r.relay, SetpointKind::Alarm, s, r.from, r.to));
        row.aboveTripMs = timeAbove(stretches, store.setpoints(r.relay, SetpointKind::Trip, s, r.from, r.to));
        if (!groups.empty())
            row.aboveVentilationMs = timeAbove(stretches, store.setpoints(r.relay, SetpointKind::Ventilation1, s, r.from, r.to));
        // The second setpoint is read only for models with two groups, matching the window, which
        // shows a second figure only then.
        if (groups.size() > 1)
            row.aboveVentilation2Ms = timeAbove(stretches, store.setpoints(r.relay, SetpointKind::Ventilation2, s, r.from, r.to));
        row.alarm = functionDuty(of(EventKind::Alarm, s), r.from, r.to, interruptions);
        row.countdown = functionDuty(of(EventKind::TripCountdown, s), r.from, r.to, interruptions);
        row.trip = functionDuty(of(EventKind::Trip, s), r.from, r.to, interruptions);
        result.sensors.push_back(std::move(row));
    }
    // A group counts as on while at least one of its sensors has it on, so overlapping calls from
    // two sensors are neither two starts nor double time.
    for (EventKind kind : groups)
        result.groups.push_back(functionDuty(anyOn(of(kind, 0)), r.from, r.to, interruptions));
    return result;
}

// Gives an empty text when no row belongs to the hot-spot sensor, as for an unknown relay, which
// has no sensors. The texts name the reference temperature of the paper, because the equivalent
// hours mean nothing without it.
QString ageingText(const DutyResult &result)
{
    const DutyRequest &r = result.request;
    const SensorDutyRow *hot = nullptr;
    for (const SensorDutyRow &row : result.sensors) {
        if (row.sensor == r.hotSpotSensor)
            hot = &row;
    }
    if (!hot)
        return QString();
    const TemperatureDuty &t = hot->temperature;
    const QString paper = r.hotSpot.paper == Paper::NormalKraft ? QStringLiteral("papel kraft normal (referência 98 °C)")
                                                                : QStringLiteral("papel termoestabilizado (referência 110 °C)");
    QString text = QStringLiteral("Envelhecimento da isolação (S%1, %2): perda de vida de %3 h equivalentes no período "
                                  "(%4); ponto quente acima de 110 °C: %5, de 120 °C: %6, de 140 °C: %7.")
                       .arg(r.hotSpotSensor)
                       .arg(paper)
                       .arg(t.lossOfLifeHours, 0, 'f', 2)
                       .arg(coverageText(t.coverage()), hoursText(t.above110Ms), hoursText(t.above120Ms),
                            hoursText(t.above140Ms));
    // The estimate must be marked as such, since the result leans on the assumed rise: with 26 K,
    // a top oil of 72.0 °C is taken as a 98 °C hot spot, which is rate 1 for normal kraft paper.
    if (!r.hotSpot.measured)
        text += QStringLiteral(" ESTIMATIVA: o sensor mede o óleo do topo e a corrente de carga não é conhecida; o ponto "
                               "quente foi tomado como o óleo mais %1 K, como em carga nominal contínua.")
                    .arg(r.hotSpot.riseAboveOilK, 0, 'f', 0);
    text += QStringLiteral(" Os trechos sem leitura ficam fora do cálculo.");
    return text;
}

// Stacks several blocks in one file: a title, the sensor table, a line per ventilation group, the
// ageing sentence and the day table. Their column counts differ, so a program reading the file
// cannot expect one table.
QByteArray thermalDutyCsv(const DutyResult &result, const QLocale &locale)
{
    const CsvFormat f = CsvFormat::forLocale(locale);
    const QString sep(f.separator);
    // QString::number writes a point whatever the locale, so the decimal sign of the chosen format
    // is put in afterwards; a new numeric column needs the same step.
    const auto hours = [&f](Millis ms) { return QString::number(double(ms) / 3600000.0, 'f', 2).replace('.', f.decimal); };
    const auto tenths = [&f](std::optional<int> v) { return v ? tenthsCsvText(*v, f) : QString(); };
    // A mean without coverage is stored as 0, so coveredMs decides between the number and an empty
    // cell.
    const auto mean = [&f](const TemperatureDuty &t) {
        return t.coveredMs > 0 ? QString::number(t.meanTenths / 10.0, 'f', 2).replace('.', f.decimal) : QString();
    };
    // The ageing sentence holds both commas and semicolons and would fall apart into columns if it
    // were not quoted; quotes inside the text are doubled.
    const auto quoted = [](QString text) { return QLatin1Char('"') + text.replace('"', QStringLiteral("\"\"")) + QLatin1Char('"'); };
    const DutyRequest &r = result.request;
    QStringList lines;
    lines << quoted(QStringLiteral("Solicitação térmica do %1, de %2 a %3")
                        .arg(relayName(r.relay), isoText(r.from), isoText(r.to)));
    // These fifteen titles must stay in the order of the cells below. The ventilation columns are
    // written for models without groups too, so the layout does not depend on the relay.
    lines << QStringList{QStringLiteral("sensor"), QStringLiteral("cobertura (%)"), QStringLiteral("mínima (°C)"),
                         QStringLiteral("média (°C)"), QStringLiteral("máxima (°C)"), QStringLiteral("acima do alarme (h)"),
                         QStringLiteral("acima do desligamento (h)"), QStringLiteral("acima da ventilação 1 (h)"),
                         QStringLiteral("acima da ventilação 2 (h)"), QStringLiteral("alarmes"), QStringLiteral("alarme ligado (h)"),
                         QStringLiteral("contagens"), QStringLiteral("contagem ligada (h)"), QStringLiteral("desligamentos"),
                         QStringLiteral("desligamento ligado (h)")}
                 .join(sep);
    for (const SensorDutyRow &row : result.sensors) {
        const TemperatureDuty &t = row.temperature;
        lines << QStringList{QStringLiteral("S%1").arg(row.sensor),
                             QString::number(t.coverage() * 100.0, 'f', 1).replace('.', f.decimal),
                             tenths(t.minTenths), mean(t), tenths(t.maxTenths), hours(row.aboveAlarmMs),
                             hours(row.aboveTripMs), hours(row.aboveVentilationMs), hours(row.aboveVentilation2Ms),
                             QString::number(row.alarm.operations), hours(row.alarm.onMs),
                             QString::number(row.countdown.operations), hours(row.countdown.onMs),
                             QString::number(row.trip.operations), hours(row.trip.onMs)}
                     .join(sep);
    }
    for (std::size_t g = 0; g < result.groups.size(); ++g)
        lines << QStringList{QStringLiteral("ventilação %1: partidas").arg(g + 1), QString::number(result.groups[g].operations),
                             QStringLiteral("horas de funcionamento"), hours(result.groups[g].onMs)}
                     .join(sep);
    lines << quoted(ageingText(result));
    lines << QStringList{QStringLiteral("dia"), QStringLiteral("sensor"), QStringLiteral("cobertura (%)"),
                         QStringLiteral("mínima (°C)"), QStringLiteral("média (°C)"), QStringLiteral("máxima (°C)"),
                         QStringLiteral("perda de vida (h equivalentes)")}
                 .join(sep);
    for (const SensorDutyRow &row : result.sensors) {
        for (const DayDuty &d : row.temperature.days) {
            // The real length of that local day, 23 or 25 h when the clocks change, so a day with
            // full readings comes to 100 %. The part of the first or last day outside the period
            // counts as not covered.
            const Millis dayMs = QDateTime::fromMSecsSinceEpoch(d.start).date().addDays(1).startOfDay().toMSecsSinceEpoch() - d.start;
            // The mean helper takes a TemperatureDuty and reads just these two fields, so only
            // they are filled.
            TemperatureDuty asDay;
            asDay.coveredMs = d.coveredMs;
            asDay.meanTenths = d.meanTenths;
            // The loss of life is left blank for the other sensors: theirs was set to 0 earlier,
            // and a written 0 would look like a result.
            lines << QStringList{dateText(d.start), QStringLiteral("S%1").arg(row.sensor),
                                 QString::number(100.0 * double(d.coveredMs) / double(dayMs), 'f', 1).replace('.', f.decimal),
                                 tenths(d.minTenths), mean(asDay), tenths(d.maxTenths),
                                 row.sensor == r.hotSpotSensor ? QString::number(d.lossOfLifeHours, 'f', 3).replace('.', f.decimal)
                                                              : QString()}
                         .join(sep);
        }
    }
    // The leading bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise the
    // encoding and show the accents right.
    return QByteArray("\xEF\xBB\xBF") + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

// The window has no parent and belongs to this object, which deletes it; the widgets below go with
// it as its children. The cancel flag exists from the start, so the pointer is never null. Nothing
// is computed until the button is pressed.
ThermalDutyWindow::ThermalDutyWindow(Historian &historian, int relay)
    : m_historian(historian)
    , m_relay(relay)
    , m_window(new QMainWindow)
    , m_cancel(std::make_shared<std::atomic<bool>>(false))
{
    m_window->setObjectName(QStringLiteral("Solicitacao_Termica_") + relayName(relay));
    m_window->setWindowTitle(QStringLiteral("Solicitação térmica — %1").arg(relayName(relay)));
    auto *central = new QWidget(m_window);
    auto *column = new QVBoxLayout(central);
    auto *choices = new QGridLayout;
    column->addLayout(choices);

    m_period = new QComboBox(central);
    m_period->setObjectName(QStringLiteral("comboBox_Periodo"));
    for (const Period &p : Periods)
        m_period->addItem(QString::fromUtf8(p.text));
    m_period->setCurrentIndex(2);
    // An unknown relay leaves the sensor box empty. Its index is then -1, request() turns that
    // into sensor 0, and no row matches it.
    const RelayModel *model = findRelayModel(relay);
    const int sensors = model ? model->sensorCount : 0;
    m_hotSpotSensor = new QComboBox(central);
    m_hotSpotSensor->setObjectName(QStringLiteral("comboBox_Sensor_Ponto_Quente"));
    for (int s = 1; s <= sensors; ++s)
        m_hotSpotSensor->addItem(QStringLiteral("S%1").arg(s));
    m_measures = new QComboBox(central);
    m_measures->setObjectName(QStringLiteral("comboBox_Sensor_Mede"));
    // request() goes by position: the first entry here means measured, and the first paper below
    // means normal kraft. Reordering either list changes the calculation, not just the text.
    m_measures->addItems({QStringLiteral("o ponto quente do enrolamento"), QStringLiteral("só o óleo do topo (estimativa)")});
    m_paper = new QComboBox(central);
    m_paper->setObjectName(QStringLiteral("comboBox_Papel"));
    m_paper->addItems({QStringLiteral("kraft normal"), QStringLiteral("termoestabilizado")});
    // The letter after & gives an Alt shortcut, which moves to the label's buddy. The letters P,
    // S, M, L, C and E differ across labels and buttons; a new one must not repeat them.
    auto *periodLabel = new QLabel(QStringLiteral("&Período:"), central);
    periodLabel->setBuddy(m_period);
    auto *sensorLabel = new QLabel(QStringLiteral("&Sensor do ponto quente:"), central);
    sensorLabel->setBuddy(m_hotSpotSensor);
    auto *measuresLabel = new QLabel(QStringLiteral("O sensor &mede:"), central);
    measuresLabel->setBuddy(m_measures);
    auto *paperLabel = new QLabel(QStringLiteral("Pape&l da isolação:"), central);
    paperLabel->setBuddy(m_paper);
    choices->addWidget(periodLabel, 0, 0);
    choices->addWidget(m_period, 0, 1);
    choices->addWidget(sensorLabel, 0, 2);
    choices->addWidget(m_hotSpotSensor, 0, 3);
    choices->addWidget(measuresLabel, 1, 0);
    choices->addWidget(m_measures, 1, 1);
    choices->addWidget(paperLabel, 1, 2);
    choices->addWidget(m_paper, 1, 3);

    auto *buttons = new QHBoxLayout;
    column->addLayout(buttons);
    m_compute = new QPushButton(QStringLiteral("&Calcular"), central);
    m_compute->setObjectName(QStringLiteral("pushButton_Calcular"));
    m_export = new QPushButton(QStringLiteral("&Exportar CSV..."), central);
    m_export->setObjectName(QStringLiteral("pushButton_Exportar"));
    // Stays disabled until showResult has a result without an error.
    m_export->setEnabled(false);
    m_status = new QLabel(central);
    m_status->setObjectName(QStringLiteral("label_Estado"));
    m_status->setWordWrap(true);
    buttons->addWidget(m_compute);
    buttons->addWidget(m_export);
    buttons->addWidget(m_status, 1);

    m_ageing = new QLabel(central);
    m_ageing->setObjectName(QStringLiteral("label_Envelhecimento"));
    m_ageing->setWordWrap(true);
    m_ageing->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_ageing);

    m_sensors = new QTableWidget(central);
    m_sensors->setObjectName(QStringLiteral("tableWidget_Sensores"));
    m_sensors->setEditTriggers(QAbstractItemView::NoEditTriggers);
    column->addWidget(m_sensors, 1);
    m_days = new QTableWidget(central);
    m_days->setObjectName(QStringLiteral("tableWidget_Dias"));
    m_days->setEditTriggers(QAbstractItemView::NoEditTriggers);
    column->addWidget(m_days, 1);
    m_window->setCentralWidget(central);
    // Fits a field laptop's screen.
    m_window->resize(1000, 640);

    connect(m_compute, &QPushButton::clicked, this, [this] { compute(); });
    connect(m_export, &QPushButton::clicked, this, [this] { exportCsv(); });
}

ThermalDutyWindow::~ThermalDutyWindow()
{
    stopComputing();
    delete m_window;
}

// Also serves a window already open behind others: show() alone would not bring it forward.
void ThermalDutyWindow::show()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

DutyRequest ThermalDutyWindow::request() const
{
    DutyRequest r;
    r.relay = m_relay;
    const RelayModel *model = findRelayModel(m_relay);
    r.sensorCount = model ? model->sensorCount : 0;
    r.to = nowMillis();
    // The clamp covers index -1, a box with nothing selected, which would read before the array.
    const Period &p = Periods[std::clamp(m_period->currentIndex(), 0, int(std::size(Periods)) - 1)];
    // Seven days give now minus 604,800,000 ms; a length of 0 leaves the start at 0, which
    // computeThermalDuty resolves from the file.
    r.from = p.length ? r.to - p.length : 0;
    // Sensors are numbered from 1, the box's entries from 0.
    r.hotSpotSensor = m_hotSpotSensor->currentIndex() + 1;
    r.hotSpot.measured = m_measures->currentIndex() == 0;
    r.hotSpot.paper = m_paper->currentIndex() == 0 ? Paper::NormalKraft : Paper::ThermallyUpgraded;
    return r;
}

void ThermalDutyWindow::stopComputing()
{
    if (!m_thread)
        return;
    *m_cancel = true;
    // Blocks the calling thread until the worker returns, which may take as long as the sensor
    // being read. The wait is needed: destroying a QThread that still runs ends the program.
    m_thread->wait();
    // The end signal of this thread may already be queued and arrive after the deletion; the
    // generation check in compute() keeps it away from the thread that follows.
    delete m_thread;
    m_thread = nullptr;
}

void ThermalDutyWindow::compute()
{
    stopComputing();
    // A fresh flag for each run, since the last one may have been set; the worker holds its own
    // reference to the one it was given.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    // The choices and the path are read here and handed over as copies, because widgets may be
    // used only on the window's thread.
    const DutyRequest asked = request();
    const QString path = m_historian.path();
    m_compute->setEnabled(false);
    m_export->setEnabled(false);
    m_status->setText(QStringLiteral("Calculando…"));
    // The worker fills this object and the finished handler empties it after the thread has ended,
    // so no lock is needed. Shared ownership keeps it alive whichever of the two lets go last.
    auto result = std::make_shared<DutyResult>();
    const int generation = ++m_generation;
    // A year of readings takes a while: read off this thread, with a
    // connection of its own, so the window and polling go on.
    m_thread = QThread::create([path, asked, result, cancel = m_cancel] { *result = computeThermalDuty(path, asked, *cancel); });
    // Passing this as context makes the handler run on this object's thread, where the widgets may
    // be touched, and drops it if the object is destroyed first.
    connect(m_thread, &QThread::finished, this, [this, result, generation] {
        // A computation stopped and replaced since: its end is no news.
        if (generation != m_generation)
            return;
        // Deleted later, not at once, because this handler was called by the thread object's own
        // signal.
        m_thread->deleteLater();
        m_thread = nullptr;
        m_compute->setEnabled(true);
        if (*m_cancel)
            return;
        m_result = std::move(*result);
        showResult();
    });
    m_thread->start();
}

// Needs m_result to be set. It rebuilds both tables from it, so nothing of an earlier computation
// remains on screen.
void ThermalDutyWindow::showResult()
{
    const DutyResult &r = *m_result;
    // The old figures are removed so they cannot be taken for the answer to the new request. The
    // export button stays disabled, as compute() left it.
    if (!r.error.isEmpty()) {
        m_status->setText(r.error);
        m_ageing->clear();
        m_sensors->setRowCount(0);
        m_days->setRowCount(0);
        return;
    }
    m_export->setEnabled(true);
    m_status->setText(QStringLiteral("De %1 a %2.").arg(momentText(r.request.from), momentText(r.request.to)));
    m_ageing->setText(ageingText(r));
    QStringList headers{QStringLiteral("Sensor"), QStringLiteral("Cobertura"), QStringLiteral("Mínima"),
                        QStringLiteral("Média"), QStringLiteral("Máxima"), QStringLiteral("Acima do alarme"),
                        QStringLiteral("Acima do deslig."), QStringLiteral("Alarmes"), QStringLiteral("Contagens"),
                        QStringLiteral("Desligamentos")};
    const bool ventilation = !r.groups.empty();
    // Position 7 is right after the time above the trip setpoint. The cells are inserted at the
    // same position further down, and the two must move together.
    if (ventilation)
        headers.insert(7, r.groups.size() > 1 ? QStringLiteral("Acima da vent. G1 / G2") : QStringLiteral("Acima da vent."));
    m_sensors->clear();
    m_sensors->setColumnCount(headers.size());
    m_sensors->setHorizontalHeaderLabels(headers);
    // Sensors first, then the groups; rowIndex runs on through both loops.
    m_sensors->setRowCount(int(r.sensors.size()) + int(r.groups.size()));
    int rowIndex = 0;
    for (const SensorDutyRow &row : r.sensors) {
        const TemperatureDuty &t = row.temperature;
        QStringList cells{QStringLiteral("S%1").arg(row.sensor), coverageText(t.coverage()), degreesText(t.minTenths),
                          t.coveredMs > 0 ? QStringLiteral("%1 °C").arg(t.meanTenths / 10.0, 0, 'f', 1) : QStringLiteral("—"),
                          degreesText(t.maxTenths), hoursText(row.aboveAlarmMs), hoursText(row.aboveTripMs),
                          operationsText(row.alarm), operationsText(row.countdown), operationsText(row.trip)};
        if (ventilation)
            cells.insert(7, r.groups.size() > 1 ? hoursText(row.aboveVentilationMs) + QStringLiteral(" / ")
                                                      + hoursText(row.aboveVentilation2Ms)
                                                : hoursText(row.aboveVentilationMs));
        // The table takes ownership of the items and deletes them when they are replaced or
        // cleared.
        for (int c = 0; c < cells.size(); ++c)
            m_sensors->setItem(rowIndex, c, new QTableWidgetItem(cells[c]));
        ++rowIndex;
    }
    for (std::size_t g = 0; g < r.groups.size(); ++g) {
        m_sensors->setItem(rowIndex, 0, new QTableWidgetItem(r.groups.size() > 1 ? QStringLiteral("Ventilação G%1").arg(g + 1)
                                                                                 : QStringLiteral("Ventilação")));
        m_sensors->setItem(rowIndex, 1, new QTableWidgetItem(QStringLiteral("%1 partidas, %2 em funcionamento")
                                                                 .arg(r.groups[g].operations)
                                                                 .arg(hoursText(r.groups[g].onMs))));
        // A group has no temperature or setpoint figures, so its one sentence takes all the
        // columns after the name.
        m_sensors->setSpan(rowIndex, 1, 1, headers.size() - 1);
        ++rowIndex;
    }
    m_sensors->resizeColumnsToContents();

    // Days, newest first, of the hot-spot sensor (its ageing) with the others' extremes beside.
    const SensorDutyRow *hot = nullptr;
    for (const SensorDutyRow &row : r.sensors) {
        if (row.sensor == r.request.hotSpotSensor)
            hot = &row;
    }
    m_days->clear();
    const QStringList dayHeaders{QStringLiteral("Dia"), QStringLiteral("Cobertura"), QStringLiteral("Mínima"),
                                 QStringLiteral("Média"), QStringLiteral("Máxima"),
                                 QStringLiteral("Perda de vida (h equivalentes)")};
    m_days->setColumnCount(dayHeaders.size());
    m_days->setHorizontalHeaderLabels(dayHeaders);
    // Without a hot-spot row the list is empty and the table keeps just its headers. Each line
    // shows the chosen sensor's day.
    const std::vector<DayDuty> days = hot ? hot->temperature.days : std::vector<DayDuty>{};
    m_days->setRowCount(int(days.size()));
    for (int k = 0; k < int(days.size()); ++k) {
        // Counts from the back: with 30 days, row 0 shows days[29].
        const DayDuty &d = days[days.size() - 1 - std::size_t(k)];
        // The share is of the whole local day, so today at 18:00 without a single gap shows 75 %
        // on a 24 h day.
        const Millis dayMs = QDateTime::fromMSecsSinceEpoch(d.start).date().addDays(1).startOfDay().toMSecsSinceEpoch() - d.start;
        const QStringList cells{QStringLiteral("%1 (S%2)").arg(dateText(d.start)).arg(r.request.hotSpotSensor),
                                coverageText(double(d.coveredMs) / double(dayMs)), degreesText(d.minTenths),
                                d.coveredMs > 0 ? QStringLiteral("%1 °C").arg(d.meanTenths / 10.0, 0, 'f', 1) : QStringLiteral("—"),
                                degreesText(d.maxTenths), QString::number(d.lossOfLifeHours, 'f', 3)};
        for (int c = 0; c < cells.size(); ++c)
            m_days->setItem(k, c, new QTableWidgetItem(cells[c]));
    }
    m_days->resizeColumnsToContents();
}

// Shows no dialog, so it can be called without a user; the reason for a failure goes to error,
// which may be null.
bool ThermalDutyWindow::exportCsvTo(const QString &path, QString *error)
{
    // A failed computation is kept in m_result too, so its error has to be checked as well as its
    // presence.
    if (!m_result || !m_result->error.isEmpty()) {
        if (error)
            *error = QStringLiteral("Nada calculado ainda.");
        return false;
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // at any of the three steps leaves an existing file as it was. The first failure skips the
    // rest.
    if (!file.open(QIODevice::WriteOnly) || file.write(thermalDutyCsv(*m_result, QLocale())) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void ThermalDutyWindow::exportCsv()
{
    const QString path = askSavePath(m_window, QStringLiteral("Exportar solicitação térmica"),
                                     QStringLiteral("solicitacao_termica_%1.csv").arg(relayName(m_relay)),
                                     QStringLiteral("CSV (*.csv)"));
    // An empty path means no file was chosen; that is no error and gets no message.
    if (path.isEmpty())
        return;
    QString error;
    if (exportCsvTo(path, &error))
        QMessageBox::information(m_window, QStringLiteral("Exportado"), QStringLiteral("Arquivo salvo em %1").arg(path));
    else
        QMessageBox::warning(m_window, QStringLiteral("Não exportado"),
                             QStringLiteral("O arquivo %1 não pôde ser escrito: %2").arg(path, error));
}

} // namespace history

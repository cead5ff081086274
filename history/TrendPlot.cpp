/*
 * Draws a TrendData on a Qwt plot: sensor curves, stepped setpoint lines and event markers over a
 * local time axis. setData takes the data over, deletes the items of the previous call, builds new
 * ones and then either fits the axes or leaves the user's zoom in place. The plot keeps that data
 * in m_data, which shownSpan and readOut consult later. Mouse movement reaches readOut through
 * TimePicker, which passes the text on to the onReadOut callback, while zooming and panning share
 * the zoomer's stack that zoomed reads.
 */
#include "TrendPlot.h"

#include <qwt_date.h>
#include <qwt_date_scale_draw.h>
#include <qwt_date_scale_engine.h>
#include <qwt_legend.h>
#include <qwt_picker_machine.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_magnifier.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_panner.h>
#include <qwt_plot_picker.h>
#include <qwt_plot_zoomer.h>
#include <qwt_symbol.h>

#include <QDateTime>
#include <QPen>

#include <algorithm>
#include <cmath>

#include "HistoryCsv.h"

namespace history {

namespace {

// Markers beyond this many would hide the curves: more events than that are
// drawn as this many markers, each for the events of its stretch of time.
constexpr std::size_t kMaxMarkers = 300;

// The most telling kind among events drawn as one marker.
int severity(EventKind kind)
{
    // Only the order of these ranks matters: setData compares them to choose the event that gives
    // a grouped marker its colour and text. With a Trip (5) among ten Alarms (3), the Trip names
    // the group.
    switch (kind) {
    case EventKind::Trip:
        return 5;
    case EventKind::TripCountdown:
        return 4;
    case EventKind::Alarm:
        return 3;
    case EventKind::SensorFailure:
    case EventKind::RelayCommunication:
    case EventKind::Link:
        return 2;
    default:
        return 1;
    }
}

QColor setpointColor(SetpointKind kind)
{
    switch (kind) {
    case SetpointKind::Alarm:
        return QColor(230, 140, 0);
    case SetpointKind::Trip:
        return QColor(200, 0, 0);
    case SetpointKind::Ventilation1:
        return QColor(0, 110, 200);
    case SetpointKind::Ventilation2:
        return QColor(0, 170, 170);
    }
    // The switch has no default, so a compiler can warn about a kind added without a colour; such
    // a value would be drawn in grey.
    return Qt::gray;
}

// Alarm, trip and ventilation events share their colours with the matching lines in setpointColor,
// so a marker can be related to the limit it belongs to. Kinds not listed, communication events
// among them, come out grey.
QColor eventColor(EventKind kind)
{
    switch (kind) {
    case EventKind::Alarm:
    case EventKind::TripCountdown:
        return QColor(230, 140, 0);
    case EventKind::Trip:
        return QColor(200, 0, 0);
    case EventKind::Ventilation:
    case EventKind::VentilationGroup1:
    case EventKind::VentilationGroup2:
    case EventKind::ForcedVentilation:
        return QColor(0, 110, 200);
    case EventKind::SensorFailure:
        return QColor(150, 120, 0);
    default:
        return QColor(110, 110, 110);
    }
}

bool isMarked(EventKind kind)
{
    // These two kinds stay in m_data.events but get no marker, and they do not count towards
    // kMaxMarkers.
    return kind != EventKind::Identity && kind != EventKind::Recording;
}

QString shortEventText(const Event &e)
{
    QString text = QString::fromUtf8(eventKindName(e.kind));
    const QString subject = eventSubjectText(e);
    if (!subject.isEmpty())
        text += QLatin1Char(' ') + subject;
    // The arrow tells the start of a condition (up) from its end (down). The relay is not named
    // here; setData puts it in front.
    return text + (e.on ? QStringLiteral(" ▲") : QStringLiteral(" ▼"));
}

// Time scale in local time, as every other time the program shows.
class TimePicker : public QwtPlotPicker
{
public:
    TimePicker(TrendPlot *plot)
        : QwtPlotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::CrossRubberBand, QwtPicker::AlwaysOn,
                        plot->canvas())
        , m_plot(plot)
    {
        // The tracker machine follows the pointer with no button pressed, so this picker makes no
        // selection and leaves the buttons to the zoomer and the panner.
        setStateMachine(new QwtPickerTrackerMachine);
        setRubberBandPen(QPen(QColor(80, 80, 80), 1, Qt::DotLine));
        setTrackerPen(QPen(Qt::black));
    }

protected:
    // Qwt calls this whenever it needs the label, which can be more than once for one mouse
    // position, so onReadOut has to be cheap and bear repeated calls. The label by the pointer
    // carries the time alone; the values go out through the callback.
    QwtText trackerTextF(const QPointF &pos) const override
    {
        const QString text = m_plot->readOut(pos.x());
        if (m_plot->onReadOut)
            m_plot->onReadOut(text);
        QwtText label(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(pos.x())).toString(QStringLiteral("dd/MM hh:mm:ss")));
        label.setBackgroundBrush(QColor(255, 255, 255, 220));
        return label;
    }

private:
    TrendPlot *m_plot;
};

} // namespace

QColor sensorColor(int index)
{
    // Sixteen sensors (three relays) each get their own colour; the second
    // ten are the lighter shades of the first.
    static const QColor palette[] = {QColor(31, 119, 180),  QColor(255, 127, 14),  QColor(44, 160, 44),
                                     QColor(214, 39, 40),   QColor(148, 103, 189), QColor(140, 86, 75),
                                     QColor(227, 119, 194), QColor(127, 127, 127), QColor(188, 189, 34),
                                     QColor(23, 190, 207),  QColor(120, 170, 220), QColor(240, 170, 90),
                                     QColor(110, 200, 100), QColor(240, 120, 120), QColor(190, 160, 220),
                                     QColor(190, 140, 130), QColor(240, 170, 210), QColor(60, 60, 60),
                                     QColor(130, 130, 20),  QColor(20, 120, 130)};
    constexpr int count = sizeof(palette) / sizeof(palette[0]);
    // The double remainder keeps the index within the palette even for negative numbers: with 20
    // colours, 23 gives 3 and -1 gives 19.
    return palette[((index % count) + count) % count];
}

TrendPlot::TrendPlot(QWidget *parent)
    : QwtPlot(parent)
{
    setCanvasBackground(Qt::white);
    auto *canvas = new QwtPlotCanvas;
    canvas->setFrameStyle(QFrame::Box | QFrame::Plain);
    // Painted straight into the widget: no second copy of every frame.
    canvas->setPaintAttribute(QwtPlotCanvas::BackingStore, false);
    // The plot takes ownership of the canvas. This has to come before TimePicker is created, since
    // its constructor asks the plot for its canvas.
    setCanvas(canvas);

    auto *timeScale = new QwtDateScaleDraw(Qt::LocalTime);
    // Day and month in figures, as the rest of the program writes dates.
    timeScale->setDateFormat(QwtDate::Millisecond, QStringLiteral("hh:mm:ss.zzz"));
    timeScale->setDateFormat(QwtDate::Second, QStringLiteral("hh:mm:ss\ndd/MM"));
    timeScale->setDateFormat(QwtDate::Minute, QStringLiteral("hh:mm\ndd/MM"));
    timeScale->setDateFormat(QwtDate::Hour, QStringLiteral("hh:mm\ndd/MM"));
    timeScale->setDateFormat(QwtDate::Day, QStringLiteral("dd/MM"));
    timeScale->setDateFormat(QwtDate::Week, QStringLiteral("dd/MM"));
    timeScale->setDateFormat(QwtDate::Month, QStringLiteral("MM/yyyy"));
    timeScale->setDateFormat(QwtDate::Year, QStringLiteral("yyyy"));
    setAxisScaleDraw(QwtPlot::xBottom, timeScale);
    // The engine places the ticks and the scale draw labels them, so both need the same time zone;
    // otherwise day ticks would not fall on local midnight.
    setAxisScaleEngine(QwtPlot::xBottom, new QwtDateScaleEngine(Qt::LocalTime));
    setAxisTitle(QwtPlot::yLeft, QStringLiteral("ºC"));
    auto *legend = new QwtLegend;
    // Sixteen sensors in one row would make the window wider than a laptop's screen.
    legend->setMaxColumns(6);
    insertLegend(legend, QwtPlot::BottomLegend);

    auto *grid = new QwtPlotGrid;
    grid->setMajorPen(QColor(220, 220, 220), 0, Qt::DotLine);
    grid->attach(this);

    m_zoomer = new QwtPlotZoomer(canvas);
    m_zoomer->setRubberBandPen(QPen(Qt::darkGray, 1, Qt::DashLine));
    // The zoomer's own position label is off because TimePicker already shows one.
    m_zoomer->setTrackerMode(QwtPicker::AlwaysOff);
    m_panner = new QwtPlotPanner(canvas);
    m_panner->setMouseButton(Qt::MiddleButton);
    // A pan is a view of its own: the zoom stack takes it, so a live refresh
    // keeps it and the right button goes back to what was shown before.
    QObject::connect(m_panner, &QwtPanner::panned, this, [this] {
        // QwtPlotPanner connects its own slot to this signal in its constructor, so the axes have
        // already moved when this runs and the bounds read here are those after the pan.
        const QwtScaleDiv &x = axisScaleDiv(QwtPlot::xBottom);
        const QwtScaleDiv &y = axisScaleDiv(QwtPlot::yLeft);
        m_zoomer->zoom(QRectF(QPointF(x.lowerBound(), y.lowerBound()), QPointF(x.upperBound(), y.upperBound())).normalized());
    });
    m_magnifier = new QwtPlotMagnifier(canvas);
    // By default the magnifier takes the right button, which the zoomer needs for stepping back;
    // the wheel and the keys still magnify.
    m_magnifier->setMouseButton(Qt::NoButton);
    m_picker = new TimePicker(this);
}

// Curves, markers and grid need no delete here: QwtPlot deletes the items still attached to it.
TrendPlot::~TrendPlot() = default;

bool TrendPlot::zoomed() const
{
    // Index 0 is the base that setData sets; a zoom or a pan pushes a rectangle above it.
    return m_zoomer->zoomRectIndex() > 0;
}

std::pair<Millis, Millis> TrendPlot::shownSpan() const
{
    const QwtInterval x = axisInterval(QwtPlot::xBottom).normalized();
    // Whole milliseconds that the plot shows, none outside what was read.
    const Millis from = std::max(m_data.from, static_cast<Millis>(std::ceil(x.minValue())));
    const Millis to = std::min(m_data.to, static_cast<Millis>(std::floor(x.maxValue())));
    // A view wholly outside the data, or narrower than a millisecond, leaves no whole millisecond
    // and gives the full range instead. For data from 0 to 5000, an axis from 1000.4 to 2000.7
    // gives 1001 to 2000.
    return from <= to ? std::make_pair(from, to) : std::make_pair(m_data.from, m_data.to);
}

// Deleting a plot item also detaches it from the plot. The lists are emptied afterwards so that
// the next call does not delete the same pointers again.
void TrendPlot::clearItems()
{
    for (QwtPlotCurve *c : m_sensorCurves)
        delete c;
    for (QwtPlotCurve *c : m_setpointCurves)
        delete c;
    for (QwtPlotMarker *m : m_markers)
        delete m;
    m_sensorCurves.clear();
    m_setpointCurves.clear();
    m_markers.clear();
}

void TrendPlot::setData(TrendData data, bool keepZoom)
{
    const bool wasAutoReplot = autoReplot();
    // Without this, each attach below could trigger a redraw of a half-built plot. The former
    // setting is restored at the end.
    setAutoReplot(false);
    clearItems();
    m_data = std::move(data);

    // These start crossed over, so low <= high further down is true only once some value has been
    // seen.
    double low = 1e9, high = -1e9;
    for (std::size_t i = 0; i < m_data.series.size(); ++i) {
        const Series &s = m_data.series[i];
        const QString title = QStringLiteral("%1 S%2").arg(relayName(s.relay)).arg(s.sensor);
        QPen pen(sensorColor(static_cast<int>(i)), 1.5);
        // A gap (no reading) ends a curve; the next stretch is a new one.
        QVector<QPointF> points;
        bool titled = false;
        // Turns the points gathered so far into one curve and empties the list for the next
        // stretch. Only the first curve of a sensor enters the legend, so a sensor with gaps is
        // listed once. A lone point has no line to draw and is shown as a dot.
        auto flush = [&] {
            if (points.isEmpty())
                return;
            auto *curve = new QwtPlotCurve(title);
            curve->setPen(pen);
            curve->setPaintAttribute(QwtPlotCurve::FilterPoints, true);
            curve->setPaintAttribute(QwtPlotCurve::ClipPolygons, true);
            curve->setItemAttribute(QwtPlotItem::Legend, !titled);
            if (points.size() == 1) {
                curve->setStyle(QwtPlotCurve::NoCurve);
                curve->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(pen.color()), pen, QSize(4, 4)));
            }
            titled = true;
            curve->setSamples(points);
            curve->attach(this);
            m_sensorCurves.push_back(curve);
            points.clear();
        };
        for (const Sample &sample : s.samples) {
            if (!sample.tenths) {
                flush();
                continue;
            }
            // The value in force at the range's start is drawn from the start.
            const double x = static_cast<double>(std::max(sample.t, m_data.from));
            const double y = *sample.tenths / 10.0;
            points.append(QPointF(x, y));
            low = std::min(low, y);
            high = std::max(high, y);
        }
        // The last stretch has no gap after it to end it.
        flush();
    }

    for (const SetpointSeries &s : m_data.setpoints) {
        if (s.values.empty())
            continue;
        QVector<QPointF> points;
        for (const SetpointValue &v : s.values)
            points.append(QPointF(static_cast<double>(std::max(v.t, m_data.from)), v.tenths / 10.0));
        // The stored values mark only where a setpoint starts to hold, so the last one is carried
        // on to the end of the range; a single value thus still gives a line.
        points.append(QPointF(static_cast<double>(m_data.to), points.last().y()));
        auto *curve = new QwtPlotCurve(QStringLiteral("%1 %2 S%3")
                                           .arg(QString::fromLatin1(setpointKindName(s.kind)), relayName(s.relay))
                                           .arg(s.sensor));
        curve->setPen(QPen(setpointColor(s.kind), 1, Qt::DashLine));
        // A setpoint holds until it changes: along first, then up or down.
        curve->setStyle(QwtPlotCurve::Steps);
        curve->setCurveAttribute(QwtPlotCurve::Inverted, true);
        curve->setItemAttribute(QwtPlotItem::Legend, false);
        curve->setSamples(points);
        curve->attach(this);
        m_setpointCurves.push_back(curve);
        // Setpoints count for the vertical scale too, so a limit far above the readings stays in
        // view.
        for (const QPointF &p : points) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
    }

    // These point into m_data.events, which must not change until the markers are built.
    std::vector<const Event *> marked;
    for (const Event &e : m_data.events) {
        if (isMarked(e.kind))
            marked.push_back(&e);
    }
    const auto addMarker = [this](Millis t, const QColor &colour, Qt::PenStyle style, const QString &text) {
        auto *marker = new QwtPlotMarker;
        marker->setLineStyle(QwtPlotMarker::VLine);
        marker->setLinePen(colour, 1, style);
        marker->setXValue(static_cast<double>(t));
        QwtText label(text);
        label.setColor(colour);
        marker->setLabel(label);
        marker->setLabelOrientation(Qt::Vertical);
        marker->setLabelAlignment(Qt::AlignTop | Qt::AlignRight);
        marker->attach(this);
        m_markers.push_back(marker);
    };
    if (marked.size() <= kMaxMarkers) {
        for (const Event *e : marked)
            addMarker(e->t, eventColor(e->kind), e->on ? Qt::SolidLine : Qt::DotLine,
                      QStringLiteral("%1 %2").arg(relayName(e->relay), shortEventText(*e)));
    } else {
        // Every event is still drawn: those of each stretch as one marker
        // at the first of them, named by how many and the most telling kind.
        const Millis span = std::max<Millis>(1, m_data.to - m_data.from);
        std::size_t k = 0;
        while (k < marked.size()) {
            // Number of the stretch the event falls in. Over 3,000,000 ms each of the 300
            // stretches lasts 10,000 ms, so an event 25,000 ms after the start is in stretch 2.
            // Grouping neighbours works because the events are in time order.
            const Millis bucket = (marked[k]->t - m_data.from) * Millis(kMaxMarkers) / span;
            std::size_t end = k;
            const Event *top = marked[k];
            // The event at k matches its own stretch, so end moves on at least once and the outer
            // loop always advances.
            while (end < marked.size() && (marked[end]->t - m_data.from) * Millis(kMaxMarkers) / span == bucket) {
                // Strictly greater: among equals the earliest event names the group.
                if (severity(marked[end]->kind) > severity(top->kind))
                    top = marked[end];
                ++end;
            }
            const std::size_t n = end - k;
            if (n == 1)
                addMarker(top->t, eventColor(top->kind), top->on ? Qt::SolidLine : Qt::DotLine,
                          QStringLiteral("%1 %2").arg(relayName(top->relay), shortEventText(*top)));
            else
                addMarker(marked[k]->t, eventColor(top->kind), Qt::DashLine,
                          QStringLiteral("%1 eventos (%2 %3…)").arg(n).arg(relayName(top->relay), shortEventText(*top)));
            k = end;
        }
    }

    if (!(keepZoom && zoomed())) {
        setAxisScale(QwtPlot::xBottom, static_cast<double>(m_data.from), static_cast<double>(m_data.to));
        if (low <= high) {
            // 5% of the spread, but at least one degree, so a flat curve still gets an axis with
            // some height. Values from 20 to 80 give 17 to 83; 40 to 44 give 39 to 45.
            const double margin = std::max(1.0, (high - low) * 0.05);
            setAxisScale(QwtPlot::yLeft, low - margin, high + margin);
        } else {
            setAxisScale(QwtPlot::yLeft, 0, 100);
        }
        replot();
        // Clears the zoom stack and takes the axes just set as its base, so it has to follow
        // setAxisScale.
        m_zoomer->setZoomBase(true);
    } else {
        // Axes and zoom stack are left alone, so a refresh changes the curves under the view the
        // user chose.
        replot();
    }
    setAutoReplot(wasAutoReplot);
}

QString TrendPlot::readOut(double x) const
{
    const Millis t = static_cast<Millis>(x);
    QStringList parts{localTimeText(t)};
    for (std::size_t i = 0; i < m_data.series.size(); ++i) {
        const Series &s = m_data.series[i];
        // The latest sample at or before t, not one interpolated between neighbours; a gap or a
        // time before the first sample shows as dashes.
        const std::optional<int> v = m_data.valueAt(i, t);
        parts << QStringLiteral("%1 S%2: %3")
                     .arg(relayName(s.relay))
                     .arg(s.sensor)
                     .arg(v ? tenthsCsvText(*v, {QLatin1Char(','), QLatin1Char('.')}) + QStringLiteral(" ºC")
                            : QStringLiteral("---"));
    }
    return parts.join(QStringLiteral("   "));
}

} // namespace history

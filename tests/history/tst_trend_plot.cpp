// The trend's plot on its own: sixteen sensors fit a laptop's screen in
// colours of their own, more events than markers are all still drawn, and a
// pan with the middle button is kept like a zoom.
#include <QtTest>

#include <qwt_plot_canvas.h>
#include <qwt_plot_marker.h>
#include <qwt_scale_div.h>

#include <QSet>

#include "TrendPlot.h"

using namespace history;

namespace {

constexpr Millis Hour = 3600 * 1000;

TrendData sixteenSensors(Millis from)
{
    TrendData data;
    data.from = from;
    data.to = from + 8 * Hour;
    const int relays[][2] = {{3, 3}, {5, 4}, {7, 9}};
    for (const auto &r : relays) {
        for (int s = 1; s <= r[1]; ++s) {
            Series series;
            series.relay = r[0];
            series.sensor = s;
            for (Millis t = data.from; t <= data.to; t += Hour)
                series.samples.push_back({t, 600 + 10 * s});
            data.series.push_back(series);
        }
    }
    return data;
}

} // namespace

class TestTrendPlot : public QObject
{
    Q_OBJECT

private slots:
    void sixteenSensors_fitALaptopInColoursOfTheirOwn()
    {
        QSet<QRgb> colours;
        for (int i = 0; i < 16; ++i)
            colours.insert(sensorColor(i).rgb());
        QCOMPARE(colours.size(), 16);
        TrendPlot plot;
        plot.setData(sixteenSensors(1'700'000'000'000), false);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        QVERIFY2(plot.minimumSizeHint().width() <= 1000, qPrintable(QString::number(plot.minimumSizeHint().width())));
    }

    // Twice as many events as markers: each event is in one marker, and
    // the marker of a trip among alarms names the trip.
    void manyEvents_allDrawnInAtMostTheMarkerLimit()
    {
        TrendData data = sixteenSensors(1'700'000'000'000);
        const int count = 600;
        for (int k = 0; k < count; ++k) {
            Event e;
            e.t = data.from + Millis(k) * (data.to - data.from) / count;
            e.relay = 7;
            e.kind = k == 1 ? EventKind::Trip : EventKind::Alarm;
            e.sensor = 1;
            e.on = k % 2 == 0;
            data.events.push_back(e);
        }
        TrendPlot plot;
        plot.setData(data, false);
        QVERIFY(plot.markerCount() <= 300);
        int drawn = 0;
        bool tripNamed = false;
        for (QwtPlotItem *item : plot.itemList(QwtPlotItem::Rtti_PlotMarker)) {
            const QString text = static_cast<QwtPlotMarker *>(item)->label().text();
            static const QRegularExpression many(R"(^(\d+) eventos)");
            const auto m = many.match(text);
            drawn += m.hasMatch() ? m.captured(1).toInt() : 1;
            tripNamed = tripNamed || (text.contains("Desligamento") && text.contains("eventos"));
        }
        QCOMPARE(drawn, count);
        QVERIFY(tripNamed);
        // The oldest event is drawn too, not only the newest.
        double first = 1e300;
        for (QwtPlotItem *item : plot.itemList(QwtPlotItem::Rtti_PlotMarker))
            first = std::min(first, static_cast<QwtPlotMarker *>(item)->xValue());
        QCOMPARE(first, double(data.from));
    }

    // Zoomed in, then moved with the middle button: a refresh keeps the
    // moved view.
    void middleButtonPan_keptByARefresh()
    {
        TrendPlot plot;
        plot.resize(800, 500);
        const TrendData data = sixteenSensors(1'700'000'000'000);
        plot.setData(data, false);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        QWidget *canvas = plot.canvas();
        const QPoint from(canvas->width() / 2, canvas->height() / 2);
        const QPoint to = from + QPoint(120, 0);
        QTest::mousePress(canvas, Qt::MiddleButton, Qt::NoModifier, from);
        for (int k = 1; k <= 6; ++k) {
            QMouseEvent move(QEvent::MouseMove, from + (to - from) * k / 6, Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &move);
        }
        QTest::mouseRelease(canvas, Qt::MiddleButton, Qt::NoModifier, to);
        QTRY_VERIFY(plot.zoomed());
        const double left = plot.axisScaleDiv(QwtPlot::xBottom).lowerBound();
        QVERIFY(left < double(data.from));  // moved to earlier times
        plot.setData(data, true);
        QCOMPARE(plot.axisScaleDiv(QwtPlot::xBottom).lowerBound(), left);
    }
};

QTEST_MAIN(TestTrendPlot)
#include "tst_trend_plot.moc"

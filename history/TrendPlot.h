#pragma once

// The trend's plot: temperatures against local time, setpoints as dashed
// steps, events as vertical markers; zoom with a dragged rectangle (right
// button: back), pan with the middle button, scale with the wheel, and a
// cursor that reads out the time and each curve's value under it.

#include <qwt_plot.h>

#include <QString>

#include <functional>
#include <vector>

#include "TrendData.h"
#include "TrendView.h"

class QwtPlotCurve;
class QwtPlotMarker;
class QwtPlotPanner;
class QwtPlotMagnifier;
class QwtPlotPicker;
class QwtPlotZoomer;

namespace history {

class TrendPlot : public QwtPlot, public TrendView
{
public:
    explicit TrendPlot(QWidget *parent = nullptr);
    ~TrendPlot() override;

    QWidget *widget() override { return this; }
    void setData(TrendData data, bool keepZoom) override;
    const TrendData &data() const override { return m_data; }
    bool zoomed() const override;
    std::pair<Millis, Millis> shownSpan() const override;
    QString readOut(double x) const override;
    void setReadOutHandler(std::function<void(const QString &)> handler) override { onReadOut = std::move(handler); }
    std::function<void(const QString &)> onReadOut;

    // The curves of sensor series (one per unbroken stretch).
    int sensorCurveCount() const override { return static_cast<int>(m_sensorCurves.size()); }
    int setpointCurveCount() const override { return static_cast<int>(m_setpointCurves.size()); }
    int markerCount() const override { return static_cast<int>(m_markers.size()); }

private:
    void clearItems();

    TrendData m_data;
    std::vector<QwtPlotCurve *> m_sensorCurves;
    std::vector<QwtPlotCurve *> m_setpointCurves;
    std::vector<QwtPlotMarker *> m_markers;
    QwtPlotZoomer *m_zoomer = nullptr;
    QwtPlotPanner *m_panner = nullptr;
    QwtPlotMagnifier *m_magnifier = nullptr;
    QwtPlotPicker *m_picker = nullptr;
};

QColor sensorColor(int index);

} // namespace history

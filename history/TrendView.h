#pragma once

// The plot of a trend window, as the window sees it. The plot itself
// (TrendPlot, drawn with Qwt) lives in the trend plot library
// (libtk_trendplot.so), loaded when the first trend window opens: a run
// that never opens one never maps Qwt or what it pulls in.

#include <QString>

#include <functional>
#include <utility>

#include "TrendData.h"

class QWidget;

namespace history {

class TrendView
{
public:
    virtual ~TrendView() = default;

    // The widget to lay out; its parent owns it, and this view with it.
    virtual QWidget *widget() = 0;

    // Shows data; with keepZoom the user's zoom stays (a live update).
    virtual void setData(TrendData data, bool keepZoom) = 0;
    virtual const TrendData &data() const = 0;
    virtual bool zoomed() const = 0;
    // The time range the plot shows now (zoomed, moved or scaled by the
    // user), within the data's range.
    virtual std::pair<Millis, Millis> shownSpan() const = 0;
    // Time and values at x (ms since 1970), one line, as the cursor shows them.
    virtual QString readOut(double x) const = 0;
    // Called with readOut() while the mouse moves over the plot.
    virtual void setReadOutHandler(std::function<void(const QString &)> handler) = 0;

    // What is drawn, for tests.
    virtual int sensorCurveCount() const = 0;
    virtual int setpointCurveCount() const = 0;
    virtual int markerCount() const = 0;
};

// The plot for a new trend window, a child of `parent`. When the library
// cannot be loaded, a plain label saying so and why stands in for it (the
// window still lists, reads and exports the data).
TrendView *createTrendView(QWidget *parent);

// The functions of the history that the plot calls, handed to the library
// when it is loaded (the program exports none of its own symbols).
struct TrendPlotServices {
    QString (*relayName)(int relay);
    QString (*eventSubjectText)(const Event &e);
    QString (*localTimeText)(Millis t);
    QString (*tenthsCsvText)(int tenths, const CsvFormat &format);
    const char *(*eventKindName)(EventKind kind);
    const char *(*setpointKindName)(SetpointKind kind);
    std::optional<int> (TrendData::*valueAt)(std::size_t i, Millis t) const;
};

} // namespace history

// The library's one entry point, looked up by name once it is loaded.
extern "C" history::TrendView *tk_trend_plot_create(QWidget *parent, const history::TrendPlotServices &services);
using TkTrendPlotCreateFunction = history::TrendView *(*)(QWidget *, const history::TrendPlotServices &);
inline constexpr const char *TkTrendPlotCreateSymbol = "tk_trend_plot_create";

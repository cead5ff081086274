/*
 * Resolves the plot library's creating function on first use and makes each trend window's plot
 * with it, handing over pointers to the history functions the plot calls. If there is no such
 * function, the window gets a label that takes data like a plot but draws nothing.
 */
#include "TrendView.h"

#include <QLabel>

#include "HistoryStore.h"
#include "PluginLibrary.h"

namespace history {

namespace {

// Stands in for the plot when its library cannot be loaded: says so, and
// keeps the data so that the window still exports what it would show.
class MissingTrendView : public QLabel, public TrendView
{
public:
    MissingTrendView(QWidget *parent, const QString &why)
        : QLabel(QStringLiteral("Gráfico indisponível: %1").arg(why), parent)
    {
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
    }
    QWidget *widget() override { return this; }
    void setData(TrendData data, bool) override { m_data = std::move(data); }
    const TrendData &data() const override { return m_data; }
    bool zoomed() const override { return false; }
    // This is the data's own range, so TrendWindow::exportRange finds both ends equal and exports
    // the whole range as not zoomed.
    std::pair<Millis, Millis> shownSpan() const override { return {m_data.from, m_data.to}; }
    QString readOut(double) const override { return QString(); }
    void setReadOutHandler(std::function<void(const QString &)>) override {}
    int sensorCurveCount() const override { return 0; }
    int setpointCurveCount() const override { return 0; }
    int markerCount() const override { return 0; }

private:
    TrendData m_data;
};

} // namespace

TrendView *createTrendView(QWidget *parent)
{
    // Both statics are set up on the first call only: a failed load is not tried again, and later
    // windows show the same stored reason.
    static QString error;
    static const TkTrendPlotCreateFunction create = reinterpret_cast<TkTrendPlotCreateFunction>(
        loadPluginSymbol(QStringLiteral("libtk_trendplot.so"), QStringLiteral(TK_TRENDPLOT_PLUGIN_PATH),
                         TkTrendPlotCreateSymbol, &error));
    if (!create)
        return new MissingTrendView(parent, error);
    static const TrendPlotServices services{&relayName,      &eventSubjectText, &localTimeText,
                                            &tenthsCsvText,  &eventKindName,    &setpointKindName,
                                            &TrendData::valueAt};
    return create(parent, services);
}

} // namespace history

// The trend plot library's entry point (see TrendView.h). The plot calls a
// few functions of the history; here they forward to the program's own,
// handed over at the first creation, so that the library carries no second
// copy of the history or of the register tables behind it.
#include "TrendPlot.h"

namespace {

history::TrendPlotServices s_services{};

} // namespace

namespace history {

QString relayName(int relay)
{
    return s_services.relayName(relay);
}

QString eventSubjectText(const Event &e)
{
    return s_services.eventSubjectText(e);
}

QString localTimeText(Millis t)
{
    return s_services.localTimeText(t);
}

QString tenthsCsvText(int tenths, const CsvFormat &format)
{
    return s_services.tenthsCsvText(tenths, format);
}

const char *eventKindName(EventKind kind)
{
    return s_services.eventKindName(kind);
}

const char *setpointKindName(SetpointKind kind)
{
    return s_services.setpointKindName(kind);
}

std::optional<int> TrendData::valueAt(std::size_t i, Millis t) const
{
    return (this->*s_services.valueAt)(i, t);
}

} // namespace history

extern "C" Q_DECL_EXPORT history::TrendView *tk_trend_plot_create(QWidget *parent,
                                                                   const history::TrendPlotServices &services)
{
    s_services = services;
    return new history::TrendPlot(parent);
}

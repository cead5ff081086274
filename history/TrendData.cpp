#include "TrendData.h"

#include <algorithm>
#include <limits>

#include "HistoryStore.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"

namespace history {

std::optional<int> TrendData::valueAt(std::size_t i, Millis t) const
{
    if (i >= series.size())
        return std::nullopt;
    const std::vector<Sample> &samples = series[i].samples;
    auto after = std::upper_bound(samples.begin(), samples.end(), t,
                                  [](Millis value, const Sample &s) { return value < s.t; });
    if (after == samples.begin())
        return std::nullopt;
    return std::prev(after)->tenths;
}

std::vector<SetpointKind> setpointKindsOf(int relay)
{
    switch (relay) {
    case EQ_TK3:
        return {SetpointKind::Alarm, SetpointKind::Trip};
    case EQ_TK4:
        return {SetpointKind::Alarm, SetpointKind::Trip, SetpointKind::Ventilation1};
    case EQ_TK9:
        return {SetpointKind::Alarm, SetpointKind::Trip, SetpointKind::Ventilation1, SetpointKind::Ventilation2};
    default:
        return {};
    }
}

int sensorCountOf(int relay)
{
    const RelayModel *m = findRelayModel(relay);
    return m ? m->sensorCount : 0;
}

TrendData loadTrend(HistoryStore &store, const std::vector<SensorKey> &sensors, Millis from, Millis to,
                    bool withSetpoints, bool withEvents)
{
    TrendData data;
    data.from = from;
    data.to = to;
    std::vector<int> relays;
    const Millis bucket = to - from > kWholeRangeMs ? (to - from) / kTrendBuckets : 0;
    for (const SensorKey &key : sensors) {
        data.series.push_back({key.relay, key.sensor,
                               bucket ? store.sampleExtremes(key.relay, key.sensor, from, to, bucket)
                                      : store.samples(key.relay, key.sensor, from, to)});
        if (std::find(relays.begin(), relays.end(), key.relay) == relays.end())
            relays.push_back(key.relay);
        if (withSetpoints) {
            for (SetpointKind kind : setpointKindsOf(key.relay))
                data.setpoints.push_back({key.relay, kind, key.sensor, store.setpoints(key.relay, kind, key.sensor, from, to)});
        }
    }
    if (withEvents && !relays.empty()) {
        EventFilter filter;
        filter.from = from;
        filter.to = to;
        filter.relays = relays;
        // Every event of the range: the plot draws them all, grouped when many.
        filter.limit = std::numeric_limits<int>::max();
        data.events = store.events(filter);
        std::reverse(data.events.begin(), data.events.end());
    }
    return data;
}

} // namespace history

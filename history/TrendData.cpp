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
    // Finds the first sample later than t, so the one before it is in force; a sample exactly at t
    // counts. With samples at 10, 20 and 30, t = 20 gives the second and t = 5 gives none. The
    // samples must be sorted by time.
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

Millis trendBucketMs(Millis from, Millis to)
{
    if (to - from <= kWholeRangeMs)
        return 0;
    const Millis exact = (to - from) / kTrendBuckets;
    // Rounded up to a step of at most 1/128 of it (at most 16 buckets
    // fewer): the end of a live range moves at every refresh, and with the
    // exact width every boundary would move with it, so that each refresh
    // would read the whole range again. Rounded, the boundaries hold until
    // the range grew by kTrendBuckets steps (about a day and a half on a
    // year) and a refresh folds the new rows into the last buckets.
    Millis step = 1;
    while (step * 2 <= exact / 128)
        step *= 2;
    return (exact + step - 1) / step * step;
}

TrendData loadTrend(HistoryStore &store, const std::vector<SensorKey> &sensors, Millis from, Millis to,
                    bool withSetpoints, bool withEvents)
{
    return refreshTrend(store, TrendData{}, sensors, from, to, withSetpoints, withEvents);
}

TrendData refreshTrend(HistoryStore &store, TrendData shown, const std::vector<SensorKey> &sensors, Millis from,
                       Millis to, bool withSetpoints, bool withEvents)
{
    const Millis bucket = trendBucketMs(from, to);
    // The fold of a series depends only on its start, its buckets and the
    // rows it saw; the recorder stores each series' rows in time order, so
    // the rows after the last one seen are all that a reading anew would add.
    bool goesOn = shown.from == from && to >= shown.to && shown.series.size() == sensors.size()
                  && shown.folds.size() == sensors.size();
    for (std::size_t i = 0; goesOn && i < sensors.size(); ++i) {
        goesOn = shown.series[i].relay == sensors[i].relay && shown.series[i].sensor == sensors[i].sensor
                 && shown.folds[i].from() == from && shown.folds[i].bucketMs() == bucket;
    }
    TrendData data;
    data.from = from;
    data.to = to;
    if (goesOn) {
        data.series = std::move(shown.series);
        data.folds = std::move(shown.folds);
    } else {
        for (const SensorKey &key : sensors) {
            // The value in force at the start, then the range's rows.
            data.series.push_back({key.relay, key.sensor, store.samples(key.relay, key.sensor, from, from - 1)});
            data.folds.emplace_back(from, bucket);
        }
    }
    std::vector<int> relays;
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        const SensorKey &key = sensors[i];
        store.foldSamples(key.relay, key.sensor, to, data.folds[i], data.series[i].samples);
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

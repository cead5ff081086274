#pragma once

// What a trend shows for a time range: the chosen sensors' samples, the
// setpoints in force over the range and the events of their relays, read
// from the history in one go (no widget here, so the read can be measured
// and tested on its own).

#include <optional>
#include <utility>
#include <vector>

#include "HistoryCsv.h"
#include "HistoryStore.h"
#include "HistoryTypes.h"

namespace history {

struct SensorKey {
    int relay = 0;
    int sensor = 0;
    bool operator==(const SensorKey &o) const { return relay == o.relay && sensor == o.sensor; }
};

struct SetpointSeries {
    int relay = 0;
    SetpointKind kind = SetpointKind::Alarm;
    int sensor = 0;
    std::vector<SetpointValue> values;
};

struct TrendData {
    Millis from = 0;
    Millis to = 0;
    std::vector<Series> series;
    std::vector<SetpointSeries> setpoints;
    std::vector<Event> events;  // oldest first
    // How each series was read, for a refresh that reads only what came since.
    std::vector<ExtremesFold> folds;

    // The value of series i in force at t (none before its first sample and in a gap).
    std::optional<int> valueAt(std::size_t i, Millis t) const;
};

// The setpoint families of a relay model.
std::vector<SetpointKind> setpointKindsOf(int relay);
// The sensors of a relay model.
int sensorCountOf(int relay);

// Ranges up to this long are read whole; longer ones as the extremes of
// about kTrendBuckets buckets, about what a plot can show across its width.
inline constexpr Millis kWholeRangeMs = 7LL * 24 * 3600 * 1000 + 60 * 1000;
inline constexpr int kTrendBuckets = 2000;

// The bucket width of [from, to]; 0: read whole.
Millis trendBucketMs(Millis from, Millis to);

TrendData loadTrend(HistoryStore &store, const std::vector<SensorKey> &sensors, Millis from, Millis to,
                    bool withSetpoints, bool withEvents);
// What loadTrend reads, from the trend shown: when that was read from the
// same start into the same buckets (a live "Tudo"), only the rows after the
// last ones it read are read, and folded into its last buckets; otherwise
// the range is read whole again. Setpoints and events are read again.
TrendData refreshTrend(HistoryStore &store, TrendData shown, const std::vector<SensorKey> &sensors, Millis from,
                       Millis to, bool withSetpoints, bool withEvents);

} // namespace history

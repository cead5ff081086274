#pragma once

// The transformer's thermal duty over a period, from the history: per sensor
// the daily minimum, mean and maximum, the time above each setpoint, how
// often and how long each protection function and ventilation group was on,
// and the insulation's ageing by the loading guide's relative ageing rate
// (IEC 60076-7). Stretches without a reading are left out and reported as
// coverage: a gap is never taken for a cold or a hot transformer.

#include <QString>

#include <optional>
#include <vector>

#include "HistoryTypes.h"

namespace history {

enum class Paper { NormalKraft, ThermallyUpgraded };

// The paper's relative ageing rate at a hot-spot temperature in °C: 1 at
// 98 °C for normal kraft paper (doubling every 6 K), 1 at 110 °C for
// thermally upgraded paper.
double relativeAgeingRate(double hotSpotC, Paper paper);

// A stored value holds until the next one, but no longer than this: the
// recorder stores every sensor at least once a minute, so a longer silence
// is a reading lost, not a steady temperature.
inline constexpr Millis LongestHoldMs = 5 * 60 * 1000;

// A stretch of known temperature.
struct Stretch {
    Millis from = 0;
    Millis to = 0;
    int tenths = 0;
};

// The stretches of one sensor's samples inside [from, to] (the first sample
// may lie before from: it is the value in force there), gaps left out.
std::vector<Stretch> knownStretches(const std::vector<Sample> &samples, Millis from, Millis to);

// How hot the winding's hot spot is taken to be from a sensor's reading.
struct HotSpotModel {
    // The sensor measures the hot spot itself (a winding sensor or an
    // image); otherwise it measures the top oil, and the hot spot is
    // estimated as the oil plus the rise below, as at rated load (no load
    // current is known).
    bool measured = true;
    double riseAboveOilK = 26.0;
    Paper paper = Paper::NormalKraft;
    double hotSpotC(int tenths) const { return tenths / 10.0 + (measured ? 0.0 : riseAboveOilK); }
};

struct DayDuty {
    Millis start = 0;  // local midnight
    Millis coveredMs = 0;
    std::optional<int> minTenths;
    std::optional<int> maxTenths;
    double meanTenths = 0;
    double lossOfLifeHours = 0;  // equivalent hours at the reference temperature
};

struct TemperatureDuty {
    Millis periodMs = 0;
    Millis coveredMs = 0;
    std::optional<int> minTenths;
    std::optional<int> maxTenths;
    double meanTenths = 0;  // weighted by time
    double lossOfLifeHours = 0;
    Millis above110Ms = 0;  // hot spot above 110, 120 and 140 °C
    Millis above120Ms = 0;
    Millis above140Ms = 0;
    std::vector<DayDuty> days;  // each local day the period touches
    // Share of the period with a reading, 0 to 1.
    double coverage() const { return periodMs > 0 ? double(coveredMs) / double(periodMs) : 0.0; }
};

TemperatureDuty temperatureDuty(const std::vector<Sample> &samples, Millis from, Millis to, const HotSpotModel &hotSpot);

// Time in [from, to] with a reading above the setpoint in force at its time
// (setpoint values oldest first, the first one in force from the start).
Millis timeAbove(const std::vector<Stretch> &stretches, const std::vector<SetpointValue> &setpoint);

// A function's operations and time on in [from, to], from its on/off events
// (one kind and sensor, oldest first; some may lie before from). An "on"
// counts until its "off", the end of the period, or the first of the
// interruptions (polling paused or stopped, times oldest first) after it,
// whichever comes first: nothing is known of the relay past those.
struct FunctionDuty {
    int operations = 0;  // off-to-on changes inside the period
    Millis onMs = 0;
};

FunctionDuty functionDuty(const std::vector<Event> &events, Millis from, Millis to,
                          const std::vector<Millis> &interruptions = {});

// "dados de 97 % do período"
QString coverageText(double coverage);

} // namespace history

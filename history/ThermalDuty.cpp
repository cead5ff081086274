/*
 * Reduces one sensor's samples and one function's on/off events to times, extremes and insulation
 * ageing over a period. knownStretches turns samples into ordered, non-overlapping intervals of
 * constant value; temperatureDuty calls it, cuts the intervals at local midnights and adds each
 * piece to a tally of the whole period and one of its day. timeAbove takes such intervals
 * ready-made, while functionDuty works on events alone. Nothing here sorts its input, so it must
 * come oldest first.
 */
#include "ThermalDuty.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace history {

namespace {

constexpr double MsPerHour = 3600.0 * 1000.0;

Millis localMidnight(Millis t)
{
    return QDateTime::fromMSecsSinceEpoch(t).date().startOfDay().toMSecsSinceEpoch();
}

// Steps by calendar date, not by 24 h: a local day lasts 23 or 25 hours when the clocks change,
// and a fixed step would drift off midnight.
Millis nextLocalMidnight(Millis t)
{
    return QDateTime::fromMSecsSinceEpoch(t).date().addDays(1).startOfDay().toMSecsSinceEpoch();
}

// Running minimum, maximum, time-weighted sum and ageing of stretches.
struct Tally {
    Millis coveredMs = 0;
    std::optional<int> minTenths;
    std::optional<int> maxTenths;
    double tenthsMs = 0;
    double lossOfLifeHours = 0;

    // Each stretch weighs by its length: 60.0 °C for 1 h and 70.0 °C for 3 h give a mean of 67.5
    // °C. Ageing is rate times hours: 30 min at rate 4 adds 2 h.
    void add(const Stretch &s, double rate)
    {
        const Millis ms = s.to - s.from;
        coveredMs += ms;
        minTenths = minTenths ? std::min(*minTenths, s.tenths) : s.tenths;
        maxTenths = maxTenths ? std::max(*maxTenths, s.tenths) : s.tenths;
        tenthsMs += double(s.tenths) * double(ms);
        lossOfLifeHours += rate * double(ms) / MsPerHour;
    }
    // The 0 without coverage is no temperature; check coveredMs before showing it.
    double mean() const { return coveredMs > 0 ? tenthsMs / double(coveredMs) : 0.0; }
};

} // namespace

double relativeAgeingRate(double hotSpotC, Paper paper)
{
    // 110 °C gives 2^(12/6) = 4, and 92 °C gives 0.5.
    if (paper == Paper::NormalKraft)
        return std::pow(2.0, (hotSpotC - 98.0) / 6.0);
    // At 110 °C the two terms cancel and the rate is 1; 120 °C gives about 2.7.
    return std::exp(15000.0 / (110.0 + 273.0) - 15000.0 / (hotSpotC + 273.0));
}

std::vector<Stretch> knownStretches(const std::vector<Sample> &samples, Millis from, Millis to)
{
    std::vector<Stretch> out;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const Sample &s = samples[k];
        if (!s.tenths)
            continue;
        // The next sample ends the hold even when it has no reading. With 50.0 °C at 0 and 1 min,
        // an empty sample at 2 min and 51.0 °C at 10 min as the last, the result is 50.0 from 0 to
        // 2 min and 51.0 from 10 to 15 min.
        Millis end = s.t + LongestHoldMs;
        if (k + 1 < samples.size())
            end = std::min(end, samples[k + 1].t);
        const Millis a = std::max(s.t, from);
        const Millis b = std::min(end, to);
        if (b <= a)
            continue;
        // One value held across several samples is one stretch.
        if (!out.empty() && out.back().to == a && out.back().tenths == *s.tenths)
            out.back().to = b;
        else
            out.push_back({a, b, *s.tenths});
    }
    return out;
}

TemperatureDuty temperatureDuty(const std::vector<Sample> &samples, Millis from, Millis to, const HotSpotModel &hotSpot)
{
    TemperatureDuty duty;
    duty.periodMs = std::max<Millis>(0, to - from);
    const std::vector<Stretch> stretches = knownStretches(samples, from, to);
    Tally whole;
    // Days in order; every stretch is cut at local midnights.
    for (Millis day = localMidnight(from); day < to; day = nextLocalMidnight(day)) {
        DayDuty d;
        d.start = day;
        duty.days.push_back(d);
    }
    std::vector<Tally> days(duty.days.size());
    std::size_t dayIndex = 0;
    for (const Stretch &whole_stretch : stretches) {
        Stretch piece = whole_stretch;
        while (piece.from < piece.to) {
            // The stretches come in time order, so dayIndex moves forward and is not reset between
            // them.
            while (dayIndex + 1 < duty.days.size() && duty.days[dayIndex + 1].start <= piece.from)
                ++dayIndex;
            const Millis dayEnd = dayIndex + 1 < duty.days.size() ? duty.days[dayIndex + 1].start : to;
            Stretch part{piece.from, std::min(piece.to, dayEnd), piece.tenths};
            const double hot = hotSpot.hotSpotC(part.tenths);
            const double rate = relativeAgeingRate(hot, hotSpot.paper);
            whole.add(part, rate);
            days[dayIndex].add(part, rate);
            const Millis ms = part.to - part.from;
            // The limits overlap: 125 °C counts both above 110 and above 120.
            if (hot > 110.0)
                duty.above110Ms += ms;
            if (hot > 120.0)
                duty.above120Ms += ms;
            if (hot > 140.0)
                duty.above140Ms += ms;
            piece.from = part.to;
        }
    }
    duty.coveredMs = whole.coveredMs;
    duty.minTenths = whole.minTenths;
    duty.maxTenths = whole.maxTenths;
    duty.meanTenths = whole.mean();
    duty.lossOfLifeHours = whole.lossOfLifeHours;
    for (std::size_t k = 0; k < days.size(); ++k) {
        duty.days[k].coveredMs = days[k].coveredMs;
        duty.days[k].minTenths = days[k].minTenths;
        duty.days[k].maxTenths = days[k].maxTenths;
        duty.days[k].meanTenths = days[k].mean();
        duty.days[k].lossOfLifeHours = days[k].lossOfLifeHours;
    }
    return duty;
}

Millis timeAbove(const std::vector<Stretch> &stretches, const std::vector<SetpointValue> &setpoint)
{
    if (setpoint.empty())
        return 0;
    Millis total = 0;
    for (const Stretch &s : stretches) {
        // The setpoint values in force during the stretch, each from its time.
        Millis at = s.from;
        while (at < s.to) {
            // next is strictly later than at, so the loop advances and ends.
            auto next = std::upper_bound(setpoint.begin(), setpoint.end(), at,
                                         [](Millis t, const SetpointValue &v) { return t < v.t; });
            const int inForce = next == setpoint.begin() ? setpoint.front().tenths : std::prev(next)->tenths;
            const Millis until = next == setpoint.end() ? s.to : std::min(s.to, next->t);
            if (s.tenths > inForce)
                total += until - at;
            at = until;
        }
    }
    return total;
}

FunctionDuty functionDuty(const std::vector<Event> &events, Millis from, Millis to, const std::vector<Millis> &interruptions)
{
    FunctionDuty duty;
    std::optional<Millis> onSince;
    const auto close = [&](Millis at) {
        if (!onSince)
            return;
        const Millis a = std::max(*onSince, from);
        const Millis b = std::min(at, to);
        if (b > a)
            duty.onMs += b - a;
        onSince.reset();
    };
    // An open "on" ends at the first interruption after it.
    const auto interruptedBy = [&](Millis before) {
        if (!onSince)
            return;
        auto it = std::upper_bound(interruptions.begin(), interruptions.end(), *onSince);
        if (it != interruptions.end() && *it <= before)
            close(*it);
    };
    // For the period 100 to 200, with on at 80, off at 150, on at 170 and an interruption at 180,
    // onMs is 50 + 10 = 60 and operations is 1, because the first "on" came before the period.
    for (const Event &e : events) {
        if (e.t > to)
            break;
        interruptedBy(e.t);
        if (e.on && !onSince) {
            onSince = e.t;
            if (e.t >= from)
                ++duty.operations;
        } else if (!e.on) {
            close(e.t);
        }
    }
    interruptedBy(to);
    close(to);
    return duty;
}

// The small addend makes up for binary rounding: 0.29 * 100 comes out just under 29 and would
// otherwise show as 28.
QString coverageText(double coverage)
{
    // Rounded down: 99.6 % of the period is not all of it.
    return QStringLiteral("dados de %1 % do período").arg(std::floor(coverage * 100.0 + 1e-9), 0, 'f', 0);
}

} // namespace history

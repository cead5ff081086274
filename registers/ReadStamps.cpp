#include "ReadStamps.h"

#include <array>
#include <atomic>

#include "Mapa_RS485.h"

namespace {

// Nanoseconds of the system clock; 0: no answer since the last forget.
std::array<std::atomic<std::int64_t>, DEFAULT_MAX_REGISTRE> g_stamps{};
std::array<std::atomic<std::uint64_t>, DEFAULT_MAX_REGISTRE> g_counts{};

bool valid(int index)
{
    return index >= 0 && index < DEFAULT_MAX_REGISTRE;
}

} // namespace

void noteRelayRead(int index)
{
    noteRelayReadAt(index, std::chrono::system_clock::now());
}

void noteRelayReadAt(int index, std::chrono::system_clock::time_point at)
{
    if (!valid(index))
        return;
    // The count grows first: a reader that sees the new stamp sees the new count.
    ++g_counts[index];
    g_stamps[index] = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

std::optional<std::chrono::system_clock::time_point> lastRelayRead(int index)
{
    if (!valid(index))
        return std::nullopt;
    const std::int64_t ns = g_stamps[index];
    if (ns == 0)
        return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
}

std::uint64_t relayReadCount(int index)
{
    return valid(index) ? g_counts[index].load() : 0;
}

void forgetRelayReads(int first, int last)
{
    for (int index = first; index <= last; ++index) {
        if (!valid(index))
            continue;
        g_stamps[index] = 0;
        g_counts[index] = 0;
    }
}

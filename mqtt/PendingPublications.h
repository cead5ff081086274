#pragma once

// Device data recorded while the broker cannot be reached, kept in the order
// recorded with the timestamps of their readings, to be published again,
// marked historical, once the node and its devices are born again.
//
// Bounded: past `limit` entries the oldest is dropped and counted, so a
// broker gone for days costs a fixed amount of memory; what was dropped is
// still in the collector's own history. Held in memory only for now; the
// history file will back it later behind this same interface.

#include "SparkplugPayload.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class PendingPublications {
public:
    explicit PendingPublications(std::size_t limit);

    // Metrics without a timestamp get `nowMs`: the time they were recorded.
    void record(const QString &device, std::vector<sparkplug::Metric> metrics, uint64_t nowMs);

    // Hands the entries, oldest first, each metric marked historical, to
    // `publish`; stops at the first it refuses (the link went down again),
    // which stays first in line. Returns how many went.
    using Publish = std::function<bool(const QString &device, const std::vector<sparkplug::Metric> &metrics)>;
    std::size_t forward(const Publish &publish);

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    std::size_t limit() const { return m_limit; }
    // Entries dropped since construction because the queue was full.
    uint64_t dropped() const { return m_dropped; }

private:
    struct Entry {
        QString device;
        std::vector<sparkplug::Metric> metrics;
    };
    std::deque<Entry> m_entries;
    std::size_t m_limit;
    uint64_t m_dropped = 0;
};

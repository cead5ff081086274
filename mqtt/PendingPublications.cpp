/*
 * A bounded queue: record() stamps metrics and appends them at the back, forward() drains from the
 * front, and an entry leaves only once published or displaced by newer ones.
 */
#include "PendingPublications.h"

#include <algorithm>

// A limit of 0 becomes 1; with 0 the loop in record() would pop an empty deque.
PendingPublications::PendingPublications(std::size_t limit)
    : m_limit(std::max<std::size_t>(limit, 1))
{
}

void PendingPublications::record(const QString &device, std::vector<sparkplug::Metric> metrics, uint64_t nowMs)
{
    for (auto &m : metrics) {
        if (!m.timestamp)
            m.timestamp = nowMs;
        m.historical = true;
    }
    while (m_entries.size() >= m_limit) {
        m_entries.pop_front();
        ++m_dropped;
    }
    m_entries.push_back(Entry{device, std::move(metrics)});
}

std::size_t PendingPublications::forward(const Publish &publish)
{
    std::size_t sent = 0;
    while (!m_entries.empty()) {
        if (!publish(m_entries.front().device, m_entries.front().metrics))
            break;
        m_entries.pop_front();
        ++sent;
    }
    return sent;
}

#pragma once

// The frames the Modbus client sends and receives, kept for the "Tráfego"
// window in a bounded ring while someone looks: off (the default) it costs
// the client one relaxed atomic load per exchange.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct TrafficEntry {
    enum class Kind { Sent, Received, Error };
    std::uint64_t seq = 0;
    std::int64_t ms = 0;  // wall clock, ms since 1970
    Kind kind = Kind::Sent;
    bool tcp = false;
    std::vector<std::uint8_t> bytes;
    std::string text;  // Error: what went wrong; Received: why it is no answer, when it is not
};

class TrafficLog
{
public:
    static constexpr std::size_t Capacity = 5000;

    void setEnabled(bool on) { m_enabled.store(on, std::memory_order_relaxed); }
    bool enabled() const { return m_enabled.load(std::memory_order_relaxed); }

    void add(TrafficEntry::Kind kind, bool tcp, std::vector<std::uint8_t> bytes, std::string text = {});
    // The entries after seq (0: all kept), oldest first.
    std::vector<TrafficEntry> since(std::uint64_t seq) const;
    void clear();

private:
    std::atomic<bool> m_enabled{false};
    mutable std::mutex m_mutex;
    std::deque<TrafficEntry> m_entries;
    std::uint64_t m_seq = 0;
};

TrafficLog &trafficLog();

// "01 03 00 1D 00 01 D5 C4"
std::string hexText(const std::vector<std::uint8_t> &bytes);
// What a frame says: slave (unit), function, register and value or count,
// exception, CRC (RTU). request: the frame is one the master sent.
std::string describeFrame(const std::vector<std::uint8_t> &bytes, bool tcp, bool request);

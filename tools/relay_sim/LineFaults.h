#pragma once

// What the line does to the relays' answers on their way to the master: late
// answers, a foreign address, a spoilt checksum, garbage after the frame, a
// gateway that hangs up. No I/O here; the program sends what these build.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "SimBus.h"

struct LineFaults {
    int delayMs = 0;      // every answer leaves this late
    int wrongSlave = 0;   // RTU slave address / TCP unit identifier of every answer; 0: the one asked
    int trailing = 0;     // garbage bytes after every RTU answer
    int closeAfter = 0;   // TCP: the gateway closes a connection after this many answers
    int badCrcEvery = 0;  // every Nth RTU answer carries a wrong checksum
};

// The RTU frame of one answer (slave + PDU, as SimBus gives it) as it goes on
// the line. answerNumber counts the line's answers from 1.
Bytes rtuAnswerFrame(const Bytes &answer, const LineFaults &faults, long answerNumber);

constexpr std::size_t MBAP_HEADER_LENGTH = 7;  // transaction, protocol, length, unit

// Length of the Modbus TCP frame that starts these bytes: 0 while more bytes
// are needed to tell, -1 when the header cannot start a request (the stream
// has lost its framing).
int mbapFrameLength(const std::uint8_t *data, std::size_t available);

// The gateway's answer to the request whose MBAP header is given: its
// transaction, protocol 0, the answer's length, its unit (or the wrong one).
Bytes tcpAnswerFrame(const std::uint8_t *requestHeader, const Bytes &pdu, const LineFaults &faults);

// Answers waiting for their time to leave. A slow slave keeps taking
// requests while it is late; it answers them in their order, each one late.
class AnswerQueue {
public:
    using Clock = std::chrono::steady_clock;

    // The answer to a request that arrived at `now` leaves delayMs later, and
    // never before the answers queued ahead of it.
    void push(Clock::time_point now, int delayMs, Bytes frame);
    // The next answer whose time has come, if any.
    std::optional<Bytes> popDue(Clock::time_point now);
    std::optional<Clock::time_point> nextDue() const;
    void clear() { m_waiting.clear(); }
    bool empty() const { return m_waiting.empty(); }
    std::size_t size() const { return m_waiting.size(); }

private:
    struct Waiting {
        Clock::time_point due;
        Bytes frame;
    };
    std::deque<Waiting> m_waiting;
};

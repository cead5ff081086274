#pragma once

// What the line does to the relays' answers on their way to the master: late
// answers, answers sent twice, the master's own request echoed, a foreign
// address, a spoilt checksum, garbage after the frame, a gateway that hangs
// up. No I/O here; the program sends what these build.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "SimBus.h"

struct LineFaults {
    int delayMs = 0;      // every answer leaves this late
    int wrongSlave = 0;   // RTU slave address / TCP unit identifier of every answer; 0: the one asked
    int trailing = 0;     // garbage bytes after every RTU answer
    int closeAfter = 0;   // TCP: the gateway closes a connection after this many answers
    int badCrcEvery = 0;  // every Nth RTU answer carries a wrong checksum
    int twiceMs = 0;      // every answer leaves again, byte for byte, this long after it first left
    bool echo = false;    // RTU: every byte the master sends comes back to it at once
    // RTU: the silence a relay leaves after the request's last byte before
    // its answer starts (no fault: a real relay keeps it); zero: at once.
    std::chrono::microseconds answerSilence{0};
    bool answerSilenceAuto = false;  // 3.5 characters at the line's baud instead
};

// The answer silence on a line at this baud: the one set, or with auto 3.5
// characters of 11 bits, and 1.75 ms above 19200 baud, where a fixed gap
// stands in for 3.5 characters that a UART timer could no longer tell.
std::chrono::microseconds rtuAnswerSilence(const LineFaults &faults, int baud);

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
// A repeater's copy of an answer is no answer of the slave's: it leaves at
// its own time, neither waiting for the answers behind it nor holding them
// back.
class AnswerQueue {
public:
    using Clock = std::chrono::steady_clock;

    struct Leaving {
        Bytes frame;
        bool copy = false;  // the repeated copy of an answer that has already left
    };

    // The answer to a request that arrived at `now` leaves `delay` later, and
    // never before the answers queued ahead of it. With repeatMs above 0 a
    // copy of it leaves repeatMs after it.
    void push(Clock::time_point now, Clock::duration delay, Bytes frame, int repeatMs = 0);
    // The next answer or copy whose time has come, if any, the earliest due
    // first.
    std::optional<Leaving> popDue(Clock::time_point now);
    std::optional<Clock::time_point> nextDue() const;
    void clear();
    bool empty() const { return m_waiting.empty() && m_copies.empty(); }
    std::size_t size() const { return m_waiting.size() + m_copies.size(); }

private:
    struct Waiting {
        Clock::time_point due;
        Bytes frame;
        int repeatMs;
    };
    std::deque<Waiting> m_waiting;
    std::multimap<Clock::time_point, Bytes> m_copies;  // by due time, ties in the order queued
};

#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModbusTransports.h"
#include "modbusCliente.h"

using Bytes = std::vector<std::uint8_t>;

// Bytes a scripted slave sends in reply to a request, and how many seconds
// after the request went out they reach the line.
struct Arrival {
    double after;
    Bytes bytes;
};

// Everything a scripted transport saw and will answer; shared with the test
// so it stays readable after the client took the transport.
struct ScriptLog {
    std::vector<Bytes> sent;
    std::vector<std::size_t> awaited;  // RTU: the answer length each exchange first asked for
    std::vector<std::string> events;   // "flush" and "send <hex>", in order
    // One entry per request, arriving with it; nullopt: nothing arrives.
    std::deque<std::optional<Bytes>> answers;
    // A scripted slave: what it sends in reply to each request and when.
    // When set, `answers` is not used.
    std::function<std::vector<Arrival>(const Bytes &request)> slave;
    double now = 0;  // virtual seconds on the line
    bool open = true;
    bool closed = false;
    int connects = 0;
    ModbusLinkSettings lastSettings;  // the read time limit is its timeout
    std::string failure;              // TCP: set by a read timeout, as the real link does
    std::shared_ptr<Interrupt> interrupt;  // the token the client handed over
    std::vector<std::string> *trace = nullptr;  // shared with a recording sleeper
};

// A line in virtual time, with the transport contract of the real ones. RTU:
// whatever reached the line and was not read stays there until the next
// flush; an exchange reads until the client's answer end says the answer is
// complete or the time limit passed, jumping the clock from one arrival to
// the next. TCP: the bytes go through the real MBAP stream, so only the
// frame of the request's transaction is handed over; a silent server costs
// the time limit and fails the link for good, like the receive thread.
class ScriptedTransport : public ModbusTransport
{
public:
    ScriptedTransport(std::shared_ptr<ScriptLog> log, ModbusFraming framing)
        : m_log(std::move(log))
        , m_framing(framing)
    {
    }

    void connect(const ModbusLinkSettings &settings) override
    {
        ++m_log->connects;
        m_log->lastSettings = settings;
        m_log->interrupt = settings.interrupt;
        m_log->open = true;
    }
    void close() override
    {
        m_log->closed = true;
        m_log->open = false;
    }
    bool isOpen() const override { return m_log->open; }
    std::string failure() const override { return m_log->failure; }
    void setInterrupt(std::shared_ptr<Interrupt> token) override { m_log->interrupt = std::move(token); }

    Bytes takeWaiting() override
    {
        m_log->events.push_back("flush");
        arrive();
        Bytes waiting;
        waiting.swap(m_line);
        return waiting;
    }

    // Virtual time: the clock moves on to the moment the line has been quiet
    // long enough, or the longest wait is over.
    Bytes watchLine(double quiet, double longest) override
    {
        Bytes seen;
        if (m_framing == ModbusFraming::Tcp)
            return seen;
        const double end = m_log->now + std::max(0.0, longest);
        double quietUntil = m_log->now + std::max(0.0, quiet);
        for (;;) {
            arrive();
            if (!m_line.empty()) {
                seen.insert(seen.end(), m_line.begin(), m_line.end());
                m_line.clear();
                quietUntil = m_log->now + std::max(0.0, quiet);
            }
            const double until = std::min(end, quietUntil);
            if (!advanceTo(until))
                break;
        }
        return seen;
    }

    double lastAnswerDelay() const override { return m_lastDelay; }
    double now() const override { return m_log->now; }

    Bytes exchange(const Bytes &request, const RtuAnswerEnd &answerEnd) override
    {
        m_log->sent.push_back(request);
        m_log->events.push_back("send " + hex(request));
        if (m_log->trace)
            m_log->trace->push_back("send " + hex(request));
        if (!m_log->failure.empty())
            throw std::runtime_error(m_log->failure);
        schedule(request);
        const double deadline = m_log->now + m_log->lastSettings.timeout;

        if (m_framing == ModbusFraming::Tcp) {
            m_stream.await(request.size() >= 2 ? request[0] << 8 | request[1] : 0);
            for (;;) {
                arrive();
                if (m_stream.answered())
                    return m_stream.takeAnswer();
                if (!advanceTo(deadline)) {
                    m_stream.stopWaiting();
                    m_log->failure = "Read Timeout";
                    throw std::runtime_error(m_log->failure);
                }
            }
        }

        m_log->awaited.push_back(answerEnd(Bytes{}));
        Bytes answer;
        const double sentAt = m_log->now;
        m_lastDelay = -1.0;
        for (;;) {
            arrive();
            const std::size_t missing = answerEnd(answer);
            if (missing == 0)
                break;
            if (!m_line.empty()) {
                const std::size_t n = std::min(missing, m_line.size());
                answer.insert(answer.end(), m_line.begin(), m_line.begin() + static_cast<std::ptrdiff_t>(n));
                m_line.erase(m_line.begin(), m_line.begin() + static_cast<std::ptrdiff_t>(n));
                m_lastDelay = m_log->now - sentAt;
                continue;
            }
            if (!advanceTo(deadline))
                break;
        }
        return answer;
    }

    static std::string hex(const Bytes &bytes)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string text;
        for (std::uint8_t b : bytes) {
            if (!text.empty())
                text += ' ';
            text += digits[b >> 4];
            text += digits[b & 15];
        }
        return text;
    }

private:
    void schedule(const Bytes &request)
    {
        if (m_log->slave) {
            for (Arrival &a : m_log->slave(request))
                m_pending.emplace(m_log->now + std::max(0.0, a.after), std::move(a.bytes));
            return;
        }
        if (m_log->answers.empty())
            return;
        std::optional<Bytes> answer = std::move(m_log->answers.front());
        m_log->answers.pop_front();
        if (answer)
            m_pending.emplace(m_log->now, std::move(*answer));
    }

    // Moves everything due by now onto the line (RTU) or into the stream (TCP).
    void arrive()
    {
        while (!m_pending.empty() && m_pending.begin()->first <= m_log->now) {
            const Bytes &bytes = m_pending.begin()->second;
            if (m_framing == ModbusFraming::Tcp)
                m_stream.feed(bytes.data(), bytes.size());
            else
                m_line.insert(m_line.end(), bytes.begin(), bytes.end());
            m_pending.erase(m_pending.begin());
        }
    }

    // The clock jumps to the next arrival, if it comes by the deadline;
    // otherwise to the deadline, and false.
    bool advanceTo(double deadline)
    {
        if (!m_pending.empty() && m_pending.begin()->first <= deadline) {
            m_log->now = std::max(m_log->now, m_pending.begin()->first);
            return true;
        }
        m_log->now = std::max(m_log->now, deadline);
        return false;
    }

    std::shared_ptr<ScriptLog> m_log;
    ModbusFraming m_framing;
    std::multimap<double, Bytes> m_pending;  // by arrival time, in order sent
    Bytes m_line;
    MbapStream m_stream;
    double m_lastDelay = -1.0;
};

inline std::unique_ptr<ModbusClient> scriptedClient(const std::shared_ptr<ScriptLog> &log, ModbusFraming framing)
{
    return std::make_unique<ModbusClient>(std::make_unique<ScriptedTransport>(log, framing), framing);
}

// A serial answer: the given bytes and their CRC, low byte first.
inline Bytes withCrc(Bytes bytes);

// A client whose line it already knows, as the polling cycles' reads make
// it: one read of unit 1 answered without an echo, then the log forgets it.
// A client on a new line first finds out whether the line echoes before it
// judges a write by what comes back.
inline std::unique_ptr<ModbusClient> scriptedClientOnKnownLine(const std::shared_ptr<ScriptLog> &log,
                                                               ModbusFraming framing)
{
    auto client = scriptedClient(log, framing);
    if (framing == ModbusFraming::Tcp)
        return client;
    const bool scripted = static_cast<bool>(log->slave);
    if (!scripted)
        log->answers.push_front(withCrc({1, 3, 2, 0, 0}));
    client->read_holdingregisters(0, 1);
    log->sent.clear();
    log->events.clear();
    log->awaited.clear();
    return client;
}


inline Bytes withCrc(Bytes bytes)
{
    const std::uint16_t crc = ModbusClient::calculateCRC(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

// A TCP answer: MBAP header for the given transaction and PDU.
inline Bytes withMbap(unsigned int transaction, std::uint8_t unit, const Bytes &pdu)
{
    const std::size_t length = pdu.size() + 1;  // unit identifier and PDU
    Bytes frame(7 + pdu.size());
    frame[0] = static_cast<std::uint8_t>((transaction >> 8) & 0xFF);
    frame[1] = static_cast<std::uint8_t>(transaction & 0xFF);
    frame[4] = static_cast<std::uint8_t>(length >> 8);
    frame[5] = static_cast<std::uint8_t>(length & 0xFF);
    frame[6] = unit;
    std::copy(pdu.begin(), pdu.end(), frame.begin() + 7);
    return frame;
}

// "01 03 00 00" to bytes.
inline Bytes fromHex(const std::string &text)
{
    Bytes bytes;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16)));
    return bytes;
}

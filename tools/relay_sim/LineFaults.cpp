#include "LineFaults.h"

#include <algorithm>

namespace {

// Varied bytes, so that a master cannot take them for an idle line.
constexpr std::uint8_t GARBAGE[] = {0x55, 0xAA, 0x00, 0xFF};

// A request's unit and PDU: at least the unit and a function code, at most
// the 253 bytes of a Modbus PDU after the unit.
constexpr int MIN_MBAP_LENGTH = 2;
constexpr int MAX_MBAP_LENGTH = 254;

} // namespace

Bytes rtuAnswerFrame(const Bytes &answer, const LineFaults &faults, long answerNumber)
{
    Bytes out = answer;
    if (faults.wrongSlave > 0 && !out.empty())
        out[0] = static_cast<std::uint8_t>(faults.wrongSlave);
    std::uint16_t crc = modbusCrc16(out.data(), out.size());
    if (faults.badCrcEvery > 0 && answerNumber % faults.badCrcEvery == 0)
        crc = static_cast<std::uint16_t>(crc ^ 0xFFFF);
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    for (int i = 0; i < faults.trailing; ++i)
        out.push_back(GARBAGE[i % sizeof GARBAGE]);
    return out;
}

int mbapFrameLength(const std::uint8_t *data, std::size_t available)
{
    if (available < MBAP_HEADER_LENGTH - 1)
        return 0;
    if (data[2] != 0 || data[3] != 0)
        return -1;  // not Modbus
    const int length = (data[4] << 8) | data[5];
    if (length < MIN_MBAP_LENGTH || length > MAX_MBAP_LENGTH)
        return -1;
    return static_cast<int>(MBAP_HEADER_LENGTH) - 1 + length;
}

Bytes tcpAnswerFrame(const std::uint8_t *requestHeader, const Bytes &pdu, const LineFaults &faults)
{
    // The header, then the PDU; numbers high byte first.
    const std::size_t length = pdu.size() + 1;
    Bytes out(MBAP_HEADER_LENGTH + pdu.size());
    out[0] = requestHeader[0];
    out[1] = requestHeader[1];
    out[4] = static_cast<std::uint8_t>(length >> 8);
    out[5] = static_cast<std::uint8_t>(length & 0xFF);
    out[6] = faults.wrongSlave > 0 ? static_cast<std::uint8_t>(faults.wrongSlave) : requestHeader[6];
    std::copy(pdu.begin(), pdu.end(), out.begin() + MBAP_HEADER_LENGTH);
    return out;
}

std::chrono::microseconds rtuAnswerSilence(const LineFaults &faults, int baud)
{
    if (!faults.answerSilenceAuto)
        return faults.answerSilence;
    if (baud > 19200)
        return std::chrono::microseconds(1750);
    constexpr double CHARACTER_BITS = 11.0;
    return std::chrono::microseconds(static_cast<long long>(3.5 * CHARACTER_BITS * 1e6 / std::max(baud, 1) + 0.5));
}

void AnswerQueue::push(Clock::time_point now, Clock::duration delay, Bytes frame, int repeatMs)
{
    m_waiting.push_back(Waiting{now + std::max(delay, Clock::duration::zero()), std::move(frame), repeatMs});
}

// Of the answers only the first is looked at: one with a shorter delay,
// queued behind it, waits for it. A copy is timed from when its answer
// actually left, which may be later than that answer was due.
std::optional<AnswerQueue::Leaving> AnswerQueue::popDue(Clock::time_point now)
{
    const bool answerDue = !m_waiting.empty() && m_waiting.front().due <= now;
    const bool copyDue = !m_copies.empty() && m_copies.begin()->first <= now;
    if (copyDue && (!answerDue || m_copies.begin()->first <= m_waiting.front().due)) {
        Bytes frame = std::move(m_copies.begin()->second);
        m_copies.erase(m_copies.begin());
        return Leaving{std::move(frame), true};
    }
    if (!answerDue)
        return std::nullopt;
    Waiting answer = std::move(m_waiting.front());
    m_waiting.pop_front();
    if (answer.repeatMs > 0)
        m_copies.emplace(now + std::chrono::milliseconds(answer.repeatMs), answer.frame);
    return Leaving{std::move(answer.frame), false};
}

std::optional<AnswerQueue::Clock::time_point> AnswerQueue::nextDue() const
{
    std::optional<Clock::time_point> first;
    if (!m_waiting.empty())
        first = m_waiting.front().due;
    if (!m_copies.empty() && (!first || m_copies.begin()->first < *first))
        first = m_copies.begin()->first;
    return first;
}

void AnswerQueue::clear()
{
    m_waiting.clear();
    m_copies.clear();
}

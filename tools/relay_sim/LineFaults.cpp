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

void AnswerQueue::push(Clock::time_point now, int delayMs, Bytes frame)
{
    m_waiting.push_back(Waiting{now + std::chrono::milliseconds(std::max(delayMs, 0)), std::move(frame)});
}

// Only the first answer is looked at: one with a shorter delay, queued behind
// it, waits for it.
std::optional<Bytes> AnswerQueue::popDue(Clock::time_point now)
{
    if (m_waiting.empty() || m_waiting.front().due > now)
        return std::nullopt;
    Bytes frame = std::move(m_waiting.front().frame);
    m_waiting.pop_front();
    return frame;
}

std::optional<AnswerQueue::Clock::time_point> AnswerQueue::nextDue() const
{
    if (m_waiting.empty())
        return std::nullopt;
    return m_waiting.front().due;
}

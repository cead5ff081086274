/*
 * Cuts the TCP byte stream into MBAP frames and keeps the one answer whose transaction number is
 * awaited. await() arms it, feed() takes chunks of whatever size and reports frames to frameIn(),
 * and takeAnswer() hands the answer out and disarms. Bytes of an unfinished frame stay in
 * m_pending between feeds.
 */
#include <algorithm>
#include <stdexcept>

#include "ModbusTransports.h"

namespace {

// MBAP header: transaction (2), protocol (2), length (2); the length counts
// the unit identifier and the PDU that follow it.
constexpr std::size_t kLengthEnd = 6;
// A frame carries at least a unit identifier and a function code.
constexpr std::size_t kShortestLength = 2;

} // namespace

void MbapStream::await(int transaction)
{
    m_awaited = transaction;
    m_answered = false;
    m_tooLong = false;
    m_answer.clear();
}

void MbapStream::stopWaiting()
{
    // Transaction numbers read from a header are 0 to 65535, so -1 matches no frame.
    m_awaited = -1;
    m_answered = false;
    m_tooLong = false;
    m_answer.clear();
}

std::vector<std::uint8_t> MbapStream::takeAnswer()
{
    // Read before stopWaiting() clears it; the wait is over even when this throws.
    const bool tooLong = m_tooLong;
    std::vector<std::uint8_t> answer = std::move(m_answer);
    stopWaiting();
    if (tooLong)
        throw std::runtime_error("Answer too long");
    return answer;
}

void MbapStream::frameIn(int transaction, const std::uint8_t *frame, std::size_t length, bool tooLong)
{
    m_anyFrame = true;
    // A second frame with the awaited number is dropped too: the first answer stands.
    if (m_answered || transaction != m_awaited) {
        ++m_dropped;
        return;
    }
    m_answered = true;
    m_tooLong = tooLong;
    if (!tooLong)
        m_answer.assign(frame, frame + length);
}

bool MbapStream::feed(const std::uint8_t *data, std::size_t n)
{
    if (m_broken)
        return false;
    m_pending.insert(m_pending.end(), data, data + n);
    std::size_t at = 0;
    for (;;) {
        if (m_skip > 0) {
            // With 306 bytes to skip and 100 pending, 100 go now and 206 remain for later feeds.
            const std::size_t dropped = std::min(m_skip, m_pending.size() - at);
            at += dropped;
            m_skip -= dropped;
            if (m_skip > 0)
                break;
        }
        if (m_pending.size() - at < kLengthEnd)
            break;
        const std::uint8_t *head = m_pending.data() + at;
        const int transaction = head[0] << 8 | head[1];
        const int protocol = head[2] << 8 | head[3];
        const std::size_t length = static_cast<std::size_t>(head[4] << 8 | head[5]);
        if (protocol != 0 || length < kShortestLength) {
            // Not a Modbus frame: the stream is out of step and stays so.
            m_broken = true;
            break;
        }
        const std::size_t whole = kLengthEnd + length;
        if (whole > kMaxTcpFrame) {
            frameIn(transaction, nullptr, 0, true);
            // The header has not been passed yet, so the skip includes its 6 bytes.
            m_skip = whole;
            continue;
        }
        // The position stays on the header, which is parsed again once more bytes come.
        if (m_pending.size() - at < whole)
            break;
        frameIn(transaction, head, whole, false);
        at += whole;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
    if (m_broken)
        m_pending.clear();
    return !m_broken;
}

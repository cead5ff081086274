#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modbusCliente.h"

// How the serial transport reaches the port once it is open. Direct reads
// and writes the descriptor from the thread that drives the client (POSIX
// only; the fast road); QtPort goes through QSerialPort's synchronous calls
// on the port's own thread (the road on Windows, and a test of it anywhere).
enum class SerialAccess { Direct, QtPort };

// The two real transports. The serial line runs over QtSerialPort, used
// synchronously; the TCP link over plain sockets with a receive thread.
std::unique_ptr<ModbusTransport> makeSerialTransport(SerialAccess access = SerialAccess::Direct);
std::unique_ptr<ModbusTransport> makeTcpTransport();

// Longest Modbus TCP answer: the 7-byte MBAP header and a 253-byte PDU.
inline constexpr std::size_t kMaxTcpFrame = 260;
// Fixed time limit of the TCP socket for connecting and for every receive,
// whatever the client's timeout setting says.
inline constexpr int kTcpSocketTimeoutSeconds = 5;

// What the TCP receive thread does with the byte stream: cuts it into
// frames by the MBAP length field, however it was split into segments, and
// keeps the one frame that answers the waiting request. Frames that answer
// nothing (late, repeated or of a foreign transaction) are dropped as they
// arrive, so no stale frame is ever left for the next request. A frame
// longer than any Modbus answer is skipped whole and fails the request it
// answers; the frames after it are framed as usual. Not thread safe: the
// transport calls it under its own lock.
class MbapStream
{
public:
    // A request now waits for the answer with this transaction identifier
    // (0..65535); an answer kept for an earlier request is dropped.
    void await(int transaction);
    // The request no longer waits (answered, failed or given up).
    void stopWaiting();

    // The bytes of one receive. False once the stream is out of step (a
    // length too short for a unit identifier and a function code, or a
    // protocol identifier other than 0): no later byte can be framed.
    bool feed(const std::uint8_t *data, std::size_t n);

    // The awaited request's frame is in.
    bool answered() const { return m_answered; }
    // That frame, or std::runtime_error "Answer too long" when it was
    // oversized. The request stops waiting.
    std::vector<std::uint8_t> takeAnswer();
    // Some request waits and its frame is not in yet.
    bool waiting() const { return m_awaited >= 0 && !m_answered; }
    // At least one frame has come in since the stream began.
    bool anyFrame() const { return m_anyFrame; }
    // Frames dropped because no request waited for them.
    std::size_t dropped() const { return m_dropped; }

private:
    void frameIn(int transaction, const std::uint8_t *frame, std::size_t length, bool tooLong);

    std::vector<std::uint8_t> m_pending;  // bytes not yet framed
    std::size_t m_skip = 0;               // rest of an oversized frame still to drop
    bool m_broken = false;
    int m_awaited = -1;
    bool m_answered = false;
    bool m_tooLong = false;
    std::vector<std::uint8_t> m_answer;
    bool m_anyFrame = false;
    std::size_t m_dropped = 0;
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "modbusCliente.h"

// The two real transports. The serial line runs over QtSerialPort, used
// synchronously; the TCP link over plain sockets with a receive thread.
std::unique_ptr<ModbusTransport> makeSerialTransport();
std::unique_ptr<ModbusTransport> makeTcpTransport();

// Longest Modbus TCP answer: the 7-byte MBAP header and a 253-byte PDU.
inline constexpr std::size_t kMaxTcpFrame = 260;
// Fixed time limit of the TCP socket for connecting and for every receive,
// whatever the client's timeout setting says.
inline constexpr int kTcpSocketTimeoutSeconds = 5;

// Cuts a Modbus TCP byte stream into frames by the MBAP length field, however
// the stream was split into segments.
class MbapFramer
{
public:
    struct Frame {
        int transaction;                 // from the MBAP header
        std::vector<std::uint8_t> bytes; // the whole frame; empty when too long
        bool tooLong;                    // longer than kMaxTcpFrame; its bytes are skipped
    };

    // Takes the next bytes of the stream and appends every frame they
    // complete. False once the stream is out of step (a length too short for
    // a unit identifier and a function code): no later byte can be framed.
    bool feed(const std::uint8_t *data, std::size_t n, std::vector<Frame> &frames);

private:
    std::vector<std::uint8_t> m_pending;  // bytes not yet framed
    std::size_t m_skip = 0;               // rest of an oversized frame still to drop
};

#pragma once

#include <memory>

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

// Feeds arbitrary bytes to the client as what the serial line or the TCP
// gateway sends back, over three requests in a row on one client, so failed
// answers lead into the resynchronisation and its search for the echo. The
// first input byte picks the request, its arguments and how the bytes are
// cut into pieces and spread in time; the rest is what the peer sends. Any
// failure must be a thrown error; nothing may read out of bounds or hang;
// and a request that succeeds must have had its exact answer on the line.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "ScriptedTransport.h"

namespace {

constexpr int kRequests = 3;

// The answer's bytes as they must have appeared on the line for a request
// to succeed: RTU unit, function, byte count, data and CRC; TCP the same
// without the CRC (the MBAP header is checked by the stream).
bool onTheLine(const std::uint8_t *data, std::size_t size, const Bytes &frame)
{
    return !frame.empty() && std::search(data, data + size, frame.begin(), frame.end()) != data + size;
}

Bytes readAnswer(int unit, std::uint8_t function, const std::vector<std::uint16_t> &registers)
{
    Bytes frame{static_cast<std::uint8_t>(unit), function, static_cast<std::uint8_t>(2 * registers.size())};
    for (std::uint16_t r : registers) {
        frame.push_back(static_cast<std::uint8_t>(r >> 8));
        frame.push_back(static_cast<std::uint8_t>(r & 0xFF));
    }
    return frame;
}

Bytes bitsAnswer(int unit, std::uint8_t function, const std::vector<bool> &bits)
{
    Bytes frame{static_cast<std::uint8_t>(unit), function, static_cast<std::uint8_t>((bits.size() + 7) / 8)};
    frame.resize(3 + (bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i])
            frame[3 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    return frame;
}

// Runs one request. A read that succeeds gives the answer it must have been
// given (without the CRC); a write that succeeds gives nullopt: its answer
// is the echo of the request.
std::optional<Bytes> runRequest(ModbusClient &client, int unit, unsigned int which, unsigned int quantity)
{
    switch (which % 8) {
    case 0: return bitsAnswer(unit, 0x01, client.read_coils(quantity, quantity * 8));
    case 1: return bitsAnswer(unit, 0x02, client.read_discreteinputs(0, quantity * 9));
    case 2: return readAnswer(unit, 0x03, client.read_holdingregisters(0, quantity % 126));
    case 3: return readAnswer(unit, 0x04, client.read_inputregisters(quantity, quantity % 126));
    case 4: client.write_single_coil(quantity, quantity & 1); break;
    case 5: client.write_single_register(quantity, quantity * 1000); break;
    case 6: client.write_multiple_coils(0, std::vector<bool>(quantity % 64, true)); break;
    default: client.write_multiple_registers(0, std::vector<long long>(quantity % 64, -1)); break;
    }
    return std::nullopt;
}

void fuzzForm(ModbusFraming framing, const std::uint8_t *data, std::size_t size, unsigned int which,
              std::size_t segment, double step, unsigned int quantity)
{
    auto log = std::make_shared<ScriptLog>();
    log->lastSettings.timeout = 1.0;
    bool first = true;
    // Everything arrives in reply to the first request, in pieces spread
    // over the time of all three.
    log->slave = [&](const Bytes &) {
        std::vector<Arrival> arrivals;
        if (!first)
            return arrivals;
        first = false;
        for (std::size_t at = 0, i = 0; at < size; at += segment, ++i) {
            const std::size_t n = std::min(segment, size - at);
            arrivals.push_back({step * static_cast<double>(i), Bytes(data + at, data + at + n)});
        }
        return arrivals;
    };
    ModbusClient client(std::make_unique<ScriptedTransport>(log, framing), framing);
    const int unit = framing == ModbusFraming::Rtu ? static_cast<int>(quantity % 248) : 1;
    client.unitidentifier(unit);
    for (int r = 0; r < kRequests; ++r) {
        std::optional<Bytes> answer;
        try {
            answer = runRequest(client, unit, which, quantity);
        } catch (const std::exception &) {
            continue;
        }
        Bytes expected;
        if (answer) {
            expected = *answer;
        } else {
            // The echo of the request's first six bytes after the MBAP header.
            const Bytes &sent = log->sent.back();
            const std::size_t from = framing == ModbusFraming::Tcp ? 6 : 0;
            expected.assign(sent.begin() + static_cast<std::ptrdiff_t>(from),
                            sent.begin() + static_cast<std::ptrdiff_t>(from + 6));
        }
        if (framing == ModbusFraming::Rtu)
            expected = withCrc(expected);
        if (!onTheLine(data, size, expected))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const unsigned int which = data[0] & 7;
    const std::size_t segment = 1 + (data[0] >> 3);       // 1..32 bytes per piece
    const double step = 0.05 * static_cast<double>(data[1] & 0x0F);  // 0..0.75 s between pieces
    const unsigned int quantity = data[1];
    data += 2;
    size -= 2;
    fuzzForm(ModbusFraming::Rtu, data, size, which, segment, step, quantity);
    fuzzForm(ModbusFraming::Tcp, data, size, which, segment, step, quantity);
    return 0;
}

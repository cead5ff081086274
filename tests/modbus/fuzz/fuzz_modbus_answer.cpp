// Feeds arbitrary bytes to the client as what the serial line or the TCP
// gateway sends back, over three requests in a row on one client, so failed
// answers lead into the waits for owed answers, the frames set aside before
// and after an answer and the search for a request's echo. The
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

// What a request that succeeded must have been given: the answer's bytes
// up to the data (unit, function, byte count, or the write echo), then its
// registers, or its bits (the unused bits of the last byte are free).
struct Expected {
    Bytes head;
    std::vector<bool> bits;
    bool isBits = false;
};

Expected readAnswer(int unit, std::uint8_t function, const std::vector<std::uint16_t> &registers)
{
    Expected e;
    e.head = {static_cast<std::uint8_t>(unit), function, static_cast<std::uint8_t>(2 * registers.size())};
    for (std::uint16_t r : registers) {
        e.head.push_back(static_cast<std::uint8_t>(r >> 8));
        e.head.push_back(static_cast<std::uint8_t>(r & 0xFF));
    }
    return e;
}

Expected bitsAnswer(int unit, std::uint8_t function, const std::vector<bool> &bits)
{
    Expected e;
    e.head = {static_cast<std::uint8_t>(unit), function, static_cast<std::uint8_t>((bits.size() + 7) / 8)};
    e.bits = bits;
    e.isBits = true;
    return e;
}

// The exact answer was on the line somewhere: RTU with its CRC, TCP as the
// PDU after the MBAP header.
bool onTheLine(const std::uint8_t *data, std::size_t size, const Expected &e, bool rtu)
{
    const std::size_t dataBytes = e.isBits ? (e.bits.size() + 7) / 8 : 0;
    const std::size_t length = e.head.size() + dataBytes;
    for (std::size_t p = 0; p + length + (rtu ? 2 : 0) <= size; ++p) {
        if (!std::equal(e.head.begin(), e.head.end(), data + p))
            continue;
        bool same = true;
        for (std::size_t i = 0; same && i < e.bits.size(); ++i)
            same = ((data[p + e.head.size() + i / 8] >> (i % 8)) & 1) == e.bits[i];
        if (!same)
            continue;
        if (!rtu)
            return true;
        const std::uint16_t crc = ModbusClient::calculateCRC(data + p, length);
        if (data[p + length] == (crc & 0xFF) && data[p + length + 1] == (crc >> 8))
            return true;
    }
    return false;
}

// Runs one request. A read that succeeds gives the answer it must have been
// given; a write that succeeds gives nullopt: its answer is the echo of the
// request.
std::optional<Expected> runRequest(ModbusClient &client, int unit, unsigned int which, unsigned int quantity)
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
        std::optional<Expected> answer;
        try {
            answer = runRequest(client, unit, which, quantity);
        } catch (const std::exception &) {
            continue;
        }
        Expected expected;
        if (answer) {
            expected = *answer;
        } else {
            // The echo of the request's first six bytes after the MBAP header.
            const Bytes &sent = log->sent.back();
            const std::size_t from = framing == ModbusFraming::Tcp ? 6 : 0;
            expected.head.assign(sent.begin() + static_cast<std::ptrdiff_t>(from),
                                 sent.begin() + static_cast<std::ptrdiff_t>(from + 6));
        }
        if (!onTheLine(data, size, expected, framing == ModbusFraming::Rtu))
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

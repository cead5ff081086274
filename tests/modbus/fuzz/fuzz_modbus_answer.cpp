// Feeds arbitrary answer bytes to the client's serial and TCP decoding. The
// first input byte picks the request, its arguments and how the TCP stream
// is cut into segments; the rest is what the peer sends. Any failure must
// be a thrown error; nothing may read out of bounds or hang.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "ModbusTransports.h"
#include "ScriptedTransport.h"

namespace {

// The TCP side as the receive thread sees it: the bytes arrive in segments
// of the chosen size and go through the MBAP framer; the first frame is
// decoded whatever its transaction identifier, so random input reaches the
// decoding (the client's filter by transaction sits in the receive thread).
class FramedTransport : public ModbusTransport
{
public:
    FramedTransport(const std::uint8_t *data, std::size_t size, std::size_t segment)
        : m_data(data)
        , m_size(size)
        , m_segment(segment)
    {
    }
    void connect(const ModbusLinkSettings &) override {}
    void close() override {}
    bool isOpen() const override { return true; }

    Bytes exchange(const Bytes &, std::size_t) override
    {
        MbapFramer framer;
        std::vector<MbapFramer::Frame> frames;
        for (std::size_t at = 0; at < m_size; at += m_segment) {
            const std::size_t n = std::min(m_segment, m_size - at);
            frames.clear();
            const bool inStep = framer.feed(m_data + at, n, frames);
            if (!frames.empty()) {
                if (frames.front().tooLong)
                    throw std::runtime_error("Answer too long");
                return frames.front().bytes;
            }
            if (!inStep)
                throw std::runtime_error("Invalid answer");
        }
        throw std::runtime_error("Read Timeout");
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_segment;
};

void runRequest(ModbusClient &client, unsigned int which, unsigned int quantity)
{
    switch (which % 8) {
    case 0: client.read_coils(quantity, quantity * 8); break;
    case 1: client.read_discreteinputs(0, quantity * 9); break;
    case 2: client.read_holdingregisters(0, quantity % 126); break;
    case 3: client.read_inputregisters(quantity, quantity % 126); break;
    case 4: client.write_single_coil(quantity, quantity & 1); break;
    case 5: client.write_single_register(quantity, quantity * 1000); break;
    case 6: client.write_multiple_coils(0, std::vector<bool>(quantity % 64, true)); break;
    default: client.write_multiple_registers(0, std::vector<long long>(quantity % 64, -1)); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const unsigned int which = data[0] & 7;
    const std::size_t segment = 1 + (data[0] >> 3);  // 1..32 bytes per TCP segment
    const unsigned int quantity = data[1];
    data += 2;
    size -= 2;

    // Serial: the answer is whatever arrived on the line.
    {
        auto log = std::make_shared<ScriptLog>();
        log->answers.push_back(Bytes(data, data + size));
        ModbusClient client(std::make_unique<ScriptedTransport>(log, ModbusFraming::Rtu), ModbusFraming::Rtu);
        client.unitidentifier(quantity);
        try {
            runRequest(client, which, quantity);
        } catch (const std::exception &) {
        }
    }
    // TCP: the same bytes as a stream of segments.
    {
        ModbusClient client(std::make_unique<FramedTransport>(data, size, segment), ModbusFraming::Tcp);
        try {
            runRequest(client, which, quantity);
        } catch (const std::exception &) {
        }
    }
    return 0;
}

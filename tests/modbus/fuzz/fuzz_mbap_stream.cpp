// Drives the TCP receive thread's stream unit (MBAP framing and transaction
// matching) with a script read from the input: requests start and stop
// waiting, the gateway's bytes arrive in segments of any size, answers are
// taken and decoded by the client. The same script runs twice, once with
// the segments as given and once one byte at a time: the two must agree at
// every step, whatever the bytes. Every answer handed over must be a whole
// frame of the awaited transaction, within the size of a Modbus answer.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModbusTransports.h"
#include "modbusCliente.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fault()
{
    __builtin_trap();
}

// Hands the client the one frame the stream delivered.
class DeliveredFrame : public ModbusTransport
{
public:
    explicit DeliveredFrame(Bytes frame)
        : m_frame(std::move(frame))
    {
    }
    void connect(const ModbusLinkSettings &) override {}
    void close() override {}
    bool isOpen() const override { return true; }
    Bytes exchange(const Bytes &, const RtuAnswerEnd &) override { return m_frame; }

private:
    Bytes m_frame;
};

void decode(const Bytes &frame, unsigned int choice)
{
    ModbusClient client(std::make_unique<DeliveredFrame>(frame), ModbusFraming::Tcp);
    const unsigned int quantity = frame.size() > 11 ? frame[11] : 1;
    try {
        switch (choice % 4) {
        case 0: client.read_holdingregisters(0, quantity % 126); break;
        case 1: client.read_coils(0, quantity * 8); break;
        case 2: client.write_single_register(0, quantity); break;
        default: client.write_multiple_registers(0, std::vector<long long>(quantity % 8, 7)); break;
        }
    } catch (const std::exception &) {
    }
}

// What a taken answer was: its bytes, or that it was too long.
std::string take(MbapStream &stream, bool &tooLong)
{
    try {
        const Bytes answer = stream.takeAnswer();
        tooLong = false;
        return std::string(answer.begin(), answer.end());
    } catch (const std::runtime_error &) {
        tooLong = true;
        return {};
    }
}

void checkFrame(const std::string &frame, int awaited)
{
    if (frame.size() < 8 || frame.size() > kMaxTcpFrame)
        fault();
    const auto byte = [&](std::size_t i) { return static_cast<unsigned int>(static_cast<unsigned char>(frame[i])); };
    if (static_cast<int>(byte(0) << 8 | byte(1)) != awaited)
        fault();
    if (byte(2) != 0 || byte(3) != 0)
        fault();
    if (frame.size() != 6 + (byte(4) << 8 | byte(5)))
        fault();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    MbapStream whole;    // segments as the script gives them
    MbapStream single;   // the same bytes one at a time
    bool inStepWhole = true;
    bool inStepSingle = true;
    int transaction = 0;
    int awaited = -1;

    for (std::size_t at = 0; at < size;) {
        const std::uint8_t op = data[at++];
        switch (op >> 6) {
        case 0: {  // a segment of 1..64 bytes arrives
            const std::size_t n = std::min<std::size_t>((op & 0x3F) + 1u, size - at);
            inStepWhole = whole.feed(data + at, n) && inStepWhole;
            for (std::size_t i = 0; i < n; ++i)
                inStepSingle = single.feed(data + at + i, 1) && inStepSingle;
            at += n;
            break;
        }
        case 1:  // a request starts waiting; identifiers run on, sometimes skip
            transaction = (transaction + 1 + (op & 0x07)) & 0xFFFF;
            awaited = transaction;
            whole.await(awaited);
            single.await(awaited);
            break;
        case 2:  // the waiting request takes its answer, if it is in
            if (whole.answered()) {
                bool tooLongWhole = false;
                bool tooLongSingle = false;
                const std::string a = take(whole, tooLongWhole);
                const std::string b = take(single, tooLongSingle);
                if (a != b || tooLongWhole != tooLongSingle)
                    fault();
                if (!tooLongWhole) {
                    checkFrame(a, awaited);
                    decode(Bytes(a.begin(), a.end()), op);
                }
                awaited = -1;
            }
            break;
        default:  // the waiting request gives up
            whole.stopWaiting();
            single.stopWaiting();
            awaited = -1;
            break;
        }
        if (inStepWhole != inStepSingle || whole.answered() != single.answered() || whole.waiting() != single.waiting()
            || whole.anyFrame() != single.anyFrame() || whole.dropped() != single.dropped())
            fault();
    }
    return 0;
}

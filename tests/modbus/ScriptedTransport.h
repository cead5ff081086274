#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "modbusCliente.h"

using Bytes = std::vector<std::uint8_t>;

// Everything a scripted transport saw and will answer; shared with the test
// so it stays readable after the client took the transport.
struct ScriptLog {
    std::vector<Bytes> sent;
    std::vector<std::size_t> awaited;  // RTU answer length of each exchange
    std::deque<std::optional<Bytes>> answers;  // nullopt: nothing arrives
    bool open = true;
    bool closed = false;
    int connects = 0;
    ModbusLinkSettings lastSettings;
    std::vector<std::string> *trace = nullptr;  // shared with a recording sleeper
};

// Answers requests with chosen bytes. The RTU form behaves like a serial line:
// scripted bytes join one stream and an exchange takes at most the awaited
// length, leaving the rest for the next one. The TCP form hands over one
// frame per exchange, or the read timeout of a silent server.
class ScriptedTransport : public ModbusTransport
{
public:
    ScriptedTransport(std::shared_ptr<ScriptLog> log, ModbusFraming framing)
        : m_log(std::move(log))
        , m_framing(framing)
    {
    }

    void connect(const ModbusLinkSettings &settings) override
    {
        ++m_log->connects;
        m_log->lastSettings = settings;
        m_log->open = true;
    }
    void close() override
    {
        m_log->closed = true;
        m_log->open = false;
    }
    bool isOpen() const override { return m_log->open; }

    Bytes exchange(const Bytes &request, std::size_t expectedLength) override
    {
        m_log->sent.push_back(request);
        m_log->awaited.push_back(expectedLength);
        if (m_log->trace)
            m_log->trace->push_back("send " + hex(request));
        std::optional<Bytes> answer;
        if (!m_log->answers.empty()) {
            answer = m_log->answers.front();
            m_log->answers.pop_front();
        }
        if (m_framing == ModbusFraming::Tcp) {
            if (!answer)
                throw std::runtime_error("Read Timeout");
            return *answer;
        }
        if (answer)
            m_line.insert(m_line.end(), answer->begin(), answer->end());
        const std::size_t n = std::min(expectedLength, m_line.size());
        Bytes taken(m_line.begin(), m_line.begin() + static_cast<std::ptrdiff_t>(n));
        m_line.erase(m_line.begin(), m_line.begin() + static_cast<std::ptrdiff_t>(n));
        return taken;
    }

    static std::string hex(const Bytes &bytes)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string text;
        for (std::uint8_t b : bytes) {
            if (!text.empty())
                text += ' ';
            text += digits[b >> 4];
            text += digits[b & 15];
        }
        return text;
    }

private:
    std::shared_ptr<ScriptLog> m_log;
    ModbusFraming m_framing;
    Bytes m_line;
};

inline std::unique_ptr<ModbusClient> scriptedClient(const std::shared_ptr<ScriptLog> &log, ModbusFraming framing)
{
    return std::make_unique<ModbusClient>(std::make_unique<ScriptedTransport>(log, framing), framing);
}

// A serial answer: the given bytes and their CRC, low byte first.
inline Bytes withCrc(Bytes bytes)
{
    const std::uint16_t crc = ModbusClient::calculateCRC(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

// A TCP answer: MBAP header for the given transaction and PDU.
inline Bytes withMbap(unsigned int transaction, std::uint8_t unit, const Bytes &pdu)
{
    const std::size_t length = pdu.size() + 1;  // unit identifier and PDU
    Bytes frame(7 + pdu.size());
    frame[0] = static_cast<std::uint8_t>(transaction >> 8);
    frame[1] = static_cast<std::uint8_t>(transaction & 0xFF);
    frame[4] = static_cast<std::uint8_t>(length >> 8);
    frame[5] = static_cast<std::uint8_t>(length & 0xFF);
    frame[6] = unit;
    std::copy(pdu.begin(), pdu.end(), frame.begin() + 7);
    return frame;
}

// "01 03 00 00" to bytes.
inline Bytes fromHex(const std::string &text)
{
    Bytes bytes;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16)));
    return bytes;
}

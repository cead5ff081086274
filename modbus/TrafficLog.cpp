#include "TrafficLog.h"

#include <chrono>
#include <cstdio>

#include "modbusCliente.h"

namespace {

unsigned word(const std::uint8_t *p)
{
    return static_cast<unsigned>(p[0] << 8 | p[1]);
}

std::string exceptionName(int code)
{
    switch (code) {
    case 1:
        return "função ilegal";
    case 2:
        return "endereço ilegal";
    case 3:
        return "valor ilegal";
    case 4:
        return "falha do escravo";
    case 6:
        return "escravo ocupado";
    case 10:
        return "caminho do gateway indisponível";
    case 11:
        return "o dispositivo do gateway não respondeu";
    default:
        return "código " + std::to_string(code);
    }
}

// The PDU (function code first) in words.
std::string describePdu(const std::uint8_t *p, std::size_t n, bool request)
{
    if (n == 0)
        return "sem função";
    const int function = p[0];
    char buffer[96];
    if (function & 0x80)
        return "exceção à função " + std::to_string(function & 0x7F) + (n >= 2 ? ": " + exceptionName(p[1]) : std::string());
    if (function == 3 || function == 4) {
        if (request && n >= 5) {
            std::snprintf(buffer, sizeof buffer, "lê %u registro(s) a partir de %u", word(p + 3), word(p + 1));
            return buffer;
        }
        if (!request && n >= 2) {
            std::string text = "resposta, " + std::to_string(p[1]) + " bytes:";
            for (std::size_t i = 2; i + 1 < n && i < 2 + static_cast<std::size_t>(p[1]); i += 2)
                text += " " + std::to_string(word(p + i));
            return text;
        }
    }
    if (function == 6 && n >= 5) {
        std::snprintf(buffer, sizeof buffer, "%s registro %u = %u", request ? "escreve" : "escrito", word(p + 1),
                      word(p + 3));
        return buffer;
    }
    if (function == 8)
        return "diagnóstico";
    return "função " + std::to_string(function);
}

} // namespace

TrafficLog &trafficLog()
{
    static TrafficLog log;
    return log;
}

void TrafficLog::add(TrafficEntry::Kind kind, bool tcp, std::vector<std::uint8_t> bytes, std::string text)
{
    if (!enabled())
        return;
    TrafficEntry e;
    e.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
    e.kind = kind;
    e.tcp = tcp;
    e.bytes = std::move(bytes);
    e.text = std::move(text);
    std::lock_guard<std::mutex> lock(m_mutex);
    e.seq = ++m_seq;
    m_entries.push_back(std::move(e));
    while (m_entries.size() > Capacity)
        m_entries.pop_front();
}

std::vector<TrafficEntry> TrafficLog::since(std::uint64_t seq) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<TrafficEntry> out;
    for (const TrafficEntry &e : m_entries) {
        if (e.seq > seq)
            out.push_back(e);
    }
    return out;
}

void TrafficLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

std::string hexText(const std::vector<std::uint8_t> &bytes)
{
    std::string text;
    char two[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        if (i)
            text += ' ';
        text += two;
    }
    return text;
}

std::string describeFrame(const std::vector<std::uint8_t> &bytes, bool tcp, bool request)
{
    if (tcp) {
        if (bytes.size() < 8)
            return "quadro curto";
        return "transação " + std::to_string(word(bytes.data())) + ", unidade " + std::to_string(bytes[6]) + ": "
               + describePdu(bytes.data() + 7, bytes.size() - 7, request);
    }
    if (bytes.size() < 4)
        return "quadro curto";
    const std::size_t n = bytes.size();
    const std::uint16_t crc = ModbusClient::calculateCRC(bytes.data(), n - 2);
    const bool crcGood = bytes[n - 2] == (crc & 0xFF) && bytes[n - 1] == (crc >> 8);
    return "escravo " + std::to_string(bytes[0]) + ": " + describePdu(bytes.data() + 1, n - 3, request)
           + (crcGood ? ", CRC bom" : ", CRC RUIM");
}

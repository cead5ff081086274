#include "modbusCliente.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "ModbusTransports.h"

namespace {

constexpr std::size_t kRtuFunctionCode = 1;  // unit identifier precedes it
constexpr std::size_t kTcpFunctionCode = 7;  // after the 7-byte MBAP header
constexpr std::uint8_t kExceptionFlag = 0x80;

const char *const kFunctionNotSupported = "Function code not supported by master";
const char *const kAddressInvalid = "Starting address invalid or starting address + quantity invalid";
const char *const kQuantityInvalid = "quantity invalid";
const char *const kDeviceFailure = "error reading";

void putWord(std::vector<std::uint8_t> &frame, unsigned int value)
{
    // 16-bit fields travel high byte first.
    frame.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

} // namespace

// One request as the frame builder sees it: the PDU after the function code,
// the RTU answer length to wait for, and the texts this request gives to
// exception codes 2 and 3.
struct ModbusClient::Request {
    std::uint8_t functionCode;
    std::vector<std::uint8_t> fields;
    std::size_t rtuAnswerLength;
    const char *addressInvalidText = kAddressInvalid;
    const char *valueInvalidText = kQuantityInvalid;
};

ModbusClient::ModbusClient(const std::string &serialPort)
    : m_framing(ModbusFraming::Rtu)
    , m_transport(makeSerialTransport())
{
    m_settings.serialPort = serialPort;
}

ModbusClient::ModbusClient(const std::string &ipAddress, int port)
    : m_framing(ModbusFraming::Tcp)
    , m_transport(makeTcpTransport())
{
    m_settings.ipAddress = ipAddress;
    m_settings.port = port;
}

ModbusClient::ModbusClient(std::unique_ptr<ModbusTransport> transport, ModbusFraming framing)
    : m_framing(framing)
    , m_transport(std::move(transport))
{
}

ModbusClient::~ModbusClient() = default;

void ModbusClient::connect()
{
    m_transport->connect(m_settings);
    // A serial client never reports itself connected; only the TCP form has a
    // connection to speak of.
    if (m_framing == ModbusFraming::Tcp)
        m_connected = true;
}

void ModbusClient::close()
{
    m_connected = false;
    m_transport->close();
}

std::uint16_t ModbusClient::calculateCRC(const std::uint8_t *data, std::size_t n)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = crc & 1;
            crc >>= 1;
            if (carry)
                crc ^= 0xA001;
        }
    }
    return crc;
}

std::uint16_t ModbusClient::calculateCRC(const std::vector<std::uint8_t> &data, std::size_t n)
{
    return calculateCRC(data.data(), std::min(n, data.size()));
}

std::vector<std::uint8_t> ModbusClient::transact(const Request &request)
{
    if (m_unitIdentifier < 0 || m_unitIdentifier > 255)
        throw std::invalid_argument("Unit identifier must be 0 - 255");

    std::vector<std::uint8_t> frame;
    frame.reserve(12 + request.fields.size());
    if (m_framing == ModbusFraming::Tcp) {
        putWord(frame, static_cast<unsigned int>(m_transactionIdentifier & 0xFFFF));
        putWord(frame, 0);  // protocol identifier
        putWord(frame, static_cast<unsigned int>(2 + request.fields.size()));
    }
    frame.push_back(static_cast<std::uint8_t>(m_unitIdentifier));
    frame.push_back(request.functionCode);
    frame.insert(frame.end(), request.fields.begin(), request.fields.end());
    if (m_framing == ModbusFraming::Rtu) {
        const std::uint16_t crc = calculateCRC(frame.data(), frame.size());
        // The CRC is the one field that travels low byte first.
        frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    }

    std::vector<std::uint8_t> answer = m_transport->exchange(frame, request.rtuAnswerLength);

    const std::size_t fc = m_framing == ModbusFraming::Rtu ? kRtuFunctionCode : kTcpFunctionCode;
    if (answer.size() > fc + 1 && answer[fc] == (request.functionCode | kExceptionFlag)) {
        switch (answer[fc + 1]) {
        case 1:
            throw FunctionCodeNotSupportedException("", kFunctionNotSupported);
        case 2:
            throw StartingAddressInvalidException("", request.addressInvalidText);
        case 3:
            throw QuantityInvalidException("", request.valueInvalidText);
        case 4:
            throw ModbusException("", kDeviceFailure);
        default:
            // Not mapped: a serial answer falls through to the length test, a
            // TCP answer to the decoding of its request.
            break;
        }
    }

    if (m_framing == ModbusFraming::Rtu) {
        if (answer.size() < request.rtuAnswerLength)
            throw TimeoutError("", "Read timeout Exception");
        const std::size_t n = answer.size() - 2;
        const std::uint16_t crc = calculateCRC(answer.data(), n);
        if (answer[n] != (crc & 0xFF) || answer[n + 1] != (crc >> 8))
            throw CRCCheckFailedException("", "CRC check failed");
    }
    return answer;
}

std::vector<bool> ModbusClient::readBits(std::uint8_t functionCode, unsigned int startingAddress,
                                         unsigned int quantity)
{
    ++m_transactionIdentifier;
    if (m_framing == ModbusFraming::Rtu && !m_transport->isOpen())
        throw SerialPortNotOpenedException("", "serial port not opened");
    if (startingAddress > 65535 || quantity > 2000)
        throw std::invalid_argument("Starting address must be 0 - 65535; quantity must be 0 - 2000");

    Request request{functionCode, {}, 5 + (quantity + 7) / 8};
    putWord(request.fields, startingAddress);
    putWord(request.fields, quantity);
    const std::vector<std::uint8_t> answer = transact(request);

    const std::size_t data = m_framing == ModbusFraming::Rtu ? 3 : 9;
    if (answer.size() < data + (quantity + 7) / 8)
        throw std::runtime_error("Answer too short");
    std::vector<bool> values(quantity);
    for (unsigned int i = 0; i < quantity; ++i)
        values[i] = (answer[data + i / 8] >> (i % 8)) & 1;
    return values;
}

std::vector<std::uint16_t> ModbusClient::readRegisters(std::uint8_t functionCode, unsigned int startingAddress,
                                                       unsigned int quantity)
{
    ++m_transactionIdentifier;
    if (m_framing == ModbusFraming::Rtu && !m_transport->isOpen())
        throw SerialPortNotOpenedException("", "serial port not opened");
    if (startingAddress > 65535 || quantity > 125)
        throw std::invalid_argument("Starting address must be 0 - 65535; quantity must be 0 - 125");

    Request request{functionCode, {}, 5 + 2 * static_cast<std::size_t>(quantity)};
    putWord(request.fields, startingAddress);
    putWord(request.fields, quantity);
    const std::vector<std::uint8_t> answer = transact(request);

    const std::size_t data = m_framing == ModbusFraming::Rtu ? 3 : 9;
    if (answer.size() < data + 2 * static_cast<std::size_t>(quantity))
        throw std::runtime_error("Answer too short");
    std::vector<std::uint16_t> values(quantity);
    for (unsigned int i = 0; i < quantity; ++i)
        values[i] = static_cast<std::uint16_t>(answer[data + 2 * i] << 8 | answer[data + 2 * i + 1]);
    return values;
}

bool ModbusClient::write(const Request &request)
{
    const std::vector<std::uint8_t> answer = transact(request);
    // The echo itself is not compared; over TCP any answer that is not a
    // mapped exception counts as done.
    if (m_framing == ModbusFraming::Rtu)
        return answer[0] == m_unitIdentifier;
    return true;
}

std::vector<bool> ModbusClient::read_coils(unsigned int startingAddress, unsigned int quantity)
{
    return readBits(0x01, startingAddress, quantity);
}

std::vector<bool> ModbusClient::read_discreteinputs(unsigned int startingAddress, unsigned int quantity)
{
    return readBits(0x02, startingAddress, quantity);
}

std::vector<std::uint16_t> ModbusClient::read_holdingregisters(unsigned int startingAddress, unsigned int quantity)
{
    return readRegisters(0x03, startingAddress, quantity);
}

std::vector<std::uint16_t> ModbusClient::read_inputregisters(unsigned int startingAddress, unsigned int quantity)
{
    return readRegisters(0x04, startingAddress, quantity);
}

bool ModbusClient::write_single_coil(unsigned int address, bool value)
{
    ++m_transactionIdentifier;
    if (m_framing == ModbusFraming::Rtu && !m_transport->isOpen())
        throw SerialPortNotOpenedException("", "serial port not opened");
    Request request{0x05, {}, 8, "Address invalid", "Value invalid"};
    putWord(request.fields, address);
    putWord(request.fields, value ? 0xFF00 : 0x0000);
    return write(request);
}

bool ModbusClient::write_single_register(unsigned int address, long long value)
{
    ++m_transactionIdentifier;
    if (m_framing == ModbusFraming::Rtu && !m_transport->isOpen())
        throw SerialPortNotOpenedException("", "serial port not opened");
    Request request{0x06, {}, 8, "Register address invalid", "Invalid Register Value"};
    putWord(request.fields, address);
    // Only the low 16 bits go; a negative value as its two's complement.
    putWord(request.fields, static_cast<unsigned int>(static_cast<unsigned long long>(value) & 0xFFFF));
    return write(request);
}

bool ModbusClient::write_multiple_coils(unsigned int startingAddress, const std::vector<bool> &values)
{
    ++m_transactionIdentifier;
    if (m_framing == ModbusFraming::Rtu && !m_transport->isOpen())
        throw SerialPortNotOpenedException("", "serial port not opened");
    // No values still send one (zero) data byte.
    const std::size_t byteCount = values.empty() ? 1 : (values.size() + 7) / 8;
    Request request{0x0F, {}, 8};
    putWord(request.fields, startingAddress);
    putWord(request.fields, static_cast<unsigned int>(values.size()));
    request.fields.push_back(static_cast<std::uint8_t>(byteCount));
    const std::size_t data = request.fields.size();
    request.fields.resize(data + byteCount, 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i])
            request.fields[data + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    return write(request);
}

bool ModbusClient::write_multiple_registers(unsigned int startingAddress, const std::vector<long long> &values)
{
    ++m_transactionIdentifier;
    if (m_framing == ModbusFraming::Rtu && !m_transport->isOpen())
        throw SerialPortNotOpenedException("", "serial port not opened");
    Request request{0x10, {}, 8};
    putWord(request.fields, startingAddress);
    putWord(request.fields, static_cast<unsigned int>(values.size()));
    request.fields.push_back(static_cast<std::uint8_t>(2 * values.size()));
    for (long long value : values)
        putWord(request.fields, static_cast<unsigned int>(static_cast<unsigned long long>(value) & 0xFFFF));
    return write(request);
}

std::vector<std::uint16_t> convert_double_to_two_registers(long long value)
{
    const auto bits = static_cast<std::uint32_t>(static_cast<unsigned long long>(value));
    return {static_cast<std::uint16_t>(bits & 0xFFFF), static_cast<std::uint16_t>(bits >> 16)};
}

std::vector<std::uint16_t> convert_float_to_two_registers(double value)
{
    const auto single = static_cast<float>(value);
    if (std::isinf(single) && std::isfinite(value))
        throw std::overflow_error("float too large to pack in two registers");
    std::uint32_t bits = 0;
    std::memcpy(&bits, &single, sizeof bits);
    return {static_cast<std::uint16_t>(bits & 0xFFFF), static_cast<std::uint16_t>(bits >> 16)};
}

unsigned long convert_registers_to_double(const std::vector<std::uint16_t> &registers)
{
    if (registers.size() < 2)
        throw std::invalid_argument("two registers expected");
    return static_cast<unsigned long>(registers[0]) | static_cast<unsigned long>(registers[1]) << 16;
}

std::vector<float> convert_registers_to_float(const std::vector<std::uint16_t> &registers)
{
    const auto bits = static_cast<std::uint32_t>(convert_registers_to_double(registers));
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return {value};
}

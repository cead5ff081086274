#include "modbusCliente.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ModbusTransports.h"

namespace {

constexpr std::size_t kTcpHeader = 7;        // MBAP header before the PDU
constexpr std::uint8_t kExceptionFlag = 0x80;
// An RTU exception answer: unit, function | 0x80, code, CRC.
constexpr std::size_t kRtuExceptionLength = 5;
constexpr std::uint8_t kDiagnostics = 0x08;
// How much the resynchronisation asks for at a time while it looks for its
// echo; anything read past the echo is discarded before the next request.
constexpr std::size_t kResyncReadChunk = 256;

const char *const kFunctionNotSupported = "Function code not supported by master";
const char *const kAddressInvalid = "Starting address invalid or starting address + quantity invalid";
const char *const kQuantityInvalid = "quantity invalid";
const char *const kDeviceFailure = "error reading";
const char *const kReadTimeout = "Read timeout Exception";

void putWord(std::vector<std::uint8_t> &frame, unsigned int value)
{
    // 16-bit fields travel high byte first.
    frame.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

void putCrc(std::vector<std::uint8_t> &frame)
{
    const std::uint16_t crc = ModbusClient::calculateCRC(frame.data(), frame.size());
    // The CRC is the one field that travels low byte first.
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool crcMatches(const std::uint8_t *frame, std::size_t n)
{
    if (n < 3)
        return false;
    const std::uint16_t crc = ModbusClient::calculateCRC(frame, n - 2);
    return frame[n - 2] == (crc & 0xFF) && frame[n - 1] == (crc >> 8);
}

std::string number(int value)
{
    return std::to_string(value);
}

} // namespace

std::string modbusExceptionText(int code)
{
    const char *meaning = "unknown exception code";
    switch (code) {
    case 1: meaning = "illegal function"; break;
    case 2: meaning = "illegal data address"; break;
    case 3: meaning = "illegal data value"; break;
    case 4: meaning = "server device failure"; break;
    case 5: meaning = "acknowledge"; break;
    case 6: meaning = "server device busy"; break;
    case 7: meaning = "negative acknowledge"; break;
    case 8: meaning = "memory parity error"; break;
    case 10: meaning = "gateway path unavailable"; break;
    case 11: meaning = "gateway target device failed to respond"; break;
    default: break;
    }
    return "Modbus exception " + number(code) + ": " + meaning;
}

// One request as the frame builder sees it: the PDU after the function code,
// what a read's answer must carry, and the texts this request gives to
// exception codes 2 and 3.
struct ModbusClient::Request {
    std::uint8_t functionCode;
    std::vector<std::uint8_t> fields;  // a write's answer echoes the first four
    bool isRead;
    std::size_t dataBytes;  // reads: the byte count the answer must carry
    const char *addressInvalidText = kAddressInvalid;
    const char *valueInvalidText = kQuantityInvalid;

    // Reads: unit, function, byte count, data, CRC. Writes: unit, function,
    // the four echoed bytes, CRC.
    std::size_t rtuAnswerLength() const { return isRead ? 5 + dataBytes : 8; }
};

namespace {

// A well-formed exception answer to the request: the error it stands for.
// Its message is the text callers have always shown; its expression names
// the code, which says more where the message was written for reads (a
// refused write reads "error reading" otherwise).
[[noreturn]] void throwExceptionAnswer(int code, const char *addressInvalidText, const char *valueInvalidText)
{
    const std::string named = modbusExceptionText(code);
    switch (code) {
    case 1:
        throw FunctionCodeNotSupportedException(named, kFunctionNotSupported);
    case 2:
        throw StartingAddressInvalidException(named, addressInvalidText);
    case 3:
        throw QuantityInvalidException(named, valueInvalidText);
    case 4:
        throw ModbusException(named, kDeviceFailure);
    default:
        throw ModbusException(named, named);
    }
}

} // namespace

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

void ModbusClient::interrupt(std::shared_ptr<Interrupt> token)
{
    m_settings.interrupt = token;
    m_transport->setInterrupt(std::move(token));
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

std::vector<std::uint8_t> ModbusClient::buildFrame(const Request &request) const
{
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
    if (m_framing == ModbusFraming::Rtu)
        putCrc(frame);
    return frame;
}

// Checks the PDU of an answer against the request, in either framing. An
// answer that is not the one asked for (another slave, another function, a
// byte count the request does not imply, a write echo that differs) is an
// error, never a value. Returns the code of a well-formed exception answer,
// -1 for a normal answer.
int ModbusClient::checkPdu(const Request &request, int unit, const std::uint8_t *pdu, std::size_t n) const
{
    const int functionCode = request.functionCode;
    if (unit != m_unitIdentifier)
        throw ModbusException("", "Answer from unit " + number(unit) + " to a request for unit " + number(m_unitIdentifier));
    if (n >= 1 && pdu[0] == (functionCode | kExceptionFlag)) {
        if (n != 2)
            throw ModbusException("", "Exception answer of " + number(static_cast<int>(n)) + " bytes");
        return pdu[1];
    }
    if (n < 1 || pdu[0] != functionCode)
        throw ModbusException("", "Answer with function code " + number(n < 1 ? -1 : pdu[0])
                                      + " to a request with function code " + number(functionCode));
    if (request.isRead) {
        const int byteCount = n >= 2 ? pdu[1] : -1;
        if (byteCount != static_cast<int>(request.dataBytes))
            throw ModbusException("", "Answer with byte count " + number(byteCount) + " to a request for "
                                          + number(static_cast<int>(request.dataBytes)) + " bytes");
        if (n != 2 + request.dataBytes)
            throw ModbusException("", "Answer carries " + number(static_cast<int>(n - 2)) + " data bytes where its byte count says "
                                          + number(byteCount));
    } else if (n != 5 || !std::equal(pdu + 1, pdu + 5, request.fields.begin())) {
        throw ModbusException("", "Write answer does not echo the request");
    }
    return -1;
}

// The checks of an RTU answer, in the order the bytes tell them: complete,
// intact, then the one asked for. Returns as checkPdu does.
int ModbusClient::checkRtuAnswer(const Request &request, const std::vector<std::uint8_t> &answer) const
{
    const std::size_t n = answer.size();
    std::size_t length = request.rtuAnswerLength();
    if (n >= 2 && (answer[1] & kExceptionFlag))
        length = kRtuExceptionLength;
    else if (request.isRead && n >= 3 && answer[1] == request.functionCode)
        length = 5 + static_cast<std::size_t>(answer[2]);
    if (n < length)
        throw TimeoutError("", kReadTimeout);
    if (n > length)
        throw ModbusException("", "Answer longer than its frame");
    if (!crcMatches(answer.data(), n))
        throw CRCCheckFailedException("", "CRC check failed");
    return checkPdu(request, answer[0], answer.data() + 1, n - 3);
}

std::vector<std::uint8_t> ModbusClient::transact(const Request &request)
{
    if (m_unitIdentifier < 0 || m_unitIdentifier > 255)
        throw std::invalid_argument("Unit identifier must be 0 - 255");
    const std::vector<std::uint8_t> frame = buildFrame(request);

    if (m_framing == ModbusFraming::Tcp) {
        std::vector<std::uint8_t> answer = m_transport->exchange(frame, {});
        if (answer.size() <= kTcpHeader)
            throw std::runtime_error("Answer too short");
        const int code = checkPdu(request, answer[6], answer.data() + kTcpHeader, answer.size() - kTcpHeader);
        if (code >= 0)
            throwExceptionAnswer(code, request.addressInvalidText, request.valueInvalidText);
        return answer;
    }

    const int unit = m_unitIdentifier;
    if (m_outOfStep[unit] && !resynchronise(unit))
        throw TimeoutError("", kReadTimeout);
    // Until a well-formed answer proves otherwise, this slave's answer may
    // still be on its way.
    m_outOfStep[unit] = true;
    m_transport->discardInput();
    const std::size_t length = request.rtuAnswerLength();
    const std::uint8_t functionCode = request.functionCode;
    const bool isRead = request.isRead;
    const std::vector<std::uint8_t> answer
        = m_transport->exchange(frame, [length, functionCode, isRead](const std::vector<std::uint8_t> &a) {
              // An exception answer is complete at 5 bytes; a read's answer
              // names its own length in the byte count, so a wrong count is
              // read whole and reported as such.
              std::size_t end = length;
              if (a.size() >= 2 && (a[1] & kExceptionFlag))
                  end = kRtuExceptionLength;
              else if (isRead && a.size() >= 3 && a[1] == functionCode)
                  end = 5 + static_cast<std::size_t>(a[2]);
              return a.size() < end ? end - a.size() : std::size_t(0);
          });
    const int code = checkRtuAnswer(request, answer);
    m_outOfStep[unit] = false;
    if (code >= 0)
        throwExceptionAnswer(code, request.addressInvalidText, request.valueInvalidText);
    return answer;
}

// Brings the line back in step with a slave whose last answer did not come
// as it should: a late answer of it may still be on its way and would be
// taken for the answer to the next request. The slave answers in order, so
// once it has echoed a diagnostics request (function 8, sub-function 0,
// "return query data") carrying a sequence number of our own, nothing it
// sent before is still to come. A slave without diagnostics says so with
// exception 0x88, which serves as well. Everything else read meanwhile is
// discarded.
bool ModbusClient::resynchronise(int unit)
{
    const std::uint16_t sequence = ++m_resyncSequence;
    std::vector<std::uint8_t> probe{static_cast<std::uint8_t>(unit), kDiagnostics, 0x00, 0x00};
    putWord(probe, sequence);
    putCrc(probe);

    std::size_t searched = 0;  // positions already looked at
    bool found = false;
    const auto look = [&](const std::vector<std::uint8_t> &a) {
        for (; !found && searched < a.size(); ++searched) {
            const std::uint8_t *at = a.data() + searched;
            const std::size_t left = a.size() - searched;
            if (at[0] != unit)
                continue;
            if (left >= kRtuExceptionLength && at[1] == (kDiagnostics | kExceptionFlag)
                && crcMatches(at, kRtuExceptionLength)) {
                found = true;
            } else if (left >= probe.size()) {
                found = std::equal(probe.begin(), probe.end(), at);
            } else if (std::equal(at, at + left, probe.begin())
                       || (left < kRtuExceptionLength && (left < 2 || at[1] == (kDiagnostics | kExceptionFlag)))) {
                break;  // may still become the echo or the refusal
            }
        }
        return found;
    };

    m_transport->discardInput();
    const std::vector<std::uint8_t> seen = m_transport->exchange(
        probe, [&](const std::vector<std::uint8_t> &a) { return look(a) ? std::size_t(0) : kResyncReadChunk; });
    return look(seen);
}

std::vector<bool> ModbusClient::readBits(std::uint8_t functionCode, unsigned int startingAddress,
                                         unsigned int quantity)
{
    ++m_transactionIdentifier;
    if (m_framing == ModbusFraming::Rtu && !m_transport->isOpen())
        throw SerialPortNotOpenedException("", "serial port not opened");
    if (startingAddress > 65535 || quantity > 2000)
        throw std::invalid_argument("Starting address must be 0 - 65535; quantity must be 0 - 2000");

    Request request{functionCode, {}, true, (quantity + 7) / 8};
    putWord(request.fields, startingAddress);
    putWord(request.fields, quantity);
    const std::vector<std::uint8_t> answer = transact(request);

    // The answer's byte count was checked against the quantity.
    const std::size_t data = m_framing == ModbusFraming::Rtu ? 3 : 9;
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

    Request request{functionCode, {}, true, 2 * static_cast<std::size_t>(quantity)};
    putWord(request.fields, startingAddress);
    putWord(request.fields, quantity);
    const std::vector<std::uint8_t> answer = transact(request);

    // The answer's byte count was checked against the quantity.
    const std::size_t data = m_framing == ModbusFraming::Rtu ? 3 : 9;
    std::vector<std::uint16_t> values(quantity);
    for (unsigned int i = 0; i < quantity; ++i)
        values[i] = static_cast<std::uint16_t>(answer[data + 2 * i] << 8 | answer[data + 2 * i + 1]);
    return values;
}

bool ModbusClient::write(const Request &request)
{
    // Every answer but the right slave's exact echo was thrown as an error,
    // exception answers included: what comes back here is a write done.
    transact(request);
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
    Request request{0x05, {}, false, 0, "Address invalid", "Value invalid"};
    putWord(request.fields, address);
    putWord(request.fields, value ? 0xFF00 : 0x0000);
    return write(request);
}

bool ModbusClient::write_single_register(unsigned int address, long long value)
{
    ++m_transactionIdentifier;
    if (m_framing == ModbusFraming::Rtu && !m_transport->isOpen())
        throw SerialPortNotOpenedException("", "serial port not opened");
    Request request{0x06, {}, false, 0, "Register address invalid", "Invalid Register Value"};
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
    Request request{0x0F, {}, false, 0};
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
    Request request{0x10, {}, false, 0};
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

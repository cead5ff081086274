#include "modbusCliente.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ModbusTransports.h"
#include "TrafficLog.h"

namespace {

constexpr std::size_t kTcpHeader = 7;        // MBAP header before the PDU
constexpr std::uint8_t kExceptionFlag = 0x80;
// An RTU exception answer: unit, function | 0x80, code, CRC.
constexpr std::size_t kRtuExceptionLength = 5;
// The guard after an answer: the slave's own answer delay, plus a margin of
// a few characters (at least 1 ms) for the jitter of an adapter.
constexpr double kGuardMarginFloor = 0.001;
constexpr double kGuardMarginCharacters = 4.0;
constexpr double kBitsPerCharacter = 11.0;  // start, 8 data, parity or a second stop, stop
// Until a slave has answered, it is taken to be this slow.
constexpr double kFirstAnswerDelay = 0.02;
// How fast the remembered answer delay forgets a slow answer, per answer.
constexpr double kAnswerDelayDecay = 0.9;
// A slave answers its requests in order, so while it may still owe the
// answer to a request it left unanswered it is not asked again: its next
// frame could be that answer. An owed answer that has not come within the
// read limit and four seconds (or twice as late as the slave has been seen
// answering) is taken to be lost. After a frame it sent owing none (a
// repeated answer), more may follow for the read limit and a second.
constexpr double kOwedBeyondLimit = 4.0;
constexpr double kOwedLatenessFactor = 2.0;
constexpr double kSurpriseBeyondLimit = 1.0;
constexpr double kLatenessDecay = 0.95;
// Waits shorter than this are no waits (the clocks do not go finer).
constexpr double kClockGrain = 1e-6;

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
    resetSlaves();
}

ModbusClient::ModbusClient(const std::string &ipAddress, int port)
    : m_framing(ModbusFraming::Tcp)
    , m_transport(makeTcpTransport())
{
    m_settings.ipAddress = ipAddress;
    m_settings.port = port;
    resetSlaves();
}

ModbusClient::ModbusClient(std::unique_ptr<ModbusTransport> transport, ModbusFraming framing)
    : m_framing(framing)
    , m_transport(std::move(transport))
{
    resetSlaves();
}

ModbusClient::~ModbusClient() = default;

void ModbusClient::connect()
{
    m_transport->connect(m_settings);
    // The line may be another one now: its adapter and its slaves are
    // learnt afresh.
    m_echo = Echo::Unknown;
    resetSlaves();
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

    m_lastAnswered = false;
    trafficLog().add(TrafficEntry::Kind::Sent, m_framing == ModbusFraming::Tcp, frame);
    if (m_framing == ModbusFraming::Tcp) {
        std::vector<std::uint8_t> answer;
        try {
            answer = m_transport->exchange(frame, {});
        } catch (const std::exception &e) {
            trafficLog().add(TrafficEntry::Kind::Error, true, {}, e.what());
            throw;
        }
        trafficLog().add(TrafficEntry::Kind::Received, true, answer);
        if (answer.size() <= kTcpHeader)
            throw std::runtime_error("Answer too short");
        const int code = checkPdu(request, answer[6], answer.data() + kTcpHeader, answer.size() - kTcpHeader);
        m_lastAnswered = true;
        if (code >= 0)
            throwExceptionAnswer(code, request.addressInvalidText, request.valueInvalidText);
        return answer;
    }
    return rtuTransact(request, frame);
}

namespace {

// Length of the RTU answer frame that starts at `at`, told from its first
// bytes; 0 when they cannot start an answer.
std::size_t answerFrameLength(const std::uint8_t *at, std::size_t left)
{
    if (left < 2)
        return 0;
    const std::uint8_t function = at[1];
    if (function & kExceptionFlag)
        return kRtuExceptionLength;
    switch (function) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
        return left >= 3 ? 5 + static_cast<std::size_t>(at[2]) : 0;
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x0F:
    case 0x10:
        return 8;
    default:
        return 0;
    }
}

// The slave addresses of the intact answer frames among these bytes, in the
// order they came.
std::vector<int> answerFramesIn(const std::vector<std::uint8_t> &bytes)
{
    std::vector<int> units;
    for (std::size_t p = 0; p < bytes.size();) {
        const std::size_t length = answerFrameLength(bytes.data() + p, bytes.size() - p);
        if (length >= kRtuExceptionLength && p + length <= bytes.size() && crcMatches(bytes.data() + p, length)) {
            units.push_back(bytes[p]);
            p += length;
        } else {
            ++p;
        }
    }
    return units;
}

} // namespace

double ModbusTransport::now() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ModbusClient::resetSlaves()
{
    m_lateness = 0.0;
    for (SlaveLine &slave : m_slaves) {
        slave = SlaveLine{};
        slave.answerDelay = kFirstAnswerDelay;
    }
}

unsigned long ModbusClient::secondAnswers(int unit) const
{
    return unit >= 0 && unit <= 255 ? m_slaves[static_cast<std::size_t>(unit)].secondAnswers : 0;
}

// A frame of this slave that answered no request waiting for it: the late
// answer to its oldest failed request, or, when it owed none, one answer
// more than it was asked for, and more may follow.
void ModbusClient::stray(int unit)
{
    SlaveLine &slave = m_slaves[static_cast<std::size_t>(unit)];
    const double now = m_transport->now();
    ++slave.secondAnswers;
    if (slave.unanswered.empty()) {
        slave.surpriseAt = now;
        return;
    }
    m_lateness = std::max(m_lateness, now - slave.unanswered.front());
    slave.unanswered.pop_front();
}

// Bytes that are no answer to the request they came with: each intact
// answer frame among them is a frame of the slave that sent it out of turn.
void ModbusClient::noteStray(const std::vector<std::uint8_t> &bytes, bool logged)
{
    if (!bytes.empty() && !logged)
        trafficLog().add(TrafficEntry::Kind::Received, m_framing == ModbusFraming::Tcp, bytes,
                         "fora de vez: não é resposta a um pedido");
    for (int from : answerFramesIn(bytes))
        stray(from);
}

double ModbusClient::readLimit() const
{
    return m_settings.timeout > 0 ? m_settings.timeout : 1.0;
}

double ModbusClient::owedFor() const
{
    return std::max(readLimit() + kOwedBeyondLimit, kOwedLatenessFactor * m_lateness);
}

double ModbusClient::characterTime() const
{
    return kBitsPerCharacter / std::max(m_settings.baudrate, 300);
}

double ModbusClient::guardFor(int unit) const
{
    const double margin = std::max(kGuardMarginFloor, kGuardMarginCharacters * characterTime());
    const double delay = m_slaves[static_cast<std::size_t>(unit)].answerDelay;
    return std::min(delay + margin, readLimit());
}

// Nothing the slave may still send can be taken for the answer to a new
// request: it owes no answer, and a frame it sent unasked is a horizon old.
bool ModbusClient::readyToAsk(int unit)
{
    SlaveLine &slave = m_slaves[static_cast<std::size_t>(unit)];
    const double now = m_transport->now();
    while (!slave.unanswered.empty() && now - slave.unanswered.front() >= owedFor() - kClockGrain)
        slave.unanswered.pop_front();
    return slave.unanswered.empty() && now - slave.surpriseAt >= readLimit() + kSurpriseBeyondLimit - kClockGrain;
}

void ModbusClient::settleLine()
{
    if (m_framing == ModbusFraming::Rtu && m_transport->isOpen())
        noteStray(m_transport->watchLine(guardFor(m_unitIdentifier), readLimit()));
}

// The line before a request: whatever waits on it is taken off, and a slave
// that may still owe an answer is asked only once that answer came or had
// its time. Waits at most the read limit for that; a slave not ready by
// then is not asked now (nothing goes on the line).
void ModbusClient::prepareLine(int unit)
{
    noteStray(m_transport->takeWaiting());
    const double waitUntil = m_transport->now() + readLimit();
    while (!readyToAsk(unit)) {
        const SlaveLine &slave = m_slaves[static_cast<std::size_t>(unit)];
        double ready = slave.surpriseAt + readLimit() + kSurpriseBeyondLimit;
        if (!slave.unanswered.empty())
            ready = std::max(ready, slave.unanswered.front() + owedFor());
        // An owed answer may come any moment and make the slave ready; a
        // frame sent unasked only ages.
        const double until = slave.unanswered.empty() ? ready : std::min(ready, waitUntil);
        const double left = until - m_transport->now();
        if (until > waitUntil + kClockGrain || left < kClockGrain)
            throw RequestNotSent("", "Slave " + number(unit) + " may still be answering an earlier request");
        noteStray(m_transport->watchLine(left, left));
    }
}

// A write's answer is its own echo: whether the line echoes must be known
// before a write can be judged by what comes back. A read of the register
// the write goes to tells, whatever the relay answers.
void ModbusClient::learnEcho(const Request &write)
{
    Request probe{0x03, {write.fields[0], write.fields[1], 0x00, 0x01}, true, 2};
    try {
        rtuTransact(probe, buildFrame(probe));
    } catch (const std::exception &) {
        // Only what came back matters here, not whether it was an answer.
    }
}

std::vector<std::uint8_t> ModbusClient::rtuTransact(const Request &request, const std::vector<std::uint8_t> &frame)
{
    const int unit = m_unitIdentifier;
    SlaveLine &slave = m_slaves[static_cast<std::size_t>(unit)];
    prepareLine(unit);
    if (!request.isRead && m_echo == Echo::Unknown) {
        learnEcho(request);
        if (m_echo == Echo::Unknown)
            throw RequestNotSent("", "Cannot tell whether the line echoes requests: write not sent");
        prepareLine(unit);
    }

    // A read's answer differs from its request by the third byte, so the
    // echo of a read is told from the answer as the bytes come; a write's
    // echo is told only by knowing that the line echoes.
    const bool echoPossible = request.isRead || m_echo == Echo::Yes;
    const std::size_t length = request.rtuAnswerLength();
    const std::uint8_t functionCode = request.functionCode;
    const bool isRead = request.isRead;
    const auto answerMissing = [length, functionCode, isRead](const std::uint8_t *a, std::size_t n) {
        // An exception answer is complete at 5 bytes; a read's answer names
        // its own length in the byte count, so a wrong count is read whole
        // and reported as such.
        std::size_t end = length;
        if (n >= 2 && (a[1] & kExceptionFlag))
            end = kRtuExceptionLength;
        else if (isRead && n >= 3 && a[1] == functionCode)
            end = 5 + static_cast<std::size_t>(a[2]);
        return n < end ? end - n : std::size_t(0);
    };
    // Where the slave's answer starts in what came back, and how many bytes
    // it still needs. The adapter's echo at the start, intact frames of other
    // slaves and bytes that can start no frame are passed over, never read
    // into: the slave's own answer, when it comes behind them, drains the
    // line. `ended`: no more bytes will come, so a frame of another slave that
    // is still incomplete is garbage.
    struct Scan {
        std::size_t echo = 0;   // length of the echo at the start
        std::size_t start = 0;  // of the slave's answer
        std::size_t missing = 0;
    };
    const auto scan = [&](const std::vector<std::uint8_t> &a, bool ended) {
        Scan at;
        if (echoPossible && a.size() < frame.size() && std::equal(a.begin(), a.end(), frame.begin())) {
            // The bytes so far may be the echo or the answer: read no further
            // than either ends. An intact answer ends it.
            const std::size_t asAnswer = answerMissing(a.data(), a.size());
            if (!(asAnswer == 0 && a.size() >= kRtuExceptionLength && crcMatches(a.data(), a.size())))
                at.missing = asAnswer == 0 ? frame.size() - a.size() : std::min(asAnswer, frame.size() - a.size());
            return at;
        }
        if (echoPossible && a.size() >= frame.size() && std::equal(frame.begin(), frame.end(), a.begin()))
            at.echo = at.start = frame.size();
        while (at.start < a.size() && a[at.start] != unit) {
            const std::uint8_t *p = a.data() + at.start;
            const std::size_t left = a.size() - at.start;
            const std::size_t length = answerFrameLength(p, left);
            if (length >= kRtuExceptionLength && left >= length && crcMatches(p, length)) {
                at.start += length;  // another slave's frame
            } else if (!ended && (left < 3 || (length >= kRtuExceptionLength && left < length))) {
                at.missing = 1;  // may still become one: a byte at a time
                return at;
            } else {
                ++at.start;  // can start no frame
            }
        }
        at.missing = answerMissing(a.data() + at.start, a.size() - at.start);
        return at;
    };

    m_lastAnswered = false;
    const double sentAt = m_transport->now();
    // The slave owes this answer until some of it comes.
    bool answered = false;
    try {
        const std::vector<std::uint8_t> received = m_transport->exchange(
            frame, [&](const std::vector<std::uint8_t> &a) { return scan(a, false).missing; });
        // As the line brought it: echo, other frames and the answer together.
        if (!received.empty())
            trafficLog().add(TrafficEntry::Kind::Received, false, received);
        const double delay = m_transport->lastAnswerDelay();

        const Scan found = scan(received, true);
        if (found.echo > 0)
            m_echo = Echo::Yes;
        else if (request.isRead && (received.empty() || received.size() >= 3))
            m_echo = Echo::No;  // an echoing adapter sends the echo whatever the slave does
        const std::vector<std::uint8_t> passed(received.begin() + static_cast<std::ptrdiff_t>(found.echo),
                                               received.begin() + static_cast<std::ptrdiff_t>(found.start));
        const std::vector<std::uint8_t> answer(received.begin() + static_cast<std::ptrdiff_t>(found.start),
                                               received.end());
        answered = !answer.empty();
        // Frames of other slaves in what came back are theirs out of turn.
        noteStray(passed, true);
        const int code = checkRtuAnswer(request, answer);
        if (!passed.empty())
            throw ModbusException("", "Answer came behind " + number(static_cast<int>(passed.size()))
                                          + " bytes that were no answer to the request");

        // The guard: nothing more may come from the line for longer than the
        // slave takes to answer. A second frame means the one taken may not
        // be the answer to this request.
        const std::vector<std::uint8_t> after = m_transport->watchLine(guardFor(unit), readLimit());
        if (!after.empty()) {
            if (!request.isRead && m_echo == Echo::No && after.size() >= frame.size()
                && std::equal(frame.begin(), frame.end(), after.begin()))
                m_echo = Echo::Unknown;  // the first copy was the adapter's echo after all
            noteStray(after);
            throw ModbusException("", "Answer followed by " + number(static_cast<int>(after.size())) + " more bytes");
        }
        m_lateness *= kLatenessDecay;
        if (delay >= 0) {
            // The transport times the exchange from the request's write to
            // the answer's last byte: on a line with wire time the
            // characters of both frames are in it (an echo comes while the
            // request goes out). What the guard waits for is the slave's
            // turnaround alone; counting the frames in doubled every read.
            const double onTheWire = static_cast<double>(frame.size() + answer.size()) * characterTime();
            const double turnaround = std::max(0.0, delay - onTheWire);
            // The first answer replaces the assumption made without one.
            slave.answerDelay = slave.delayMeasured ? std::max(turnaround, slave.answerDelay * kAnswerDelayDecay)
                                                    : turnaround;
            slave.delayMeasured = true;
        }
        m_lastAnswered = true;
        // A well-formed exception answer is a clean exchange, and an error.
        if (code >= 0)
            throwExceptionAnswer(code, request.addressInvalidText, request.valueInvalidText);
        return answer;
    } catch (const std::exception &e) {
        trafficLog().add(TrafficEntry::Kind::Error, false, {}, e.what());
        // Nothing of the slave came: its answer may still be on its way. Cut
        // short by Pause or Stop, the next run starts on a fresh line.
        if (!answered && std::string(e.what()) != "interrupted")
            slave.unanswered.push_back(sentAt);
        throw;
    }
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

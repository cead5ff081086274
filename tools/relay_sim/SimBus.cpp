/*
 * Turns Modbus request bytes into answer bytes for a set of simulated relays. answerRtu takes the
 * slave address off the front and finds the relay by it, while answerGateway finds a relay for
 * each register index; both lean on parseRequest for the shape of a request and on refusalCode and
 * writeEcho for the outcome of a write. Writes go in two passes, check then store, so a refused
 * request changes nothing. The fault settings are looked up while an answer is built, so a change
 * holds from the next request on. modbusCrc16 and rtuRequestLength serve the framing of a line and
 * keep no state.
 */
#include "SimBus.h"

namespace {

constexpr std::uint8_t FC_READ_HOLDING = 3;
constexpr std::uint8_t FC_WRITE_SINGLE = 6;
constexpr std::uint8_t FC_DIAGNOSTICS = 8;
constexpr std::uint8_t FC_WRITE_MULTIPLE = 16;

constexpr int RETURN_QUERY_DATA = 0;

constexpr std::uint8_t EX_ILLEGAL_FUNCTION = 1;
constexpr std::uint8_t EX_ILLEGAL_ADDRESS = 2;
constexpr std::uint8_t EX_ILLEGAL_VALUE = 3;
constexpr std::uint8_t EX_GATEWAY_PATH = 0x0A;
constexpr std::uint8_t EX_GATEWAY_TARGET = 0x0B;

// At two bytes a register both limits keep the byte count within its single byte: 250 for a read,
// 246 for a write.
constexpr int MAX_READ = 125;
constexpr int MAX_WRITE = 123;

// How much higher a twin reads every value than the first relay.
constexpr int TWIN_OFFSET = 7;

// High byte first: 0x01 0x2C gives 300. Callers check the length beforehand, since at and at + 1
// are both read as they come.
int word(const Bytes &b, std::size_t at)
{
    return (b[at] << 8) | b[at + 1];
}

void putWord(Bytes &b, int value)
{
    b.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    b.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// The top bit of the function marks a refusal: a refused read (3) is answered with 0x83 and the
// code.
Bytes exception(std::uint8_t function, std::uint8_t code)
{
    return Bytes{static_cast<std::uint8_t>(function | 0x80), code};
}

// Checks the shape of a read or write request; on success fills start and
// count. A write-multiple request carries its values from byte 6 on.
bool parseRequest(const Bytes &pdu, int &start, int &count, std::uint8_t &error)
{
    const std::uint8_t fc = pdu[0];
    if (fc == FC_READ_HOLDING || fc == FC_WRITE_SINGLE) {
        // A read and a single write share one shape, the function and two words, so one length
        // check does for both.
        if (pdu.size() != 5) {
            error = EX_ILLEGAL_VALUE;
            return false;
        }
        start = word(pdu, 1);
        // The second word of a single write is its value, not a count. Fixing count at 1 lets any
        // value from 0 to 65535 through the range check below.
        count = fc == FC_READ_HOLDING ? word(pdu, 3) : 1;
        if (count < 1 || count > MAX_READ) {
            error = EX_ILLEGAL_VALUE;
            return false;
        }
    } else if (fc == FC_WRITE_MULTIPLE) {
        if (pdu.size() < 6) {
            error = EX_ILLEGAL_VALUE;
            return false;
        }
        start = word(pdu, 1);
        count = word(pdu, 3);
        // The count, the byte count and the real length must all agree: 2 registers need pdu[5] to
        // be 4 and 10 bytes in all. writtenValue relies on this when it indexes the values.
        if (count < 1 || count > MAX_WRITE || pdu[5] != 2 * count
            || pdu.size() != static_cast<std::size_t>(6 + 2 * count)) {
            error = EX_ILLEGAL_VALUE;
            return false;
        }
    } else {
        error = EX_ILLEGAL_FUNCTION;
        return false;
    }
    // Register 65535 is the last one: start 65535 with count 1 passes, with count 2 it is refused.
    if (start + count > 0x10000) {
        error = EX_ILLEGAL_ADDRESS;
        return false;
    }
    return true;
}

// Only for a request that parseRequest accepted. i counts registers from the start of the request;
// a single write has one value and ignores it.
int writtenValue(const Bytes &pdu, int i)
{
    return pdu[0] == FC_WRITE_SINGLE ? word(pdu, 3) : word(pdu, 6 + 2 * i);
}

// The exception a refused write is answered with; 0 when it is not refused.
std::uint8_t refusalCode(RelayModelSim::WriteRefusal refusal)
{
    switch (refusal) {
    case RelayModelSim::WriteRefusal::None:
        return 0;
    case RelayModelSim::WriteRefusal::NoSuchRegister:
        return EX_ILLEGAL_ADDRESS;
    case RelayModelSim::WriteRefusal::BadValue:
        return EX_ILLEGAL_VALUE;
    }
    // None of the three cases above ends here; a value outside them still counts as a refusal.
    return EX_ILLEGAL_ADDRESS;
}

// A multiple write is confirmed by function, start and count, without the values; a single write
// comes back whole.
Bytes writeEcho(const Bytes &pdu)
{
    return pdu[0] == FC_WRITE_SINGLE ? pdu : Bytes(pdu.begin(), pdu.begin() + 5);
}

bool isWrite(std::uint8_t function)
{
    return function == FC_WRITE_SINGLE || function == FC_WRITE_MULTIPLE;
}

// Return query data comes back unchanged; a master uses it to find the line
// quiet and the slave there. No other diagnostics are kept.
Bytes diagnostics(const Bytes &pdu)
{
    if (pdu.size() < 3)
        return exception(FC_DIAGNOSTICS, EX_ILLEGAL_VALUE);
    if (word(pdu, 1) != RETURN_QUERY_DATA)
        return exception(FC_DIAGNOSTICS, EX_ILLEGAL_FUNCTION);
    return pdu;
}

// The twin's answer to what the first relay answered: the same but for the
// values read. Its refusals, write echoes and diagnostics echoes are the
// first one's, as both relays hold the same map and see the same writes.
Bytes twinAnswer(Bytes answer)
{
    // The answer still carries the slave address, so the function is at 1 and the values start at
    // 3. An exception has the top bit set in its function and so passes through unchanged.
    if (answer.size() < 3 || answer[1] != FC_READ_HOLDING)
        return answer;
    for (std::size_t at = 3; at + 1 < answer.size(); at += 2) {
        const int value = twinValue(word(answer, at));
        answer[at] = static_cast<std::uint8_t>(value >> 8);
        answer[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
    }
    return answer;
}

} // namespace

// The sum wraps at 16 bits: 100 gives 107 and 65530 gives 1. 65528 would give 65535 and gives 0
// instead, the same as 65529.
int twinValue(int value)
{
    const int twin = (value + TWIN_OFFSET) & 0xFFFF;
    return twin == 0xFFFF ? 0 : twin;
}

// Works bit by bit with the reflected polynomial, hence the shifts to the right. With length 0 the
// start value 0xFFFF comes back.
std::uint16_t modbusCrc16(const std::uint8_t *data, std::size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

int rtuRequestLength(const std::uint8_t *data, std::size_t available)
{
    if (available < 2)
        return 0;
    switch (data[1]) {
    case 1: case 2: case 3: case 4: case 5: case 6:
        // Slave, function, two words and the checksum: 1 + 1 + 4 + 2.
        return 8;
    case 7: case 11: case 12: case 17:
        return 4;
    case 8:
        // Sub-function and one data word, the form masters send.
        return 8;
    case 15: case 16:
        if (available < 7)
            return 0;
        // Seven bytes up to and including the byte count, two of checksum, and the values: a write
        // of 2 registers is 9 + 4 = 13 bytes long.
        return 9 + data[6];
    case 22:
        return 10;
    case 23:
        if (available < 11)
            return 0;
        // Two register ranges come before the byte count here, which puts it at byte 10: 11 bytes,
        // the values and 2 of checksum.
        return 13 + data[10];
    default:
        return -1;
    }
}

// Each relay lives in its own allocation, so the returned reference stays good when later calls
// make m_slots grow.
RelayModelSim &SimBus::addRelay(const RelayModel &model, int slave)
{
    m_slots.push_back(Slot{std::make_unique<RelayModelSim>(model), slave});
    return *m_slots.back().relay;
}

RelayModelSim *SimBus::relayAtSlave(int slave)
{
    for (Slot &s : m_slots) {
        if (s.slave == slave)
            return s.relay.get();
    }
    return nullptr;
}

RelayModelSim *SimBus::relayOfModel(int model)
{
    for (Slot &s : m_slots) {
        if (s.relay->model().model == model)
            return s.relay.get();
    }
    return nullptr;
}

RelayModelSim *SimBus::relayOwningIndex(int index)
{
    for (Slot &s : m_slots) {
        if (s.relay->ownsIndex(index))
            return s.relay.get();
    }
    return nullptr;
}

std::vector<RelayModelSim *> SimBus::relays()
{
    std::vector<RelayModelSim *> out;
    for (Slot &s : m_slots)
        out.push_back(s.relay.get());
    return out;
}

void SimBus::setSilent(int model, bool silent)
{
    if (silent)
        m_silent.insert(model);
    else
        m_silent.erase(model);
}

void SimBus::setTwin(int model, bool on)
{
    if (on)
        m_twins.insert(model);
    else
        m_twins.erase(model);
}

// The pair is stored without a look at the relay's registers. On the RTU line a register the relay
// lacks is still refused, because answerRelay asks hasRegister before it reads.
void SimBus::setAnswersFfff(int model, int address, bool on)
{
    if (on)
        m_ffff.emplace(model, address);
    else
        m_ffff.erase({model, address});
}

bool SimBus::isSilent(const RelayModelSim &relay) const
{
    return m_silent.count(relay.model().model) != 0;
}

// Needs a PDU of at least one byte; both callers see to that first.
bool SimBus::ignores(const Bytes &pdu) const
{
    return m_noDiagnostics && pdu[0] == FC_DIAGNOSTICS;
}

int SimBus::readValue(const RelayModelSim &relay, int address) const
{
    if (m_ffff.count({relay.model().model, address}))
        return 0xFFFF;
    return relay.registerValue(address);
}

void SimBus::step(double dtSeconds)
{
    for (Slot &s : m_slots)
        s.relay->step(dtSeconds);
}

Bytes SimBus::answerRelay(RelayModelSim &relay, const Bytes &pdu)
{
    if (pdu[0] == FC_DIAGNOSTICS)
        return diagnostics(pdu);
    // Comes before parseRequest, so even a malformed write gets the chosen exception code.
    if (m_writeException && isWrite(pdu[0]))
        return exception(pdu[0], static_cast<std::uint8_t>(m_writeException));
    int start = 0;
    int count = 0;
    std::uint8_t error = 0;
    if (!parseRequest(pdu, start, count, error))
        return exception(pdu[0], error);

    if (pdu[0] == FC_READ_HOLDING) {
        for (int a = start; a < start + count; ++a) {
            if (!relay.hasRegister(a))
                return exception(pdu[0], EX_ILLEGAL_ADDRESS);
        }
        Bytes out{pdu[0], static_cast<std::uint8_t>(2 * count)};
        for (int a = start; a < start + count; ++a)
            putWord(out, readValue(relay, a));
        return out;
    }

    // All or nothing: the first refused register refuses the whole request.
    for (int i = 0; i < count; ++i) {
        if (const std::uint8_t code = refusalCode(relay.writeRefusal(start + i)))
            return exception(pdu[0], code);
    }
    // A second loop, so that a refusal at the last register finds the earlier ones still
    // unwritten.
    for (int i = 0; i < count; ++i)
        relay.writeRegister(start + i, writtenValue(pdu, i));
    return writeEcho(pdu);
}

std::vector<Bytes> SimBus::answerRtu(const Bytes &request)
{
    // Slave and function at least, since pdu[0] is read from here on.
    if (request.size() < 2)
        return {};
    const int slave = request[0];
    const Bytes pdu(request.begin() + 1, request.end());

    if (slave == 0) {
        // Broadcast writes reach every relay that listens; nobody answers.
        if (isWrite(pdu[0]) && !m_writeException) {
            // answerRelay is called for its writes alone; the answers it builds are dropped.
            for (Slot &s : m_slots) {
                if (!isSilent(*s.relay))
                    answerRelay(*s.relay, pdu);
            }
        }
        return {};
    }

    RelayModelSim *relay = relayAtSlave(slave);
    // No exception here: to the master a missing or silent relay is one that never answers.
    if (!relay || isSilent(*relay) || ignores(pdu))
        return {};
    Bytes out{static_cast<std::uint8_t>(slave)};
    const Bytes answer = answerRelay(*relay, pdu);
    out.insert(out.end(), answer.begin(), answer.end());
    if (!m_twins.count(relay->model().model))
        return {out};
    // The twin has no state of its own. The request ran once, on the first relay, and the second
    // answer is worked out from the first.
    return {out, twinAnswer(out)};
}

std::optional<Bytes> SimBus::answerGateway(std::uint8_t unit, const Bytes &pdu)
{
    // A gateway without diagnostics ignores them at any unit: it never
    // looks further.
    if (pdu.empty() || ignores(pdu))
        return std::nullopt;
    if (unit != GATEWAY_UNIT)
        return exception(pdu[0], EX_GATEWAY_PATH);
    if (pdu[0] == FC_DIAGNOSTICS)
        return diagnostics(pdu);
    // The gateway refuses the write itself, whatever relay it was meant for.
    if (m_writeException && isWrite(pdu[0]))
        return exception(pdu[0], static_cast<std::uint8_t>(m_writeException));

    int start = 0;
    int count = 0;
    std::uint8_t error = 0;
    if (!parseRequest(pdu, start, count, error))
        return exception(pdu[0], error);
    // Indexes end at 99: start 98 with count 2 passes, start 99 with count 2 is refused.
    if (start + count > GATEWAY_REGISTERS)
        return exception(pdu[0], EX_ILLEGAL_ADDRESS);

    // A silent relay behind the gateway leaves the whole request unanswered.
    for (int index = start; index < start + count; ++index) {
        RelayModelSim *relay = relayOwningIndex(index);
        // An index without an owner passes this check; a read then gives 0 for it and a write is
        // refused with 0x0B.
        if (relay && isSilent(*relay))
            return std::nullopt;
    }

    if (pdu[0] == FC_READ_HOLDING) {
        Bytes out{pdu[0], static_cast<std::uint8_t>(2 * count)};
        for (int index = start; index < start + count; ++index) {
            RelayModelSim *relay = relayOwningIndex(index);
            // Registers of a relay that is not on the line read as 0.
            putWord(out, relay ? readValue(*relay, relay->addressOfIndex(index)) : 0);
        }
        return out;
    }

    for (int i = 0; i < count; ++i) {
        RelayModelSim *relay = relayOwningIndex(start + i);
        if (!relay)
            return exception(pdu[0], EX_GATEWAY_TARGET);
        const int address = relay->addressOfIndex(start + i);
        if (const std::uint8_t code = refusalCode(relay->writeRefusal(address)))
            return exception(pdu[0], code);
    }
    for (int i = 0; i < count; ++i) {
        // The loop above has found an owner for every index of the range, so relay is not null
        // here.
        RelayModelSim *relay = relayOwningIndex(start + i);
        relay->writeRegister(relay->addressOfIndex(start + i), writtenValue(pdu, i));
    }
    return writeEcho(pdu);
}

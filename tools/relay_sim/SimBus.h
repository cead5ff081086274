#pragma once

// The simulated relays on one line and behind one gateway: turns Modbus
// requests into answers, with the faults a test asks for. No I/O here; the
// program frames requests, adds checksums and headers, and sends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "RelayModelSim.h"

using Bytes = std::vector<std::uint8_t>;

// What a twin relay reads where the first one reads value: 7 higher, with
// 65535 left out (it reads 0 there), since the tool takes 65535 for a
// broken reading and a twin must be caught by its values alone.
int twinValue(int value);

// CRC-16/MODBUS; the low byte goes first on the line.
std::uint16_t modbusCrc16(const std::uint8_t *data, std::size_t length);

// Length of the RTU request that starts with these bytes (slave, function,
// ...), checksum included: 0 while more bytes are needed to tell, -1 for a
// function code the relays do not know (the rest of the frame is unknown).
int rtuRequestLength(const std::uint8_t *data, std::size_t available);

class SimBus {
public:
    static constexpr std::uint8_t GATEWAY_UNIT = 1;
    static constexpr int GATEWAY_REGISTERS = 100;

    // The relay answers at this slave address; returns it for further set-up.
    RelayModelSim &addRelay(const RelayModel &model, int slave);

    RelayModelSim *relayAtSlave(int slave);
    RelayModelSim *relayOfModel(int model);
    // The relay that owns this register-table index (gateway numbering).
    RelayModelSim *relayOwningIndex(int index);
    std::vector<RelayModelSim *> relays();

    void setSilent(int model, bool silent);
    const std::set<int> &silentModels() const { return m_silent; }
    // Reads of this register of this relay answer 65535.
    void setAnswersFfff(int model, int address, bool on = true);
    const std::set<std::pair<int, int>> &answersFfff() const { return m_ffff; }
    // Every write (function 6 or 16) is refused with this exception code and
    // changes nothing; 0 lets writes through.
    void setWriteException(int code) { m_writeException = code; }
    int writeException() const { return m_writeException; }
    // Function 8 goes unanswered, whatever its sub-function, by every relay
    // and by the gateway, as on the many small slaves that know only the
    // functions they need (the relays need 3 and 6).
    void setNoDiagnostics(bool on) { m_noDiagnostics = on; }
    bool noDiagnostics() const { return m_noDiagnostics; }
    // A second relay of this model answers at the same slave address on the
    // RTU line, right behind the first, with every value it reads 7 higher
    // (see twinValue); it sees every write the first one does.
    void setTwin(int model, bool on);
    const std::set<int> &twinModels() const { return m_twins; }

    void step(double dtSeconds);

    // slave + PDU in, slave + PDU out (no checksum), one answer for each
    // relay that answers, in the order they leave: none for another slave,
    // a silent relay or a broadcast, two when the relay has a twin. Every
    // relay echoes diagnostics sub-function 0 (return query data) unless
    // diagnostics are ignored.
    std::vector<Bytes> answerRtu(const Bytes &request);
    // Gateway: unit + PDU in, PDU out; nothing when the relay behind the
    // requested registers is silent. The gateway itself echoes diagnostics
    // sub-function 0 unless diagnostics are ignored.
    std::optional<Bytes> answerGateway(std::uint8_t unit, const Bytes &pdu);

private:
    struct Slot {
        std::unique_ptr<RelayModelSim> relay;
        int slave;
    };
    bool isSilent(const RelayModelSim &relay) const;
    bool ignores(const Bytes &pdu) const;
    int readValue(const RelayModelSim &relay, int address) const;
    Bytes answerRelay(RelayModelSim &relay, const Bytes &pdu);

    std::vector<Slot> m_slots;
    std::set<int> m_silent;
    std::set<std::pair<int, int>> m_ffff;
    std::set<int> m_twins;
    int m_writeException = 0;
    bool m_noDiagnostics = false;
};

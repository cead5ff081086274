#include "RelayScanner.h"

#include <algorithm>
#include <exception>

#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Interrupt.h"
#include "modbusCliente.h"
#include "modbusException.h"

namespace {

// A register every model holds (the alarm hysteresis), asked to find a
// slave at an address.
constexpr unsigned int kPresenceRegister = Address_TK3_HDA;
static_assert(Address_TK3_HDA == Address_TK4_HDA && Address_TK4_HDA == Address_TK9_HDA);
// Only the TK9 holds its alarm status at 120 (the TK3's and TK4's maps end
// their statuses at 49 and go on at 143), and of the TK3 and TK4 only the
// TK4 holds a ventilation status (48). Outside its map a relay answers
// exception 2.
constexpr unsigned int kOnlyTK9 = Address_TK9_ST_ATA;
constexpr unsigned int kOnlyTK4 = Address_TK4_ST_TAR;
// Opening a port and setting it up, per line setting, beside the tries.
constexpr double kOpenSeconds = 0.05;

Parity parityCode(char parity)
{
    return parity == 'E' ? Parity::even : parity == 'O' ? Parity::odd : Parity::none;
}

} // namespace

std::string RelayScanner::LineSetting::text() const
{
    return std::to_string(baud) + " 8" + parity + std::to_string(stopBits);
}

std::vector<int> RelayScanner::defaultAddresses()
{
    std::vector<int> addresses = {DEFAULT_ADDRESS_TK3, DEFAULT_ADDRESS_TK4, DEFAULT_ADDRESS_TK9};
    for (int a = 1; a <= 247; ++a) {
        if (std::find(addresses.begin(), addresses.end(), a) == addresses.end())
            addresses.push_back(a);
    }
    return addresses;
}

std::vector<RelayScanner::LineSetting> RelayScanner::lineSettings(const Options &options)
{
    std::vector<LineSetting> settings;
    for (int baud : options.bauds) {
        for (const LineSetting &framing : options.framings)
            settings.push_back({baud, framing.parity, framing.stopBits});
    }
    return settings;
}

int RelayScanner::totalTries(const Options &options)
{
    return static_cast<int>(lineSettings(options).size() * options.addresses.size());
}

double RelayScanner::longestSeconds(const Options &options)
{
    return totalTries(options) * options.timeout + lineSettings(options).size() * kOpenSeconds;
}

RelayScanner::RelayScanner(Options options)
    : m_options(std::move(options))
    , m_interrupt(std::make_shared<Interrupt>())
{
}

RelayScanner::~RelayScanner() = default;

void RelayScanner::cancel()
{
    m_cancelled = true;
    m_interrupt->raise();
}

// One read of one register: true for a value; `refused` for an intact
// exception answer (a slave is there, the register is not in its map).
bool RelayScanner::answers(ModbusClient &client, unsigned int reg, bool &refused)
{
    refused = false;
    try {
        client.read_holdingregisters(reg, 1);
        return true;
    } catch (const std::exception &) {
        refused = client.lastExchangeAnswered();
        return false;
    }
}

std::string RelayScanner::modelAt(ModbusClient &client)
{
    bool refused = false;
    if (answers(client, kOnlyTK9, refused))
        return "TK9";
    if (!refused)
        return "?";  // it went quiet: no register tells what it is
    if (answers(client, kOnlyTK4, refused))
        return "TK4";
    return refused ? "TK3" : "?";
}

RelayScanner::Outcome RelayScanner::run(const std::function<void(const Progress &)> &progress,
                                        const std::function<void(const Found &)> &found)
{
    m_found.clear();
    m_portError.clear();
    const std::vector<LineSetting> settings = lineSettings(m_options);
    const int total = totalTries(m_options);
    int tried = 0;
    for (const LineSetting &line : settings) {
        if (m_cancelled)
            return Outcome::Cancelled;
        ModbusClient client(m_options.port);
        client.interrupt(m_interrupt);
        client.baudrate(line.baud);
        client.parity(parityCode(line.parity));
        client.stopbits(line.stopBits == 2 ? Stopbits::two : Stopbits::one);
        client.timeout(m_options.timeout);
        try {
            client.connect();
        } catch (const std::exception &e) {
            if (m_cancelled)
                return Outcome::Cancelled;
            m_portError = e.what();
            return Outcome::PortFailed;
        }
        for (int address : m_options.addresses) {
            if (m_cancelled)
                return Outcome::Cancelled;
            if (progress)
                progress({tried, total, line, address});
            ++tried;
            client.unitidentifier(address);
            bool refused = false;
            if (!answers(client, kPresenceRegister, refused) && !refused)
                continue;
            if (m_cancelled)
                return Outcome::Cancelled;
            // An exception to a register every relay holds: a slave, but
            // none of these relays.
            const Found relay{refused ? "?" : modelAt(client), address, line};
            m_found.push_back(relay);
            if (found)
                found(relay);
        }
        client.close();
        // The relays of one line share its settings: a line setting that
        // found any is the line's, and no other is tried.
        if (!m_found.empty())
            return Outcome::Found;
    }
    return m_cancelled ? Outcome::Cancelled : Outcome::NothingFound;
}

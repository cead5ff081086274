// Bus operations of the facade: every Modbus exchange of the polling engine
// goes through here. Open and write operations turn any failure into false;
// the single read lets a failed request through so the cycle can count it.
#include <cmath>

#include "Defaut_Setup.h"
#include "modbusCliente.h"

namespace {

// Over TCP the gateway answers for every relay under one unit identifier.
constexpr int kGatewayUnit = 1;
// Pauses around a serial write give a relay time to store the setpoint
// before the line carries the next request.
constexpr double kPauseBeforeWrite = 1.0;
constexpr double kPauseAfterSerialWrite = 0.5;
constexpr double kPauseAfterAddressWrite = 0.5;
// The dummy request that clears the line after a failed read: a slave
// address no relay uses, and a register far from the relay maps.
constexpr int kFlushUnit = 47;
constexpr int kFlushRegister = 255;
constexpr int kErrorValue = 65535;

} // namespace

Supervisorio_Modbus::Supervisorio_Modbus(PortCommSettings &settings, Sleeper &sleeper)
    : m_settings(settings)
    , m_sleeper(sleeper)
    , m_viewAddress(settings.get().Address)
    // The serial port object is made only when the client connects, so
    // building the facade at program load opens nothing and binds nothing to
    // the loading thread.
    , m_viewConfig(std::make_unique<ModbusClient>(settings.get().PortSerial))
{
}

Supervisorio_Modbus::~Supervisorio_Modbus()
{
    replaceClient(nullptr);
}

void Supervisorio_Modbus::replaceClient(std::unique_ptr<ModbusClient> client)
{
    if (m_viewConfig) {
        try {
            m_viewConfig->close();
        } catch (...) {
            // A connection that never came up has nothing to shut down.
        }
    }
    m_viewConfig = std::move(client);
}

void Supervisorio_Modbus::adoptClient(std::unique_ptr<ModbusClient> client)
{
    replaceClient(std::move(client));
}

bool Supervisorio_Modbus::Open_Port_Serial()
{
    try {
        const PortCommSettings::Values v = m_settings.get();
        auto client = std::make_unique<ModbusClient>(v.PortSerial);
        client->baudrate(v.BaudRate);
        replaceClient(std::move(client));
        return true;
    } catch (...) {
        return false;
    }
}

bool Supervisorio_Modbus::conect_Serial()
{
    try {
        const PortCommSettings::Values v = m_settings.get();
        auto client = std::make_unique<ModbusClient>(v.PortSerial);
        client->timeout(v.TimeOut);
        client->parity(v.Paridade);
        client->baudrate(v.BaudRate);
        client->stopbits(v.StopBits);
        replaceClient(std::move(client));
        m_viewConfig->connect();
        return true;
    } catch (...) {
        return false;
    }
}

bool Supervisorio_Modbus::Open_Port_TCP(bool enable)
{
    try {
        if (!enable) {
            if (m_viewConfig)
                m_viewConfig->close();
            return true;
        }
        const PortCommSettings::Values v = m_settings.get();
        replaceClient(std::make_unique<ModbusClient>(v.TCPAddress, v.PortTCP));
        if (!m_viewConfig->is_connected())
            m_viewConfig->connect();
        return true;
    } catch (...) {
        return false;
    }
}

bool Supervisorio_Modbus::isConnected() const
{
    return m_viewConfig && m_viewConfig->is_connected();
}

bool Supervisorio_Modbus::Test_Port_Serial(const std::string &portName)
{
    try {
        // A probe of its own: the running client keeps its port.
        ModbusClient probe(portName);
        probe.parity(Parity::none);
        probe.connect();
        probe.close();
        return true;
    } catch (...) {
        return false;
    }
}

void Supervisorio_Modbus::config_Address_Read(int address, double pause)
{
    m_viewAddress = address;
    m_sleeper.sleep(pause);
}

void Supervisorio_Modbus::config_Address_Write(int address)
{
    m_viewAddress = address;
    if (m_viewConfig)
        m_viewConfig->unitidentifier(address);
    m_sleeper.sleep(kPauseAfterAddressWrite);
}

int Supervisorio_Modbus::unitForRead() const
{
    return m_viewConfig->isTcp() ? kGatewayUnit : m_viewAddress.load();
}

std::optional<int> Supervisorio_Modbus::readHoldingRegistersSingle(int registerAddress)
{
    if (!m_viewConfig)
        throw SerialPortNotOpenedException("", "serial port not opened");
    m_viewConfig->unitidentifier(unitForRead());
    const int value = m_viewConfig->read_holdingregisters(static_cast<unsigned int>(registerAddress), 1).at(0);
    return readHoldingRegistersMax(value, kErrorValue);
}

std::optional<std::vector<int>> Supervisorio_Modbus::readHoldingRegistersMultiple(int first, int quantity)
{
    try {
        if (!m_viewConfig)
            return std::nullopt;
        m_viewConfig->unitidentifier(unitForRead());
        const std::vector<std::uint16_t> values = m_viewConfig->read_holdingregisters(
            static_cast<unsigned int>(first), static_cast<unsigned int>(quantity));
        return std::vector<int>(values.begin(), values.end());
    } catch (...) {
        return std::nullopt;
    }
}

bool Supervisorio_Modbus::WriteSingleRegister(int registerAddress, double value)
{
    m_sleeper.sleep(kPauseBeforeWrite);
    try {
        if (!m_viewConfig)
            return false;
        // The fraction is dropped; what the register keeps of the rest is
        // its low 16 bits.
        const double whole = std::trunc(value);
        if (!std::isfinite(whole) || std::fabs(whole) > 9.0e18)
            return false;
        const auto registerValue = static_cast<long long>(whole);
        if (m_viewConfig->isTcp()) {
            m_viewConfig->unitidentifier(kGatewayUnit);
            m_viewConfig->write_single_register(static_cast<unsigned int>(registerAddress), registerValue);
        } else {
            // The unit is the slave of the last config_Address_Write.
            m_viewConfig->write_single_register(static_cast<unsigned int>(registerAddress), registerValue);
            m_sleeper.sleep(kPauseAfterSerialWrite);
        }
        return true;
    } catch (...) {
        return false;
    }
}

void Supervisorio_Modbus::Limpa_Buffer()
{
    if (!m_viewConfig || m_viewConfig->isTcp())
        return;
    try {
        // The client never flushes its input: this request swallows what is
        // still arriving (up to one answer's length) or waits out the limit.
        m_viewConfig->unitidentifier(kFlushUnit);
        m_viewConfig->read_holdingregisters(kFlushRegister, 1);
    } catch (...) {
    }
}

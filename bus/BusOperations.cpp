// Bus operations of the facade: every Modbus exchange of the polling engine
// goes through here. Open and write operations turn any failure into false;
// the single read lets a failed request through so the cycle can count it.
#include <cmath>
#include <exception>
#include <mutex>
#include <string>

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
constexpr int kErrorValue = 65535;
// A run's opening tries a busy port again this long: longer than the relay
// simulator takes to clear an exclusive mode left by a master that died
// with the port open. The dialog's probe tries once, so it never stalls.
constexpr double kBusyPortRetry = 2.0;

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
    // Every client the facade holds ends its waits with the run's token.
    if (m_viewConfig && m_interrupt)
        m_viewConfig->interrupt(m_interrupt);
}

void Supervisorio_Modbus::adoptClient(std::unique_ptr<ModbusClient> client)
{
    replaceClient(std::move(client));
}

// Notes how an opening ended; the status bar shows the reason of a failure.
bool Supervisorio_Modbus::opened(const std::string &error)
{
    std::lock_guard<std::mutex> lock(m_openErrorMutex);
    m_lastOpenError = error;
    return error.empty();
}

namespace {

std::string reasonOf(const std::exception &e, const char *fallback)
{
    const std::string text = e.what();
    return text.empty() ? fallback : text;
}

} // namespace

bool Supervisorio_Modbus::Open_Port_Serial()
{
    try {
        const PortCommSettings::Values v = m_settings.get();
        auto client = std::make_unique<ModbusClient>(v.PortSerial);
        client->baudrate(v.BaudRate);
        replaceClient(std::move(client));
        return opened({});
    } catch (const std::exception &e) {
        return opened(reasonOf(e, "cannot make the serial client"));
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
        client->busyRetry(kBusyPortRetry);
        replaceClient(std::move(client));
        m_viewConfig->connect();
        return opened({});
    } catch (const std::exception &e) {
        return opened(reasonOf(e, "cannot open the serial port"));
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
    } catch (...) {
        return false;
    }
    try {
        const PortCommSettings::Values v = m_settings.get();
        replaceClient(std::make_unique<ModbusClient>(v.TCPAddress, v.PortTCP));
        if (!m_viewConfig->is_connected())
            m_viewConfig->connect();
        return opened({});
    } catch (const std::exception &e) {
        return opened(reasonOf(e, "cannot connect"));
    }
}

void Supervisorio_Modbus::setInterrupt(std::shared_ptr<Interrupt> token)
{
    m_interrupt = std::move(token);
    if (m_viewConfig)
        m_viewConfig->interrupt(m_interrupt);
}

std::string Supervisorio_Modbus::linkFailure() const
{
    return m_viewConfig ? m_viewConfig->linkFailure() : std::string();
}

std::string Supervisorio_Modbus::lastOpenError() const
{
    std::lock_guard<std::mutex> lock(m_openErrorMutex);
    return m_lastOpenError;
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
    m_lastRequestSent = true;
    if (!m_viewConfig)
        throw SerialPortNotOpenedException("", "serial port not opened");
    m_viewConfig->unitidentifier(unitForRead());
    try {
        const int value = m_viewConfig->read_holdingregisters(static_cast<unsigned int>(registerAddress), 1).at(0);
        return readHoldingRegistersMax(value, kErrorValue);
    } catch (const RequestNotSent &) {
        m_lastRequestSent = false;
        throw;
    }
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
    m_lastWriteError.clear();
    m_lastRequestSent = true;
    m_lastWriteSentAt.reset();
    m_lastWriteAnsweredAt.reset();
    m_sleeper.sleep(kPauseBeforeWrite);
    try {
        if (!m_viewConfig) {
            m_lastWriteError = "porta não aberta";
            return false;
        }
        // The fraction is dropped; what the register keeps of the rest is
        // its low 16 bits.
        const double whole = std::trunc(value);
        if (!std::isfinite(whole) || std::fabs(whole) > 9.0e18) {
            m_lastWriteError = "valor fora do registro";
            return false;
        }
        const auto registerValue = static_cast<long long>(whole);
        // An exception answer, whatever its code, is thrown by the client: a
        // refused write is never reported as done.
        const bool tcp = m_viewConfig->isTcp();
        // Else the unit is the slave of the last config_Address_Write.
        if (tcp)
            m_viewConfig->unitidentifier(kGatewayUnit);
        const auto sentAt = std::chrono::system_clock::now();
        if (!m_viewConfig->write_single_register(static_cast<unsigned int>(registerAddress), registerValue)) {
            m_lastWriteError = "escrita não confirmada";
            return false;
        }
        m_lastWriteSentAt = sentAt;
        m_lastWriteAnsweredAt = std::chrono::system_clock::now();
        if (!tcp)
            m_sleeper.sleep(kPauseAfterSerialWrite);
        return true;
    } catch (const RequestNotSent &e) {
        m_lastRequestSent = false;
        m_lastWriteError = e.message();
        return false;
    } catch (const ModbusException &e) {
        // An exception answer names its code; other errors their message.
        m_lastWriteError = e.expression().empty() ? e.message() : e.expression();
        return false;
    } catch (const std::exception &e) {
        m_lastWriteError = e.what();
        return false;
    } catch (...) {
        m_lastWriteError = "escrita não confirmada";
        return false;
    }
}

bool Supervisorio_Modbus::lastReadAnswered() const
{
    return m_viewConfig && m_viewConfig->lastExchangeAnswered();
}

unsigned long Supervisorio_Modbus::secondAnswers(int address) const
{
    return m_viewConfig ? m_viewConfig->secondAnswers(address) : 0;
}

bool Supervisorio_Modbus::lineEchoes() const
{
    return m_viewConfig && m_viewConfig->echoes();
}

void Supervisorio_Modbus::Limpa_Buffer()
{
    if (!m_viewConfig || m_viewConfig->isTcp())
        return;
    try {
        // The client itself takes whatever waits on the line before each
        // request, sets aside frames that answer nothing and asks a slave
        // again only once any answer it owes has had its time; here the
        // bytes still coming in are taken off the line, without a request
        // that would cost every failure another time limit.
        m_viewConfig->settleLine();
    } catch (...) {
    }
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Interrupt.h"
#include "modbusException.h"

// Serial line codes, as the communication settings store them.
enum class Parity : int { even = 0, odd = 1, none = 2 };
enum class Stopbits : int { one = 0, two = 1, onePointFive = 2 };

// What a transport needs to open its link; the client owns the values and
// hands them over at connect, so a setter never touches an open link.
struct ModbusLinkSettings {
    std::string serialPort;
    int baudrate = 9600;
    int parity = static_cast<int>(Parity::even);
    int stopbits = static_cast<int>(Stopbits::one);
    double timeout = 5.0;  // seconds; the serial read and write time limit
    std::string ipAddress;
    int port = 0;
    // Raised by Pause, Stop or quitting: every wait of the link ends at once.
    std::shared_ptr<Interrupt> interrupt;
};

// How a request frame is wrapped and where the fields of an answer sit.
enum class ModbusFraming {
    Rtu,  // unit + PDU + CRC, answer PDU from byte 1
    Tcp   // MBAP header + PDU, answer PDU from byte 7
};

// Moves bytes of one exchange; knows nothing of function codes. The serial
// line, the TCP socket and the scripted transport of the tests implement it.
class ModbusTransport
{
public:
    virtual ~ModbusTransport() = default;

    // Failures are thrown (std::runtime_error or std::system_error).
    virtual void connect(const ModbusLinkSettings &settings) = 0;
    virtual void close() = 0;
    // Serial: the port is open. TCP: the connection is up.
    virtual bool isOpen() const = 0;
    // Why the link can carry no more requests (device gone, connection
    // closed or failed); empty while it can.
    virtual std::string failure() const { return {}; }

    // Sends one request and returns what answered it. RTU: reads until
    // expectedLength bytes arrived or the read time limit passed, leaving any
    // later bytes for the next exchange. TCP: returns the one MBAP frame that
    // answers the request's transaction identifier, or throws.
    virtual std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t> &request,
                                               std::size_t expectedLength) = 0;
};

// Modbus RTU master on a serial line, or Modbus TCP client of one server;
// the form is chosen by the constructor. One thread drives a client at a
// time; the serial port object is made lazily by connect on the calling
// thread, so a client built on the user-interface thread can be opened and
// used by the polling thread.
class ModbusClient
{
public:
    explicit ModbusClient(const std::string &serialPort);
    ModbusClient(const std::string &ipAddress, int port);
    // Any transport; tests pass a scripted one.
    ModbusClient(std::unique_ptr<ModbusTransport> transport, ModbusFraming framing);
    ~ModbusClient();
    ModbusClient(const ModbusClient &) = delete;
    ModbusClient &operator=(const ModbusClient &) = delete;

    void connect();
    void close();
    bool is_connected() const { return m_connected; }
    bool isTcp() const { return m_framing == ModbusFraming::Tcp; }

    void unitidentifier(int unit) { m_unitIdentifier = unit; }
    void timeout(double seconds) { m_settings.timeout = seconds; }
    void baudrate(int baud) { m_settings.baudrate = baud; }
    void parity(int code) { m_settings.parity = code; }
    void parity(Parity code) { parity(static_cast<int>(code)); }
    void stopbits(int code) { m_settings.stopbits = code; }
    void stopbits(Stopbits code) { stopbits(static_cast<int>(code)); }
    void ipaddress(const std::string &address) { m_settings.ipAddress = address; }
    void port(int port) { m_settings.port = port; }
    // Given to the transport at connect.
    void interrupt(std::shared_ptr<Interrupt> token) { m_settings.interrupt = std::move(token); }

    // Why the link can carry no more requests; empty while it can.
    std::string linkFailure() const { return m_transport->failure(); }

    std::vector<bool> read_coils(unsigned int startingAddress, unsigned int quantity);
    std::vector<bool> read_discreteinputs(unsigned int startingAddress, unsigned int quantity);
    std::vector<std::uint16_t> read_holdingregisters(unsigned int startingAddress, unsigned int quantity);
    std::vector<std::uint16_t> read_inputregisters(unsigned int startingAddress, unsigned int quantity);
    bool write_single_coil(unsigned int address, bool value);
    bool write_single_register(unsigned int address, long long value);
    bool write_multiple_coils(unsigned int startingAddress, const std::vector<bool> &values);
    bool write_multiple_registers(unsigned int startingAddress, const std::vector<long long> &values);

    // CRC-16/MODBUS of the first n bytes.
    static std::uint16_t calculateCRC(const std::uint8_t *data, std::size_t n);
    static std::uint16_t calculateCRC(const std::vector<std::uint8_t> &data, std::size_t n);

    // Raised by one at the start of every request; the wire carries its low
    // 16 bits.
    unsigned long long transactionIdentifier() const { return m_transactionIdentifier; }

private:
    struct Request;
    std::vector<std::uint8_t> transact(const Request &request);
    std::vector<bool> readBits(std::uint8_t functionCode, unsigned int startingAddress, unsigned int quantity);
    std::vector<std::uint16_t> readRegisters(std::uint8_t functionCode, unsigned int startingAddress,
                                             unsigned int quantity);
    bool write(const Request &request);

    unsigned long long m_transactionIdentifier = 0;
    int m_unitIdentifier = 1;
    ModbusLinkSettings m_settings;
    ModbusFraming m_framing;
    std::unique_ptr<ModbusTransport> m_transport;
    bool m_connected = false;
};

// 32-bit values in two registers, low 16 bits first.
std::vector<std::uint16_t> convert_double_to_two_registers(long long value);
std::vector<std::uint16_t> convert_float_to_two_registers(double value);
unsigned long convert_registers_to_double(const std::vector<std::uint16_t> &registers);
std::vector<float> convert_registers_to_float(const std::vector<std::uint16_t> &registers);

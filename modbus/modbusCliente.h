#pragma once

#include <array>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    // Serial: how long a busy port (held by an opener that is letting go
    // of it) is tried again before connect fails; 0 tries once.
    double busyRetry = 0.0;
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

// Where an RTU answer ends, told from its first bytes: given what has
// arrived, how many more bytes the answer needs; 0 ends the read. The line
// has no other end marker the client can see.
using RtuAnswerEnd = std::function<std::size_t(const std::vector<std::uint8_t> &arrived)>;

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
    // The token whose raising ends every wait of the link at once (the
    // wait throws std::runtime_error "interrupted"). Given again at
    // connect through the settings.
    virtual void setInterrupt(std::shared_ptr<Interrupt> token) { (void)token; }

    // RTU: takes whatever is waiting on the line now, without waiting, so
    // nothing sent before the next request can be read as its answer; the
    // caller looks at it (a frame there is evidence of a doubled or foreign
    // answer). TCP: nothing, the answers are matched by transaction
    // identifier.
    virtual std::vector<std::uint8_t> takeWaiting() { return {}; }
    // RTU: reads what arrives until the line has been quiet for `quiet`
    // seconds (counted from the call, then from the last byte) or `longest`
    // seconds have passed, and returns it. TCP: nothing, at once.
    virtual std::vector<std::uint8_t> watchLine(double quiet, double longest)
    {
        (void)quiet;
        (void)longest;
        return {};
    }
    // RTU: seconds from the end of the last exchange's sending to the last
    // byte it read; negative when nothing came.
    virtual double lastAnswerDelay() const { return -1.0; }
    // The clock the link's times are told in, seconds (steady; a scripted
    // line has its own).
    virtual double now() const;

    // Sends one request and returns what answered it. RTU: reads until
    // answerEnd says the answer is complete or the read time limit passed,
    // and never reads past the end it names. TCP: returns the one MBAP frame
    // that answers the request's transaction identifier, or throws;
    // answerEnd is not used.
    virtual std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t> &request,
                                               const RtuAnswerEnd &answerEnd) = 0;
};

// Modbus RTU master on a serial line, or Modbus TCP client of one server;
// the form is chosen by the constructor. One thread drives a client at a
// time; the serial port object is made lazily by connect on the calling
// thread, so a client built on the user-interface thread can be opened and
// used by the polling thread.
//
// Only the answer asked for becomes a value: the right slave (unit), the
// request's function code, the byte count the request implies, the exact
// echo of a write. On the serial line an RTU answer carries nothing that
// ties it to its request, so an exchange counts only when the line tells one
// story: whatever waited on it before the request is taken off (and looked
// at), exactly one answer comes back, and the line stays quiet for a guard
// time after it, longer than the slave takes to answer. A second frame
// within that time (a doubled answer, a second slave at the same address,
// an answer that came after a stale one) fails the exchange, so a late or
// repeated answer can never be taken for the answer to a later request.
// The line is never brought back in step with a request the relays may not
// know: a slave whose last exchange went wrong gets a quiet line before it
// is asked again.
//
// An RS-485 adapter that echoes what it sends is recognised by the echo of
// a read at the start of what comes back; the echo is set aside. A write's
// answer is byte for byte its echo, so on a line whose echoing is not known
// yet a write is preceded by a read of the same register that tells.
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
    // Serial form: the port to open at the next connect.
    void serialport(const std::string &name) { m_settings.serialPort = name; }
    // Serial form: how long connect tries a busy port again (seconds).
    void busyRetry(double seconds) { m_settings.busyRetry = seconds; }
    // Ends every wait of the link at once when raised; handed to the
    // transport now and at every connect.
    void interrupt(std::shared_ptr<Interrupt> token);

    // Why the link can carry no more requests; empty while it can.
    std::string linkFailure() const { return m_transport->failure(); }

    // RTU: how many answers beyond the first one request of this slave has
    // drawn since the client was made (a frame from it after its answer, or
    // waiting on the line before the next request). Growing steadily, it
    // means two slaves at one address or a line that repeats answers.
    unsigned long secondAnswers(int unit) const;
    // RTU: takes off the line what is still coming in after a failed
    // exchange, until it has been quiet for a guard time (at most the read
    // limit); frames among it are set aside as answers out of turn.
    void settleLine();
    // The last exchange ended with an intact answer of the slave asked,
    // a value or an exception answer: the slave is there and in step.
    bool lastExchangeAnswered() const { return m_lastAnswered; }
    // RTU: the adapter echoes every request (learnt from the line; cleared
    // at every connect).
    bool echoes() const { return m_echo == Echo::Yes; }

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
    std::vector<std::uint8_t> buildFrame(const Request &request) const;
    int checkRtuAnswer(const Request &request, const std::vector<std::uint8_t> &answer) const;
    int checkPdu(const Request &request, int unit, const std::uint8_t *pdu, std::size_t n) const;
    std::vector<std::uint8_t> rtuTransact(const Request &request, const std::vector<std::uint8_t> &frame);
    void prepareLine(int unit);
    void learnEcho(const Request &write);
    // logged: the bytes are already in the traffic log (part of an exchange's answer).
    void noteStray(const std::vector<std::uint8_t> &bytes, bool logged = false);
    double guardFor(int unit) const;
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
    // RTU: what the client knows of each slave address on the line. A slave
    // answers its requests in order, so a frame of it that answered nothing
    // waiting answers its oldest failed request.
    struct SlaveLine {
        // Transport clock: when its failed requests went out, oldest first,
        // since its last clean exchange; answers it may still owe.
        std::deque<double> unanswered;
        // When it last sent a frame while it owed none (more may follow).
        double surpriseAt = -1.0e9;
        // A slowly forgetting maximum of how long it takes to answer; the
        // guard after its answers outlasts it.
        double answerDelay = 0.0;
        bool delayMeasured = false;
        unsigned long secondAnswers = 0;
    };
    void resetSlaves();
    void stray(int unit);
    bool readyToAsk(int unit);
    double owedFor() const;
    // One character on the line at the set baud rate, in seconds.
    double characterTime() const;
    double readLimit() const;
    std::array<SlaveLine, 256> m_slaves;
    // A slowly forgetting maximum of how late owed answers came, of any
    // slave: a slow converter or gateway delays them all.
    double m_lateness = 0.0;
    enum class Echo { Unknown, Yes, No };
    Echo m_echo = Echo::Unknown;
    bool m_lastAnswered = false;
};

// Text of a Modbus exception code beyond the four mapped to their own
// errors: "Modbus exception 11: gateway target device failed to respond".
std::string modbusExceptionText(int code);

// 32-bit values in two registers, low 16 bits first.
std::vector<std::uint16_t> convert_double_to_two_registers(long long value);
std::vector<std::uint16_t> convert_float_to_two_registers(double value);
unsigned long convert_registers_to_double(const std::vector<std::uint16_t> &registers);
std::vector<float> convert_registers_to_float(const std::vector<std::uint16_t> &registers);

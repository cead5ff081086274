#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sleeper.h"

class Interrupt;
class ModbusClient;

inline constexpr double DEFAULT_TIMEOUT = 1.0;
// The serial time limit a field user can set, in seconds: below 50 ms a
// relay's reply delay and a USB adapter's latency leave no margin; above
// 10 s a silent relay costs that much for every request of a cycle.
inline constexpr double TIMEOUT_MIN_SECONDS = 0.05;
inline constexpr double TIMEOUT_MAX_SECONDS = 10.0;
inline constexpr const char *DEFAULT_ADDRESS_TCP = "192.168.1.160";
inline constexpr int DEFAULT_PORT_TCP = 502;
inline constexpr const char *DEFAULT_PORT_SERIAL = "COM1";

// Marker text of a failed or refused read; the polling cycles print it and
// count the read as failed.
inline constexpr const char *ERROR_READING = "error reading";

// A settings text read as a number the same way in every locale: the whole
// text (blanks around it aside) is one decimal number with an optional sign
// and a point or a comma as the decimal separator ("0.5" and "0,5" are half).
// Thousands separators, exponents and anything else make it no number.
std::optional<double> parseSettingNumber(const std::string &text);

// The value brought into [low, high]; a NaN gives the fallback. The last
// defence of every setting that becomes a wait.
double clampSetting(double value, double low, double high, double fallback);

// The communication settings: built-in defaults at every start, changed only
// through the communication dialog. Strings are shared between the user
// interface and the polling thread, so one mutex guards every access.
class PortCommSettings
{
public:
    struct Values {
        std::string PortSerial = DEFAULT_PORT_SERIAL;
        int Address = 1;
        int BaudRate = 57600;
        int Paridade = 2;  // 0 even, 1 odd, 2 none
        int ByteZize = 8;  // kept for the dialog; the line always runs 8 data bits
        int StopBits = 1;  // 0 one, 1 two, 2 one and a half
        double TimeOut = DEFAULT_TIMEOUT;
        std::string TCPAddress = DEFAULT_ADDRESS_TCP;
        int PortTCP = DEFAULT_PORT_TCP;
        bool SerialEnable = true;
        int AddressTK3 = 3;
        int AddressTK4 = 5;
        int AddressTK9 = 7;
    };

    Values get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values;
    }

    template <typename F>
    void update(F &&change)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        change(m_values);
    }

    void reset() { update([](Values &v) { v = Values{}; }); }

private:
    mutable std::mutex m_mutex;
    Values m_values;
};

// The process-wide settings record.
PortCommSettings &Conf_Port_Comm();

// Bus operations the polling engine needs; the facade implements them over
// the Modbus client, tests implement them with a scripted fake.
class ModbusBus
{
public:
    virtual ~ModbusBus() = default;

    virtual bool Open_Port_Serial() = 0;
    virtual bool conect_Serial() = 0;
    virtual bool Open_Port_TCP(bool enable) = 0;
    virtual bool isConnected() const = 0;
    virtual void config_Address_Read(int address = 1, double pause = 0.5) = 0;
    virtual void config_Address_Write(int address = 1) = 0;
    // A value, or nullopt for the "error reading" marker (the relay answered
    // 65535). A request that fails is thrown to the caller.
    virtual std::optional<int> readHoldingRegistersSingle(int registerAddress = 0) = 0;
    // The values, or nullopt for "error reading" when the request fails.
    virtual std::optional<std::vector<int>> readHoldingRegistersMultiple(int first = 0, int quantity = 1) = 0;
    virtual bool WriteSingleRegister(int registerAddress = 0, double value = 0) = 0;
    virtual void Limpa_Buffer() = 0;

    // The run's token: every wait of the bus (pauses, time limits, connect)
    // ends at once when it is raised. Clients made later get it too.
    virtual void setInterrupt(std::shared_ptr<Interrupt> token) { (void)token; }
    // Why the open port or connection can carry no more requests (device
    // gone, connection closed or failed); empty while it can.
    virtual std::string linkFailure() const { return {}; }
    // Why the last Open_Port_Serial, conect_Serial or Open_Port_TCP failed.
    virtual std::string lastOpenError() const { return {}; }
    // Why the last WriteSingleRegister failed (the thread that drives the bus).
    virtual std::string lastWriteError() const { return {}; }
    // When the last write that the relay confirmed went out, and when its
    // answer came: the relay took the value between the two (the pauses
    // around a write left out). None where the bus does not stamp them.
    virtual std::optional<std::chrono::system_clock::time_point> lastWriteSentAt() const { return std::nullopt; }
    virtual std::optional<std::chrono::system_clock::time_point> lastWriteAnsweredAt() const { return std::nullopt; }
    // The last read that failed did so on an intact answer of the relay (an
    // exception answer): the relay is there and in step.
    virtual bool lastReadAnswered() const { return false; }
    // Serial: how many answers beyond the first one request of this slave
    // has drawn since the port was opened.
    virtual unsigned long secondAnswers(int address) const
    {
        (void)address;
        return 0;
    }
    // Serial: the adapter echoes every request.
    virtual bool lineEchoes() const { return false; }
    // The last read or write went on the line; false when the client held it
    // back (the relay may still owe an earlier answer).
    virtual bool lastRequestSent() const { return true; }
};

// nullopt ("error reading") when the value is at or above the limit.
std::optional<int> readHoldingRegistersMax(int value, int limit = 65535);

// The facade through which all bus traffic goes. It owns the one Modbus
// client and replaces it at every opening of the port.
class Supervisorio_Modbus : public ModbusBus
{
public:
    explicit Supervisorio_Modbus(PortCommSettings &settings = Conf_Port_Comm(),
                                 Sleeper &sleeper = realSleeper());
    ~Supervisorio_Modbus() override;
    Supervisorio_Modbus(const Supervisorio_Modbus &) = delete;
    Supervisorio_Modbus &operator=(const Supervisorio_Modbus &) = delete;

    // Settings accessors (the dialog and scan control).
    bool Get_SerialEnable() const;
    bool Set_SerialEnable(bool enable);
    double Get_TimeOut() const;
    // A text that is no number stores DEFAULT_TIMEOUT; every value is kept
    // within TIMEOUT_MIN_SECONDS..TIMEOUT_MAX_SECONDS.
    void Set_TimeOut(const std::string &text);
    void Set_TimeOut(double seconds);
    int Get_BaudRate() const;  // position in 2400..57600, 3 for any other rate
    void Set_BaudRate(int baud);
    int Get_Parity() const;
    void Set_Parity(int code);
    int Get_StopBits() const;
    void Set_StopBits(int code);
    int Get_DataBits() const;
    std::string Get_SerialPort() const;
    void Set_SerialPort(const std::string &name);
    std::string Get_TCP_IP() const;
    void Set_TCP_IP(const std::string &address);
    int Get_PORT_TCP_IP() const;
    void Set_PORT_TCP_IP(const std::string &text);
    void Set_PORT_TCP_IP(int port);
    int Get_Address_TK3() const;
    int Get_Address_TK4() const;
    int Get_Address_TK9() const;
    void Set_Address_TK3(int address);
    void Set_Address_TK4(int address);
    void Set_Address_TK9(int address);
    void viewError(int flag);
    int viewError() const;

    // The current slave address: the unit identifier of serial reads.
    int currentAddress() const { return m_viewAddress.load(); }

    // Bus operations (the polling task; Test_Port_Serial: the dialog).
    bool Open_Port_Serial() override;
    bool conect_Serial() override;
    bool Open_Port_TCP(bool enable) override;
    bool isConnected() const override;
    bool Test_Port_Serial(const std::string &portName = DEFAULT_PORT_SERIAL);
    void config_Address_Read(int address = 1, double pause = 0.5) override;
    void config_Address_Write(int address = 1) override;
    std::optional<int> readHoldingRegistersSingle(int registerAddress = 0) override;
    std::optional<std::vector<int>> readHoldingRegistersMultiple(int first = 0, int quantity = 1) override;
    bool WriteSingleRegister(int registerAddress = 0, double value = 0) override;
    void Limpa_Buffer() override;

    // Call from the thread that drives the bus (the polling task).
    void setInterrupt(std::shared_ptr<Interrupt> token) override;
    std::string linkFailure() const override;
    // Empty when the last opening succeeded.
    std::string lastOpenError() const override;
    std::string lastWriteError() const override { return m_lastWriteError; }
    std::optional<std::chrono::system_clock::time_point> lastWriteSentAt() const override { return m_lastWriteSentAt; }
    std::optional<std::chrono::system_clock::time_point> lastWriteAnsweredAt() const override
    {
        return m_lastWriteAnsweredAt;
    }
    bool lastReadAnswered() const override;
    unsigned long secondAnswers(int address) const override;
    bool lineEchoes() const override;
    bool lastRequestSent() const override { return m_lastRequestSent; }

    ModbusClient *client() const { return m_viewConfig.get(); }
    // Makes the given client the current one, closing the previous one
    // (tests hand in clients on scripted transports).
    void adoptClient(std::unique_ptr<ModbusClient> client);

private:
    void replaceClient(std::unique_ptr<ModbusClient> client);
    int unitForRead() const;
    bool opened(const std::string &error);

    PortCommSettings &m_settings;
    Sleeper &m_sleeper;
    std::atomic<int> m_viewAddress;
    std::atomic<int> m_viewError{0};
    std::unique_ptr<ModbusClient> m_viewConfig;
    std::shared_ptr<Interrupt> m_interrupt;
    // Read by the user interface (status bar) while the task writes it.
    mutable std::mutex m_openErrorMutex;
    std::string m_lastOpenError;
    std::string m_lastWriteError;  // the polling task's alone
    bool m_lastRequestSent = true;  // the polling task's alone
    std::optional<std::chrono::system_clock::time_point> m_lastWriteSentAt;      // the polling task's alone
    std::optional<std::chrono::system_clock::time_point> m_lastWriteAnsweredAt;  // the polling task's alone
};

// The process-wide facade.
Supervisorio_Modbus &supervisorio_Modbus();

// Seconds since the epoch.
double get_Time();
// Seconds elapsed since t; for a t in the future, now + (60 - t).
double dif_Time(double t);

// Counts one bus-layer error and writes the error count line.
void Print_Error();

/*
 * Holds the setting accessors of the bus facade, the parsing of numbers typed as text, and small
 * helpers for register values, elapsed time and the error line. Text goes through a parser, falls
 * back to a default when it is refused, and then reaches the setter that takes a number. Setters
 * change the shared settings through update and getters read a copy of them. The client takes its
 * line parameters from those settings when a connection is opened, so a change made here does not
 * touch a port already open.
 */
#include "Defaut_Setup.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "Console.h"

PortCommSettings &Conf_Port_Comm()
{
    static PortCommSettings settings;
    return settings;
}

// The facade is built on the first call, and the language guarantees a single construction even if
// two threads make that call together.
Supervisorio_Modbus &supervisorio_Modbus()
{
    static Supervisorio_Modbus facade;
    return facade;
}

// Accepts blanks around the number, one sign, and either a point or a comma as the decimal
// separator: " -1,5 " gives -1.5. Exponents, a second separator ("1.234,5") and blanks between
// sign and digits yield nullopt, as does text without a digit. A number too large for a double
// comes back as infinity, so callers need a clamp.
std::optional<double> parseSettingNumber(const std::string &text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;

    // The sign is taken off here because from_chars accepts no leading plus; it is applied again
    // at the return.
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
        negative = text[begin] == '-';
        ++begin;
    }
    // Digits with at most one separator, rewritten with a point so that the
    // conversion never meets the C library's locale.
    std::string digits;
    bool separator = false;
    bool anyDigit = false;
    bool wholePartNonZero = false;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            // Tells overflow from underflow later, since from_chars reports both as out of range.
            // "10" sets it at the 1, while "0.05" leaves it false because the 5 comes after the
            // separator.
            wholePartNonZero = wholePartNonZero || (!separator && c != '0');
            digits += c;
        } else if ((c == '.' || c == ',') && !separator) {
            separator = true;
            digits += '.';
        } else {
            return std::nullopt;
        }
    }
    if (!anyDigit)
        return std::nullopt;

    double value = 0.0;
    const char *first = digits.data();
    const char *last = first + digits.size();
    const std::from_chars_result result = std::from_chars(first, last, value, std::chars_format::fixed);
    if (result.ec == std::errc::result_out_of_range)
        // Without an exponent only a huge whole part overflows.
        value = wholePartNonZero ? std::numeric_limits<double>::infinity() : 0.0;
    else if (result.ec != std::errc() || result.ptr != last)
        return std::nullopt;
    return negative ? -value : value;
}

// NaN needs its own test because std::clamp would hand it back unchanged. Infinity needs none: it
// ends at high, or at low when negative. low must not exceed high.
double clampSetting(double value, double low, double high, double fallback)
{
    if (std::isnan(value))
        return fallback;
    return std::clamp(value, low, high);
}

namespace {

// Reads a decimal integer that must fill the whole text apart from surrounding blanks: "502 "
// gives 502, while "502x" and empty text give nullopt. end equal to begin means strtol found no
// digits, which its result of 0 alone would not show.
std::optional<int> parseWhole(const std::string &text)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    long value = std::strtol(begin, &end, 10);
    if (end == begin)
        return std::nullopt;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

constexpr std::array<int, 6> kBaudRates = {2400, 4800, 9600, 19200, 38400, 57600};

} // namespace

bool Supervisorio_Modbus::Get_SerialEnable() const { return m_settings.get().SerialEnable; }

bool Supervisorio_Modbus::Set_SerialEnable(bool enable)
{
    m_settings.update([&](PortCommSettings::Values &v) { v.SerialEnable = enable; });
    return enable;
}

double Supervisorio_Modbus::Get_TimeOut() const { return m_settings.get().TimeOut; }

// Refused text selects the default rather than keeping the previous timeout. An accepted number
// still passes the clamp of the overload below, so an overflowing one ends at the maximum.
void Supervisorio_Modbus::Set_TimeOut(const std::string &text)
{
    Set_TimeOut(parseSettingNumber(text).value_or(DEFAULT_TIMEOUT));
}

// The dialog refuses values outside the range; clamping here keeps any
// other caller from making the polling task wait for years.
void Supervisorio_Modbus::Set_TimeOut(double seconds)
{
    const double kept = clampSetting(seconds, TIMEOUT_MIN_SECONDS, TIMEOUT_MAX_SECONDS, DEFAULT_TIMEOUT);
    m_settings.update([&](PortCommSettings::Values &v) { v.TimeOut = kept; });
}

// Returns a position in kBaudRates, not the rate, whereas Set_BaudRate takes the rate itself: a
// stored 9600 reads back as 2. A rate missing from the table reads as 3, the position of 19200.
int Supervisorio_Modbus::Get_BaudRate() const
{
    const int baud = m_settings.get().BaudRate;
    for (std::size_t i = 0; i < kBaudRates.size(); ++i) {
        if (kBaudRates[i] == baud)
            return static_cast<int>(i);
    }
    return 3;
}

void Supervisorio_Modbus::Set_BaudRate(int baud)
{
    m_settings.update([&](PortCommSettings::Values &v) { v.BaudRate = baud; });
}

int Supervisorio_Modbus::Get_Parity() const { return m_settings.get().Paridade; }

void Supervisorio_Modbus::Set_Parity(int code)
{
    m_settings.update([&](PortCommSettings::Values &v) { v.Paridade = code; });
}

int Supervisorio_Modbus::Get_StopBits() const { return m_settings.get().StopBits; }

void Supervisorio_Modbus::Set_StopBits(int code)
{
    m_settings.update([&](PortCommSettings::Values &v) { v.StopBits = code; });
}

int Supervisorio_Modbus::Get_DataBits() const { return m_settings.get().ByteZize; }

std::string Supervisorio_Modbus::Get_SerialPort() const { return m_settings.get().PortSerial; }

void Supervisorio_Modbus::Set_SerialPort(const std::string &name)
{
    m_settings.update([&](PortCommSettings::Values &v) { v.PortSerial = name; });
}

std::string Supervisorio_Modbus::Get_TCP_IP() const { return m_settings.get().TCPAddress; }

void Supervisorio_Modbus::Set_TCP_IP(const std::string &address)
{
    m_settings.update([&](PortCommSettings::Values &v) { v.TCPAddress = address; });
}

int Supervisorio_Modbus::Get_PORT_TCP_IP() const { return m_settings.get().PortTCP; }

// Text that is not a whole number selects the default port instead of leaving the old one in
// place.
void Supervisorio_Modbus::Set_PORT_TCP_IP(const std::string &text)
{
    Set_PORT_TCP_IP(parseWhole(text).value_or(DEFAULT_PORT_TCP));
}

void Supervisorio_Modbus::Set_PORT_TCP_IP(int port)
{
    m_settings.update([&](PortCommSettings::Values &v) { v.PortTCP = port; });
}

int Supervisorio_Modbus::Get_Address_TK3() const { return m_settings.get().AddressTK3; }
int Supervisorio_Modbus::Get_Address_TK4() const { return m_settings.get().AddressTK4; }
int Supervisorio_Modbus::Get_Address_TK9() const { return m_settings.get().AddressTK9; }

// Besides storing the address, this makes it the current slave: serial reads go to m_viewAddress,
// so they address this relay until config_Address_Read or another address setter changes it. The
// TK4 and TK9 setters do the same.
void Supervisorio_Modbus::Set_Address_TK3(int address)
{
    m_settings.update([&](PortCommSettings::Values &v) { v.AddressTK3 = address; });
    m_viewAddress = address;
}

void Supervisorio_Modbus::Set_Address_TK4(int address)
{
    m_settings.update([&](PortCommSettings::Values &v) { v.AddressTK4 = address; });
    m_viewAddress = address;
}

void Supervisorio_Modbus::Set_Address_TK9(int address)
{
    m_settings.update([&](PortCommSettings::Values &v) { v.AddressTK9 = address; });
    m_viewAddress = address;
}

void Supervisorio_Modbus::viewError(int flag) { m_viewError = flag; }

int Supervisorio_Modbus::viewError() const { return m_viewError.load(); }

// The limit itself counts as no value: with the 65535 passed by readHoldingRegistersSingle, a
// register reading 65535 gives nullopt and 65534 is kept.
std::optional<int> readHoldingRegistersMax(int value, int limit)
{
    if (value >= limit)
        return std::nullopt;
    return value;
}

double get_Time()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double dif_Time(double t)
{
    const double now = get_Time();
    if (t > now)
        return now + (60.0 - t);
    return now - t;
}

namespace {
std::atomic<int> g_errorCount{0};
// Nothing in the bus layer advances its scan count, so the line reads 0.
std::atomic<int> g_scanCount{0};
} // namespace

void Print_Error()
{
    // The number is kept from the increment itself, so two threads reporting at once print
    // different counts.
    const int count = ++g_errorCount;
    Console::writeLine(std::string(ansi::BgRed) + " " + std::to_string(count) + " erros ->" + ansi::BgGreen + " "
                       + std::to_string(g_scanCount.load()) + "!!" + ansi::BgReset);
}

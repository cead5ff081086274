#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ModbusClient;

// Finds the relays on a serial line whose addresses and line settings nobody
// wrote down: asks every slave address at every line setting, one request at
// a time with its own time limit, and tells a TK3, a TK4 and a TK9 apart by
// the registers only each of them holds. The command line's --scan and the
// window's search both run it; it knows nothing of either.
class RelayScanner
{
public:
    struct LineSetting {
        int baud;
        char parity;  // 'N', 'E', 'O'
        int stopBits;
        // "57600 8N2"
        std::string text() const;
    };
    struct Found {
        std::string model;  // "TK3", "TK4", "TK9" or "?" when it is none of them
        int address;
        LineSetting line;
    };
    struct Options {
        std::string port;
        // Asked in this order at every line setting; the relays' default
        // addresses (3, 5, 7) first, then 1 to 247.
        std::vector<int> addresses = defaultAddresses();
        std::vector<int> bauds = {9600, 19200, 38400, 57600, 115200};
        std::vector<LineSetting> framings = {{0, 'N', 1}, {0, 'E', 1}, {0, 'O', 1}, {0, 'N', 2}};
        double timeout = 0.2;  // seconds, each try
    };
    struct Progress {
        int tried;  // tries made so far
        int total;  // tries of a scan that finds nothing
        LineSetting line;
        int address;
    };

    enum class Outcome { Found, NothingFound, PortFailed, Cancelled };

    static std::vector<int> defaultAddresses();
    // The line settings of a scan, in the order they are tried.
    static std::vector<LineSetting> lineSettings(const Options &options);
    // Tries of a scan that finds nothing, and the longest it can take, seconds.
    static int totalTries(const Options &options);
    static double longestSeconds(const Options &options);

    explicit RelayScanner(Options options);
    ~RelayScanner();

    // Runs the scan on the calling thread. `progress` is called before every
    // try, `found` for every relay as it is found (both on this thread).
    Outcome run(const std::function<void(const Progress &)> &progress = {},
                const std::function<void(const Found &)> &found = {});
    // May be raised from any thread: the scan ends within the try it is in.
    void cancel();

    const std::vector<Found> &found() const { return m_found; }
    // Why the port could not be opened (PortFailed).
    const std::string &portError() const { return m_portError; }

private:
    bool answers(ModbusClient &client, unsigned int reg, bool &refused);
    std::string modelAt(ModbusClient &client);

    Options m_options;
    std::vector<Found> m_found;
    std::string m_portError;
    std::atomic<bool> m_cancelled{false};
    std::shared_ptr<class Interrupt> m_interrupt;
};

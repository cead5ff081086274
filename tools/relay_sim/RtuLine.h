#pragma once

// The relays on an RTU line: a serial device, or a pseudo-terminal pair the
// simulator makes (and can take away and make again, with a symbolic link
// that always names the current one).

#include <string>

#include "LineFaults.h"
#include "SimBus.h"
#include "SimLine.h"

struct _modbus;

struct RtuSettings {
    bool pty = true;
    std::string device;  // the serial device, without a pty
    int baud = 57600;
    char parity = 'N';
    int stopBits = 2;
    std::string link;  // with a pty: a symbolic link kept pointing at it
    // pty: answer only a master whose port is set to baud, parity and stop
    // bits above (set when any of them is given).
    bool keepLineSettings = false;
    bool verbose = false;
};

class RtuLine : public SimLine {
public:
    RtuLine(const RtuSettings &settings, SimBus &bus, const LineFaults &faults);
    ~RtuLine() override;
    RtuLine(const RtuLine &) = delete;
    RtuLine &operator=(const RtuLine &) = delete;

    bool open() override;
    void addPollFds(std::vector<pollfd> &fds) override;
    bool serve(const pollfd *fds, Clock::time_point now) override;
    void sendDue(Clock::time_point now) override;
    std::optional<Clock::time_point> nextDue() const override;
    std::string vanish() override;
    std::string back() override;
    bool isUp() const override { return m_fd >= 0; }

private:
    std::string openPty();
    std::string openSerial();
    std::string pointLink() const;
    void removeLink() const;
    void closeLine();
    void takeRequests(Clock::time_point now);
    bool masterInStep() const;

    RtuSettings m_settings;
    SimBus &m_bus;
    const LineFaults &m_faults;
    int m_fd = -1;
    int m_heldSlave = -1;       // pty: our own opening of the far side
    _modbus *m_serial = nullptr;  // the serial device's settings and descriptor
    std::string m_ptyName;
    bool m_polled = false;
    Bytes m_buffer;
    Clock::time_point m_lastByte;
    bool m_exclusiveReleased = false;
    long m_answers = 0;
    AnswerQueue m_queue;
};

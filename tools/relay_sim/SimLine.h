#pragma once

// One line the simulated relays answer on: an RTU line (a serial device or a
// pseudo-terminal) or the TCP gateway's port. The serving loop polls the
// line's descriptors beside the operator's commands and never waits on the
// line: answers that must leave late wait in a queue with their time.

#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class SimLine {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~SimLine() = default;

    // Opens the line and prints where it is ("pty: ...", "serial: ...",
    // "tcp: ..."); false when it cannot be opened.
    virtual bool open() = 0;
    // Appends the descriptors to wait on; serve() gets them back in order.
    virtual void addPollFds(std::vector<pollfd> &fds) = 0;
    // Takes in what arrived and queues the answers; false when the line is
    // lost for good and the program should end.
    virtual bool serve(const pollfd *fds, Clock::time_point now) = 0;
    // Sends the answers whose time has come.
    virtual void sendDue(Clock::time_point now) = 0;
    virtual std::optional<Clock::time_point> nextDue() const = 0;

    // Takes the line away and brings it back, as a cable pulled and plugged
    // in again. Each returns an empty text when done, else why not; back()
    // prints the line's new place as open() does.
    virtual std::string vanish() = 0;
    virtual std::string back() = 0;
    virtual bool isUp() const = 0;
};

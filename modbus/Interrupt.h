#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

// Wakes every wait of one polling run at once: the pauses between requests,
// the serial line's read time limit, the TCP answer wait and the TCP
// connect. Pause, Stop and quitting raise it from the user-interface thread;
// the run's waits then return early and the run ends within the exchange it
// is in. Once raised it stays raised: a new run gets a new token.
class Interrupt
{
public:
    Interrupt();
    ~Interrupt();
    Interrupt(const Interrupt &) = delete;
    Interrupt &operator=(const Interrupt &) = delete;

    void raise();
    bool raised() const;

    // Sleeps up to the given time; false when the token was raised before
    // or during the sleep. A negative or non-finite time is no sleep.
    bool sleepFor(double seconds);

    // A descriptor that becomes readable when the token is raised, for a
    // poll() beside the serial line or a socket; -1 where there is none.
    int pollFd() const { return m_fd; }

    // Called once, on the raising thread, when the token is raised (at once
    // when it already is). The transports use this to wake their own
    // condition variables. The id removes the listener again; a listener
    // must be removed before what it captures goes away, and must not call
    // back into the token.
    using Listener = std::function<void()>;
    int addListener(Listener listener);
    void removeListener(int id);

private:
    std::mutex m_callMutex;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_raised = false;
    int m_fd = -1;
    int m_nextId = 1;
    std::map<int, Listener> m_listeners;
};

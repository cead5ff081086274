#pragma once

// What a polling run knows of its link to the relays: written by the task,
// shown on the user-interface thread (the main window's indicator, the relay
// windows' indicators and the status-bar line that says why and since when).

#include <QString>

#include <array>
#include <chrono>
#include <mutex>
#include <string>

#include "RelayProfile.h"

// One relay as the run sees it: its own answers decide, not the line's.
struct RelayLinkStatus {
    enum class State {
        Unknown,  // not polled, or not asked yet this run
        Up,       // answered in its last cycle
        Down,     // its last cycle had no answer: probed now and then
    };
    State state = State::Unknown;
    // Wall clock: of the current state, and of its last good read this run
    // (none while zero).
    std::chrono::system_clock::time_point since;
    std::chrono::system_clock::time_point lastAnswer;
    // It keeps answering one request twice: a repeating line, or two relays
    // set to its address.
    bool twoAnswers = false;
    int address = 0;

    bool up() const { return state == State::Up; }
    bool operator==(const RelayLinkStatus &o) const
    {
        return state == o.state && since == o.since && lastAnswer == o.lastAnswer && twoAnswers == o.twoAnswers
               && address == o.address;
    }
};

struct LinkStatus {
    enum class State {
        Idle,        // no run
        Connecting,  // opening the port or connecting to the gateway
        Up,          // a good answer came since the last open
        Down,        // no answer, or the port or connection is gone
    };
    // While down: what the run does about it.
    enum class Recovery {
        None,            // nothing planned (the run ended, or the line is open but silent)
        Waiting,         // next attempt in retryInSeconds
        Attempting,      // reopening the port or reconnecting now
        AwaitingAnswer,  // reopened; waiting for the first good answer
    };

    State state = State::Idle;
    Recovery recovery = Recovery::None;
    bool serial = true;
    std::string endpoint;  // the port's path, or "address:port" of the gateway
    std::string reason;    // why it is down
    std::chrono::system_clock::time_point since;  // of the current state
    int retryInSeconds = 0;
    // TK3, TK4, TK9 in this order.
    std::array<RelayLinkStatus, RELAY_MODEL_COUNT> relays{};
    // The adapter echoes every request (the echo is set aside).
    bool echoingAdapter = false;

    bool up() const { return state == State::Up; }
};

// "duas respostas ao mesmo pedido: dois relés no endereço 5?"
QString twoAnswersText(int address);

// The status-bar line: empty while the link is up or no run was made.
QString linkStatusText(const LinkStatus &status);

// The run's record, shared by the task (writer) and the user interface
// (reader) under one lock.
class LinkStatusRecord
{
public:
    LinkStatus get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    }
    void set(const LinkStatus &status)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = status;
    }

private:
    mutable std::mutex m_mutex;
    LinkStatus m_status;
};

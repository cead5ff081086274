#pragma once

// The relays behind a Modbus TCP gateway: one listening port, any number of
// connections, each with its own queue of late answers.

#include <string>
#include <vector>

#include "LineFaults.h"
#include "SimBus.h"
#include "SimLine.h"

class TcpGateway : public SimLine {
public:
    // port 0 picks a free one, which back() then listens on again.
    TcpGateway(std::string address, int port, SimBus &bus, const LineFaults &faults, bool verbose);
    ~TcpGateway() override;
    TcpGateway(const TcpGateway &) = delete;
    TcpGateway &operator=(const TcpGateway &) = delete;

    bool open() override;
    void addPollFds(std::vector<pollfd> &fds) override;
    bool serve(const pollfd *fds, Clock::time_point now) override;
    void sendDue(Clock::time_point now) override;
    std::optional<Clock::time_point> nextDue() const override;
    std::string vanish() override;
    std::string back() override;
    bool isUp() const override { return m_listenFd >= 0; }

private:
    struct Connection {
        int fd;
        Bytes buffer;
        AnswerQueue queue;
        long answered = 0;
    };

    std::string listenAgain();
    void closeConnection(std::size_t i);
    void closeAll();
    // False when the stream has lost its framing.
    bool takeRequests(Connection &c, Clock::time_point now);

    std::string m_address;
    int m_port;
    SimBus &m_bus;
    const LineFaults &m_faults;
    bool m_verbose;
    int m_listenFd = -1;
    std::vector<Connection> m_connections;
    bool m_polled = false;
    std::size_t m_polledConnections = 0;
};

/*
 * Accepts Modbus TCP connections, cuts their byte streams into requests, has the bus answer them
 * and sends the answers when their time comes. The caller's loop drives it in rounds: addPollFds()
 * records what is polled, serve() reads from those places and queues answers, sendDue() writes out
 * what is due, and nextDue() bounds the next wait. The listening descriptor doubles as the up or
 * down state: vanish() closes everything and sets it to -1, and back() listens again on the port
 * kept in m_port.
 */
#include "TcpGateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "SimLog.h"

namespace {

constexpr int BACKLOG = 8;

} // namespace

TcpGateway::TcpGateway(std::string address, int port, SimBus &bus, const LineFaults &faults, bool verbose)
    : m_address(std::move(address)), m_port(port), m_bus(bus), m_faults(faults), m_verbose(verbose)
{
}

TcpGateway::~TcpGateway()
{
    closeAll();
}

bool TcpGateway::open()
{
    const std::string error = listenAgain();
    if (!error.empty()) {
        std::fprintf(stderr, "relay_sim: %s\n", error.c_str());
        return false;
    }
    std::printf("gateway unit %d, registers 0-%d\n", SimBus::GATEWAY_UNIT, SimBus::GATEWAY_REGISTERS - 1);
    std::fflush(stdout);
    return true;
}

// m_listenFd is set after bind and listen have both succeeded, so a failure leaves the gateway
// down; the returned text says why, and an empty one means it is listening.
std::string TcpGateway::listenAgain()
{
    const std::string where = m_address + ":" + std::to_string(m_port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(m_port));
    if (inet_pton(AF_INET, m_address.c_str(), &address.sin_addr) != 1)
        return "cannot listen on " + where + ": not an IPv4 address";
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "cannot listen on " + where + ": " + std::strerror(errno);
    // The connections closed by vanish linger in TIME_WAIT on this port.
    const int yes = 1;
    // Must be set before bind, or back() soon after vanish would fail with the address in use.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, BACKLOG) != 0) {
        // The text is made before close, which may change errno.
        const std::string error = "cannot listen on " + where + ": " + std::strerror(errno);
        close(fd);
        return error;
    }
    // With port 0 the system picks the port at bind; getsockname tells which one, and storing it
    // lets back() return to the port clients already know.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
    m_port = ntohs(bound.sin_port);
    m_listenFd = fd;
    std::printf("tcp: %s:%d\n", m_address.c_str(), m_port);
    std::fflush(stdout);
    return {};
}

void TcpGateway::closeConnection(std::size_t i)
{
    close(m_connections[i].fd);
    m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
}

void TcpGateway::closeAll()
{
    for (const Connection &c : m_connections)
        close(c.fd);
    m_connections.clear();
    if (m_listenFd >= 0)
        close(m_listenFd);
    m_listenFd = -1;
    m_polled = false;
    m_polledConnections = 0;
}

void TcpGateway::addPollFds(std::vector<pollfd> &fds)
{
    m_polled = isUp();
    m_polledConnections = 0;
    if (!m_polled)
        return;
    // The listener takes place 0 and connection i place 1 + i; serve() relies on this order.
    fds.push_back({m_listenFd, POLLIN, 0});
    for (const Connection &c : m_connections)
        fds.push_back({c.fd, POLLIN, 0});
    m_polledConnections = m_connections.size();
}

bool TcpGateway::serve(const pollfd *fds, Clock::time_point now)
{
    if (!m_polled)
        return true;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        std::fprintf(stderr, "relay_sim: listening socket lost\n");
        return false;
    }
    // Backwards, so that closing one leaves the others' places as polled.
    for (std::size_t i = m_polledConnections; i-- > 0;) {
        if (!fds[1 + i].revents)
            continue;
        Connection &c = m_connections[i];
        std::uint8_t chunk[1024];
        const ssize_t n = read(c.fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // 0 bytes means the peer closed its side; answers still queued go with the connection.
        if (n <= 0) {
            closeConnection(i);
            continue;
        }
        c.buffer.insert(c.buffer.end(), chunk, chunk + n);
        if (!takeRequests(c, now)) {
            if (m_verbose)
                std::fprintf(stderr, "relay_sim: not a Modbus TCP stream, connection closed\n");
            closeConnection(i);
        }
    }
    // Accepted last, so the new connection lands behind the polled ones; its bytes are read in a
    // later round.
    if (fds[0].revents & POLLIN) {
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            m_connections.push_back(Connection{fd, {}, {}, 0});
    }
    return true;
}

bool TcpGateway::takeRequests(Connection &c, Clock::time_point now)
{
    for (;;) {
        // One read may bring part of a request or several. With 20 bytes buffered and a first
        // frame of 12, that frame is cut off and answered, and the other 8 stay until their frame
        // is complete.
        const int length = mbapFrameLength(c.buffer.data(), c.buffer.size());
        if (length < 0)
            return false;
        if (length == 0 || c.buffer.size() < static_cast<std::size_t>(length))
            return true;
        const Bytes frame(c.buffer.begin(), c.buffer.begin() + length);
        c.buffer.erase(c.buffer.begin(), c.buffer.begin() + length);
        const std::uint8_t unit = frame[MBAP_HEADER_LENGTH - 1];
        const std::optional<Bytes> answer
            = m_bus.answerGateway(unit, Bytes(frame.begin() + MBAP_HEADER_LENGTH, frame.end()));
        if (m_verbose)
            std::fprintf(stderr, "rx %s-> %s\n", hexBytes(frame).c_str(),
                         answer ? hexBytes(*answer).c_str() : "(no answer)");
        // The delay is taken from the faults now, so changing it later does not move answers
        // already queued.
        if (answer)
            c.queue.push(now, std::chrono::milliseconds(m_faults.delayMs),
                         tcpAnswerFrame(frame.data(), *answer, m_faults), m_faults.twiceMs);
    }
}

void TcpGateway::sendDue(Clock::time_point now)
{
    for (std::size_t i = m_connections.size(); i-- > 0;) {
        Connection &c = m_connections[i];
        while (const std::optional<AnswerQueue::Leaving> leaving = c.queue.popDue(now)) {
            const Bytes &frame = leaving->frame;
            if (send(c.fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                if (m_verbose)
                    std::perror("relay_sim: send");
                if (errno != EAGAIN && errno != EINTR) {
                    // This destroys c and its queue, so the inner loop must be left at once.
                    closeConnection(i);
                    break;
                }
                continue;
            }
            // The gateway answered once; the copy is the line's doing.
            if (leaving->copy)
                continue;
            ++c.answered;
            // The count runs from the start of the connection, even while the fault is off: with 5
            // answers sent, setting close-after 3 closes it after the sixth.
            if (m_faults.closeAfter > 0 && c.answered >= m_faults.closeAfter) {
                closeConnection(i);
                break;
            }
        }
    }
}

std::optional<SimLine::Clock::time_point> TcpGateway::nextDue() const
{
    std::optional<Clock::time_point> first;
    for (const Connection &c : m_connections) {
        const auto due = c.queue.nextDue();
        if (due && (!first || *due < *first))
            first = due;
    }
    return first;
}

std::string TcpGateway::vanish()
{
    if (!isUp())
        return "the gateway is already gone";
    closeAll();
    return {};
}

std::string TcpGateway::back()
{
    if (isUp())
        return "the gateway is already there";
    return listenAgain();
}

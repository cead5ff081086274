// Modbus TCP over plain IPv4 stream sockets. Qt sockets need an event loop,
// which the polling thread does not run; a receive thread and a one-answer
// slot fit the synchronous requests better.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketHandle = SOCKET;
using PollEntry = WSAPOLLFD;
inline int pollSockets(PollEntry *entries, unsigned long n, int ms) { return WSAPoll(entries, n, ms); }
inline void setBlocking(SocketHandle s, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
}
inline bool isConnectPending(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
inline bool isRefused(int e) { return e == WSAECONNREFUSED; }
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
constexpr int kShutBoth = SD_BOTH;
constexpr int kNoSignal = 0;
inline int lastSocketError() { return WSAGetLastError(); }
inline void closeSocket(SocketHandle s) { closesocket(s); }
inline bool isTimeoutError(int e) { return e == WSAETIMEDOUT || e == WSAEWOULDBLOCK; }
inline bool isInterrupted(int e) { return e == WSAEINTR; }
inline void setTimeouts(SocketHandle s, int seconds)
{
    const DWORD ms = static_cast<DWORD>(seconds) * 1000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
}
namespace {
struct WinsockStartup {
    WinsockStartup()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
} g_winsock;
} // namespace
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
using SocketHandle = int;
using PollEntry = pollfd;
inline int pollSockets(PollEntry *entries, unsigned long n, int ms) { return ::poll(entries, n, ms); }
inline void setBlocking(SocketHandle s, bool blocking)
{
    const int flags = fcntl(s, F_GETFL);
    fcntl(s, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}
inline bool isConnectPending(int e) { return e == EINPROGRESS || e == EAGAIN; }
inline bool isRefused(int e) { return e == ECONNREFUSED; }
constexpr SocketHandle kNoSocket = -1;
constexpr int kShutBoth = SHUT_RDWR;
constexpr int kNoSignal = MSG_NOSIGNAL;
inline int lastSocketError() { return errno; }
inline void closeSocket(SocketHandle s) { ::close(s); }
inline bool isTimeoutError(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ETIMEDOUT || e == EINPROGRESS; }
inline bool isInterrupted(int e) { return e == EINTR; }
inline void setTimeouts(SocketHandle s, int seconds)
{
    timeval tv{};
    tv.tv_sec = seconds;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
#endif

#include "Interrupt.h"
#include "ModbusTransports.h"

namespace {

std::system_error socketError(int code, const char *what)
{
    return std::system_error(code, std::system_category(), what);
}

std::string socketErrorText(int code)
{
    return std::system_category().message(code);
}

// How long one wait may block when the token offers no descriptor to poll:
// the wait looks at the token between slices.
constexpr int kInterruptSliceMs = 50;

class TcpTransport final : public ModbusTransport
{
public:
    TcpTransport()
        : m_socket(::socket(AF_INET, SOCK_STREAM, 0))
    {
        if (m_socket == kNoSocket)
            throw socketError(lastSocketError(), "socket");
    }

    ~TcpTransport() override
    {
        try {
            close();
        } catch (...) {
            // A connection that never came up cannot be shut down; nothing
            // is left to release but the handle, which close() freed.
        }
        setInterrupt(nullptr);
    }

    void setInterrupt(std::shared_ptr<Interrupt> token) override
    {
        if (m_interrupt)
            m_interrupt->removeListener(m_listenerId);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_interrupted = false;
        }
        m_interrupt = std::move(token);
        m_listenerId = 0;
        if (m_interrupt) {
            // Called at once when the token is already raised.
            m_listenerId = m_interrupt->addListener([this] {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_interrupted = true;
                    m_settled.store(true, std::memory_order_release);
                }
                m_changed.notify_all();
            });
        }
    }

    void connect(const ModbusLinkSettings &settings) override
    {
        if (m_socket == kNoSocket)
            throw std::runtime_error("socket closed");
        setInterrupt(settings.interrupt);
        const std::string where = settings.ipAddress + ":" + std::to_string(settings.port);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(settings.port));
        if (settings.port < 0 || settings.port > 65535
            || inet_pton(AF_INET, settings.ipAddress.c_str(), &address.sin_addr) != 1)
            throw std::invalid_argument("invalid IPv4 address or port " + where);

        connectWithin(address, where);
        setTimeouts(m_socket, kTcpSocketTimeoutSeconds);
        const int on = 1;
        // Requests are single small frames; waiting to coalesce them only
        // adds latency.
        setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_deadline = Clock::now() + kSocketTimeout;
        }
        m_connected = true;
        m_receiver = std::thread([this] { listen(); });
    }

    void close() override
    {
        if (m_socket == kNoSocket)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        // Shutting down wakes a receive in progress.
        const int result = ::shutdown(m_socket, kShutBoth);
        const int error = result != 0 ? lastSocketError() : 0;
        if (m_receiver.joinable())
            m_receiver.join();
        closeSocket(m_socket);
        m_socket = kNoSocket;
        m_connected = false;
        if (result != 0)
            throw socketError(error, "shutdown");
    }

    bool isOpen() const override { return m_connected; }

    std::string failure() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }

    std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t> &request, const RtuAnswerEnd &) override
    {
        if (!m_connected)
            throw std::runtime_error("not connected");
        const int transaction = request.size() >= 2 ? (request[0] << 8 | request[1]) : 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_failure.empty())
                throw std::runtime_error(m_failure);
            if (m_interrupted)
                throw std::runtime_error("interrupted");
            m_stream.await(transaction);
            m_settled.store(false, std::memory_order_relaxed);
            // Until the first frame arrives the limit still runs from the
            // connection; afterwards each request gets its own.
            if (m_stream.anyFrame())
                m_deadline = Clock::now() + kSocketTimeout;
        }

        std::size_t sent = 0;
        while (sent < request.size()) {
            const auto n = ::send(m_socket, reinterpret_cast<const char *>(request.data() + sent),
                                  static_cast<int>(request.size() - sent), kNoSignal);
            if (n < 0 && isInterrupted(lastSocketError()))
                continue;
            if (n <= 0) {
                const int error = lastSocketError();
                fail("Socket error: " + socketErrorText(error));
                throw socketError(error, "send");
            }
            sent += static_cast<std::size_t>(n);
        }

        // A loopback or LAN answer often comes within tens of microseconds;
        // looking for it briefly before sleeping spares the wake-up of this
        // thread, which on a virtual machine costs as much as the answer.
        const auto spinUntil = Clock::now() + kSpinBeforeSleep;
        for (int i = 1; !m_settled.load(std::memory_order_acquire); ++i) {
            if (i % 8 == 0 && Clock::now() >= spinUntil)
                break;
            std::this_thread::yield();
        }

        std::unique_lock<std::mutex> lock(m_mutex);
        const bool done = m_changed.wait_until(lock, m_deadline, [this] {
            return m_stream.answered() || !m_failure.empty() || m_interrupted;
        });
        if (m_stream.answered())
            return m_stream.takeAnswer();
        m_stream.stopWaiting();
        if (!m_failure.empty())
            throw std::runtime_error(m_failure);
        if (m_interrupted)
            throw std::runtime_error("interrupted");
        if (!done)
            failLocked("Read Timeout");
        throw std::runtime_error(m_failure);
    }

private:
    // A connect that gives up after the socket's time limit and at once when
    // the token is raised.
    void connectWithin(const sockaddr_in &address, const std::string &where)
    {
        setBlocking(m_socket, false);
        if (::connect(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            const int error = lastSocketError();
            if (!isConnectPending(error))
                throw std::runtime_error(connectErrorText(error, where));
            const auto deadline = Clock::now() + kSocketTimeout;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    throw std::runtime_error("no answer within " + std::to_string(kTcpSocketTimeoutSeconds) + " s from "
                                             + where);
                PollEntry entries[2] = {};
                entries[0].fd = m_socket;
                entries[0].events = POLLOUT;
                unsigned long count = 1;
                int wait = static_cast<int>(left);
#ifndef _WIN32
                if (m_interrupt && m_interrupt->pollFd() >= 0) {
                    entries[1].fd = m_interrupt->pollFd();
                    entries[1].events = POLLIN;
                    count = 2;
                }
#endif
                if (count == 1)
                    wait = std::min(wait, kInterruptSliceMs);
                const int ready = pollSockets(entries, count, wait);
                if (m_interrupt && m_interrupt->raised())
                    throw std::runtime_error("interrupted");
                if (ready < 0 && isInterrupted(lastSocketError()))
                    continue;
                if (ready < 0)
                    throw std::runtime_error(connectErrorText(lastSocketError(), where));
                if (entries[0].revents == 0)
                    continue;
                int soError = 0;
                socklen_t length = sizeof soError;
                getsockopt(m_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&soError), &length);
                if (soError != 0)
                    throw std::runtime_error(connectErrorText(soError, where));
                break;
            }
        }
        setBlocking(m_socket, true);
    }

    static std::string connectErrorText(int error, const std::string &where)
    {
        if (isRefused(error))
            return "connection refused " + where;
        if (isTimeoutError(error))
            return "no answer within " + std::to_string(kTcpSocketTimeoutSeconds) + " s from " + where;
        return "cannot connect to " + where + ": " + socketErrorText(error);
    }

    // Body of the receive thread. It hands the byte stream to the MBAP
    // stream, which keeps the frame of the waiting request and drops the
    // rest, so no stale byte is left in the socket for the next request. A
    // receive that times out ends the thread only when an answer is
    // overdue: the limit runs from the connection until the first frame,
    // and from the start of each request until its answer, never while the
    // link is idle. A connection closed by the server, a socket error and an
    // overdue answer all end the thread, fail the waiting request at once
    // and every later one.
    void listen()
    {
        std::uint8_t chunk[kMaxTcpFrame];
        for (;;) {
            const auto n = ::recv(m_socket, reinterpret_cast<char *>(chunk), sizeof chunk, 0);
            if (n < 0 && isInterrupted(lastSocketError()))
                continue;
            if (n <= 0) {
                const int error = n < 0 ? lastSocketError() : 0;
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop || !m_failure.empty())
                    return;
                if (n < 0 && isTimeoutError(error)) {
                    const bool overdue = (!m_stream.anyFrame() || m_stream.waiting()) && Clock::now() >= m_deadline;
                    if (!overdue)
                        continue;
                    failLocked("Read Timeout");
                } else if (n == 0) {
                    failLocked("Connection closed by server");
                } else {
                    failLocked("Socket error: " + socketErrorText(error));
                }
                return;
            }
            bool inStep = true;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                inStep = m_stream.feed(chunk, static_cast<std::size_t>(n));
                if (!inStep)
                    failLocked("Invalid answer");
                else if (m_stream.answered())
                    m_settled.store(true, std::memory_order_release);
            }
            m_changed.notify_all();
            if (!inStep)
                return;
        }
    }

    void fail(const std::string &why)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        failLocked(why);
    }

    void failLocked(const std::string &why)
    {
        if (m_failure.empty())
            m_failure = why;
        m_settled.store(true, std::memory_order_release);
        m_changed.notify_all();
    }

    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kSocketTimeout{kTcpSocketTimeoutSeconds};
    static constexpr std::chrono::microseconds kSpinBeforeSleep{100};

    SocketHandle m_socket;
    std::atomic<bool> m_connected{false};
    std::thread m_receiver;
    std::shared_ptr<Interrupt> m_interrupt;
    int m_listenerId = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_interrupted = false;
    std::atomic<bool> m_settled{false};  // answered, failed or interrupted; read without the lock only to spin
    MbapStream m_stream;
    Clock::time_point m_deadline;  // when the awaited answer is overdue
    std::string m_failure;         // set once; every later request fails with it
};

} // namespace

std::unique_ptr<ModbusTransport> makeTcpTransport()
{
    return std::make_unique<TcpTransport>();
}

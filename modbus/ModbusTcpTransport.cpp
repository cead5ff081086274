// Modbus TCP over plain IPv4 stream sockets. Qt sockets need an event loop,
// which the polling thread does not run; the synchronous requests poll the
// socket themselves instead.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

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
inline bool isUnreachable(int e) { return e == WSAENETUNREACH || e == WSAEHOSTUNREACH; }
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
constexpr int kShutBoth = SD_BOTH;
constexpr int kNoSignal = 0;
inline int lastSocketError() { return WSAGetLastError(); }
inline void closeSocket(SocketHandle s) { closesocket(s); }
inline bool isTimeoutError(int e) { return e == WSAETIMEDOUT || e == WSAEWOULDBLOCK; }
inline bool isInterrupted(int e) { return e == WSAEINTR; }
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
inline bool isUnreachable(int e) { return e == ENETUNREACH || e == EHOSTUNREACH; }
constexpr SocketHandle kNoSocket = -1;
constexpr int kShutBoth = SHUT_RDWR;
constexpr int kNoSignal = MSG_NOSIGNAL;
inline int lastSocketError() { return errno; }
inline void closeSocket(SocketHandle s) { ::close(s); }
inline bool isTimeoutError(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ETIMEDOUT || e == EINPROGRESS; }
inline bool isInterrupted(int e) { return e == EINTR; }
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
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kSocketTimeout{kTcpSocketTimeoutSeconds};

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
        m_interrupted.store(false);
        m_interrupt = std::move(token);
        m_listenerId = 0;
        // Called at once when the token is already raised. Where the token
        // has a descriptor the answer wait polls it; elsewhere the wait looks
        // at this flag between slices.
        if (m_interrupt)
            m_listenerId = m_interrupt->addListener([this] { m_interrupted.store(true); });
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
            throw std::invalid_argument("endereço IPv4 ou porta inválidos: " + where);

        connectWithin(address, where);
        const int on = 1;
        // Requests are single small frames; waiting to coalesce them only
        // adds latency.
        setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_deadline = Clock::now() + kSocketTimeout;
        }
        m_connected = true;
    }

    void close() override
    {
        if (m_socket == kNoSocket)
            return;
        const int result = ::shutdown(m_socket, kShutBoth);
        const int error = result != 0 ? lastSocketError() : 0;
        closeSocket(m_socket);
        m_socket = kNoSocket;
        m_connected = false;
        if (result != 0)
            throw socketError(error, "shutdown");
    }

    bool isOpen() const override { return m_connected; }

    // Also takes in what came while the link was idle, so a connection the
    // server closed since the last request reads as failed before the next.
    std::string failure() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_connected && m_failure.empty())
            takeWaiting();
        return m_failure;
    }

    // The answer is read on the calling thread: the socket and the token's
    // descriptor are polled together, so the request sleeps in the kernel
    // until its answer, a failure or the token wakes it, with no other
    // thread to hand the answer over.
    std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t> &request, const RtuAnswerEnd &) override
    {
        if (!m_connected)
            throw std::runtime_error("not connected");
        const int transaction = request.size() >= 2 ? (request[0] << 8 | request[1]) : 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        // Late answers to earlier requests are dropped here, before this
        // request waits, so none is left to be taken for its answer.
        takeWaiting();
        if (!m_failure.empty())
            throw std::runtime_error(m_failure);
        if (m_interrupted.load())
            throw std::runtime_error("interrupted");
        m_stream.await(transaction);
        m_deadline = Clock::now() + kSocketTimeout;

        std::size_t sent = 0;
        while (sent < request.size()) {
            const auto n = ::send(m_socket, reinterpret_cast<const char *>(request.data() + sent),
                                  static_cast<int>(request.size() - sent), kNoSignal);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            const int error = n < 0 ? lastSocketError() : 0;
            if (n < 0 && isInterrupted(error))
                continue;
            // A full send buffer: wait for room as a blocking send would,
            // within the socket's time limit.
            if (n < 0 && isTimeoutError(error) && waitFor(POLLOUT, Clock::now() + kSocketTimeout) == Ready::Socket)
                continue;
            m_stream.stopWaiting();
            failLocked("Socket error: " + socketErrorText(error));
            throw socketError(error, "send");
        }

        for (;;) {
            if (m_stream.answered())
                return m_stream.takeAnswer();
            if (!m_failure.empty())
                break;
            const Ready ready = waitFor(POLLIN, m_deadline);
            if (ready == Ready::Socket) {
                takeWaiting();
                continue;
            }
            if (ready == Ready::Interrupted) {
                m_stream.stopWaiting();
                throw std::runtime_error("interrupted");
            }
            if (ready == Ready::TimedOut) {
                // What came in the same instant still counts.
                takeWaiting();
                if (m_stream.answered())
                    continue;
                // One unanswered request is not a lost link: a gateway stays
                // silent for a relay that is, and its late answer is dropped
                // by transaction. Whether the gateway itself is gone the
                // polling cycle tells from its other requests.
                m_stream.stopWaiting();
                throw std::runtime_error("Read Timeout");
            }
        }
        m_stream.stopWaiting();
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
                    throw std::runtime_error(noAnswerText(where));
                bool socketReady = false;
                bool tokenReady = false;
                const int ready = pollSocketAndToken(POLLOUT, left, socketReady, tokenReady);
                const int pollError = ready < 0 ? lastSocketError() : 0;
                if (m_interrupt && m_interrupt->raised())
                    throw std::runtime_error("interrupted");
                if (ready < 0 && isInterrupted(pollError))
                    continue;
                if (ready < 0)
                    throw std::runtime_error(connectErrorText(pollError, where));
                if (!socketReady)
                    continue;
                int soError = 0;
                socklen_t length = sizeof soError;
                getsockopt(m_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&soError), &length);
                if (soError != 0)
                    throw std::runtime_error(connectErrorText(soError, where));
                break;
            }
        }
        // The socket stays non-blocking: every wait is a poll that the
        // token can end.
    }

    // What the user reads on the status bar: why, and what to look at.
    static std::string noAnswerText(const std::string &where)
    {
        return "o gateway " + where + " não respondeu em " + std::to_string(kTcpSocketTimeoutSeconds)
               + " s: confira o cabo de rede, o endereço IP e se o gateway está ligado";
    }

    static std::string connectErrorText(int error, const std::string &where)
    {
        if (isRefused(error))
            return "gateway recusou a conexão em " + where + ": confira a porta TCP e se o serviço Modbus do gateway está ativo";
        if (isTimeoutError(error))
            return noAnswerText(where);
        if (isUnreachable(error))
            return "sem rota até o gateway " + where + ": confira o cabo de rede e o endereço IP do PC e do gateway";
        return "sem conexão com o gateway " + where + ": " + socketErrorText(error);
    }

    // Takes every byte waiting in the socket into the MBAP stream, which
    // keeps the frame of the waiting request and drops the rest, without
    // blocking. A connection closed by the server, a socket error and a
    // stream out of step fail the link: the waiting request and every later
    // one.
    void takeWaiting() const
    {
        for (;;) {
            if (m_socket == kNoSocket || !m_failure.empty())
                return;
            std::uint8_t chunk[4 * kMaxTcpFrame];
            const auto n = ::recv(m_socket, reinterpret_cast<char *>(chunk), sizeof chunk, 0);
            if (n > 0) {
                if (!m_stream.feed(chunk, static_cast<std::size_t>(n))) {
                    failLocked("Invalid answer");
                    return;
                }
                if (static_cast<std::size_t>(n) < sizeof chunk)
                    return;
                continue;
            }
            const int error = n < 0 ? lastSocketError() : 0;
            if (n < 0 && isInterrupted(error))
                continue;
            if (n < 0 && isTimeoutError(error))
                return;
            failLocked(n == 0 ? "Connection closed by server" : "Socket error: " + socketErrorText(error));
            return;
        }
    }

    // One poll of the socket for `events` and of the token's descriptor.
    // Where the token has no descriptor the wait is cut into slices, so a
    // raised token is still seen soon. socketReady and tokenReady say what
    // woke it.
    int pollSocketAndToken(short events, long long waitMs, bool &socketReady, bool &tokenReady) const
    {
        PollEntry entries[2] = {};
        entries[0].fd = m_socket;
        entries[0].events = events;
        unsigned long count = 1;
#ifndef _WIN32
        if (m_interrupt && m_interrupt->pollFd() >= 0) {
            entries[1].fd = m_interrupt->pollFd();
            entries[1].events = POLLIN;
            count = 2;
        }
#endif
        if (count == 1)
            waitMs = std::min<long long>(waitMs, kInterruptSliceMs);
        const int ready = pollSockets(entries, count, static_cast<int>(waitMs));
        socketReady = ready > 0 && entries[0].revents != 0;
        tokenReady = ready > 0 && count == 2 && entries[1].revents != 0;
        return ready;
    }

    enum class Ready { Socket, Interrupted, TimedOut };

    // Sleeps until the socket is ready for `events`, the token is raised or
    // the time is up. The lock is held throughout: only the thread that
    // drives the client takes it for longer than a look.
    Ready waitFor(short events, Clock::time_point until) const
    {
        for (;;) {
            if (m_interrupted.load())
                return Ready::Interrupted;
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero())
                return Ready::TimedOut;
            // Rounded up: a poll that wakes a little early only loops.
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::microseconds(999)).count();
            bool socketReady = false;
            bool tokenReady = false;
            const int ready = pollSocketAndToken(events, ms, socketReady, tokenReady);
            const int pollError = ready < 0 ? lastSocketError() : 0;
            if (ready < 0 && !isInterrupted(pollError)) {
                failLocked("Socket error: " + socketErrorText(pollError));
                return Ready::Socket;
            }
            if (socketReady)
                return Ready::Socket;
            if (tokenReady)
                return Ready::Interrupted;
        }
    }

    void failLocked(const std::string &why) const
    {
        if (m_failure.empty())
            m_failure = why;
    }

    SocketHandle m_socket;  // non-blocking once connected
    std::atomic<bool> m_connected{false};
    std::shared_ptr<Interrupt> m_interrupt;
    int m_listenerId = 0;
    std::atomic<bool> m_interrupted{false};

    // The stream and the failure are touched by the thread that drives the
    // client and, through failure(), by whoever asks about the link.
    mutable std::mutex m_mutex;
    mutable MbapStream m_stream;
    Clock::time_point m_deadline;       // when the awaited answer is overdue
    mutable std::string m_failure;      // set once; every later request fails with it
};

} // namespace

std::unique_ptr<ModbusTransport> makeTcpTransport()
{
    return std::make_unique<TcpTransport>();
}

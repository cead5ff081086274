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
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
using SocketHandle = int;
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
    // On Linux the send time limit also bounds connect().
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
#endif

#include "ModbusTransports.h"

namespace {

std::system_error socketError(int code, const char *what)
{
    return std::system_error(code, std::system_category(), what);
}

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
    }

    void connect(const ModbusLinkSettings &settings) override
    {
        if (m_socket == kNoSocket)
            throw std::runtime_error("socket closed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(settings.port));
        if (settings.port < 0 || settings.port > 65535
            || inet_pton(AF_INET, settings.ipAddress.c_str(), &address.sin_addr) != 1)
            throw std::invalid_argument("invalid IPv4 address or port");

        setTimeouts(m_socket, kTcpSocketTimeoutSeconds);
        if (::connect(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            const int error = lastSocketError();
            throw socketError(isTimeoutError(error) ? ETIMEDOUT : error, "connect");
        }
        const int on = 1;
        // Requests are single small frames; waiting to coalesce them only
        // adds latency.
        setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waitingSinceConnect = true;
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

    std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t> &request, std::size_t) override
    {
        if (!m_connected)
            throw std::runtime_error("not connected");
        const int transaction = request.size() >= 2 ? (request[0] << 8 | request[1]) : -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_failure.empty())
                throw std::runtime_error(m_failure);
            m_full = false;
            m_settled.store(false, std::memory_order_relaxed);
            m_answer.clear();
            m_answerError.clear();
            m_awaited = transaction;
            // Until the first frame arrives the limit still runs from the
            // connection; afterwards each request gets its own.
            if (!m_waitingSinceConnect)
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
                fail("Connection lost");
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
        const bool done = m_changed.wait_until(lock, m_deadline, [this] { return m_full || !m_failure.empty(); });
        m_awaited = -1;
        if (m_full) {
            if (!m_answerError.empty())
                throw std::runtime_error(m_answerError);
            return m_answer;
        }
        if (!done)
            failLocked("Read Timeout");
        throw std::runtime_error(m_failure);
    }

    // Body of the receive thread. It frames the byte stream by the MBAP
    // length and hands the answer of the waiting request over through the
    // one slot; frames that answer nothing are dropped as they arrive, so no
    // stale byte is left in the socket for the next request. A receive that
    // times out ends the thread only when an answer is overdue: the limit
    // runs from the connection until the first frame, and from the start of
    // each request until its answer, never while the link is idle.
    void listen()
    {
        std::uint8_t chunk[kMaxTcpFrame];
        MbapFramer framer;
        std::vector<MbapFramer::Frame> frames;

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
                    const bool overdue = (m_waitingSinceConnect || m_awaited >= 0) && Clock::now() >= m_deadline;
                    if (!overdue)
                        continue;
                    failLocked("Read Timeout");
                } else if (n == 0) {
                    failLocked("Connection closed by server");
                } else {
                    failLocked("Socket error: " + std::string(std::strerror(error)));
                }
                return;
            }
            frames.clear();
            const bool inStep = framer.feed(chunk, static_cast<std::size_t>(n), frames);
            for (MbapFramer::Frame &frame : frames)
                deliver(frame.transaction, std::move(frame.bytes), frame.tooLong ? "Answer too long" : "");
            if (!inStep) {
                fail("Invalid answer");
                return;
            }
        }
    }

private:
    // A frame that answers no waiting request (a late or repeated answer) is
    // dropped, never kept for the next one.
    void deliver(int transaction, std::vector<std::uint8_t> answer, std::string error)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waitingSinceConnect = false;
            if (m_full || transaction != m_awaited)
                return;
            m_answer = std::move(answer);
            m_answerError = std::move(error);
            m_full = true;
            m_settled.store(true, std::memory_order_release);
        }
        m_changed.notify_all();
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

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_full = false;  // the slot holds the answer of the current request
    std::atomic<bool> m_settled{false};  // m_full or m_failure set; read without the lock only to spin
    int m_awaited = -1;   // transaction identifier of the waiting request
    bool m_waitingSinceConnect = false;  // no frame has arrived yet
    Clock::time_point m_deadline;        // when the awaited answer is overdue
    std::vector<std::uint8_t> m_answer;
    std::string m_answerError;
    std::string m_failure;  // set once; every later request fails with it
};

} // namespace

bool MbapFramer::feed(const std::uint8_t *data, std::size_t n, std::vector<Frame> &frames)
{
    m_pending.insert(m_pending.end(), data, data + n);
    std::size_t at = 0;
    bool inStep = true;
    for (;;) {
        if (m_skip > 0) {
            const std::size_t dropped = std::min(m_skip, m_pending.size() - at);
            at += dropped;
            m_skip -= dropped;
            if (m_skip > 0)
                break;
        }
        if (m_pending.size() - at < 6)
            break;
        const int transaction = m_pending[at] << 8 | m_pending[at + 1];
        const std::size_t length = 6 + static_cast<std::size_t>(m_pending[at + 4] << 8 | m_pending[at + 5]);
        if (length < 8) {
            inStep = false;
            break;
        }
        if (length > kMaxTcpFrame) {
            frames.push_back({transaction, {}, true});
            m_skip = length;
            continue;
        }
        if (m_pending.size() - at < length)
            break;
        const auto first = m_pending.begin() + static_cast<std::ptrdiff_t>(at);
        frames.push_back({transaction, std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(length)), false});
        at += length;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
    return inStep;
}

std::unique_ptr<ModbusTransport> makeTcpTransport()
{
    return std::make_unique<TcpTransport>();
}

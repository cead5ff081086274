/*
 * Plays the far ends of Modbus links on worker threads, over ptys or loopback sockets. Each
 * constructor or factory opens its descriptors first and starts its thread last, so paths and
 * ports can be used as soon as it returns. The thread then alternates short polls with a look at
 * the stop flag, except in the raw TCP peer, which runs one script and ends. Teardown goes the
 * other way round: end the thread, join it, and only then close or free what it was using.
 */
#include "ModbusPeers.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kPollMs = 20;  // how often the threads look at their stop flag

// Without raw mode the terminal layer would echo bytes, translate line ends and act on control
// characters; 0x03, the function code for reading holding registers, is also Ctrl-C.
void makeRaw(int fd)
{
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
}

// Hang-up and error count as readable, so the caller goes on to read and learns of them from its
// result. A timeout and a failed poll both give false.
bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

int listenLoopback(int &port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The zeroed address leaves the port at 0, which asks the system for a free one; getsockname
    // below reads back which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(s, 4) != 0)
        throw std::runtime_error("cannot listen on the loopback");
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

} // namespace

PtyLink::PtyLink()
    : PtyLink(Clock::duration::zero())
{
}

PtyLink::PtyLink(Clock::duration byteTime)
    : m_byteTime(byteTime)
{
    for (int i = 0; i < 2; ++i) {
        char name[128] = {};
        if (openpty(&m_master[i], &m_slave[i], name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        // The slave stays open here too, so the link never reads as hung up
        // while the program under test reopens its end.
        makeRaw(m_slave[i]);
        makeRaw(m_master[i]);
        m_path[i] = name;
    }
    // Started after both pairs are open and raw, because the relay reads the descriptors without a
    // lock.
    m_thread = std::thread([this] {
        if (m_byteTime > Clock::duration::zero())
            relayPaced();
        else
            relay();
    });
}

PtyLink::~PtyLink()
{
    stopRelay();
    for (int i = 0; i < 2; ++i) {
        if (m_master[i] >= 0)
            ::close(m_master[i]);
        if (m_slave[i] >= 0)
            ::close(m_slave[i]);
    }
}

// May run twice: after the first join the thread is no longer joinable, so the destructor can
// follow vanishRight.
void PtyLink::stopRelay()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void PtyLink::vanishRight()
{
    // The relay has to end before its descriptors close, or it could poll a number the system has
    // given to something else. This stops traffic in both directions, though the left pty stays
    // open.
    stopRelay();
    ::close(m_slave[1]);
    ::close(m_master[1]);
    // Marks both as closed, so the destructor skips them.
    m_slave[1] = m_master[1] = -1;
}

// What a program writes to one slave is read from that slave's master and written to the other
// master, which makes it input for the other slave.
void PtyLink::relay()
{
    char buffer[512];
    while (!m_stop) {
        pollfd p[2] = {{m_master[0], POLLIN, 0}, {m_master[1], POLLIN, 0}};
        if (::poll(p, 2, kPollMs) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & POLLIN))
                continue;
            const ssize_t n = ::read(m_master[i], buffer, sizeof buffer);
            // A write may take only part of the chunk, so it goes on from where the last one
            // stopped. A failed write gives up the rest of the chunk.
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(m_master[1 - i], buffer + done, static_cast<size_t>(n - done));
                if (w <= 0)
                    break;
                done += w;
            }
        }
    }
}

std::vector<PtyLink::Clock::time_point> PtyLink::framesToLeft() const
{
    // The relay thread may be appending meanwhile, so the list is copied under the lock.
    std::lock_guard<std::mutex> lock(m_framesMutex);
    return m_framesToLeft;
}

std::size_t PtyLink::framesToLeftCount() const
{
    std::lock_guard<std::mutex> lock(m_framesMutex);
    return m_framesToLeft.size();
}

// Each round delivers the bytes that are due, sleeps until the next one is due or input arrives,
// then queues what came in. At 57600 baud with 11 bits a byte takes about 191 µs.
void PtyLink::relayPaced()
{
    // Wake-ups a few microseconds late rather than the default 50.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    // While bytes are queued, lineFree belongs to the front one; with an empty queue it is when
    // the last byte ended.
    struct Direction {
        std::deque<char> bytes;               // read, not yet on the far end
        Clock::time_point lineFree{};         // when the byte on the wire is through
        Clock::time_point lastDelivered{};
    };
    Direction toward[2];  // toward[i]: bytes on their way to end i
    const Clock::duration silence = m_byteTime * 7 / 2;
    char buffer[512];
    while (!m_stop) {
        const Clock::time_point now = Clock::now();
        // Hand on every byte whose wire time is over.
        for (int to = 0; to < 2; ++to) {
            Direction &d = toward[to];
            while (!d.bytes.empty() && d.lineFree <= now) {
                // Both times mark the end of a byte, so bytes sent back to back already differ by
                // one byte time. Hence the extra m_byteTime: at 191 µs a byte, a new frame needs a
                // difference above about 859 µs, which is 668 of silence plus the byte itself.
                if (to == 0 && d.lineFree - d.lastDelivered > silence + m_byteTime) {
                    std::lock_guard<std::mutex> lock(m_framesMutex);
                    m_framesToLeft.push_back(d.lineFree);
                }
                if (::write(m_master[to], &d.bytes.front(), 1) != 1)
                    break;
                d.bytes.pop_front();
                d.lastDelivered = d.lineFree;
                // Counted from the previous byte's due time, not from now, so a late wake-up does
                // not slow the line: overdue bytes go out in the same round.
                if (!d.bytes.empty())
                    d.lineFree += m_byteTime;
            }
        }
        Clock::time_point next = now + std::chrono::milliseconds(kPollMs);
        for (const Direction &d : toward)
            if (!d.bytes.empty())
                next = std::min(next, d.lineFree);
        // A byte already due would make this negative, which ppoll rejects. Milliseconds would be
        // too coarse for byte times, hence the timespec.
        const auto wait = std::max(Clock::duration::zero(), next - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd p[2] = {{m_master[0], POLLIN, 0}, {m_master[1], POLLIN, 0}};
        if (::ppoll(p, 2, &timeout, nullptr) <= 0)
            continue;
        const Clock::time_point in = Clock::now();
        for (int from = 0; from < 2; ++from) {
            if (!(p[from].revents & POLLIN))
                continue;
            const ssize_t n = ::read(m_master[from], buffer, sizeof buffer);
            if (n <= 0)
                continue;
            // On an idle line, three bytes read at 1000 µs with a byte time of 191 are due at
            // 1191, 1382 and 1573. If the previous byte ends only at 1100, the first is due at
            // 1291.
            Direction &d = toward[1 - from];
            // A byte starts on the wire when it is written or when the one
            // before it is through, whichever is later.
            if (d.bytes.empty())
                d.lineFree = std::max(in, d.lineFree) + m_byteTime;
            // Bytes joining a queue that is not empty need no time here; the delivery loop sets it
            // when the byte before them leaves.
            d.bytes.insert(d.bytes.end(), buffer, buffer + n);
        }
    }
}

LateRelays::LateRelays(int delayMs)
{
    char name[128] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    makeRaw(m_slave);
    makeRaw(m_master);
    m_path = name;
    m_thread = std::thread([this, delayMs] { serve(delayMs); });
}

LateRelays::~LateRelays()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_master);
    ::close(m_slave);
}

namespace {

// The Modbus RTU checksum, worked from the lowest bit up. For 01 03 00 00 00 01 it gives 0x0A84,
// which travels low byte first as 84 0A.
std::uint16_t crc16(const unsigned char *data, std::size_t n)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

} // namespace

void LateRelays::serve(int delayMs)
{
    using Clock = std::chrono::steady_clock;
    std::vector<unsigned char> line;
    // With a delay of zero or more, due times never decrease, so looking at the front is enough.
    std::deque<std::pair<Clock::time_point, std::vector<unsigned char>>> answers;
    Clock::time_point busyUntil = Clock::now();
    while (!m_stop) {
        int wait = kPollMs;
        if (!answers.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(answers.front().first - Clock::now());
            // An answer due in 7 ms gives a wait of 7, one due in 50 ms a wait of kPollMs, an
            // overdue one 0.
            wait = static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), kPollMs)));
        }
        if (readable(m_master, wait)) {
            unsigned char chunk[256];
            const ssize_t n = ::read(m_master, chunk, sizeof chunk);
            if (n > 0)
                line.insert(line.end(), chunk, chunk + n);
        }
        // Both requests the client sends here are 8 bytes long: a read of
        // one holding register and a diagnostics request.
        while (line.size() >= 8) {
            const std::vector<unsigned char> request(line.begin(), line.begin() + 8);
            const std::uint16_t crc = crc16(request.data(), 6);
            if (request[6] != (crc & 0xFF) || request[7] != (crc >> 8)) {
                // Only one byte is dropped, since a good frame may start at the very next one.
                line.erase(line.begin());  // out of step: look for the next frame
                continue;
            }
            line.erase(line.begin(), line.begin() + 8);
            std::vector<unsigned char> answer;
            if (request[1] == 0x08) {
                answer = request;
            } else {
                // Register 5 of unit 2 gives 2005, or 0x07D5, sent as 02 03 02 07 D5 and the CRC.
                // Values above 65535 would lose their upper bits.
                const int value = request[0] * 1000 + (request[2] << 8 | request[3]);
                answer = {request[0], request[1], 2, static_cast<unsigned char>(value >> 8),
                          static_cast<unsigned char>(value & 0xFF)};
                const std::uint16_t c = crc16(answer.data(), answer.size());
                answer.push_back(static_cast<unsigned char>(c & 0xFF));
                answer.push_back(static_cast<unsigned char>(c >> 8));
            }
            // With a delay of 50 ms, requests at 0 and 10 ms are answered at 50 and 100; one at
            // 200 finds the line idle and is answered at 250.
            busyUntil = std::max(busyUntil, Clock::now()) + std::chrono::milliseconds(delayMs);
            answers.emplace_back(busyUntil, std::move(answer));
        }
        while (!answers.empty() && answers.front().first <= Clock::now()) {
            const std::vector<unsigned char> &answer = answers.front().second;
            if (::write(m_master, answer.data(), answer.size()) < 0)
                break;
            answers.pop_front();
        }
    }
}

std::unique_ptr<LibmodbusServer> LibmodbusServer::tcp(int maxClients)
{
    // Owned from the start, so a throw below still frees the context through the destructor.
    std::unique_ptr<LibmodbusServer> server(new LibmodbusServer);
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", 0);
    server->m_ctx = ctx;
    server->m_maxClients = std::max(1, maxClients);
    server->quickExceptions();
    server->m_listen = modbus_tcp_listen(ctx, server->m_maxClients);
    if (server->m_listen < 0)
        throw std::runtime_error("libmodbus cannot listen");
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(server->m_listen, reinterpret_cast<sockaddr *>(&a), &len);
    server->m_port = ntohs(a.sin_port);
    server->m_thread = std::thread([s = server.get()] { s->serveTcp(); });
    return server;
}

std::unique_ptr<LibmodbusServer> LibmodbusServer::rtu(const std::string &device, int slave)
{
    std::unique_ptr<LibmodbusServer> server(new LibmodbusServer);
    modbus_t *ctx = modbus_new_rtu(device.c_str(), 57600, 'N', 8, 2);
    server->m_ctx = ctx;
    server->quickExceptions();
    modbus_set_slave(ctx, slave);
    if (modbus_connect(ctx) != 0)
        throw std::runtime_error("libmodbus cannot open " + device);
    server->m_thread = std::thread([s = server.get()] { s->serveRtu(); });
    return server;
}

LibmodbusServer::~LibmodbusServer()
{
    // The thread uses the context and the mapping, so it must be gone before they are freed. The
    // checks below also cover a server whose factory threw halfway.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    auto *ctx = static_cast<modbus_t *>(m_ctx);
    if (m_listen >= 0)
        ::close(m_listen);
    if (ctx) {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    if (m_mapping)
        modbus_mapping_free(static_cast<modbus_mapping_t *>(m_mapping));
}

void LibmodbusServer::quickExceptions()
{
    // libmodbus waits its response timeout and flushes before some exception
    // answers; keep that wait well inside the clients' time limits.
    modbus_set_response_timeout(static_cast<modbus_t *>(m_ctx), 0, 20000);
}

void LibmodbusServer::answer(const unsigned char *query, int length)
{
    auto *ctx = static_cast<modbus_t *>(m_ctx);
    // Built at the first request and then kept, so a value one request writes is there for later
    // reads.
    if (!m_mapping) {
        modbus_mapping_t *map = modbus_mapping_new(kMapSize, kMapSize, kMapSize, kMapSize);
        for (int i = 0; i < kMapSize; ++i) {
            map->tab_registers[i] = static_cast<uint16_t>(i);
            map->tab_input_registers[i] = static_cast<uint16_t>(1000 + i);
            map->tab_bits[i] = i % 3 == 0;
            map->tab_input_bits[i] = i % 2 == 0;
        }
        m_mapping = map;
    }
    // The header is 7 bytes for TCP and 1 for RTU; the function code follows, then the address,
    // high byte first. Address bytes 23 2A are 9002, which gets exception 2.
    const int offset = modbus_get_header_length(ctx);
    const int address = query[offset + 1] << 8 | query[offset + 2];
    if (address > kExceptionBase && address <= kExceptionBase + 4)
        modbus_reply_exception(ctx, query, address - kExceptionBase);
    else if (address != kSilentAddress)
        modbus_reply(ctx, query, length, static_cast<modbus_mapping_t *>(m_mapping));
}

void LibmodbusServer::serveTcp()
{
    auto *ctx = static_cast<modbus_t *>(m_ctx);
    std::vector<unsigned char> query(MODBUS_TCP_MAX_ADU_LENGTH);
    std::vector<int> clients;
    std::vector<pollfd> fds;
    while (!m_stop) {
        // The listening socket is looked at only while a place is free, so
        // a connection beyond them stays in the backlog.
        fds.clear();
        for (int client : clients)
            fds.push_back({client, POLLIN, 0});
        const bool room = static_cast<int>(clients.size()) < m_maxClients;
        if (room)
            fds.push_back({m_listen, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), kPollMs) <= 0)
            continue;
        // Goes backwards because erasing a client shifts only those after it, already handled, so
        // fds[i] and clients[i] still match.
        for (std::size_t i = clients.size(); i-- > 0;) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // All clients share one context, so it is pointed at this one before receiving and
            // replying.
            modbus_set_socket(ctx, clients[i]);
            const int rc = modbus_receive(ctx, query.data());
            if (rc > 0) {
                answer(query.data(), rc);
            } else if (rc < 0) {
                // The client went away; its place is free for the next one.
                ::close(clients[i]);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // The listening socket is the last entry only if there was room; otherwise the last entry
        // is a client.
        if (room && (fds.back().revents & POLLIN)) {
            const int client = modbus_tcp_accept(ctx, &m_listen);
            if (client >= 0)
                clients.push_back(client);
        }
    }
    for (int client : clients)
        ::close(client);
    // The context may still hold a client's descriptor closed just above; -1 keeps modbus_close
    // from closing that number again.
    modbus_set_socket(ctx, -1);
}

void LibmodbusServer::serveRtu()
{
    auto *ctx = static_cast<modbus_t *>(m_ctx);
    std::vector<unsigned char> query(MODBUS_RTU_MAX_ADU_LENGTH);
    while (!m_stop) {
        // Polled first because modbus_receive may wait for a request without limit, and the stop
        // flag would go unseen.
        if (!readable(modbus_get_socket(ctx), kPollMs))
            continue;
        // Zero means a frame for another slave, which gets no answer. After an error the leftover
        // bytes are flushed, so they are not taken for the start of the next request.
        const int rc = modbus_receive(ctx, query.data());
        if (rc > 0)
            answer(query.data(), rc);
        else if (rc < 0)
            modbus_flush(ctx);
    }
}

RawTcpPeer::RawTcpPeer(Script script)
{
    m_listen = listenLoopback(m_port);
    m_thread = std::thread([this, script = std::move(script)] {
        if (!readable(m_listen, 10000))
            return;
        const int s = ::accept(m_listen, nullptr, nullptr);
        if (s < 0)
            return;
        timeval tv{10, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Runs on this thread, so the destructor waits until the script returns. The socket is
        // closed afterwards, so the script need not do it.
        script(s);
        ::close(s);
    });
}

RawTcpPeer::~RawTcpPeer()
{
    // Wakes an accept that never got its client.
    ::shutdown(m_listen, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listen);
}

// TCP may split a request anywhere, so both parts are read in loops. For 00 05 00 00 00 06 it
// takes 6 more bytes and returns 5, leaving the socket at the next request. A timeout also gives
// -1.
int RawTcpPeer::readRequest(int socket)
{
    unsigned char header[6];
    std::size_t have = 0;
    while (have < sizeof header) {
        const ssize_t n = ::recv(socket, header + have, sizeof header - have, 0);
        if (n <= 0)
            return -1;
        have += static_cast<std::size_t>(n);
    }
    std::size_t rest = static_cast<std::size_t>(header[4] << 8 | header[5]);
    // Scratch space: the contents are thrown away, and a longer body is read in several pieces.
    unsigned char body[300];
    while (rest > 0) {
        const ssize_t n = ::recv(socket, body, std::min(rest, sizeof body), 0);
        if (n <= 0)
            return -1;
        rest -= static_cast<std::size_t>(n);
    }
    return header[0] << 8 | header[1];
}

// Takes hex bytes separated by spaces and sends them as they are, adding no header, so a script
// can also send partial or malformed frames. MSG_NOSIGNAL keeps a client that has already left
// from ending the test process with SIGPIPE.
void RawTcpPeer::sendBytes(int socket, const std::string &hex)
{
    std::vector<unsigned char> bytes;
    std::istringstream in(hex);
    std::string byte;
    while (in >> byte)
        bytes.push_back(static_cast<unsigned char>(std::stoi(byte, nullptr, 16)));
    ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

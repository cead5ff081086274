#pragma once

// Real Modbus peers for tests and benchmarks: a libmodbus server on the
// loopback or on a pty, a linked pair of ptys, and a raw TCP peer that plays
// a script of bytes. Everything runs in threads of the test process and is
// stopped by the destructors, so nothing outlives a test.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Two ptys whose masters a relay thread joins, so two programs can each open
// one slave path as if the two were ends of one serial cable. By default the
// relay passes bytes on as soon as it reads them; given the wire time of one
// byte it holds each byte for that long, one after the other in each
// direction, as a serial line at that speed would (57600 baud 8N2: 11 bits,
// wireTime(57600, 11)).
class PtyLink
{
public:
    using Clock = std::chrono::steady_clock;

    PtyLink();
    explicit PtyLink(Clock::duration byteTime);
    ~PtyLink();
    PtyLink(const PtyLink &) = delete;
    PtyLink &operator=(const PtyLink &) = delete;

    const std::string &leftPath() const { return m_path[0]; }
    const std::string &rightPath() const { return m_path[1]; }
    // The line settings a program set on the right end.
    int rightTerminal() const { return m_slave[1]; }
    // The right end vanishes: the relay stops and the right pty is hung up,
    // as when a USB adapter is pulled.
    void vanishRight();

    static Clock::duration wireTime(int baud, int bitsPerByte)
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(bitsPerByte) / baud));
    }

    // With a wire time: when the first byte of each frame sent from the right
    // end reached the left end, as a program on the left end sees requests
    // of a master on the right. A frame ends where the line was silent for
    // 3.5 byte times.
    std::vector<Clock::time_point> framesToLeft() const;
    std::size_t framesToLeftCount() const;

private:
    void relay();
    void relayPaced();
    void stopRelay();

    Clock::duration m_byteTime{0};
    mutable std::mutex m_framesMutex;
    std::vector<Clock::time_point> m_framesToLeft;

    int m_master[2] = {-1, -1};
    int m_slave[2] = {-1, -1};
    std::string m_path[2];
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A line of relays on the far end of a pty pair, played by a thread of the
// test: holding register r of slave u holds u * 1000 + r, so a value taken
// for another request shows. Diagnostics requests (function 8) are echoed.
// Requests queue while the relays are late: each answer leaves the delay
// after its request or after the previous answer, whichever is later.
class LateRelays
{
public:
    explicit LateRelays(int delayMs);
    ~LateRelays();
    LateRelays(const LateRelays &) = delete;
    LateRelays &operator=(const LateRelays &) = delete;

    const std::string &path() const { return m_path; }

private:
    void serve(int delayMs);

    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A libmodbus server (slave) answering all eight function codes from its
// mapping: holding register i holds i, input register i holds 1000 + i, coil
// i is on when i % 3 == 0, discrete input i when i is even. Fault addresses:
// a request at 9001..9004 gets exception code 1..4, one at 9100 no answer.
class LibmodbusServer
{
public:
    static constexpr int kExceptionBase = 9000;
    static constexpr int kSilentAddress = 9100;
    static constexpr int kMapSize = 10000;

    // TCP on 127.0.0.1, port chosen by the system. It serves up to
    // maxClients connections at once, each request in turn; a connection
    // beyond them waits until one of them closes.
    static std::unique_ptr<LibmodbusServer> tcp(int maxClients = 1);
    // RTU at 57600 8N2 on the given device, answering the given slave.
    static std::unique_ptr<LibmodbusServer> rtu(const std::string &device, int slave = 1);

    ~LibmodbusServer();
    LibmodbusServer(const LibmodbusServer &) = delete;
    LibmodbusServer &operator=(const LibmodbusServer &) = delete;

    int port() const { return m_port; }

private:
    LibmodbusServer() = default;
    void quickExceptions();
    void serveTcp();
    void serveRtu();
    void answer(const unsigned char *query, int length);

    void *m_ctx = nullptr;      // modbus_t
    void *m_mapping = nullptr;  // modbus_mapping_t
    int m_listen = -1;
    int m_port = 0;
    int m_maxClients = 1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A TCP peer on 127.0.0.1 that accepts one connection and hands it to a
// script. Socket reads in the script time out after 10 s.
class RawTcpPeer
{
public:
    using Script = std::function<void(int socket)>;
    explicit RawTcpPeer(Script script);
    ~RawTcpPeer();
    RawTcpPeer(const RawTcpPeer &) = delete;
    RawTcpPeer &operator=(const RawTcpPeer &) = delete;

    int port() const { return m_port; }

    // Reads one Modbus TCP request (MBAP header and what its length names);
    // returns its transaction identifier, or -1 when the client went away.
    static int readRequest(int socket);
    static void sendBytes(int socket, const std::string &hex);

private:
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "Interrupt.h"
#include "ModbusTransports.h"

namespace {

// The port reported an error that every later operation would repeat.
class PortLost : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The run's token was raised during a wait.
std::runtime_error interrupted()
{
    return std::runtime_error("interrupted");
}

bool isLost(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError
           || error == QSerialPort::WriteError;
}

// Why a port did not open, for the user: the cause and what to do about it.
std::string openErrorText(const std::string &port, QSerialPort::SerialPortError error, const std::string &system)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return "porta " + port + " não encontrada: confira se o adaptador está conectado e o nome da porta";
    case QSerialPort::PermissionError:
#ifndef _WIN32
        // Refused by the device's rights, or held by another opener.
        if (::access(port.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
            return "sem permissão para abrir " + port + ": acrescente o usuário ao grupo dialout e entre de novo na sessão";
#endif
        return "porta " + port + " em uso por outro programa: feche-o ou escolha outra porta";
    case QSerialPort::OpenError:
        return "porta " + port + " já está aberta por este programa";
    case QSerialPort::UnsupportedOperationError:
        return "a porta " + port + " não aceita estes ajustes (velocidade, paridade ou stop bits)";
    default:
        return "não foi possível abrir a porta " + port + ": " + system;
    }
}

// How long one QSerialPort wait may block before it looks at the token.
constexpr int kInterruptSliceMs = 50;
// The pace at which a busy port is tried again.
constexpr int kBusyPortPauseMs = 100;

// The serial line itself: QSerialPort used synchronously. Every call comes
// from the one thread that SerialTransport keeps for it.
class SerialLine
{
public:
    void connect(const ModbusLinkSettings &settings)
    {
        close();
        translateCodes(settings);

        auto port = std::make_unique<QSerialPort>();
        port->setPortName(QString::fromStdString(settings.serialPort));
        port->setBaudRate(settings.baudrate);
        port->setDataBits(QSerialPort::Data8);
        port->setParity(m_parity);
        port->setStopBits(m_stopBits);
        port->setFlowControl(QSerialPort::NoFlowControl);
        // The port is claimed for one opener at a time: QSerialPort's lock
        // file (with the holder's process id) and, on Unix, the tty's
        // exclusive mode. Both are given back only when the previous holder's
        // close has run to its end, or, for a holder that died with the port
        // open, when the other end clears the exclusive mode (the relay
        // simulator does so after a second of silence). An opening that
        // overlaps such a release is refused at once as busy; the caller
        // says how long a busy port is tried again. A port that is not there
        // fails at once.
        const double retryMs = settings.busyRetry * 1000.0;
        QElapsedTimer clock;
        clock.start();
        while (!port->open(QIODevice::ReadWrite)) {
            const QSerialPort::SerialPortError error = port->error();
            const bool busy = error == QSerialPort::PermissionError || error == QSerialPort::ResourceError;
            Interrupt *token = settings.interrupt.get();
            if (!busy || !(static_cast<double>(clock.elapsed()) < retryMs) || (token && token->raised()))
                throw std::runtime_error(openErrorText(settings.serialPort, error, port->errorString().toStdString()));
            if (token)
                token->sleepFor(kBusyPortPauseMs / 1000.0);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPortPauseMs));
        }
        m_port = std::move(port);
        // The time limit is fixed here; a later timeout setting waits for the
        // next connect.
        const double ms = settings.timeout * 1000.0;
        m_timeoutMs = std::isfinite(ms) && ms > 0 ? static_cast<int>(std::min(ms, 2.0e9)) : 0;
    }

    void close()
    {
        if (!m_port)
            return;
        m_port->close();
        m_port.reset();
    }

    bool isOpen() const { return m_port != nullptr; }
    qintptr handle() const { return m_port ? m_port->handle() : -1; }
    int timeoutMs() const { return m_timeoutMs; }

    // What arrives until the line was quiet for quietMs (from now, then from
    // the last byte) or longestMs passed. Both 0: what is waiting now.
    std::vector<std::uint8_t> watch(int quietMs, int longestMs, const Interrupt *token)
    {
        std::vector<std::uint8_t> bytes;
        if (!m_port)
            return bytes;
        QElapsedTimer clock;
        clock.start();
        qint64 lastByte = 0;
        for (;;) {
            if (m_port->bytesAvailable() > 0) {
                const QByteArray chunk = m_port->readAll();
                bytes.insert(bytes.end(), chunk.begin(), chunk.end());
                lastByte = clock.elapsed();
                continue;
            }
            if (token && token->raised())
                throw interrupted();
            const qint64 left = std::min<qint64>(longestMs - clock.elapsed(), quietMs - (clock.elapsed() - lastByte));
            if (left <= 0)
                break;
            if (!m_port->waitForReadyRead(slice(left, token))) {
                const QSerialPort::SerialPortError error = m_port->error();
                const std::string text = m_port->errorString().toStdString();
                m_port->clearError();
                if (isLost(error))
                    throw PortLost(text);
                if (error != QSerialPort::TimeoutError && error != QSerialPort::NoError)
                    break;
            }
        }
        return bytes;
    }

    // Throws PortLost when the device is gone; the caller closes the port.
    std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t> &request, const RtuAnswerEnd &answerEnd,
                                       const Interrupt *token, double &answerDelay)
    {
        if (!m_port)
            throw std::runtime_error("serial port not opened");
        send(request, token);
        return receive(answerEnd, token, answerDelay);
    }

private:
    void translateCodes(const ModbusLinkSettings &settings)
    {
        // A code outside the table keeps what the previous port had.
        switch (settings.stopbits) {
        case 0: m_stopBits = QSerialPort::OneStop; break;
        case 1: m_stopBits = QSerialPort::TwoStop; break;
        case 2: m_stopBits = QSerialPort::OneAndHalfStop; break;
        default: break;
        }
        switch (settings.parity) {
        case 0: m_parity = QSerialPort::EvenParity; break;
        case 1: m_parity = QSerialPort::OddParity; break;
        case 2: m_parity = QSerialPort::NoParity; break;
        default: break;
        }
    }

    static int slice(qint64 left, const Interrupt *token)
    {
        return static_cast<int>(token ? std::min<qint64>(left, kInterruptSliceMs) : left);
    }

    void send(const std::vector<std::uint8_t> &request, const Interrupt *token)
    {
        m_port->write(reinterpret_cast<const char *>(request.data()), static_cast<qint64>(request.size()));
        QElapsedTimer clock;
        clock.start();
        while (m_port->bytesToWrite() > 0) {
            if (token && token->raised()) {
                m_port->clear(QSerialPort::Output);
                throw interrupted();
            }
            const qint64 left = m_timeoutMs - clock.elapsed();
            if (left > 0 && m_port->waitForBytesWritten(slice(left, token)))
                continue;
            const QSerialPort::SerialPortError error = m_port->error();
            if (left > 0 && (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)) {
                m_port->clearError();
                continue;  // a slice ended; the limit has not
            }
            const std::string text = error == QSerialPort::NoError || error == QSerialPort::TimeoutError
                                         ? std::string("Write timeout")
                                         : m_port->errorString().toStdString();
            // A frame half sent must not go out in front of the next one.
            m_port->clear(QSerialPort::Output);
            m_port->clearError();
            if (isLost(error))
                throw PortLost(text);
            throw std::runtime_error(text);
        }
    }

    // Reads until the answer is complete or the time limit passed, never
    // past the end the answer names.
    std::vector<std::uint8_t> receive(const RtuAnswerEnd &answerEnd, const Interrupt *token, double &answerDelay)
    {
        std::vector<std::uint8_t> answer;
        answerDelay = -1.0;
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const std::size_t missing = answerEnd(answer);
            if (missing == 0)
                break;
            if (m_port->bytesAvailable() > 0) {
                const QByteArray chunk = m_port->read(static_cast<qint64>(missing));
                answer.insert(answer.end(), chunk.begin(), chunk.end());
                answerDelay = static_cast<double>(clock.nsecsElapsed()) / 1e9;
                continue;
            }
            if (token && token->raised())
                throw interrupted();
            const qint64 left = m_timeoutMs - clock.elapsed();
            if (left <= 0)
                break;
            if (!m_port->waitForReadyRead(slice(left, token))) {
                const QSerialPort::SerialPortError error = m_port->error();
                const std::string text = m_port->errorString().toStdString();
                m_port->clearError();
                if (error == QSerialPort::TimeoutError || error == QSerialPort::NoError)
                    continue;
                // Any other error repeats at once on every wait; stop here
                // rather than spin out the time limit.
                if (isLost(error))
                    throw PortLost(text);
                break;
            }
        }
        return answer;
    }

    std::unique_ptr<QSerialPort> m_port;
    QSerialPort::Parity m_parity = QSerialPort::NoParity;
    QSerialPort::StopBits m_stopBits = QSerialPort::OneStop;
    int m_timeoutMs = 0;
};

#ifndef _WIN32
using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

// Waits for the descriptor (or the token) until the deadline; the events
// that came, 0 when none did. Waiting before each call means a blocking
// descriptor never holds us past the limit.
short waitFd(int fd, short events, Clock::time_point deadline, int tokenFd)
{
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {tokenFd, POLLIN, 0}};
        const int ready = ::poll(p, tokenFd >= 0 ? 2 : 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (tokenFd >= 0 && p[1].revents != 0)
            throw interrupted();
        if (ready < 0 || (p[0].revents & (POLLERR | POLLNVAL)))
            throw PortLost("hang-up");
        return ready == 0 ? short(0) : p[0].revents;
    }
}

// Reads up to n bytes onto the end of `into`; false when nothing was there.
bool readSome(int fd, short ready, std::vector<std::uint8_t> &into, std::size_t n)
{
    const std::size_t have = into.size();
    into.resize(have + n);
    const ssize_t got = ::read(fd, into.data() + have, n);
    into.resize(have + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if ((got == 0 && (ready & POLLHUP)) || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
        throw PortLost(got == 0 ? "hang-up" : std::strerror(errno));
    return got > 0;
}

constexpr std::size_t kWatchChunk = 256;

// What arrives until the line was quiet for quietMs (from now, then from
// the last byte) or longestMs passed. Both 0: what is waiting now.
std::vector<std::uint8_t> directWatch(int fd, int quietMs, int longestMs, int tokenFd)
{
    std::vector<std::uint8_t> bytes;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(longestMs);
    Clock::time_point quietUntil = Clock::now() + std::chrono::milliseconds(quietMs);
    for (;;) {
        const short ready = waitFd(fd, POLLIN, std::min(end, quietUntil), tokenFd);
        if (ready == 0)
            break;
        if (!readSome(fd, ready, bytes, kWatchChunk))
            break;
        quietUntil = Clock::now() + std::chrono::milliseconds(quietMs);
    }
    return bytes;
}

// One exchange straight on the port's descriptor, from whatever thread
// drives the client: QSerialPort never reads or writes it itself (its
// notifiers sit on a dispatcher that ignores them), so the bytes are all
// ours. Same rules as the QSerialPort path: the write and the read each have
// the time limit, and the read never goes past the end the answer names.
// Every wait also watches the token, and ends at once when it is raised.
std::vector<std::uint8_t> directExchange(int fd, const std::vector<std::uint8_t> &request,
                                         const RtuAnswerEnd &answerEnd, int timeoutMs, int tokenFd,
                                         double &answerDelay)
{
    answerDelay = -1.0;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (std::size_t sent = 0; sent < request.size();) {
        const short ready = waitFd(fd, POLLOUT, deadline, tokenFd);
        if (ready == 0) {
            // A frame half sent must not go out in front of the next one.
            ::tcflush(fd, TCOFLUSH);
            throw std::runtime_error("Write timeout");
        }
        if (ready & POLLHUP)
            throw PortLost("hang-up");
        const ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            throw PortLost(std::strerror(errno));
    }

    std::vector<std::uint8_t> answer;
    const Clock::time_point sentAt = Clock::now();
    deadline = sentAt + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t missing = answerEnd(answer);
        if (missing == 0)
            break;
        const short ready = waitFd(fd, POLLIN, deadline, tokenFd);
        if (ready == 0)
            break;
        if (readSome(fd, ready, answer, missing))
            answerDelay = std::chrono::duration<double>(Clock::now() - sentAt).count();
    }
    return answer;
}
#endif

// The port's thread never runs an event loop: it only blocks in the
// synchronous waits. QSerialPort still wants a dispatcher for its notifiers
// and switches them on and off around every write, which on a real
// dispatcher costs a few system calls per request; with this one the
// switches are free.
class SynchronousOnlyDispatcher final : public QAbstractEventDispatcher
{
public:
    bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
    bool hasPendingEvents() override { return false; }
    void registerSocketNotifier(QSocketNotifier *) override {}
    void unregisterSocketNotifier(QSocketNotifier *) override {}
    void registerTimer(int, int, Qt::TimerType, QObject *) override {}
    bool unregisterTimer(int) override { return true; }
    bool unregisterTimers(QObject *) override { return true; }
    QList<TimerInfo> registeredTimers(QObject *) const override { return {}; }
    int remainingTime(int) override { return -1; }
    void wakeUp() override {}
    void interrupt() override {}
    void flush() override {}
#ifdef Q_OS_WIN
    bool registerEventNotifier(QWinEventNotifier *) override { return true; }
    void unregisterEventNotifier(QWinEventNotifier *) override {}
#endif
};

// QSerialPort is a QObject whose socket notifiers belong to the thread that
// made it. The polling engine may open a client on one pool thread and drop
// it on another (the pool promises no thread per scan run), so the port
// lives on a thread of its own: made, used and destroyed there, whatever
// thread drives the client. The thread starts at the first connect, so a
// client built at program load starts nothing.
class SerialTransport final : public ModbusTransport
{
public:
    explicit SerialTransport(SerialAccess access)
#ifdef _WIN32
        : m_direct(false)
#else
        : m_direct(access == SerialAccess::Direct)
#endif
    {
        (void)access;
    }

    ~SerialTransport() override
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void connect(const ModbusLinkSettings &settings) override
    {
        setInterrupt(settings.interrupt);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failure.clear();
            m_portName = settings.serialPort;
        }
        run([&] { m_line.connect(settings); });
    }

    void close() override
    {
        if (m_thread.joinable())
            run([&] { m_line.close(); });
    }

    bool isOpen() const override { return m_open; }

    std::string failure() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }

    // The token is read by the thread that drives the client; it is also
    // the thread that sets it.
    void setInterrupt(std::shared_ptr<Interrupt> token) override { m_interrupt = std::move(token); }

    std::vector<std::uint8_t> takeWaiting() override { return watchLine(0.0, 0.0); }

    std::vector<std::uint8_t> watchLine(double quiet, double longest) override
    {
        if (!m_open)
            return {};
        const Interrupt *token = m_interrupt.get();
        const auto ms = [](double seconds) {
            return std::isfinite(seconds) && seconds > 0 ? static_cast<int>(std::min(seconds * 1000.0, 2.0e9)) : 0;
        };
        try {
#ifndef _WIN32
            if (m_direct)
                return directWatch(m_handle, ms(quiet), ms(longest), token ? token->pollFd() : -1);
#endif
            std::vector<std::uint8_t> bytes;
            run([&] { bytes = m_line.watch(ms(quiet), ms(longest), token); });
            return bytes;
        } catch (const PortLost &e) {
            lost(e);
        }
    }

    double lastAnswerDelay() const override { return m_answerDelay; }

    std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t> &request, const RtuAnswerEnd &answerEnd) override
    {
        if (!m_open)
            throw std::runtime_error("serial port not opened");
        const Interrupt *token = m_interrupt.get();
        if (token && token->raised())
            throw interrupted();
        try {
#ifndef _WIN32
            // Requests skip the hand-over to the port's thread: two thread
            // wake-ups per request cost more than the whole exchange on a
            // fast link.
            if (m_direct)
                return directExchange(m_handle, request, answerEnd, m_timeoutMs, token ? token->pollFd() : -1,
                                      m_answerDelay);
#endif
            std::vector<std::uint8_t> answer;
            run([&] { answer = m_line.exchange(request, answerEnd, token, m_answerDelay); });
            return answer;
        } catch (const PortLost &e) {
            lost(e);
        }
    }

private:
    // The device is gone (adapter pulled, pty hung up): close it so later
    // requests fail at once instead of each waiting out the time limit, and
    // say why.
    [[noreturn]] void lost(const PortLost &e)
    {
        std::string why;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failure = "serial port " + m_portName + " lost: " + e.what();
            why = m_failure;
        }
        close();
        throw std::runtime_error(why);
    }

    // Runs one job on the port's thread and waits for it; what the job
    // throws is thrown here.
    void run(const std::function<void()> &job)
    {
        if (!m_thread.joinable())
            m_thread = std::thread([this] { serve(); });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_job = &job;
        m_error = nullptr;
        m_wake.notify_all();
        m_wake.wait(lock, [this] { return m_job == nullptr; });
        if (m_error)
            std::rethrow_exception(m_error);
    }

    void serve()
    {
        QThread::currentThread()->setEventDispatcher(new SynchronousOnlyDispatcher);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_job != nullptr; });
            if (m_stop)
                break;
            const std::function<void()> *job = m_job;
            lock.unlock();
            std::exception_ptr error;
            try {
                (*job)();
            } catch (...) {
                error = std::current_exception();
            }
            const bool open = m_line.isOpen();
            m_handle = static_cast<int>(m_line.handle());
            m_timeoutMs = m_line.timeoutMs();
            lock.lock();
            m_open = open;
            m_error = error;
            m_job = nullptr;
            m_wake.notify_all();
        }
        lock.unlock();
        m_line.close();
    }

    const bool m_direct;
    SerialLine m_line;  // touched only on m_thread
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    const std::function<void()> *m_job = nullptr;
    std::exception_ptr m_error;
    bool m_stop = false;
    std::atomic<bool> m_open{false};
    // Copies of the open port's descriptor and time limit, written by the
    // port's thread before it hands a job back.
    int m_handle = -1;
    int m_timeoutMs = 0;
    double m_answerDelay = -1.0;  // of the last exchange; the driving thread's
    std::shared_ptr<Interrupt> m_interrupt;
    std::string m_portName;
    std::string m_failure;  // why the port was closed under us
};

} // namespace

std::unique_ptr<ModbusTransport> makeSerialTransport(SerialAccess access)
{
    return std::make_unique<SerialTransport>(access);
}

#pragma once

// The relay simulator as a separate process, and the independent masters the
// suites drive it with: mbpoll, and a raw byte link (a serial port or a TCP
// socket) that sends frames written out by hand.

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

namespace relaysim {

constexpr int START_MS = 5000;
constexpr int COMMAND_MS = 10000;
constexpr int MBPOLL_MS = 10000;

class Process {
public:
    ~Process() { stop(); }

    // Starts the simulator and waits for its first line: "pty: PATH",
    // "serial: PATH ..." or "tcp: ADDR:PORT". False when it does not come.
    bool start(const QStringList &args)
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        m_process->setStandardErrorFile(QProcess::nullDevice());
        m_process->start(QStringLiteral(RELAY_SIM_PATH), args);
        if (!m_process->waitForStarted(START_MS))
            return false;
        const QString first = nextLine(START_MS);
        if (first.startsWith("pty: "))
            m_line = first.mid(5);
        else if (first.startsWith("tcp: "))
            m_line = first.section(':', -1);
        else if (first.startsWith("serial: "))
            m_line = first.section(' ', 1, 1);
        else
            return false;
        return true;
    }

    // The pty or serial path, or the TCP port.
    QString line() const { return m_line; }

    // Sends one command line and waits for its answer ("ok: ..." or
    // "error: ..."); the lines before it are kept for seenLines(). Empty
    // when no answer comes.
    QString command(const QString &text)
    {
        m_seen.clear();
        m_process->write((text + "\n").toUtf8());
        m_process->waitForBytesWritten(COMMAND_MS);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < COMMAND_MS) {
            const QString line = nextLine(COMMAND_MS - static_cast<int>(waited.elapsed()));
            if (line.startsWith("ok: ") || line.startsWith("error: "))
                return line;
            if (!line.isNull())
                m_seen << line;
        }
        return {};
    }

    // The other lines printed while the last command was carried out.
    QStringList seenLines() const { return m_seen; }

    QProcess &process() { return *m_process; }

    void stop()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(3000)) {
                m_process->kill();
                m_process->waitForFinished(3000);
            }
        }
        m_process.reset();
    }

private:
    QString nextLine(int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (!m_process->canReadLine() && waited.elapsed() < timeoutMs
               && m_process->state() == QProcess::Running)
            m_process->waitForReadyRead(100);
        if (!m_process->canReadLine())
            return {};
        return QString::fromUtf8(m_process->readLine()).trimmed();
    }

    std::unique_ptr<QProcess> m_process;
    QString m_line;
    QStringList m_seen;
};

struct MbpollResult {
    int exitCode = -1;
    QString output;
    QMap<int, int> values;  // reference -> value
};

inline QString mbpollPath()
{
    return QStandardPaths::findExecutable("mbpoll");
}

inline MbpollResult mbpoll(const QStringList &args)
{
    MbpollResult r;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(mbpollPath(), args);
    if (!p.waitForFinished(MBPOLL_MS)) {
        p.kill();
        p.waitForFinished(3000);
        r.output = "mbpoll did not finish";
        return r;
    }
    r.exitCode = p.exitCode();
    r.output = QString::fromUtf8(p.readAll());
    static const QRegularExpression line(R"(^\[(\d+)\]:\s+(\d+))", QRegularExpression::MultilineOption);
    auto it = line.globalMatch(r.output);
    while (it.hasNext()) {
        const auto m = it.next();
        r.values.insert(m.captured(1).toInt(), m.captured(2).toInt());
    }
    return r;
}

// mbpoll on an RTU line at 57600 8N2, one poll, references = register
// addresses, 1 s time limit unless extra says otherwise.
inline QStringList rtuArgs(const QString &path, int slave, int reference, const QStringList &extra = {})
{
    return QStringList{"-m", "rtu", "-a", QString::number(slave), "-b", "57600", "-P", "none", "-s", "2",
                       "-0", "-1", "-o", "1", "-r", QString::number(reference)}
        + extra + QStringList{path};
}

// mbpoll on the gateway at 127.0.0.1, unit 1.
inline QStringList tcpArgs(const QString &port, int reference, const QStringList &extra = {})
{
    return QStringList{"-m", "tcp", "-a", "1", "-p", port, "-0", "-1", "-o", "1", "-r", QString::number(reference)}
        + extra + QStringList{"127.0.0.1"};
}

// A byte link to the simulator with no Modbus code of ours in between.
class RawLink {
public:
    ~RawLink() { close(); }

    bool openSerial(const QString &path)
    {
        close();
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        termios tio{};
        tcgetattr(m_fd, &tio);
        cfmakeraw(&tio);
        cfsetispeed(&tio, B57600);
        cfsetospeed(&tio, B57600);
        tio.c_cflag |= CLOCAL | CREAD | CSTOPB;
        tcsetattr(m_fd, TCSANOW, &tio);
        tcflush(m_fd, TCIOFLUSH);
        return true;
    }

    bool connectTcp(int port)
    {
        close();
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_socket = true;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }

    bool send(const QByteArray &bytes)
    {
        if (m_fd < 0)
            return false;
        const auto size = static_cast<std::size_t>(bytes.size());
        // A socket the gateway closed must fail the test, not kill it with SIGPIPE.
        const ssize_t n = m_socket ? ::send(m_fd, bytes.constData(), size, MSG_NOSIGNAL)
                                   : ::write(m_fd, bytes.constData(), size);
        return n == bytes.size();
    }

    // Up to count bytes, within timeoutMs; fewer when the time runs out or
    // the far side closes (then closedByPeer() says so).
    QByteArray receive(int count, int timeoutMs)
    {
        QByteArray got;
        QElapsedTimer waited;
        waited.start();
        while (got.size() < count && m_fd >= 0) {
            const int left = timeoutMs - static_cast<int>(waited.elapsed());
            if (left < 0)
                break;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                break;
            char chunk[512];
            const ssize_t n = ::read(m_fd, chunk, std::min<std::size_t>(sizeof chunk, count - got.size()));
            if (n <= 0) {
                if (n < 0 && errno == EAGAIN)
                    continue;
                m_closed = true;
                break;
            }
            got.append(chunk, static_cast<int>(n));
        }
        return got;
    }

    // True once the far side hung up (a pty whose other end closed, a
    // socket closed by the gateway), waiting up to timeoutMs for it.
    bool hangsUp(int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (!m_closed && m_fd >= 0 && waited.elapsed() < timeoutMs) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            if (p.revents & (POLLHUP | POLLERR)) {
                m_closed = true;
                break;
            }
            char byte;
            const ssize_t n = ::read(m_fd, &byte, 1);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                m_closed = true;
        }
        return m_closed;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_closed = false;
        m_socket = false;
    }

private:
    int m_fd = -1;
    bool m_closed = false;
    bool m_socket = false;
};

inline QByteArray hexBytes(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace relaysim

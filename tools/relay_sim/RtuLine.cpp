#include "RtuLine.h"

#include <modbus.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "SimLog.h"

namespace {

// A partial request older than this is line noise and is dropped; a pty
// delivers a request in one piece, a serial line within a few milliseconds.
constexpr auto FRAME_GAP = std::chrono::milliseconds(50);
// A master that died with the port open (QSerialPort sets TIOCEXCL) would
// otherwise lock every later opener out: the pty never sees its last close
// while the simulator holds the slave side.
constexpr auto RELEASE_EXCLUSIVE_AFTER = std::chrono::seconds(1);

std::string errnoText(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

RtuLine::RtuLine(const RtuSettings &settings, SimBus &bus, const LineFaults &faults)
    : m_settings(settings), m_bus(bus), m_faults(faults), m_lastByte(Clock::now())
{
}

RtuLine::~RtuLine()
{
    if (m_settings.pty && isUp())
        removeLink();
    closeLine();
}

bool RtuLine::open()
{
    const std::string error = m_settings.pty ? openPty() : openSerial();
    if (!error.empty()) {
        std::fprintf(stderr, "relay_sim: %s\n", error.c_str());
        return false;
    }
    return true;
}

std::string RtuLine::openPty()
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    termios tio{};
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD | CSTOPB;
    cfsetispeed(&tio, B57600);
    cfsetospeed(&tio, B57600);
    if (openpty(&master, &slave, name, &tio, nullptr) != 0)
        return errnoText("openpty");
    // Holding the slave side open keeps the pair alive while masters come
    // and go (the tool closes the port at every Stop).
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_fd = master;
    m_heldSlave = slave;
    m_ptyName = name;
    m_lastByte = Clock::now();
    m_exclusiveReleased = false;
    if (!m_settings.link.empty()) {
        const std::string error = pointLink();
        if (!error.empty()) {
            closeLine();
            return error;
        }
    }
    std::printf("pty: %s\n", name);
    std::fflush(stdout);
    return {};
}

std::string RtuLine::openSerial()
{
    const RtuSettings &s = m_settings;
    m_serial = modbus_new_rtu(s.device.c_str(), s.baud, s.parity, 8, s.stopBits);
    if (!m_serial || modbus_connect(m_serial) == -1) {
        const std::string error = "cannot open " + s.device + ": " + modbus_strerror(errno);
        if (m_serial)
            modbus_free(m_serial);
        m_serial = nullptr;
        return error;
    }
    m_fd = modbus_get_socket(m_serial);
    std::printf("serial: %s %d %c%d%d\n", s.device.c_str(), s.baud, s.parity, 8, s.stopBits);
    std::fflush(stdout);
    return {};
}

// The link changes in one step (a new link renamed over the old one), so an
// opener never finds it missing or half made while the line is there.
std::string RtuLine::pointLink() const
{
    const std::string &link = m_settings.link;
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return link + " exists and is not a symbolic link";
    const std::string fresh = link + ".new" + std::to_string(getpid());
    unlink(fresh.c_str());
    if (symlink(m_ptyName.c_str(), fresh.c_str()) != 0)
        return errnoText(("cannot make " + fresh).c_str());
    if (rename(fresh.c_str(), link.c_str()) != 0) {
        const std::string error = errnoText(("cannot make " + link).c_str());
        unlink(fresh.c_str());
        return error;
    }
    return {};
}

void RtuLine::removeLink() const
{
    struct stat st {};
    if (!m_settings.link.empty() && lstat(m_settings.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        unlink(m_settings.link.c_str());
}

void RtuLine::closeLine()
{
    if (m_serial) {
        modbus_close(m_serial);
        modbus_free(m_serial);
        m_serial = nullptr;
    } else if (m_fd >= 0) {
        close(m_fd);
    }
    if (m_heldSlave >= 0)
        close(m_heldSlave);
    m_fd = -1;
    m_heldSlave = -1;
    m_polled = false;
    m_buffer.clear();
    m_queue.clear();
}

void RtuLine::addPollFds(std::vector<pollfd> &fds)
{
    m_polled = isUp();
    if (m_polled)
        fds.push_back({m_fd, POLLIN, 0});
}

bool RtuLine::serve(const pollfd *fds, Clock::time_point now)
{
    if (!m_polled)
        return true;
    if (!m_buffer.empty() && now - m_lastByte > FRAME_GAP)
        m_buffer.clear();
    if (m_heldSlave >= 0 && !m_exclusiveReleased && now - m_lastByte > RELEASE_EXCLUSIVE_AFTER) {
        ioctl(m_heldSlave, TIOCNXCL);
        m_exclusiveReleased = true;
    }
    const short revents = fds[0].revents;
    if (!revents)
        return true;
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLIN)) {
        std::fprintf(stderr, "relay_sim: line closed\n");
        return false;
    }
    std::uint8_t chunk[512];
    const ssize_t n = read(m_fd, chunk, sizeof chunk);
    if (n == 0) {
        std::fprintf(stderr, "relay_sim: end of line\n");
        return false;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return true;
        std::fprintf(stderr, "relay_sim: line lost: %s\n", std::strerror(errno));
        return false;
    }
    // A two-wire converter without echo suppression hears the master's own
    // bytes as they go out: they come back at once, ahead of any answer.
    if (m_faults.echo && write(m_fd, chunk, static_cast<std::size_t>(n)) < 0 && m_settings.verbose)
        std::perror("relay_sim: write");
    m_buffer.insert(m_buffer.end(), chunk, chunk + n);
    m_lastByte = now;
    m_exclusiveReleased = false;
    takeRequests(now);
    return true;
}

void RtuLine::takeRequests(Clock::time_point now)
{
    while (!m_buffer.empty()) {
        const int length = rtuRequestLength(m_buffer.data(), m_buffer.size());
        if (length < 0) {
            // Unknown function: its end cannot be told; wait for silence.
            m_buffer.clear();
            break;
        }
        if (length == 0 || m_buffer.size() < static_cast<std::size_t>(length))
            break;
        const Bytes frame(m_buffer.begin(), m_buffer.begin() + length);
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + length);
        const std::uint16_t crc = modbusCrc16(frame.data(), length - 2);
        // The checksum travels low byte first.
        if (frame[length - 2] != (crc & 0xFF) || frame[length - 1] != (crc >> 8)) {
            if (m_settings.verbose)
                std::fprintf(stderr, "bad crc: %s\n", hexBytes(frame).c_str());
            continue;  // a relay ignores a damaged request
        }
        if (!masterInStep()) {
            if (m_settings.verbose)
                std::fprintf(stderr, "other line settings: %s\n", hexBytes(frame).c_str());
            continue;  // at another baud rate or framing the relay hears noise
        }
        const std::vector<Bytes> answers = m_bus.answerRtu(Bytes(frame.begin(), frame.end() - 2));
        // A twin's answer follows the first one's last byte at once, as two
        // slaves on a bus without collisions would look: one write for both.
        Bytes burst;
        for (const Bytes &answer : answers) {
            const Bytes out = rtuAnswerFrame(answer, m_faults, ++m_answers);
            burst.insert(burst.end(), out.begin(), out.end());
        }
        if (m_settings.verbose)
            std::fprintf(stderr, "rx %s-> %s\n", hexBytes(frame).c_str(),
                         burst.empty() ? "(no answer)" : hexBytes(burst).c_str());
        // A late relay is late on top of the silence every relay keeps.
        if (!burst.empty())
            m_queue.push(now, rtuAnswerSilence(m_faults, m_settings.baud) + std::chrono::milliseconds(m_faults.delayMs),
                         std::move(burst), m_faults.twiceMs);
    }
}

namespace {

speed_t speedCode(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
    }
}

} // namespace

// A pty carries bytes whatever its settings say, so the settings the master
// gave its side (which the master side reads back) stand for the line's.
bool RtuLine::masterInStep() const
{
    if (!m_settings.pty || !m_settings.keepLineSettings)
        return true;
    termios tio{};
    if (tcgetattr(m_heldSlave >= 0 ? m_heldSlave : m_fd, &tio) != 0)
        return true;
    // Linux keeps no parity enable on a pty (it clears PARENB), only the
    // odd flag: even parity and none look alike here, odd stands apart.
    const bool odd = tio.c_cflag & PARODD;
    const int stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    return cfgetospeed(&tio) == speedCode(m_settings.baud) && odd == (m_settings.parity == 'O')
           && stopBits == m_settings.stopBits;
}

void RtuLine::sendDue(Clock::time_point now)
{
    while (const std::optional<AnswerQueue::Leaving> leaving = m_queue.popDue(now)) {
        const Bytes &frame = leaving->frame;
        if (write(m_fd, frame.data(), frame.size()) < 0 && m_settings.verbose)
            std::perror("relay_sim: write");
    }
}

std::optional<SimLine::Clock::time_point> RtuLine::nextDue() const
{
    return m_queue.nextDue();
}

std::string RtuLine::vanish()
{
    if (!m_settings.pty)
        return "a serial device cannot vanish; use the pseudo-terminal (--pty) or the gateway (--tcp)";
    if (!isUp())
        return "the line is already gone";
    // The link goes first: whoever sees the hang-up and opens the link again
    // must not find it naming a dead terminal.
    removeLink();
    closeLine();
    return {};
}

std::string RtuLine::back()
{
    if (!m_settings.pty)
        return "a serial device cannot come back; use the pseudo-terminal (--pty) or the gateway (--tcp)";
    if (isUp())
        return "the line is already there";
    return openPty();
}

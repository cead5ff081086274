#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "ModbusTransports.h"

namespace {

// QSerialPort is a QObject: it belongs to the thread that made it, and its
// socket notifiers must be touched only there. The facade may build, use and
// drop a client on different threads (the pool does not promise one thread
// per scan run), so between operations the port is parked with no thread and
// each operation adopts it into the calling thread.
class PortUse
{
public:
    explicit PortUse(QSerialPort &port)
        : m_port(port)
    {
        if (m_port.thread() != QThread::currentThread()) {
            m_port.moveToThread(QThread::currentThread());
            // Notifier re-enables queued by the thread change would pile up
            // in a pool thread that never runs an event loop; the port is
            // only used synchronously, so they are dropped.
            QCoreApplication::removePostedEvents(&m_port);
            for (QObject *child : m_port.children())
                QCoreApplication::removePostedEvents(child);
        }
    }
    ~PortUse() { m_port.moveToThread(nullptr); }
    PortUse(const PortUse &) = delete;
    PortUse &operator=(const PortUse &) = delete;

private:
    QSerialPort &m_port;
};

// The port reported an error that every later operation would repeat.
class PortLost : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

bool isLost(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError
           || error == QSerialPort::WriteError;
}

class SerialTransport final : public ModbusTransport
{
public:
    ~SerialTransport() override { close(); }

    void connect(const ModbusLinkSettings &settings) override
    {
        close();
        translateCodes(settings);

        auto port = std::make_unique<QSerialPort>();
        {
            PortUse use(*port);
            port->setPortName(QString::fromStdString(settings.serialPort));
            port->setBaudRate(settings.baudrate);
            port->setDataBits(QSerialPort::Data8);
            port->setParity(m_parity);
            port->setStopBits(m_stopBits);
            port->setFlowControl(QSerialPort::NoFlowControl);
            if (!port->open(QIODevice::ReadWrite))
                throw std::runtime_error(port->errorString().toStdString());
        }
        m_port = std::move(port);
        // The time limit is fixed here; a later timeout setting waits for the
        // next connect.
        const double ms = settings.timeout * 1000.0;
        m_timeoutMs = std::isfinite(ms) && ms > 0 ? static_cast<int>(std::min(ms, 2.0e9)) : 0;
    }

    void close() override
    {
        if (!m_port)
            return;
        {
            PortUse use(*m_port);
            m_port->close();
        }
        m_port.reset();
    }

    bool isOpen() const override { return m_port != nullptr; }

    std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t> &request, std::size_t expectedLength) override
    {
        if (!m_port)
            throw std::runtime_error("serial port not opened");
        std::vector<std::uint8_t> answer;
        std::string lost;
        {
            PortUse use(*m_port);
            try {
                send(request);
                answer = receive(expectedLength);
            } catch (const PortLost &e) {
                lost = e.what();
            }
        }
        if (!lost.empty()) {
            // The device is gone (adapter pulled, pty hung up): close it so
            // later requests fail at once instead of each waiting out the
            // time limit.
            close();
            throw std::runtime_error(lost);
        }
        return answer;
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

    void send(const std::vector<std::uint8_t> &request)
    {
        m_port->write(reinterpret_cast<const char *>(request.data()), static_cast<qint64>(request.size()));
        QElapsedTimer clock;
        clock.start();
        while (m_port->bytesToWrite() > 0) {
            const qint64 left = m_timeoutMs - clock.elapsed();
            if (left <= 0 || !m_port->waitForBytesWritten(static_cast<int>(left))) {
                const QSerialPort::SerialPortError error = m_port->error();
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
    }

    // Reads up to expectedLength bytes within the time limit. Later bytes
    // stay in the port for the next request: the answer's end is found by its
    // length alone.
    std::vector<std::uint8_t> receive(std::size_t expectedLength)
    {
        std::vector<std::uint8_t> answer;
        answer.reserve(expectedLength);
        QElapsedTimer clock;
        clock.start();
        while (answer.size() < expectedLength) {
            if (m_port->bytesAvailable() > 0) {
                const QByteArray chunk = m_port->read(static_cast<qint64>(expectedLength - answer.size()));
                answer.insert(answer.end(), chunk.begin(), chunk.end());
                continue;
            }
            const qint64 left = m_timeoutMs - clock.elapsed();
            if (left <= 0)
                break;
            if (!m_port->waitForReadyRead(static_cast<int>(left))) {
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

} // namespace

std::unique_ptr<ModbusTransport> makeSerialTransport()
{
    return std::make_unique<SerialTransport>();
}

#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "Defaut_Setup.h"
#include "SerialLineSettings.h"

namespace {

// A pty whose slave end the facade opens by name; this side keeps its own
// descriptor on the slave to read the line settings the facade left on it.
class Pty
{
public:
    Pty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0) {
            m_path = QString::fromLocal8Bit(::ptsname(m_master));
            m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
        }
    }
    ~Pty()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool isOpen() const { return m_slave >= 0; }
    const QString &path() const { return m_path; }
    int slave() const { return m_slave; }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};

// "57600 8N2": rate, data bits, parity (N, E, O), stop bits.
QString describeLine(const termios &tio)
{
    const struct {
        speed_t code;
        int rate;
    } rates[] = {{B2400, 2400}, {B4800, 4800}, {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}};
    int rate = -1;
    for (const auto &r : rates) {
        if (::cfgetospeed(&tio) == r.code)
            rate = r.rate;
    }
    const tcflag_t size = tio.c_cflag & CSIZE;
    const int bits = size == CS8 ? 8 : size == CS7 ? 7 : size == CS6 ? 6 : 5;
    const char parity = !(tio.c_cflag & PARENB) ? 'N' : (tio.c_cflag & PARODD) ? 'O' : 'E';
    return QStringLiteral("%1 %2%3%4").arg(rate).arg(bits).arg(QLatin1Char(parity)).arg(tio.c_cflag & CSTOPB ? 2 : 1);
}

} // namespace

// The line settings the facade hands to the serial port when a scan opens it,
// read back from the terminal itself.
class TestSerialLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(serialLineSettings::active(), "the pty does not keep its parity: the checks below would be blind");
    }

    void init() { serialLineSettings::reset(); }

    void conectSerial_opensTheLineAsSet_data()
    {
        QTest::addColumn<int>("baud");    // 0: the settings' default
        QTest::addColumn<int>("parity");  // -1: the settings' default
        QTest::addColumn<int>("stopbits");
        QTest::addColumn<QString>("line");

        QTest::newRow("defaults open 57600 8N2") << 0 << -1 << -1 << "57600 8N2";
        QTest::newRow("Par with 1 stop bit at 9600") << 9600 << 0 << 0 << "9600 8E1";
        QTest::newRow("Impar with 2 stop bits at 19200") << 19200 << 1 << 1 << "19200 8O2";
        QTest::newRow("None with 1 stop bit at 2400") << 2400 << 2 << 0 << "2400 8N1";
        QTest::newRow("Par with 2 stop bits at 4800") << 4800 << 0 << 1 << "4800 8E2";
        QTest::newRow("Impar with 1 stop bit at 38400") << 38400 << 1 << 0 << "38400 8O1";
        QTest::newRow("None with 2 stop bits at 57600") << 57600 << 2 << 1 << "57600 8N2";
    }

    void conectSerial_opensTheLineAsSet()
    {
        QFETCH(int, baud);
        QFETCH(int, parity);
        QFETCH(int, stopbits);
        QFETCH(QString, line);

        Pty pty;
        QVERIFY(pty.isOpen());
        PortCommSettings settings;
        Supervisorio_Modbus facade(settings);
        facade.Set_SerialPort(pty.path().toStdString());
        if (baud)
            facade.Set_BaudRate(baud);
        if (parity >= 0)
            facade.Set_Parity(parity);
        if (stopbits >= 0)
            facade.Set_StopBits(stopbits);

        // As a serial scan run opens the port.
        QVERIFY(facade.Open_Port_Serial());
        QVERIFY(facade.conect_Serial());

        termios tio{};
        QVERIFY(::tcgetattr(pty.slave(), &tio) == 0);
        QCOMPARE(describeLine(tio), line);
        QCOMPARE(tio.c_cflag & CRTSCTS, tcflag_t(0));          // no hardware flow control
        QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));   // no software flow control
        QVERIFY(tio.c_cflag & CREAD);
    }
};

QTEST_GUILESS_MAIN(TestSerialLine)
#include "tst_serial_line.moc"

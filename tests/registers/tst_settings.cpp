#include <QtTest>

#include "Console.h"
#include "Defaut_Setup.h"

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void defaults_areTheDefaultLine()
    {
        PortCommSettings settings;
        Supervisorio_Modbus facade(settings);
        QCOMPARE(facade.Get_SerialPort(), std::string("COM1"));
        QCOMPARE(facade.Get_BaudRate(), 5);  // 57600
        QCOMPARE(facade.Get_Parity(), 2);
        QCOMPARE(facade.Get_StopBits(), 1);
        QCOMPARE(facade.Get_DataBits(), 8);
        QCOMPARE(facade.Get_TimeOut(), 1.0);
        QCOMPARE(facade.Get_TCP_IP(), std::string("192.168.1.160"));
        QCOMPARE(facade.Get_PORT_TCP_IP(), 502);
        QVERIFY(facade.Get_SerialEnable());
        QCOMPARE(facade.Get_Address_TK3(), 3);
        QCOMPARE(facade.Get_Address_TK4(), 5);
        QCOMPARE(facade.Get_Address_TK9(), 7);
        QCOMPARE(facade.currentAddress(), 1);
        QCOMPARE(facade.viewError(), 0);
    }

    void setTimeOut_fallsBackOnText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("stored");
        QTest::newRow("number") << "0.5" << 0.5;
        QTest::newRow("whole number") << "3" << 3.0;
        QTest::newRow("not a number stores 1.0") << "abc" << 1.0;
        QTest::newRow("empty stores 1.0") << "" << 1.0;
        QTest::newRow("trailing junk stores 1.0") << "2s" << 1.0;
        QTest::newRow("no range check") << "-4" << -4.0;
    }

    void setTimeOut_fallsBackOnText()
    {
        QFETCH(QString, text);
        QFETCH(double, stored);
        PortCommSettings settings;
        Supervisorio_Modbus facade(settings);
        facade.Set_TimeOut(0.25);
        facade.Set_TimeOut(text.toStdString());
        QCOMPARE(facade.Get_TimeOut(), stored);
        QCOMPARE(settings.get().TimeOut, stored);
    }

    void setPortTcp_fallsBackOnText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stored");
        QTest::newRow("whole number") << "1502" << 1502;
        QTest::newRow("not a whole number stores 502") << "15.5" << 502;
        QTest::newRow("text stores 502") << "abc" << 502;
    }

    void setPortTcp_fallsBackOnText()
    {
        QFETCH(QString, text);
        QFETCH(int, stored);
        PortCommSettings settings;
        Supervisorio_Modbus facade(settings);
        facade.Set_PORT_TCP_IP(text.toStdString());
        QCOMPARE(facade.Get_PORT_TCP_IP(), stored);
    }

    void getBaudRate_givesListPosition_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("position");
        QTest::newRow("2400") << 2400 << 0;
        QTest::newRow("9600") << 9600 << 2;
        QTest::newRow("57600") << 57600 << 5;
        QTest::newRow("115200 is not listed: 19200's place") << 115200 << 3;
    }

    void getBaudRate_givesListPosition()
    {
        QFETCH(int, baud);
        QFETCH(int, position);
        PortCommSettings settings;
        Supervisorio_Modbus facade(settings);
        facade.Set_BaudRate(baud);
        QCOMPARE(settings.get().BaudRate, baud);
        QCOMPARE(facade.Get_BaudRate(), position);
    }

    void setAddress_alsoMakesItTheCurrentAddress()
    {
        PortCommSettings settings;
        Supervisorio_Modbus facade(settings);
        facade.Set_Address_TK4(10);
        QCOMPARE(facade.Get_Address_TK4(), 10);
        QCOMPARE(settings.get().AddressTK4, 10);
        QCOMPARE(facade.currentAddress(), 10);
    }

    void difTime_measuresElapsedSeconds()
    {
        const double now = get_Time();
        QVERIFY(qAbs(dif_Time(now - 5.0) - 5.0) < 0.5);
        // A stamp in the future reads as about a minute ago.
        const double future = dif_Time(now + 3.0);
        QVERIFY(future > 55.0 && future < 58.0);
    }

    void printError_countsAndWritesTheErrorLine()
    {
        ConsoleCapture capture;
        Print_Error();
        Print_Error();
        const auto lines = capture.lines();
        QCOMPARE(lines.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(lines[1]), QString("\x1b[41m 2 erros ->\x1b[42m 0!!\x1b[0;0;0m"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"

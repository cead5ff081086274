/*
 * Checks how connection settings are stored, corrected and handed back by Supervisorio_Modbus,
 * together with the number parser, the elapsed-time helper and the console error line. Each facade
 * test builds its own PortCommSettings and passes it to a facade, so no settings carry over and no
 * init() is needed. Where a test also reads settings.get(), it shows that the facade writes
 * through to the object it was given. Two tests touch process-wide state: the locale test switches
 * LC_NUMERIC and puts it back, and the error-line test needs an error count that starts at zero.
 */
#include <QtTest>

#include <clocale>
#include <cmath>
#include <limits>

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
        // Parity and stop bits are codes, not plain values. TestSerialLine shows parity 0, 1 and 2
        // opening as even, odd and none, and stop-bit codes 0 and 1 as one and two stop bits.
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
        // The current address starts at 1, which is none of the three model addresses, and changes
        // when a model address is set.
        QCOMPARE(facade.currentAddress(), 1);
        QCOMPARE(facade.viewError(), 0);
    }

    void setTimeOut_fallsBackOnTextAndKeepsToItsRange_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("stored");
        QTest::newRow("number") << "0.5" << 0.5;
        QTest::newRow("decimal comma") << "0,5" << 0.5;
        QTest::newRow("whole number") << "3" << 3.0;
        QTest::newRow("blanks around") << " 2.5 " << 2.5;
        // Text that is no number gives the default of 1.0, whereas a number out of range moves to
        // the nearest limit: "-4" becomes 0.05, not 1.0.
        QTest::newRow("not a number stores 1.0") << "abc" << 1.0;
        QTest::newRow("empty stores 1.0") << "" << 1.0;
        QTest::newRow("trailing junk stores 1.0") << "2s" << 1.0;
        QTest::newRow("shortest limit") << "0.05" << 0.05;
        QTest::newRow("longest limit") << "10" << 10.0;
        QTest::newRow("negative is raised to the shortest limit") << "-4" << 0.05;
        QTest::newRow("zero is raised to the shortest limit") << "0" << 0.05;
        QTest::newRow("a billion seconds is cut to the longest limit") << "1000000000" << 10.0;
    }

    void setTimeOut_fallsBackOnTextAndKeepsToItsRange()
    {
        QFETCH(QString, text);
        QFETCH(double, stored);
        PortCommSettings settings;
        Supervisorio_Modbus facade(settings);
        // Moves the value away from the default first. Otherwise the rows expecting 1.0 would pass
        // even if the text was ignored.
        facade.Set_TimeOut(0.25);
        facade.Set_TimeOut(text.toStdString());
        QCOMPARE(facade.Get_TimeOut(), stored);
        QCOMPARE(settings.get().TimeOut, stored);
    }

    void setTimeOut_numbersAreKeptToTheRange_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("stored");
        QTest::newRow("inside") << 0.3 << 0.3;
        QTest::newRow("below") << 0.001 << 0.05;
        QTest::newRow("above") << 1e9 << 10.0;
        // Infinities compare like other numbers and end at the limits. NaN has no place in that
        // order, so the last row expects the default.
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 10.0;
        QTest::newRow("minus infinite") << -std::numeric_limits<double>::infinity() << 0.05;
        QTest::newRow("NaN gives the default") << std::nan("") << 1.0;
    }

    void setTimeOut_numbersAreKeptToTheRange()
    {
        QFETCH(double, seconds);
        QFETCH(double, stored);
        PortCommSettings settings;
        Supervisorio_Modbus facade(settings);
        facade.Set_TimeOut(seconds);
        QCOMPARE(facade.Get_TimeOut(), stored);
    }

    // Settings texts must read alike whatever the C library's locale: under
    // pt_BR its number conversion stops at a point.
    void parseSettingNumber_readsAlikeInEveryLocale_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isNumber");
        QTest::addColumn<double>("value");
        struct Case {
            const char *name;
            const char *text;
            bool isNumber;
            double value;
        };
        // 400 nines exceed the largest double, about 1.8e308, and must read as infinity. The other
        // text is 1e-401, below the smallest double, and must read as 0. Both still count as
        // numbers. The cases keep only pointers, so these strings have to outlive them.
        static const std::string kHuge(400, '9');
        static const std::string kTiny = "0." + std::string(400, '0') + "1";
        // Accepts blanks around an optional sign and digits with at most one point or comma. Two
        // separators are refused, since "1,000.5" gives no single reading when either sign may
        // mark decimals. In refused rows the value is a filler that is never compared.
        const Case cases[] = {
            {"point", "0.5", true, 0.5},
            {"comma", "0,5", true, 0.5},
            {"whole", "20", true, 20.0},
            {"leading separator", ".25", true, 0.25},
            {"trailing separator", "3,", true, 3.0},
            {"signs", "-1.5", true, -1.5},
            {"plus sign", "+7", true, 7.0},
            {"blanks and tabs around", "\t 60000 ", true, 60000.0},
            {"more digits than a double holds", kHuge.c_str(), true, std::numeric_limits<double>::infinity()},
            {"below the smallest double", kTiny.c_str(), true, 0.0},
            {"empty", "", false, 0},
            {"blanks only", "  ", false, 0},
            {"separator only", ".", false, 0},
            {"sign only", "-", false, 0},
            {"word", "abc", false, 0},
            {"unit after", "0.5s", false, 0},
            {"two separators", "1.000,5", false, 0},
            {"thousands comma", "1,000.5", false, 0},
            {"blank inside", "1 000", false, 0},
            {"exponent", "1e3", false, 0},
            {"infinity", "inf", false, 0},
            {"hexadecimal", "0x10", false, 0},
            {"two signs", "--1", false, 0},
        };
        // Runs every text under a locale with a decimal point and one with a decimal comma; the
        // locale in the row name keeps the names distinct.
        for (const char *locale : {"C", "pt_BR.UTF-8"}) {
            for (const Case &c : cases) {
                QTest::addRow("%s: %s", locale, c.name) << QByteArray(locale) << QString::fromUtf8(c.text)
                                                        << c.isNumber << c.value;
            }
        }
    }

    void parseSettingNumber_readsAlikeInEveryLocale()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, text);
        QFETCH(bool, isNumber);
        QFETCH(double, value);
        // setlocale returns null and changes nothing if the locale is not installed. Failing here
        // keeps the pt_BR rows from passing under the "C" rules.
        QVERIFY2(std::setlocale(LC_NUMERIC, locale.constData()),
                 "locale missing: tools/install-deps.sh generates pt_BR.UTF-8");
        const std::optional<double> parsed = parseSettingNumber(text.toStdString());
        // Restored before the comparisons, because a failing QCOMPARE leaves the function and the
        // comma locale would stay on for the tests that follow.
        std::setlocale(LC_NUMERIC, "C");
        QCOMPARE(parsed.has_value(), isNumber);
        if (isNumber)
            QCOMPARE(*parsed, value);
    }

    void setPortTcp_fallsBackOnText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stored");
        QTest::newRow("whole number") << "1502" << 1502;
        // "15.5" is a number but no port: it is neither cut to 15 nor rounded to 16, and falls
        // back like plain text.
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
        // An unlisted rate is still stored as given; only the position reported for it falls back
        // to 3.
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
        // Setter and getter speak different units: 57600 goes in and 5 comes out. Feeding the
        // getter's result back into the setter would ask for a rate of 5.
        QCOMPARE(facade.Get_BaudRate(), position);
    }

    void setAddress_alsoMakesItTheCurrentAddress()
    {
        PortCommSettings settings;
        Supervisorio_Modbus facade(settings);
        facade.Set_Address_TK4(10);
        QCOMPARE(facade.Get_Address_TK4(), 10);
        QCOMPARE(settings.get().AddressTK4, 10);
        // Setting a model's address has a side effect: the current address moves from its start
        // value of 1 to 10 as well.
        QCOMPARE(facade.currentAddress(), 10);
    }

    void difTime_measuresElapsedSeconds()
    {
        const double now = get_Time();
        // The half second of slack covers the time that passes between the two clock readings.
        QVERIFY(qAbs(dif_Time(now - 5.0) - 5.0) < 0.5);
        // A stamp in the future reads as about a minute ago.
        const double future = dif_Time(now + 3.0);
        // The difference of -3 s comes out as -3 + 60 = 57, in the middle of the accepted window.
        QVERIFY(future > 55.0 && future < 58.0);
    }

    void printError_countsAndWritesTheErrorLine()
    {
        // Must exist before the calls, so that their output goes to the capture.
        ConsoleCapture capture;
        Print_Error();
        Print_Error();
        const auto lines = capture.lines();
        // Also guards the subscript below, as a wrong line count ends the test here. The second
        // line carries the running total, 2, so no earlier test in this process may have called
        // Print_Error().
        QCOMPARE(lines.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(lines[1]), QString("\x1b[41m 2 erros ->\x1b[42m 0!!\x1b[0;0;0m"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"

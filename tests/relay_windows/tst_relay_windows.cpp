// The TK3 and TK4 windows as the electrician sees them: temperature texts and
// colours, the front-panel display rotation, lamps, status-bar fields, the
// sensor-enable boxes and the simulator controls.
#include <QtTest>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLCDNumber>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>

#include "RelayProfile.h"
#include "RelayTestSupport.h"
#include "RelayWindowCommon.h"

using RegisterValues = QList<QPair<int, int>>;  // (read index, value)

namespace {

// U+00BA, the masculine ordinal sign, not the degree sign U+00B0. The texts are compared exactly,
// so swapping it for the look-alike would fail each temperature comparison.
const QString Ordinal = QStringLiteral("\u00BA");  // the relay prints "ºC", not "°C"

// Finds the field by its object name, so sensor counts from 1: device EQ_TK3 and sensor 2 give
// lineEdit_TK3_Temp_S2.
QLineEdit *temperatureField(VisualizerApp *app, int device, int sensor)
{
    return child<QLineEdit>(app, device, QStringLiteral("lineEdit_%1_Temp_S%2").arg(modelName(device)).arg(sensor));
}

// The two forms put the model name in different places (Imagem_TK3_Led_S1 but Imagem_Led_TK4_S1),
// so one pattern filled from modelName() cannot serve both.
QLabel *displayLamp(VisualizerApp *app, int device, int sensor)
{
    return child<QLabel>(app, device,
                         device == EQ_TK3 ? QStringLiteral("Imagem_TK3_Led_S%1").arg(sensor)
                                          : QStringLiteral("Imagem_Led_TK4_S%1").arg(sensor));
}

// Pass EQ_TK3 or EQ_TK4 only: any other device falls into the TK4 branch here and in the index
// helpers below.
int sensorCount(int device)
{
    return device == EQ_TK3 ? 3 : 4;
}

// Index of sensor 1's temperature. The rotation test adds 0, 1, 2... to it to reach the other
// sensors, which relies on their indexes being consecutive.
int tempIndex(int device)
{
    return device == EQ_TK3 ? Read_TK3_TEMP_S1 : Read_TK4_TEMP_S1;
}

// The tests use this one index for both tables: setRegister() and readRegister() on the read side,
// pendingWrite() and Write_Registro_RS485 on the write side.
int enableIndex(int device)
{
    return device == EQ_TK3 ? Read_TK3_ST_SEN : Read_TK4_ST_SEN;
}

// The sensor whose display lamp is lit, 0 when none, -1 when more than one.
int litDisplayLamp(VisualizerApp *app, int device)
{
    int lit = 0;
    for (int k = 1; k <= sensorCount(device); ++k) {
        // The first lit lamp stores its number; any later one turns the result into -1, which is
        // non-zero and so stays -1. Lamps 1 and 3 lit go 0, 1, -1.
        if (lampIsOn(displayLamp(app, device, k)))
            lit = lit ? -1 : k;
    }
    return lit;
}

// Turns the field name held in a data row into the app's member pointer. The map is rebuilt on
// each call so that its pointers belong to the app passed in; a static map would keep those of the
// first app.
QLineEdit *statusField(VisualizerApp *app, const QString &name)
{
    const QMap<QString, QLineEdit *> fields = {
        {"TK3_ATA", app->lineEdit_TK3_Status_ATA},     {"TK3_Pre_DTA", app->lineEdit_TK3_Status_Pre_DTA},
        {"TK3_DTA", app->lineEdit_TK3_Status_DTA},     {"TK3_Falha", app->lineEdit_TK3_Status_Falha},
        {"TK4_ATA", app->lineEdit_TK4_Status_ATA},     {"TK4_Pre_DTA", app->lineEdit_TK4_Status_Pre_DTA},
        {"TK4_DTA", app->lineEdit_TK4_Status_DTA},     {"TK4_Falha", app->lineEdit_TK4_Status_Falha},
        {"TK4_TAR", app->lineEdit_TK4_Status_TAR},
    };
    // A name that is not in the map yields a null pointer, which the callers dereference at once,
    // so a new data row must use one of the keys above.
    return fields.value(name);
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The fixture is started and stopped around each row, and rows that set no temperature
// rely on the start-up readings 24.0, 25.0, 23.0 and, on TK4, 25.0. Most tests load the register
// table, open or refresh a window, then look at its widgets and at the pending writes.
class TestRelayWindows : public QObject
{
    Q_OBJECT

    RelayAppFixture m_fixture;
    // Reads the pointer from the fixture on each call; init() starts the fixture again for each
    // row, so do not keep the result across tests.
    VisualizerApp *app() { return m_fixture.app; }

private slots:
    // Runs once, before the first test, so numbers formatted with the default locale use a decimal
    // point. A test that changes the locale must put this one back.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void init() { m_fixture.start(); }
    // Qt Test calls this after a failed row too, so a failing check does not leave the fixture
    // running for the next one.
    void cleanup() { m_fixture.stop(); }

    void temperatureText_tenthsWithOneDecimalAndOrdinalSign_data()
    {
        // Column names and types must match the QFETCH lines of the test exactly; a mismatch shows
        // up at run time, not when compiling.
        QTest::addColumn<int>("tenths");
        QTest::addColumn<QString>("text");
        QTest::newRow("240 reads 24.0") << 240 << "24.0 " + Ordinal + "C";
        QTest::newRow("0 reads 0.0") << 0 << "0.0 " + Ordinal + "C";
        QTest::newRow("253 keeps its tenth") << 253 << "25.3 " + Ordinal + "C";
        // The offset is taken off in the row itself: temperatureText() receives 211 and knows
        // nothing of the 1000.
        QTest::newRow("TK9 1211 minus offset reads 21.1") << 1211 - 1000 << "21.1 " + Ordinal + "C";
        // Guards against splitting the number with integer division: -5 / 10 is 0 in C++, which
        // would lose the minus sign.
        QTest::newRow("below zero keeps the sign") << -5 << "-0.5 " + Ordinal + "C";
        QTest::newRow("2000 reads 200.0") << 2000 << "200.0 " + Ordinal + "C";
    }
    void temperatureText_tenthsWithOneDecimalAndOrdinalSign()
    {
        QFETCH(int, tenths);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));  // a comma locale must not leak in
        const QString shown = temperatureText(tenths);
        // Restored before the comparison because QCOMPARE returns from the function on failure,
        // which would leave the comma locale set for the tests that follow.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(shown, text);
    }

    // Texts and colours after one refresh, per sensor: "r" red, "b" black.
    void refresh_temperatureFieldsFollowEnablesAndStates_data()
    {
        // In the rows below bit k-1 of a mask or state stands for sensor k, while texts and
        // colours hold one entry per sensor, sensor 1 first.
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("enableMask");
        QTest::addColumn<RegisterValues>("states");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("colours");
        const QString c = " " + Ordinal + "C";
        QTest::newRow("TK3 defaults: white on black")
            << EQ_TK3 << 7 << RegisterValues{} << QStringList{"24.0" + c, "25.0" + c, "23.0" + c} << "bbb";
        QTest::newRow("TK3 alarm bit of sensor 2 paints it red")
            << EQ_TK3 << 7 << RegisterValues{{Read_TK3_ST_ATA, 2}}
            << QStringList{"24.0" + c, "25.0" + c, "23.0" + c} << "brb";
        // 4 is bit 2, hence sensor 3; a trip colours the field just as an alarm does.
        QTest::newRow("TK3 trip bit of sensor 3 paints it red")
            << EQ_TK3 << 7 << RegisterValues{{Read_TK3_ST_DTA, 4}}
            << QStringList{"24.0" + c, "25.0" + c, "23.0" + c} << "bbr";
        // 7 sets the bits of all three sensors in both registers, so a colour wrongly tied to
        // either would show on every field.
        QTest::newRow("TK3 countdown and failure bits do not colour")
            << EQ_TK3 << 7 << RegisterValues{{Read_TK3_ST_PRE_DES, 7}, {Read_TK3_ST_FALHA, 7}}
            << QStringList{"24.0" + c, "25.0" + c, "23.0" + c} << "bbb";
        // Mask 6 is binary 110, so sensor 1 is off. Being disabled wins over its alarm and trip
        // bits, for the text as well as the colour.
        QTest::newRow("TK3 disabled sensor in alarm shows --- on black")
            << EQ_TK3 << 6 << RegisterValues{{Read_TK3_ST_ATA, 1}, {Read_TK3_ST_DTA, 1}}
            << QStringList{"---", "25.0" + c, "23.0" + c} << "bbb";
        QTest::newRow("TK4 defaults: white on black")
            << EQ_TK4 << 15 << RegisterValues{}
            << QStringList{"24.0" + c, "25.0" + c, "23.0" + c, "25.0" + c} << "bbbb";
        // All four ventilation bits are set but only bit 3 of the alarm register (8), so sensor 4
        // alone turns red.
        QTest::newRow("TK4 ventilation bit does not colour, alarm of sensor 4 does")
            << EQ_TK4 << 15 << RegisterValues{{Read_TK4_ST_TAR, 15}, {Read_TK4_ST_ATA, 8}}
            << QStringList{"24.0" + c, "25.0" + c, "23.0" + c, "25.0" + c} << "bbbr";
        // Mask 9 is binary 1001. The trip bits are set for all four sensors, yet only the enabled
        // 1 and 4 turn red; 2 and 3 stay black with dashes.
        QTest::newRow("TK4 sensors 2 and 3 off read ---")
            << EQ_TK4 << 9 << RegisterValues{{Read_TK4_ST_DTA, 15}}
            << QStringList{"24.0" + c, "---", "---", "25.0" + c} << "rbbr";
    }
    void refresh_temperatureFieldsFollowEnablesAndStates()
    {
        QFETCH(int, device);
        QFETCH(int, enableMask);
        QFETCH(RegisterValues, states);
        QFETCH(QStringList, texts);
        QFETCH(QString, colours);
        // The registers are loaded before the window opens, so that both the redraw on opening and
        // the refresh after it see them.
        setRegister(enableIndex(device), enableMask);
        for (const auto &state : states)
            setRegister(state.first, state.second);
        openRelayWindow(app(), device);
        // Opening has already redrawn once, so this is the second pass. It matters for the
        // enables: a refresh still shows the mask taken earlier, as the all-disabled test below
        // demonstrates.
        refreshRelayWindow(app(), device);
        for (int k = 1; k <= sensorCount(device); ++k) {
            QLineEdit *field = temperatureField(app(), device, k);
            QCOMPARE(field->text(), texts[k - 1]);
            const QString style = field->styleSheet();
            // The text colour is white in each state, disabled included; only the background tells
            // alarm from normal.
            QVERIFY2(style.contains(QLatin1String("color: rgb(255, 255, 255)")), qPrintable(style));
            // Any letter other than 'r' demands black, so a mistyped colour in a row counts as
            // "b".
            QVERIFY2(colours[k - 1] == 'r' ? isRed(field) : isBlack(field),
                     qPrintable(QStringLiteral("sensor %1: %2").arg(k).arg(field->styleSheet())));
        }
    }

    void displayRotation_pure_data()
    {
        QTest::addColumn<QString>("enabled");  // '1' per enabled sensor, sensor 1 first
        QTest::addColumn<QList<int>>("shown");  // per refresh, 0 = display holds
        QTest::newRow("TK3 all on steps 1 2 3") << "111" << QList<int>{1, 2, 3, 1, 2};
        QTest::newRow("TK3 mask 5 alternates 1 and 3") << "101" << QList<int>{1, 3, 1, 3};
        // In these rows a disabled sensor that has an enabled one after it is skipped within the
        // same refresh, while a disabled last sensor costs one refresh in which the display holds,
        // given as 0. Hence 110 gives 1, 2, 0 but 011 gives 2, 3 with no pause.
        QTest::newRow("TK3 sensor 3 off holds every third") << "110" << QList<int>{1, 2, 0, 1, 2, 0};
        QTest::newRow("TK3 sensor 1 off") << "011" << QList<int>{2, 3, 2, 3};
        QTest::newRow("TK4 sensors 2 and 3 off alternate 1 and 4") << "1001" << QList<int>{1, 4, 1, 4};
        QTest::newRow("TK4 sensor 4 off holds every fourth") << "1110" << QList<int>{1, 2, 3, 0, 1};
        // Both rules in one row: 2 and 5 are passed over without a pause, and 9, being last, gives
        // the 0 before the turn starts again at 1.
        QTest::newRow("TK9 sensors 2, 5 and 9 off")
            << "101101110" << QList<int>{1, 3, 4, 6, 7, 8, 0, 1, 3};
    }
    void displayRotation_pure()
    {
        QFETCH(QString, enabled);
        QFETCH(QList<int>, shown);
        std::vector<bool> flags;
        for (QChar ch : enabled)
            flags.push_back(ch == '1');
        // The position is handed in and returned by rotateDisplay(), so the loop must feed each
        // step's counter into the next call, as the windows do with their cont_Scan counters.
        int counter = 0;
        QList<int> got;
        for (int i = 0; i < shown.size(); ++i) {
            const DisplayStep step = rotateDisplay(counter, flags);
            // Each row enables at least one sensor; a step with sensor 0 must therefore mean
            // "hold" and not "all disabled".
            QVERIFY(!step.allDisabled);
            // The returned counter must stay a valid index into the flags, 0 to size - 1, since it
            // is the starting point of the next call.
            QVERIFY(step.counter >= 0 && step.counter < int(flags.size()));
            counter = step.counter;
            got << step.sensor;
        }
        // Compares the whole sequence at once, so a failure is not tied to a single step as it
        // would be with a check inside the loop.
        QCOMPARE(got, shown);
    }

    void displayRotation_windowShowsSensorWholeDegrees_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("enableMask");
        QTest::addColumn<QList<int>>("shown");  // 0 = display and lamps hold
        QTest::newRow("TK3 all enabled") << EQ_TK3 << 7 << QList<int>{1, 2, 3, 1};
        QTest::newRow("TK3 mask 5") << EQ_TK3 << 5 << QList<int>{1, 3, 1, 3};
        QTest::newRow("TK4 sensors 2 and 3 off") << EQ_TK4 << 9 << QList<int>{1, 4, 1, 4};
        QTest::newRow("TK4 sensor 4 off") << EQ_TK4 << 7 << QList<int>{1, 2, 3, 0, 1};
    }
    void displayRotation_windowShowsSensorWholeDegrees()
    {
        QFETCH(int, device);
        QFETCH(int, enableMask);
        QFETCH(QList<int>, shown);
        // Sensor k at (10 + k) degrees and some tenths: the display drops them.
        for (int k = 0; k < sensorCount(device); ++k)
            setRegister(tempIndex(device) + k, (11 + k) * 10 + 7);
        // Set before opening so that the mask has been taken over by the time the counted
        // refreshes begin; otherwise the first steps would still rotate through the old enables.
        setRegister(enableIndex(device), enableMask);
        openRelayWindow(app(), device);
        refreshRelayWindow(app(), device);  // takes the enables from the relay
        (device == EQ_TK3 ? app()->cont_Scan_TK3 : app()->cont_Scan_TK4) = 0;
        auto *display = child<QLCDNumber>(app(), device, "Display_" + modelName(device));

        // Baseline for steps that hold: lamp and number must stay as the last refresh left them,
        // so both are recorded before the loop and again after each step.
        int previous = litDisplayLamp(app(), device);
        int previousValue = display->intValue();
        for (int i = 0; i < shown.size(); ++i) {
            refreshRelayWindow(app(), device);
            // A 0 in the row means no change. For TK4 with mask 7 the fourth refresh must still
            // show lamp 3 and the number 13 from the third.
            const int expected = shown[i] ? shown[i] : previous;
            QCOMPARE(litDisplayLamp(app(), device), expected);
            // Sensor 3 was loaded with (11 + 2) * 10 + 7 = 137, that is 13.7 degrees, and the
            // display must read 13 = 10 + 3. The 7 tenths are there to catch rounding, which would
            // give 14.
            QCOMPARE(display->intValue(), shown[i] ? 10 + shown[i] : previousValue);
            previous = expected;
            previousValue = display->intValue();
        }
    }

    void allSensorsDisabled_lampsOffDisplayZeroStatusFieldsKept_data()
    {
        QTest::addColumn<int>("device");
        QTest::newRow("TK3") << EQ_TK3;
        QTest::newRow("TK4") << EQ_TK4;
    }
    void allSensorsDisabled_lampsOffDisplayZeroStatusFieldsKept()
    {
        QFETCH(int, device);
        const int ata = device == EQ_TK3 ? Read_TK3_ST_ATA : Read_TK4_ST_ATA;
        QLineEdit *field = device == EQ_TK3 ? app()->lineEdit_TK3_Status_ATA : app()->lineEdit_TK4_Status_ATA;
        auto *alarmLamp =
            child<QLabel>(app(), device, device == EQ_TK3 ? "Imagem_TK3_Led_Alarm" : "Imagem_Led_TK4_ATA");
        // The window opens with the enables still on; the mask is cleared only afterwards, so that
        // the change to "all disabled" happens while the window is in use.
        openRelayWindow(app(), device);
        setRegister(ata, 1);
        setRegister(enableIndex(device), 0);
        refreshRelayWindow(app(), device);  // enables still as before: lamp and field follow the alarm
        QVERIFY(lampIsOn(alarmLamp));
        QCOMPARE(field->text(), QStringLiteral("1"));

        // A different alarm value for the second refresh: if the status field were still being
        // updated it would read 2, so finding 1 at the end proves that it was left alone.
        setRegister(ata, 2);
        // Emptied here so that a pending write found at the end can only come from the refresh
        // that follows.
        clearPendingWrites();
        refreshRelayWindow(app(), device);
        for (int k = 1; k <= sensorCount(device); ++k) {
            QVERIFY(!lampIsOn(displayLamp(app(), device, k)));
            // The boxes must follow the relay's zero mask. This differs from a user unticking the
            // last box, which ticks them all again; see userUntick_queuesTheNewMask.
            QVERIFY(!sensorWidget<QCheckBox>(app(), device, "checkBox_%1_Enable_S%2", k)->isChecked());
        }
        // The lamp goes out although the alarm register still holds 2: with no sensor enabled the
        // lamps are cleared and not computed from the registers.
        QVERIFY(!lampIsOn(alarmLamp));
        QCOMPARE(child<QLCDNumber>(app(), device, "Display_" + modelName(device))->intValue(), 0);
        QCOMPARE(field->text(), QStringLiteral("1"));
        QCOMPARE(pendingWrite(enableIndex(device)), -1);  // the relay's own mask is never written back
    }

    void summaryLampsAndStatusFields_readTheModelsBits_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("lamp");
        QTest::addColumn<bool>("lampOn");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        // 16 is bit 4, one above the four sensor bits. It lights the ventilation lamp and also
        // passes the field's mask, 16 & 31 = 16.
        QTest::newRow("TK4 ST_TAR 16: ventilation lamp on, field 16")
            << EQ_TK4 << Read_TK4_ST_TAR << 16 << "Imagem_Led_TK4_TAR" << true << "TK4_TAR" << "16";
        // 0x100 is bit 8: the ventilation lamp takes notice of it, but the field masks it away,
        // 0x100 & 31 = 0.
        QTest::newRow("TK4 ST_TAR relay bit only: lamp on, field 0")
            << EQ_TK4 << Read_TK4_ST_TAR << 0x100 << "Imagem_Led_TK4_TAR" << true << "TK4_TAR" << "0";
        // Unlike ventilation, the alarm lamp ignores bit 4, while the field next to it still shows
        // it. Lamp and field use different masks, so one cannot be derived from the other.
        QTest::newRow("TK4 ST_ATA 16: alarm lamp off, field 16")
            << EQ_TK4 << Read_TK4_ST_ATA << 16 << "Imagem_Led_TK4_ATA" << false << "TK4_ATA" << "16";
        QTest::newRow("TK4 ST_ATA sensor 4: alarm lamp on")
            << EQ_TK4 << Read_TK4_ST_ATA << 8 << "Imagem_Led_TK4_ATA" << true << "TK4_ATA" << "8";
        QTest::newRow("TK4 ST_DTA all bits: field masked to 31")
            << EQ_TK4 << Read_TK4_ST_DTA << 0xFFFF << "Imagem_Led_TK4_DTA" << true << "TK4_DTA" << "31";
        // The high byte is dropped from the field: 0x0102 & 31 = 2.
        QTest::newRow("TK4 ST_FALHA 0x0102: lamp on, field 2")
            << EQ_TK4 << Read_TK4_ST_FALHA << 0x0102 << "Imagem_Led_TK4_Fail" << true << "TK4_Falha" << "2";
        // TK3 keeps three bits, so 8 & 7 = 0 and neither lamp nor field reacts.
        QTest::newRow("TK3 ST_ATA 8: beyond the sensors, lamp off, field 0")
            << EQ_TK3 << Read_TK3_ST_ATA << 8 << "Imagem_TK3_Led_Alarm" << false << "TK3_ATA" << "0";
        QTest::newRow("TK3 ST_DTA 0x0104: trip lamp on, field 4")
            << EQ_TK3 << Read_TK3_ST_DTA << 0x0104 << "Imagem_TK3_Led_Desl" << true << "TK3_DTA" << "4";
        QTest::newRow("TK3 ST_FALHA 2: failure lamp on")
            << EQ_TK3 << Read_TK3_ST_FALHA << 2 << "Imagem_TK3_Led_Fail" << true << "TK3_Falha" << "2";
    }
    void summaryLampsAndStatusFields_readTheModelsBits()
    {
        QFETCH(int, device);
        QFETCH(int, index);
        QFETCH(int, value);
        QFETCH(QString, lamp);
        QFETCH(bool, lampOn);
        QFETCH(QString, field);
        QFETCH(QString, text);
        setRegister(index, value);
        openRelayWindow(app(), device);
        refreshRelayWindow(app(), device);
        // Lamp and field are checked separately because several rows expect them to disagree.
        QCOMPARE(lampIsOn(child<QLabel>(app(), device, lamp)), lampOn);
        QCOMPARE(statusField(app(), field)->text(), text);
    }

    void statusFields_countdownMaskedPerModel_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("text");
        // With all 16 bits set the text is the mask itself: 0xFFFF & 7 = 7 for three sensors, and
        // 31 for the five bits kept on TK4.
        QTest::newRow("TK3 mask 7") << EQ_TK3 << "7";
        QTest::newRow("TK4 mask 31") << EQ_TK4 << "31";
    }
    void statusFields_countdownMaskedPerModel()
    {
        QFETCH(int, device);
        QFETCH(QString, text);
        setRegister(device == EQ_TK3 ? Read_TK3_ST_PRE_DES : Read_TK4_ST_PRE_DES, 0xFFFF);
        // The window is not opened here; the refresh alone must fill the field.
        refreshRelayWindow(app(), device);
        QCOMPARE(statusField(app(), modelName(device) + "_Pre_DTA")->text(), text);
        // Calls the text function directly, so no TK9 window is needed: nine bits are kept, 0xFFFF
        // & 511 = 511.
        QCOMPARE(statusFieldText(EQ_TK9, 0xFFFF), QStringLiteral("511"));
    }

    void lampRows_followTheirOwnRegisterEvenForDisabledSensors_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("value");
        // 0x0105 has bits 0, 2 and 8 set: lamps 1 and 3 must light, and bit 8 must light nothing.
        QTest::newRow("TK3 alarm") << EQ_TK3 << Read_TK3_ST_ATA << "ATA" << 0x0105;
        QTest::newRow("TK3 countdown") << EQ_TK3 << Read_TK3_ST_PRE_DES << "TRD" << 2;
        QTest::newRow("TK3 trip") << EQ_TK3 << Read_TK3_ST_DTA << "DTA" << 4;
        QTest::newRow("TK3 failure") << EQ_TK3 << Read_TK3_ST_FALHA << "Fail" << 1;
        // 0x0012 has bits 1 and 4 set: only lamp 2 belongs to a sensor, and bit 4 must not spill
        // over onto the row.
        QTest::newRow("TK4 ventilation") << EQ_TK4 << Read_TK4_ST_TAR << "TAR" << 0x0012;
        QTest::newRow("TK4 countdown") << EQ_TK4 << Read_TK4_ST_PRE_DES << "TRD" << 8;
        QTest::newRow("TK4 failure") << EQ_TK4 << Read_TK4_ST_FALHA << "Fail" << 9;
    }
    void lampRows_followTheirOwnRegisterEvenForDisabledSensors()
    {
        QFETCH(int, device);
        QFETCH(int, index);
        QFETCH(QString, family);
        QFETCH(int, value);
        setRegister(enableIndex(device), 1);  // only sensor 1 enabled
        setRegister(index, value);
        refreshRelayWindow(app(), device);
        for (int k = 1; k <= sensorCount(device); ++k) {
            // These rows share one naming pattern across both models, unlike the display lamps, so
            // the name can be built from model, family and sensor.
            const QString name = QStringLiteral("Imagem_Led_%1_%2_S%3").arg(modelName(device), family).arg(k);
            auto *lamp = child<QLabel>(app(), device, name);
            QCOMPARE(lampIsOn(lamp), (value & (1 << (k - 1))) != 0);
        }
    }

    void relayMask5_ticksBoxesOneAndThreeAndWritesNothing()
    {
        // 5 is binary 101: sensors 1 and 3 on, sensor 2 off.
        setRegister(Read_TK3_ST_SEN, 5);
        app()->show_Tela_Scan_TK3();
        app()->Atualiza_tela_TK3();
        QList<bool> ticked;
        for (int k = 1; k <= 3; ++k)
            ticked << child<QCheckBox>(app(), EQ_TK3, QStringLiteral("checkBox_TK3_Enable_S%1").arg(k))->isChecked();
        QCOMPARE(ticked, (QList<bool>{true, false, true}));
        QVERIFY(!temperatureField(app(), EQ_TK3, 2)->isEnabled());
        QVERIFY(temperatureField(app(), EQ_TK3, 3)->isEnabled());
        // The array counts from 0, so element 1 is sensor 2, the one the mask turns off.
        QCOMPARE(STATUS_SENSOR_TK3[1].load(), 0);
        // -1 means nothing is queued. Ticking a box from code emits toggled() just as a click
        // does, so a handler that cannot tell the two apart would send the relay its own mask
        // back.
        QCOMPARE(pendingWrite(Write_TK3_ST_SEN), -1);
    }

    void userUntick_queuesTheNewMask_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("relayMask");
        QTest::addColumn<int>("untick");
        QTest::addColumn<int>("queued");
        // Clearing bit 1 of 7 (binary 111) leaves 5 (binary 101).
        QTest::newRow("TK3 sensor 2 off from 7 queues 5") << EQ_TK3 << 7 << 2 << 5;
        // Clearing the only bit would leave 0, every sensor off; the window queues the full mask
        // of the model instead, 7 here and 15 for TK4.
        QTest::newRow("TK3 last sensor off ticks all back and queues 7") << EQ_TK3 << 1 << 1 << 7;
        QTest::newRow("TK4 sensor 4 off from 15 queues 7") << EQ_TK4 << 15 << 4 << 7;
        QTest::newRow("TK4 last sensor off queues 15") << EQ_TK4 << 2 << 2 << 15;
    }
    void userUntick_queuesTheNewMask()
    {
        QFETCH(int, device);
        QFETCH(int, relayMask);
        QFETCH(int, untick);
        QFETCH(int, queued);
        setRegister(enableIndex(device), relayMask);
        openRelayWindow(app(), device);
        refreshRelayWindow(app(), device);
        // Opening and refreshing must not have queued anything, otherwise the value checked after
        // the click could be a leftover.
        QCOMPARE(pendingWrite(enableIndex(device)), -1);

        // click() goes the way of a real user action and emits clicked(), which setChecked() would
        // not.
        sensorWidget<QCheckBox>(app(), device, "checkBox_%1_Enable_S%2", untick)->click();
        QCOMPARE(pendingWrite(enableIndex(device)), queued);
        // The read table takes the new mask at once as well. If it kept the old one, the next
        // refresh would tick the box again from it.
        QCOMPARE(readRegister(enableIndex(device)), queued);
        // Each queued mask starts with its retry count at 3.
        QCOMPARE(Write_Registro_RS485[enableIndex(device)].Retry.load(), 3);

        // Only the TK3 row expects boxes and fields to come back right after the click; for TK4
        // they are checked after the refresh below.
        if (device == EQ_TK3 && queued == 7) {
            for (int k = 1; k <= 3; ++k) {
                QVERIFY(child<QCheckBox>(app(), device, QStringLiteral("checkBox_TK3_Enable_S%1").arg(k))->isChecked());
                QVERIFY(temperatureField(app(), device, k)->isEnabled());
            }
        }
        // The next refresh ticks the boxes from the new mask and writes nothing more.
        clearPendingWrites();
        refreshRelayWindow(app(), device);
        for (int k = 1; k <= sensorCount(device); ++k) {
            const bool on = (queued & (1 << (k - 1))) != 0;
            QCOMPARE(sensorWidget<QCheckBox>(app(), device, "checkBox_%1_Enable_S%2", k)->isChecked(), on);
            QCOMPARE(temperatureField(app(), device, k)->isEnabled(), on);
        }
        QCOMPARE(pendingWrite(enableIndex(device)), -1);
    }

    void simulatorGate_offeredOnlyForFirmware1536_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("firmware");
        QTest::addColumn<bool>("offered");
        QTest::newRow("TK3 start-up firmware 0") << EQ_TK3 << 0 << false;
        QTest::newRow("TK3 firmware 1536") << EQ_TK3 << 1536 << true;
        // 1535 lies just below the required firmware and must still be refused.
        QTest::newRow("TK4 firmware 1535") << EQ_TK4 << 1535 << false;
        QTest::newRow("TK4 firmware 1536") << EQ_TK4 << 1536 << true;
    }
    void simulatorGate_offeredOnlyForFirmware1536()
    {
        QFETCH(int, device);
        QFETCH(int, firmware);
        QFETCH(bool, offered);
        setRegister(device == EQ_TK3 ? Read_TK3_FIRMWARE : Read_TK4_FIRMWARE, firmware);
        openRelayWindow(app(), device);
        refreshRelayWindow(app(), device);
        for (int k = 1; k <= sensorCount(device); ++k) {
            QCOMPARE(sensorWidget<QCheckBox>(app(), device, "checkBox_%1_S%2", k)->isEnabled(), offered);
            // The slider stays disabled even where the simulator is offered: it waits for its own
            // box to be ticked, as the next test shows.
            QVERIFY(!sensorWidget<QSlider>(app(), device, "verticalSlider_%1_S%2", k)->isEnabled());
        }
    }

    void simulatorBox_tickSendsCurrentTemperatureUntickSendsZero()
    {
        setRegister(Read_TK3_FIRMWARE, 1536);
        // 612 tenths, that is 61.2 degrees; it differs from the slider's initial value, so a
        // slider that was not set from the register would be noticed.
        setRegister(Read_TK3_TEMP_S2, 612);
        app()->show_Tela_Scan_TK3();
        app()->Atualiza_tela_TK3();
        auto *box = child<QCheckBox>(app(), EQ_TK3, "checkBox_TK3_S2");
        auto *slider = child<QSlider>(app(), EQ_TK3, "verticalSlider_TK3_S2");

        box->click();
        QVERIFY(slider->isEnabled());
        // Ticking takes over the current reading, so the simulation starts at the real temperature
        // and does not jump.
        QCOMPARE(slider->value(), 612);
        QCOMPARE(pendingWrite(Write_TK3_TEMP_S2), 612);

        slider->setValue(700);
        // Setting the value emits valueChanged() as a drag would, which must queue the write and
        // update the read table without waiting for a refresh.
        QCOMPARE(pendingWrite(Write_TK3_TEMP_S2), 700);
        QCOMPARE(readRegister(Read_TK3_TEMP_S2), 700);

        box->click();
        QVERIFY(!slider->isEnabled());
        // Zero is the value that ends the simulation, so unticking has to write it and not merely
        // disable the slider.
        QCOMPARE(pendingWrite(Write_TK3_TEMP_S2), 0);
        app()->Atualiza_tela_TK3();
        // No register is set by the test after the untick, so 0.0 here shows that the zero reached
        // the read table too.
        QCOMPARE(temperatureField(app(), EQ_TK3, 2)->text(), "0.0 " + Ordinal + "C");
    }

    void bindings_madeOnce_upKeyRefreshesOnce()
    {
        // Opens each window three times: if every opening connected the buttons anew, one click
        // would refresh three times and the counters below would not end at 1.
        for (int i = 0; i < 3; ++i) {
            app()->show_Tela_Scan_TK3();
            app()->show_Tela_Scan_TK4();
        }
        // Each opening redraws once; the count below is the buttons' alone.
        app()->cont_Scan_TK3 = 0;
        app()->cont_Scan_TK4 = 0;
        child<QPushButton>(app(), EQ_TK3, "Button_TK3_UP")->click();
        // The rotation counter serves as a refresh count: with all sensors enabled it moves from 0
        // to 1 on a single refresh.
        QCOMPARE(app()->cont_Scan_TK3, 1);
        child<QPushButton>(app(), EQ_TK4, "Button_TK4_Down")->click();
        QCOMPARE(app()->cont_Scan_TK4, 1);
    }

    void startButton_textFollowsSelectionByObjectName()
    {
        app()->setRelayStartButtonText(EQ_TK3, QStringLiteral("Stop"));
        app()->setRelayStartButtonText(EQ_TK4, QStringLiteral("Stop"));
        app()->setRelayStartButtonText(EQ_TK9, QStringLiteral("Stop"));  // no crash while its form is missing
        // The text was set without opening the window first, so the button must already exist in
        // the form and be reachable by its object name.
        QCOMPARE(child<QPushButton>(app(), EQ_TK3, "pushButtonStart_TK3")->text(), QStringLiteral("Stop"));
        QCOMPARE(child<QPushButton>(app(), EQ_TK4, "pushButtonStart_TK4")->text(), QStringLiteral("Stop"));

        // Opening the TK4 window while nothing is polled resets them at once.
        app()->show_Tela_Scan_TK4();
        QCOMPARE(child<QPushButton>(app(), EQ_TK4, "pushButtonStart_TK4")->text(), QStringLiteral("Start"));
        QCOMPARE(app()->lineEdit_Online_TK4->text(), QStringLiteral("Off Line"));
        // No refresh is called in this test; the text comes from the redraw that opening the
        // window does.
        QCOMPARE(temperatureField(app(), EQ_TK4, 1)->text(), "24.0 " + Ordinal + "C");
    }

    void forms_carryTheFixedTextsRangesAndNames_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("object");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("expected");
        // The blank at the end is part of the expected title and is compared, so an editor that
        // trims it breaks this row.
        QTest::newRow("TK3 title ends with a blank") << EQ_TK3 << "Show_TK3" << QByteArray("windowTitle") << QVariant("Relé de Proteção Térmica - TK3 ");
        QTest::newRow("TK4 title") << EQ_TK4 << "Show_TK4" << QByteArray("windowTitle") << QVariant("Relé de Proteção Térmica - TK4");
        QTest::newRow("TK3 alarm field max") << EQ_TK3 << "doubleSpinBox_TK3_ATA_S3" << QByteArray("maximum") << QVariant(200.0);
        QTest::newRow("TK3 alarm field initial") << EQ_TK3 << "doubleSpinBox_TK3_ATA_S1" << QByteArray("value") << QVariant(140.0);
        QTest::newRow("TK3 hysteresis min") << EQ_TK3 << "doubleSpinBox_TK3_HDA" << QByteArray("minimum") << QVariant(1.0);
        QTest::newRow("TK3 trip initial") << EQ_TK3 << "doubleSpinBox_TK3_DTA_S2" << QByteArray("value") << QVariant(150.0);
        QTest::newRow("TK3 delay max") << EQ_TK3 << "spinBox_TK3_TRD" << QByteArray("maximum") << QVariant(20);
        QTest::newRow("TK3 slider 1 initial") << EQ_TK3 << "verticalSlider_TK3_S1" << QByteArray("value") << QVariant(280);
        // Sliders count tenths of a degree, so 2000 matches the 200.0 limit of the alarm fields.
        QTest::newRow("TK3 slider max") << EQ_TK3 << "verticalSlider_TK3_S3" << QByteArray("maximum") << QVariant(2000);
        QTest::newRow("TK3 placeholder") << EQ_TK3 << "lineEdit_TK3_Temp_S3" << QByteArray("placeholderText") << QVariant("24,7");
        QTest::newRow("TK3 start") << EQ_TK3 << "pushButtonStart_TK3" << QByteArray("text") << QVariant("Start");
        QTest::newRow("TK3 display digits") << EQ_TK3 << "Display_TK3" << QByteArray("digitCount") << QVariant(3);
        QTest::newRow("TK3 display initial") << EQ_TK3 << "Display_TK3" << QByteArray("intValue") << QVariant(24);
        // Reading objectName back looks circular, but the point is the lookup: it fails if the
        // form has no object of that name.
        QTest::newRow("TK3 status bar") << EQ_TK3 << "statusBar" << QByteArray("objectName") << QVariant("statusBar");
        QTest::newRow("TK4 status bar") << EQ_TK4 << "statusBar_TK4" << QByteArray("objectName") << QVariant("statusBar_TK4");
        QTest::newRow("TK4 ventilation hysteresis max") << EQ_TK4 << "doubleSpinBox_TK4_HDR" << QByteArray("maximum") << QVariant(30.0);
        QTest::newRow("TK4 ventilation initial") << EQ_TK4 << "doubleSpinBox_TK4_TAR_S4" << QByteArray("value") << QVariant(90.0);
        QTest::newRow("TK4 slider 4 initial") << EQ_TK4 << "verticalSlider_TK4_S4" << QByteArray("value") << QVariant(250);
        QTest::newRow("TK4 forced ventilation") << EQ_TK4 << "pushButton_TK4_RESF" << QByteArray("text") << QVariant("Ventilação On");
        // Tab indexes start at 0, so 4 is the fifth tab, Falha, in the order checked by
        // forms_tabTextsInOrder.
        QTest::newRow("TK4 state tabs open on Falha") << EQ_TK4 << "tabWidget" << QByteArray("currentIndex") << QVariant(4);
        QTest::newRow("TK4 enable caption") << EQ_TK4 << "checkBox_TK4_Enable_S2" << QByteArray("text") << QVariant("Enable");
        QTest::newRow("TK4 config menu") << EQ_TK4 << "menuConfig_TK4" << QByteArray("title") << QVariant("&Config");
        QTest::newRow("TK4 communication action") << EQ_TK4 << "actionComunicao_TK4" << QByteArray("text") << QVariant("&Comunicação");
        QTest::newRow("TK3 communication action") << EQ_TK3 << "action_Comunicacao" << QByteArray("text") << QVariant("&Comunicação");
    }
    void forms_carryTheFixedTextsRangesAndNames()
    {
        QFETCH(int, device);
        QFETCH(QString, object);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, expected);
        // findChild() searches descendants and never the object itself, so the title rows, which
        // name the window, need this separate comparison.
        QObject *target = relayWindow(app(), device)->objectName() == object
                              ? relayWindow(app(), device)
                              : relayWindow(app(), device)->findChild<QObject *>(object);
        QVERIFY2(target, qPrintable(object));
        // Both sides are compared as text, so a row need not match the property's exact type; a
        // property that does not exist reads as an empty string and fails.
        QCOMPARE(target->property(property).toString(), expected.toString());
    }

    void forms_tabTextsInOrder()
    {
        const auto tabs = [this](int device, const QString &name) {
            QStringList out;
            auto *w = child<QTabWidget>(app(), device, name);
            for (int i = 0; i < w->count(); ++i)
                out << w->tabText(i);
            return out;
        };
        // The extra parentheses keep the commas inside the braces from being taken as separate
        // arguments of the QCOMPARE macro.
        QCOMPARE(tabs(EQ_TK3, "tabWidget_TK3"), (QStringList{"Temp. Atual", "Alarme", "Desligamento"}));
        QCOMPARE(tabs(EQ_TK3, "tabWidget_TK3_2"),
                 (QStringList{"Alarme", "Contagem para Desligamento", "Desligamento", "Falha"}));
        QCOMPARE(tabs(EQ_TK4, "tabWidget_TK4"), (QStringList{"Temp. Atual", "Alarme", "Desligamento", "Ventilação"}));
        QCOMPARE(tabs(EQ_TK4, "tabWidget"),
                 (QStringList{"Alarme", "Contagem para Desligamento", "Desligamento", "Ventilação", "Falha"}));
        QCOMPARE(app()->Tela_App_TK3->statusBar()->objectName(), QStringLiteral("statusBar"));
        QCOMPARE(app()->Tela_App_TK4->statusBar()->objectName(), QStringLiteral("statusBar_TK4"));
        // Having the member is not enough: the ventilation field must really sit inside the status
        // bar, at whatever depth.
        QVERIFY(app()->Tela_App_TK4->statusBar()->isAncestorOf(app()->lineEdit_TK4_Status_TAR));
    }

    void trueOrFaise_readsOneBit_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("bit");
        QTest::addColumn<QString>("text");
        // 0x0104 has bits 2 and 8 set, so bit 8 reads Ligado, while bit 0 in the next row reads
        // Desligado.
        QTest::newRow("bit set") << 0x0104 << BIT_8 << "Ligado";
        QTest::newRow("bit clear") << 0x0104 << BIT_0 << "Desligado";
        QTest::newRow("zero") << 0 << BIT_15 << "Desligado";
    }
    void trueOrFaise_readsOneBit()
    {
        QFETCH(int, value);
        QFETCH(int, bit);
        QFETCH(QString, text);
        QCOMPARE(VisualizerApp::True_Or_Faise(value, bit), text);
    }
};

// Supplies main() and the application object the widgets need. The .moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file, so its generated code has to be
// compiled here.
QTEST_MAIN(TestRelayWindows)
#include "tst_relay_windows.moc"

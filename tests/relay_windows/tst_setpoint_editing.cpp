// Setpoint edits reach the register table exactly once, scaled by rounding,
// and never while the user has not finished; forced ventilation, test
// temperatures and the offline simulation change the registers they should.
#include <QtTest>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "Altera_Valor.h"
#include "RelayProfile.h"
#include "RelayTestSupport.h"
#include "SetpointField.h"
#include "RelayWindowCommon.h"

namespace {

// Types a value into a field the way the user does: select, type, Enter.
void typeAndEnter(QAbstractSpinBox *field, const QString &text)
{
    // Selecting the old text first makes the typed characters replace it; without this they would
    // be inserted into the number already shown. The characters alone only mark the entry, and it
    // is the Return key that queues it.
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// The focus moving on to the next field, as Tab does.
void focusLeaves(QAbstractSpinBox *field)
{
    // The event is built by hand and sent straight to the field, so no window has to be active and
    // the field need not hold the focus. sendEvent delivers it before returning, so its effects
    // can be checked on the next line.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(field, &out);
}

// Returns null when the TK9 window has no field of that name. The TK9 tests use this as a probe
// and skip themselves when it finds nothing, so check the result before using it.
QDoubleSpinBox *tk9Field(VisualizerApp *app, const QString &name)
{
    return app->Tela_App_TK9->findChild<QDoubleSpinBox *>(name);
}

} // namespace

// Tests of what a setpoint edit does to the global register tables. Each test acts through a
// widget or by calling the application directly, then looks at three places: the write queue
// through pendingWrite(), where -1 means nothing is queued, the read table through readRegister(),
// and the refresh flags in Atualiza_Equipamento. These are globals, so init() has to bring them to
// a known state before each test.
class TestSetpointEditing : public QObject
{
    Q_OBJECT

    RelayAppFixture m_fixture;
    VisualizerApp *app() { return m_fixture.app; }

private slots:
    // Set before any window exists, because widgets take the default locale when they are made.
    // The expected texts, such as "1.0 a 10.0", are written with a decimal point.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void init()
    {
        m_fixture.start();
        // Only the TK3 and TK4 windows are opened here. A test that types into the TK9 window
        // opens it itself, after checking that its fields exist.
        app()->show_Tela_Scan_TK3();
        app()->show_Tela_Scan_TK4();
        // Cleared last, after the start and the opening of the windows, so that a flag found set
        // in a test was set by that test's own action.
        for (auto &flag : Atualiza_Equipamento)
            flag = false;
    }
    void cleanup() { m_fixture.stop(); }

    // A register holds tenths of the value plus an offset, which is 1000 in the TK9 rows and 0 in
    // the others. For -50.0 this gives -500 + 1000 = 500, so negative temperatures are stored as
    // positive numbers.
    void scaleSetpoint_roundsNeverTruncates_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("scaled");
        QTest::newRow("85.3 is 853, not 852") << 85.3 << 0 << 853;
        QTest::newRow("TK9 85.3 is 1853") << 85.3 << 1000 << 1853;
        // 85.3 - 1e-12 times ten is 852.99999999999. Cutting off the fraction would store 852, one
        // tenth too low, while rounding gives 853. Such values arise when a field is stepped by
        // tenths, which have no exact binary form.
        QTest::newRow("85.3 reached by sums of tenths (85.29999...) is 853") << 85.3 - 1e-12 << 0 << 853;
        // The same on the negative side: -3.00000000001 + 1000 is 996.99999999999, which must
        // become 997 and not 996.
        QTest::newRow("TK9 -0.3 reached by sums (-0.30000...1) is 997") << -0.3 - 1e-12 << 1000 << 997;
        QTest::newRow("TK9 -0.5 is 995") << -0.5 << 1000 << 995;
        QTest::newRow("0.1 is 1") << 0.1 << 0 << 1;
        QTest::newRow("4.35 shown as 4.4 in a one-decimal field is 44") << 4.4 << 0 << 44;
        QTest::newRow("199.9 is 1999") << 199.9 << 0 << 1999;
        QTest::newRow("TK9 -50.0 is 500") << -50.0 << 1000 << 500;
    }
    void scaleSetpoint_roundsNeverTruncates()
    {
        QFETCH(double, value);
        QFETCH(int, offset);
        QFETCH(int, scaled);
        QCOMPARE(scaleSetpoint(value, offset), scaled);
    }

    // One index serves both tables: the test looks up the queued write and the read value under
    // the same number. The slot is the device's place in Atualiza_Equipamento, 1 for the TK3 and 2
    // for the TK4. Temperatures and hystereses are stored in tenths, so 85.3 becomes 853, while
    // the trip delay is stored in whole minutes, so 7 stays 7.
    void typedValueAndEnter_queuesOnceScaled_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("slot");
        QTest::addColumn<int>("queued");
        QTest::newRow("TK3 alarm of sensor 2: 85.3 -> 853")
            << EQ_TK3 << "doubleSpinBox_TK3_ATA_S2" << "85.3" << Write_TK3_ATA_S2 << 1 << 853;
        QTest::newRow("TK3 alarm hysteresis 2.5 -> 25") << EQ_TK3 << "doubleSpinBox_TK3_HDA" << "2.5" << Write_TK3_HDA << 1 << 25;
        QTest::newRow("TK3 trip of sensor 3 150.7 -> 1507")
            << EQ_TK3 << "doubleSpinBox_TK3_DTA_S3" << "150.7" << Write_TK3_DTA_S3 << 1 << 1507;
        QTest::newRow("TK3 trip delay 7 minutes unscaled") << EQ_TK3 << "spinBox_TK3_TRD" << "7" << Write_TK3_TRD << 1 << 7;
        QTest::newRow("TK4 ventilation of sensor 4: 85.3 -> 853")
            << EQ_TK4 << "doubleSpinBox_TK4_TAR_S4" << "85.3" << Write_TK4_TAR_S4 << 2 << 853;
        QTest::newRow("TK4 ventilation hysteresis 12.5 -> 125")
            << EQ_TK4 << "doubleSpinBox_TK4_HDR" << "12.5" << Write_TK4_HDR << 2 << 125;
        QTest::newRow("TK4 alarm of sensor 1: 60.1 -> 601")
            << EQ_TK4 << "doubleSpinBox_TK4_ATA_S1" << "60.1" << Write_TK4_ATA_S1 << 2 << 601;
    }
    void typedValueAndEnter_queuesOnceScaled()
    {
        QFETCH(int, device);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(int, index);
        QFETCH(int, slot);
        QFETCH(int, queued);
        auto *spin = child<QAbstractSpinBox>(app(), device, field);

        // The steps of typeAndEnter() are spelled out here because the state between the last
        // character and Enter has to be checked as well.
        spin->selectAll();
        QTest::keyClicks(spin, typed);
        // Each keystroke only marks the entry.
        QCOMPARE(pendingWrite(index), -1);
        // In the read table, Write is the mark of an edit in progress. It keeps a refresh from
        // drawing over the field and does not by itself send anything.
        QVERIFY(Read_Registro_RS485[index].Write);

        QTest::keyClick(spin, Qt::Key_Return);
        // Enter does several things at once: it queues the scaled value with Retry at 3, copies it
        // into the read table so that the table already agrees with the field, sets the device's
        // refresh flag and removes the edit mark.
        QCOMPARE(pendingWrite(index), queued);
        QCOMPARE(Write_Registro_RS485[index].Retry.load(), 3);
        QCOMPARE(readRegister(index), queued);
        QVERIFY(Atualiza_Equipamento[slot]);
        QVERIFY(!Read_Registro_RS485[index].Write);
        // The edit may wake only its own device. A flag set in another slot would mean that the
        // edit was credited to the wrong relay.
        for (int other = 0; other < REFRESH_SLOTS; ++other) {
            if (other != slot)
                QVERIFY2(!Atualiza_Equipamento[other], qPrintable(QString::number(other)));
        }

        // Leaving the field after Enter takes nothing more.
        Write_Registro_RS485[index].Flag = false;
        // The queue flag was cleared just above, so pendingWrite() can report a value again only
        // if losing the focus queues a second write. Without that clearing, the write made by
        // Enter would be found here and hide the difference.
        focusLeaves(spin);
        QCOMPARE(pendingWrite(index), -1);
    }

    // Covers one decimal and one whole-number field. If a bare focus loss queued a write, walking
    // through the window with Tab would rewrite the relay's settings.
    void focusChange_withoutMark_writesNothing()
    {
        focusLeaves(child<QAbstractSpinBox>(app(), EQ_TK3, "doubleSpinBox_TK3_ATA_S1"));
        focusLeaves(child<QAbstractSpinBox>(app(), EQ_TK4, "spinBox_TK4_TRD"));
        QCOMPARE(pendingWrite(Write_TK3_ATA_S1), -1);
        QCOMPARE(pendingWrite(Write_TK4_TRD), -1);
    }

    // Leaving a field no longer takes its edit (it gives the relay's value
    // back); Enter takes what the field shows.
    void valueChange_onlyMarks_enterThenQueuesWhatIsShown()
    {
        auto *spin = child<QDoubleSpinBox>(app(), EQ_TK3, "doubleSpinBox_TK3_DTA_S1");
        // Taken before the change, so that the time stamped on the mark can be compared with it: a
        // stamp left over from earlier would be smaller.
        const double before = get_Time();
        spin->setValue(120.0);  // the wheel or a refresh
        QCOMPARE(pendingWrite(Write_TK3_DTA_S1), -1);
        QVERIFY(Read_Registro_RS485[Read_TK3_DTA_S1].Write);
        QVERIFY(Read_Registro_RS485[Read_TK3_DTA_S1].Time >= before);
        spin->setValue(121.0);
        focusLeaves(spin);
        QCOMPARE(pendingWrite(Write_TK3_DTA_S1), -1);
        // Enter takes the latest value, 121.0 as 1210, and not the 120.0 that was set before it.
        // Neither of the two changes had queued anything by itself.
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(pendingWrite(Write_TK3_DTA_S1), 1210);
    }

    // The queue is looked up by register and gives one value for it, so the second edit replaces
    // the first: 110 is queued as 1100 and then becomes 1110. No poll runs between the two edits,
    // so the first value never leaves the table.
    void twoEditsBeforeAPoll_onlyTheSecondIsWritten()
    {
        auto *spin = child<QAbstractSpinBox>(app(), EQ_TK4, "doubleSpinBox_TK4_DTA_S2");
        typeAndEnter(spin, "110");
        typeAndEnter(spin, "111");
        QCOMPARE(pendingWrite(Write_TK4_DTA_S2), 1110);
    }

    // The refresh may overwrite a field only when no edit is in progress or
    // the user left it untouched for more than 2 s.
    void refresh_protectsAnEditFor2Seconds_data()
    {
        QTest::addColumn<bool>("marked");
        QTest::addColumn<double>("secondsAgo");
        QTest::addColumn<double>("shown");
        QTest::newRow("no edit: the table value shows") << false << 0.0 << 100.0;
        QTest::newRow("edit 0.5 s ago: the user's value stays") << true << 0.5 << 90.0;
        // Ages are simulated by moving the stamp back, so the test needs no waiting. 1.9 s is
        // close to the limit but leaves a tenth of a second for the refresh to run before the 2 s
        // are over.
        QTest::newRow("edit 1.9 s ago: the user's value stays") << true << 1.9 << 90.0;
        QTest::newRow("edit 3 s ago: the table value shows") << true << 3.0 << 100.0;
    }
    void refresh_protectsAnEditFor2Seconds()
    {
        QFETCH(bool, marked);
        QFETCH(double, secondsAgo);
        QFETCH(double, shown);
        auto *spin = child<QDoubleSpinBox>(app(), EQ_TK3, "doubleSpinBox_TK3_ATA_S3");
        spin->setValue(90.0);
        Read_Registro_Dic &entry = Read_Registro_RS485[Read_TK3_ATA_S3];
        // Has to come after setValue(90.0), which marks the entry and stamps it with the current
        // time. Setting the mark and the time first would let that call overwrite them, and the
        // rows would no longer differ.
        entry.Write = marked;
        entry.Time = get_Time() - secondsAgo;
        setRegister(Read_TK3_ATA_S3, 1000);

        app()->Atualiza_tela_TK3();
        QCOMPARE(spin->value(), shown);
        // In the row with the 3 s old edit the stamp would still be at least 3 s old if the
        // refresh had not renewed it. Drawing the table value counts as a change of the field and
        // so stamps the entry.
        if (shown == 100.0)
            QVERIFY(dif_Time(entry.Time) < 1.0);  // stamped by the refresh
        QCOMPARE(pendingWrite(Write_TK3_ATA_S3), -1);
    }

    // A relay may hold a setting beyond what the field lets one enter (set
    // by another tool, or by its own keys): the field shows what it holds,
    // marked, never the range's limit; back in range the mark goes.
    void refresh_showsWhatTheRelayHoldsOutsideTheRange_marked()
    {
        // 150 is 15.0, above the field's limit of 10.0, and 45 is a plain number of minutes. A
        // spin box clamps setValue() to its range, so the refresh has to widen the range before it
        // can show such values. entryMaximum() therefore keeps the real limit apart from
        // maximum().
        setRegister(Read_TK3_HDA, 150);
        setRegister(Read_TK4_TRD, 45);
        app()->Atualiza_tela_TK3();
        app()->Atualiza_tela_TK4();
        auto *hda = child<QDoubleSpinBox>(app(), EQ_TK3, "doubleSpinBox_TK3_HDA");
        auto *trd = child<QSpinBox>(app(), EQ_TK4, "spinBox_TK4_TRD");
        QCOMPARE(hda->value(), 15.0);
        QCOMPARE(trd->value(), 45);
        QVERIFY(hda->property("outOfRange").toBool());
        QVERIFY(trd->property("outOfRange").toBool());
        QVERIFY2(hda->toolTip().contains("fora da faixa deste ajuste (1.0 a 10.0)"), qPrintable(hda->toolTip()));
        // Entries are still judged by the field's own range.
        QCOMPARE(entryMaximum(hda), 10.0);

        setRegister(Read_TK3_HDA, 50);
        Read_Registro_RS485[Read_TK3_HDA].Write = false;  // the next tick, past the edit protection
        app()->Atualiza_tela_TK3();
        QCOMPARE(hda->value(), 5.0);
        QVERIFY(!hda->property("outOfRange").toBool());
        // The widening lasts only as long as the odd value does. Once the relay holds 50, shown as
        // 5.0, the maximum is back at 10.0, and the property and the tool tip are gone.
        QCOMPARE(hda->maximum(), 10.0);
        QVERIFY(hda->toolTip().isEmpty());
    }

    // A temperature carries the TK9 offset: -0.5 becomes -5 + 1000 = 995. A hysteresis is a
    // difference between two temperatures, so the offset cancels out and 2.5 is stored as 25;
    // adding it would give 1025.
    void tk9Edits_addTheOffsetExceptToHysteresis_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("queued");
        QTest::newRow("alarm 85.3 -> 1853") << "doubleSpinBox_TK9_ATA_S2" << "85.3" << Write_TK9_ATA_S2 << 1853;
        QTest::newRow("alarm hysteresis 2.5 -> 25") << "doubleSpinBox_TK9_HDA" << "2.5" << Write_TK9_HDA << 25;
        QTest::newRow("group 2 ventilation of sensor 5 -0.5 -> 995")
            << "doubleSpinBox_TK9_TAR2_S5" << "-0.5" << Write_TK9_TAR2_S5 << 995;
        QTest::newRow("ventilation hysteresis 7.5 -> 75") << "doubleSpinBox_TK9_HDR" << "7.5" << Write_TK9_HDR << 75;
    }
    void tk9Edits_addTheOffsetExceptToHysteresis()
    {
        if (!tk9Field(app(), "doubleSpinBox_TK9_ATA_S2"))
            QSKIP("the TK9 form is not built on this branch; runs once the TK9 window is merged");
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(int, index);
        QFETCH(int, queued);
        app()->show_Tela_Scan_TK9();
        auto *spin = tk9Field(app(), field);
        QVERIFY(spin);
        typeAndEnter(spin, typed);
        QCOMPARE(pendingWrite(index), queued);
        QCOMPARE(readRegister(index), queued);
        QVERIFY(Atualiza_Equipamento[3]);
    }

    void tk9Operations_findTheirFieldsByName()
    {
        if (!tk9Field(app(), "doubleSpinBox_TK9_ATA_S2"))
            QSKIP("the TK9 form is not built on this branch; runs once the TK9 window is merged");
        // Here the value is set in the field and the two operations are called directly, in the
        // order in which an edit and its Enter would come. Sensor 9 and group 1 have to lead to
        // this one field: 60.2 gives 602 + 1000 = 1602.
        tk9Field(app(), "doubleSpinBox_TK9_TAR1_S9")->setValue(60.2);
        app()->Selec_Config_Ventilacao(EQ_TK9, SENSOR9, 1);
        app()->Grava_Alteracao_Ventilacao(EQ_TK9, SENSOR9, 1);
        QCOMPARE(pendingWrite(Write_TK9_TAR1_S9), 1602);
    }

    void invalidArguments_changeNothing()
    {
        // Each call asks for something the device does not have, such as a fourth sensor on the
        // TK3, ventilation on the TK3, a third group on the TK9 or a device number 4. Such a call
        // has to return without marking or queueing anything.
        app()->Selec_Config_Alarme(EQ_TK3, SENSOR4);
        app()->Selec_Config_Ventilacao(EQ_TK3, SENSOR1);
        app()->Selec_Config_Histerese_TAR(EQ_TK3);
        app()->Selec_Config_Ventilacao(EQ_TK9, SENSOR1, 3);
        app()->Selec_Config_Alarme(4, SENSOR1);
        app()->Set_Ventilacao_Forcada(EQ_TK3);
        app()->Set_Ventilacao_Forcada(EQ_TK9, 3);
        app()->Simula_Temperatura(EQ_TK3, SENSOR1, 500);
        // The whole table is searched, not just the registers named above, because a wrong sensor
        // or group number could land on a neighbouring register.
        for (int i = 0; i < DEFAULT_MAX_REGISTRE; ++i) {
            QVERIFY2(!Read_Registro_RS485[i].Write, qPrintable(QString::number(i)));
            QCOMPARE(pendingWrite(i), -1);
        }
        // The last call asked for 500 on the TK3's sensor 1. The register still holds its starting
        // value of 240, so the request was ignored.
        QCOMPARE(readRegister(Read_TK3_TEMP_S1), 240);
    }

    // The button names what a press will do, not the present state: with the register at 0 it
    // reads On, with 1 it reads Off. A click changes the register at once, but the text follows
    // only at the next refresh, hence the Atualiza_tela_TK4() calls between the steps.
    void tk4ForcedVentilation_pressedTwiceEndsWhereItStarted()
    {
        auto *button = child<QPushButton>(app(), EQ_TK4, "pushButton_TK4_RESF");
        QCOMPARE(button->text(), QStringLiteral("Ventilação On"));
        button->click();
        QCOMPARE(pendingWrite(Write_TK4_RESF), 1);
        QCOMPARE(readRegister(Read_TK4_RESF), 1);
        QVERIFY(Atualiza_Equipamento[2]);
        app()->Atualiza_tela_TK4();
        QCOMPARE(button->text(), QStringLiteral("Ventilação Off"));

        button->click();
        QCOMPARE(pendingWrite(Write_TK4_RESF), 0);
        app()->Atualiza_tela_TK4();
        QCOMPARE(button->text(), QStringLiteral("Ventilação On"));

        setRegister(Read_TK4_RESF, 5);  // any nonzero reads as on
        // The TK4 register is treated as a plain on or off. From 5 the click queues 0; flipping
        // only the lowest bit would have queued 4 and left the ventilation on.
        button->click();
        QCOMPARE(pendingWrite(Write_TK4_RESF), 0);
    }

    // Each group owns one bit, group 1 the value 1 and group 2 the value 2, and a press flips that
    // bit alone. So group 2 turns 1 into 3 and 3 back into 1, and group 1 turns 7 into 6, leaving
    // the bits of no concern to it as they were.
    void tk9ForcedVentilation_togglesItsGroupsBit_data()
    {
        QTest::addColumn<int>("resf");
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("queued");
        QTest::newRow("group 2 from 1 -> 3") << 1 << 2 << 3;
        QTest::newRow("group 2 from 3 -> 1") << 3 << 2 << 1;
        QTest::newRow("group 1 from 0 -> 1") << 0 << 1 << 1;
        QTest::newRow("group 1 from 7 keeps bit 2 -> 6") << 7 << 1 << 6;
    }
    void tk9ForcedVentilation_togglesItsGroupsBit()
    {
        QFETCH(int, resf);
        QFETCH(int, group);
        QFETCH(int, queued);
        setRegister(Read_TK9_RESF, resf);
        app()->Set_Ventilacao_Forcada(EQ_TK9, group);
        QCOMPARE(pendingWrite(Write_TK9_RESF), queued);
        QCOMPARE(readRegister(Read_TK9_RESF), queued);
        QVERIFY(Atualiza_Equipamento[3]);
    }

    void tk9ForcedVentilation_group2Twice_1to3to1()
    {
        setRegister(Read_TK9_RESF, 1);
        app()->Set_Ventilacao_Forcada(EQ_TK9, 2);
        QCOMPARE(pendingWrite(Write_TK9_RESF), 3);
        // No poll runs between the two calls, so the second one has to start from the 3 that the
        // first copied into the read table. If it still saw the old 1, it would queue 3 again.
        app()->Set_Ventilacao_Forcada(EQ_TK9, 2);
        QCOMPARE(pendingWrite(Write_TK9_RESF), 1);
    }

    // Sensor n has bit n-1, so sensors 1 and 4 give 1 + 8 = 9. A request to switch all sensors off
    // is turned into all on: 7 for three sensors, 15 for four, 511 for nine. The result is queued
    // only if it differs from the mask the relay already holds.
    void sensorEnableMask_neverAllOffAndOnlyWhenChanged_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("relayMask");
        QTest::addColumn<QList<bool>>("flags");
        QTest::addColumn<int>("queued");  // -1: nothing queued
        QTest::newRow("TK3 all off becomes 7") << EQ_TK3 << 3 << QList<bool>{false, false, false} << 7;
        QTest::newRow("TK3 all off with the relay at 7 queues nothing") << EQ_TK3 << 7 << QList<bool>{false, false, false} << -1;
        QTest::newRow("TK3 sensor 3 only") << EQ_TK3 << 7 << QList<bool>{false, false, true} << 4;
        QTest::newRow("TK4 all off becomes 15") << EQ_TK4 << 1 << QList<bool>{false, false, false, false} << 15;
        QTest::newRow("TK4 unchanged queues nothing") << EQ_TK4 << 9 << QList<bool>{true, false, false, true} << -1;
        QTest::newRow("TK9 all off becomes 511") << EQ_TK9 << 3 << QVector<bool>(9, false).toList() << 511;
        QTest::newRow("TK9 all off with the relay at 511 queues nothing") << EQ_TK9 << 511 << QVector<bool>(9, false).toList() << -1;
        QTest::newRow("TK9 sensor 9 only") << EQ_TK9 << 511
                                           << QList<bool>{false, false, false, false, false, false, false, false, true} << 256;
    }
    void sensorEnableMask_neverAllOffAndOnlyWhenChanged()
    {
        QFETCH(int, device);
        QFETCH(int, relayMask);
        QFETCH(QList<bool>, flags);
        QFETCH(int, queued);
        const int index = device == EQ_TK3 ? Read_TK3_ST_SEN : device == EQ_TK4 ? Read_TK4_ST_SEN : Read_TK9_ST_SEN;
        setRegister(index, relayMask);
        // Each row has to bring as many flags as its device has sensors: three, four or nine. A
        // shorter list would be read past its end here.
        if (device == EQ_TK3)
            Altera_Valor_TK3::TK3_Habilita_Desabilita_Sensor(flags[0], flags[1], flags[2]);
        else if (device == EQ_TK4)
            Altera_Valor_TK4::TK4_Habilita_Desabilita_Sensor(flags[0], flags[1], flags[2], flags[3]);
        else
            Altera_Valor_TK9::TK9_Habilita_Desabilita_Sensor(flags[0], flags[1], flags[2], flags[3], flags[4], flags[5],
                                                             flags[6], flags[7], flags[8]);
        QCOMPARE(pendingWrite(index), queued);
        QCOMPARE(readRegister(index), queued == -1 ? relayMask : queued);
    }

    // On the TK3 and TK4 a test temperature of 0 is handled like any other value, queued and
    // copied. pendingWrite() returns -1 for an empty queue, so the 0 expected here really is a
    // queued zero.
    void tk3tk4TestTemperature_alwaysQueuedAndCopiedZeroIncluded()
    {
        Altera_Valor_TK3::TK3_Sensor_2(300);
        QCOMPARE(pendingWrite(Write_TK3_TEMP_S2), 300);
        QCOMPARE(readRegister(Read_TK3_TEMP_S2), 300);
        QVERIFY(Atualiza_Equipamento[1]);
        Altera_Valor_TK4::TK4_Sensor_4(0);
        QCOMPARE(pendingWrite(Write_TK4_TEMP_S4), 0);
        QCOMPARE(readRegister(Read_TK4_TEMP_S4), 0);
        QVERIFY(Atualiza_Equipamento[2]);
    }

    // The position is in tenths without the offset, so 250 becomes 1250. Position 0 is a case of
    // its own: while scanned, a bare 0 is queued without the offset and the table keeps its 1266;
    // offline it does nothing.
    void tk9Slider_writesToTheRelayOnlyWhileScanned_data()
    {
        QTest::addColumn<bool>("scanned");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("queued");
        QTest::addColumn<int>("table");
        QTest::newRow("offline 250: table 1250, nothing queued") << false << 250 << -1 << 1250;
        QTest::newRow("scanned 250: 1250 queued and copied") << true << 250 << 1250 << 1250;
        QTest::newRow("scanned 0: 0 queued, table keeps its temperature") << true << 0 << 0 << 1266;
        QTest::newRow("offline 0: nothing at all") << false << 0 << -1 << 1266;
    }
    void tk9Slider_writesToTheRelayOnlyWhileScanned()
    {
        QFETCH(bool, scanned);
        QFETCH(int, position);
        QFETCH(int, queued);
        QFETCH(int, table);
        app()->Set_Scan_Equipamento_TK9 = scanned;
        app()->Simula_Temperatura(EQ_TK9, SENSOR5, position);
        QCOMPARE(pendingWrite(Write_TK9_TEMP_S5), queued);
        QCOMPARE(readRegister(Read_TK9_TEMP_S5), table);
        QCOMPARE(bool(Atualiza_Equipamento[3]), scanned);
    }

    // One sensor's bit after one offline simulation; the other sensors stay
    // at their default temperatures, far below every setpoint.
    void offlineSimulation_thresholds_data()
    {
        // Each row sets one temperature, its setpoint and the state word, runs one simulation and
        // compares the word. Worked example for the alarm: with setpoint 1400 and hysteresis 100,
        // 1400 sets the bit, 1300 clears it, and 1301 to 1399 leave it as it was. Sensor 3's bit
        // is worth 4.
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("tempIndex");
        QTest::addColumn<int>("temp");
        QTest::addColumn<int>("setpointIndex");
        QTest::addColumn<int>("setpoint");
        QTest::addColumn<int>("stateIndex");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        // Alarm: set at the setpoint, clear at setpoint - HDA (100), hold between.
        QTest::newRow("TK3 alarm at setpoint sets") << EQ_TK3 << Read_TK3_TEMP_S1 << 1400 << Read_TK3_ATA_S1 << 1400 << Read_TK3_ST_ATA << 0 << 1;
        QTest::newRow("TK3 alarm just below holds set") << EQ_TK3 << Read_TK3_TEMP_S1 << 1301 << Read_TK3_ATA_S1 << 1400 << Read_TK3_ST_ATA << 1 << 1;
        QTest::newRow("TK3 alarm just below holds clear") << EQ_TK3 << Read_TK3_TEMP_S1 << 1399 << Read_TK3_ATA_S1 << 1400 << Read_TK3_ST_ATA << 0 << 0;
        QTest::newRow("TK3 alarm at setpoint - hysteresis clears") << EQ_TK3 << Read_TK3_TEMP_S1 << 1300 << Read_TK3_ATA_S1 << 1400 << Read_TK3_ST_ATA << 1 << 0;
        // Trip: set at the setpoint, clear strictly below setpoint - 10.
        QTest::newRow("TK3 trip 1500 sets") << EQ_TK3 << Read_TK3_TEMP_S3 << 1500 << Read_TK3_DTA_S3 << 1500 << Read_TK3_ST_DTA << 0 << 4;
        // The trip uses a fixed distance of 10, which is 1.0 degree, and compares strictly: 1500 -
        // 10 = 1490 still keeps the bit, and only 1489 clears it. The alarm differs, as it already
        // clears when the temperature equals its lower limit.
        QTest::newRow("TK3 trip 1490 keeps") << EQ_TK3 << Read_TK3_TEMP_S3 << 1490 << Read_TK3_DTA_S3 << 1500 << Read_TK3_ST_DTA << 4 << 4;
        QTest::newRow("TK3 trip 1489 clears") << EQ_TK3 << Read_TK3_TEMP_S3 << 1489 << Read_TK3_DTA_S3 << 1500 << Read_TK3_ST_DTA << 4 << 0;
        QTest::newRow("TK4 trip 1489 clears") << EQ_TK4 << Read_TK4_TEMP_S2 << 1489 << Read_TK4_DTA_S2 << 1500 << Read_TK4_ST_DTA << 2 << 0;
        // Clearing: the TK3/TK4 drop bits 8-15 with it, the TK9 keeps them.
        QTest::newRow("TK4 ST_ATA 0x0101 clearing -> 0") << EQ_TK4 << Read_TK4_TEMP_S1 << 240 << Read_TK4_ATA_S1 << 1400 << Read_TK4_ST_ATA << 0x0101 << 0;
        QTest::newRow("TK3 ST_DTA 0x0101 clearing -> 0") << EQ_TK3 << Read_TK3_TEMP_S1 << 240 << Read_TK3_DTA_S1 << 1500 << Read_TK3_ST_DTA << 0x0101 << 0;
        // On the TK9 bit 8 is sensor 9's own bit: its relay bit is 15.
        QTest::newRow("TK9 ST_ATA 0x8001 clearing -> 0x8000") << EQ_TK9 << Read_TK9_TEMP_S1 << 1240 << Read_TK9_ATA_S1 << 2400 << Read_TK9_ST_ATA << 0x8001 << 0x8000;
        // Temperature and setpoint both carry the offset of 1000, so their distance is the same as
        // on the other models. 0x8100 is bit 15 plus sensor 9's bit 8; in the next row only bit 8
        // goes, leaving 0x8000.
        QTest::newRow("TK9 trip with offset: 2490 keeps, relay bit stays") << EQ_TK9 << Read_TK9_TEMP_S9 << 2490 << Read_TK9_DTA_S9 << 2500 << Read_TK9_ST_DTA << 0x8100 << 0x8100;
        QTest::newRow("TK9 trip with offset: 2489 clears") << EQ_TK9 << Read_TK9_TEMP_S9 << 2489 << Read_TK9_DTA_S9 << 2500 << Read_TK9_ST_DTA << 0x8100 << 0x8000;
        // Ventilation: hysteresis HDR (50); clearing keeps the other bits on every model.
        QTest::newRow("TK4 ventilation at setpoint sets") << EQ_TK4 << Read_TK4_TEMP_S3 << 900 << Read_TK4_TAR_S3 << 900 << Read_TK4_ST_TAR << 0x0010 << 0x0014;
        QTest::newRow("TK4 ventilation clear keeps bit 8") << EQ_TK4 << Read_TK4_TEMP_S3 << 850 << Read_TK4_TAR_S3 << 900 << Read_TK4_ST_TAR << 0x0104 << 0x0100;
        QTest::newRow("TK9 group 1 at setpoint sets") << EQ_TK9 << Read_TK9_TEMP_S2 << 1900 << Read_TK9_TAR1_S2 << 1900 << Read_TK9_ST_TAR1 << 0 << 2;
        // Both groups judge the same temperature against setpoints of their own. 1950 - 50 = 1900,
        // so at exactly 1900 group 2 clears, while in the row above the same 1900 sets group 1.
        QTest::newRow("TK9 group 2 at setpoint - HDR clears") << EQ_TK9 << Read_TK9_TEMP_S2 << 1900 << Read_TK9_TAR2_S2 << 1950 << Read_TK9_ST_TAR2 << 0x8002 << 0x8000;
    }
    void offlineSimulation_thresholds()
    {
        QFETCH(int, device);
        QFETCH(int, tempIndex);
        QFETCH(int, temp);
        QFETCH(int, setpointIndex);
        QFETCH(int, setpoint);
        QFETCH(int, stateIndex);
        QFETCH(int, before);
        QFETCH(int, after);
        setRegister(tempIndex, temp);
        setRegister(setpointIndex, setpoint);
        setRegister(stateIndex, before);
        if (device == EQ_TK3)
            app()->Simula_Acionamento_TK3();
        else if (device == EQ_TK4)
            app()->Simula_Acionamento_TK4();
        else
            app()->Simula_Acionamento_TK9();
        QCOMPARE(readRegister(stateIndex), after);
        // The simulation may change only the read table. A write queued by any of its steps would
        // send a made-up state to a real relay.
        for (int i = 0; i < DEFAULT_MAX_REGISTRE; ++i)
            QCOMPARE(pendingWrite(i), -1);
    }

    // ST_ATA 0x0101 with sensor 1 clearing: TK3/TK4 give 0, the TK9 0x0100
    // (sensor 9 held between its thresholds so only sensor 1 changes).
    void offlineSimulation_tk9KeepsBit8WhereTk4DropsIt()
    {
        setRegister(Read_TK4_ST_ATA, 0x0101);
        app()->Simula_Acionamento_TK4();
        QCOMPARE(readRegister(Read_TK4_ST_ATA), 0);
        setRegister(Read_TK9_ST_ATA, 0x0101);
        // Without this line sensor 9 would sit at its default temperature and clear its own bit 8,
        // and the word would end at 0 just as on the TK4, so the two rules could not be told
        // apart.
        setRegister(Read_TK9_TEMP_S9, 2350);  // alarm 2400, hysteresis 100: holds
        app()->Simula_Acionamento_TK9();
        QCOMPARE(readRegister(Read_TK9_ST_ATA), 0x0100);
    }

    // The arguments are the state word, the sensor's bit, the set and clear conditions and the
    // rule for clearing. If both conditions hold, the bit is set and the high byte stays: 0x0100
    // becomes 0x0101. Clearing bit 2 in 0x0103 leaves 0x0101, which AlsoHighByte cuts down to
    // 0x0001. With neither condition the word is returned unchanged.
    void deriveStateBit_setWinsOverClear()
    {
        QCOMPARE(deriveStateBit(0x0100, 1, true, true, ClearRule::AlsoHighByte), 0x0101);
        QCOMPARE(deriveStateBit(0x0103, 2, false, true, ClearRule::AlsoHighByte), 0x0001);
        QCOMPARE(deriveStateBit(0x0103, 2, false, true, ClearRule::OnlyTheBit), 0x0101);
        QCOMPARE(deriveStateBit(0x0103, 4, false, false, ClearRule::AlsoHighByte), 0x0103);
    }

    // The threshold rows above rely on this: at the fixture's default values no sensor reaches a
    // setpoint, so the sensors a row does not mention add no bits to its result.
    void defaults_deriveNoState()
    {
        app()->Simula_Acionamento_TK3();
        app()->Simula_Acionamento_TK4();
        app()->Simula_Acionamento_TK9();
        for (int index : {Read_TK3_ST_ATA, Read_TK3_ST_DTA, Read_TK4_ST_ATA, Read_TK4_ST_DTA, Read_TK4_ST_TAR,
                          Read_TK9_ST_ATA, Read_TK9_ST_DTA, Read_TK9_ST_TAR1, Read_TK9_ST_TAR2})
            QCOMPARE(readRegister(index), 0);
    }

    // Offline, a low alarm setpoint shows on the window two ticks later:
    // one tick simulates, the next redraws.
    void offlineTicks_lowAlarmSetpointLightsTheWindow()
    {
        // With scanning off, the tick simulates the relay. The setpoint of 200, or 20.0 degrees,
        // is below sensor 1's default of 240, so the first tick sets bit 1. The lamps are checked
        // only after the second tick, which draws that state.
        app()->Set_Scan_Equipamento_TK3 = false;
        setRegister(Read_TK3_ATA_S1, 200);
        app()->Manipula_Tela_Apresentacao();
        QCOMPARE(readRegister(Read_TK3_ST_ATA), 1);
        app()->Manipula_Tela_Apresentacao();
        QVERIFY(lampIsOn(child<QLabel>(app(), EQ_TK3, "Imagem_Led_TK3_ATA_S1")));
        QVERIFY(lampIsOn(child<QLabel>(app(), EQ_TK3, "Imagem_TK3_Led_Alarm")));
        QVERIFY(isRed(child<QLineEdit>(app(), EQ_TK3, "lineEdit_TK3_Temp_S1")));
        QCOMPARE(child<QDoubleSpinBox>(app(), EQ_TK3, "doubleSpinBox_TK3_ATA_S1")->value(), 20.0);
    }
};

// The windows need a running QApplication, which this macro creates before it runs the slots. The
// .moc include after it is required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestSetpointEditing)
#include "tst_setpoint_editing.moc"

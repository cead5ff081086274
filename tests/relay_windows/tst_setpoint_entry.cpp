// Typed setpoints as an electrician enters them from a settings sheet: the
// text is taken whole, "," and "." both read as the decimal point in every
// locale, Enter queues the value (rounded to the field's decimals) or refuses
// it naming the range, Esc and leaving the field give the relay's value back,
// and a refresh never overwrites a field the user is typing into. The
// simulator's temperature fields follow the same rules.
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>

#include "DialogInput.h"
#include "RelayTestSupport.h"
#include "SetpointField.h"
#include "WriteJournal.h"
#include "WriteLog.h"

namespace {

// The TK9 keeps its setpoints on pages of one tab widget: the page of a field
// must be on show before the user can click into it.
void bringPageForward(QAbstractSpinBox *field)
{
    // Every tab widget of the window is searched, nested ones included, and each is switched to
    // the page that holds the field. In a window without tabs the loop does nothing.
    for (QTabWidget *tabs : field->window()->findChildren<QTabWidget *>()) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->widget(i)->isAncestorOf(field))
                tabs->setCurrentIndex(i);
        }
    }
}

// Shows the field's window, makes it the active one and clicks into the field.
bool clickInto(QAbstractSpinBox *field)
{
    // Focus follows the active window, so the window is shown and activated first, then waited
    // for. On a timeout the function returns false instead of failing by itself, so the caller has
    // to wrap it in QVERIFY.
    QWidget *window = field->window();
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window, 10000))
        return false;
    // Must come before the click, because a field on a hidden page cannot take the focus.
    bringPageForward(field);
    // The click goes to the line edit inside the spin box, since that is the part the user hits.
    // The line edit passes its focus on to the spin box, which is why the wait below asks the
    // field itself.
    QTest::mouseClick(field->findChild<QLineEdit *>(), Qt::LeftButton);
    return QTest::qWaitFor([field] { return field->hasFocus(); }, 10000);
}

// The field's text replaced by the typed one, key by key.
void typeOver(QAbstractSpinBox *field, const QString &text)
{
    // The text is removed by its own keys before typing starts, so an empty text leaves an empty
    // field. The row for an alarm left empty depends on this; selecting alone would leave the old
    // number in place.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// Gives an empty string when no box is on show, so a row that expects no message can simply
// compare with "".
QString messageShown()
{
    QMessageBox *box = shownMessageBox();
    return box ? box->text() : QString();
}

// Only for temperatures. Hystereses and delays have no offset on the TK9 either, so the tests
// write out their register values instead of using this.
int registerOffset(int device)
{
    return device == EQ_TK9 ? 1000 : 0;
}

} // namespace

// Tests of how typed text becomes a register value, or is refused. The usual course is to open a
// window, click into a field, type, end the entry with Enter, Esc or a change of focus, and then
// compare the queue, the read table, the text and the message. Tests that depend on the locale
// stop the application that init() started and start it again under the locale of their row.
class TestSetpointEntry : public QObject
{
    Q_OBJECT

    RelayAppFixture m_fixture;
    VisualizerApp *app() { return m_fixture.app; }

    // A window opened and bound as the user opens it.
    QAbstractSpinBox *field(int device, const QString &name)
    {
        openRelayWindow(app(), device);
        return child<QAbstractSpinBox>(app(), device, name);
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void init() { m_fixture.start(); }
    void cleanup()
    {
        // A refused entry leaves its message box on show. It is closed here, so the next test's
        // messageShown() cannot pick up a message from this one.
        acknowledgeMessageBoxes();
        m_fixture.stop();
    }

    // ---- 1. the typed text, whole, in both locales ----

    void typedText_queuedOrRefusedNamingTheRange_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("relay");   // the relay's value in the read table before the entry
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("queued");  // -1: refused, nothing queued
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("message");

        // The expected messages are built from the setting's name and its range, so each refused
        // row also checks that the right field is named.
        const QString tk9Temperature = "informe um valor entre -50 e 250 °C.";
        const QString tk3Alarm = "Alarme do sensor 2: informe um valor entre 1 e 200 °C.";
        const QString tk3Delay = "Tempo de desligamento: informe um valor entre 0 e 20 min.";
        // Every row runs once in each locale, and rows with a comma and rows with a point appear
        // in both. This shows that the meaning of the typed text does not depend on the locale.
        // The helper adds the locale as the first column, and each row then supplies the others in
        // the declared order.
        for (const QByteArray &locale : settingsLocales()) {
            const auto row = [&locale](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", locale.constData(), name) << locale;
            };
            // Keystrokes that would leave the range are kept: the whole number is refused.
            row("TK9 alarm 300 is refused, not 30.0")
                << EQ_TK9 << "doubleSpinBox_TK9_ATA_S1" << Read_TK9_ATA_S1 << 2234 << "300" << -1 << "123.4"
                << "Alarme do sensor 1: " + tk9Temperature;
            row("TK9 trip 999 is refused, not 99.0")
                << EQ_TK9 << "doubleSpinBox_TK9_DTA_S4" << Read_TK9_DTA_S4 << 2234 << "999" << -1 << "123.4"
                << "Desligamento do sensor 4: " + tk9Temperature;
            // The smallest step below the range has to be refused, not pulled up to -50. The
            // relay's 1900 is then shown again as (1900 - 1000) / 10 = 90.0.
            row("TK9 group 2 ventilation just below -50 is refused")
                << EQ_TK9 << "doubleSpinBox_TK9_TAR2_S9" << Read_TK9_TAR2_S9 << 1900 << "-50,1" << -1 << "90.0"
                << "Ventilação GR2 do sensor 9: " + tk9Temperature;
            // The limits themselves are accepted. -50 gives -500 + 1000 = 500, and 250 in the next
            // row gives 2500 + 1000 = 3500.
            row("TK9 alarm -50 is the bottom of the range") << EQ_TK9 << "doubleSpinBox_TK9_ATA_S1" << Read_TK9_ATA_S1
                                                            << 2234 << "-50" << 500 << "-50.0" << "";
            row("TK9 trip 250 is the top of the range") << EQ_TK9 << "doubleSpinBox_TK9_DTA_S4" << Read_TK9_DTA_S4
                                                        << 2234 << "250" << 3500 << "250.0" << "";
            row("TK9 trip 85,3 -> 1853") << EQ_TK9 << "doubleSpinBox_TK9_DTA_S2" << Read_TK9_DTA_S2 << 2500
                                         << "85,3" << 1853 << "85.3" << "";
            row("TK9 trip 85.3 -> 1853") << EQ_TK9 << "doubleSpinBox_TK9_DTA_S2" << Read_TK9_DTA_S2 << 2500
                                         << "85.3" << 1853 << "85.3" << "";
            row("TK9 trip delay 21 is refused")
                << EQ_TK9 << "spinBox_TK9_TRD" << Read_TK9_TRD << 9 << "21" << -1 << "9"
                << "Tempo de desligamento: informe um valor entre 0 e 20 min.";
            // If the field rejected keystrokes that leave the range, the 5 would be dropped and
            // the remaining 2 would be accepted as a valid delay the user never meant. So the text
            // is kept whole and judged only at Enter.
            row("TK3 trip delay 25 is refused, not 2")
                << EQ_TK3 << "spinBox_TK3_TRD" << Read_TK3_TRD << 9 << "25" << -1 << "9" << tk3Delay;
            row("TK3 trip delay 7") << EQ_TK3 << "spinBox_TK3_TRD" << Read_TK3_TRD << 9 << "7" << 7 << "7" << "";
            // The delay field has no decimals, so an entry with a fraction is rounded to whole
            // minutes rather than refused, and a half goes up: 2.5 becomes 3.
            row("TK3 trip delay 2,5 rounds to 3") << EQ_TK3 << "spinBox_TK3_TRD" << Read_TK3_TRD << 9 << "2,5" << 3
                                                  << "3" << "";
            row("TK3 alarm 85,3 -> 853") << EQ_TK3 << "doubleSpinBox_TK3_ATA_S2" << Read_TK3_ATA_S2 << 1234
                                         << "85,3" << 853 << "85.3" << "";
            row("TK3 alarm 85.3 -> 853") << EQ_TK3 << "doubleSpinBox_TK3_ATA_S2" << Read_TK3_ATA_S2 << 1234
                                         << "85.3" << 853 << "85.3" << "";
            row("TK3 alarm 85.34 rounds to 85.3") << EQ_TK3 << "doubleSpinBox_TK3_ATA_S2" << Read_TK3_ATA_S2 << 1234
                                                  << "85.34" << 853 << "85.3" << "";
            row("TK3 alarm 85,36 rounds to 85.4") << EQ_TK3 << "doubleSpinBox_TK3_ATA_S2" << Read_TK3_ATA_S2 << 1234
                                                  << "85,36" << 854 << "85.4" << "";
            // 85.35 has no exact binary form, and the nearest double lies slightly below it.
            // Rounding strictly by that double would give 85.3, while the user expects 85.4, so
            // this row guards the handling of the half.
            row("TK3 alarm 85.35 rounds half up to 85.4") << EQ_TK3 << "doubleSpinBox_TK3_ATA_S2" << Read_TK3_ATA_S2
                                                          << 1234 << "85.35" << 854 << "85.4" << "";
            row("TK3 alarm abc is refused")
                << EQ_TK3 << "doubleSpinBox_TK3_ATA_S2" << Read_TK3_ATA_S2 << 1234 << "abc" << -1 << "123.4" << tk3Alarm;
            // An empty text must not be read as zero or as the old value. It is refused like any
            // text that is not a number, and the relay's 123.4 comes back.
            row("TK3 alarm left empty is refused")
                << EQ_TK3 << "doubleSpinBox_TK3_ATA_S2" << Read_TK3_ATA_S2 << 1234 << "" << -1 << "123.4" << tk3Alarm;
            row("TK3 alarm 0,9 below the range is refused")
                << EQ_TK3 << "doubleSpinBox_TK3_ATA_S2" << Read_TK3_ATA_S2 << 1234 << "0,9" << -1 << "123.4" << tk3Alarm;
            row("TK3 alarm 200.1 above the range is refused")
                << EQ_TK3 << "doubleSpinBox_TK3_ATA_S2" << Read_TK3_ATA_S2 << 1234 << "200.1" << -1 << "123.4"
                << tk3Alarm;
            // Both signs count as the decimal point, so a text with one of each is not a number.
            // Guessing would be dangerous, as it could mean 1000.5 or 1.0005.
            row("TK3 alarm with a thousands separator is refused")
                << EQ_TK3 << "doubleSpinBox_TK3_ATA_S2" << Read_TK3_ATA_S2 << 1234 << "1.000,5" << -1 << "123.4"
                << tk3Alarm;
            row("TK3 alarm hysteresis 10.5 is refused")
                << EQ_TK3 << "doubleSpinBox_TK3_HDA" << Read_TK3_HDA << 55 << "10.5" << -1 << "5.5"
                << "Histerese do alarme: informe um valor entre 1 e 10 °C.";
            row("TK4 ventilation of sensor 4: 85,3 -> 853") << EQ_TK4 << "doubleSpinBox_TK4_TAR_S4" << Read_TK4_TAR_S4
                                                            << 900 << "85,3" << 853 << "85.3" << "";
            row("TK4 ventilation hysteresis 2,5 -> 25") << EQ_TK4 << "doubleSpinBox_TK4_HDR" << Read_TK4_HDR << 50
                                                        << "2,5" << 25 << "2.5" << "";
        }
    }

    void typedText_queuedOrRefusedNamingTheRange()
    {
        QFETCH(QByteArray, locale);
        QFETCH(int, device);
        QFETCH(QString, name);
        QFETCH(int, index);
        QFETCH(int, relay);
        QFETCH(QString, typed);
        QFETCH(int, queued);
        QFETCH(QString, shown);
        QFETCH(QString, message);

        // The windows are made under the locale, as they are on the user's PC.
        m_fixture.stop();
        NumericLocale inLocale(locale);
        QVERIFY2(inLocale.ok(), "locale missing: tools/install-deps.sh generates pt_BR.UTF-8");
        // This makes a new application, so pointers to widgets of the one init() started must not
        // be used from here on. field() asks for the current one when it is called below.
        m_fixture.start();

        QAbstractSpinBox *f = field(device, name);
        QVERIFY(clickInto(f));
        // Changed after the click and before the typing, so the window has not drawn this value
        // yet. If the entry is refused, the text that comes back must be read from the table; a
        // copy remembered by the field would be out of date.
        setRegister(index, relay);  // the relay changed since the last refresh
        typeOver(f, typed);
        // Checked before Enter, because a field that drops or corrects characters would do it
        // here. Even "abc" and "999" have to stand as typed.
        QCOMPARE(f->text(), typed);  // every keystroke kept
        QCOMPARE(pendingWrite(index), -1);
        QTest::keyClick(f, Qt::Key_Return);

        QCOMPARE(pendingWrite(index), queued);
        QCOMPARE(messageShown(), message);
        QCOMPARE(f->text(), shown);
        // An accepted value is copied into the read table. A refused one leaves the relay's value
        // there and removes the edit mark, so the next refresh may draw the field again at once.
        if (queued >= 0) {
            QCOMPARE(readRegister(index), queued);
        } else {
            QCOMPARE(readRegister(index), relay);
            QVERIFY(!Read_Registro_RS485[index].Write);
        }
        // Either way Enter ends the entry. If the field still counted as being typed into, the
        // refresh would stay locked out.
        QVERIFY(!isTypingInto(f));
    }

    // ---- 2. the slow typist, Esc and leaving the field ----

    void slowTypist_refreshNeverOverwritesTheEntry_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::newRow("TK3 alarm of sensor 1") << EQ_TK3 << "doubleSpinBox_TK3_ATA_S1" << Read_TK3_ATA_S1;
        QTest::newRow("TK4 trip of sensor 3") << EQ_TK4 << "doubleSpinBox_TK4_DTA_S3" << Read_TK4_DTA_S3;
        QTest::newRow("TK9 group 1 ventilation of sensor 5")
            << EQ_TK9 << "doubleSpinBox_TK9_TAR1_S5" << Read_TK9_TAR1_S5;
    }

    void slowTypist_refreshNeverOverwritesTheEntry()
    {
        QFETCH(int, device);
        QFETCH(QString, name);
        QFETCH(int, index);
        QAbstractSpinBox *f = field(device, name);
        QVERIFY(clickInto(f));
        typeOver(f, "1");

        // The relay reads 140.0 and the pause outlasts the 2 s protection of
        // the mark several times over.
        setRegister(index, registerOffset(device) + 1400);
        // Each round moves the stamp 3.6 s into the past, beyond the 2 s protection of the mark.
        // What keeps the "1" from being overwritten is then only that the user is still in the
        // field. Both the window's own refresh and the periodic tick are tried, because either
        // could draw over the entry.
        for (int tick = 0; tick < 4; ++tick) {
            Read_Registro_RS485[index].Time = get_Time() - 3.6;
            refreshRelayWindow(app(), device);
            app()->Manipula_Tela_Apresentacao();
            QCOMPARE(f->text(), QString("1"));
        }
        QCOMPARE(pendingWrite(index), -1);

        // The digits continue the earlier "1" and make 105, which shows that the refreshes moved
        // neither the cursor nor the text. On the TK9 this is queued as 1050 + 1000 = 2050, and
        // the field then shows its usual form, 105.0.
        QTest::keyClicks(f, "05");
        QTest::keyClick(f, Qt::Key_Enter);  // the keypad's Enter
        QCOMPARE(pendingWrite(index), registerOffset(device) + 1050);
        QCOMPARE(f->text(), QString("105.0"));

        // Once the write is carried out and read back, the field follows the
        // relay again (here a change made at the relay's own keys).
        const WriteJournal::Attempt attempt = writeJournal().beginAttempt(index);
        // The write has to go through all its stages, started, done and read back, before the
        // field lets go of the typed value. If one were left out, the 111.1 set below would not
        // appear yet.
        writeJournal().attemptDone(index, attempt);
        writeJournal().readBack(index, registerOffset(device) + 1050);
        setRegister(index, registerOffset(device) + 1111);
        // The edit mark would hold the refresh back for 2 s, so it is removed here instead of
        // waiting.
        Read_Registro_RS485[index].Write = false;
        refreshRelayWindow(app(), device);
        QCOMPARE(f->text(), QString("111.1"));
    }

    // From Enter to the read-back the field shows the value being written,
    // at every tick, while the read table still holds the relay's old one:
    // queued, in flight, and accepted by the relay but not yet read back.
    void pendingWrite_showsTheTypedValueUntilTheReadBack_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("written");
        QTest::addColumn<QString>("shown");
        for (const QByteArray &locale : settingsLocales()) {
            const auto row = [&locale](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", locale.constData(), name) << locale;
            };
            row("TK3 alarm of sensor 2") << EQ_TK3 << "doubleSpinBox_TK3_ATA_S2" << Read_TK3_ATA_S2 << "92,5" << 925
                                         << "92.5";
            row("TK4 trip delay") << EQ_TK4 << "spinBox_TK4_TRD" << Read_TK4_TRD << "7" << 7 << "7";
            row("TK9 trip of sensor 3") << EQ_TK9 << "doubleSpinBox_TK9_DTA_S3" << Read_TK9_DTA_S3 << "85.3" << 1853
                                        << "85.3";
            row("TK9 hysteresis of the alarm") << EQ_TK9 << "doubleSpinBox_TK9_HDA" << Read_TK9_HDA << "2,5" << 25
                                               << "2.5";
        }
    }

    void pendingWrite_showsTheTypedValueUntilTheReadBack()
    {
        QFETCH(QByteArray, locale);
        QFETCH(int, device);
        QFETCH(QString, name);
        QFETCH(int, index);
        QFETCH(QString, typed);
        QFETCH(int, written);
        QFETCH(QString, shown);

        m_fixture.stop();
        NumericLocale inLocale(locale);
        QVERIFY2(inLocale.ok(), "locale missing: tools/install-deps.sh generates pt_BR.UTF-8");
        m_fixture.start();

        QAbstractSpinBox *f = field(device, name);
        const int old = readRegister(index);
        // The old and the written value must differ, or the text shown later could not tell which
        // of the two it came from.
        QVERIFY(old != written);
        QVERIFY(clickInto(f));
        typeOver(f, typed);
        QTest::keyClick(f, Qt::Key_Return);
        QCOMPARE(pendingWrite(index), written);
        // Enter has copied the new value into the read table. Putting the old one back imitates a
        // poll answered before the write is carried out, so the typed value can now reach the
        // field only through the pending write.
        setRegister(index, old);  // the polls still read the relay's old value

        // Each tick comes after the field's 2 s edit protection.
        const auto ticks = [&](const char *stage) {
            for (int tick = 0; tick < 3; ++tick) {
                Read_Registro_RS485[index].Time = get_Time() - 3.6;
                refreshRelayWindow(app(), device);
                app()->Manipula_Tela_Apresentacao();
                QVERIFY2(f->text() == shown, qPrintable(QString("%1, tick %2: %3").arg(stage).arg(tick).arg(f->text())));
                QCOMPARE(f->property(WriteMarkProperty).toString(), QString("pending"));
            }
        };
        ticks("queued");
        // A failed check inside the lambda returns only from the lambda, not from the test.
        // Without this question the test would run on through the later stages and report failures
        // that merely follow from the first.
        if (QTest::currentTestFailed())
            return;
        const WriteJournal::Attempt attempt = writeJournal().beginAttempt(index);
        ticks("in flight");
        if (QTest::currentTestFailed())
            return;
        writeJournal().attemptDone(index, attempt);
        // Once the relay has accepted the write, the queue is empty, yet the field must go on
        // showing the typed value marked as pending. The empty queue is therefore not what ends
        // the display; the read-back below is.
        QCOMPARE(pendingWrite(index), -1);
        ticks("awaiting the read-back");
        if (QTest::currentTestFailed())
            return;

        // Reading back the very value that was written closes the matter. The refresh after it
        // removes the pending mark, and the text, which now comes from the table, stays the same.
        writeJournal().readBack(index, written);
        setRegister(index, written);
        refreshRelayWindow(app(), device);
        QCOMPARE(f->text(), shown);
        QCOMPARE(f->property(WriteMarkProperty).toString(), QString());
    }

    // A look at another window (the settings sheet, another relay) is a
    // pause too, not a leave.
    void switchingWindows_keepsTheEntry()
    {
        QAbstractSpinBox *f = field(EQ_TK3, "doubleSpinBox_TK3_DTA_S2");
        QVERIFY(clickInto(f));
        typeOver(f, "12");
        QAbstractSpinBox *other = field(EQ_TK4, "doubleSpinBox_TK4_DTA_S1");
        QVERIFY(clickInto(other));
        setRegister(Read_TK3_DTA_S2, 1500);
        // Ten seconds is well past the protection of the mark, so the entry survives only because
        // switching windows does not count as leaving the field.
        Read_Registro_RS485[Read_TK3_DTA_S2].Time = get_Time() - 10;
        app()->Atualiza_tela_TK3();
        QCOMPARE(f->text(), QString("12"));

        app()->Tela_App_TK3->activateWindow();
        // No click is made here: activating the window has to give the focus back to the same
        // field by itself. The 5 is then added to the 12 to make 125, queued as 1250; if the text
        // had been selected on return, the 5 would have replaced it.
        QApplication::setActiveWindow(app()->Tela_App_TK3);
        QVERIFY(QTest::qWaitFor([f] { return f->hasFocus(); }, 10000));
        QTest::keyClicks(f, "5");
        QTest::keyClick(f, Qt::Key_Return);
        QCOMPARE(pendingWrite(Write_TK3_DTA_S2), 1250);
    }

    void escOrLeaving_restoresTheRelaysValueAndQueuesNothing_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("relay");
        QTest::addColumn<QString>("relayText");
        QTest::addColumn<bool>("tabAway");  // else Esc
        // Every field is tried both ways, since Esc and Tab reach it by different events but must
        // end the entry with the same result. The last row shows a negative value coming back: 995
        // - 1000 = -5, or -0.5.
        for (bool tab : {false, true}) {
            const char *how = tab ? "Tab away" : "Esc";
            QTest::addRow("TK3 alarm, %s", how)
                << EQ_TK3 << "doubleSpinBox_TK3_ATA_S3" << Read_TK3_ATA_S3 << 1234 << "123.4" << tab;
            QTest::addRow("TK3 trip delay, %s", how) << EQ_TK3 << "spinBox_TK3_TRD" << Read_TK3_TRD << 9 << "9" << tab;
            QTest::addRow("TK4 ventilation hysteresis, %s", how)
                << EQ_TK4 << "doubleSpinBox_TK4_HDR" << Read_TK4_HDR << 75 << "7.5" << tab;
            QTest::addRow("TK9 alarm hysteresis, %s", how)
                << EQ_TK9 << "doubleSpinBox_TK9_HDA" << Read_TK9_HDA << 35 << "3.5" << tab;
            QTest::addRow("TK9 trip of sensor 9, %s", how)
                << EQ_TK9 << "doubleSpinBox_TK9_DTA_S9" << Read_TK9_DTA_S9 << 995 << "-0.5" << tab;
        }
    }

    void escOrLeaving_restoresTheRelaysValueAndQueuesNothing()
    {
        QFETCH(int, device);
        QFETCH(QString, name);
        QFETCH(int, index);
        QFETCH(int, relay);
        QFETCH(QString, relayText);
        QFETCH(bool, tabAway);
        QAbstractSpinBox *f = field(device, name);
        QVERIFY(clickInto(f));
        // In the trip delay field, for example, 8 would be accepted by Enter. That nothing is
        // queued afterwards is therefore due to the entry being given up, not to a refusal.
        typeOver(f, "8");
        // The relay's value came in while the user typed, within the mark's 2 s.
        setRegister(index, relay);
        // The mark is still fresh, so an ordinary refresh would not touch the field now. Esc and
        // leaving must bring back the relay's value at once, without waiting for the 2 s to pass.
        QVERIFY(Read_Registro_RS485[index].Write);

        if (tabAway) {
            QTest::keyClick(f, Qt::Key_Tab);
            QVERIFY(!f->hasFocus());
        } else {
            // Esc gives up the entry but not the field: the focus stays, so the user can type
            // again straight away.
            QTest::keyClick(f, Qt::Key_Escape);
            QVERIFY(f->hasFocus());
        }
        QCOMPARE(f->text(), relayText);
        QCOMPARE(pendingWrite(index), -1);
        QCOMPARE(readRegister(index), relay);
        QVERIFY(!Read_Registro_RS485[index].Write);
        QVERIFY(!isTypingInto(f));
        QCOMPARE(messageShown(), QString());

        // Coming back and pressing Enter without typing writes nothing either.
        if (tabAway)
            QVERIFY(clickInto(f));
        QTest::keyClick(f, Qt::Key_Return);
        QCOMPARE(pendingWrite(index), -1);
    }

    // Another page of the TK9's setpoints hides the field: the entry is
    // dropped as when leaving it.
    void switchingThePage_dropsTheEntry()
    {
        QAbstractSpinBox *f = field(EQ_TK9, "doubleSpinBox_TK9_ATA_S3");
        QVERIFY(clickInto(f));
        typeOver(f, "77");
        setRegister(Read_TK9_ATA_S3, 1555);
        // The page is changed by code, not by a click on a tab, so the field has to notice that it
        // is being hidden. 1555 then shows as 55.5, the value that came in during the typing.
        child<QTabWidget>(app(), EQ_TK9, "tabWidget_TK9_Indicao")->setCurrentIndex(2);
        QVERIFY(!isTypingInto(f));
        QCOMPARE(f->text(), QString("55.5"));
        QCOMPARE(pendingWrite(Write_TK9_ATA_S3), -1);
    }

    // Arrow keys change the text as typing does: the same rules hold.
    void arrowKeys_areAnEntryToo()
    {
        QAbstractSpinBox *f = field(EQ_TK3, "doubleSpinBox_TK3_DTA_S1");
        QVERIFY(clickInto(f));
        QTest::keyClick(f, Qt::Key_Up);
        QCOMPARE(f->text(), QString("151.0"));
        // The mark is made old on purpose. A value reached with the arrow keys has to be kept like
        // typed text until Enter; otherwise this refresh would bring back the table's value.
        Read_Registro_RS485[Read_TK3_DTA_S1].Time = get_Time() - 5;
        app()->Atualiza_tela_TK3();
        QCOMPARE(f->text(), QString("151.0"));
        QTest::keyClick(f, Qt::Key_Return);
        QCOMPARE(pendingWrite(Write_TK3_DTA_S1), 1510);
    }

    // ---- 4. the simulator's typed temperatures ----

    void sliderField_showsAndTakesTheTemperature_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("sensor");
        QTest::addColumn<int>("tempIndex");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("position");  // -1: refused
        QTest::addColumn<QString>("message");
        const QString range = "informe um valor entre 1 e 200 °C.";
        for (const QByteArray &locale : settingsLocales()) {
            const auto row = [&locale](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", locale.constData(), name) << locale;
            };
            row("TK3 sensor 2 at 85,3") << EQ_TK3 << 2 << Read_TK3_TEMP_S2 << "85,3" << 853 << "";
            row("TK3 sensor 2 at 200.1 is refused") << EQ_TK3 << 2 << Read_TK3_TEMP_S2 << "200.1" << -1
                                                    << "Simulador S2: " + range;
            row("TK4 sensor 4 at 1 is the bottom") << EQ_TK4 << 4 << Read_TK4_TEMP_S4 << "1" << 10 << "";
            row("TK4 sensor 4 at 0,9 is refused") << EQ_TK4 << 4 << Read_TK4_TEMP_S4 << "0,9" << -1
                                                  << "Simulador S4: " + range;
            // A second decimal is rounded as in the setpoint fields, with the half going up:
            // 123.45 becomes 123.5. That is slider position 1235, and on the TK9 the register gets
            // 2235.
            row("TK9 sensor 7 at 123.45 rounds to 123.5") << EQ_TK9 << 7 << Read_TK9_TEMP_S7 << "123.45" << 1235 << "";
            row("TK9 sensor 7 at abc is refused") << EQ_TK9 << 7 << Read_TK9_TEMP_S7 << "abc" << -1
                                                  << "Simulador S7: " + range;
        }
    }

    void sliderField_showsAndTakesTheTemperature()
    {
        QFETCH(QByteArray, locale);
        QFETCH(int, device);
        QFETCH(int, sensor);
        QFETCH(int, tempIndex);
        QFETCH(QString, typed);
        QFETCH(int, position);
        QFETCH(QString, message);
        m_fixture.stop();
        NumericLocale inLocale(locale);
        QVERIFY(inLocale.ok());
        m_fixture.start();

        const int offset = registerOffset(device);
        setRegister(tempIndex, offset + 612);
        setRegister(device == EQ_TK3 ? Read_TK3_FIRMWARE : Read_TK4_FIRMWARE, 1536);
        openRelayWindow(app(), device);
        app()->Set_Scan_Equipamento_TK9 = true;  // the TK9 queues test temperatures only while polled
        refreshRelayWindow(app(), device);
        auto *slider = sensorWidget<QSlider>(app(), device, "verticalSlider_%1_S%2", sensor);
        auto *readout = sensorWidget<QAbstractSpinBox>(app(), device, "doubleSpinBox_%1_SIM_S%2", sensor);
        QVERIFY(!readout->isEnabled());  // with its slider

        // The check box switches on the slider and its readout together. The readout then starts
        // from the sensor's register: offset + 612 shows as 61.2.
        sensorWidget<QCheckBox>(app(), device, "checkBox_%1_S%2", sensor)->click();
        QVERIFY(readout->isEnabled());
        QCOMPARE(readout->text(), QString("61.2 ºC"));
        slider->setValue(700);  // a drag
        QCOMPARE(readout->text(), QString("70.0 ºC"));
        // Moving the slider can queue a write of its own. The queue is emptied here so that
        // whatever is found later comes from the typed text.
        clearPendingWrites();

        QVERIFY(clickInto(readout));
        typeOver(readout, typed);
        QCOMPARE(pendingWrite(tempIndex), -1);
        QTest::keyClick(readout, Qt::Key_Return);
        QCOMPARE(messageShown(), message);
        if (position < 0) {
            // A refused entry returns to the slider's present place, 70.0, and not to the 61.2
            // with which the simulation started.
            QCOMPARE(slider->value(), 700);
            QCOMPARE(readout->text(), QString("70.0 ºC"));
            QCOMPARE(pendingWrite(tempIndex), -1);
        } else {
            QCOMPARE(slider->value(), position);
            QCOMPARE(readout->text(), QString("%1 ºC").arg(position / 10.0, 0, 'f', 1));
            // The slider works in tenths without the offset, and the register holds them with it.
            // The typed temperature has to move the slider and reach the register just as a drag
            // would.
            QCOMPARE(pendingWrite(tempIndex), offset + position);
            QCOMPARE(readRegister(tempIndex), offset + position);
        }
    }

    void sliderField_escRestoresTheSlidersTemperature()
    {
        setRegister(Read_TK3_FIRMWARE, 1536);
        app()->show_Tela_Scan_TK3();
        app()->Atualiza_tela_TK3();
        child<QCheckBox>(app(), EQ_TK3, "checkBox_TK3_S1")->click();
        auto *readout = child<QAbstractSpinBox>(app(), EQ_TK3, "doubleSpinBox_TK3_SIM_S1");
        const QString before = readout->text();
        // Emptied after the check box is clicked, so a write made by switching the simulation on
        // cannot be mistaken for one made by the entry.
        clearPendingWrites();
        QVERIFY(clickInto(readout));
        // 150 lies inside the range of 1 to 200, so Enter would have taken it. The empty queue at
        // the end is therefore the work of Esc.
        typeOver(readout, "150");
        QTest::keyClick(readout, Qt::Key_Escape);
        QCOMPARE(readout->text(), before);
        QCOMPARE(pendingWrite(Write_TK3_TEMP_S1), -1);
    }
};

QTEST_MAIN(TestSetpointEntry)
#include "tst_setpoint_entry.moc"

/*
 * Checks the table window in which the time-out and pauses of the three relays are edited. Users
 * type milliseconds while the register table holds seconds, so tests type into a cell and compare
 * three results: the cell's text, the "linha:" lines on the console and the value in the relay's
 * slice of Read_Registro_RS485. Table row, kSlices index and relay go together, and columns 2 to 4
 * are the editable ones. Slices and settings are shared between tests, so init() resets them
 * before creating the application object.
 */
#include <QtTest>

#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include "Console.h"
#include "Defaut_Setup.h"
#include "DialogInput.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"
#include "RealText.h"
#include "VisualizerApp.h"
#include "ui_Config_Port.h"
#include "ui_Config_Time_Pull.h"

namespace {

// Both indexes are inclusive.
struct Slice {
    int first;
    int last;
};
// The order is that of the table's rows, TK3, TK4 and TK9, because sliceValue() uses the row
// number as the index.
const Slice kSlices[] = {{Read_TK3, Read_TK3_FIRMWARE}, {Read_TK4, Read_TK4_FIRMWARE}, {Read_TK9, Read_TK9_ST_FALHA}};

// The one value a field holds across a relay's slice, or NaN when the
// entries disagree.
double sliceValue(int row, int column)
{
    double value = 0;
    for (int i = kSlices[row].first; i <= kSlices[row].last; ++i) {
        const Read_Registro_Dic &e = Read_Registro_RS485[static_cast<std::size_t>(i)];
        // Column 2 is the time-out and 3 the pause between messages; any other number is read as
        // the pause between devices, so callers must pass 2, 3 or 4.
        const double v = column == 2 ? e.TimeOut.load() : column == 3 ? e.Sleep.load() : e.InterDevice.load();
        // The first entry sets the reference for the rest. NaN never equals itself, hence the
        // separate test for two NaNs. A slice whose entries are all NaN also returns NaN, so this
        // result can't be told from a disagreement.
        if (i == kSlices[row].first)
            value = v;
        else if (!(v == value || (std::isnan(v) && std::isnan(value))))
            return std::nan("");
    }
    return value;
}

QStringList pollLines(const ConsoleCapture &console)
{
    QStringList out;
    for (const std::string &line : console.lines()) {
        // Other console output is dropped, so an expected list names just the lines that an edit
        // prints.
        if (QString::fromStdString(line).startsWith("linha:"))
            out << QString::fromStdString(line);
    }
    return out;
}

} // namespace

class TestPollTime : public QObject
{
    Q_OBJECT

private:
    QTableWidget *table() const { return m_app->App_Time->Tabela_Time; }
    // The cell must exist: item() returns null for an empty one and is dereferenced unchecked.
    QString text(int row, int column) const { return table()->item(row, column)->text(); }
    // Typed into the cell's editor and confirmed with Enter.
    void type(int row, int column, const QString &typed)
    {
        // A failed QVERIFY2 leaves this helper and not the calling test, so the failure is
        // recorded but the steps after the call still run.
        QVERIFY2(typeIntoCell(table(), row, column, typed), "no cell editor opened");
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void init()
    {
        resetRegisterTables();
        Conf_Port_Comm().reset();
        m_app = new VisualizerApp;
        m_app->timer->stop();
    }

    void cleanup()
    {
        acknowledgeMessageBoxes();
        delete m_app;
        m_app = nullptr;
    }

    void opening_showsTheRelaysAndTheirPauses()
    {
        m_app->Show_Config_Time();
        QVERIFY(m_app->Config_Time->isVisible());
        QCOMPARE(m_app->Config_Time->windowTitle(), QString("Conf Time"));
        QCOMPARE(table()->gridStyle(), Qt::DashLine);
        QStringList headers;
        for (int c = 0; c < 5; ++c)
            headers << table()->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, (QStringList{"Endereço", "Equipamento", "TimeOut\n(ms)", "Inter Msg\n(ms)", "Inter Device\n (ms)"}));
        const QStringList addresses = {"3", "5", "7"};  // the relays' default addresses
        const QStringList names = {"Relé de Proteção Térmica TK3", "Relé de Proteção Térmica TK4", "Relé de Proteção Térmica TK9"};
        for (int r = 0; r < 3; ++r) {
            // The cells show stored seconds as milliseconds: 0.002 becomes "2" and 0.5 becomes
            // "500". The time-out column shows 1000 although sliceValue() still gives NaN for it,
            // as the entries get a common time-out through an edit.
            QCOMPARE(QStringList({text(r, 0), text(r, 1), text(r, 2), text(r, 3), text(r, 4)}),
                     (QStringList{addresses[r], names[r], "1000", "2", "500"}));
            // Address and name are read-only in this window; an address is changed in the relay's
            // communication dialog.
            QVERIFY(!(table()->item(r, 0)->flags() & Qt::ItemIsEditable));
            QVERIFY(!(table()->item(r, 1)->flags() & Qt::ItemIsEditable));
            for (int c : {2, 3, 4}) {
                QVERIFY(table()->item(r, c)->flags() & Qt::ItemIsEditable);
                QCOMPARE(table()->item(r, c)->textAlignment(), int(Qt::AlignCenter));
            }
        }
    }

    // The address column names the address each relay is polled at, and
    // follows a new address set in a relay's communication dialog while the
    // window stays open.
    void addressColumn_showsTheConfiguredAddresses_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        // A row moves one relay and expects the other two addresses unchanged, so an update
        // written to the wrong line would be noticed.
        QTest::newRow("TK3 moves to 1") << EQ_TK3 << "1" << QStringList{"1", "5", "7"};
        QTest::newRow("TK4 moves to 10") << EQ_TK4 << "10" << QStringList{"3", "10", "7"};
        QTest::newRow("TK9 moves to 247") << EQ_TK9 << "247" << QStringList{"3", "5", "247"};
    }

    void addressColumn_showsTheConfiguredAddresses()
    {
        QFETCH(int, device);
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        // Reads the cells anew at each call, so the same lambda serves before and after the
        // change.
        const auto addressColumn = [this] { return QStringList{text(0, 0), text(1, 0), text(2, 0)}; };
        m_app->Show_Config_Time();
        QCOMPARE(addressColumn(), (QStringList{"3", "5", "7"}));

        m_app->Show_Tela_Configuracao(device);
        QSpinBox *address = m_app->App_Config->spinBoxAddress;
        address->setFocus();
        // Selecting the old number makes the typed digits replace it. Without this they would be
        // added to it, and typing 1 over address 3 would give a two-digit number.
        address->selectAll();
        QTest::keyClicks(address, typed);
        QTest::mouseClick(m_app->App_Config->pushButtonExit, Qt::LeftButton);
        QVERIFY(!m_app->Tela_App_Config->isVisible());

        QVERIFY(m_app->Config_Time->isVisible());
        // The window was not reopened at this point, so the new address must have reached the open
        // table when the dialog was left.
        QCOMPARE(addressColumn(), shown);
        // Reopening keeps them; nothing of the user's was applied on the way.
        ConsoleCapture console;
        m_app->Show_Config_Time();
        QCOMPARE(addressColumn(), shown);
        QVERIFY(pollLines(console).isEmpty());
    }

    void editing_appliesSecondsToTheRelaysEntries_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QStringList>("lines");

        for (const QByteArray &locale : settingsLocales()) {
            // Starts a data row with the locale already streamed in and returns it, so the calls
            // below supply the remaining six values in the order of the columns.
            const auto row = [&locale](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", locale.constData(), name) << locale;
            };
            row("TK4 inter msg 50") << 1 << 3 << "50" << "50" << 0.05
                                     << QStringList{"linha: 1, Coluna: 3, Valor: 0.05"};
            // The cell shows whole milliseconds; the pause keeps the fraction.
            row("TK3 inter msg 20.7") << 0 << 3 << "20.7" << "20" << 0.0207
                                       << QStringList{"linha: 0, Coluna: 3, Valor: 0.02",
                                                      "linha: 0, Coluna: 3, Valor: 0.0207"};
            // The comma row expects the same as the row with a point: the cell shows 20 and the
            // slice holds 0.0207. Two lines are printed, first 0.02 for the whole milliseconds and
            // then 0.0207, the value that stays in force. The order of the two matters to the
            // comparison.
            row("TK3 inter msg 20,7 with a comma") << 0 << 3 << "20,7" << "20" << 0.0207
                                                    << QStringList{"linha: 0, Coluna: 3, Valor: 0.02",
                                                                   "linha: 0, Coluna: 3, Valor: 0.0207"};
            row("TK9 timeout 1500") << 2 << 2 << "1500" << "1500" << 1.5
                                     << QStringList{"linha: 2, Coluna: 2, Valor: 1.5"};
            row("TK3 inter device 250") << 0 << 4 << "250" << "250" << 0.25
                                         << QStringList{"linha: 0, Coluna: 4, Valor: 0.25"};
            row("TK4 inter device 1000") << 1 << 4 << "1000" << "1000" << 1.0
                                          << QStringList{"linha: 1, Coluna: 4, Valor: 1.0"};
            row("TK4 inter msg 0 is no pause") << 1 << 3 << "0" << "0" << 0.0
                                                << QStringList{"linha: 1, Coluna: 3, Valor: 0.0"};
            // This row and the two after it sit exactly on a limit, 60000 ms for the pause and 50
            // and 10000 ms for the time-out, and all three are accepted.
            row("TK9 inter device at its longest") << 2 << 4 << "60000" << "60000" << 60.0
                                                    << QStringList{"linha: 2, Coluna: 4, Valor: 60.0"};
            row("TK3 timeout at its shortest") << 0 << 2 << "50" << "50" << 0.05
                                                << QStringList{"linha: 0, Coluna: 2, Valor: 0.05"};
            row("TK4 timeout at its longest") << 1 << 2 << "10000" << "10000" << 10.0
                                               << QStringList{"linha: 1, Coluna: 2, Valor: 10.0"};
        }
    }

    void editing_appliesSecondsToTheRelaysEntries()
    {
        QFETCH(QByteArray, locale);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(double, seconds);
        QFETCH(QStringList, lines);
        NumericLocale inLocale(locale);
        QVERIFY2(inLocale.ok(), "locale missing: tools/install-deps.sh generates pt_BR.UTF-8");
        m_app->Show_Config_Time();
        // Capturing starts after the window is filled, so the lines compared below come from the
        // edit alone.
        ConsoleCapture console;
        type(row, column, typed);
        QVERIFY(!shownMessageBox());
        QCOMPARE(text(row, column), shown);
        QCOMPARE(pollLines(console), lines);
        // One comparison covers the relay's whole slice, because entries that differ would give
        // NaN. The table holds seconds, so 1500 typed as a time-out is expected as 1.5.
        QCOMPARE(sliceValue(row, column), seconds);
        // The other relays keep their values.
        for (int other = 0; other < 3; ++other) {
            if (other == row)
                continue;
            // These are the values after a reset: 2 ms between messages, 500 ms between devices
            // and NaN for the time-out. NaN needs the explicit test in the next check because ==
            // is false for it.
            const double expected = column == 2 ? std::nan("") : column == 3 ? 0.002 : 0.5;
            const double got = sliceValue(other, column);
            QVERIFY2(got == expected || (std::isnan(got) && std::isnan(expected)), qPrintable(QString::number(got)));
        }
    }

    // A text that is no number, or one outside the column's range, is
    // refused with the range; the cell shows the value in force again and
    // nothing is applied or printed.
    void editing_outsideTheRangeIsRefused_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        // This is the TK4 cell's text after the refusal: 20 from the pause set at the start of the
        // test, 500 and 1000 from the defaults.
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("message");

        const QString timeOut = "TimeOut (ms): informe um valor entre 50 e 10000 ms.";
        const QString interMsg = "Inter Msg (ms): informe um valor entre 0 e 60000 ms.";
        const QString interDevice = "Inter Device (ms): informe um valor entre 0 e 60000 ms.";
        for (const QByteArray &locale : settingsLocales()) {
            const auto row = [&locale](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", locale.constData(), name) << locale;
            };
            row("inter msg of 99999999999 ms") << 3 << "99999999999" << "20" << interMsg;
            // Just half a millisecond too long. Cutting the fraction first would give 60000, which
            // is allowed, so the range has to be checked on the number as typed. The row with -0,5
            // does the same at the lower end, where cutting would give 0.
            row("inter msg just above a minute") << 3 << "60000,5" << "20" << interMsg;
            row("negative inter msg") << 3 << "-1" << "20" << interMsg;
            row("inter msg that is no number") << 3 << "abc" << "20" << interMsg;
            row("empty inter msg") << 3 << "" << "20" << interMsg;
            row("inter msg with a thousands separator") << 3 << "1.000,5" << "20" << interMsg;
            row("inter device of an hour") << 4 << "3600000" << "500" << interDevice;
            row("inter device that is no number") << 4 << "abc" << "500" << interDevice;
            row("negative inter device") << 4 << "-0,5" << "500" << interDevice;
            row("timeout below 50 ms") << 2 << "49" << "1000" << timeOut;
            row("timeout above 10 s") << 2 << "10001" << "1000" << timeOut;
            row("timeout that is no number") << 2 << "abc" << "1000" << timeOut;
        }
    }

    void editing_outsideTheRangeIsRefused()
    {
        QFETCH(QByteArray, locale);
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, message);
        NumericLocale inLocale(locale);
        QVERIFY2(inLocale.ok(), "locale missing: tools/install-deps.sh generates pt_BR.UTF-8");
        // A pause other than the default of 0.002 shows that the refused cell gets its text from
        // the value in force and not from a constant.
        Configura_Sleep_TK4(0.02);
        m_app->Show_Config_Time();
        ConsoleCapture console;
        type(1, column, typed);

        QMessageBox *box = shownMessageBox();
        QVERIFY(box);
        QCOMPARE(box->text(), message);
        QCOMPARE(text(1, column), shown);
        // A refused edit writes nothing to the slice, so the time-out is still NaN and the two
        // pauses keep 0.02 and 0.5.
        QVERIFY(std::isnan(sliceValue(1, 2)));
        QCOMPARE(sliceValue(1, 3), 0.02);
        QCOMPARE(sliceValue(1, 4), 0.5);
        QCOMPARE(pollLines(console), QStringList());

        // A time-out accepted earlier is the one put back.
        acknowledgeMessageBoxes();
        // The restored time-out must follow accepted edits: after 700 is taken, a refused text
        // brings back 700 and not the initial 1000, and the slice holds 0.7. The second refusal
        // opens another box, which cleanup() acknowledges.
        if (column == 2) {
            type(1, 2, "700");
            type(1, 2, typed);
            QCOMPARE(text(1, 2), QString("700"));
            QCOMPARE(sliceValue(1, 2), 0.7);
        }
    }

    // The cells show the pauses held in the register table as whole
    // milliseconds, the same ones that were typed.
    void opening_showsThePausesInWholeMilliseconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("shown");
        // The rows pull in two directions. 0.0207 s must show 20, so rounding to the nearest
        // millisecond would be wrong. But a product such as 1.001 * 1000 can land just below the
        // whole number in binary floating point, where plain truncation would show 1000 instead of
        // 1001.
        QTest::newRow("default 2 ms") << 0.002 << "2";
        QTest::newRow("fraction cut off") << 0.0207 << "20";
        QTest::newRow("1001 ms") << 1.001 << "1001";
        QTest::newRow("1003 ms") << 1.003 << "1003";
        QTest::newRow("57 ms") << 0.057 << "57";
        QTest::newRow("59999 ms") << 59.999 << "59999";
        QTest::newRow("no pause") << 0.0 << "0";
    }

    void opening_showsThePausesInWholeMilliseconds()
    {
        QFETCH(double, seconds);
        QFETCH(QString, shown);
        // The same duration goes into two different fields of two relays, so one data row tests
        // both pause columns, cell (1, 3) and cell (2, 4).
        Configura_Sleep_TK4(seconds);
        Configura_InterDevice_TK9(seconds);
        m_app->Show_Config_Time();
        QCOMPARE(text(1, 3), shown);
        QCOMPARE(text(2, 4), shown);
    }

    void reopening_reloadsThePausesAndBindsOnce()
    {
        ConsoleCapture console;
        m_app->Show_Config_Time();
        // This edit prints a line of its own, which is why the capture is cleared before the
        // window is opened again.
        type(2, 2, "700");
        // The pauses are changed behind the open window's back; the second opening has to fetch 10
        // and 125 from the register table.
        Configura_Sleep_TK3(0.01);
        Configura_InterDevice_TK9(0.125);
        console.clear();
        m_app->Show_Config_Time();
        QVERIFY(pollLines(console).isEmpty());  // reloading is no edit
        QCOMPARE(text(0, 3), QString("10"));
        QCOMPARE(text(2, 4), QString("125"));
        QCOMPARE(text(2, 2), QString("700"));  // the time-out column keeps what was typed

        type(1, 3, "40");
        // Exactly one line is expected. If the second opening had connected the edit handler
        // again, the same edit would be printed twice.
        QCOMPARE(pollLines(console), QStringList{"linha: 1, Coluna: 3, Valor: 0.04"});
    }

    void shortestRealText_readsLikeTheConsole_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // Whole values keep ".0", and a fraction gets the fewest digits that identify it, so
        // 0.0207 shows no trailing rounding digits. Very small values switch to an exponent of at
        // least two digits, as in "1e-05".
        QTest::newRow("whole") << 1.0 << "1.0";
        QTest::newRow("half") << 0.5 << "0.5";
        QTest::newRow("two hundredths") << 0.02 << "0.02";
        QTest::newRow("typed fraction") << 0.0207 << "0.0207";
        QTest::newRow("thousand seconds") << 1000.0 << "1000.0";
        QTest::newRow("negative") << -0.25 << "-0.25";
        QTest::newRow("tiny") << 0.00001 << "1e-05";
        QTest::newRow("zero") << 0.0 << "0.0";
    }

    void shortestRealText_readsLikeTheConsole()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        // The local text hides the member function of the same name, so this compares with the
        // fetched column and not with a table cell.
        QCOMPARE(shortestRealText(value), text);
    }

private:
    // Created in init() and deleted in cleanup(), so no window or cell text carries over to the
    // next test.
    VisualizerApp *m_app = nullptr;
};

QTEST_MAIN(TestPollTime)
#include "tst_poll_time.moc"

#include <QtTest>

#include <QMainWindow>
#include <QTableWidget>

#include "Console.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"
#include "RealText.h"
#include "VisualizerApp.h"
#include "ui_Config_Time_Pull.h"

namespace {

struct Slice {
    int first;
    int last;
};
const Slice kSlices[] = {{Read_TK3, Read_TK3_FIRMWARE}, {Read_TK4, Read_TK4_FIRMWARE}, {Read_TK9, Read_TK9_ST_FALHA}};

// The one value a field holds across a relay's slice, or NaN when the
// entries disagree.
double sliceValue(int row, int column)
{
    double value = 0;
    for (int i = kSlices[row].first; i <= kSlices[row].last; ++i) {
        const Read_Registro_Dic &e = Read_Registro_RS485[static_cast<std::size_t>(i)];
        const double v = column == 2 ? e.TimeOut.load() : column == 3 ? e.Sleep.load() : e.InterDevice.load();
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
    QString text(int row, int column) const { return table()->item(row, column)->text(); }
    void type(int row, int column, const QString &typed)
    {
        table()->setCurrentCell(row, column);
        table()->item(row, column)->setText(typed);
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
        const QStringList addresses = {"03", "04", "05"};
        const QStringList names = {"Relé de Proteção Térmica TK3", "Relé de Proteção Térmica TK4", "Relé de Proteção Térmica TK9"};
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(QStringList({text(r, 0), text(r, 1), text(r, 2), text(r, 3), text(r, 4)}),
                     (QStringList{addresses[r], names[r], "1000", "2", "500"}));
            QVERIFY(!(table()->item(r, 0)->flags() & Qt::ItemIsEditable));
            QVERIFY(!(table()->item(r, 1)->flags() & Qt::ItemIsEditable));
            for (int c : {2, 3, 4}) {
                QVERIFY(table()->item(r, c)->flags() & Qt::ItemIsEditable);
                QCOMPARE(table()->item(r, c)->textAlignment(), int(Qt::AlignCenter));
            }
        }
    }

    void editing_appliesSecondsToTheRelaysEntries_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("TK4 inter msg 50") << 1 << 3 << "50" << "50" << 0.05
                                          << QStringList{"linha: 1, Coluna: 3, Valor: 0.05"};
        // The cell shows whole milliseconds; the pause keeps the fraction.
        QTest::newRow("TK3 inter msg 20.7") << 0 << 3 << "20.7" << "20" << 0.0207
                                            << QStringList{"linha: 0, Coluna: 3, Valor: 0.02",
                                                           "linha: 0, Coluna: 3, Valor: 0.0207"};
        QTest::newRow("TK9 timeout 1500") << 2 << 2 << "1500" << "1500" << 1.5
                                          << QStringList{"linha: 2, Coluna: 2, Valor: 1.5"};
        QTest::newRow("TK3 inter device 250") << 0 << 4 << "250" << "250" << 0.25
                                              << QStringList{"linha: 0, Coluna: 4, Valor: 0.25"};
        QTest::newRow("TK4 inter device 1000") << 1 << 4 << "1000" << "1000" << 1.0
                                               << QStringList{"linha: 1, Coluna: 4, Valor: 1.0"};
    }

    void editing_appliesSecondsToTheRelaysEntries()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(double, seconds);
        QFETCH(QStringList, lines);
        m_app->Show_Config_Time();
        ConsoleCapture console;
        type(row, column, typed);
        QCOMPARE(text(row, column), shown);
        QCOMPARE(pollLines(console), lines);
        QCOMPARE(sliceValue(row, column), seconds);
        // The other relays keep their values.
        for (int other = 0; other < 3; ++other) {
            if (other == row)
                continue;
            const double expected = column == 2 ? std::nan("") : column == 3 ? 0.002 : 0.5;
            const double got = sliceValue(other, column);
            QVERIFY2(got == expected || (std::isnan(got) && std::isnan(expected)), qPrintable(QString::number(got)));
        }
    }

    void editing_withNoNumber_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("shown");
        QTest::newRow("timeout keeps the text") << 2 << "abc";
        QTest::newRow("inter msg puts the pause back") << 3 << "20";
        QTest::newRow("inter device keeps the text") << 4 << "abc";
    }

    void editing_withNoNumber()
    {
        QFETCH(int, column);
        QFETCH(QString, shown);
        Configura_Sleep_TK4(0.02);
        m_app->Show_Config_Time();
        ConsoleCapture console;
        type(1, column, "abc");
        QCOMPARE(text(1, column), shown);
        QVERIFY(std::isnan(sliceValue(1, 2)));
        QCOMPARE(sliceValue(1, 3), 0.02);
        QCOMPARE(sliceValue(1, 4), 0.5);
        // Only the put-back value is re-applied, unchanged.
        const QStringList expected = column == 3 ? QStringList{"linha: 1, Coluna: 3, Valor: 0.02",
                                                               "linha: 1, Coluna: 3, Valor: 0.02"}
                                                 : QStringList{};
        QCOMPARE(pollLines(console), expected);
    }

    void reopening_reloadsThePausesAndBindsOnce()
    {
        ConsoleCapture console;
        m_app->Show_Config_Time();
        type(2, 2, "700");
        Configura_Sleep_TK3(0.01);
        Configura_InterDevice_TK9(0.125);
        console.clear();
        m_app->Show_Config_Time();
        QVERIFY(pollLines(console).isEmpty());  // reloading is no edit
        QCOMPARE(text(0, 3), QString("10"));
        QCOMPARE(text(2, 4), QString("125"));
        QCOMPARE(text(2, 2), QString("700"));  // the time-out column keeps what was typed

        type(1, 3, "40");
        QCOMPARE(pollLines(console), QStringList{"linha: 1, Coluna: 3, Valor: 0.04"});
    }

    void shortestRealText_readsLikeTheConsole_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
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
        QCOMPARE(shortestRealText(value), text);
    }

private:
    VisualizerApp *m_app = nullptr;
};

QTEST_MAIN(TestPollTime)
#include "tst_poll_time.moc"

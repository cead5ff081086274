// "Configuração → Procurar relés…": the search on its own thread against the
// relay simulator, Cancelar, a port the polling holds, and what "Usar os
// ajustes encontrados" puts into the relay addresses and the port settings.
#include <QtTest>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>

#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "RelayScanDialog.h"
#include "RelaySimProcess.h"
#include "VisualizerApp.h"

namespace {

// Limit for one whole search. The wait that uses it polls and ends as soon as the search does, so
// a generous value costs time only when a test fails.
constexpr int kScanMs = 60000;

// Keeps the row order, so comparing the result also checks the order in which the relays are
// listed.
QStringList texts(const QListWidget *list)
{
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

} // namespace

class RelayScanDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function. The port settings are shared by the whole process and the
    // first test changes them, so without the reset its addresses and baud rate would carry over.
    void init() { Conf_Port_Comm().reset(); }

    void findsAndUsesWhatItFound()
    {
        // Declared before the dialog and so destroyed after it: the line outlives whatever the
        // dialog still does with it.
        relaysim::Process sim;
        QVERIFY(sim.start({"--tk3", "12", "--tk4", "40", "--tk9", "200", "--baud", "19200", "--parity", "none",
                           "--stop-bits", "1", "--no-drift"}));
        // The callback tells whether the polling holds the port; false lets the search start.
        RelayScanDialog dialog([] { return false; });
        RelayScanner::Options search;
        // With two baud rates this makes 12 address and rate pairs per framing. Only 12, 40 and
        // 200 at 19200 can answer; 3, 5 and 7 are empty here.
        search.addresses = {3, 5, 7, 12, 40, 200};
        search.bauds = {9600, 19200};
        search.timeout = 0.06;
        dialog.setSearch(search);
        dialog.portField()->setText(sim.line());
        dialog.show();
        QVERIFY(!dialog.useButton()->isEnabled());
        QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
        // Already true when the click returns, so the wait below cannot pass before the search has
        // begun.
        QVERIFY(dialog.running());
        // The wait keeps the event loop turning, which the dialog needs to receive what the search
        // thread queues for it.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.running(), kScanMs);
        QCOMPARE(texts(dialog.list()), (QStringList{"TK3 endereço 12 19200 8N1", "TK4 endereço 40 19200 8N1",
                                                    "TK9 endereço 200 19200 8N1"}));
        QCOMPARE(dialog.stateLabel()->text(), QStringLiteral("3 relé(s) encontrado(s)."));
        QVERIFY(dialog.useButton()->isEnabled());

        QTest::mouseClick(dialog.useButton(), Qt::LeftButton);
        const PortCommSettings::Values v = Conf_Port_Comm().get();
        QCOMPARE(QString::fromStdString(v.PortSerial), sim.line());
        QVERIFY(v.SerialEnable);
        QCOMPARE(v.BaudRate, 19200);
        // Parity and stop bits are stored as codes, not counts: one stop bit is 0.
        QCOMPARE(v.Paridade, 2);  // none
        QCOMPARE(v.StopBits, 0);  // one
        QCOMPARE(v.AddressTK3, 12);
        QCOMPARE(v.AddressTK4, 40);
        QCOMPARE(v.AddressTK9, 200);
        // The polling reads the relays at their new addresses.
        QCOMPARE(Read_Registro_RS485[relayTK3().firstIndex].Address.load(), 12);
        QCOMPARE(Read_Registro_RS485[relayTK9().firstIndex].Address.load(), 200);
    }

    void cancelEndsTheSearch()
    {
        relaysim::Process sim;
        QVERIFY(sim.start({"--silent", "ALL"}));
        RelayScanDialog dialog([] { return false; });
        dialog.portField()->setText(sim.line());
        dialog.show();
        QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
        QVERIFY(dialog.cancelButton()->isEnabled());
        // Lets the search get under way. It must outlast this pause, or there would be nothing
        // left to cancel.
        QTest::qWait(300);
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.running(), 5000);
        QCOMPARE(dialog.stateLabel()->text(), QStringLiteral("Busca cancelada."));
        QVERIFY(dialog.list()->count() == 0);
        QVERIFY(!dialog.useButton()->isEnabled());
    }

    void aPortThePollingHoldsIsNotSearched()
    {
        // The path does not exist either, so the message checked below shows that the refusal came
        // from the callback and not from a failed open.
        RelayScanDialog dialog([] { return true; });
        dialog.portField()->setText(QStringLiteral("/dev/nao-existe-tty"));
        QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
        // Checked without waiting: the refusal happens within the click.
        QVERIFY(!dialog.running());
        QVERIFY2(dialog.stateLabel()->text().contains(QStringLiteral("pare-a")), qPrintable(dialog.stateLabel()->text()));
    }

    void aPortThatDoesNotOpen()
    {
        RelayScanDialog dialog([] { return false; });
        dialog.portField()->setText(QStringLiteral("/dev/nao-existe-tty"));
        QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
        // Here the callback allows the start, so the failure may arrive only after the click has
        // returned.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.running(), 5000);
        QVERIFY2(dialog.stateLabel()->text().startsWith(QStringLiteral("A porta não abre")),
                 qPrintable(dialog.stateLabel()->text()));
    }

    void theMainWindowMenuOpensIt()
    {
        VisualizerApp app;
        app.show_tela_escolha();
        auto *action = app.tela_escolha->findChild<QAction *>(QStringLiteral("action_Procurar_Reles"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("&Procurar relés…"));
        action->trigger();
        QVERIFY(app.relayScanDialog());
        QVERIFY(app.relayScanDialog()->isVisible());
        app.relayScanDialog()->close();
        // The pointer may be cleared only once the event loop runs again, hence a wait and not a
        // plain check.
        QTRY_VERIFY(!app.relayScanDialog());
        app.tela_escolha->close();
    }
};

// Widgets need the QApplication this macro creates; the guiless variant would abort at the first
// one.
QTEST_MAIN(RelayScanDialogTest)
#include "tst_relay_scan_dialog.moc"

/*
 * Drives the main window through its widgets: each test fires a button or menu entry by object
 * name and checks which windows, flags or URLs result. A new VisualizerApp is built around a bus
 * that answers at once and torn down again for each test or data row, so no window or selection
 * carries over. Most cases go through fire() for the click; the window test then compares
 * snapshots of the visible top-level widgets. Polling runs on the application's thread pool, so
 * its effects are waited for, and the pool must be idle before the application is deleted.
 */
#include <QtTest>

#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QThreadPool>
#include <QUrl>

#include <atomic>

#include "Console.h"
#include "Defaut_Setup.h"
#include "MakerInfo.h"
#include "Mapa_RS485.h"
#include "VisualizerApp.h"
#include "ui_Tela_Inic_V1_0.h"

namespace {

// A bus that opens and answers every read, for Play from the menu.
class AnsweringBus : public ModbusBus
{
public:
    // Atomic because the polling on the thread pool increments the counters while the test thread
    // reads them.
    std::atomic<int> opens{0};
    std::atomic<int> reads{0};

    bool Open_Port_Serial() override { return true; }
    bool conect_Serial() override
    {
        // Only the connect step counts as an opening; Open_Port_Serial leaves the counter alone,
        // so one connection is not counted twice.
        ++opens;
        return true;
    }
    bool Open_Port_TCP(bool) override { return true; }
    bool isConnected() const override { return true; }
    // The unit address is ignored, so each relay gets the same answers.
    void config_Address_Read(int, double) override {}
    void config_Address_Write(int) override {}
    std::optional<int> readHoldingRegistersSingle(int) override
    {
        ++reads;
        return 0;
    }
    std::optional<std::vector<int>> readHoldingRegistersMultiple(int, int quantity) override
    {
        ++reads;
        // One zero per requested register: a quantity of 4 gives four zeros, so the caller finds
        // the length it asked for.
        return std::vector<int>(static_cast<std::size_t>(quantity), 0);
    }
    bool WriteSingleRegister(int, double) override { return true; }
    void Limpa_Buffer() override {}
};

// The top-level windows on screen.
QSet<QWidget *> shownWindows()
{
    // Being a set, it lets a test subtract an earlier snapshot and keep just the windows that have
    // appeared since.
    QSet<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            out.insert(w);
    }
    return out;
}

} // namespace

// Every button and menu command of the main window, used as the user uses
// them: a click on the button, or the menu opened from the menu bar and the
// entry clicked.
class TestMainWindowCommands : public QObject
{
    Q_OBJECT

public slots:
    // Stands in for the desktop's browser.
    void openUrl(const QUrl &url) { m_opened << url; }

private slots:
    // Fixes number and text formatting whatever the machine's language, before the first
    // VisualizerApp is built.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void init()
    {
        // The register tables, port settings and pending notice live outside VisualizerApp, so
        // deleting the application does not reset them. They are put back before the new one is
        // constructed.
        resetRegisterTables();
        Conf_Port_Comm().reset();
        supervisorio_Modbus().viewError(0);
        m_opened.clear();
        // Qt calls the handler by its slot name, so openUrl must remain a slot with exactly that
        // name. It is public because QtTest runs private slots as test functions. Both schemes are
        // caught so that neither reaches a real browser.
        QDesktopServices::setUrlHandler("https", this, "openUrl");
        QDesktopServices::setUrlHandler("http", this, "openUrl");
        m_app = new VisualizerApp;
        // With the timer stopped, what a test sees comes from the command it fired and not from a
        // periodic tick.
        m_app->timer->stop();
        m_app->setBusForTesting(&m_bus, nullptr);
        m_app->show_tela_escolha();
        // The clicks use widget coordinates, so the window has to be on screen before a test
        // starts.
        QVERIFY(QTest::qWaitForWindowExposed(m_app->tela_escolha));
    }

    void cleanup()
    {
        // Polling is told to end first and the pool is then waited for; deleting the application
        // earlier would leave a worker using freed objects.
        m_app->Set_Scan_Pause();
        QVERIFY(m_app->threadpool->waitForDone(30000));
        delete m_app;
        m_app = nullptr;
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
    }

    void command_opensItsWindow_data()
    {
        // The trigger is an object name for fire(); the window is either a relay's short name or a
        // window title, as windowNamed() resolves it.
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("window");
        QTest::newRow("TK3 button") << "Button_Start_TK3" << "TK3";
        QTest::newRow("TK3 product entry") << "action_Rele_TK3" << "TK3";
        QTest::newRow("TK4 button") << "Button_Start_TK4" << "TK4";
        QTest::newRow("TK4 product entry") << "action_Rele_TK4" << "TK4";
        QTest::newRow("TK9 button") << "Button_Start_TK9" << "TK9";
        QTest::newRow("TK9 product entry") << "action_Rele_TK9" << "TK9";
        QTest::newRow("configuration button") << "Button_Start_Config" << "Port Comm";
        QTest::newRow("Comunicação") << "action_Config" << "Port Comm";
        QTest::newRow("Time") << "actionTime" << "Conf Time";
        QTest::newRow("Status") << "actionStatus" << "Status";
        QTest::newRow("Mapa") << "actionMapa" << "Mapa Device";
        QTest::newRow("Sobre") << "actionSobre" << "Sobre";
    }

    // The command opens its window and no other.
    void command_opensItsWindow()
    {
        QFETCH(QString, trigger);
        QFETCH(QString, window);
        // Taken before the click because the main window is already visible: with {main} before
        // and {main, TK3} after, the difference is {TK3}.
        const QSet<QWidget *> before = shownWindows();
        QVERIFY(fire(trigger));
        QWidget *expected = windowNamed(window);
        QVERIFY(expected);
        QTRY_VERIFY_WITH_TIMEOUT(expected->isVisible(), 10000);
        QCOMPARE(shownWindows() - before, QSet<QWidget *>{expected});
    }

    // The communication dialog opened from the main window is the general
    // form, without a relay address.
    void configurationCommands_openTheGeneralForm_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("button") << "Button_Start_Config";
        QTest::newRow("Comunicação") << "action_Config";
    }

    void configurationCommands_openTheGeneralForm()
    {
        QFETCH(QString, trigger);
        QVERIFY(fire(trigger));
        QTRY_VERIFY(m_app->Tela_App_Config->isVisible());
        // The form is told apart by which of the two pointers is set after opening.
        QVERIFY(m_app->App_Config_TKs);
        QVERIFY(!m_app->App_Config);
    }

    // "Fechar" shows the pending communication notice, and with none pending
    // changes nothing and ends nothing.
    void fechar_showsOnlyAPendingNotice_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::newRow("notice pending") << true;
        QTest::newRow("nothing pending") << false;
    }

    void fechar_showsOnlyAPendingNotice()
    {
        QFETCH(bool, pending);
        supervisorio_Modbus().viewError(pending ? 1 : 0);
        const QSet<QWidget *> before = shownWindows();
        QVERIFY(fire("actionExit"));
        if (pending) {
            QTRY_VERIFY(m_app->Tela_Msg_Erro_ok->isVisible());
            // Showing the notice also consumes it, so a second "Fechar" would have nothing left to
            // show.
            QCOMPARE(supervisorio_Modbus().viewError(), 0);
        } else {
            // The absence of a window cannot be polled for, so a wrongly opened one gets 50 ms to
            // appear before the sets are compared.
            QTest::qWait(50);
            QCOMPARE(shownWindows(), before);
        }
        QVERIFY(m_app->tela_escolha->isVisible());
    }

    void homePage_opensTheMakersSite()
    {
        QVERIFY(fire("actionHome_Page"));
        // The list must hold exactly this one address; init() emptied it.
        QTRY_COMPARE(m_opened, QList<QUrl>{QUrl(QStringLiteral(TK_MAKER_WEBSITE))});
    }

    // Play, Pause and Stop from the "Run / Stop" menu drive the polling.
    void runStopMenu_drivesThePolling()
    {
        Ui_Maim_Mala_TK *ui = m_app->App_show;
        // Created before Play so that the "Pause!" text printed later is captured.
        ConsoleCapture console;

        QVERIFY(fire("action_Play"));
        QVERIFY(m_app->Set_Scan_Equipamento);
        QVERIFY(!ui->action_Play->isEnabled());
        QVERIFY(ui->action_Pause->isEnabled() && ui->action_Stop->isEnabled());
        // The flag and the menu states change with the click, but the reads happen on a pool
        // thread and need a timed wait.
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.reads > 0, 10000);
        QVERIFY(m_bus.opens > 0);

        QVERIFY(fire("action_Pause"));
        QVERIFY(!m_app->Set_Scan_Equipamento);
        QTRY_VERIFY_WITH_TIMEOUT(console.contains("Pause!"), 10000);
        // The first run must be over before its openings are counted, or a late one could pass for
        // the second run's.
        QVERIFY(m_app->threadpool->waitForDone(10000));
        QVERIFY(ui->action_Play->isEnabled());

        // Play again, then Stop: every relay is deselected.
        const int opensBefore = m_bus.opens;
        // Selects the TK3 so that its flag is true before Stop; the later check then proves that
        // Stop cleared it.
        m_app->setStatisticsSelection(EQ_TK3, true);
        QVERIFY(fire("action_Play"));
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.opens > opensBefore, 10000);
        QVERIFY(m_app->Set_Scan_Equipamento_TK3);
        QVERIFY(fire("action_Stop"));
        QVERIFY(!m_app->Set_Scan_Equipamento);
        QVERIFY(!m_app->Set_Scan_Equipamento_TK3 && !m_app->Set_Scan_Equipamento_TK4 && !m_app->Set_Scan_Equipamento_TK9);
        QVERIFY(!ui->action_Stop->isEnabled());
        QVERIFY(ui->action_Play->isEnabled());
        QVERIFY(m_app->threadpool->waitForDone(10000));
    }

    // F5, F6 and F7 are Play, Pause and Stop; the menu shows the key beside
    // the entry and the tooltip names it.
    void functionKeys_playPauseStop()
    {
        Ui_Maim_Mala_TK *ui = m_app->App_show;
        const struct {
            QAction *action;
            Qt::Key key;
        } keys[] = {{ui->action_Play, Qt::Key_F5}, {ui->action_Pause, Qt::Key_F6}, {ui->action_Stop, Qt::Key_F7}};
        // The expected tooltip text is derived from the key itself, for example "F5" for
        // Qt::Key_F5.
        for (const auto &k : keys) {
            QCOMPARE(k.action->shortcut(), QKeySequence(k.key));
            QVERIFY2(k.action->toolTip().contains(QKeySequence(k.key).toString()), qPrintable(k.action->toolTip()));
        }

        QMainWindow *main = m_app->tela_escolha;
        main->activateWindow();
        QApplication::setActiveWindow(main);
        // Qt delivers window shortcuts only to the active window, so without this wait the key
        // presses could be lost.
        QVERIFY(QTest::qWaitForWindowActive(main, 10000));
        QTest::keyClick(main, Qt::Key_F5);
        QVERIFY(m_app->Set_Scan_Equipamento);
        QVERIFY(!ui->action_Play->isEnabled());
        QTest::keyClick(main, Qt::Key_F6);
        QVERIFY(!m_app->Set_Scan_Equipamento);
        QVERIFY(m_app->threadpool->waitForDone(10000));
        QVERIFY(ui->action_Play->isEnabled());

        // Selected again for the same reason as in the menu test: F7 must have a relay to
        // deselect, which F6 is not checked for.
        m_app->setStatisticsSelection(EQ_TK3, true);
        QTest::keyClick(main, Qt::Key_F5);
        QVERIFY(m_app->Set_Scan_Equipamento);
        QTest::keyClick(main, Qt::Key_F7);
        QVERIFY(!m_app->Set_Scan_Equipamento);
        QVERIFY(!m_app->Set_Scan_Equipamento_TK3);
        QVERIFY(!ui->action_Stop->isEnabled());
        QVERIFY(m_app->threadpool->waitForDone(10000));
    }

private:
    // Clicks the main window's button of that name, or opens the menu that
    // holds the action of that name from the menu bar and clicks the entry.
    bool fire(const QString &name)
    {
        QMainWindow *main = m_app->tela_escolha;
        // Buttons are looked up first. True here means only that the click was sent; the caller
        // checks its effect.
        if (auto *button = main->findChild<QPushButton *>(name)) {
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        }
        QAction *action = main->findChild<QAction *>(name);
        if (!action)
            return false;
        QMenu *menu = nullptr;
        // An action may sit in several widgets, such as a toolbar and a menu; the cast keeps
        // menus, and the last one found wins.
        for (QWidget *w : action->associatedWidgets()) {
            if (auto *m = qobject_cast<QMenu *>(w))
                menu = m;
        }
        if (!menu)
            return false;
        QMenuBar *bar = main->menuBar();
        // The menu has to hang directly on the bar, since its title's position is looked up there.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        // Entry positions are used only once the popup is visible and laid out.
        if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 10000))
            return false;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        // A menu closes when an entry is taken. A disabled entry leaves it open, so the result is
        // false after the time-out.
        return QTest::qWaitFor([menu] { return !menu->isVisible(); }, 10000);
    }

    QWidget *windowNamed(const QString &title) const
    {
        QWidget *const windows[] = {m_app->Tela_App_TK3, m_app->Tela_App_TK4,     m_app->Tela_App_TK9,
                                    m_app->Tela_App_Config, m_app->Config_Time,   m_app->Tela_Status,
                                    m_app->Tela_Device_Mapa, m_app->Tela_Sobre};
        // Relay windows are found by short name, without relying on their titles.
        const QMap<QString, QWidget *> byName = {
            {"TK3", m_app->Tela_App_TK3}, {"TK4", m_app->Tela_App_TK4}, {"TK9", m_app->Tela_App_TK9}};
        if (byName.contains(title))
            return byName.value(title);
        for (QWidget *w : windows) {
            if (w->windowTitle() == title)
                return w;
        }
        // A null result makes the calling test fail at its QVERIFY.
        return nullptr;
    }

    VisualizerApp *m_app = nullptr;
    // Outlives each m_app, which is handed just a pointer to it. Its counters run on from test to
    // test, so a later run is measured against a count taken beforehand.
    AnsweringBus m_bus;
    QList<QUrl> m_opened;
};

QTEST_MAIN(TestMainWindowCommands)
#include "tst_main_window_commands.moc"

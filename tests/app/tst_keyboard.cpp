// The main window and the relay windows worked from the keyboard alone, as on
// a field laptop without a mouse: every menu and entry has its own mnemonic,
// Alt+letter and F10 open the menus (F5, F6 and F7 are in
// tst_main_window_commands, beside the menu's Play, Pause and Stop).
// Every key goes through real key events on the window.
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QThreadPool>

#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "VisualizerApp.h"

namespace {

// The letter after the single '&' of a menu text, lower case; a null
// character when there is none.
QChar mnemonicOf(const QString &text)
{
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return QChar();
}

// Every entry of a list has a mnemonic, and no two share one; the faults
// found, as the user would read them.
QStringList mnemonicFaults(const QString &where, const QList<QAction *> &actions)
{
    QStringList faults;
    QHash<QChar, QString> taken;
    for (QAction *action : actions) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        const QChar key = mnemonicOf(action->text());
        if (key.isNull()) {
            faults << QStringLiteral("%1: \"%2\" has no mnemonic").arg(where, action->text());
            continue;
        }
        if (taken.contains(key))
            faults << QStringLiteral("%1: \"%2\" and \"%3\" share %4").arg(where, taken[key], action->text(), key);
        taken.insert(key, action->text());
    }
    return faults;
}

// The popup open now, once it shows (the menu bar opens it on the next
// turn of the event loop).
QWidget *openedPopup()
{
    QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000);
    return QApplication::activePopupWidget();
}

void closePopups()
{
    while (QWidget *popup = QApplication::activePopupWidget()) {
        popup->close();
        QCoreApplication::processEvents();
    }
}

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT

    VisualizerApp *m_app = nullptr;

    QMainWindow *windowNamed(const QString &name) const
    {
        if (name == "main")
            return m_app->tela_escolha;
        if (name == "TK3")
            return m_app->Tela_App_TK3;
        if (name == "TK4")
            return m_app->Tela_App_TK4;
        return m_app->Tela_App_TK9;
    }

    bool activate(QMainWindow *window)
    {
        window->show();
        window->raise();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        return QTest::qWaitForWindowActive(window, 10000);
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void init()
    {
        resetRegisterTables();
        Conf_Port_Comm().reset();
        m_app = new VisualizerApp;
        m_app->timer->stop();
        m_app->show_tela_escolha();
        QVERIFY(QTest::qWaitForWindowExposed(m_app->tela_escolha));
    }

    void cleanup()
    {
        closePopups();
        m_app->Set_Scan_Pause();
        QVERIFY(m_app->threadpool->waitForDone(30000));
        delete m_app;
        m_app = nullptr;
    }

    void mnemonics_everyMenuAndEntryHasItsOwn_data()
    {
        QTest::addColumn<QString>("window");
        for (const char *name : {"main", "TK3", "TK4", "TK9"})
            QTest::newRow(name) << name;
    }

    void mnemonics_everyMenuAndEntryHasItsOwn()
    {
        QFETCH(QString, window);
        QMenuBar *bar = windowNamed(window)->menuBar();
        QStringList faults = mnemonicFaults(window + " menu bar", bar->actions());
        for (QAction *entry : bar->actions()) {
            if (QMenu *menu = entry->menu())
                faults += mnemonicFaults(window + " " + entry->text(), menu->actions());
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }

    // Alt and the letter open that menu; the letter of an entry then runs it.
    void altLetter_opensItsMenu_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("menu");
        QTest::newRow("main Alt+A") << "main" << int(Qt::Key_A) << "menuFile";
        QTest::newRow("main Alt+C") << "main" << int(Qt::Key_C) << "menuConfigure";
        QTest::newRow("main Alt+P") << "main" << int(Qt::Key_P) << "menuProduto";
        QTest::newRow("main Alt+R") << "main" << int(Qt::Key_R) << "menuRun_Stop";
        QTest::newRow("main Alt+U") << "main" << int(Qt::Key_U) << "menuAjuda";
        QTest::newRow("TK3 Alt+A") << "TK3" << int(Qt::Key_A) << "menuArquivo";
        QTest::newRow("TK3 Alt+M") << "TK3" << int(Qt::Key_M) << "menuComissionamento";
        QTest::newRow("TK4 Alt+C") << "TK4" << int(Qt::Key_C) << "menuConfig_TK4";
        QTest::newRow("TK9 Alt+A") << "TK9" << int(Qt::Key_A) << "menuArquivo_TK9";
        QTest::newRow("TK9 Alt+U") << "TK9" << int(Qt::Key_U) << "menuAjuda_TK9";
    }

    void altLetter_opensItsMenu()
    {
        QFETCH(QString, window);
        QFETCH(int, key);
        QFETCH(QString, menu);
        QMainWindow *w = windowNamed(window);
        QVERIFY(activate(w));
        QTest::keyClick(w, Qt::Key(key), Qt::AltModifier);
        QWidget *popup = openedPopup();
        QVERIFY(popup);
        QCOMPARE(popup->objectName(), menu);
    }

    void altLetterThenEntryLetter_runsTheEntry()
    {
        QMainWindow *main = m_app->tela_escolha;
        QVERIFY(activate(main));
        QTest::keyClick(main, Qt::Key_P, Qt::AltModifier);  // Produto
        QWidget *popup = openedPopup();
        QVERIFY(popup);
        QTest::keyClick(popup, Qt::Key_9);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->Tela_App_TK9->isVisible(), 5000);
    }

    void f10_opensTheFirstMenu_data() { mnemonics_everyMenuAndEntryHasItsOwn_data(); }

    void f10_opensTheFirstMenu()
    {
        QFETCH(QString, window);
        QMainWindow *w = windowNamed(window);
        QVERIFY(activate(w));
        QTest::keyClick(w, Qt::Key_F10);
        QWidget *popup = openedPopup();
        QVERIFY(popup);
        QCOMPARE(popup, w->menuBar()->actions().first()->menu());
        // The arrows go on to the next menu, as after Alt.
        QTest::keyClick(popup, Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activePopupWidget(),
                                  static_cast<QWidget *>(w->menuBar()->actions().at(1)->menu()), 5000);
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"

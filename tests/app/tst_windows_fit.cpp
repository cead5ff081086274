// Every window the program opens fits a field laptop's 1366x768 screen less
// its task bar: a window whose minimum is wider or taller puts its last
// controls (a sensor's simulator, the close button) off the screen, where no
// resize can bring them back. At QT_SCALE_FACTOR=2 the same limit is a
// 2560x1440 screen.
#include <QtTest>

#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMainWindow>
#include <QStatusBar>

#include <QAction>
#include <QApplication>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <set>

#include "Defaut_Setup.h"
#include "Historian.h"
#include "Mapa_RS485.h"
#include "VisualizerApp.h"

namespace {

const QSize kScreen(1366, 740);

using Opener = std::function<QWidget *(VisualizerApp *)>;

// A window a menu entry opens, not held by the application object: the
// relay window (or the main window, device 0) is shown first, the entry
// triggered, and the one top-level window that appeared is the one opened.
Opener byMenuEntry(int device, const char *action)
{
    return [device, action](VisualizerApp *a) -> QWidget * {
        QMainWindow *from = a->tela_escolha;
        if (device == EQ_TK3) {
            a->show_Tela_Scan_TK3();
            from = a->Tela_App_TK3;
        } else if (device == EQ_TK4) {
            a->show_Tela_Scan_TK4();
            from = a->Tela_App_TK4;
        } else if (device == EQ_TK9) {
            a->show_Tela_Scan_TK9();
            from = a->Tela_App_TK9;
        }
        std::set<QWidget *> before;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible())
                before.insert(w);
        }
        auto *entry = from->findChild<QAction *>(QString::fromLatin1(action));
        if (!entry)
            return nullptr;
        entry->trigger();
        QWidget *opened = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && !before.count(w)) {
                if (opened)
                    return nullptr;  // more than one: which is meant is unclear
                opened = w;
            }
        }
        return opened;
    };
}

} // namespace
Q_DECLARE_METATYPE(Opener)

class TestWindowsFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void init()
    {
        resetRegisterTables();
        Conf_Port_Comm().reset();
        QVERIFY(m_dir.isValid());
        m_historian = std::make_unique<history::Historian>(m_dir.path());
        m_app = new VisualizerApp;
        m_app->timer->stop();
        m_historian->attach(*m_app);
        m_app->show_tela_escolha();
        QVERIFY(QTest::qWaitForWindowExposed(m_app->tela_escolha));
    }

    void cleanup()
    {
        m_historian->detach();
        delete m_app;
        m_app = nullptr;
        m_historian.reset();
    }

    void everyWindow_fitsTheLaptopScreen_data()
    {
        QTest::addColumn<Opener>("open");
        auto row = [](const char *name, Opener open) { QTest::newRow(name) << open; };
        row("main window", [](VisualizerApp *a) -> QWidget * { return a->tela_escolha; });
        row("TK3", [](VisualizerApp *a) -> QWidget * { a->show_Tela_Scan_TK3(); return a->Tela_App_TK3; });
        row("TK4", [](VisualizerApp *a) -> QWidget * { a->show_Tela_Scan_TK4(); return a->Tela_App_TK4; });
        row("TK9", [](VisualizerApp *a) -> QWidget * { a->show_Tela_Scan_TK9(); return a->Tela_App_TK9; });
        row("Port Comm", [](VisualizerApp *a) -> QWidget * { a->Show_Tela_Configuracao(); return a->Tela_App_Config; });
        row("Port Comm TK3", [](VisualizerApp *a) -> QWidget * { a->Show_Tela_Configuracao(EQ_TK3); return a->Tela_App_Config; });
        row("Port Comm TK4", [](VisualizerApp *a) -> QWidget * { a->Show_Tela_Configuracao(EQ_TK4); return a->Tela_App_Config; });
        row("Port Comm TK9", [](VisualizerApp *a) -> QWidget * { a->Show_Tela_Configuracao(EQ_TK9); return a->Tela_App_Config; });
        row("Conf Time", [](VisualizerApp *a) -> QWidget * { a->Show_Config_Time(); return a->Config_Time; });
        row("status", [](VisualizerApp *a) -> QWidget * { a->Show_Tela_Status(); return a->Tela_Status; });
        row("status TK3", [](VisualizerApp *a) -> QWidget * { a->Show_Tela_TK3_Status(); return a->Tela_TK3_Status; });
        row("status TK4", [](VisualizerApp *a) -> QWidget * { a->Show_Tela_TK4_Status(); return a->Tela_TK4_Status; });
        row("status TK9", [](VisualizerApp *a) -> QWidget * { a->Show_Tela_TK9_Status(); return a->Tela_TK9_Status; });
        row("map", [](VisualizerApp *a) -> QWidget * { a->Show_Mapa_Device(); return a->Tela_Device_Mapa; });
        row("map TK3", [](VisualizerApp *a) -> QWidget * { a->Show_Mapa_TK3(); return a->Tela_TK3_Mapa; });
        row("map TK4", [](VisualizerApp *a) -> QWidget * { a->Show_Mapa_TK4(); return a->Tela_TK4_Mapa; });
        row("map TK9", [](VisualizerApp *a) -> QWidget * { a->Show_Mapa_TK9(); return a->Tela_TK9_Mapa; });
        row("write log", [](VisualizerApp *a) -> QWidget * { a->Show_Registro_Escritas(); return a->Tela_Registro_Escritas; });
        row("about", [](VisualizerApp *a) -> QWidget * { a->Sobre_Equipamento(); return a->Tela_Sobre; });
        row("trend, all relays", byMenuEntry(0, "actionTendencia"));
        row("event log", byMenuEntry(0, "actionRegistro_Eventos"));
        for (int device : {EQ_TK3, EQ_TK4, EQ_TK9}) {
            const char *model = device == EQ_TK3 ? "TK3" : device == EQ_TK4 ? "TK4" : "TK9";
            for (const char *entry : {"actionTendencia", "actionSolicitacao_Termica", "actionSalvar_Ajustes",
                                      "actionComparar_Ajustes", "actionRestaurar_Ajustes", "actionTeste_Protecao"})
                QTest::addRow("%s %s", model, entry) << byMenuEntry(device, entry);
        }
    }

    void everyWindow_fitsTheLaptopScreen()
    {
        QFETCH(Opener, open);
        QWidget *window = open(m_app);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // A window can be no smaller than its minimum, nor than its layout's
        // minimum: the larger of the three is what the screen must hold.
        QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
        if (window->layout())
            least = least.expandedTo(window->layout()->totalMinimumSize());
        const QString said = QStringLiteral("%1: %2x%3 > %4x%5")
                                 .arg(window->windowTitle())
                                 .arg(least.width())
                                 .arg(least.height())
                                 .arg(kScreen.width())
                                 .arg(kScreen.height());
        QVERIFY2(least.width() <= kScreen.width() && least.height() <= kScreen.height(), qPrintable(said));
        // Shown at its least size, its frame is on the screen too.
        window->resize(least);
        QTRY_VERIFY(window->frameGeometry().width() <= kScreen.width());
        QVERIFY2(window->frameGeometry().height() <= kScreen.height(), qPrintable(said));
    }

    // Why the link is down can be longer than the main window is wide: the
    // line is cut with "…" and does not widen the window, and a click on it
    // shows the whole text.
    void linkStatus_longerThanTheWindow_isCutAndShownWholeOnClick()
    {
        QString why = QStringLiteral("Sem comunicação desde 01/01/2027 03:00:00 — ");
        for (int k = 1; k <= 12; ++k)
            why += QStringLiteral("porta COM%1: dispositivo removido; ").arg(k);
        why += QStringLiteral("fim");
        QLabel *label = m_app->linkStatusLabel();
        label->setText(why);
        label->setVisible(true);
        QMainWindow *window = m_app->tela_escolha;
        QVERIFY(window->minimumSizeHint().width() <= kScreen.width());
        window->resize(800, window->height());
        QTRY_VERIFY(label->width() > 0);
        QVERIFY(label->width() < label->fontMetrics().horizontalAdvance(why));

        QTest::mouseClick(label, Qt::LeftButton);
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = window->findChild<QMessageBox *>("message_Texto_Inteiro")) && box->isVisible());
        QCOMPARE(box->text(), why);
        box->close();

        // A text that fits asks for no click.
        label->setText(QStringLiteral("On Line"));
        QTRY_VERIFY(!window->findChild<QMessageBox *>("message_Texto_Inteiro"));
        QTest::mouseClick(label, Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(!window->findChild<QMessageBox *>("message_Texto_Inteiro"));
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<history::Historian> m_historian;
    VisualizerApp *m_app = nullptr;
};

QTEST_MAIN(TestWindowsFit)
#include "tst_windows_fit.moc"

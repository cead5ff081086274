/*
 * Drives a VisualizerApp through its message windows, its About dialog and its web site action,
 * and checks what the user would see and what the console receives. A new application is built
 * before a test or data row and deleted after it, with the shared tables, port settings and error
 * flag reset first. The update tests talk to servers on the local machine and lend the application
 * a checker that lives on the test's stack, so they take it back before returning. Where a call
 * blocks in a dialog or a check, a timer started beforehand acts from inside it.
 */
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <qpa/qwindowsysteminterface.h>

#include "Defaut_Setup.h"
#include "MakerInfo.h"
#include "Mapa_RS485.h"
#include "Console.h"
#include "UpdateCheck.h"
#include "VisualizerApp.h"
#include "ui_Config_Port_TKs.h"
#include "ui_Menssagem_error.h"
#include "ui_Msg_Error_ok.h"
#include "ui_Sobre_Software.h"
#include "ui_Tela_Inic_V1_0.h"

// Receives the URLs the desktop service would have opened.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Kept in order of arrival, so one comparison with an expected list shows both which address
    // was asked for and how often.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by the name given to setUrlHandler, so it has to stay a slot
    // taking a single QUrl.
    void open(const QUrl &url) { urls << url; }
};

class TestMessagesAbout : public QObject
{
    Q_OBJECT

private:
    // Follows Qt's focus chain, which is a ring, past the widgets that do not accept focus by Tab.
    // If there is no other tab stop the walk comes back to its start and returns that same widget.
    static QWidget *nextTabStop(QWidget *from)
    {
        QWidget *w = from->nextInFocusChain();
        while (w != from && !(w->focusPolicy() & Qt::TabFocus))
            w = w->nextInFocusChain();
        return w;
    }

    // Counts exact matches only: the comparison yields 0 or 1, which is added up. A line with
    // extra text around the words does not count.
    int pauseErrorLines(const ConsoleCapture &console) const
    {
        int count = 0;
        for (const std::string &line : console.lines())
            count += line == "Pause Error!";
        return count;
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // Qt Test runs this before each test and each data row. The shared state is cleared before the
    // application is built, so that the constructor already meets the cleared state.
    void init()
    {
        resetRegisterTables();
        Conf_Port_Comm().reset();
        supervisorio_Modbus().viewError(0);
        m_app = new VisualizerApp;
        // A tick in the middle of a test could change what the windows show, so the periodic timer
        // is held still.
        m_app->timer->stop();
    }

    void cleanup()
    {
        delete m_app;
        m_app = nullptr;
    }

    void fechar_withNoPendingError_doesNothing()
    {
        m_app->show_tela_escolha();
        // Created after the choice window is shown, just ahead of the trigger, so that the lines
        // counted belong to the action under test.
        ConsoleCapture console;
        m_app->App_show->actionExit->trigger();
        QVERIFY(!m_app->Tela_Msg_Erro_ok->isVisible());
        QCOMPARE(pauseErrorLines(console), 0);
        QVERIFY(m_app->tela_escolha->isVisible());
    }

    // The scan start leaves the text and the pending flag; "Fechar" shows the
    // notice once and clears the flag.
    void fechar_withAPendingError_showsTheNoticeOnce()
    {
        m_app->show_tela_escolha();
        const QString text = " Erro de Comunicação \n Address: 192.168.1.160 \n Porta: 502 ";
        m_app->App_Error_ok->label_Msg->setText(text);
        supervisorio_Modbus().viewError(1);
        ConsoleCapture console;

        m_app->App_show->actionExit->trigger();
        QVERIFY(m_app->Tela_Msg_Erro_ok->isVisible());
        // The notice shows whatever text was left in the label beforehand; opening it must not
        // overwrite that text.
        QCOMPARE(m_app->App_Error_ok->label_Msg->text(), text);
        QCOMPARE(supervisorio_Modbus().viewError(), 0);
        QCOMPARE(pauseErrorLines(console), 1);

        QTest::mouseClick(m_app->App_Error_ok->pushButton_ok, Qt::LeftButton);
        QVERIFY(!m_app->Tela_Msg_Erro_ok->isVisible());
        // The flag went back to 0 on the first trigger, so this one takes the path with nothing
        // pending: no window, and the count of console lines stays at 1.
        m_app->App_show->actionExit->trigger();
        QVERIFY(!m_app->Tela_Msg_Erro_ok->isVisible());
        QCOMPARE(pauseErrorLines(console), 1);
    }

    void messageWindows_carryTheirTexts()
    {
        QCOMPARE(m_app->Tela_Error->windowTitle(), QString("Erro!!"));
        QCOMPARE(m_app->App_Error->label_2->text(), QString("Erro ao abrir a porta:\nDeseja reconfigurá-la?"));
        QCOMPARE(m_app->App_Error->label_2->font().family(), QString("Arial"));
        QVERIFY(m_app->App_Error->label_2->font().bold());
        // Fixes the tab order: pressing Tab on the No button leads to the Yes button.
        QCOMPARE(nextTabStop(m_app->App_Error->pushButton_Error_No), m_app->App_Error->pushButton_Error_Yes);
        QCOMPARE(m_app->Tela_Msg_Erro_ok->windowTitle(), QString("Erro"));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(m_app->Tela_Msg_Erro_ok->minimumSize(), m_app->Tela_Msg_Erro_ok->maximumSize());
        QVERIFY(m_app->App_Error_ok->label_Msg->text().isEmpty());
        QCOMPARE(m_app->App_Error_ok->pushButton_ok->text(), QString("Ok"));
    }

    void errorQuestion_noClosesIt_yesOpensTheGeneralDialog()
    {
        m_app->Show_Tela_Error_Comunicacao();
        QVERIFY(m_app->Tela_Error->isVisible());
        QTest::mouseClick(m_app->App_Error->pushButton_Error_No, Qt::LeftButton);
        QVERIFY(!m_app->Tela_Error->isVisible());

        m_app->Show_Tela_Error_Comunicacao();
        QTest::mouseClick(m_app->App_Error->pushButton_Error_Yes, Qt::LeftButton);
        QVERIFY(!m_app->Tela_Error->isVisible());
        QVERIFY(m_app->Tela_App_Config->isVisible());
        // Two forms could stand behind the configuration window. The pointer that is set and the
        // one that is null show which of them the Yes button built.
        QVERIFY(m_app->App_Config_TKs);
        QVERIFY(!m_app->App_Config);
    }

    void about_showsTheVersionAndTheMakersContacts_data()
    {
        QTest::addColumn<int>("device");
        // Code 0 stands for the program itself and the others for a relay model. All four rows
        // expect the same version and contact texts.
        QTest::newRow("program") << 0;
        QTest::newRow("TK3") << EQ_TK3;
        QTest::newRow("TK4") << EQ_TK4;
        QTest::newRow("TK9") << EQ_TK9;
    }

    void about_showsTheVersionAndTheMakersContacts()
    {
        QFETCH(int, device);
        m_app->Sobre_Equipamento(device);
        QVERIFY(m_app->Tela_Sobre->isVisible());
        QCOMPARE(m_app->Tela_Sobre->windowTitle(), QString("Sobre"));
        Ui_Tela_Sobre *ui = m_app->App_Sobre;
        QCOMPARE(ui->label_Versao_edit->text(), QString(": 1.0.0"));
        QCOMPARE(ui->label_email->text(), QString(TK_MAKER_EMAIL));
        // With this property set, QLabel passes a clicked link to the desktop service by itself,
        // so the href checked next is the address that would open.
        QVERIFY(ui->label_Web->openExternalLinks());
        QVERIFY(ui->label_Web->text().contains(QString("href=\"%1\"").arg(TK_MAKER_WEBSITE)));
        QCOMPARE(ui->label_Vesao->text(), QString("Versão: "));
        QTest::mouseClick(ui->pushButton_ok, Qt::LeftButton);
        QVERIFY(!m_app->Tela_Sobre->isVisible());
    }

    // The relay About runs its product's update check on the first request
    // only; the program's About never asks a server. A server that is down
    // (a port just released on 127.0.0.1) still lets the dialog open.
    void about_checksEachRelayProductOncePerRun()
    {
        // Counts the questions put to the user. Answering No keeps an unexpected question from
        // leading any further, and the count checked at the end still reveals it.
        struct NeverAsked : YesNoPrompt {
            int asked = 0;
            PromptAnswer ask(const QString &, const QString &) override
            {
                ++asked;
                return PromptAnswer::No;
            }
        } prompt;
        // Port 0 lets the system choose a free port. Its number has to be read before close(),
        // because a server that is not listening reports port 0.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString closed = QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
        probe.close();
        QStringList configsUsed;
        UpdateCheck::Environment env;
        // The name is noted before the settings are changed, so configsUsed gains one entry per
        // call. Only a copy is altered: it points at the closed port and waits at most 5 seconds.
        env.adjustConfig = [&](const UpdateConfig &config) {
            configsUsed << config.applicationName;
            UpdateConfig c = config;
            c.endpoints = QStringList{closed};
            c.httpTimeoutMs = 5000;
            return c;
        };
        UpdateCheck check(prompt, env);
        m_app->setUpdateCheck(&check);
        ConsoleCapture console;

        // Of these four requests the first is the program's own and the third repeats the TK4,
        // which leaves two checks: one for the TK4 and one for the TK9.
        m_app->Sobre_Equipamento();
        m_app->Sobre_Equipamento(EQ_TK4);
        m_app->Sobre_Equipamento(EQ_TK4);
        m_app->Sobre_Equipamento(EQ_TK9);
        // The checker is a local variable, while the application lives until cleanup(). Without
        // this the application would be left with a pointer to a destroyed object.
        m_app->setUpdateCheck(nullptr);

        QCOMPARE(configsUsed, (QStringList{"Rele_TK4", "Rele_TK4"}));  // TK4, then TK9 on the TK4 server
        // Both checks ran under the configuration name Rele_TK4, so configsUsed cannot tell the
        // products apart. The console lines name the product itself and can.
        int tk4Lines = 0, tk9Lines = 0;
        for (const std::string &line : console.lines()) {
            tk4Lines += QString::fromStdString(line).startsWith("no update for Rele_TK4: ") ? 1 : 0;
            tk9Lines += QString::fromStdString(line).startsWith("no update for Rele_TK9: ") ? 1 : 0;
        }
        QCOMPARE(tk4Lines, 1);
        QCOMPARE(tk9Lines, 1);
        QCOMPARE(prompt.asked, 0);
        QVERIFY(m_app->Tela_Sobre->isVisible());
        QCOMPARE(m_app->App_Sobre->label_Versao_edit->text(), QString(": 1.0.0"));
    }

    // A server that accepts and never answers (a firewall, a dead proxy) must
    // not freeze the windows: the About says it is checking, user input
    // queued by the window system reaches it while the check waits, and
    // Cancelar, Esc or closing the window end the check at once. The time-out
    // is long enough that a check ended by its expiry reads differently.
    void about_checkOnASilentServerKeepsTheWindowsAnsweringAndCanBeGivenUp_data()
    {
        QTest::addColumn<QString>("how");
        // The text picks the branch taken in the timer callback below; "close" is what falls
        // through to the last one.
        QTest::newRow("Cancelar clicked") << QStringLiteral("cancel");
        QTest::newRow("Esc pressed") << QStringLiteral("escape");
        QTest::newRow("window closed") << QStringLiteral("close");
    }
    void about_checkOnASilentServerKeepsTheWindowsAnsweringAndCanBeGivenUp()
    {
        QFETCH(QString, how);
        struct NeverAsked : YesNoPrompt {
            PromptAnswer ask(const QString &, const QString &) override { return PromptAnswer::No; }
        } prompt;
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        // The accepted sockets are collected and never written to, so the client stays connected
        // and waits for a reply.
        QList<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket *s = silent.nextPendingConnection())
                held << s;
        });
        UpdateCheck::Environment env;
        env.adjustConfig = [&](const UpdateConfig &config) {
            UpdateConfig c = config;
            c.endpoints = QStringList{QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort())};
            c.httpTimeoutMs = 8000;
            return c;
        };
        UpdateCheck check(prompt, env);
        m_app->setUpdateCheck(&check);
        ConsoleCapture console;
        Ui_Tela_Sobre *ui = m_app->App_Sobre;

        // Filled in by the timer callback and verified after the call returns, since a failing
        // QVERIFY inside the lambda would leave only the lambda and not the test.
        bool sawChecking = false, sawCancel = false, reachedBeforeEnd = false;
        // Has to be armed before Sobre_Equipamento(), which does not return while the check runs.
        // The callback is then delivered by the event loop that turns during the wait.
        QTimer::singleShot(50, this, [&] {
            sawChecking = check.isChecking() && m_app->Tela_Sobre->isVisible() && ui->label_Verificando->isVisible()
                          && ui->label_Verificando->text() == QStringLiteral("Verificando atualizações…");
            sawCancel = ui->pushButton_Cancelar->isVisible() && ui->pushButton_Cancelar->text() == "Cancelar";
            // Given to the window system's queue, as a real click or key is:
            // a loop that holds user input back would keep it until the end.
            QWindow *window = m_app->Tela_Sobre->windowHandle();
            if (how == QLatin1String("cancel")) {
                // The event goes to the native window and not to the button, so the button's
                // centre is converted to the window's coordinates.
                const QPoint at = ui->pushButton_Cancelar->mapTo(m_app->Tela_Sobre, ui->pushButton_Cancelar->rect().center());
                QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                    window, at, window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
                // The release reports no button as held any more, while the press reported the
                // left one. The button needs both events to count as clicked.
                QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                    window, at, window->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
            } else if (how == QLatin1String("escape")) {
                QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                    window, QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                    window, QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
            } else {
                // This way of ending the check is a direct call and does not pass through the
                // input queue.
                m_app->Tela_Sobre->close();
            }
            // Runs from the event loop after this callback has returned, and must still find the
            // check marked as running.
            QTimer::singleShot(0, this, [&] { reachedBeforeEnd = check.isChecking(); });
        });
        m_app->Sobre_Equipamento(EQ_TK4);  // returns once the check has ended
        m_app->setUpdateCheck(nullptr);

        QVERIFY(sawChecking);
        QVERIFY(sawCancel);
        QVERIFY(reachedBeforeEnd);
        QStringList lines;
        for (const std::string &line : console.lines())
            lines << QString::fromStdString(line);
        // A check that ran into its 8 second limit would not leave this line. On failure all
        // captured lines are printed, to show how it ended instead.
        QVERIFY2(lines.contains(QStringLiteral("update check of Rele_TK4 cancelled")), qPrintable(lines.join('\n')));
        QVERIFY(!ui->label_Verificando->isVisible());
        QVERIFY(!ui->pushButton_Cancelar->isVisible());
        // Cancelar gives up the check and leaves the About open, while Esc and closing the window
        // take the About away too.
        QCOMPARE(m_app->Tela_Sobre->isVisible(), how == QLatin1String("cancel"));
        // A check the user gave up still counts as made for this product.
        QVERIFY(check.hasChecked(Rele_TK4()));
        m_app->Tela_Sobre->close();
        // The sockets are children of the server, which is destroyed later, so deleting them here
        // is sound. If a check above fails first, the server deletes them.
        qDeleteAll(held);
    }

    void webSite_opensTheMakersAddress()
    {
        UrlRecorder recorder;
        // Handlers are registered per scheme, so it is taken from the address itself and the test
        // keeps working if the address changes its scheme.
        const QString scheme = QUrl(QStringLiteral(TK_MAKER_WEBSITE)).scheme();
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
        m_app->show_tela_escolha();
        m_app->App_show->actionHome_Page->trigger();
        // Done before the comparison, because a failing QCOMPARE returns at once and would leave
        // the service with a handler that no longer exists.
        QDesktopServices::unsetUrlHandler(scheme);
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl(QStringLiteral(TK_MAKER_WEBSITE))});
    }

    // Without a browser the service fails: a warning box tells the user and
    // the program goes on. The box is modal, so a timer reads and closes it.
    void webSite_withNoBrowser_showsTheOpenUrlWarning()
    {
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QSKIP("only the offscreen platform is known to have no browser");
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Repeats every 20 ms because the moment the box appears is not known. It must be running
        // before Abre_Web_site(), which blocks until the box is closed.
        QTimer poll;
        poll.setInterval(20);
        QElapsedTimer waited;
        waited.start();
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                if (box && box->isVisible()) {
                    // The box is read before done() ends its modal loop, since the caller may
                    // dispose of it afterwards.
                    title = box->windowTitle();
                    text = box->text();
                    icon = box->icon();
                    box->done(QMessageBox::Ok);
                    return;
                }
            }
            if (waited.elapsed() > 5000)  // never leave the test blocked
                QApplication::closeAllWindows();
        });
        poll.start();
        m_app->Abre_Web_site();
        poll.stop();
        // If no box ever appeared, the title is still empty and the test fails here.
        QCOMPARE(title, QString("Abrir site"));
        QCOMPARE(text, QString("Não foi possível abrir o site %1: nenhum navegador respondeu.").arg(TK_MAKER_WEBSITE));
        QCOMPARE(icon, QMessageBox::Warning);
    }

private:
    // Owned by the test class: set in init(), deleted and nulled in cleanup(), so no window state
    // passes from one test to the next.
    VisualizerApp *m_app = nullptr;
};

QTEST_MAIN(TestMessagesAbout)
#include "tst_messages_about.moc"

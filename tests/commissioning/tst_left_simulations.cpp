// A relay in temperature simulation does not see its real sensors: the
// program never ends with one left so without saying it, and a run that
// ended without undoing one (a crash, a power cut) is noticed by the next.
// Both are tried end to end against relay_sim, and the relay itself is read
// afterwards by mbpoll, with no code of ours on the line.
#include <QtTest>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include "CommissioningRig.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Mapa_RS485.h"
#include "ReadStamps.h"
#include "TestTemperatureLedger.h"
#include "WizardDriver.h"

using rig::LongMs;
using rig::valueAt;

namespace {

constexpr int TK3Slave = 3;
constexpr int TK4Slave = 5;

// Answers every message box the program shows with its button `answers`
// names for the box's object name (none named: Enter, the default), and
// keeps what each said.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(std::map<QString, QMessageBox::StandardButton> answers = {})
        : m_answers(std::move(answers))
    {
        m_poll.setInterval(20);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == m_last)
                return;
            m_last = box;
            seen[box->objectName()] = box->text() + "|" + box->informativeText();
            order << box->objectName();
            if (beforeAnswer)
                beforeAnswer(box);
            const auto answer = m_answers.find(box->objectName());
            if (answer != m_answers.end())
                QTest::mouseClick(box->button(answer->second), Qt::LeftButton);
            else
                QTest::keyClick(box, Qt::Key_Return);
        });
        m_poll.start();
    }

    std::map<QString, QString> seen;  // object name -> text|informative text
    QStringList order;
    std::function<void(QMessageBox *)> beforeAnswer;

private:
    std::map<QString, QMessageBox::StandardButton> m_answers;
    QPointer<QMessageBox> m_last;
    QTimer m_poll;
};

// The relay's own register, read by mbpoll on the line; -1 when it fails.
// A request the killed or ended program left on the line may still be
// answered first, and mbpoll takes any answer of the slave for its own: the
// first read clears the line, the second is the relay's value.
int relayRegister(const QString &line, int slave, int address)
{
    QTest::qWait(300);
    relaysim::mbpoll(relaysim::rtuArgs(line, slave, address));
    const relaysim::MbpollResult r = relaysim::mbpoll(relaysim::rtuArgs(line, slave, address));
    if (r.exitCode != 0 || !r.values.contains(address))
        qWarning("mbpoll: %s", qPrintable(r.output.right(200)));
    return r.exitCode == 0 ? r.values.value(address, -1) : -1;
}

} // namespace

class TestLeftSimulations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale::c());
        // Only the program's own quit ends the loop a test runs it in: a
        // quit left behind by the last window closing would end the next
        // test's question boxes at once.
        QApplication::setQuitOnLastWindowClosed(false);
        if (relaysim::mbpollPath().isEmpty())
            QSKIP("mbpoll is not installed");
    }
    void cleanup() { m_rig.stop(); }

    // Closing the main window while a guided test runs on the TK3 and the
    // TK4 window's simulator holds sensor 1: the question names both, and
    // once it is answered "Encerrar" both relays measure their own sensors
    // again before the program ends.
    void closingDuringATestAndASimulation_undoesBothBeforeTheEnd()
    {
        // As the program starts: its main window shown, every relay polled.
        QVERIFY(m_rig.start({"--no-drift", "--time-scale", "60"}, {EQ_TK3, EQ_TK4, EQ_TK9},
                            [](VisualizerApp &app) { app.show_tela_escolha(); }));
        const int tk3Index = Read_TK3_TEMP_S1;
        const int tk4Index = Read_TK4_TEMP_S1;
        const int tk3Measured = valueAt(tk3Index);
        const int tk4Measured = valueAt(tk4Index);

        // The TK4's simulator, ticked and typed into.
        m_rig.app->show_Tela_Scan_TK4();
        QMainWindow *tk4 = m_rig.app->Tela_App_TK4;
        auto *box = tk4->findChild<QCheckBox *>("checkBox_TK4_S1");
        auto *readout = tk4->findChild<QAbstractSpinBox *>("doubleSpinBox_TK4_SIM_S1");
        QVERIFY(box && readout);
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(readout->isEnabled());
        tk4->activateWindow();
        QApplication::setActiveWindow(tk4);
        QVERIFY(QTest::qWaitForWindowActive(tk4, 10000));
        QTest::mouseClick(readout->findChild<QLineEdit *>(), Qt::LeftButton);
        QTest::keyClick(readout, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(readout, Qt::Key_Delete);
        QTest::keyClicks(readout, "120");
        QTest::keyClick(readout, Qt::Key_Return);
        // Sent, and read back from the relay.
        QTRY_VERIFY_WITH_TIMEOUT(writeJournal().testTemperatureActive(Write_TK4_TEMP_S1)
                                     && !Write_Registro_RS485[Write_TK4_TEMP_S1].Flag,
                                 LongMs);
        const std::uint64_t reads = relayReadCount(tk4Index);
        QTRY_VERIFY_WITH_TIMEOUT(relayReadCount(tk4Index) > reads, LongMs);
        QCOMPARE(valueAt(tk4Index), 1200);

        // The guided test on the TK3, until the relay holds a test temperature.
        ProtectionTestWindow *w = rig::startThroughTheWizard(m_rig, EQ_TK3, {1});
        QVERIFY(w);
        QTRY_VERIFY_WITH_TIMEOUT(valueAt(tk3Index) > 500, LongMs);
        QVERIFY(w->test().running());

        BoxAnswerer answers({{"message_Encerrar", QMessageBox::Yes}});
        // Closed from the program's own event loop, which its quit ends (a
        // guard ends it otherwise).
        QTimer::singleShot(0, m_rig.app.get(), [this] { m_rig.app->tela_escolha->close(); });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
        guard.start(2 * LongMs);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY2(answers.seen.count("message_Encerrar"), qPrintable(answers.order.join(", ")));
        const QString question = answers.seen["message_Encerrar"];
        QVERIFY2(question.contains("O teste de proteção do TK3 está em andamento: será interrompido e a simulação "
                                   "desfeita antes de encerrar."),
                 qPrintable(question));
        QVERIFY2(question.contains("O TK4 está com temperatura de teste (S1)"), qPrintable(question));
        // Nothing left unconfirmed.
        QVERIFY2(!answers.seen.count("message_Simulacao_Nao_Desfeita"),
                 qPrintable(answers.seen["message_Simulacao_Nao_Desfeita"]));
        QCOMPARE(w->test().outcome(), ProtectionTest::Outcome::Aborted);
        QVERIFY2(w->test().undoConfirmed(), qPrintable(w->test().undoResult()));
        QVERIFY(!writeJournal().testTemperatureActive(Write_TK3_TEMP_S1));
        QVERIFY(!writeJournal().testTemperatureActive(Write_TK4_TEMP_S1));

        // The program is gone; the relays, read by another master, measure.
        m_rig.app.reset();
        QCOMPARE(relayRegister(m_rig.line(), TK3Slave, Address_TK3_TEMP_S1), tk3Measured);
        QCOMPARE(relayRegister(m_rig.line(), TK4Slave, Address_TK4_TEMP_S1), tk4Measured);
    }

    // A run killed with a test temperature in the TK3: the relay stays in
    // simulation, and the next start, from the ledger that run left, says so
    // in the relay's window and asks to end it (Enter: yes) as soon as the
    // relay answers; then the relay measures again.
    void aKilledRun_theNextStartNamesTheRelayAndEndsItsSimulation()
    {
        QTemporaryDir dir;
        const QString ledgerPath = dir.filePath("temperaturas_de_teste.json");
        QVERIFY(m_rig.startSimulator({"--no-drift"}));
        const int index = Read_TK3_TEMP_S1;
        const int measured = relayRegister(m_rig.line(), TK3Slave, Address_TK3_TEMP_S1);
        QVERIFY(measured >= 0 && measured < 500);

        QProcess crashed;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        crashed.setProcessEnvironment(env);
        crashed.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        crashed.start(LEFT_IN_SIMULATION_PATH, {m_rig.line(), ledgerPath});
        QVERIFY(crashed.waitForStarted(LongMs));
        QElapsedTimer waited;
        waited.start();
        QString said;
        while (said != "simulating" && crashed.state() == QProcess::Running && waited.elapsed() < LongMs) {
            if (crashed.canReadLine())
                said = QString::fromUtf8(crashed.readLine()).trimmed();
            else
                crashed.waitForReadyRead(200);
        }
        QCOMPARE(said, QString("simulating"));
        crashed.kill();  // SIGKILL: nothing of the program runs after it
        QVERIFY(crashed.waitForFinished(LongMs));
        QCOMPARE(relayRegister(m_rig.line(), TK3Slave, Address_TK3_TEMP_S1), 1305);

        // The next start, its question answered with Enter.
        TestTemperatureLedger ledger(ledgerPath);
        BoxAnswerer answers;
        // What the relay's window says while the user is asked.
        QString noticeWhileAsked;
        answers.beforeAnswer = [&](QMessageBox *) {
            if (auto *label = m_rig.app->Tela_App_TK3->findChild<QLabel *>("label_Aviso_TK3"))
                noticeWhileAsked = label->text();
        };
        QVERIFY(m_rig.startProgram({EQ_TK3}, [&](VisualizerApp &app) {
            ledger.attach(app);
            app.show_Tela_Scan_TK3();
            app.timer->start();  // the window's own refresh, as in the program
        }));
        QTRY_VERIFY_WITH_TIMEOUT(answers.seen.count("message_Simulacao_Deixada"), LongMs);
        const QString question = answers.seen["message_Simulacao_Deixada"];
        QVERIFY2(question.startsWith("O TK3 pode ter ficado com temperatura de teste (S1)"), qPrintable(question));
        QTRY_COMPARE_WITH_TIMEOUT(valueAt(index), measured, LongMs);
        QVERIFY(!writeJournal().testTemperatureSuspected(index));
        QVERIFY(!writeJournal().testTemperatureActive(index));
        QVERIFY2(noticeWhileAsked.contains("O relé pode ter ficado em simulação de temperatura (S1)"),
                 qPrintable(noticeWhileAsked));
        // Once it is over, the window stops saying so.
        const QLabel *notice = m_rig.app->Tela_App_TK3->findChild<QLabel *>("label_Aviso_TK3");
        QTRY_VERIFY_WITH_TIMEOUT(!notice->isVisible() || !notice->text().contains("simulação"), LongMs);
        // Asked once: the simulation is over, and the ledger says so too.
        QCOMPARE(answers.order.count("message_Simulacao_Deixada"), 1);
        ledger.detach();
        m_rig.app.reset();
        QCOMPARE(relayRegister(m_rig.line(), TK3Slave, Address_TK3_TEMP_S1), measured);
        TestTemperatureLedger next(ledgerPath);
        QVERIFY(m_rig.startProgram({EQ_TK3}, [&](VisualizerApp &app) { next.attach(app); }));
        QVERIFY(next.leftByPreviousRun().empty());
        next.detach();
    }

private:
    rig::Rig m_rig;
};

QTEST_MAIN(TestLeftSimulations)
#include "tst_left_simulations.moc"

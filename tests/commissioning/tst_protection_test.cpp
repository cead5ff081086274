// The guided protection test end to end: the program polls a relay_sim over
// a pseudo-terminal, with one relay minute lasting one second, and the
// wizard is filled in and started as a user does. A correct relay passes;
// a relay with one broken function fails at that function's step, for that
// reason; Abort and a lost link leave the relay measuring again.
#include <QtTest>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>

#include "CommissioningRig.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "ProtectionReport.h"
#include "ProtectionTest.h"
#include "ProtectionTestWindow.h"
#include "RelayWindowCommon.h"
#include "ui_Teste_Protecao.h"

using rig::LongMs;
using rig::valueAt;

namespace {

// Long enough for every step of a few sensors on a loaded machine.
constexpr int RunMs = 400000;

void typeInto(QWidget *edit, const QString &text)
{
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

QString stepLine(const ProtectionTestStep &s)
{
    return QStringLiteral("S%1 %2: %3 [%4]").arg(s.sensor).arg(s.name, verdictText(s.verdict), s.observed);
}

QString stepLines(const ProtectionTest &test)
{
    QStringList out;
    for (const ProtectionTestStep &s : test.steps())
        out << stepLine(s);
    return out.join('\n');
}

const ProtectionTestStep *findStep(const ProtectionTest &test, int sensor, const QString &name)
{
    for (const ProtectionTestStep &s : test.steps()) {
        if (s.sensor == sensor && s.name == name)
            return &s;
    }
    return nullptr;
}

bool stepPassed(const ProtectionTest &test, int sensor, const QString &name)
{
    const ProtectionTestStep *s = findStep(test, sensor, name);
    return s && s->verdict == Verdict::Pass;
}

} // namespace

class TestProtectionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void cleanup() { m_rig.stop(); }

    void correctRelay_passesEveryStepAndMeasuresAgainAfterwards_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QList<int>>("sensors");  // 1-based; negative: trip delay in full
        QTest::newRow("TK3, sensor 1 with its trip delay") << EQ_TK3 << QList<int>{-1};
        QTest::newRow("TK9, two ventilation groups, sensors 2 and 9") << EQ_TK9 << QList<int>{2, 9};
    }
    void correctRelay_passesEveryStepAndMeasuresAgainAfterwards()
    {
        QFETCH(int, device);
        QFETCH(QList<int>, sensors);
        QVERIFY(m_rig.start({"--no-drift", "--time-scale", "60"}, {device}));
        ProtectionTestWindow *w = startThroughTheWizard(device, sensors);
        QVERIFY(w);
        // A simulator that ended would leave the undo waiting for its link.
        QTRY_VERIFY_WITH_TIMEOUT((!w->test().running() && !w->test().undoing()) || !m_rig.simRunning(), RunMs);
        QVERIFY2(m_rig.simRunning(), qPrintable(m_rig.simEnd()));
        QVERIFY2(w->test().outcome() == ProtectionTest::Outcome::Passed, qPrintable(stepLines(w->test())));
        for (const ProtectionTestStep &s : w->test().steps())
            QVERIFY2(s.verdict == Verdict::Pass, qPrintable(stepLine(s)));
        QVERIFY2(w->test().undoConfirmed(), qPrintable(w->test().undoResult()));
        QCOMPARE(overallVerdict(w->test()), QString("APROVADO"));

        const RelayModel &m = *findRelayModel(device);
        const RelayIndices &ix = *findRelayIndices(device);
        for (int n : sensors) {
            const int s = std::abs(n);
            // Measuring again: the simulator's own temperature, no state left.
            QCOMPARE(valueAt(ix.temp + s - 1), m.registers[ix.temp - m.firstIndex + s - 1].defaultValue);
            QVERIFY(findStep(w->test(), s, "Alarme")->seconds.has_value());
        }
        QCOMPARE(valueAt(ix.stAta), 0);
        QCOMPARE(valueAt(ix.stDta), 0);
        QCOMPARE(valueAt(ix.stPreDes), 0);
        if (device == EQ_TK3) {
            // The trip delay measured against TRD (2 min = 2 s here).
            const ProtectionTestStep *trip = findStep(w->test(), 1, "Tempo de desligamento");
            QVERIFY(trip && trip->seconds);
            // Seen from the countdown read to the trip read: at most the delay and one read interval.
            QVERIFY2(*trip->seconds > 0.0 && *trip->seconds < 4.0, qPrintable(stepLine(*trip)));
            QVERIFY2(trip->observed.contains("; ajuste 2.0 s)"), qPrintable(trip->observed));
        } else {
            QVERIFY(stepPassed(w->test(), 9, "Ventilação G2"));
            QVERIFY(!findStep(w->test(), 2, "Tempo de desligamento"));
        }

        // The live table shows every step with its verdict.
        QTableWidget *table = w->form()->tableWidget_Steps;
        QCOMPARE(table->rowCount(), static_cast<int>(w->test().steps().size()));
        QCOMPARE(table->item(0, 4)->text(), QString("PASSOU"));
        QVERIFY(w->form()->pushButton_Report->isEnabled());
        QVERIFY(!w->form()->pushButton_Abort->isEnabled());

        // The report, on screen and saved.
        QTest::mouseClick(w->form()->pushButton_Report, Qt::LeftButton);
        QCOMPARE(w->form()->stackedWidget_Teste->currentIndex(), 2);
        const QString shown = w->form()->textBrowser_Report->toPlainText();
        QVERIFY(shown.contains("Resultado: APROVADO"));
        QVERIFY(shown.contains("Eletricista de Teste"));
        QTemporaryDir dir;
        QVERIFY(w->savePdf(dir.filePath("r.pdf")));
        QFile pdf(dir.filePath("r.pdf"));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.read(5) == "%PDF-");
        QVERIFY(w->saveHtml(dir.filePath("r.html")));
        QFile html(dir.filePath("r.html"));
        QVERIFY(html.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(html.readAll()).contains("Relatório de teste de proteção"));
    }

    // One broken function: the test fails at its step, for its reason, and
    // the other functions still pass.
    // A report that cannot be written says so, and never leaves a half file
    // in place of an older report.
    void reportPdf_writtenWholeOrRefused()
    {
        QTemporaryDir dir;
        const QString html = QStringLiteral("<h1>Relatório</h1><p>APROVADO</p>");
        const QString path = dir.filePath("r.pdf");
        QString error;
        QVERIFY2(saveReportPdf(html, path, &error), qPrintable(error));
        QFile pdf(path);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QCOMPARE(pdf.read(5), QByteArray("%PDF-"));
        pdf.close();

        QVERIFY(QDir(dir.path()).mkdir("folder"));
        for (const QString &bad : {dir.filePath("folder"), dir.filePath("missing/r.pdf")}) {
            error.clear();
            QVERIFY(!saveReportPdf(html, bad, &error));
            QVERIFY2(error.contains(bad), qPrintable(error));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"r.pdf"});
    }

    void brokenFunction_failsAtItsStepWithItsReason_data()
    {
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("reason");
        QTest::newRow("alarm never sets") << QStringList{"--no-alarm", "TK3:1"} << EQ_TK3 << "Alarme"
                                          << "alarme desligado após";
        QTest::newRow("trip delay longer than set") << QStringList{"--trip-late", "TK3:300"} << EQ_TK3
                                                    << "Tempo de desligamento" << ": tarde demais";
        QTest::newRow("ventilation never starts") << QStringList{"--no-vent", "TK4:1"} << EQ_TK4 << "Ventilação"
                                                  << "ventilação desligado após";
    }
    void brokenFunction_failsAtItsStepWithItsReason()
    {
        QFETCH(QStringList, fault);
        QFETCH(int, device);
        QFETCH(QString, step);
        QFETCH(QString, reason);
        QVERIFY(m_rig.start(QStringList{"--no-drift", "--time-scale", "60"} + fault, {device}));
        ProtectionTestWindow *w = startThroughTheWizard(device, {-1});
        QVERIFY(w);
        // A simulator that ended would leave the undo waiting for its link.
        QTRY_VERIFY_WITH_TIMEOUT((!w->test().running() && !w->test().undoing()) || !m_rig.simRunning(), RunMs);
        QVERIFY2(m_rig.simRunning(), qPrintable(m_rig.simEnd()));
        QCOMPARE(w->test().outcome(), ProtectionTest::Outcome::Failed);
        QCOMPARE(overallVerdict(w->test()), QString("REPROVADO"));
        QStringList failed;
        for (const ProtectionTestStep &s : w->test().steps()) {
            if (s.verdict == Verdict::Fail)
                failed << s.name;
        }
        QVERIFY2(failed == QStringList{step}, qPrintable(stepLines(w->test())));
        const ProtectionTestStep *bad = findStep(w->test(), 1, step);
        QVERIFY2(bad->observed.contains(reason), qPrintable(stepLine(*bad)));
        // The trip still works when the alarm does not, and the other way round.
        if (step != "Tempo de desligamento")
            QVERIFY2(stepPassed(w->test(), 1, "Tempo de desligamento"), qPrintable(stepLines(w->test())));
        else
            QVERIFY(stepPassed(w->test(), 1, "Alarme"));
        QVERIFY2(w->test().undoConfirmed(), qPrintable(w->test().undoResult()));
    }

    void abort_stopsAtOnceAndTheRelayMeasuresAgain()
    {
        QVERIFY(m_rig.start({"--no-drift", "--time-scale", "60"}, {EQ_TK3}));
        ProtectionTestWindow *w = startThroughTheWizard(EQ_TK3, {-1, 2});
        QVERIFY(w);
        QTRY_VERIFY_WITH_TIMEOUT(stepPassed(w->test(), 1, "Alarme"), RunMs);
        QVERIFY(w->form()->pushButton_Abort->isEnabled());
        QTest::mouseClick(w->form()->pushButton_Abort, Qt::LeftButton);
        QVERIFY(!w->test().running());
        QCOMPARE(w->test().outcome(), ProtectionTest::Outcome::Aborted);
        QTRY_VERIFY_WITH_TIMEOUT(!w->test().undoing(), LongMs);
        QVERIFY2(w->test().undoConfirmed(), qPrintable(w->test().undoResult()));
        QVERIFY2(w->test().undoResult().startsWith("Simulação desfeita: o relé voltou a medir (S1 24.0 °C)"),
                 qPrintable(w->test().undoResult()));
        QCOMPARE(valueAt(Read_TK3_TEMP_S1), 240);
        QTRY_COMPARE_WITH_TIMEOUT(valueAt(Read_TK3_ST_ATA), 0, LongMs);
        QCOMPARE(overallVerdict(w->test()), QString("INTERROMPIDO pelo operador"));
        QCOMPARE(findStep(w->test(), 2, "Alarme")->verdict, Verdict::Aborted);
    }

    // The line goes mid-test: the step fails for the lost link, the tool
    // says plainly that it could not confirm the relay measures again, and
    // confirms it once the line is back.
    void linkLostMidTest_undoneAndCheckedWhenTheLinkComesBack()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("relays");
        QVERIFY(m_rig.start({"--no-drift", "--time-scale", "60", "--link", link}, {EQ_TK3}));
        ProtectionTestWindow *w = startThroughTheWizard(EQ_TK3, {-1}, 1.0);
        QVERIFY(w);
        QTRY_VERIFY_WITH_TIMEOUT(stepPassed(w->test(), 1, "Alarme"), RunMs);
        QCOMPARE(m_rig.command("vanish"), QString("ok: vanish"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->test().running(), LongMs);
        QCOMPARE(w->test().outcome(), ProtectionTest::Outcome::Failed);
        QStringList lost;
        for (const ProtectionTestStep &s : w->test().steps()) {
            if (s.observed.startsWith("comunicação perdida"))
                lost << s.name;
        }
        QCOMPARE(lost.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(w->test().undoResult().startsWith("NÃO foi possível confirmar que o relé voltou a medir (S1)"),
                                 LongMs);
        QVERIFY(w->test().undoing());

        QVERIFY(m_rig.command("back").startsWith("ok: back"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->test().undoing(), LongMs);
        QVERIFY2(w->test().undoConfirmed(), qPrintable(w->test().undoResult()));
        QVERIFY2(w->test().undoResult().contains("Simulação desfeita após a volta da comunicação"),
                 qPrintable(w->test().undoResult()));
        QCOMPARE(valueAt(Read_TK3_TEMP_S1), 240);
    }

    // Nothing starts without the operator, a sensor and the confirmation.
    void wizard_refusesToStartWithoutOperatorSensorOrConfirmation()
    {
        QVERIFY(m_rig.start({"--no-drift"}, {EQ_TK3}));
        m_rig.action(EQ_TK3, "actionTeste_Protecao")->trigger();
        ProtectionTestWindow *w = m_rig.app->commissioning()->testWindow(EQ_TK3);
        const std::size_t before = writeJournal().snapshot().size();
        QTest::mouseClick(w->form()->pushButton_Start, Qt::LeftButton);
        const QString why = w->form()->label_StartMessage->text();
        QVERIFY2(why.contains("Confirme que os contatos do relé vão operar.") && why.contains("Informe o nome do operador.")
                     && why.contains("Escolha ao menos um sensor."),
                 qPrintable(why));
        QCOMPARE(w->form()->stackedWidget_Teste->currentIndex(), 0);
        QCOMPARE(w->test().outcome(), ProtectionTest::Outcome::NotRun);
        QCOMPARE(writeJournal().snapshot().size(), before);
        QVERIFY(w->form()->label_Warning->text().contains("DESLIGAMENTO"));
    }

private:
    // Opens the wizard from the relay window's menu, types the operator,
    // ticks the sensors (negative: also its full trip delay), one relay
    // minute as 1 s, the confirmation, and presses Start.
    ProtectionTestWindow *startThroughTheWizard(int device, const QList<int> &sensors, double undoPatience = 60)
    {
        QAction *action = m_rig.action(device, "actionTeste_Protecao");
        if (!action)
            return nullptr;
        action->trigger();
        ProtectionTestWindow *w = m_rig.app->commissioning()->testWindow(device);
        w->test().setUndoPatienceSeconds(undoPatience);
        typeInto(w->form()->lineEdit_Operator, "Eletricista de Teste");
        for (int n : sensors) {
            QTest::mouseClick(w->testBox(std::abs(n)), Qt::LeftButton);
            if (n < 0)
                QTest::mouseClick(w->fullTripBox(std::abs(n)), Qt::LeftButton);
        }
        typeInto(w->form()->doubleSpinBox_MinuteSeconds, "1");
        QTest::keyClick(w->form()->doubleSpinBox_MinuteSeconds, Qt::Key_Tab);
        QTest::mouseClick(w->form()->checkBox_Confirm, Qt::LeftButton);
        QTest::mouseClick(w->form()->pushButton_Start, Qt::LeftButton);
        if (!w->test().running()) {
            qWarning("%s", qPrintable(w->form()->label_StartMessage->text()));
            return nullptr;
        }
        return w;
    }

    rig::Rig m_rig;
};

QTEST_MAIN(TestProtectionTest)
#include "tst_protection_test.moc"

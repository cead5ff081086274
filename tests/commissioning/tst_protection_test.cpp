// The guided protection test end to end: the program polls a relay_sim over
// a pseudo-terminal, with one relay minute lasting one second, and the
// wizard is filled in and started as a user does. A correct relay passes;
// a relay with one broken function fails at that function's step, for that
// reason; Abort and a lost link leave the relay measuring again.
#include <QtTest>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>

#include "CommissioningRig.h"
#include "WizardDriver.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "ProtectionReport.h"
#include "ProtectionTest.h"
#include "ProtectionTestWindow.h"
#include "RelayWindowCommon.h"
#include "ui_Teste_Protecao.h"

using rig::LongMs;
using rig::startAgain;
using rig::valueAt;

namespace {

// Long enough for every step of a few sensors on a loaded machine.
constexpr int RunMs = 400000;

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

    // A sound relay passes every step; the report shows and saves (and says
    // where, or why not); "Novo teste" starts another test in the same run,
    // and Abort stops it at once with the relay measuring again. The
    // verdicts of faulty relays are tried in virtual time
    // (tst_protection_verdicts).
    void correctRelay_passes_thenASecondTestInTheSameRun_isAborted()
    {
        QVERIFY(m_rig.start({"--no-drift", "--time-scale", "60"}, {EQ_TK3}));
        ProtectionTestWindow *w = rig::startThroughTheWizard(m_rig, EQ_TK3, {-1});
        QVERIFY(w);
        // A simulator that ended would leave the undo waiting for its link.
        QTRY_VERIFY_WITH_TIMEOUT((!w->test().running() && !w->test().undoing()) || !m_rig.simRunning(), RunMs);
        QVERIFY2(m_rig.simRunning(), qPrintable(m_rig.simEnd()));
        QVERIFY2(w->test().outcome() == ProtectionTest::Outcome::Passed, qPrintable(stepLines(w->test())));
        for (const ProtectionTestStep &s : w->test().steps())
            QVERIFY2(s.verdict == Verdict::Pass, qPrintable(stepLine(s)));
        QVERIFY2(w->test().undoConfirmed(), qPrintable(w->test().undoResult()));
        QCOMPARE(overallVerdict(w->test()), QString("APROVADO — com funções não testadas (ver a lista)"));
        QCOMPARE(valueAt(Read_TK3_TEMP_S1), 240);  // measuring again
        QCOMPARE(valueAt(Read_TK3_ST_ATA), 0);
        QCOMPARE(valueAt(Read_TK3_ST_DTA), 0);
        // The trip delay measured against TRD (2 min = 2 s here), with its tolerance.
        const ProtectionTestStep *trip = findStep(w->test(), 1, "Tempo de desligamento");
        QVERIFY(trip && trip->seconds);
        QVERIFY2(trip->observed.contains("; ajuste 2.0 s ± 0.5 s)"), qPrintable(trip->observed));
        QVERIFY(trip->tolerance.contains("± 0.5 s"));

        // The live table shows every step with its verdict.
        QTableWidget *table = w->form()->tableWidget_Steps;
        QCOMPARE(table->rowCount(), static_cast<int>(w->test().steps().size()));
        QCOMPARE(table->item(0, 4)->text(), QString("PASSOU"));
        QVERIFY(w->form()->pushButton_Report->isEnabled());
        QVERIFY(!w->form()->pushButton_Abort->isEnabled());

        // The report, on screen, and saved through its buttons.
        QTest::mouseClick(w->form()->pushButton_Report, Qt::LeftButton);
        QCOMPARE(w->form()->stackedWidget_Teste->currentIndex(), 2);
        const QString shown = w->form()->textBrowser_Report->toPlainText();
        QVERIFY(shown.contains("Resultado: APROVADO"));
        QVERIFY(shown.contains("Eletricista de Teste"));
        QVERIFY(shown.contains("Subestação Norte"));
        QVERIFY(shown.contains("Software_TK "));
        QTemporaryDir dir;
        // No file can be made there, not even by root.
        QCOMPARE(saveThroughTheButton(w->form()->pushButton_SavePdf, "/proc/relatorio.pdf"), QString("Relatório não salvo"));
        QCOMPARE(saveThroughTheButton(w->form()->pushButton_SavePdf, dir.filePath("r.pdf")), QString("Relatório salvo"));
        QFile pdf(dir.filePath("r.pdf"));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.read(5) == "%PDF-");
        QCOMPARE(saveThroughTheButton(w->form()->pushButton_SaveHtml, dir.filePath("r.html")), QString("Relatório salvo"));
        QFile html(dir.filePath("r.html"));
        QVERIFY(html.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(html.readAll()).contains("Relatório de teste de proteção"));

        // Another test, same run.
        QTest::mouseClick(w->form()->pushButton_Back, Qt::LeftButton);
        QVERIFY(w->form()->pushButton_NewTest->isEnabled());
        QTest::mouseClick(w->form()->pushButton_NewTest, Qt::LeftButton);
        QCOMPARE(w->form()->stackedWidget_Teste->currentIndex(), 0);
        QVERIFY(startAgain(w, {2}));
        QTRY_VERIFY_WITH_TIMEOUT(stepPassed(w->test(), 2, "Abaixo dos ajustes"), RunMs);
        QTest::mouseClick(w->form()->pushButton_Abort, Qt::LeftButton);
        QVERIFY(!w->test().running());
        QCOMPARE(w->test().outcome(), ProtectionTest::Outcome::Aborted);
        QTRY_VERIFY_WITH_TIMEOUT(!w->test().undoing(), LongMs);
        QVERIFY2(w->test().undoResult().startsWith("Simulação desfeita: o relé voltou a medir (S2 25.0 °C)"),
                 qPrintable(w->test().undoResult()));
        QCOMPARE(valueAt(Read_TK3_TEMP_S2), 250);
        QTRY_COMPARE_WITH_TIMEOUT(valueAt(Read_TK3_ST_ATA), 0, LongMs);
        QCOMPARE(overallVerdict(w->test()), QString("INTERROMPIDO: pelo operador"));
    }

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

    // The line goes mid-test: the test is interrupted, the tool says
    // plainly that it could not confirm the relay measures again, and
    // confirms it once the line is back.
    void linkLostMidTest_undoneAndCheckedWhenTheLinkComesBack()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("relays");
        QVERIFY(m_rig.start({"--no-drift", "--time-scale", "60", "--link", link}, {EQ_TK3}));
        ProtectionTestWindow *w = rig::startThroughTheWizard(m_rig, EQ_TK3, {-1}, 1.0);
        QVERIFY(w);
        QTRY_VERIFY_WITH_TIMEOUT(stepPassed(w->test(), 1, "Abaixo dos ajustes"), RunMs);
        QCOMPARE(m_rig.command("vanish"), QString("ok: vanish"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->test().running(), LongMs);
        // Not a fault of the relay: the test is interrupted.
        QCOMPARE(w->test().outcome(), ProtectionTest::Outcome::Aborted);
        QVERIFY2(w->test().interruption().startsWith("comunicação perdida"), qPrintable(w->test().interruption()));
        QVERIFY(overallVerdict(w->test()).startsWith("INTERROMPIDO: comunicação perdida"));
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

    // The warning names the contacts the model has: the TK3 has no
    // ventilation; the TK4 and TK9 do.
    void wizard_warningNamesOnlyTheModelsContacts_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<bool>("ventilation");
        QTest::newRow("TK3") << EQ_TK3 << false;
        QTest::newRow("TK4") << EQ_TK4 << true;
        QTest::newRow("TK9") << EQ_TK9 << true;
    }
    void wizard_warningNamesOnlyTheModelsContacts()
    {
        QFETCH(int, device);
        QFETCH(bool, ventilation);
        QVERIFY(m_rig.start({"--no-drift"}, {device}));
        const QString warning = m_rig.app->commissioning()->testWindow(device)->form()->label_Warning->text();
        QVERIFY2(warning.contains("ALARME") && warning.contains("DESLIGAMENTO"), qPrintable(warning));
        QCOMPARE(warning.contains("VENTILAÇÃO"), ventilation);
        QCOMPARE(warning.contains("ventiladores"), ventilation);
    }

private:
    // Presses a save button, types path into the file dialog, and returns the
    // title of the message that follows (which it closes).
    QString saveThroughTheButton(QPushButton *button, const QString &path)
    {
        QString title;
        QFileDialog *typed = nullptr;  // typed into once
        QTimer typer;
        typer.setInterval(20);
        connect(&typer, &QTimer::timeout, this, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *dialog = qobject_cast<QFileDialog *>(modal); dialog && dialog != typed) {
                typed = dialog;
                auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
                name->selectAll();
                QTest::keyClicks(name, path);
                QTest::keyClick(name, Qt::Key_Return);
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                title = box->windowTitle();
                box->accept();
                typer.stop();
            }
        });
        typer.start();
        QTest::mouseClick(button, Qt::LeftButton);
        return title;
    }

    rig::Rig m_rig;
};

QTEST_MAIN(TestProtectionTest)
#include "tst_protection_test.moc"

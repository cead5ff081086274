/*
 * Puts the guided protection test on screen as a window of three pages: choices, run and report.
 * The choices become a set of options for the ProtectionTest object, which calls back through
 * onChanged whenever something changes; the table, status line and buttons are then redrawn from
 * its state. No results are kept here, so the report page and the saved files are also built from
 * that object. Which buttons are enabled follows whether a test is running or its simulation is
 * still being undone, so a new test cannot be started from here over an unfinished undo.
 */
#include "ProtectionTestWindow.h"

#include <QCheckBox>
#include <QColor>
#include <QEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QHeaderView>
#include <QTableWidget>
#include <QWidget>

#include "FormWidgets.h"
#include "Commissioning.h"
#include "ProtectionReport.h"
#include "ProtectionTest.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "ui_Teste_Protecao.h"

namespace {

// These numbers go straight to setCurrentIndex() of stackedWidget_Teste, so they must follow the
// order of its pages in the form.
enum Page { StartPage = 0, RunPage = 1, ReportPage = 2 };

// The cell can be selected but not typed over. The caller hands it to a table with setItem(),
// which takes ownership.
QTableWidgetItem *item(const QString &text)
{
    auto *i = new QTableWidgetItem(text);
    i->setFlags(i->flags() & ~Qt::ItemIsEditable);
    return i;
}

// Closing the wizard while its test runs is an Abort: a test must never go
// on where no one watches it.
class AbortOnClose : public QObject
{
public:
    // Being a child of the window, the filter needs no pointer kept to it. The window is deleted
    // in the destructor's body, before the m_test member goes, so the reference held here outlives
    // the filter.
    AbortOnClose(QWidget *window, ProtectionTest &test)
        : QObject(window)
        , m_test(test)
    {
        window->installEventFilter(this);
    }

protected:
    // The event is passed on and not swallowed, so the window still closes. The undo that abort()
    // begins does not depend on the window being visible, because the test belongs to
    // ProtectionTestWindow and not to the widget.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && m_test.running())
            m_test.abort();
        return QObject::eventFilter(watched, event);
    }

private:
    ProtectionTest &m_test;
};

// A cell widget is stretched over its whole cell, which would leave a bare check box at the left
// edge; the holder's layout centres it. The box becomes a child of the holder and is still found
// by its object name, as findChild() searches all levels.
QWidget *centred(QCheckBox *box)
{
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(box);
    return holder;
}

} // namespace

// Device must be one that findRelayModel() knows, since the result is dereferenced at once. The
// test exists from here on with outcome NotRun, and the same object serves each later run from
// this window.
ProtectionTestWindow::ProtectionTestWindow(CommissioningTools &tools, int Device)
    : m_tools(tools)
    , m_model(*findRelayModel(Device))
    , m_window(new QWidget)
    , m_ui(new Ui_Teste_Protecao)
    , m_test(std::make_unique<ProtectionTest>(tools, m_model))
{
    m_ui->setupUi(m_window);
    const QString name = QString::fromLatin1(m_model.name);
    m_window->setWindowTitle(QStringLiteral("Teste de proteção guiado — %1").arg(name));
    // Only the contacts this model has: a TK3 has no ventilation, and a
    // warning that names one sends the electrician looking for it.
    const bool ventilation = findRelayIndices(m_model.model)->tar1 >= 0;
    m_ui->label_Warning->setText(
        (ventilation ? QStringLiteral("Atenção: este teste simula temperaturas no %1. Os contatos de ALARME, VENTILAÇÃO e "
                                      "DESLIGAMENTO do relé vão operar de verdade: o disjuntor do transformador pode "
                                      "abrir e os ventiladores partir. ")
                     : QStringLiteral("Atenção: este teste simula temperaturas no %1. Os contatos de ALARME e "
                                      "DESLIGAMENTO do relé vão operar de verdade: o disjuntor do transformador pode "
                                      "abrir. "))
            .arg(name)
        + QStringLiteral("Isole ou bloqueie os circuitos de desligamento antes de continuar, conforme o procedimento "
                         "da instalação."));

    QTableWidget *sensors = m_ui->tableWidget_Sensors;
    sensors->setRowCount(m_model.sensorCount);
    sensors->verticalHeader()->setVisible(false);
    // Rows count from 0, but the labels and object names count from 1: row 0 holds
    // checkBox_Test_S1 and checkBox_Full_S1. testBox() and fullTripBox() look the boxes up by
    // these names, so both places must change together.
    for (int k = 0; k < m_model.sensorCount; ++k) {
        sensors->setItem(k, 0, item(QStringLiteral("Sensor %1").arg(k + 1)));
        auto *test = new QCheckBox;
        test->setObjectName(QStringLiteral("checkBox_Test_S%1").arg(k + 1));
        auto *full = new QCheckBox;
        full->setObjectName(QStringLiteral("checkBox_Full_S%1").arg(k + 1));
        full->setEnabled(false);
        // Unticking the sensor greys out its full-trip box but leaves that box's tick in place, so
        // a tick there counts only together with the sensor's own.
        QObject::connect(test, &QCheckBox::toggled, full, &QCheckBox::setEnabled);
        sensors->setCellWidget(k, 1, centred(test));
        sensors->setCellWidget(k, 2, centred(full));
    }
    sensors->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Step, time and verdict fit their text; what is expected and what was
    // observed share the rest and wrap.
    QHeaderView *header = m_ui->tableWidget_Steps->horizontalHeader();
    for (int c : {0, 3, 4})
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    for (int c : {1, 2})
        header->setSectionResizeMode(c, QHeaderView::Stretch);
    m_ui->tableWidget_Steps->setWordWrap(true);
    m_ui->tableWidget_Steps->verticalHeader()->setVisible(false);

    // Set before any test can start, so that no change is missed. The destructor clears it again,
    // since the lambda uses the form.
    m_test->onChanged = [this] { refresh(); };
    new AbortOnClose(m_window, *m_test);
    // m_window is the context object of these connections, so they end with it and no lambda runs
    // on a deleted form.
    QObject::connect(m_ui->pushButton_Start, &QPushButton::clicked, m_window, [this] { startTest(); });
    QObject::connect(m_ui->pushButton_Abort, &QPushButton::clicked, m_window, [this] { m_test->abort(); });
    QObject::connect(m_ui->pushButton_Report, &QPushButton::clicked, m_window, [this] { showReport(); });
    // Another test of the same relay, in the same run: back to the choices.
    QObject::connect(m_ui->pushButton_NewTest, &QPushButton::clicked, m_window, [this] {
        // The fields and sensor ticks stay as they were for the last test. The relay's identity is
        // asked for again, as it may have changed since the window was shown.
        m_ui->stackedWidget_Teste->setCurrentIndex(StartPage);
        m_ui->label_Relay->setText(relayIdentity(m_model));
    });
    // Copied at each edit, so a report made at any moment has the current remarks without reading
    // the form.
    QObject::connect(m_ui->plainTextEdit_Remarks, &QPlainTextEdit::textChanged, m_window, [this] {
        m_test->remarks = m_ui->plainTextEdit_Remarks->toPlainText();
    });
    QObject::connect(m_ui->pushButton_Back, &QPushButton::clicked, m_window, [this] {
        // Before any test has run there is no step table to go back to, hence the start page.
        m_ui->stackedWidget_Teste->setCurrentIndex(m_test->outcome() == ProtectionTest::Outcome::NotRun ? StartPage
                                                                                                       : RunPage);
    });
    auto close = [this] { m_window->close(); };
    QObject::connect(m_ui->pushButton_CloseStart, &QPushButton::clicked, m_window, close);
    QObject::connect(m_ui->pushButton_CloseReport, &QPushButton::clicked, m_window, close);
    QObject::connect(m_ui->pushButton_SavePdf, &QPushButton::clicked, m_window, [this] {
        const QString path = askSavePath(m_window, QStringLiteral("Salvar relatório em PDF"),
                                         suggestedName(QStringLiteral("pdf")), QStringLiteral("PDF (*.pdf)"));
        // An empty path ends it silently. Otherwise the save runs first, as an argument, and has
        // filled m_saveError by the time tellSaved() reads it.
        if (!path.isEmpty())
            tellSaved(savePdf(path, &m_saveError), path);
    });
    QObject::connect(m_ui->pushButton_SaveHtml, &QPushButton::clicked, m_window, [this] {
        const QString path = askSavePath(m_window, QStringLiteral("Salvar relatório em HTML"),
                                         suggestedName(QStringLiteral("html")), QStringLiteral("HTML (*.html)"));
        if (!path.isEmpty())
            tellSaved(saveHtml(path, &m_saveError), path);
    });
    // refresh() enables it once a test has ended; it is not called here, so the first state is set
    // by hand.
    m_ui->pushButton_Report->setEnabled(false);
}

ProtectionTestWindow::~ProtectionTestWindow()
{
    // The test is a member and is destroyed after this body, when the form is already gone.
    // Without this line, a change it reported in between would make refresh() use deleted widgets.
    m_test->onChanged = nullptr;
    // The form object holds just pointers; the widgets themselves are children of m_window and go
    // with it.
    delete m_ui;
    delete m_window;
}

// The sensor counts from 1 here, unlike in ProtectionTestOptions. A number outside 1 to
// sensorCount gives nullptr.
QCheckBox *ProtectionTestWindow::testBox(int sensor) const
{
    return m_window->findChild<QCheckBox *>(QStringLiteral("checkBox_Test_S%1").arg(sensor));
}

QCheckBox *ProtectionTestWindow::fullTripBox(int sensor) const
{
    return m_window->findChild<QCheckBox *>(QStringLiteral("checkBox_Full_S%1").arg(sensor));
}

void ProtectionTestWindow::show()
{
    m_ui->label_Relay->setText(relayIdentity(m_model));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Returns false, with the reasons listed on the start page, if anything stands in the way; nothing
// is then sent to the test and the operator's entries stay.
bool ProtectionTestWindow::startTest()
{
    ProtectionTestOptions options;
    options.operatorName = m_ui->lineEdit_Operator->text().trimmed();
    options.witness = m_ui->lineEdit_Witness->text().trimmed();
    options.substation = m_ui->lineEdit_Substation->text().trimmed();
    options.transformer = m_ui->lineEdit_Transformer->text().trimmed();
    options.workOrder = m_ui->lineEdit_WorkOrder->text().trimmed();
    options.secondsPerMinute = m_ui->doubleSpinBox_MinuteSeconds->value();
    options.holdSeconds = m_holdSeconds;
    // Turns the 1-based boxes into 0-based sensors in ascending order, which is also the order of
    // testing. With S1 and S3 ticked and the full trip ticked for S3, sensors is {0, 2} and
    // fullTripSensors is {2}.
    for (int k = 1; k <= m_model.sensorCount; ++k) {
        if (testBox(k)->isChecked()) {
            options.sensors.push_back(k - 1);
            if (fullTripBox(k)->isChecked())
                options.fullTripSensors.insert(k - 1);
        }
    }
    // The missing confirmation is added to the test's own reasons and put first, so the operator
    // sees everything to correct at once.
    QStringList why = m_test->whyNotStartable(options);
    if (!m_ui->checkBox_Confirm->isChecked())
        why.prepend(QStringLiteral("Confirme que os contatos do relé vão operar."));
    if (!why.isEmpty()) {
        QStringList lines;
        for (const QString &line : why)
            lines << QStringLiteral("• ") + line;
        m_ui->label_StartMessage->setStyleSheet(QStringLiteral("color: rgb(170, 0, 0);"));
        m_ui->label_StartMessage->setText(QStringLiteral("O teste não foi iniciado:\n") + lines.join(QLatin1Char('\n')));
        return false;
    }
    m_ui->label_StartMessage->clear();
    // The confirmation is for one test: the next one asks again.
    m_ui->checkBox_Confirm->setChecked(false);
    // Clearing the box also empties m_test->remarks through its textChanged connection, so notes
    // on the last test do not end up in the next one's report.
    m_ui->plainTextEdit_Remarks->clear();
    m_ui->stackedWidget_Teste->setCurrentIndex(RunPage);
    m_test->start(options);
    refresh();
    return true;
}

// Runs at every change the test reports, so it updates the table in place: cells are created once
// and rewritten only when their text differs. It takes everything from the test and may be called
// at any time.
void ProtectionTestWindow::refresh()
{
    const std::vector<ProtectionTestStep> &steps = m_test->steps();
    QTableWidget *table = m_ui->tableWidget_Steps;
    if (table->rowCount() != static_cast<int>(steps.size()))
        table->setRowCount(static_cast<int>(steps.size()));
    for (int r = 0; r < static_cast<int>(steps.size()); ++r) {
        const ProtectionTestStep &s = steps[r];
        // The order is that of the table's columns, whose widths the constructor sets by number.
        // Sensor 1 with name "Alarme" and 12.5 seconds gives "S1 Alarme" and "12.50 s"; a step
        // without a measured time leaves that cell empty.
        const QString texts[] = {QStringLiteral("S%1 %2").arg(s.sensor).arg(s.name),
                                 QStringLiteral("%1: %2").arg(s.drive, s.expected), s.observed,
                                 s.seconds ? QString::number(*s.seconds, 'f', 2) + QStringLiteral(" s") : QString(),
                                 verdictText(s.verdict)};
        for (int c = 0; c < 5; ++c) {
            QTableWidgetItem *cell = table->item(r, c);
            if (!cell) {
                cell = item(QString());
                table->setItem(r, c, cell);
            }
            if (cell->text() != texts[c]) {
                cell->setText(texts[c]);
                cell->setToolTip(texts[c]);
            }
        }
        QTableWidgetItem *verdict = table->item(r, 4);
        // Keeps the verdict as a number beside its displayed text, so it can be read from the cell
        // without depending on the wording.
        verdict->setData(Qt::UserRole, static_cast<int>(s.verdict));
        verdict->setBackground(s.verdict == Verdict::Pass           ? QColor(190, 235, 190)
                               : s.verdict == Verdict::Fail         ? QColor(250, 180, 180)
                               : s.verdict == Verdict::Inconclusive ? QColor(215, 215, 240)
                               : s.verdict == Verdict::Running      ? QColor(255, 240, 170)
                                                                    : QColor(Qt::transparent));
    }
    // Observed texts grow during the run and wrap, so row heights must be worked out again.
    table->resizeRowsToContents();
    QString status = m_test->status();
    if (!m_test->running() && m_test->outcome() != ProtectionTest::Outcome::NotRun)
        status = QStringLiteral("Resultado: %1\n%2").arg(overallVerdict(*m_test), m_test->undoResult());
    m_ui->label_Status->setText(status);
    m_ui->pushButton_Abort->setEnabled(m_test->running());
    // Stricter than the report button below: a new test has to wait for the undo to finish, while
    // the report can be opened as soon as the run is over.
    m_ui->pushButton_NewTest->setEnabled(!m_test->running() && !m_test->undoing()
                                         && m_test->outcome() != ProtectionTest::Outcome::NotRun);
    m_ui->pushButton_Report->setEnabled(!m_test->running() && m_test->outcome() != ProtectionTest::Outcome::NotRun);
    // The undo may still be going on when the report is opened, so an open page is rebuilt to show
    // how it ended.
    if (m_ui->stackedWidget_Teste->currentIndex() == ReportPage)
        m_ui->textBrowser_Report->setHtml(protectionReportHtml(*m_test));
    // Back to the start page for the next test once this one is over.
    m_ui->pushButton_Start->setEnabled(!m_test->running() && !m_test->undoing());
}

void ProtectionTestWindow::showReport()
{
    m_ui->textBrowser_Report->setHtml(protectionReportHtml(*m_test));
    m_ui->stackedWidget_Teste->setCurrentIndex(ReportPage);
}

// Builds the report afresh instead of taking the text on the page, so the file has the test's
// state at the moment of saving.
bool ProtectionTestWindow::savePdf(const QString &path, QString *error)
{
    return saveReportPdf(protectionReportHtml(*m_test), path, error);
}

bool ProtectionTestWindow::saveHtml(const QString &path, QString *error)
{
    return saveReportHtml(protectionReportHtml(*m_test), path, error);
}

// Proposed in the run's save folder (askSavePath).
QString ProtectionTestWindow::suggestedName(const QString &suffix) const
{
    // The time is the test's start and not that of saving, so the PDF and HTML of one test get the
    // same name apart from the suffix. Two tests of one model begun in the same minute would also
    // share it.
    return QStringLiteral("teste_protecao_%1_%2.%3")
        .arg(QString::fromLatin1(m_model.name), m_test->startedAt().toString(QStringLiteral("yyyyMMdd_HHmm")), suffix);
}

void ProtectionTestWindow::tellSaved(bool saved, const QString &path)
{
    if (saved) {
        QMessageBox::information(m_window, QStringLiteral("Relatório salvo"),
                                 QStringLiteral("Relatório salvo em\n%1").arg(QDir::toNativeSeparators(path)));
    } else {
        QMessageBox::warning(m_window, QStringLiteral("Relatório não salvo"),
                             QStringLiteral("Não foi possível salvar o relatório em\n%1\n\n%2")
                                 .arg(QDir::toNativeSeparators(path), m_saveError));
    }
}

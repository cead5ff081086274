// The life of a write as the user sees it: a value typed into a relay window
// is marked pending until the relay's read-back shows it, failed with its
// reason when its attempts run out, marked when the relay reads back another
// value; the default reload at Stop shows the writes still pending; the write
// log lists every write, newest first, and copies and saves them.
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

#include "Console.h"
#include "Eq_01_TK3.h"
#include "FakeBus.h"
#include "Interrupt.h"
#include "RelayProfile.h"
#include "RelayTestSupport.h"
#include "ScanEngine.h"
#include "ScanFlag.h"
#include "WriteJournal.h"
#include "WriteLog.h"
#include "ui_Registro_Escritas.h"
#include "ui_Tela_Inic_V1_0.h"

namespace {

// Replaces the field's whole text and commits it as a user would. Without selectAll the keys would
// be inserted into the number already shown, and without Return the typed text would not be
// committed as a finished edit.
void typeAndEnter(QAbstractSpinBox *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Counts the trace entries equal to the whole string op, such as "write 1 853"; a partial match
// does not count. The trace is taken once into a local so that begin and end belong to the same
// vector.
int countOps(const TraceSink &sink, const std::string &op)
{
    const std::vector<std::string> trace = sink.trace();
    return static_cast<int>(std::count(trace.begin(), trace.end(), op));
}

// A widget that carries no mark has no such property, which reads as an empty string. Tests
// therefore compare with QString() to say that a field is unmarked.
QString markOf(const QWidget *w)
{
    return w->property(WriteMarkProperty).toString();
}

// QAbstractSpinBox has no value() of its own, so the concrete type is tried first as a real, then
// as an integer field. The field must be one of the two, since the second cast is used without a
// check.
double fieldValue(QAbstractSpinBox *field)
{
    if (auto *real = qobject_cast<QDoubleSpinBox *>(field))
        return real->value();
    return qobject_cast<QSpinBox *>(field)->value();
}

// The lookup result is dereferenced at once, so device must be one that findRelayModel knows.
const RelayModel &modelOf(int device)
{
    return *findRelayModel(device);
}

} // namespace

// A typed value travels from the window's field through the shared register state to the engine,
// from there over the fake bus into m_relay, and comes back by a read. Tests without Play step the
// engine by hand on the test thread and must call refreshRelayWindow before looking at a mark.
// Tests that press Play hand the bus to the application and wait with timeouts instead.
class TestWriteJournal : public QObject
{
    Q_OBJECT

    RelayAppFixture m_fixture;
    VisualizerApp *app() { return m_fixture.app; }

    // The clock and the bus are both built on this one trace, where a write appears as "write
    // <register> <value>".
    TraceSink m_sink;
    std::unique_ptr<TraceSleeper> m_clock;
    std::unique_ptr<FakeBus> m_bus;
    ScanFlag m_scan;
    std::unique_ptr<ScanEngine> m_engine;
    std::unique_ptr<ConsoleCapture> m_console;
    // What the scripted relays hold: (unit, register) -> value.
    std::map<std::pair<int, int>, int> m_relay;

    // One serial cycle of the polling task, run here on the test thread.
    void runCycle() { m_engine->Scan_Equipamentos_Serial(); }
    // Enabling does no bus work by itself: a test still has to run a cycle or a write pass. Tests
    // type before or after this call, and nothing reaches the relay until that pass.
    void startPolling(int device) { setPollingEnabled(modelOf(device), true); }

private slots:
    // The rows type decimals with a point, such as "85.3", and compare texts with a point. Under a
    // locale with a decimal comma the fields would parse and show them differently, so the default
    // is set once before any window exists.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // Runs before each test and each data row, so no register, trace entry or bus setting of the
    // previous row is carried over in these members.
    void init()
    {
        m_fixture.start();
        m_console = std::make_unique<ConsoleCapture>();
        m_sink.clear();
        m_relay.clear();
        m_clock = std::make_unique<TraceSleeper>(m_sink);
        // The callback looks up m_clock when it is called, so the clock has to exist before the
        // bus can be used.
        m_bus = std::make_unique<FakeBus>(m_sink, [this](double s) { m_clock->advance(s); });
        // A register that no write has touched reads as 0, and a read by default has a value to
        // give; a test that wants failing reads sets readThrows.
        m_bus->readValue = [this](int unit, int reg) {
            auto it = m_relay.find({unit, reg});
            return std::optional<int>(it != m_relay.end() ? it->second : 0);
        };
        // By default a write is accepted and stored, so the next read gives the same number back.
        // Tests that need a refusal or another stored value replace this callback.
        m_bus->writeOk = [this](int unit, int reg, int value) {
            m_relay[{unit, reg}] = value;
            return true;
        };
        m_scan = true;
        m_engine = std::make_unique<ScanEngine>(*m_bus, *m_clock, m_scan, std::make_shared<Interrupt>());
        m_engine->Eddress_Show = 1;
    }

    // Takes things down in the reverse order of use: the engine was given the bus and the clock,
    // and the bus callback dereferences the clock, so the clock must go after both.
    void cleanup()
    {
        m_engine.reset();
        m_bus.reset();
        m_clock.reset();
        m_console.reset();
        m_fixture.stop();
    }

    // ---- Field marks ----

    void typedWrite_isPendingUntilTheRelayReadsItBack_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("written");  // as the log shows it
        // The log shows the value with its unit and, in parentheses, the raw register number: 85.3
        // in tenths is 853.
        QTest::newRow("TK3 alarm of sensor 2") << EQ_TK3 << "doubleSpinBox_TK3_ATA_S2" << "85.3" << Read_TK3_ATA_S2
                                               << "85.3 \u00BAC (853)";
        QTest::newRow("TK4 ventilation hysteresis") << EQ_TK4 << "doubleSpinBox_TK4_HDR" << "12" << Read_TK4_HDR
                                                    << "12.0 \u00BAC (120)";
        // This register carries an offset of 1000 on top of the tenths: 85.3 gives 853, and 853 +
        // 1000 is 1853. The window and the log must still show 85.3.
        QTest::newRow("TK9 trip of sensor 5, offset removed") << EQ_TK9 << "doubleSpinBox_TK9_DTA_S5" << "85.3"
                                                              << Read_TK9_DTA_S5 << "85.3 \u00BAC (1853)";
        // The raw number equals the shown one here, so the log adds no parentheses.
        QTest::newRow("TK9 trip delay unscaled") << EQ_TK9 << "spinBox_TK9_TRD" << "7" << Read_TK9_TRD << "7 min";
    }
    void typedWrite_isPendingUntilTheRelayReadsItBack()
    {
        QFETCH(int, device);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(int, index);
        QFETCH(QString, written);
        openRelayWindow(app(), device);
        if (device == EQ_TK9) {
            auto *tabs = child<QTabWidget>(app(), EQ_TK9, "tabWidget_TK9_Indicao");
            // A field on a hidden page cannot take the keyboard focus, so its page is brought
            // forward first. Both TK9 rows of this test are on page 2; the other branch is for
            // fields on page 1.
            tabs->setCurrentIndex(index == Read_TK9_TRD || index == Read_TK9_DTA_S5 ? 2 : 1);
        }
        auto *spin = child<QAbstractSpinBox>(app(), device, field);
        typeAndEnter(spin, typed);
        refreshRelayWindow(app(), device);

        QCOMPARE(markOf(spin), QString("pending"));
        // The tooltip has the value without its raw number. Cutting at " (" turns "85.3 ºC (853)"
        // into "85.3 ºC", while "7 min" has no such part and stays whole.
        QVERIFY2(spin->toolTip().startsWith("Escrita pendente: " + written.section(" (", 0, 0)), qPrintable(spin->toolTip()));
        WriteLogModel *log = app()->writeLog()->model();
        // The model is asked directly, without relying on an open log window, so it has to be
        // refreshed before each look.
        log->refresh();
        QCOMPARE(log->rowCount(), 1);
        QStringList row = log->rowTexts(0);
        QCOMPARE(row.at(WriteLogModel::Written), written);
        QCOMPARE(row.at(WriteLogModel::Outcome), QString("Pendente"));
        QVERIFY(row.at(WriteLogModel::Relay).startsWith(modelName(device) + " (endereço "));

        // The relay takes it; until the entry is read again the field stays pending.
        startPolling(device);
        // Only the write pass runs, not a full cycle. That stops the write in the middle state,
        // taken by the relay but not yet read back, which a full cycle would pass through unseen.
        m_engine->Scan_Equipamentos_Write_Serial();
        refreshRelayWindow(app(), device);
        QCOMPARE(markOf(spin), QString("pending"));
        QVERIFY2(spin->toolTip().contains("aguardando a leitura"), qPrintable(spin->toolTip()));
        log->refresh();
        QCOMPARE(log->rowTexts(0).at(WriteLogModel::Outcome), QString("Escrita, aguardando leitura"));

        // The full cycle includes the read. m_relay already holds the written number, so the
        // read-back agrees and the mark is removed.
        runCycle();
        refreshRelayWindow(app(), device);
        QCOMPARE(markOf(spin), QString());
        QCOMPARE(fieldValue(spin), typed.toDouble());
        log->refresh();
        row = log->rowTexts(0);
        QCOMPARE(row.at(WriteLogModel::Outcome), QString("Confirmada pela leitura"));
        QCOMPARE(row.at(WriteLogModel::ReadBack), written);
    }

    void writeWhoseAttemptsRunOut_isMarkedFailedWithItsReasonUntilTheNextEdit()
    {
        app()->show_Tela_Scan_TK3();
        auto *spin = child<QAbstractSpinBox>(app(), EQ_TK3, "doubleSpinBox_TK3_DTA_S1");
        // Each attempt is refused from here on, and writeError supplies the reason that must reach
        // both the tooltip and the log.
        m_bus->writeOk = [](int, int, int) { return false; };
        m_bus->writeError = "Modbus exception 4: server device failure";
        typeAndEnter(spin, "120");
        startPolling(EQ_TK3);
        // Stops as soon as the request is dropped. The limit of ten cycles keeps a request that is
        // never given up from hanging the test; the check after the loop then fails instead.
        for (int cycle = 0; cycle < 10 && Write_Registro_RS485[Write_TK3_DTA_S1].Flag; ++cycle)
            runCycle();
        QVERIFY(!Write_Registro_RS485[Write_TK3_DTA_S1].Flag);

        refreshRelayWindow(app(), EQ_TK3);
        QCOMPARE(markOf(spin), QString("failed"));
        QVERIFY2(spin->toolTip().contains("120.0 \u00BAC n\u00E3o foi feita"), qPrintable(spin->toolTip()));
        QVERIFY2(spin->toolTip().contains("Modbus exception 4: server device failure"), qPrintable(spin->toolTip()));
        WriteLogModel *log = app()->writeLog()->model();
        log->refresh();
        const QString outcome = log->rowTexts(0).at(WriteLogModel::Outcome);
        // Start and end are compared separately so that the number of attempts between them stays
        // free.
        QVERIFY2(outcome.startsWith("Falhou após ") && outcome.endsWith(" tentativas: Modbus exception 4: server device failure"),
                 qPrintable(outcome));

        // Still failed at the next refreshes, whatever the relay is read as.
        runCycle();
        refreshRelayWindow(app(), EQ_TK3);
        QCOMPARE(markOf(spin), QString("failed"));

        // The next edit of the field is a new write.
        typeAndEnter(spin, "121");
        // No cycle runs between the edit and this refresh, so the new write has had no attempt
        // yet, although the bus would still refuse it.
        refreshRelayWindow(app(), EQ_TK3);
        QCOMPARE(markOf(spin), QString("pending"));
    }

    void readBackThatDiffers_isMarkedWithWrittenAndRead()
    {
        app()->show_Tela_Scan_TK4();
        auto *spin = child<QAbstractSpinBox>(app(), EQ_TK4, "doubleSpinBox_TK4_ATA_S3");
        // The relay answers the write but keeps its own limit.
        m_bus->writeOk = [this](int unit, int reg, int value) {
            // 95 is sent as 950 and stored as 800, yet the write is reported as successful. The
            // difference can be noticed only by the read, which gives 80.0.
            m_relay[{unit, reg}] = std::min(value, 800);
            return true;
        };
        typeAndEnter(spin, "95");
        startPolling(EQ_TK4);
        runCycle();
        refreshRelayWindow(app(), EQ_TK4);

        QCOMPARE(markOf(spin), QString("mismatch"));
        QCOMPARE(spin->toolTip(), QString("Escrito 95.0 \u00BAC, mas o relé lê 80.0 \u00BAC."));
        // The field follows the relay's value, not the typed one; the typed 95.0 survives in the
        // tooltip.
        QCOMPARE(fieldValue(spin), 80.0);
        WriteLogModel *log = app()->writeLog()->model();
        log->refresh();
        QCOMPARE(log->rowTexts(0).at(WriteLogModel::ReadBack), QString("80.0 \u00BAC (800)"));
        QCOMPARE(log->rowTexts(0).at(WriteLogModel::Outcome), QString("Escrita, mas o relé lê outro valor"));
    }

    // The user presses Enter again while the relay is being written: the new
    // value is a new request, never cleared as if it had been written.
    void editQueuedDuringTheAttempt_isWrittenAfterIt()
    {
        app()->show_Tela_Scan_TK3();
        auto *spin = child<QAbstractSpinBox>(app(), EQ_TK3, "doubleSpinBox_TK3_ATA_S1");
        typeAndEnter(spin, "90");
        bool typed = false;
        m_bus->hook = [&](const std::string &op) {
            // The hook sees the bus operations as trace text and acts in the middle of the write
            // of 900. The typed flag limits it to the first such write, so a repeated attempt
            // would not type again.
            if (op == "write " + std::to_string(Address_TK3_ATA_S1) + " 900" && !typed) {
                typed = true;
                typeAndEnter(spin, "91");
            }
        };
        startPolling(EQ_TK3);
        m_engine->Scan_Equipamentos_Write_Serial();
        QVERIFY(typed);
        // The end of the attempt for 900 must leave the request for 910 standing, since the two
        // share one register.
        QCOMPARE(pendingWrite(Write_TK3_ATA_S1), 910);

        runCycle();
        // Read into a local first because the comma inside the braces would split the arguments of
        // the QCOMPARE macro.
        const int written = m_relay[{DEFAULT_ADDRESS_TK3, Address_TK3_ATA_S1}];
        QCOMPARE(written, 910);
        refreshRelayWindow(app(), EQ_TK3);
        QCOMPARE(fieldValue(spin), 91.0);
        QCOMPARE(markOf(spin), QString());
        WriteLogModel *log = app()->writeLog()->model();
        log->refresh();
        // The two edits are two entries, and row 0 is the later one, 91.
        QCOMPARE(log->rowCount(), 2);
        QCOMPARE(log->rowTexts(0).at(WriteLogModel::Outcome), QString("Confirmada pela leitura"));
    }

    void sensorEnableAndForcedVentilation_areMarkedPending()
    {
        app()->show_Tela_Scan_TK4();
        refreshRelayWindow(app(), EQ_TK4);
        auto *box = child<QCheckBox>(app(), EQ_TK4, "checkBox_TK4_Enable_S2");
        // Clicks near the left edge, on the check indicator. The middle of a box wider than its
        // text may lie outside the area that reacts to the mouse.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
        // The four sensors share one register with a bit each: 1, 2, 4 and 8. All enabled is 15;
        // taking S2 out leaves 1 + 4 + 8 = 13.
        QCOMPARE(pendingWrite(Write_TK4_ST_SEN), 13);
        auto *resf = child<QPushButton>(app(), EQ_TK4, "pushButton_TK4_RESF");
        QTest::mouseClick(resf, Qt::LeftButton);
        QCOMPARE(pendingWrite(Write_TK4_RESF), 1);
        refreshRelayWindow(app(), EQ_TK4);
        // One click marks all four boxes, because the pending write covers the register they
        // share.
        for (int k = 1; k <= 4; ++k)
            QCOMPARE(markOf(sensorWidget<QCheckBox>(app(), EQ_TK4, "checkBox_%1_Enable_S%2", k)), QString("pending"));
        QVERIFY(!box->isChecked());
        QCOMPARE(markOf(resf), QString("pending"));
        WriteLogModel *log = app()->writeLog()->model();
        log->refresh();
        // The ventilation request came later and holds row 0, so the sensor write is in row 1.
        QCOMPARE(log->rowTexts(1).at(WriteLogModel::Written), QString("S1 S3 S4 (13)"));
    }

    // ---- The default reload at Stop ----

    void stop_keepsShowingTheWritesStillPending_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        // The same index is used below for the stored register and for its pending write.
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("queued");
        QTest::newRow("TK3 alarm") << EQ_TK3 << "doubleSpinBox_TK3_ATA_S1" << "85" << Read_TK3_ATA_S1 << 850;
        QTest::newRow("TK4 trip delay") << EQ_TK4 << "spinBox_TK4_TRD" << "9" << Read_TK4_TRD << 9;
        // The hysteresis on this relay is in plain tenths, 3.5 to 35, without the offset of 1000
        // that its temperature limits have.
        QTest::newRow("TK9 alarm hysteresis") << EQ_TK9 << "doubleSpinBox_TK9_HDA" << "3.5" << Read_TK9_HDA << 35;
    }
    void stop_keepsShowingTheWritesStillPending()
    {
        QFETCH(int, device);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(int, index);
        QFETCH(int, queued);
        openRelayWindow(app(), device);
        if (device == EQ_TK9)
            child<QTabWidget>(app(), EQ_TK9, "tabWidget_TK9_Indicao")->setCurrentIndex(1);
        auto *spin = child<QAbstractSpinBox>(app(), device, field);
        typeAndEnter(spin, typed);
        // The typed value is in the register store at once, before any polling. This is the copy
        // that a reload of defaults at Stop could overwrite.
        QCOMPARE(readRegister(index), queued);

        app()->show_tela_escolha();  // binds the main window's commands
        app()->App_show->action_Stop->trigger();
        QVERIFY(!app()->App_show->action_Stop->isEnabled());
        QCOMPARE(readRegister(index), queued);
        QCOMPARE(pendingWrite(index), queued);
        refreshRelayWindow(app(), device);
        QCOMPARE(fieldValue(spin), typed.toDouble());
        QCOMPARE(markOf(spin), QString("pending"));
    }

    // The adapter pulled, 85.3 typed, another line plugged in at the same
    // path: nothing goes to the relay on that line before the user has seen
    // the write and said so; Enter alone cancels it.
    void heldWrite_typedWhileTheLineWasDown_goesOnlyOnTheUsersWord_data()
    {
        QTest::addColumn<bool>("send");
        QTest::newRow("Enter cancels it") << false;
        QTest::newRow("Enviar sends it") << true;
    }

    // Runs the real Play with its background task: the line is brought up, broken, written to
    // while down, then restored. The question to the user must appear before the write reaches the
    // bus, and the answer decides whether it is sent or cancelled.
    void heldWrite_typedWhileTheLineWasDown_goesOnlyOnTheUsersWord()
    {
        QFETCH(bool, send);
        auto sleeper = std::make_unique<ScaledSleeper>(0.01);
        // Atomic because the bus callback reads it during polling while the test thread changes
        // it.
        std::atomic<bool> gone{false};
        m_bus->readThrows = [&](int, int) { return gone.load(); };
        app()->setBusForTesting(m_bus.get(), sleeper.get());
        app()->show_Tela_Scan_TK3();
        app()->show_tela_escolha();
        app()->setStatisticsSelection(EQ_TK3, true);
        app()->App_show->action_Play->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(app()->lineEdit_Online_Super->text(), QString("On Line"), 30000);

        // Opening is refused and the failure text set before the reads start to throw, so an
        // attempt to reconnect after the first failed read already finds the port gone.
        m_bus->serialOpens = false;
        m_bus->setLinkFailure("dispositivo removido");
        gone = true;
        QTRY_COMPARE_WITH_TIMEOUT(app()->lineEdit_Online_Super->text(), QString("Off Line"), 30000);
        auto *spin = child<QAbstractSpinBox>(app(), EQ_TK3, "doubleSpinBox_TK3_ATA_S1");
        typeAndEnter(spin, "85.3");

        // Whatever asks the user is answered from inside its own loop.
        QString asked;
        std::string writesWhenAsked;
        QTimer answerer;
        answerer.setInterval(5);
        connect(&answerer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // The timer keeps looking until this particular box is the active one; another modal
            // window is left alone.
            if (!box || box->objectName() != QStringLiteral("message_Escritas_Retidas"))
                return;
            // Stopped before answering, so that a later tick cannot answer a second time.
            answerer.stop();
            asked = box->text() + "\n" + box->informativeText();
            // Counted at the moment of the question, before any button is pressed. As text, "0"
            // differs from the initial empty string, so a count that was never taken cannot pass
            // for zero.
            writesWhenAsked = std::to_string(countOps(m_sink, "write 1 853"));
            if (send)
                box->button(QMessageBox::Yes)->click();
            else
                QTest::keyClick(box, Qt::Key_Return);
        });
        // The timer must be running before the line comes back, because the box may open as soon
        // as it does. The port is allowed to open last, when reads work again.
        answerer.start();
        gone = false;
        m_bus->setLinkFailure({});
        m_bus->serialOpens = true;

        QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), 30000);
        QVERIFY2(asked.contains("TK3") && asked.contains("ATA - Sensor 1") && asked.contains("85.3"), qPrintable(asked));
        QCOMPARE(writesWhenAsked, std::string("0"));
        if (send) {
            QTRY_COMPARE_WITH_TIMEOUT(writeJournal().latest(Write_TK3_ATA_S1)->outcome, WriteOutcome::Done, 30000);
            QCOMPARE(countOps(m_sink, "write 1 853"), 1);
        } else {
            QCOMPARE(writeJournal().latest(Write_TK3_ATA_S1)->outcome, WriteOutcome::Cancelled);
            const int before = Msg_TK3_TX;
            // Finding no write right after the answer would prove little. The test lets the
            // counter rise by at least 34 first, so that polling has had time to send the value if
            // it were still queued.
            QTRY_VERIFY_WITH_TIMEOUT(Msg_TK3_TX >= before + 2 * 17, 30000);
            QCOMPARE(countOps(m_sink, "write 1 853"), 0);
        }
        app()->App_show->action_Stop->trigger();
        // The background task must have ended before the bus is detached and before the local
        // sleeper and flag, which it uses through plain pointers and references, go out of scope.
        QVERIFY(app()->threadpool->waitForDone(30000));
        app()->setBusForTesting(nullptr, nullptr);
    }

    // A Play whose port cannot be opened keeps trying; its Stop ends in the
    // same reload.
    void failedStart_keepsShowingTheWritesStillPending()
    {
        auto sleeper = std::make_unique<ScaledSleeper>(0.01);
        m_bus->serialOpens = false;
        app()->setBusForTesting(m_bus.get(), sleeper.get());
        app()->show_Tela_Scan_TK3();
        auto *spin = child<QAbstractSpinBox>(app(), EQ_TK3, "doubleSpinBox_TK3_HDA");
        typeAndEnter(spin, "4");
        app()->show_tela_escolha();
        app()->setStatisticsSelection(EQ_TK3, true);
        app()->App_show->action_Play->trigger();
        // A status text shows that the failed opening has been noticed, so Stop is pressed during
        // the retries and not before them.
        QTRY_VERIFY_WITH_TIMEOUT(!app()->linkStatusLabel()->text().isEmpty(), 30000);
        app()->App_show->action_Stop->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(m_console->contains("Pause!"), 30000);
        QVERIFY(app()->threadpool->waitForDone(30000));
        refreshRelayWindow(app(), EQ_TK3);
        QCOMPARE(fieldValue(spin), 4.0);
        QCOMPARE(markOf(spin), QString("pending"));
        app()->setBusForTesting(nullptr, nullptr);
    }

    // ---- The write log window ----

    void writeLog_opensFromTheMenusListsNewestFirstAndFollowsLive()
    {
        for (QMainWindow *window : {app()->tela_escolha, app()->Tela_App_TK3, app()->Tela_App_TK4, app()->Tela_App_TK9}) {
            auto *action = window->findChild<QAction *>("actionRegistro_Escritas");
            QVERIFY2(action, qPrintable(window->objectName()));
            QCOMPARE(action->text(), QString("&Registro de escritas"));
            // Hidden before each trigger; otherwise a window left open by the previous menu would
            // make the check pass.
            app()->Tela_Registro_Escritas->hide();
            action->trigger();
            QVERIFY(app()->Tela_Registro_Escritas->isVisible());
        }
        QCOMPARE(app()->Tela_Registro_Escritas->windowTitle(), QString("Registro de escritas"));

        app()->show_Tela_Scan_TK3();
        auto *alarm = child<QAbstractSpinBox>(app(), EQ_TK3, "doubleSpinBox_TK3_ATA_S1");
        auto *trip = child<QAbstractSpinBox>(app(), EQ_TK3, "doubleSpinBox_TK3_DTA_S1");
        // Takes the model from the table itself and never calls refresh() on it, so new rows have
        // to arrive through the window's own updating.
        QAbstractItemModel *model = app()->writeLog()->form()->tableView_Escritas->model();
        typeAndEnter(alarm, "80");
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 1, 10000);
        typeAndEnter(trip, "130");
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 2, 10000);
        QCOMPARE(model->index(0, WriteLogModel::Label).data().toString(), QString("DTA - Sensor 1"));
        QCOMPARE(model->index(1, WriteLogModel::Label).data().toString(), QString("ATA - Sensor 1"));
        QCOMPARE(app()->writeLog()->form()->label_Total_Escritas->text(), QString("Escritas: 2"));

        // Outcomes the polling task books reach the open window by themselves.
        typeAndEnter(alarm, "81");
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 3, 10000);
        // After three edits the order is 81, 130, 80. Row 2 is the first alarm value, replaced by
        // 81 before it was sent.
        QTRY_COMPARE_WITH_TIMEOUT(model->index(2, WriteLogModel::Outcome).data().toString(),
                                  QString("Substituída por edição mais nova"), 10000);
        startPolling(EQ_TK3);
        runCycle();
        QTRY_COMPARE_WITH_TIMEOUT(model->index(0, WriteLogModel::Outcome).data().toString(),
                                  QString("Confirmada pela leitura"), 10000);
    }

    void copy_givesTheSelectedRowsOrAllTabSeparatedWithHeader()
    {
        app()->show_Tela_Scan_TK3();
        typeAndEnter(child<QAbstractSpinBox>(app(), EQ_TK3, "doubleSpinBox_TK3_ATA_S2"), "70");
        typeAndEnter(child<QAbstractSpinBox>(app(), EQ_TK3, "spinBox_TK3_TRD"), "5");
        app()->Show_Registro_Escritas();
        Ui_Registro_Escritas *ui = app()->writeLog()->form();
        const QString header = "Hora\tRelé\tRegistro\tDescrição\tValor escrito\tResultado\tValor lido";

        QTest::mouseClick(ui->pushButton_Copiar, Qt::LeftButton);
        // Skipping empty parts drops the piece after a final line break. With nothing selected
        // there are three lines: the header and both writes.
        QStringList lines = QApplication::clipboard()->text().split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), header);
        QVERIFY2(lines.at(1).contains("\tTRD - Desligamento\t5 min\tPendente\t"), qPrintable(lines.at(1)));

        // Row 1 is the older write, the 70 typed first. With a selection, only that row follows
        // the header.
        ui->tableView_Escritas->selectRow(1);
        QTest::mouseClick(ui->pushButton_Copiar, Qt::LeftButton);
        lines = QApplication::clipboard()->text().split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), header);
        // Empty parts are kept here, so the line has seven fields even though a pending write has
        // no value read back.
        QStringList fields = lines.at(1).split('\t');
        QCOMPARE(fields.size(), 7);
        QCOMPARE(fields.at(1), QString("TK3 (endereço 3)"));
        QCOMPARE(fields.at(2), QString("%1 (índice %2)").arg(Address_TK3_ATA_S2).arg(Read_TK3_ATA_S2));
        QCOMPARE(fields.at(4), QString("70.0 \u00BAC (700)"));
    }

    // Started from "/", the working folder is not writable: the first save
    // of a run proposes the user's documents folder (made when missing), the
    // next one the folder chosen, and each save says where it went.
    void saveCsv_writesUtf8WithHeaderAndQuotesThroughTheFileDialog()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("escritas.csv");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        // With this variable unset, Qt looks for the user's folder settings under HOME. The
        // temporary home has none, so the documents folder becomes "Documents" inside it.
        qunsetenv("XDG_CONFIG_HOME");
        const QString oldCwd = QDir::currentPath();
        QDir::setCurrent("/");
        // QVERIFY and QCOMPARE return from the function when they fail. Restoring in a destructor
        // puts the environment and working folder back on those paths too, so later tests do not
        // inherit them.
        struct Restore {
            QByteArray home, config;
            QString cwd;
            ~Restore()
            {
                qputenv("HOME", home);
                if (config.isEmpty())
                    qunsetenv("XDG_CONFIG_HOME");
                else
                    qputenv("XDG_CONFIG_HOME", config);
                QDir::setCurrent(cwd);
            }
        } restore{oldHome, oldConfig, oldCwd};
        const QString documents = QDir(home.path()).filePath("Documents");
        // The folder must be missing now, so that finding it after the save shows that saving
        // created it.
        QVERIFY(!QFileInfo::exists(documents));
        app()->show_Tela_Scan_TK9();
        child<QTabWidget>(app(), EQ_TK9, "tabWidget_TK9_Indicao")->setCurrentIndex(1);
        m_bus->writeOk = [](int, int, int) { return false; };
        // Quotes and a comma in the reason make the outcome a field that the CSV has to quote.
        m_bus->writeError = "answer \"late\", then none";
        typeAndEnter(child<QAbstractSpinBox>(app(), EQ_TK9, "doubleSpinBox_TK9_ATA_S1"), "-5.5");
        startPolling(EQ_TK9);
        // One write pass makes one failed attempt, which leaves the write pending with its reason,
        // not yet failed.
        m_engine->Scan_Equipamentos_Write_Serial();
        app()->Show_Registro_Escritas();

        // Types `target` into the file dialog, then reads and closes the
        // message that follows; returns the folder the dialog proposed.
        auto saveThroughTheDialog = [&](const QString &target, QString *proposed, QString *said) {
            // A failed check inside the timer callback leaves only that callback. This flag then
            // stays false, and the QVERIFY around the call reports it.
            bool typed = false;
            // Scheduled before the click, because the click does not return until the dialog is
            // closed. The callback runs inside the dialog's own event loop.
            QTimer::singleShot(0, this, [&] {
                QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()), 10000);
                auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                *proposed = dialog->directory().absolutePath();
                auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
                QVERIFY(name);
                name->selectAll();
                QTest::keyClicks(name, target);
                // Armed before Return is pressed for the same reason: the message box follows the
                // accepted dialog and has to be closed from within its loop.
                QTimer::singleShot(0, this, [&] {
                    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()), 10000);
                    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                    *said = box->text();
                    box->accept();
                });
                QTest::keyClick(name, Qt::Key_Return);
                typed = true;
            });
            QTest::mouseClick(app()->writeLog()->form()->pushButton_Salvar_CSV, Qt::LeftButton);
            return typed;
        };
        QString proposed, said;
        QVERIFY(saveThroughTheDialog(path, &proposed, &said));
        QCOMPARE(proposed, documents);
        QVERIFY(QFileInfo(documents).isDir());
        QCOMPARE(said, QString("Arquivo salvo em\n%1").arg(QDir::toNativeSeparators(path)));
        QVERIFY(saveThroughTheDialog(dir.filePath("de_novo.csv"), &proposed, &said));
        // The second proposal is the folder of the first saved file, no longer the documents
        // folder.
        QCOMPARE(proposed, QDir(dir.path()).absolutePath());
        QVERIFY(QFileInfo::exists(dir.filePath("de_novo.csv")));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The file opens with the three-byte UTF-8 mark, which is cut off with mid(3) before the
        // header is compared.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        const QStringList lines = QString::fromUtf8(bytes.mid(3)).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QString("Hora,Relé,Registro,Descrição,Valor escrito,Resultado,Valor lido"));
        // -5.5 is -55 in tenths, and with the offset of 1000 it is 945. The outcome is wrapped in
        // quotes with its inner quotes doubled, and the closing comma leaves the read-back field
        // empty.
        QVERIFY2(lines.at(1).contains(",ATA - Sensor 1,-5.5 \u00BAC (945),"
                                      "\"Pendente (1 tentativa falhou: answer \"\"late\"\", then none)\","),
                 qPrintable(lines.at(1)));
    }
};

// Supplies main() with a QApplication, which the windows need. The .moc file is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestWriteJournal)
#include "tst_write_journal.moc"

// Ways out of the program and back to its main window: closing the main
// window ends the program (after a question while a scan run is active or
// writes wait to be sent), each relay window leads back to the main window,
// and a relay window opened during a run shows the run's state at once.
//
// The cases that end the program run the real event loop
// (QCoreApplication::exec) and let the program's own quit end it; a guard
// timer ends a loop that the program failed to end, so the test fails instead
// of hanging.
#include <QtTest>

#include <QAction>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <functional>
#include <mutex>

#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "FormWidgets.h"
#include "Interrupt.h"
#include "Mapa_RS485.h"
#include "VisualizerApp.h"
#include "ui_Tela_Inic_V1_0.h"

namespace {

constexpr int kLongMs = 30000;
// Returned by the event loop when the test, not the program, ended it.
constexpr int kEndedByTest = 2;
constexpr int kEndedByGuard = 99;

// Opens, and answers every read with what the table already holds, except
// the first temperature and the alarm status of each relay: those read as a
// relay would report them, so a window that shows the form's values instead
// of the table's is caught.
class RelayBus : public ModbusBus
{
public:
    static constexpr int TemperatureTenths = 333;  // 33.3 ºC
    std::atomic<int> reads{0};

    bool Open_Port_Serial() override { return true; }
    bool conect_Serial() override { return true; }
    bool Open_Port_TCP(bool) override { return true; }
    bool isConnected() const override { return true; }
    void config_Address_Read(int address, double) override { m_unit = address; }
    void config_Address_Write(int address) override { m_unit = address; }
    std::optional<int> readHoldingRegistersSingle(int reg) override
    {
        ++reads;
        const int unit = m_unit;
        struct Override {
            int unit, reg, value;
        };
        const Override overrides[] = {
            {DEFAULT_ADDRESS_TK3, Address_TK3_TEMP_S1, TemperatureTenths},
            {DEFAULT_ADDRESS_TK4, Address_TK4_TEMP_S1, TemperatureTenths},
            {DEFAULT_ADDRESS_TK9, Address_TK9_TEMP_S1, 1000 + TemperatureTenths},
            {DEFAULT_ADDRESS_TK3, Address_TK3_ST_ATA, 1},
            {DEFAULT_ADDRESS_TK4, Address_TK4_ST_ATA, 1},
            {DEFAULT_ADDRESS_TK9, Address_TK9_ST_ATA, 1},
        };
        for (const Override &o : overrides) {
            if (o.unit == unit && o.reg == reg)
                return o.value;
        }
        for (int i = 0; i < TOTAL_SCAN_EQUIPAMENTO; ++i) {
            const Read_Registro_Dic &entry = Read_Registro_RS485[static_cast<std::size_t>(i)];
            if (entry.Address == unit && entry.Registry == reg)
                return entry.Value.load();
        }
        return 0;
    }
    std::optional<std::vector<int>> readHoldingRegistersMultiple(int, int quantity) override
    {
        return std::vector<int>(static_cast<std::size_t>(quantity), 0);
    }
    // A write the relay takes its time over: it ends only with the run, so
    // the request stays pending for as long as the run lasts.
    bool WriteSingleRegister(int, double) override
    {
        std::shared_ptr<Interrupt> token;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            token = m_token;
        }
        writing = true;
        if (token)
            token->sleepFor(3600);
        return false;
    }
    void Limpa_Buffer() override {}
    void setInterrupt(std::shared_ptr<Interrupt> token) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_token = std::move(token);
    }
    std::atomic<bool> writing{false};

private:
    std::atomic<int> m_unit{1};
    std::mutex m_mutex;
    std::shared_ptr<Interrupt> m_token;
};

QMainWindow *relayWindow(VisualizerApp *app, int device)
{
    return device == EQ_TK3 ? app->Tela_App_TK3 : device == EQ_TK4 ? app->Tela_App_TK4 : app->Tela_App_TK9;
}

QString modelName(int device)
{
    return device == EQ_TK3 ? QStringLiteral("TK3") : device == EQ_TK4 ? QStringLiteral("TK4") : QStringLiteral("TK9");
}

// The question the program asks before it ends, as the user sees it.
struct Question {
    bool asked = false;
    QString text;
};

// Watches for the end-of-program question and answers it with a click on
// the chosen button.
class QuestionAnswerer : public QObject
{
public:
    QuestionAnswerer(QMessageBox::StandardButton answer, Question &seen)
        : m_answer(answer)
        , m_seen(seen)
    {
        m_poll.setInterval(20);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->objectName() != QLatin1String("message_Encerrar"))
                return;
            m_poll.stop();
            m_seen.asked = true;
            m_seen.text = box->windowTitle() + "|" + box->text() + "|" + box->informativeText();
            QTest::mouseClick(box->button(m_answer), Qt::LeftButton);
        });
        m_poll.start();
    }

private:
    QMessageBox::StandardButton m_answer;
    Question &m_seen;
    QTimer m_poll;
};

} // namespace

class TestWaysOut : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void init()
    {
        resetRegisterTables();
        Conf_Port_Comm().reset();
        supervisorio_Modbus().viewError(0);
        m_bus = std::make_unique<RelayBus>();
        m_app = new VisualizerApp;
        m_app->timer->stop();  // no tick may set the relay windows right
        m_app->setBusForTesting(m_bus.get(), nullptr);
        m_app->show_tela_escolha();
        QVERIFY(QTest::qWaitForWindowExposed(m_app->tela_escolha));
    }

    void cleanup()
    {
        m_app->Set_Scan_Pause();
        QVERIFY(m_app->threadpool->waitForDone(kLongMs));
        delete m_app;
        m_app = nullptr;
        m_bus.reset();
    }

    // Closing the main window, in each state the program can be in, and the
    // answer to the question where one is asked.
    void closingTheMainWindow_endsTheProgramOrAsksFirst_data()
    {
        QTest::addColumn<bool>("polling");
        QTest::addColumn<bool>("pendingWrite");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<QStringList>("questionMentions");

        const int none = QMessageBox::NoButton;
        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        const QString polled = QStringLiteral("leitura dos relés está em andamento");
        const QString pending = QStringLiteral("1 escrita ainda não foi enviada ao relé (TK3: 1)");
        QTest::newRow("idle: ends at once, without a question") << false << false << none << true << QStringList{};
        QTest::newRow("polling, answered Encerrar: polling stops and the program ends")
            << true << false << yes << true << QStringList{polled};
        QTest::newRow("polling, answered Continuar: everything stays as it was")
            << true << false << no << false << QStringList{polled};
        QTest::newRow("write pending, answered Encerrar: the program ends")
            << false << true << yes << true << QStringList{pending};
        QTest::newRow("write pending, answered Continuar: the write stays queued")
            << false << true << no << false << QStringList{pending};
        QTest::newRow("polling with a write pending: both are named")
            << true << true << no << false << QStringList{polled, pending};
    }

    void closingTheMainWindow_endsTheProgramOrAsksFirst()
    {
        QFETCH(bool, polling);
        QFETCH(bool, pendingWrite);
        QFETCH(int, answer);
        QFETCH(bool, ends);
        QFETCH(QStringList, questionMentions);

        // A relay window and an auxiliary window are open too: they go with
        // the main window, and on their own they would keep the program alive.
        QTest::mouseClick(m_app->App_show->Button_Start_TK3, Qt::LeftButton);
        QVERIFY(m_app->Tela_App_TK3->isVisible());
        m_app->App_show->actionStatus->trigger();
        QVERIFY(m_app->Tela_Status->isVisible());

        if (pendingWrite) {
            // The user types a new alarm setpoint for sensor 1 and confirms it.
            auto *field = m_app->Tela_App_TK3->findChild<QDoubleSpinBox *>("doubleSpinBox_TK3_ATA_S1");
            QVERIFY(field);
            m_app->Tela_App_TK3->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(m_app->Tela_App_TK3));
            field->setFocus();
            field->selectAll();
            QTest::keyClicks(field, "90");
            QTest::keyClick(field, Qt::Key_Return);
            QVERIFY(Write_Registro_RS485[Write_TK3_ATA_S1].Flag);
        }
        if (polling) {
            m_app->App_show->action_Play->trigger();
            if (!pendingWrite)
                QTRY_VERIFY_WITH_TIMEOUT(m_bus->reads > 0, kLongMs);
        }
        if (pendingWrite && polling)
            QTRY_VERIFY_WITH_TIMEOUT(m_bus->writing, kLongMs);

        Question question;
        QuestionAnswerer answerer(QMessageBox::StandardButton(answer), question);
        bool closed = false;
        bool stillShown = false;
        QTimer::singleShot(0, this, [&] {
            closed = m_app->tela_escolha->close();
            if (!closed) {
                stillShown = m_app->tela_escolha->isVisible();
                QCoreApplication::exit(kEndedByTest);
            }
        });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(kEndedByGuard); });
        guard.start(kLongMs);
        const int exitCode = QCoreApplication::exec();
        guard.stop();

        QCOMPARE(question.asked, answer != QMessageBox::NoButton);
        for (const QString &mention : questionMentions)
            QVERIFY2(question.text.contains(mention), qPrintable(question.text));
        if (question.asked)
            QVERIFY2(question.text.contains("Encerrar o programa?"), qPrintable(question.text));

        if (ends) {
            QCOMPARE(exitCode, 0);  // the program's own quit ended the loop
            QVERIFY(closed);
            for (QWidget *window : QApplication::topLevelWidgets())
                QVERIFY2(!window->isVisible(), qPrintable(window->windowTitle()));
            QVERIFY(!m_app->Set_Scan_Equipamento);
            QVERIFY(m_app->threadpool->waitForDone(kLongMs));
        } else {
            QCOMPARE(exitCode, kEndedByTest);
            QVERIFY(!closed);
            QVERIFY(stillShown);
            QVERIFY(m_app->Tela_App_TK3->isVisible());
            QVERIFY(m_app->Tela_Status->isVisible());
            QCOMPARE(bool(m_app->Set_Scan_Equipamento), polling);
            if (polling && !pendingWrite) {
                const int before = m_bus->reads;
                QTRY_VERIFY_WITH_TIMEOUT(m_bus->reads > before, kLongMs);
            }
            if (pendingWrite)
                QVERIFY(Write_Registro_RS485[Write_TK3_ATA_S1].Flag);
        }
    }

    // "Janela principal", first in each relay window's "Arquivo" menu, or its
    // key, brings the main window back to the front.
    void relayWindow_leadsBackToTheMainWindow_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<bool>("byKey");
        for (int device : {EQ_TK3, EQ_TK4, EQ_TK9}) {
            QTest::addRow("%s menu entry", qPrintable(modelName(device))) << device << false;
            QTest::addRow("%s Ctrl+J", qPrintable(modelName(device))) << device << true;
        }
    }

    void relayWindow_leadsBackToTheMainWindow()
    {
        QFETCH(int, device);
        QFETCH(bool, byKey);
        QPushButton *opener = device == EQ_TK3   ? m_app->App_show->Button_Start_TK3
                              : device == EQ_TK4 ? m_app->App_show->Button_Start_TK4
                                                 : m_app->App_show->Button_Start_TK9;
        QTest::mouseClick(opener, Qt::LeftButton);
        QMainWindow *window = relayWindow(m_app, device);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        m_app->tela_escolha->showMinimized();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));

        auto *action = window->findChild<QAction *>("action_Janela_Principal");
        QVERIFY(action);
        QCOMPARE(action->text(), QString("&Janela principal"));
        QMenu *first = window->menuBar()->actions().first()->menu();
        QCOMPARE(first->actions().first(), action);

        if (byKey) {
            QTest::keyClick(window, Qt::Key_J, Qt::ControlModifier);
        } else {
            QMenuBar *bar = window->menuBar();
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(first->menuAction()).center());
            QTRY_VERIFY(first->isVisible());
            QTest::mouseClick(first, Qt::LeftButton, {}, first->actionGeometry(action).center());
        }
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == m_app->tela_escolha, kLongMs);
        QVERIFY(m_app->tela_escolha->isVisible());
        QVERIFY(!m_app->tela_escolha->isMinimized());
        QVERIFY(window->isVisible());  // the relay window stays where it was
    }

    // A relay window opened while the relays are polled shows the run at
    // once: its button, its indicator and what the relay reported, before
    // any presentation tick.
    void relayWindowOpenedAfterPlay_showsTheRealStateBeforeAnyTick_data()
    {
        QTest::addColumn<int>("device");
        QTest::newRow("TK3") << EQ_TK3;
        QTest::newRow("TK4") << EQ_TK4;
        QTest::newRow("TK9") << EQ_TK9;
    }

    void relayWindowOpenedAfterPlay_showsTheRealStateBeforeAnyTick()
    {
        QFETCH(int, device);
        const QString model = modelName(device);
        const int alarmIndex = device == EQ_TK3 ? Read_TK3_ST_ATA : device == EQ_TK4 ? Read_TK4_ST_ATA : Read_TK9_ST_ATA;
        const int temperatureIndex =
            device == EQ_TK3 ? Read_TK3_TEMP_S1 : device == EQ_TK4 ? Read_TK4_TEMP_S1 : Read_TK9_TEMP_S1;

        m_app->App_show->action_Play->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(Read_Registro_RS485[alarmIndex].Value == 1, kLongMs);
        QTRY_VERIFY_WITH_TIMEOUT(Read_Registro_RS485[temperatureIndex].Value != 0, kLongMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->lineEdit_Online_Super->text(), QString("On Line"), kLongMs);
        QCOMPARE(m_app->counter, 0);

        QPushButton *opener = device == EQ_TK3   ? m_app->App_show->Button_Start_TK3
                              : device == EQ_TK4 ? m_app->App_show->Button_Start_TK4
                                                 : m_app->App_show->Button_Start_TK9;
        QTest::mouseClick(opener, Qt::LeftButton);
        QMainWindow *window = relayWindow(m_app, device);
        QVERIFY(window->isVisible());
        QCOMPARE(m_app->counter, 0);

        auto *button = window->findChild<QPushButton *>("pushButtonStart_" + model);
        QLineEdit *online = device == EQ_TK3   ? m_app->lineEdit_Online_TK3
                            : device == EQ_TK4 ? m_app->lineEdit_Online_TK4
                                               : m_app->lineEdit_Online_TK9;
        QCOMPARE(button->text(), QString("Stop"));
        QCOMPARE(online->text(), QString("On Line"));
        auto *temperature = window->findChild<QLineEdit *>("lineEdit_" + model + "_Temp_S1");
        QVERIFY(temperature);
        QCOMPARE(temperature->text(), QString("33.3 \u00BAC"));
        auto *alarmLamp = window->findChild<QLabel *>(device == EQ_TK3 ? QString("Imagem_TK3_Led_Alarm")
                                                                        : "Imagem_Led_" + model + "_ATA");
        QVERIFY(alarmLamp);
        QVERIFY(lampIsOn(alarmLamp));
    }

private:
    VisualizerApp *m_app = nullptr;
    std::unique_ptr<RelayBus> m_bus;
};

QTEST_MAIN(TestWaysOut)
#include "tst_ways_out.moc"

/*
 * Checks the TK9 window against the relay registers without a relay on the line. A test puts raw
 * values into the global table Read_Registro_RS485, calls the redraw Atualiza_tela_TK9() itself
 * and compares the texts, colours, lamps and field values that come out. The tables outlive the
 * window, so they are reset and a new VisualizerApp is built before each test, with its timer
 * stopped. Tests of clicks and bindings must call show_Tela_Scan_TK9() first, because opening the
 * window is what connects the controls; the others work on the window as constructed.
 */
#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include "Defaut_Setup.h"
#include "Eq_03_TK9.h"
#include "FormWidgets.h"
#include "Mapa_RS485.h"
#include "PanelGeometry.h"
#include "RelayWindowTK9.h"
#include "VisualizerApp.h"
#include "ui_Display_TK9_V1_0.h"

namespace {

// How many connections a signal has: a binding made twice shows as 2.
struct SignalReceivers : QObject {
    static int count(const QObject *sender, const char *signal)
    {
        // QObject::receivers() is protected. Naming it through the derived struct gives a pointer
        // to a QObject member, which can then be called on a sender of another class. The signal
        // must be the string that SIGNAL() builds, with its leading code character.
        return (sender->*(&SignalReceivers::receivers))(signal);
    }
};

// The colour a style sheet gives to "color" or "background-color".
QColor styleColour(const QWidget *widget, const QString &key)
{
    // The group in front of the key wants the start of the sheet, a semicolon or a blank, so
    // "color" does not match inside "background-color". In "background-color: rgb(0, 0, 0); color:
    // rgb(255, 255, 0)" the key "color" gives 255, 255, 0. Only colours written as rgb(r, g, b)
    // are found, and the first match counts.
    const QRegularExpression rule(QStringLiteral("(?:^|[;\\s])%1\\s*:\\s*rgb\\((\\d+),\\s*(\\d+),\\s*(\\d+)\\)")
                                      .arg(QRegularExpression::escape(key)));
    const QRegularExpressionMatch m = rule.match(widget->styleSheet());
    // With no such rule the result is an invalid QColor, which equals none of the colours the
    // tests expect, so the comparison fails instead of passing by chance.
    if (!m.hasMatch())
        return {};
    return QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

// Changes the value alone: the entry's Write, Time and Enable marks stay as they were. The widgets
// show the new value only after a redraw.
void setRegister(int index, int value)
{
    Read_Registro_RS485[index].Value = value;
}

const QColor White(255, 255, 255);
const QColor Black(0, 0, 0);
const QColor Red(255, 0, 0);
const QColor Yellow(255, 255, 0);

} // namespace

// Test functions with a "_data" twin run once per row of it. QFETCH looks a column up by name and
// type, so a column changed in the twin has to be changed in the test as well.
class TestTk9Window : public QObject
{
    Q_OBJECT

private:
    // Owned by the fixture: init() creates it and cleanup() deletes it, so it is null outside a
    // running test.
    VisualizerApp *m_app = nullptr;
    Ui_Show_TK9 *ui() const { return m_app->App_TK9; }
    template <typename T>
    T *child(const QString &name) const
    {
        // The search goes by type and object name together, so a widget that changed its class is
        // not found either. qFatal() ends the whole program there, which lets callers use the
        // result without a null check.
        T *found = m_app->Tela_App_TK9->findChild<T *>(name);
        if (!found)
            qFatal("no widget %s", qPrintable(name));
        return found;
    }
    // Code "ATA" and sensor 3 give the name Imagem_Led_TK9_ATA_S3; sensors count from 1.
    QLabel *lamp(const QString &code, int sensor) const
    {
        return child<QLabel>(QStringLiteral("Imagem_Led_TK9_%1_S%2").arg(code).arg(sensor));
    }
    // Nine characters with sensor 1 on the left, the reverse of how the register is written in
    // binary. Bits 0, 5 and 8 belong to sensors 1, 6 and 9 and read "100001001".
    QString lampRow(const QString &code) const
    {
        QString row;
        for (int n = 1; n <= 9; ++n)
            row += lampIsOn(lamp(code, n)) ? QLatin1Char('1') : QLatin1Char('0');
        return row;
    }
    // Loads the sensor enables the way a redraw of the first page does, and
    // restarts the display rotation.
    void applyEnableMask(int mask)
    {
        setRegister(Read_TK9_ST_SEN, mask);
        // Only the temperature part of the redraw runs here. A full Atualiza_tela_TK9() would
        // already count as one step of the rotation the caller is about to check.
        m_app->Atualiza_Linha_Temperatura_TK9();
        // Set after the call above, whatever that did to the counter, so that the next redraw
        // shows sensor 1 or, if that is off, the first enabled one.
        m_app->cont_Scan_TK9 = 0;
    }

private slots:
    // Runs once, before the first window is built. The expected texts have a decimal point, which
    // a machine set to a comma locale could otherwise change.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // Runs before each test function and again before each data row, so rows do not see one
    // another's registers.
    void init()
    {
        // The register tables, port settings and message counters are not part of the window;
        // without these resets they would carry values over from the test before. The defaults set
        // here also count as test data: several tests expect a temperature they never wrote.
        resetRegisterTables();
        Conf_Port_Comm().reset();
        Msg_TK9_TX = 0;
        Msg_TK9_RX = 0;
        Msg_TK9_Error = 0;
        // Built after the resets, so whatever its constructor reads is at its start value.
        m_app = new VisualizerApp;
        // From here a redraw happens only when a test asks for one, which is what lets the
        // rotation test count them.
        m_app->timer->stop();
    }

    // Called after a failed test too, so the next init() never overwrites a pointer to a live
    // window.
    void cleanup()
    {
        delete m_app;
        m_app = nullptr;
    }

    // ---- form ----

    void form_hasTitleMenusStatusBarAndPages()
    {
        QMainWindow *window = m_app->Tela_App_TK9;
        QCOMPARE(window->objectName(), QString("Show_TK9"));
        QCOMPARE(window->windowTitle(), QString("Relé de Proteção Térmica - TK9"));
        QCOMPARE(window->font().pointSize(), 9);
        QCOMPARE(window->statusBar()->objectName(), QString("statusBar_TK9"));
        QCOMPARE(window->menuBar()->objectName(), QString("menuBar_TK9"));
        QStringList menus;
        // Menus are compared as whole lists, so an action added, renamed or moved has to be
        // entered below as well. A separator has neither name nor text and appears as a bare "=".
        for (QAction *menu : window->menuBar()->actions()) {
            QStringList actions;
            for (QAction *action : menu->menu()->actions())
                actions << action->objectName() + "=" + action->text();
            menus << menu->text() + ": " + actions.join(", ");
        }
        QCOMPARE(menus, (QStringList{"&Arquivo: action_Janela_Principal=&Janela principal, =, action_Status=&Status, "
                                     "action_Mapa=&Mapa, action_Fechar=&Fechar, actionRegistro_Escritas=&Registro de escritas",
                                     "&Config: actionComunicao_TK9=&Comunicação",
                                     "Co&missionamento: actionSalvar_Ajustes=&Salvar ajustes…, "
                                     "actionComparar_Ajustes=&Comparar ajustes…, actionRestaurar_Ajustes=&Restaurar ajustes…, "
                                     "=, actionTeste_Protecao=&Teste de proteção guiado…",
                                     "Aj&uda: actionHome_Page=&Home Page, actionSobre=&Sobre"}));

        const auto titles = [](QTabWidget *tabs) {
            QStringList out;
            for (int i = 0; i < tabs->count(); ++i)
                out << tabs->tabText(i);
            return out;
        };
        QCOMPARE(titles(ui()->tabWidget_TK9_Indicao),
                 (QStringList{"Temp. Atual", "Alarme", "Desligamento", "Ventilação"}));
        QCOMPARE(titles(ui()->tabWidget_Sinalizador),
                 (QStringList{"Alarme", "Contagem para Desligamento", "Desligamento", "Falha", "Ventilação GR 1",
                              "Ventilação GR 2"}));
        // Several tests rely on page 0 being the start page: they redraw without choosing a page
        // and expect the sensor enables to be followed.
        QCOMPARE(ui()->tabWidget_TK9_Indicao->currentIndex(), 0);
        QCOMPARE(ui()->tabWidget_Sinalizador->currentIndex(), 0);
        QCOMPARE(ui()->pushButtonStart_TK9->text(), QString("Start"));
        // The caption before any redraw. A redraw writes it with a blank after "On", as the rows
        // of forcedVentilationCaptions_followResf_data() have it.
        QCOMPARE(ui()->pushButton_TK9_RESF_GR1->text(), QString("Ventilação GR1 - On"));
        // Placeholders are text of the form and keep their decimal comma, although the tests run
        // under the C locale and live readings have a point.
        QCOMPARE(ui()->lineEdit_TK9_Temp_S4->placeholderText(), QString("24,2"));
        QCOMPARE(ui()->lineEdit_TK9_Temp_S9->placeholderText(), QString("24,7"));
        // Lamp states before any redraw: the scan lamp is lit from the start, the alarm lamp is
        // dark.
        QVERIFY(lampIsOn(ui()->Imagem_Led_TK9_Scan));
        QVERIFY(!lampIsOn(ui()->Imagem_Led_TK9_ATA));
    }

    void form_fieldRangesAndStartValues_data()
    {
        // Ranges are doubles even for the trip delay, an integer field, so that one table serves
        // both kinds of spin box.
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("initial");
        QTest::addColumn<QColor>("text");
        QTest::newRow("alarm") << "doubleSpinBox_TK9_ATA_S7" << -50.0 << 250.0 << 0.1 << 140.0 << Yellow;
        QTest::newRow("alarm hysteresis") << "doubleSpinBox_TK9_HDA" << 0.1 << 10.0 << 0.1 << 10.0 << Yellow;
        QTest::newRow("trip") << "doubleSpinBox_TK9_DTA_S2" << -50.0 << 250.0 << 0.1 << 150.0 << Red;
        QTest::newRow("trip delay") << "spinBox_TK9_TRD" << 0.0 << 20.0 << 1.0 << 2.0 << Red;
        QTest::newRow("group 1") << "doubleSpinBox_TK9_TAR1_S9" << -50.0 << 250.0 << 0.1 << 90.0 << QColor(0, 255, 0);
        QTest::newRow("group 2") << "doubleSpinBox_TK9_TAR2_S1" << -50.0 << 250.0 << 0.1 << 90.0 << QColor(0, 255, 0);
        QTest::newRow("ventilation hysteresis")
            << "doubleSpinBox_TK9_HDR" << -50.0 << 250.0 << 0.1 << 90.0 << QColor(0, 255, 0);
    }

    void form_fieldRangesAndStartValues()
    {
        QFETCH(QString, name);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(double, step);
        QFETCH(double, initial);
        QFETCH(QColor, text);
        // QAbstractSpinBox has no value or range functions of its own. Reading them as properties
        // works for QSpinBox and QDoubleSpinBox alike and turns the integers into doubles.
        auto *field = child<QAbstractSpinBox>(name);
        QCOMPARE(field->property("minimum").toDouble(), minimum);
        QCOMPARE(field->property("maximum").toDouble(), maximum);
        QCOMPARE(field->property("singleStep").toDouble(), step);
        QCOMPARE(field->property("value").toDouble(), initial);
        // The trip delay is no QDoubleSpinBox, so the cast gives null and the check for one
        // decimal is skipped.
        if (auto *d = qobject_cast<QDoubleSpinBox *>(field))
            QCOMPARE(d->decimals(), 1);
        QCOMPARE(styleColour(field, "color"), text);
        QCOMPARE(styleColour(field, "background-color"), Black);
    }

    void form_slidersStartDisabledAtTheirPositions()
    {
        // Positions are tenths of a degree: 242 is 24.2. They agree with the placeholders checked
        // above, "24,2" for sensor 4 and "24,7" for sensor 9.
        const int start[] = {242, 245, 247, 242, 245, 247, 242, 245, 247};
        for (int n = 1; n <= 9; ++n) {
            auto *slider = child<QSlider>(QString("verticalSlider_TK9_S%1").arg(n));
            // In degrees the slider runs from 1.0 to 200.0;
            // simulatorBox_startsTheSliderAtTheSensorsTemperature() relies on both ends for its
            // clamped rows.
            QCOMPARE(slider->minimum(), 10);
            QCOMPARE(slider->maximum(), 2000);
            QCOMPARE(slider->value(), start[n - 1]);
            QVERIFY(!slider->isEnabled());
            auto *box = child<QCheckBox>(QString("checkBox_TK9_S%1").arg(n));
            QCOMPARE(box->text(), QString("S%1").arg(n));
            QVERIFY(!box->isChecked());
            QVERIFY(child<QCheckBox>(QString("checkBox_TK9_Enable_S%1").arg(n))->isChecked());
        }
    }

    // The widgets over the picture sit where the image generator drew the
    // displays, lamps and keys.
    void form_frontPanelWidgetsSitOverThePicture()
    {
        const PanelGeometry::Panel &panel = PanelGeometry::tk9;
        QCOMPARE(ui()->Imagem_TK9->geometry(), QRect(QPoint(0, 0), panel.size));
        // Picture and label have the same size, so a point of the picture is the same point of the
        // label and the spots need no scaling.
        QCOMPARE(ui()->Imagem_TK9->pixmap(Qt::ReturnByValue).size(), panel.size);
        // A comparison that fails in here leaves only the lambda; the later groups are still
        // checked and the test is still reported as failed.
        const auto check = [&](const PanelGeometry::Spot *spots, int count) {
            for (int i = 0; i < count; ++i) {
                auto *w = child<QWidget>(QString::fromLatin1(spots[i].widget));
                // geometry() is relative to the parent widget. The rectangles can be compared with
                // those of the picture only while both share a parent and the picture sits at (0,
                // 0).
                QCOMPARE(w->parentWidget(), ui()->Imagem_TK9->parentWidget());
                QCOMPARE(w->geometry(), spots[i].rect);
            }
        };
        check(panel.displays, panel.displayCount);
        check(panel.lamps, panel.lampCount);
        check(panel.keys, panel.keyCount);
        // Four digits hold the longest whole part tested, "-100"; the tenths have a display of
        // their own.
        QCOMPARE(ui()->Display_TK9->digitCount(), 4);
        QCOMPARE(ui()->Display_TK9->intValue(), 24);
        QCOMPARE(ui()->Display_TK9_Dec->digitCount(), 1);
        QCOMPARE(ui()->Display_TK9_Sen->digitCount(), 1);
    }

    void form_keyboardFocusFollowsTheRelayOrder()
    {
        QStringList expected{"pushButtonStart_TK9"};
        for (int n = 1; n <= 9; ++n)
            expected << QString("checkBox_TK9_S%1").arg(n) << QString("verticalSlider_TK9_S%1").arg(n);
        expected << "pushButton_TK9_RESF_GR1" << "pushButton_TK9_RESF_GR2";
        for (int n = 1; n <= 9; ++n)
            expected << QString("checkBox_TK9_Enable_S%1").arg(n);
        for (int n = 1; n <= 9; ++n)
            expected << QString("doubleSpinBox_TK9_ATA_S%1").arg(n);
        expected << "doubleSpinBox_TK9_HDA";
        for (int n = 1; n <= 9; ++n)
            expected << QString("doubleSpinBox_TK9_DTA_S%1").arg(n);
        expected << "spinBox_TK9_TRD";
        // The two ventilation groups alternate by sensor: group 1 sensor 1, group 2 sensor 1,
        // group 1 sensor 2 and so on, unlike the alarm and trip fields, which run straight
        // through.
        for (int n = 1; n <= 9; ++n)
            expected << QString("doubleSpinBox_TK9_TAR1_S%1").arg(n) << QString("doubleSpinBox_TK9_TAR2_S%1").arg(n);
        expected << "doubleSpinBox_TK9_HDR" << "tabWidget_TK9_Indicao" << "Button_TK9_SET" << "Button_TK9_ESC"
                 << "Button_TK9_Up" << "Button_TK9_Down" << "tabWidget_Sinalizador";
        for (int n = 1; n <= 9; ++n)
            expected << QString("lineEdit_TK9_Temp_S%1").arg(n);

        // Walk the focus chain from Start, keeping the widgets the form names.
        QStringList chain;
        QWidget *w = ui()->pushButtonStart_TK9;
        // The focus chain is a ring, so a widget that is not in it would keep the loop going for
        // ever; the guard ends it after 1000 steps and the shorter list then fails the comparison.
        for (int guard = 0; guard < 1000 && chain.size() < expected.size(); ++guard) {
            // Widgets outside the list, such as the inner parts of spin boxes, are passed over,
            // and a name counts only at its first visit. The test therefore fixes the relative
            // order, not that the fields are direct neighbours.
            if (expected.contains(w->objectName()) && !chain.contains(w->objectName()))
                chain << w->objectName();
            w = w->nextInFocusChain();
        }
        QCOMPARE(chain, expected);
    }

    // ---- temperatures and the front panel ----

    void sensorInTurn_showsTextAndPanelReading_data()
    {
        QTest::addColumn<int>("reg");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("whole");
        QTest::addColumn<int>("tenths");
        // A temperature register holds tenths of a degree plus 1000: 1211 - 1000 = 211, which is
        // 21.1.
        QTest::newRow("21.1") << 1211 << "21.1 ºC" << "21" << 1;
        QTest::newRow("0.0") << 1000 << "0.0 ºC" << "0" << 0;
        // 995 - 1000 = -5. The whole part is zero, and an integer zero has no sign, so the panel
        // reading keeps it as the text "-0".
        QTest::newRow("-0.5: sign on the whole part") << 995 << "-0.5 ºC" << "-0" << 5;
        // 877 - 1000 = -123, split into -12 and 3. Rounding down instead would give -13 and 7.
        QTest::newRow("-12.3: whole toward zero, tenths as magnitude") << 877 << "-12.3 ºC" << "-12" << 3;
        QTest::newRow("-100.0: lowest the relay reports") << 0 << "-100.0 ºC" << "-100" << 0;
        QTest::newRow("150.0") << 2500 << "150.0 ºC" << "150" << 0;
    }

    void sensorInTurn_showsTextAndPanelReading()
    {
        QFETCH(int, reg);
        QFETCH(QString, text);
        QFETCH(QString, whole);
        QFETCH(int, tenths);
        setRegister(Read_TK9_TEMP_S1, reg);
        m_app->Atualiza_tela_TK9();  // first redraw: sensor 1 in turn

        QCOMPARE(ui()->lineEdit_TK9_Temp_S1->text(), text);
        QCOMPARE(ui()->Display_TK9_Sen->intValue(), 1);
        // Compared as numbers, "-0" and "0" are equal, so this line cannot see a lost sign. The
        // comparison of reading.whole as text, further down, does.
        QCOMPARE(ui()->Display_TK9->value(), whole.toDouble());
        QCOMPARE(ui()->Display_TK9_Dec->intValue(), tenths);
        // Takes tenths of a degree with the offset of 1000 already removed, not the raw register.
        const Tk9PanelReading reading = tk9PanelReading(reg - 1000);
        QCOMPARE(reading.whole, whole);
        QCOMPARE(reading.tenths, tenths);
    }

    void temperatureField_textAndColours_data()
    {
        // Sensor 3 throughout: bit 2.
        QTest::addColumn<int>("enabled");
        QTest::addColumn<int>("statusIndex");
        QTest::addColumn<int>("statusValue");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<QColor>("background");
        // One bit per sensor: 511 sets bits 0 to 8, for sensors 1 to 9.
        const int all = 511;
        const int off3 = 511 & ~BIT_2;
        QTest::newRow("plain") << all << Read_TK9_ST_ATA << 0 << false << "24.4 ºC" << White << Black;
        QTest::newRow("alarm paints red") << all << Read_TK9_ST_ATA << BIT_2 << false << "24.4 ºC" << White << Red;
        QTest::newRow("trip paints red") << all << Read_TK9_ST_DTA << BIT_2 << false << "24.4 ºC" << White << Red;
        QTest::newRow("group 1 paints red") << all << Read_TK9_ST_TAR1 << BIT_2 << false << "24.4 ºC" << White << Red;
        QTest::newRow("group 2 paints red") << all << Read_TK9_ST_TAR2 << BIT_2 << false << "24.4 ºC" << White << Red;
        QTest::newRow("trip countdown alone stays black")
            << all << Read_TK9_ST_PRE_DES << BIT_2 << false << "24.4 ºC" << White << Black;
        QTest::newRow("another sensor's alarm stays black")
            << all << Read_TK9_ST_ATA << (BIT_3 | BIT_15) << false << "24.4 ºC" << White << Black;
        // The two last rows fix the precedence: a disabled sensor shows "---" whatever else is
        // set, and a failed one shows "Falha" without the red of its alarm.
        QTest::newRow("failure over alarm is yellow Falha")
            << all << Read_TK9_ST_ATA << BIT_2 << true << "Falha" << Yellow << Black;
        QTest::newRow("disabled with alarm and failure is ---")
            << off3 << Read_TK9_ST_ATA << BIT_2 << true << "---" << White << Black;
    }

    void temperatureField_textAndColours()
    {
        QFETCH(int, enabled);
        QFETCH(int, statusIndex);
        QFETCH(int, statusValue);
        QFETCH(bool, failed);
        QFETCH(QString, text);
        QFETCH(QColor, foreground);
        QFETCH(QColor, background);
        setRegister(Read_TK9_ST_SEN, enabled);
        setRegister(statusIndex, statusValue);
        // Written after the row's own status register. A row that named Read_TK9_ST_FALHA as its
        // status would have its value replaced here, which is why failure has a column of its own.
        setRegister(Read_TK9_ST_FALHA, failed ? BIT_2 : 0);

        m_app->Atualiza_tela_TK9();

        QLineEdit *field = ui()->lineEdit_TK9_Temp_S3;
        // 24.4 for sensor 3, like 22.2 for sensor 2 below, is the temperature that
        // resetRegisterTables() leaves in the table; the test sets only the status bits.
        QCOMPARE(field->text(), text);
        QCOMPARE(styleColour(field, "color"), foreground);
        QCOMPARE(styleColour(field, "background-color"), background);
        QCOMPARE(ui()->lineEdit_TK9_Temp_S2->text(), QString("22.2 ºC"));  // neighbours untouched by sensor 3's bits
        QCOMPARE(styleColour(ui()->lineEdit_TK9_Temp_S2, "background-color"), Black);
    }

    void displayRotation_skipsDisabledSensors_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<QList<int>>("sensors");
        // The length of a list is also the number of redraws made, so each row runs past sensor 9
        // to show the return to the start.
        QTest::newRow("all enabled") << 511 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2};
        QTest::newRow("2 and 5 off") << (511 & ~BIT_1 & ~BIT_4) << QList<int>{1, 3, 4, 6, 7, 8, 9, 1, 3};
        // 255 leaves out bit 8. A disabled sensor in the middle is skipped at once, but in the
        // turn of sensor 9 the display stays on 8 and goes back to the start one redraw later.
        QTest::newRow("9 off holds sensor 8 one redraw") << 255 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 8, 1, 2};
        QTest::newRow("1 and 9 off") << (510 & 255) << QList<int>{2, 3, 4, 5, 6, 7, 8, 8, 2, 3};
    }

    void displayRotation_skipsDisabledSensors()
    {
        QFETCH(int, mask);
        QFETCH(QList<int>, sensors);
        // Sensor 1 gets 1101, which is 10.1, and sensor 9 gets 1909, which is 90.9. Whole part and
        // tenths both name their sensor, so a display that mixed two sensors would be noticed.
        for (int n = 0; n < 9; ++n)
            setRegister(Read_TK9_TEMP_S1 + n, 1000 + (n + 1) * 100 + n + 1);  // sensor n: n*10 + n/10 degrees
        applyEnableMask(mask);

        QList<int> shown;
        for (int i = 0; i < sensors.size(); ++i) {
            m_app->Atualiza_tela_TK9();
            const int sensor = ui()->Display_TK9_Sen->intValue();
            shown << sensor;
            QCOMPARE(ui()->Display_TK9->intValue(), sensor * 10);
            QCOMPARE(ui()->Display_TK9_Dec->intValue(), sensor);
            // The counter is a sensor index from 0 to 8 and has to be back in that range after
            // each redraw, also when sensor 9 is off.
            QVERIFY(m_app->cont_Scan_TK9 >= 0 && m_app->cont_Scan_TK9 <= 8);
        }
        QCOMPARE(shown, sensors);
    }

    // ---- summary lamps and status bar ----

    void summaryLampsAndStatusFields_followTheirBits_data()
    {
        QTest::addColumn<int>("ata");
        QTest::addColumn<int>("dta");
        QTest::addColumn<int>("pre");
        QTest::addColumn<int>("falha");
        QTest::addColumn<int>("tar1");
        QTest::addColumn<int>("tar2");
        QTest::addColumn<QString>("lamps");  // ATA DTA Fail TAR1 TAR2
        QTest::addColumn<QStringList>("fields");  // ATA DTA Pre Falha TAR1 TAR2
        QTest::newRow("quiet") << 0 << 0 << 0 << 0 << 0 << 0 << "00000" << QStringList{"0", "0", "0", "0", "0", "0"};
        // 32768 is bit 15. The lamps of the ventilation groups react to it, while the status field
        // keeps only the nine sensor bits and shows 0. The alarm lamp, two rows down, ignores the
        // same bit.
        QTest::newRow("group 1 relay bit alone: lamp on, field 0")
            << 0 << 0 << 0 << 0 << 32768 << 0 << "00010" << QStringList{"0", "0", "0", "0", "0", "0"};
        QTest::newRow("group 2 sensor 6") << 0 << 0 << 0 << 0 << 0 << 32 << "00001"
                                          << QStringList{"0", "0", "0", "0", "0", "32"};
        QTest::newRow("alarm relay bit alone is masked away")
            << (BIT_15 | BIT_9) << 0 << 0 << 0 << 0 << 0 << "00000" << QStringList{"0", "0", "0", "0", "0", "0"};
        QTest::newRow("sensors 1 and 3 in alarm") << 5 << 0 << 0 << 0 << 0 << 0 << "10000"
                                                  << QStringList{"5", "0", "0", "0", "0", "0"};
        // 0x8103 masked with 511 leaves 0x103, which is 259: sensors 1, 2 and 9.
        QTest::newRow("trip with relay bit") << 0 << 0x8103 << 0 << 0 << 0 << 0 << "01000"
                                             << QStringList{"0", "259", "0", "0", "0", "0"};
        // 0xFFFF masked with 511 gives 511. The countdown appears in its status field but has no
        // lamp in this group.
        QTest::newRow("countdown lights no summary lamp")
            << 0 << 0 << 0xFFFF << 0 << 0 << 0 << "00000" << QStringList{"0", "0", "511", "0", "0", "0"};
        QTest::newRow("sensor 9 failed") << 0 << 0 << 0 << 256 << 0 << 0 << "00100"
                                         << QStringList{"0", "0", "0", "256", "0", "0"};
    }

    void summaryLampsAndStatusFields_followTheirBits()
    {
        QFETCH(int, ata);
        QFETCH(int, dta);
        QFETCH(int, pre);
        QFETCH(int, falha);
        QFETCH(int, tar1);
        QFETCH(int, tar2);
        QFETCH(QString, lamps);
        QFETCH(QStringList, fields);
        setRegister(Read_TK9_ST_ATA, ata);
        setRegister(Read_TK9_ST_DTA, dta);
        setRegister(Read_TK9_ST_PRE_DES, pre);
        setRegister(Read_TK9_ST_FALHA, falha);
        setRegister(Read_TK9_ST_TAR1, tar1);
        setRegister(Read_TK9_ST_TAR2, tar2);

        m_app->Atualiza_tela_TK9();

        QString lit;
        for (QLabel *l : {ui()->Imagem_Led_TK9_ATA, ui()->Imagem_Led_TK9_DTA, ui()->Imagem_Led_TK9_Fail,
                          ui()->Imagem_Led_TK9_TAR1, ui()->Imagem_Led_TK9_TAR2})
            lit += lampIsOn(l) ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(lit, lamps);
        QStringList shown;
        for (QLineEdit *f : {m_app->lineEdit_TK9_Status_ATA, m_app->lineEdit_TK9_Status_DTA,
                             m_app->lineEdit_TK9_Status_Pre_DTA, m_app->lineEdit_TK9_Status_Falha,
                             m_app->lineEdit_TK9_Status_TAR1, m_app->lineEdit_TK9_Status_TAR2})
            shown << f->text();
        QCOMPARE(shown, fields);
        QVERIFY(lampIsOn(ui()->Imagem_Led_TK9_Scan));
    }

    void noSensorEnabled_keepsSummaryLampsAndFields()
    {
        // The first redraw lights the alarm lamp and writes 5 to its field, so there is something
        // to keep when the sensors go off.
        setRegister(Read_TK9_ST_ATA, 5);
        m_app->Atualiza_tela_TK9();
        QVERIFY(lampIsOn(ui()->Imagem_Led_TK9_ATA));

        // With the mask at 0 the redraw leaves lamps and fields alone. One register is cleared and
        // another set, so an update in either direction would show in the checks below.
        setRegister(Read_TK9_ST_SEN, 0);
        setRegister(Read_TK9_ST_ATA, 0);
        setRegister(Read_TK9_ST_TAR2, 3);
        m_app->Atualiza_tela_TK9();

        QVERIFY(lampIsOn(ui()->Imagem_Led_TK9_ATA));
        QVERIFY(!lampIsOn(ui()->Imagem_Led_TK9_TAR2));
        QCOMPARE(m_app->lineEdit_TK9_Status_ATA->text(), QString("5"));
        QCOMPARE(m_app->lineEdit_TK9_Status_TAR2->text(), QString("0"));
    }

    // ---- forced ventilation captions ----

    void forcedVentilationCaptions_followResf_data()
    {
        QTest::addColumn<int>("resf");
        QTest::addColumn<QString>("gr1");
        QTest::addColumn<QString>("gr2");
        // Bit 0 of the register switches the caption of group 1 to "Off" and bit 1 that of group
        // 2. The blank after "On" is part of the expected text.
        QTest::newRow("0") << 0 << "Ventilação GR1 - On " << "Ventilação GR2 - On ";
        QTest::newRow("1") << 1 << "Ventilação GR1 - Off" << "Ventilação GR2 - On ";
        QTest::newRow("2") << 2 << "Ventilação GR1 - On " << "Ventilação GR2 - Off";
        QTest::newRow("3") << 3 << "Ventilação GR1 - Off" << "Ventilação GR2 - Off";
        QTest::newRow("4 keeps the captions of 3") << 4 << "Ventilação GR1 - Off" << "Ventilação GR2 - Off";
    }

    void forcedVentilationCaptions_followResf()
    {
        QFETCH(int, resf);
        QFETCH(QString, gr1);
        QFETCH(QString, gr2);
        // Starting from 3 puts both captions at "Off", so rows 0 to 2 must really change one, and
        // row 4 shows that a value outside 0 to 3 changes none.
        setRegister(Read_TK9_RESF, 3);
        m_app->Atualiza_tela_TK9();
        setRegister(Read_TK9_RESF, resf);
        m_app->Atualiza_tela_TK9();
        QCOMPARE(ui()->pushButton_TK9_RESF_GR1->text(), gr1);
        QCOMPARE(ui()->pushButton_TK9_RESF_GR2->text(), gr2);
    }

    // ---- page-only refresh ----

    void setpointField_refreshedOnlyWhileItsPageShows_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("reg");
        QTest::addColumn<double>("shown");
        // Setpoints are stored like temperatures: 1853 - 1000 = 853, shown as 85.3. Hysteresis
        // values are tenths without the offset, so 25 is 2.5, and the trip delay is shown as it
        // stands.
        QTest::newRow("alarm 85.3") << 1 << "doubleSpinBox_TK9_ATA_S1" << Read_TK9_ATA_S1 << 1853 << 85.3;
        // 400 - 1000 = -600, or -60.0, ten degrees under the -50.0 the field starts with as its
        // minimum. The refresh has to show it unclamped.
        QTest::newRow("alarm below range shows what the relay holds")
            << 1 << "doubleSpinBox_TK9_ATA_S9" << Read_TK9_ATA_S9 << 400 << -60.0;
        QTest::newRow("alarm hysteresis has no offset") << 1 << "doubleSpinBox_TK9_HDA" << Read_TK9_HDA << 25 << 2.5;
        QTest::newRow("trip -0.5") << 2 << "doubleSpinBox_TK9_DTA_S9" << Read_TK9_DTA_S9 << 995 << -0.5;
        QTest::newRow("trip delay unscaled") << 2 << "spinBox_TK9_TRD" << Read_TK9_TRD << 7 << 7.0;
        QTest::newRow("group 1") << 3 << "doubleSpinBox_TK9_TAR1_S5" << Read_TK9_TAR1_S5 << 1234 << 23.4;
        QTest::newRow("group 2") << 3 << "doubleSpinBox_TK9_TAR2_S9" << Read_TK9_TAR2_S9 << 1500 << 50.0;
        QTest::newRow("ventilation hysteresis") << 3 << "doubleSpinBox_TK9_HDR" << Read_TK9_HDR << 30 << 3.0;
    }

    void setpointField_refreshedOnlyWhileItsPageShows()
    {
        QFETCH(int, page);
        QFETCH(QString, name);
        QFETCH(int, index);
        QFETCH(int, reg);
        QFETCH(double, shown);
        auto *field = child<QAbstractSpinBox>(name);
        const double before = field->property("value").toDouble();
        setRegister(index, reg);

        // The register already differs from the field here, so an unchanged field proves that a
        // hidden page is not refreshed.
        m_app->Atualiza_tela_TK9();  // page 0 on show
        QCOMPARE(field->property("value").toDouble(), before);

        ui()->tabWidget_TK9_Indicao->setCurrentIndex(page);
        m_app->Atualiza_tela_TK9();
        QCOMPARE(field->property("value").toDouble(), shown);
    }

    void setpointField_editInProgressProtectedForTwoSeconds()
    {
        ui()->tabWidget_TK9_Indicao->setCurrentIndex(1);
        Read_Registro_Dic &entry = Read_Registro_RS485[Read_TK9_ATA_S2];
        // Write and Time together mark an edit begun just now. setRegister() touches neither, so
        // the relay can report a new value while the mark stands.
        entry.Write = true;
        entry.Time = get_Time();
        setRegister(Read_TK9_ATA_S2, 1853);

        m_app->Atualiza_tela_TK9();
        QCOMPARE(ui()->doubleSpinBox_TK9_ATA_S2->value(), 140.0);

        // Moving the start back three seconds takes the edit past its two seconds of protection
        // without the test having to wait.
        entry.Time = get_Time() - 3.0;  // the user left the edit unfinished
        m_app->Atualiza_tela_TK9();
        QCOMPARE(ui()->doubleSpinBox_TK9_ATA_S2->value(), 85.3);
        QVERIFY(entry.Write);  // only taking the edit clears the mark
        // Time was three seconds old before the redraw, so a value under one second shows that the
        // redraw renewed it when it replaced the edit.
        QVERIFY(dif_Time(entry.Time) < 1.0);
    }

    void enableBoxes_followTheRelayOnlyOnTheFirstPage_andNeverWriteTheMask()
    {
        m_app->show_Tela_Scan_TK9();  // bindings in place: a refresh must still not send the mask
        ui()->tabWidget_TK9_Indicao->setCurrentIndex(1);
        setRegister(Read_TK9_ST_SEN, 511 & ~BIT_1);
        m_app->Atualiza_tela_TK9();
        QVERIFY(ui()->checkBox_TK9_Enable_S2->isChecked());
        // The array counts from 0: index 1 is sensor 2, as is BIT_1 in the mask.
        QVERIFY(STATUS_SENSOR_TK9[1]);

        ui()->tabWidget_TK9_Indicao->setCurrentIndex(0);
        m_app->Atualiza_tela_TK9();
        QVERIFY(!ui()->checkBox_TK9_Enable_S2->isChecked());
        QVERIFY(!STATUS_SENSOR_TK9[1]);
        QCOMPARE(ui()->lineEdit_TK9_Temp_S2->text(), QString("---"));
        // The user's handler did not run: nothing disabled, nothing queued.
        QVERIFY(ui()->lineEdit_TK9_Temp_S2->isEnabled());
        // A user's click would have locked this box and the temperature field, as
        // enableBoxClick_locksThatSensorsSimulator() shows. Both still being enabled tells a
        // refresh from a click.
        QVERIFY(ui()->checkBox_TK9_S2->isEnabled());
        QVERIFY(!Write_Registro_RS485[Write_TK9_ST_SEN].Flag);
        QCOMPARE(Read_Registro_RS485[Read_TK9_ST_SEN].Value.load(), 511 & ~BIT_1);
    }

    void lampPage_onlyTheVisibleOneFollowsItsRegister_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("index");
        QTest::newRow("alarm") << 0 << "ATA" << Read_TK9_ST_ATA;
        QTest::newRow("countdown") << 1 << "TRD" << Read_TK9_ST_PRE_DES;
        QTest::newRow("trip") << 2 << "DTA" << Read_TK9_ST_DTA;
        QTest::newRow("failure") << 3 << "Fail" << Read_TK9_ST_FALHA;
        QTest::newRow("group 1") << 4 << "TAR1" << Read_TK9_ST_TAR1;
        QTest::newRow("group 2") << 5 << "TAR2" << Read_TK9_ST_TAR2;
    }

    void lampPage_onlyTheVisibleOneFollowsItsRegister()
    {
        QFETCH(int, page);
        QFETCH(QString, code);
        QFETCH(int, index);
        // Lamps 1, 6 and 9, plus the relay bit that no lamp of a page shows.
        setRegister(index, BIT_0 | BIT_5 | BIT_8 | BIT_15);
        // The next page, with the last one wrapping round to 0, so the page under test is hidden
        // during the first redraw.
        const int other = (page + 1) % 6;
        ui()->tabWidget_Sinalizador->setCurrentIndex(other);
        m_app->Atualiza_tela_TK9();
        QCOMPARE(lampRow(code), QString("000000000"));

        ui()->tabWidget_Sinalizador->setCurrentIndex(page);
        m_app->Atualiza_tela_TK9();
        QCOMPARE(lampRow(code), QString("100001001"));
    }

    // ---- user actions ----

    void enableBoxClick_locksThatSensorsSimulator()
    {
        // The boxes have no handlers until the window is opened; without this call the ticks and
        // clicks below would change only the boxes themselves.
        m_app->show_Tela_Scan_TK9();
        setRegister(Read_TK9_TEMP_S4, 1250);
        // setChecked() is enough for the simulator box, since its handler is bound to
        // stateChanged(int). The slider then starts at the sensor's own temperature, 1250 - 1000 =
        // 250.
        ui()->checkBox_TK9_S4->setChecked(true);
        QVERIFY(ui()->verticalSlider_TK9_S4->isEnabled());
        QCOMPARE(ui()->verticalSlider_TK9_S4->value(), 250);

        // Has to be click(): the handler listens to clicked(bool), which setChecked() does not
        // emit. The redraw relies on the same difference to set these boxes without running the
        // handler.
        ui()->checkBox_TK9_Enable_S4->click();
        QVERIFY(!STATUS_SENSOR_TK9[3]);
        QVERIFY(!ui()->lineEdit_TK9_Temp_S4->isEnabled());
        QVERIFY(!ui()->checkBox_TK9_S4->isChecked());
        QVERIFY(!ui()->checkBox_TK9_S4->isEnabled());
        QVERIFY(!ui()->verticalSlider_TK9_S4->isEnabled());
        QVERIFY(ui()->lineEdit_TK9_Temp_S5->isEnabled());

        ui()->checkBox_TK9_Enable_S4->click();
        QVERIFY(STATUS_SENSOR_TK9[3]);
        QVERIFY(ui()->lineEdit_TK9_Temp_S4->isEnabled());
        QVERIFY(ui()->checkBox_TK9_S4->isEnabled());
        QVERIFY(!ui()->checkBox_TK9_S4->isChecked());  // the simulator stays off
    }

    void simulatorBox_startsTheSliderAtTheSensorsTemperature_data()
    {
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("position");
        QTest::newRow("25.0") << 1250 << 250;
        // 1005 - 1000 = 5 lies under the slider's minimum of 10, and in the next row 3500 - 1000 =
        // 2500 lies over its maximum of 2000.
        QTest::newRow("below the slider clamps to 1.0") << 1005 << 10;
        QTest::newRow("above the slider clamps to 200.0") << 3500 << 2000;
    }

    void simulatorBox_startsTheSliderAtTheSensorsTemperature()
    {
        QFETCH(int, reg);
        QFETCH(int, position);
        m_app->show_Tela_Scan_TK9();
        setRegister(Read_TK9_TEMP_S7, reg);
        ui()->checkBox_TK9_S7->setChecked(true);
        QVERIFY(ui()->verticalSlider_TK9_S7->isEnabled());
        QCOMPARE(ui()->verticalSlider_TK9_S7->value(), position);
        ui()->checkBox_TK9_S7->setChecked(false);
        QVERIFY(!ui()->verticalSlider_TK9_S7->isEnabled());
    }

    // ---- opening ----

    void openingTwice_bindsEachControlOnce()
    {
        // Signals are kept as SIGNAL() strings because that is the form SignalReceivers::count()
        // passes on to Qt.
        struct Binding {
            QObject *sender;
            const char *signal;
            int added;  // receivers the opening adds
        };
        const QList<Binding> bindings = {
            {ui()->pushButtonStart_TK9, SIGNAL(clicked(bool)), 1},
            {ui()->action_Fechar, SIGNAL(triggered(bool)), 1},
            {ui()->actionSobre, SIGNAL(triggered(bool)), 1},
            {ui()->checkBox_TK9_Enable_S9, SIGNAL(clicked(bool)), 1},
            {ui()->checkBox_TK9_S1, SIGNAL(stateChanged(int)), 1},
            // The temperature writer and the temperature field beside the slider.
            {ui()->verticalSlider_TK9_S5, SIGNAL(valueChanged(int)), 2},
            {ui()->doubleSpinBox_TK9_TAR2_S3, SIGNAL(valueChanged(double)), 1},
            {ui()->doubleSpinBox_TK9_TAR2_S3, SIGNAL(entered()), 1},
            {ui()->doubleSpinBox_TK9_TAR2_S3, SIGNAL(entryDropped()), 1},
            {ui()->spinBox_TK9_TRD, SIGNAL(valueChanged(int)), 1},
            {ui()->spinBox_TK9_TRD, SIGNAL(entered()), 1},
            {ui()->doubleSpinBox_TK9_SIM_S5, SIGNAL(entered()), 1},
            {ui()->pushButton_TK9_RESF_GR2, SIGNAL(clicked(bool)), 1},
        };
        // Menus listen to their actions themselves: count what the opening adds.
        QList<int> before;
        for (const auto &b : bindings)
            before << SignalReceivers::count(b.sender, b.signal);

        m_app->show_Tela_Scan_TK9();
        // A second opening that connected again would double the added receivers, and the exact
        // comparison below would fail.
        m_app->show_Tela_Scan_TK9();
        QVERIFY(m_app->Tela_App_TK9->isVisible());

        // The message skips the first character of the signal string, the code that SIGNAL() puts
        // in front of the name.
        for (int i = 0; i < bindings.size(); ++i)
            QVERIFY2(SignalReceivers::count(bindings[i].sender, bindings[i].signal) == before[i] + bindings[i].added,
                     qPrintable(bindings[i].sender->objectName() + " " + QString::fromLatin1(bindings[i].signal + 1)));
        // The redraw's own check-state changes reach no handler through clicked.
        QCOMPARE(SignalReceivers::count(ui()->checkBox_TK9_Enable_S9, SIGNAL(toggled(bool))), 0);
        QCOMPARE(SignalReceivers::count(ui()->checkBox_TK9_Enable_S9, SIGNAL(stateChanged(int))), 0);

        ui()->action_Fechar->trigger();
        QVERIFY(!m_app->Tela_App_TK9->isVisible());
    }

    void opening_whileNotScanning_deselectsAllAndReadsStart()
    {
        // The two selections and the button text start as the opposite of what is expected, so an
        // opening that left them alone would fail.
        m_app->Set_Scan_Equipamento_TK3 = true;
        m_app->Set_Scan_Equipamento_TK9 = true;
        ui()->pushButtonStart_TK9->setText("Stop");
        Desabilita_leitura_TK9(true);
        m_app->show_Tela_Scan_TK9();
        QVERIFY(!m_app->Set_Scan_Equipamento_TK3 && !m_app->Set_Scan_Equipamento_TK4 && !m_app->Set_Scan_Equipamento_TK9);
        QVERIFY(!Read_Registro_RS485[Read_TK9_ST_SEN].Enable);
        QCOMPARE(ui()->pushButtonStart_TK9->text(), QString("Start"));
        QCOMPARE(m_app->lineEdit_Online_TK9->text(), QString("Off Line"));
    }

    void opening_whileScanning_followsTheTk9Selection_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QString>("button");
        QTest::newRow("selected") << true << "Stop";
        QTest::newRow("not selected") << false << "Start";
    }

    void opening_whileScanning_followsTheTk9Selection()
    {
        QFETCH(bool, selected);
        QFETCH(QString, button);
        // This flag decides the case: when it is set, opening keeps the selections and the enabled
        // reads; when it is clear, as in the test above, opening drops both.
        m_app->Set_Scan_Equipamento = true;
        m_app->Set_Scan_Equipamento_TK3 = true;
        m_app->Set_Scan_Equipamento_TK9 = selected;
        Desabilita_leitura_TK9(true);
        m_app->show_Tela_Scan_TK9();
        QCOMPARE(ui()->pushButtonStart_TK9->text(), button);
        QVERIFY(m_app->Set_Scan_Equipamento_TK3);
        // Holds for both rows: during a scan the reads stay enabled even when TK9 is not the
        // selected relay, and only the button text differs.
        QVERIFY(Read_Registro_RS485[Read_TK9_ST_SEN].Enable);
        QCOMPARE(m_app->lineEdit_Online_TK9->text(), QString("Off Line"));  // no run: no link
        m_app->Set_Scan_Equipamento = false;
    }
};

// Creates the QApplication the widgets need and runs the private slots in the order they are
// declared. The .moc include after it is needed because the Q_OBJECT class is defined in a source
// file, not in a header.
QTEST_MAIN(TestTk9Window)
#include "tst_tk9_window.moc"

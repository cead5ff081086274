/*
 * Runs the whole VisualizerApp without a relay and checks what it builds and shows: windows,
 * default register tables, menus, status bars, and the indicators fed by ticks and link status.
 * Each test gets a new application with its timer stopped, and calls Manipula_Tela_Apresentacao
 * itself where ticks matter. Register tables, message counters and redraw flags are globals shared
 * with the program, so tests set them directly to play the poller's part. Layout checks need a
 * window that is really exposed, because they compare positions and widths on the screen.
 */
#include <QtTest>

#include <tuple>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>

#include <limits>

#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "FormWidgets.h"
#include "Mapa_RS485.h"
#include "VisualizerApp.h"
#include "ui_Display_TK3_V1_0.h"
#include "ui_Display_TK4_V1_0.h"
#include "ui_Display_TK9_V1_0.h"
#include "ui_Tela_Inic_V1_0.h"

namespace {

// The texts of a status bar's widgets, left to right: labels by their text,
// line edits and selectors by their object role.
QStringList statusBarLayout(QStatusBar *bar, const QMap<QWidget *, QString> &names)
{
    // The bar's own widgets, and those of a plain container it holds (the
    // main window's two rows), in reading order; hidden ones last.
    QList<QWidget *> widgets;
    // Only direct children, so the inner parts of composite widgets such as a combo box do not
    // show up as fields.
    for (QWidget *w : bar->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // The class name is compared exactly, because a qobject_cast to QWidget would match every
        // widget. Only a bare QWidget is opened, and only one level deep.
        if (!qobject_cast<QLabel *>(w) && !names.contains(w) && QByteArray(w->metaObject()->className()) == "QWidget")
            widgets += w->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        else
            widgets += w;
    }
    // Sort key: hidden widgets last, as false sorts before true, then the row, then the position
    // from the left. Bands of 8 pixels level out small differences in height: tops at 2 and 6 are
    // both row 0 and sort by x, while a top at 30 is row 3.
    auto key = [bar](QWidget *w) {
        const QPoint at = w->mapTo(bar, QPoint(0, 0));
        return std::make_tuple(!w->isVisibleTo(bar), at.y() / 8, at.x());
    };
    // Stable, so widgets with equal keys keep the order in which the bar lists them.
    std::stable_sort(widgets.begin(), widgets.end(), [&](QWidget *a, QWidget *b) { return key(a) < key(b); });
    QStringList out;
    // A widget that is neither a label nor named by the caller is left out, so helpers of the bar
    // do not disturb the expected list.
    for (QWidget *w : widgets) {
        if (auto *label = qobject_cast<QLabel *>(w))
            out << label->text();
        else if (names.contains(w))
            out << names.value(w);
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, except the special ones. A slot ending in _data
// supplies the rows for the test of the same name, and init and cleanup surround every single row.
class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    // Keeps texts made through a default QLocale independent of the machine's regional settings.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // Both resets come before the constructor, because the tables and the port settings outlive an
    // application and would carry values from one test into the next.
    void init()
    {
        resetRegisterTables();
        Conf_Port_Comm().reset();
        m_app = new VisualizerApp;
        // A test that waits for a window runs the event loop, and a tick in that time would change
        // the counter and the redraw flags behind its back.
        m_app->timer->stop();  // the tests drive the ticks themselves
    }

    void cleanup()
    {
        // Each test leaves no application behind, so timers and windows of one cannot act during
        // the next.
        delete m_app;
        m_app = nullptr;
    }

    void construction_buildsEveryWindowHiddenWithItsTitle()
    {
        // Titles are compared exactly, including the space at the end of the TK3 one. Several
        // windows share "Status", so the member, not the title, tells them apart.
        const QList<QPair<QWidget *, QString>> windows = {
            {m_app->Tela_App_TK3, "Relé de Proteção Térmica - TK3 "},
            {m_app->Tela_App_TK4, "Relé de Proteção Térmica - TK4"},
            {m_app->Tela_App_TK9, "Relé de Proteção Térmica - TK9"},
            {m_app->Tela_Sobre, "Sobre"},
            {m_app->Tela_App_Config, "Port Comm"},
            {m_app->Tela_Device_Mapa, "Mapa Device"},
            {m_app->Tela_TK3_Mapa, "Mapa TK3"},
            {m_app->Tela_TK4_Mapa, "Mapa TK4"},
            {m_app->Tela_TK9_Mapa, "Mapa TK9"},
            {m_app->Tela_Status, "Status"},
            {m_app->Tela_TK3_Status, "Status"},
            {m_app->Tela_TK4_Status, "Status"},
            {m_app->Tela_TK9_Status, "Status"},
            {m_app->Config_Time, "Conf Time"},
            {m_app->Tela_Error, "Erro!!"},
            {m_app->Tela_Msg_Erro_ok, "Erro"},
            {m_app->tela_escolha, "Reveduruzaza ZE"},
        };
        for (const auto &window : windows) {
            // Checked first, since the next line would dereference a null pointer.
            QVERIFY(window.first);
            QCOMPARE(window.first->windowTitle(), window.second);
            QVERIFY(!window.first->isVisible());
        }
        QVERIFY(qobject_cast<QDialog *>(m_app->Tela_Sobre));
        // In milliseconds. Stopping the timer in init does not change its interval, so the
        // program's own setting can still be read.
        QCOMPARE(m_app->timer->interval(), 2500);
    }

    void construction_loadsDefaultsAndAddressesAndDisablesPolling()
    {
        // The table fields are atomics, and load gives QCOMPARE a plain value to compare and
        // print.
        QCOMPARE(Read_Registro_RS485[Read_TK3_TEMP_S2].Value.load(), 250);
        QCOMPARE(Read_Registro_RS485[Read_TK9_ST_SEN].Value.load(), 511);
        QCOMPARE(Read_Registro_RS485[Read_TK3_ATA_S1].Address.load(), 3);
        QCOMPARE(Write_Registro_RS485[Write_TK4_HDR].Address.load(), 5);
        QCOMPARE(Read_Registro_RS485[Read_TK9_ST_FALHA].Address.load(), 7);
        QCOMPARE(Read_Registro_RS485[Read_TK3_ATA_S1].Registry.load(), 1);
        // The message names the entry, as the line number alone would not tell which turn of the
        // loop failed.
        for (int i = 0; i < TOTAL_SCAN_EQUIPAMENTO; ++i)
            QVERIFY2(!Read_Registro_RS485[i].Enable, qPrintable(QString("entry %1 is polled").arg(i)));
        // No relay is selected and no scan runs after construction, yet the serial flag is already
        // set.
        QVERIFY(!m_app->Set_Scan_Equipamento);
        QVERIFY(!m_app->Set_Scan_Equipamento_TK3 && !m_app->Set_Scan_Equipamento_TK4 && !m_app->Set_Scan_Equipamento_TK9);
        QVERIFY(m_app->Set_Scan_Equipamento_Serial);
    }

    // The three relays begin with the same ten items. Words with a colon are the captions of
    // labels, and the others are the roles that the test gives to the input fields.
    void relayStatusBars_holdTheirFieldsInOrder_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QStringList>("expected");
        const QStringList head = {"Status: ", "online", "Alarme: ", "ata", "Cont. Desligamento: ", "pre",
                                  "Desligamento: ", "dta", "Falha: ", "falha"};
        QTest::newRow("TK3") << EQ_TK3 << (head + QStringList{"selector", "statistic"});
        // The TK4 has one ventilation field and the TK9 one for each of its two groups, placed
        // between the common part and the selector.
        QTest::newRow("TK4") << EQ_TK4 << (head + QStringList{"Ventilação: ", "tar", "selector", "statistic"});
        QTest::newRow("TK9") << EQ_TK9
                             << (head + QStringList{"TAR Gr1: ", "tar1", "TAR Gr2: ", "tar2", "selector", "statistic"});
    }

    void relayStatusBars_holdTheirFieldsInOrder()
    {
        QFETCH(int, device);
        QFETCH(QStringList, expected);
        VisualizerApp &a = *m_app;
        QMainWindow *window = device == EQ_TK3 ? a.Tela_App_TK3 : device == EQ_TK4 ? a.Tela_App_TK4 : a.Tela_App_TK9;
        // Fields are known by pointer, since their text changes at run time and two of them may
        // show the same.
        QMap<QWidget *, QString> names;
        if (device == EQ_TK3) {
            names = {{a.lineEdit_Online_TK3, "online"}, {a.lineEdit_TK3_Status_ATA, "ata"},
                     {a.lineEdit_TK3_Status_Pre_DTA, "pre"}, {a.lineEdit_TK3_Status_DTA, "dta"},
                     {a.lineEdit_TK3_Status_Falha, "falha"}, {a.comboBox_StatSuperTK3, "selector"},
                     {a.lineEdit_Status_TK3, "statistic"}};
        } else if (device == EQ_TK4) {
            names = {{a.lineEdit_Online_TK4, "online"}, {a.lineEdit_TK4_Status_ATA, "ata"},
                     {a.lineEdit_TK4_Status_Pre_DTA, "pre"}, {a.lineEdit_TK4_Status_DTA, "dta"},
                     {a.lineEdit_TK4_Status_Falha, "falha"}, {a.lineEdit_TK4_Status_TAR, "tar"},
                     {a.comboBox_StatSuperTK4, "selector"}, {a.lineEdit_Status_TK4, "statistic"}};
        } else {
            names = {{a.lineEdit_Online_TK9, "online"}, {a.lineEdit_TK9_Status_ATA, "ata"},
                     {a.lineEdit_TK9_Status_Pre_DTA, "pre"}, {a.lineEdit_TK9_Status_DTA, "dta"},
                     {a.lineEdit_TK9_Status_Falha, "falha"}, {a.lineEdit_TK9_Status_TAR1, "tar1"},
                     {a.lineEdit_TK9_Status_TAR2, "tar2"}, {a.comboBox_StatSuperTK9, "selector"},
                     {a.lineEdit_Status_TK9, "statistic"}};
        }
        // The order is read from positions, so the window needs a width with room for every field
        // and must be exposed, when its layout is settled.
        window->resize(1600, 600);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(statusBarLayout(window->statusBar(), names), expected);
        window->hide();
    }

    // A status-bar field shows its longest figure whole in its window at the
    // window's own size. A field too narrow for its text scrolls it, so that
    // only the last digits show: 123456 would read as 23456.
    void statusFields_showTheirLongestFigureWhole_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("figure");
        // 2147483647, ten digits, is the most that an int counter can hold where int has 32 bits.
        const QString intMax = QString::number(std::numeric_limits<int>::max());
        // Two figures in two windows for three relays make twelve rows; the four below bring the
        // total to sixteen.
        for (int device : {EQ_TK3, EQ_TK4, EQ_TK9}) {
            const QByteArray model = device == EQ_TK3 ? "TK3" : device == EQ_TK4 ? "TK4" : "TK9";
            for (const QString &figure : {QString("99999"), intMax}) {
                QTest::addRow("%s statistic %s", model.constData(), qPrintable(figure)) << device << "statistic" << figure;
                QTest::addRow("%s main window statistic %s", model.constData(), qPrintable(figure))
                    << device << "main" << figure;
            }
        }
        // Fields not fed by a counter. "ventilation" means the TAR field of the TK4 or the second
        // TAR field of the TK9, so there is no such row for the TK3.
        QTest::newRow("TK3 alarm field 7") << EQ_TK3 << "alarm" << "7";
        QTest::newRow("TK4 ventilation field 31") << EQ_TK4 << "ventilation" << "31";
        QTest::newRow("TK9 alarm field 511") << EQ_TK9 << "alarm" << "511";
        QTest::newRow("TK9 group 2 field 511") << EQ_TK9 << "ventilation" << "511";
    }

    void statusFields_showTheirLongestFigureWhole()
    {
        QFETCH(int, device);
        QFETCH(QString, field);
        QFETCH(QString, figure);
        VisualizerApp &a = *m_app;
        // Fills the main window's selector, which is empty until then, before any statistic is
        // drawn.
        a.show_tela_escolha();
        // "main" is asked first, because those rows carry a relay as well and would otherwise pick
        // that relay's window.
        QMainWindow *window = field == "main"   ? a.tela_escolha
                              : device == EQ_TK3 ? a.Tela_App_TK3
                              : device == EQ_TK4 ? a.Tela_App_TK4
                                                 : a.Tela_App_TK9;
        QLineEdit *shown = nullptr;
        if (field == "statistic" || field == "main") {
            // The figure arrives the program's way: a counter, drawn by the
            // relay window's redraw with "Msg. Tx" chosen.
            std::atomic<int> &tx = device == EQ_TK3 ? Msg_TK3_TX : device == EQ_TK4 ? Msg_TK4_TX : Msg_TK9_TX;
            // tx is a reference, so this stores into the program's own counter, which
            // writeRelayStatistics then draws in both windows. The selector still stands on its
            // first entry, "Msg. Tx".
            tx = figure.toInt();
            a.writeRelayStatistics(device);
            shown = field == "main" ? (device == EQ_TK3   ? a.lineEdit_StatSuperTK3
                                       : device == EQ_TK4 ? a.lineEdit_StatSuperTK4
                                                          : a.lineEdit_StatSuperTK9)
                                    : (device == EQ_TK3   ? a.lineEdit_Status_TK3
                                       : device == EQ_TK4 ? a.lineEdit_Status_TK4
                                                          : a.lineEdit_Status_TK9);
        } else {
            // Only "alarm" and "ventilation" rows come here. Any relay other than the TK4 falls
            // through to the TK9's second group, so a TK3 ventilation row would test the wrong
            // field.
            shown = field == "alarm" ? (device == EQ_TK3   ? a.lineEdit_TK3_Status_ATA
                                        : device == EQ_TK4 ? a.lineEdit_TK4_Status_ATA
                                                           : a.lineEdit_TK9_Status_ATA)
                                     : (device == EQ_TK4 ? a.lineEdit_TK4_Status_TAR : a.lineEdit_TK9_Status_TAR2);
            shown->setText(figure);
        }
        // Confirms that the field holds the figure before its width is judged; a shorter text
        // would make the measurement meaningless.
        QCOMPARE(shown->text(), figure);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(shown->isVisible());

        // Where a line edit draws its text: inside the frame, the text
        // margins and two pixels on either side.
        QStyleOptionFrame option;
        // Rebuilds the option a framed line edit hands to its style, so that the style in use
        // answers with the same inner rectangle as when it paints.
        option.initFrom(shown);
        option.rect = shown->rect();
        option.lineWidth = shown->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, shown);
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        QRect area = shown->style()->subElementRect(QStyle::SE_LineEditContents, &option, shown);
        // The contents lose the text margins, then two pixels on each side: 80 pixels with no
        // margins leave 76 for the text.
        area = area.marginsRemoved(shown->textMargins()).adjusted(2, 0, -2, 0);
        // The advance is a fraction and is rounded up, so a text of 70.2 pixels asks for 71.
        const int needed = qCeil(QFontMetricsF(shown->font()).horizontalAdvance(figure));
        QVERIFY2(needed <= area.width(),
                 qPrintable(QString("\"%1\" needs %2 px, the field shows %3").arg(figure).arg(needed).arg(area.width())));
        // Nothing scrolled out on the left: the first character starts the text.
        QCOMPARE(shown->cursorPositionAt(QPoint(area.left(), area.center().y())), 0);
        // At the right edge the cursor position must come after the last character, 5 for "99999".
        // A smaller number would mean that the text runs on beyond the field.
        QCOMPARE(shown->cursorPositionAt(QPoint(area.right(), area.center().y())), figure.size());
        window->hide();
    }

    void indicatorsAndSelectors_startOffLineOnFirstFigure()
    {
        for (QLineEdit *online : {m_app->lineEdit_Online_TK3, m_app->lineEdit_Online_TK4, m_app->lineEdit_Online_TK9}) {
            QCOMPARE(online->text(), QString("Off Line"));
            // Compared as text, so even a change of spacing in the program's style sheet has to be
            // repeated here.
            QCOMPARE(online->styleSheet(), QString("color: rgb(255, 255, 255);\nbackground-color: rgb(255, 0, 0)"));
            QCOMPARE(online->font().pointSize(), 10);
            QVERIFY(online->font().bold());
            QCOMPARE(online->alignment(), Qt::AlignCenter);
        }
        // The order matters as well as the words: index 0 must be "Msg. Tx", on which the width
        // test above relies.
        const QStringList figures = {"Msg. Tx", "Msg. Rx", "Msg Erro", "% Rx", "% Erro"};
        for (QComboBox *selector : {m_app->comboBox_StatSuperTK3, m_app->comboBox_StatSuperTK4, m_app->comboBox_StatSuperTK9}) {
            QStringList items;
            for (int i = 0; i < selector->count(); ++i)
                items << selector->itemText(i);
            QCOMPARE(items, figures);
            QCOMPARE(selector->currentIndex(), 0);
        }
        QCOMPARE(m_app->comboBox_StatSuper->count(), 0);  // filled when the main window is shown
    }

    void mainWindow_hasPictureButtonsAndMenus()
    {
        Ui_Maim_Mala_TK *ui = m_app->App_show;
        // The buttons show only a picture, so the text must be empty and the icon size is fixed
        // here.
        for (QPushButton *button : {ui->Button_Start_TK3, ui->Button_Start_TK4, ui->Button_Start_TK9, ui->Button_Start_Config}) {
            QVERIFY(button->text().isEmpty());
            QCOMPARE(button->iconSize(), QSize(150, 150));
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
            QVERIFY(button->isFlat());
            QVERIFY(!button->isCheckable());
            QVERIFY(button->isDefault() && button->autoDefault());
        }
        QStringList menus;
        // Every entry of the menu bar must own a menu, as menu() is dereferenced. Menus and
        // actions are read in display order into one string for each menu, so a failure shows the
        // whole line.
        for (QAction *menu : m_app->tela_escolha->menuBar()->actions()) {
            QStringList actions;
            for (QAction *action : menu->menu()->actions()) {
                actions << action->text();
                QVERIFY(action->isEnabled());
            }
            menus << menu->text() + ": " + actions.join(", ");
        }
        // The ampersands mark the keyboard letters and are part of the text. "&Registro de
        // escritas" stands last under Arquivo because buildWriteLog appends it to the finished
        // menu.
        QCOMPARE(menus, (QStringList{"&Arquivo: &Fechar, &Status, &Mapa, &Registro de escritas",
                                     "&Configuração: &Comunicação, &Time",
                                     "&Produto: Relé de Proteção Térmica - TK&3, Relé de Proteção Térmica - TK&4, "
                                     "Relé de Proteção Térmica - TK&9",
                                     "&Run / Stop: &Play, P&ause, &Stop", "Aj&uda: &Home Page, &Sobre"}));
    }

    void showTelaEscolha_selectsAllRelaysAndShowsTheMainWindow()
    {
        m_app->show_tela_escolha();
        QVERIFY(m_app->tela_escolha->isVisible());
        // Showing the main window selects the three relays, though none was selected after
        // construction.
        QVERIFY(m_app->Set_Scan_Equipamento_TK3 && m_app->Set_Scan_Equipamento_TK4 && m_app->Set_Scan_Equipamento_TK9);
        QCOMPARE(m_app->comboBox_StatSuper->count(), 5);
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
        // Entries stay disabled until Play.
        QVERIFY(!Read_Registro_RS485[Read_TK3_ATA_S1].Enable);
        // Last, the link line: empty while no run has been made.
        const QStringList expected = {"Status: ", "online", "TK3: ", "tk3", "TK4: ",    "tk4",
                                      "TK9: ",    "tk9",    "selector", ""};
        // The link line is a label and not in this map, so it appears in the result by its text,
        // the empty string at the end of the list.
        const QMap<QWidget *, QString> names = {{m_app->lineEdit_Online_Super, "online"},
                                                {m_app->lineEdit_StatSuperTK3, "tk3"},
                                                {m_app->lineEdit_StatSuperTK4, "tk4"},
                                                {m_app->lineEdit_StatSuperTK9, "tk9"},
                                                {m_app->comboBox_StatSuper, "selector"}};
        m_app->tela_escolha->resize(1200, 300);
        // The call above already showed the window; this waits until its two rows have their
        // positions.
        QVERIFY(QTest::qWaitForWindowExposed(m_app->tela_escolha));
        QCOMPARE(statusBarLayout(m_app->App_show->statusbar, names), expected);
    }

    // Refresh flags record which branch each tick took: a redraw clears the
    // flag, an offline simulation sets it.
    void tick_alternatesSimulationAndRedrawForRelaysNotPolled()
    {
        // Still zero, as init stopped the timer before the event loop could deliver a tick.
        QCOMPARE(m_app->counter, 0);
        m_app->Manipula_Tela_Apresentacao();  // every flag starts set: three redraws
        QVERIFY(!Atualiza_Equipamento[1] && !Atualiza_Equipamento[2] && !Atualiza_Equipamento[3]);
        // The flags were cleared by the first tick, so this one finds no redraw due and takes the
        // other branch. The two branches go on alternating: the third tick redraws again.
        m_app->Manipula_Tela_Apresentacao();  // not selected: simulate and mark
        QVERIFY(Atualiza_Equipamento[1] && Atualiza_Equipamento[2] && Atualiza_Equipamento[3]);
        m_app->Manipula_Tela_Apresentacao();
        QVERIFY(!Atualiza_Equipamento[1] && !Atualiza_Equipamento[2] && !Atualiza_Equipamento[3]);
        QCOMPARE(m_app->counter, 3);
        // These slots belong to none of the three relay windows. They started set, and three ticks
        // must leave them so.
        for (int slot : {0, 4, 13})
            QVERIFY(Atualiza_Equipamento[slot]);
    }

    void tick_leavesAPolledRelayToThePoller()
    {
        // Selecting the TK4 hands its values to the poller, so a tick must not simulate them.
        m_app->Set_Scan_Equipamento_TK4 = true;
        // The first tick only uses up the flags that start set. The second is the one in which the
        // TK3 is simulated and the TK4 is passed over.
        m_app->Manipula_Tela_Apresentacao();
        m_app->Manipula_Tela_Apresentacao();
        QVERIFY(!Atualiza_Equipamento[2]);  // nobody marked it: no redraw due
        QVERIFY(Atualiza_Equipamento[1]);   // TK3 simulated
        Atualiza_Equipamento[2] = true;     // the poller handled a TK4 entry
        // With the flag set by hand, as the poller would do it, the tick redraws the TK4 and
        // clears it again.
        m_app->Manipula_Tela_Apresentacao();
        QVERIFY(!Atualiza_Equipamento[2]);
    }

    // The buttons follow the selection; an indicator says "On Line" only for
    // a selected relay that answers, while the link does.
    void everyThirdTick_buttonsFollowTheSelection_indicatorsAlsoTheLink()
    {
        // Only the flag is set, without any call to refresh the screen, so the button can change
        // only through the ticks.
        m_app->Set_Scan_Equipamento_TK9 = true;
        m_app->Manipula_Tela_Apresentacao();
        m_app->Manipula_Tela_Apresentacao();
        // After two ticks the button still has its old text; the third one brings it in line with
        // the selection.
        QCOMPARE(m_app->App_TK9->pushButtonStart_TK9->text(), QString("Start"));
        m_app->Manipula_Tela_Apresentacao();
        QCOMPARE(m_app->App_TK9->pushButtonStart_TK9->text(), QString("Stop"));
        QCOMPARE(m_app->App_TK3->pushButtonStart_TK3->text(), QString("Start"));
        QCOMPARE(m_app->App_TK4->pushButtonStart_TK4->text(), QString("Start"));
        QCOMPARE(m_app->lineEdit_Online_TK9->text(), QString("Off Line"));  // no run: no link

        // Handed over directly, so the indicators react at once and no tick is needed in between.
        LinkStatus up;
        up.state = LinkStatus::State::Up;
        m_app->showLinkStatus(up);
        // The link answers, but the TK9 itself has not yet.
        QCOMPARE(m_app->lineEdit_Online_TK9->text(), QString("Off Line"));
        // Index 2 is the TK9, in the order TK3, TK4, TK9. The TK3 stays "Off Line" below: it is
        // neither selected nor reported as up.
        up.relays[2].state = RelayLinkStatus::State::Up;
        m_app->showLinkStatus(up);
        QCOMPARE(m_app->lineEdit_Online_TK9->text(), QString("On Line"));
        QCOMPARE(m_app->lineEdit_Online_TK9->styleSheet(), QString("color: rgb(255, 255, 255);\nbackground-color: rgb(0,0,0)"));
        QCOMPARE(m_app->lineEdit_Online_TK3->text(), QString("Off Line"));
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("On Line"));
        // Three more ticks reach the next periodic refresh, which must keep the last link status
        // and not fall back to "Off Line".
        for (int tick = 0; tick < 3; ++tick)
            m_app->Manipula_Tela_Apresentacao();
        QCOMPARE(m_app->lineEdit_Online_TK9->text(), QString("On Line"));

        // A fresh status whose relays were not set either. Both indicators go off, but the button
        // still says "Stop", since losing the link does not change the selection.
        LinkStatus down;
        down.state = LinkStatus::State::Down;
        m_app->showLinkStatus(down);
        QCOMPARE(m_app->lineEdit_Online_TK9->text(), QString("Off Line"));
        QCOMPARE(m_app->lineEdit_Online_Super->text(), QString("Off Line"));
        QCOMPARE(m_app->App_TK9->pushButtonStart_TK9->text(), QString("Stop"));
    }

    // The one test that lets the timer run. At 10 ms instead of 2500 two ticks come quickly, and
    // the macro keeps the event loop going for up to five seconds until they do.
    void timer_drivesTheTicks()
    {
        m_app->timer->setInterval(10);
        m_app->timer->start();
        // At least 2, not exactly 2, because further ticks may arrive between two checks.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->counter >= 2, 5000);
    }

private:
    // Created in init and deleted in cleanup; null outside a running test.
    VisualizerApp *m_app = nullptr;
};

// Supplies main with the application object that widgets need. The class is declared in a source
// file, so the moc output has to be included after it for its slots to be found.
QTEST_MAIN(TestApplication)
#include "tst_application.moc"

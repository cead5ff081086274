// A redraw that finds nothing changed leaves the relay window alone: no lamp,
// temperature field or status-bar field is repainted.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <QTest>

#include <map>

#include "RelayProfile.h"
#include "RelayTestSupport.h"

namespace {

// Counts the paint events of chosen widgets by filtering their events. It only looks on: the
// filter returns false, so each widget still paints itself as usual.
class PaintCounter : public QObject
{
public:
    // Starts the widget at zero, and watching it again would reset its count.
    void watch(QWidget *widget)
    {
        widget->installEventFilter(this);
        m_counts[widget] = 0;
    }
    // Names each painted widget with its count, such as "name x2", for the failure message.
    // Widgets still at zero are left out, so an empty list means nothing was repainted.
    QStringList painted() const
    {
        QStringList out;
        for (const auto &[widget, count] : m_counts) {
            if (count > 0)
                out << widget->objectName() + QStringLiteral(" x") + QString::number(count);
        }
        return out;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The cast holds because watch() is the only place that installs this filter, and it takes
        // nothing but widgets.
        if (event->type() == QEvent::Paint)
            ++m_counts[static_cast<QWidget *>(watched)];
        return false;
    }

private:
    std::map<QWidget *, int> m_counts;
};

// Lamps of the front-panel display follow its rotation, which moves at every
// redraw: they are not "unchanged".
bool followsTheRotation(const QString &name)
{
    // The pattern covers the TK3 and TK4 sensor lamps with a single digit. TK9 lamps do not match,
    // so they must stay unpainted like the rest.
    return name.contains(QRegularExpression(QStringLiteral("^Imagem_(TK3_Led|Led_TK4)_S\\d$")));
}

} // namespace

class TickCostTest : public QObject
{
    Q_OBJECT

    RelayAppFixture m_fixture;
    VisualizerApp *app() const { return m_fixture.app; }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void init() { m_fixture.start(); }
    void cleanup() { m_fixture.stop(); }

    void unchangedRedraw_repaintsNoLampOrField_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("alarmIndex");
        QTest::newRow("TK3") << EQ_TK3 << Read_TK3_ST_ATA;
        QTest::newRow("TK4") << EQ_TK4 << Read_TK4_ST_ATA;
        QTest::newRow("TK9") << EQ_TK9 << Read_TK9_ST_ATA;
    }

    void unchangedRedraw_repaintsNoLampOrField()
    {
        QFETCH(int, device);
        QFETCH(int, alarmIndex);
        // Sensor 2 in alarm: lit and unlit lamps, a red and black fields.
        setRegister(alarmIndex, 2);
        openRelayWindow(app(), device);
        QMainWindow *window = relayWindow(app(), device);
        // A window that is not yet exposed gets no paint events, and the test would pass without
        // showing anything. The refresh and pause that follow let the first paints finish before
        // counting begins.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        refreshRelayWindow(app(), device);
        QTest::qWait(200);

        PaintCounter counter;
        int lamps = 0;
        for (QLabel *label : window->findChildren<QLabel *>()) {
            if (label->objectName().contains(QLatin1String("Led")) && !followsTheRotation(label->objectName())
                && label->isVisible()) {
                counter.watch(label);
                ++lamps;
            }
        }
        int fields = 0;
        for (QLineEdit *field : window->findChildren<QLineEdit *>()) {
            const bool temperature = field->objectName().contains(QLatin1String("_Temp_S"));
            const bool statusBar = window->statusBar()->isAncestorOf(field);
            if ((temperature || statusBar) && field->isVisible()) {
                counter.watch(field);
                ++fields;
            }
        }
        // Guards against an empty test: if the widgets were renamed or hidden, nothing would be
        // watched and the check for no repaint would always pass.
        QVERIFY(lamps >= 4);
        QVERIFY(fields >= 3);

        refreshRelayWindow(app(), device);
        // Qt delivers updates later, through the event loop, so any repaint the refresh asked for
        // needs this time to arrive and be counted.
        QTest::qWait(200);
        QVERIFY2(counter.painted().isEmpty(), qPrintable(counter.painted().join(", ")));

        // A change still shows: sensor 1 goes into alarm too.
        setRegister(alarmIndex, 3);
        // The register has one bit per sensor: 2 is sensor 2 alone, 3 adds sensor 1. The counts
        // are known to be zero here, so any paint now comes from this change and proves the
        // counter works.
        refreshRelayWindow(app(), device);
        QTRY_VERIFY_WITH_TIMEOUT(!counter.painted().isEmpty(), 5000);
    }

    // The tick leaves a closed relay window alone (the main window's
    // statistic field still follows), and opening it shows the present.
    void closedWindow_isRedrawnWhenOpened_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("alarmIndex");
        QTest::addColumn<QString>("alarmLamp");
        QTest::newRow("TK3") << EQ_TK3 << Read_TK3_ST_ATA << "Imagem_TK3_Led_Alarm";
        QTest::newRow("TK4") << EQ_TK4 << Read_TK4_ST_ATA << "Imagem_Led_TK4_ATA";
        QTest::newRow("TK9") << EQ_TK9 << Read_TK9_ST_ATA << "Imagem_Led_TK9_ATA";
    }

    void closedWindow_isRedrawnWhenOpened()
    {
        QFETCH(int, device);
        QFETCH(int, alarmIndex);
        QFETCH(QString, alarmLamp);
        const RelayModel &model = *findRelayModel(device);
        openRelayWindow(app(), device);
        // Opened once and closed again, so that the window and its lamp exist and the lamp is
        // known to be off before the alarm comes.
        relayWindow(app(), device)->close();
        auto *lamp = child<QLabel>(app(), device, alarmLamp);
        QVERIFY(!lampIsOn(lamp));

        setRegister(alarmIndex, 2);
        *model.msgTX = 1234;
        // Asks for this relay's redraw explicitly. The lamp then stays off because the window is
        // closed, not because no redraw was due; the statistic field changing to 1234 shows that
        // the update did run.
        Atualiza_Equipamento[static_cast<std::size_t>(model.refreshSlot)] = true;
        app()->Manipula_Tela_Apresentacao();
        QVERIFY(!lampIsOn(lamp));
        QLineEdit *super = device == EQ_TK3   ? app()->lineEdit_StatSuperTK3
                           : device == EQ_TK4 ? app()->lineEdit_StatSuperTK4
                                              : app()->lineEdit_StatSuperTK9;
        QCOMPARE(super->text(), QString("1234"));

        // No refresh is called in between: opening the window must itself bring the lamp up to
        // date.
        openRelayWindow(app(), device);
        QVERIFY(lampIsOn(lamp));
    }
};

QTEST_MAIN(TickCostTest)
#include "tst_tick_cost.moc"

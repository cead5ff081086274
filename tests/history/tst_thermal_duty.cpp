// The thermal duty's figures against cases whose answer is known: the
// loading guide's table of relative ageing rates, whole days at a steady
// hot spot, gaps, setpoints that change, and functions cut by a stop; and
// the "Solicitação térmica" window on a history file, through its widgets.
#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cmath>

#include "Historian.h"
#include "HistoryStore.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "ThermalDuty.h"
#include "ThermalDutyWindow.h"

using namespace history;

namespace {

constexpr Millis Minute = 60 * 1000;
constexpr Millis Hour = 60 * Minute;

// A sample every minute from `from` for `ms`, at `tenths`.
void steady(std::vector<Sample> &out, Millis from, Millis ms, int tenths)
{
    for (Millis t = from; t < from + ms; t += Minute)
        out.push_back({t, tenths});
}

Millis localMidnight(int y, int m, int d)
{
    return QDate(y, m, d).startOfDay().toMSecsSinceEpoch();
}

} // namespace

class TestThermalDuty : public QObject
{
    Q_OBJECT

private slots:
    // The guide's table of relative ageing rates, both papers.
    void ageingRate_followsTheLoadingGuidesTable_data()
    {
        QTest::addColumn<double>("hotSpot");
        QTest::addColumn<double>("normal");
        QTest::addColumn<double>("upgraded");
        QTest::newRow("80") << 80.0 << 0.125 << 0.036;
        QTest::newRow("92") << 92.0 << 0.5 << 0.145;
        QTest::newRow("98") << 98.0 << 1.0 << 0.282;
        QTest::newRow("104") << 104.0 << 2.0 << 0.543;
        QTest::newRow("110") << 110.0 << 4.0 << 1.0;
        QTest::newRow("122") << 122.0 << 16.0 << 3.29;
        QTest::newRow("140") << 140.0 << 128.0 << 17.2;
    }
    void ageingRate_followsTheLoadingGuidesTable()
    {
        QFETCH(double, hotSpot);
        QFETCH(double, normal);
        QFETCH(double, upgraded);
        QVERIFY(std::abs(relativeAgeingRate(hotSpot, Paper::NormalKraft) - normal) < normal * 0.005);
        const double v = relativeAgeingRate(hotSpot, Paper::ThermallyUpgraded);
        QVERIFY2(std::abs(v - upgraded) < upgraded * 0.02, qPrintable(QString::number(v)));
    }

    // Whole days whose loss of life is known, with gaps, the oil-only
    // estimate and a sample that stops coming.
    void lossOfLife_dayAtKnownHotSpots_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("measured");
        QTest::addColumn<double>("hours");
        QTest::addColumn<double>("coverage");
        QTest::addColumn<qint64>("above110");
        QTest::newRow("24 h at 98 °C: one day of life") << "98" << true << 24.0 << 1.0 << qint64(0);
        QTest::newRow("12 h at 110 °C, 12 h at 86 °C") << "110/86" << true << 12 * 4.0 + 12 * 0.25 << 1.0 << qint64(0);
        QTest::newRow("12 h at 111 °C, then a 12 h gap") << "111/gap" << true << 12 * std::pow(2.0, 13.0 / 6.0) << 0.5
                                                        << qint64(12 * Hour);
        QTest::newRow("oil at 72 °C: hot spot taken as 98 °C") << "72" << false << 24.0 << 1.0 << qint64(0);
        QTest::newRow("one sample at 98 °C, then none") << "single" << true << 5.0 / 60.0 << 5.0 / (24 * 60) << qint64(0);
    }
    void lossOfLife_dayAtKnownHotSpots()
    {
        QFETCH(QString, profile);
        QFETCH(bool, measured);
        QFETCH(double, hours);
        QFETCH(double, coverage);
        QFETCH(qint64, above110);
        const Millis day = localMidnight(2026, 6, 10);
        std::vector<Sample> samples;
        if (profile == "98") {
            steady(samples, day, 24 * Hour, 980);
        } else if (profile == "110/86") {
            steady(samples, day, 12 * Hour, 1100);
            steady(samples, day + 12 * Hour, 12 * Hour, 860);
        } else if (profile == "111/gap") {
            steady(samples, day, 12 * Hour, 1110);
            samples.push_back({day + 12 * Hour, std::nullopt});
        } else if (profile == "72") {
            steady(samples, day, 24 * Hour, 720);
        } else {
            samples.push_back({day, 980});
        }
        HotSpotModel model;
        model.measured = measured;
        const TemperatureDuty duty = temperatureDuty(samples, day, day + 24 * Hour, model);
        QVERIFY2(std::abs(duty.lossOfLifeHours - hours) < 1e-6 * std::max(1.0, hours),
                 qPrintable(QString::number(duty.lossOfLifeHours, 'f', 6)));
        QVERIFY2(std::abs(duty.coverage() - coverage) < 1e-9, qPrintable(QString::number(duty.coverage())));
        QCOMPARE(duty.above110Ms, above110);
        QCOMPARE(int(duty.days.size()), 1);
        QVERIFY(std::abs(duty.days[0].lossOfLifeHours - hours) < 1e-6 * std::max(1.0, hours));
    }

    // Minimum, mean and maximum per local day, the mean weighted by time,
    // a period that starts and ends inside days.
    void days_cutAtLocalMidnight()
    {
        const Millis d1 = localMidnight(2026, 3, 1);
        const Millis d2 = localMidnight(2026, 3, 2);
        std::vector<Sample> samples;
        samples.push_back({d1 + 12 * Hour - 2 * Minute, 500});  // in force at the start of the period
        steady(samples, d1 + 18 * Hour, 6 * Hour, 700);
        steady(samples, d2, 2 * Hour, 900);
        samples.push_back({d2 + 2 * Hour, std::nullopt});
        const TemperatureDuty duty = temperatureDuty(samples, d1 + 12 * Hour, d2 + 12 * Hour, HotSpotModel{});
        QCOMPARE(int(duty.days.size()), 2);
        QCOMPARE(duty.days[0].start, d1);
        // Day 1 from 12:00: 12:00-12:03 at 50.0 (the held value, then lost), 18:00-24:00 at 70.0.
        QCOMPARE(duty.days[0].coveredMs, 3 * Minute + 6 * Hour);
        QCOMPARE(duty.days[0].minTenths, std::optional<int>(500));
        QCOMPARE(duty.days[0].maxTenths, std::optional<int>(700));
        QVERIFY(std::abs(duty.days[0].meanTenths - (500.0 * 3 + 700.0 * 360) / 363) < 1e-9);
        QCOMPARE(duty.days[1].coveredMs, 2 * Hour);
        QCOMPARE(duty.days[1].minTenths, std::optional<int>(900));
        QCOMPARE(duty.coveredMs, duty.days[0].coveredMs + duty.days[1].coveredMs);
        QCOMPARE(duty.periodMs, 24 * Hour);
        QCOMPARE(coverageText(duty.coverage()), QString("dados de 33 % do período"));
    }

    // Time above a setpoint that was changed during a stretch.
    void timeAbove_theSetpointInForceAtEachMoment()
    {
        const Millis t0 = localMidnight(2026, 5, 5);
        std::vector<Sample> samples;
        steady(samples, t0, 4 * Hour, 1200);
        const std::vector<Stretch> stretches = knownStretches(samples, t0, t0 + 4 * Hour);
        QCOMPARE(int(stretches.size()), 1);
        // 110.0 until 01:00, 130.0 until 03:00, then 115.0.
        const std::vector<SetpointValue> alarm{{t0 - Hour, 1100}, {t0 + Hour, 1300}, {t0 + 3 * Hour, 1150}};
        QCOMPARE(timeAbove(stretches, alarm), 2 * Hour);
        QCOMPARE(timeAbove(stretches, {}), Millis(0));
    }

    // Operations and time on, an "on" from before the period, one cut by a
    // stop of the polling, one open at the end.
    void functionDuty_countsOperationsAndTimeOn()
    {
        const Millis t0 = localMidnight(2026, 7, 1);
        auto ev = [](Millis t, bool on) {
            Event e;
            e.t = t;
            e.on = on;
            return e;
        };
        const std::vector<Event> events{ev(t0 - Hour, true), ev(t0 + Hour, false),  // 1 h inside, not an operation
                                        ev(t0 + 2 * Hour, true), ev(t0 + 3 * Hour, false),  // 1 h
                                        ev(t0 + 5 * Hour, true),  // cut by the stop at 6 h
                                        ev(t0 + 8 * Hour, true)};  // open at the end (10 h)
        const FunctionDuty duty = functionDuty(events, t0, t0 + 10 * Hour, {t0 + 6 * Hour});
        QCOMPARE(duty.operations, 3);
        QCOMPARE(duty.onMs, 1 * Hour + 1 * Hour + 1 * Hour + 2 * Hour);
    }

    // The window on a TK4's last day: sensor 1 at 98.0 °C all day above an
    // alarm setpoint of 90.0 °C, one alarm of an hour, two sensors calling
    // the one ventilation group in overlapping hours (one start, 2 h run).
    void window_lastDayOfATk4_throughItsWidgets()
    {
        loadRelayProfiles();
        QTemporaryDir dir;
        const Millis now = nowMillis();
        {
            HistoryStore store;
            QVERIFY(store.openForWriting(QDir(dir.path()).filePath(Historian::fileName()).toStdString()).result
                    != HistoryStore::Opened::Failed);
            QVERIFY(store.begin());
            for (Millis t = now - 24 * Hour - Minute; t <= now; t += Minute) {
                QVERIFY(store.addSample(EQ_TK4, 1, t, 980));
                QVERIFY(store.addSample(EQ_TK4, 2, t, 600));
            }
            QVERIFY(store.addSetpoint(EQ_TK4, SetpointKind::Alarm, 1, now - 30 * Hour, 900));
            auto event = [&](EventKind kind, int sensor, Millis t, bool on) {
                Event e;
                e.t = t;
                e.relay = EQ_TK4;
                e.kind = kind;
                e.sensor = sensor;
                e.on = on;
                return store.addEvent(e);
            };
            QVERIFY(event(EventKind::Alarm, 1, now - 10 * Hour, true));
            QVERIFY(event(EventKind::Alarm, 1, now - 9 * Hour, false));
            QVERIFY(event(EventKind::Ventilation, 1, now - 8 * Hour, true));
            QVERIFY(event(EventKind::Ventilation, 2, now - 7 * Hour - 30 * Minute, true));
            QVERIFY(event(EventKind::Ventilation, 1, now - 7 * Hour, false));
            QVERIFY(event(EventKind::Ventilation, 2, now - 6 * Hour, false));
            QVERIFY(store.commit());
        }
        Historian historian(dir.path());
        historian.showThermalDuty(EQ_TK4);
        ThermalDutyWindow *w = historian.thermalDutyWindow(EQ_TK4);
        QVERIFY(w && w->window()->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(w->window()));
        // "Últimas 24 h" is the first period; the sensor measures the hot spot.
        w->periodBox()->setFocus();
        QTest::keyClick(w->periodBox(), Qt::Key_Home);
        QCOMPARE(w->periodBox()->currentText(), QString("Últimas 24 h"));
        QTest::mouseClick(w->window()->findChild<QPushButton *>("pushButton_Calcular"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->computing() && w->result(), 30000);
        const QString ageing = w->ageingLabel()->text();
        QVERIFY2(ageing.startsWith("Envelhecimento da isolação (S1, papel kraft normal (referência 98 °C)): perda de "
                                   "vida de 24.00 h equivalentes no período (dados de 100 % do período)")
                     || ageing.contains("perda de vida de 23.99 h"),
                 qPrintable(ageing));
        QVERIFY(!ageing.contains("ESTIMATIVA"));
        QTableWidget *t = w->sensorTable();
        QCOMPARE(t->item(0, 0)->text(), QString("S1"));
        QCOMPARE(t->item(0, 2)->text(), QString("98.0 °C"));
        QCOMPARE(t->item(0, 5)->text(), QString("24.0 h"));  // above the alarm setpoint
        QCOMPARE(t->item(0, 8)->text(), QString("1 × / 1.0 h"));  // alarms
        QCOMPARE(t->item(4, 0)->text(), QString("Ventilação"));
        QCOMPARE(t->item(4, 1)->text(), QString("1 partidas, 2.0 h em funcionamento"));

        // Only top oil measured: the same readings age the paper as 124 °C.
        QTest::keyClick(w->measuresBox(), Qt::Key_End);
        QTest::mouseClick(w->window()->findChild<QPushButton *>("pushButton_Calcular"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->computing() && w->result() && w->result()->request.hotSpot.measured == false, 30000);
        QVERIFY2(w->ageingLabel()->text().contains("ESTIMATIVA: o sensor mede o óleo do topo"),
                 qPrintable(w->ageingLabel()->text()));

        QString error;
        const QString csv = dir.filePath("duty.csv");
        QVERIFY2(w->exportCsvTo(csv, &error), qPrintable(error));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.contains("ventilação 1: partidas"));
        QVERIFY(text.contains("ESTIMATIVA"));
    }
};

QTEST_MAIN(TestThermalDuty)
#include "tst_thermal_duty.moc"

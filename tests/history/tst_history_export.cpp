// The history's CSV exports as the windows make them: streamed from the file
// on a thread of their own (every row of a long range, values in force
// included), a cancelled or failed export leaves no file, the times carry
// their UTC offset across the clock changes (the process runs in
// Europe/Berlin), the event log's table holds 100 000 rows but the export
// all of them, and the trend exports what its zoom shows.
#include <QtTest>

#include <QLabel>
#include <QMainWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <qwt_plot.h>
#include <qwt_plot_zoomer.h>

#include <ctime>

#include "CsvExport.h"
#include "EventLogWindow.h"
#include "Historian.h"
#include "HistoryCsv.h"
#include "HistoryStore.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "TrendView.h"
#include "TrendWindow.h"
#include "ui_Registro_Eventos.h"

using namespace history;

namespace {

constexpr int kLongMs = 120000;

// The long range: the TK9's nine sensors, one sample each every 40 ms,
// sensor k 4k ms after sensor 1 (so every sample is a row of its own), a
// gap now and then.
constexpr Millis kT0 = 1780000000000;  // a fixed instant: these tests never read the clock
constexpr Millis kStepMs = 40;
constexpr int kSteps = 70000;
constexpr int kSensors = 9;

Millis sampleTime(int sensor, int step)
{
    return kT0 + step * kStepMs + (sensor - 1) * 4;
}

std::optional<int> sampleValue(int sensor, int step)
{
    if (step % 997 == 500)
        return std::nullopt;
    return (step * 7 + sensor * 100) % 1500 - 200;
}

// The CSV's data rows, split into fields (C locale: ",").
QList<QStringList> csvRows(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QList<QStringList> rows;
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (int i = 1; i < lines.size(); ++i)
        rows << lines[i].split(QLatin1Char(','));
    return rows;
}

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

CsvExportJob::Work tk9Export(Millis from, Millis to)
{
    std::vector<SensorKey> sensors;
    for (int k = 1; k <= kSensors; ++k)
        sensors.push_back({EQ_TK9, k});
    return [sensors, from, to](HistoryStore &store, QIODevice &out, const CsvProgress &progress) {
        return exportTemperatureCsv(store, sensors, from, to, QLocale(), out, progress);
    };
}

Event alarm(Millis t, int n)
{
    return {0, t, EQ_TK9, EventKind::Alarm, 1 + n % 9, n % 2 == 0, "evento " + std::to_string(n)};
}

} // namespace

class TestHistoryExport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_longRange;

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale::c());
        loadRelayProfiles();
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(kT0).offsetFromUtc(), 7200);  // the zone is Berlin's
        m_longRange = m_dir.filePath("long.sqlite");
        HistoryStore store;
        QCOMPARE(store.openForWriting(m_longRange.toStdString()).result, HistoryStore::Opened::Created);
        QVERIFY(store.begin());
        for (int k = 1; k <= kSensors; ++k) {
            for (int i = 0; i < kSteps; ++i)
                QVERIFY(store.addSample(EQ_TK9, k, sampleTime(k, i), sampleValue(k, i)));
        }
        QVERIFY(store.commit());
    }

    // Every row of the range, each column the value in force at its time:
    // the sample of its own sensor, the last one before it of the others (the
    // samples before the range included, a gap blank).
    void longRange_everyRowWithTheValuesInForce()
    {
        const int first = 10;  // the range starts at sensor 1's tenth sample
        const Millis from = sampleTime(1, first);
        const Millis to = sampleTime(kSensors, kSteps - 1);
        const QString target = m_dir.filePath("long.csv");
        CsvExportJob job(m_longRange, target, tk9Export(from, to));
        QVERIFY(job.wait(kLongMs));
        QVERIFY2(job.outcome().ok, qPrintable(job.outcome().error));

        const QList<QStringList> rows = csvRows(target);
        const int expected = (kSteps - first) * kSensors;
        QCOMPARE(job.outcome().rows, std::int64_t{expected});
        QCOMPARE(rows.size(), expected);
        auto text = [](std::optional<int> v) { return v ? tenthsCsvText(*v, {',', '.'}) : QString(); };
        int row = 0;
        for (int i = first; i < kSteps; ++i) {
            for (int k = 1; k <= kSensors; ++k, ++row) {
                const QStringList &fields = rows[row];
                QCOMPARE(fields.size(), 1 + kSensors);
                QCOMPARE(fields[0], csvTimeText(sampleTime(k, i)));
                for (int j = 1; j <= kSensors; ++j) {
                    // Sensors before k have sampled at step i already, the others at i - 1.
                    const QString want = text(sampleValue(j, j <= k ? i : i - 1));
                    if (fields[j] != want)
                        QFAIL(qPrintable(QStringLiteral("row %1 column %2: %3, expected %4").arg(row).arg(j).arg(fields[j], want)));
                }
            }
        }
    }

    // Cancelled midway or failed: no file where it was to be (an older one
    // there untouched) and no temporary one beside it.
    void cancelledOrFailed_noFileLeft_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("olderFile");
        QTest::addColumn<QString>("history");
        QTest::newRow("cancelled") << true << false << "long.sqlite";
        QTest::newRow("cancelled over an older file") << true << true << "long.sqlite";
        QTest::newRow("history file missing") << false << false << "none.sqlite";
        QTest::newRow("history file missing, older file") << false << true << "none.sqlite";
    }
    void cancelledOrFailed_noFileLeft()
    {
        QFETCH(bool, cancel);
        QFETCH(bool, olderFile);
        QFETCH(QString, history);
        QTemporaryDir out;
        const QString target = out.filePath("temperaturas.csv");
        if (olderFile) {
            QFile older(target);
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write("anterior\r\n");
        }
        CsvExportJob job(m_dir.filePath(history), target, tk9Export(kT0, sampleTime(kSensors, kSteps - 1)));
        if (cancel) {
            // Rows are being written when Cancel comes.
            QTRY_VERIFY_WITH_TIMEOUT(job.progress() > 0 || job.finished(), kLongMs);
            QVERIFY2(!job.finished(), "the export ended before it could be cancelled");
            job.cancel();
        }
        QVERIFY(job.wait(kLongMs));
        QVERIFY(!job.outcome().ok);
        QCOMPARE(job.outcome().cancelled, cancel);
        QCOMPARE(filesIn(out.path()), olderFile ? QStringList{"temperaturas.csv"} : QStringList{});
        if (olderFile) {
            QFile older(target);
            QVERIFY(older.open(QIODevice::ReadOnly));
            QCOMPARE(older.readAll(), QByteArray("anterior\r\n"));
        }
    }

    // Across the clock changes each time text is another instant and reads
    // back as the one stored, in the temperatures and in the events.
    void csvTimes_acrossTheClockChanges_data()
    {
        QTest::addColumn<QByteArray>("zone");  // TZ for the row; empty: Berlin's
        QTest::addColumn<QDateTime>("start");  // in UTC
        QTest::addColumn<int>("stepMin");
        QTest::addColumn<QString>("before");   // the text of the last time before the change
        QTest::addColumn<QString>("after");    // and of the first after
        // Every 15 minutes from 00:00 local for 5 hours.
        QTest::newRow("autumn: 03:00 CEST becomes 02:00 CET")
            << QByteArray() << QDateTime(QDate(2026, 10, 24), QTime(22, 0), Qt::UTC) << 15
            << "2026-10-25T02:45:00+02:00" << "2026-10-25T02:00:00+01:00";
        QTest::newRow("spring: 02:00 CET becomes 03:00 CEST")
            << QByteArray() << QDateTime(QDate(2026, 3, 28), QTime(23, 0), Qt::UTC) << 15
            << "2026-03-29T01:45:00+01:00" << "2026-03-29T03:00:00+02:00";
        // A change off the quarter hour (the times' offsets are looked up
        // once per quarter hour unless its ends differ).
        QTest::newRow("a rule changing at 03:07, minute by minute")
            << QByteArray("XST-1XDT,M3.5.0/2:07,M10.5.0/3:07") << QDateTime(QDate(2026, 10, 25), QTime(0, 50), Qt::UTC)
            << 1 << "2026-10-25T03:06:00+02:00" << "2026-10-25T02:07:00+01:00";
    }
    void csvTimes_acrossTheClockChanges()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, start);
        QFETCH(int, stepMin);
        QFETCH(QString, before);
        QFETCH(QString, after);
        struct Zone {
            explicit Zone(const QByteArray &tz)
            {
                if (!tz.isEmpty()) {
                    qputenv("TZ", tz);
                    tzset();
                }
            }
            ~Zone()
            {
                qputenv("TZ", "Europe/Berlin");
                tzset();
            }
        } inZone(zone);
        std::vector<Series> series{{EQ_TK3, 1, {}}};
        std::vector<Event> events;
        for (int i = 0; i < 20; ++i) {
            const Millis t = start.toMSecsSinceEpoch() + i * stepMin * 60 * 1000LL;
            series[0].samples.push_back({t, 200 + i});
            events.push_back(alarm(t, i));
        }
        const Millis from = series[0].samples.front().t;
        const Millis to = series[0].samples.back().t;
        for (const QByteArray &csv : {temperatureCsv(series, from, to, QLocale()), eventCsv(events, QLocale())}) {
            const QStringList lines = QString::fromUtf8(csv.mid(3)).split("\r\n", Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 21);
            QStringList times;
            for (int i = 1; i < lines.size(); ++i) {
                const QString text = lines[i].section(',', 0, 0);
                QCOMPARE(QDateTime::fromString(text, Qt::ISODate).toMSecsSinceEpoch(), series[0].samples[i - 1].t);
                times << text;
            }
            QCOMPARE(times.removeDuplicates(), 0);
            const int at = times.indexOf(before);
            QVERIFY2(at >= 0, qPrintable(times.join(' ')));
            QCOMPARE(times.value(at + 1), after);
        }
    }

    // 157 630 events: the table shows the newest 100 000 and says how many
    // are left out; the export writes them all, newest first. Cancel in the
    // progress dialog leaves no file.
    void eventLog_moreThanTheTableHolds_exportHasThemAll()
    {
        constexpr int kEvents = 157630;
        QTemporaryDir dir;
        const Millis newest = nowMillis() - 60000;
        {
            HistoryStore store;
            QVERIFY(store.openForWriting(dir.filePath(Historian::fileName()).toStdString()).result
                    == HistoryStore::Opened::Created);
            QVERIFY(store.begin());
            for (int n = 0; n < kEvents; ++n)
                QVERIFY(store.addEvent(alarm(newest - (kEvents - 1 - n) * 1000LL, n)));
            QVERIFY(store.commit());
        }
        Historian historian(dir.path());
        historian.showEventLog();
        EventLogWindow *log = historian.eventLog();
        log->form()->comboBox_Tipo->setCurrentIndex(log->form()->comboBox_Tipo->findData(int(EventKind::Alarm)));
        QCOMPARE(log->model()->rowCount(), 100000);
        QCOMPARE(log->totalCount(), std::int64_t{kEvents});
        QCOMPARE(log->leftOutCount(), std::int64_t{57630});
        QVERIFY2(log->form()->label_Total_Eventos->text().endsWith(
                     "57 630 eventos mais antigos não mostrados; a exportação inclui todos"),
                 qPrintable(log->form()->label_Total_Eventos->text()));

        // The window's loop goes on while the rows are written.
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(0);
        const QString target = dir.filePath("eventos.csv");
        QString error;
        QVERIFY2(log->exportCsvTo(target, &error), qPrintable(error));
        tick.stop();
        QVERIFY(ticks > 0);
        const QList<QStringList> rows = csvRows(target);
        QCOMPARE(rows.size(), kEvents);
        for (int i = 0; i < kEvents; ++i) {
            const int n = kEvents - 1 - i;
            if (rows[i].value(5) != QStringLiteral("evento %1").arg(n) || rows[i].value(0) != csvTimeText(newest - i * 1000LL))
                QFAIL(qPrintable(QStringLiteral("row %1: %2").arg(i).arg(rows[i].join(','))));
        }
        QVERIFY2(log->exporter().lastNotice().startsWith("157 630 linhas de eventos de "),
                 qPrintable(log->exporter().lastNotice()));

        const QString cancelled = dir.filePath("cancelada.csv");
        QVERIFY(log->startExport(cancelled));
        QTRY_VERIFY_WITH_TIMEOUT(log->exporter().job()->progress() > 0 || log->exporter().job()->finished(), kLongMs);
        QVERIFY2(!log->exporter().job()->finished(), "the export ended before it could be cancelled");
        QProgressDialog *progress = log->exporter().progressDialog();
        QVERIFY(progress);
        QPushButton *cancel = progress->findChild<QPushButton *>();
        QVERIFY(cancel);
        cancel->click();
        QVERIFY(log->exporter().waitDone(kLongMs));
        QVERIFY(!QFileInfo::exists(cancelled));
        QCOMPARE(log->exporter().lastNotice(), QStringLiteral("Exportação cancelada: nenhum arquivo foi gravado."));
        QCOMPARE(filesIn(dir.path()).filter(".csv"), QStringList{"eventos.csv"});
    }

    // Not zoomed: the range chosen; zoomed: what the zoom shows, and the
    // dialogs say which.
    void trendExport_whatTheZoomShows_data()
    {
        QTest::addColumn<int>("zoomFromMin");  // minutes back from the newest sample; 0: no zoom
        QTest::addColumn<int>("zoomToMin");
        QTest::newRow("not zoomed: the hour") << 0 << 0;
        QTest::newRow("zoomed on 20 minutes") << 40 << 20;
    }
    void trendExport_whatTheZoomShows()
    {
        QFETCH(int, zoomFromMin);
        QFETCH(int, zoomToMin);
        QTemporaryDir dir;
        // TK9 S1 every 10 s over the last 50 minutes.
        const Millis newest = nowMillis() - 1000;
        constexpr int kCount = 300;
        {
            HistoryStore store;
            QVERIFY(store.openForWriting(dir.filePath(Historian::fileName()).toStdString()).result
                    == HistoryStore::Opened::Created);
            QVERIFY(store.begin());
            for (int i = 0; i < kCount; ++i)
                QVERIFY(store.addSample(EQ_TK9, 1, newest - (kCount - 1 - i) * 10000LL, 300 + i));
            QVERIFY(store.commit());
        }
        Historian historian(dir.path());
        historian.showTrend(EQ_TK9);
        TrendWindow *trend = historian.trendWindow(EQ_TK9);
        // The window reads off its thread: the range is there once drawn.
        QTRY_VERIFY_WITH_TIMEOUT(!trend->loading(), 30000);
        const TrendData &shown = trend->plot()->data();
        Millis from = shown.from, to = shown.to;
        if (zoomFromMin) {
            auto *plot = qobject_cast<QwtPlot *>(trend->plot()->widget());
            QVERIFY(plot);
            auto *zoomer = plot->canvas()->findChild<QwtPlotZoomer *>();
            QVERIFY(zoomer);
            from = newest - zoomFromMin * 60000LL;
            to = newest - zoomToMin * 60000LL;
            zoomer->zoom(QRectF(QPointF(from, 0), QPointF(to, 100)));
            QVERIFY(trend->plot()->zoomed());
        }
        const TrendWindow::ExportRange range = trend->exportRange();
        QCOMPARE(range.from, from);
        QCOMPARE(range.to, to);
        QCOMPARE(range.zoomed, zoomFromMin != 0);
        const QString said = QStringLiteral("temperaturas %1 (%2)")
                                 .arg(rangeText(from, to), zoomFromMin ? "trecho mostrado no gráfico" : "período escolhido: 1 h");
        QCOMPARE(trend->exportRangeText(), said);

        const QString target = dir.filePath("temperaturas.csv");
        QString error;
        QVERIFY2(trend->exportCsvTo(target, &error), qPrintable(error));
        const QList<QStringList> rows = csvRows(target);
        // The samples within the range, each a row (the window ticks all
        // nine sensors of the relay; only S1 has samples).
        QStringList expected;
        for (int i = 0; i < kCount; ++i) {
            const Millis t = newest - (kCount - 1 - i) * 10000LL;
            if (t >= from && t <= to)
                expected << csvTimeText(t) + "," + tenthsCsvText(300 + i, {',', '.'}) + QString(8, ',');
        }
        QStringList got;
        for (const QStringList &row : rows)
            got << row.join(',');
        QVERIFY(!expected.isEmpty());
        QCOMPARE(got, expected);
        QVERIFY2(trend->exporter().lastNotice().contains(said), qPrintable(trend->exporter().lastNotice()));
    }
};

int main(int argc, char **argv)
{
    // A zone with clock changes, before anything reads the local time.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QApplication app(argc, argv);
    TestHistoryExport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history_export.moc"

// A year of 16 sensors (TK3, TK4, TK9) exported to CSV as the trend's "Tudo"
// exports it: on the export's own thread, streamed from the file into a
// QSaveFile, while the calling thread runs its event loop. Each run is a
// process of its own, so that its peak resident size (getrusage ru_maxrss)
// is its own: the time, the peak above the process at rest, and the longest
// gap between the event loop's 10 ms ticks meanwhile, min / median / max of
// the runs.
//
//   cmake --build build -j2 --target bench_history_export
//   ./build/bench/history/bench_history_export [--runs 3] [--step-s 60]
//
// The year (one sample per sensor every --step-s seconds, the sensors a few
// milliseconds apart so that every sample is a row of its own, a gap now and
// then) is made once in the working directory (bench_history_year16_<step>s.sqlite)
// and reused by later runs.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "CsvExport.h"
#include "HistoryStore.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"

using namespace history;

namespace {

constexpr Millis kYearMs = 365LL * 24 * 3600 * 1000;
constexpr Millis kStart = 1767225600000;  // 2026-01-01 00:00 UTC

std::vector<SensorKey> allSensors()
{
    std::vector<SensorKey> keys;
    for (const auto &[relay, count] : {std::pair{EQ_TK3, 3}, std::pair{EQ_TK4, 4}, std::pair{EQ_TK9, 9}}) {
        for (int k = 1; k <= count; ++k)
            keys.push_back({relay, k});
    }
    return keys;
}

long maxRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QString makeYear(int stepS)
{
    const QString path = QDir::current().filePath(QStringLiteral("bench_history_year16_%1s.sqlite").arg(stepS));
    if (QFileInfo::exists(path))
        return path;
    std::fprintf(stderr, "making a year of 16 sensors, one sample each every %d s...\n", stepS);
    QElapsedTimer timer;
    timer.start();
    const QString partial = path + QStringLiteral(".partial");
    QFile::remove(partial);
    HistoryStore store;
    if (store.openForWriting(partial.toStdString()).result != HistoryStore::Opened::Created)
        qFatal("cannot create %s", qPrintable(partial));
    // In the key's order, one transaction per sensor: the fastest way in.
    const std::vector<SensorKey> sensors = allSensors();
    const Millis stepMs = stepS * 1000LL;
    std::int64_t rows = 0;
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        store.begin();
        std::int64_t n = 0;
        for (Millis t = kStart + static_cast<Millis>(i) * 50; t < kStart + kYearMs; t += stepMs, ++n) {
            const double day = 2 * M_PI * static_cast<double>(t % 86400000) / 86400000;
            std::optional<int> tenths = 600 + 40 * static_cast<int>(i % 9) + static_cast<int>(std::lround(50 * std::sin(day + i)));
            if (n % 5000 == 4999)
                tenths.reset();
            store.addSample(sensors[i].relay, sensors[i].sensor, t, tenths);
        }
        store.commit();
        rows += n;
    }
    store.close();
    QFile::rename(partial, path);
    std::fprintf(stderr, "  %lld samples in %.1f s, %.0f MB\n", static_cast<long long>(rows), timer.elapsed() / 1000.0,
                 QFileInfo(path).size() / 1e6);
    return path;
}

// One run: prints "seconds rest_kb peak_kb rows bytes stall_ms".
int child(const QString &history)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("temperaturas.csv"));
    const std::vector<SensorKey> sensors = allSensors();
    const long restKb = maxRssKb();
    QElapsedTimer timer;
    timer.start();
    CsvExportJob job(history, target, [&sensors](HistoryStore &store, QIODevice &out, const CsvProgress &progress) {
        return exportTemperatureCsv(store, sensors, kStart, kStart + kYearMs, QLocale::c(), out, progress);
    });
    // The window's thread meanwhile: a tick every 10 ms, and the longest wait between two.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 stallMs = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        stallMs = std::max(stallMs, sinceTick.restart());
        if (job.finished())
            QCoreApplication::quit();
    });
    tick.start(10);
    QCoreApplication::exec();
    const double seconds = timer.elapsed() / 1000.0;
    if (!job.outcome().ok) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(job.outcome().error));
        return 1;
    }
    std::printf("%.3f %ld %ld %lld %lld %lld\n", seconds, restKb, maxRssKb(), static_cast<long long>(job.outcome().rows),
                static_cast<long long>(QFileInfo(target).size()), static_cast<long long>(stallMs));
    return 0;
}

template <typename T>
void report(const char *what, std::vector<T> values, const char *unit)
{
    std::sort(values.begin(), values.end());
    std::printf("%-28s min %10.1f  median %10.1f  max %10.1f %s\n", what, double(values.front()),
                double(values[values.size() / 2]), double(values.back()), unit);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    loadRelayProfiles();
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--child"))
        return child(args[2]);

    int runs = 3;
    int stepS = 60;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--step-s"))
            stepS = std::max(1, args[i + 1].toInt());
    }
    const QString history = makeYear(stepS);
    std::vector<double> seconds, restMb, peakMb, aboveMb, stallMs;
    long long rows = 0, bytes = 0;
    for (int run = 0; run < runs; ++run) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), history});
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            std::fprintf(stderr, "run %d failed\n", run + 1);
            return 1;
        }
        const QStringList f = QString::fromLatin1(process.readAllStandardOutput()).split(' ');
        if (f.size() != 6)
            return 1;
        seconds.push_back(f[0].toDouble());
        restMb.push_back(f[1].toDouble() / 1024);
        peakMb.push_back(f[2].toDouble() / 1024);
        aboveMb.push_back((f[2].toDouble() - f[1].toDouble()) / 1024);
        rows = f[3].toLongLong();
        bytes = f[4].toLongLong();
        stallMs.push_back(f[5].toDouble());
        std::printf("run %d: %.1f s, peak %.1f MB (%.1f MB above rest), longest tick gap %s ms\n", run + 1, seconds.back(),
                    peakMb.back(), aboveMb.back(), qPrintable(f[5].trimmed()));
    }
    std::printf("\n%lld rows, %.0f MB of CSV, %d runs\n", rows, bytes / 1e6, runs);
    report("time", seconds, "s");
    report("peak RSS (ru_maxrss)", peakMb, "MB");
    report("peak above rest", aboveMb, "MB");
    report("longest gap of 10 ms ticks", stallMs, "ms");
    return 0;
}

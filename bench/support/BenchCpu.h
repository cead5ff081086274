#pragma once

// CPU time of every thread of the process, and the share of one core the
// process takes while its event loop runs: what the CPU figures of the
// benchmarks are made of.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

// User and system time of all threads, in seconds.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Runs the event loop for windowMs per iteration and returns the CPU of the
// process over those windows, in percent of one core.
inline double cpuPercentOfEventLoop(benchmark::State &state, int windowMs)
{
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        QElapsedTimer window;
        window.start();
        QEventLoop loop;
        QTimer::singleShot(windowMs, &loop, &QEventLoop::quit);
        loop.exec();
        cpu += cpuSeconds() - cpu0;
        wall += window.elapsed() / 1000.0;
    }
    return wall > 0 ? 100.0 * cpu / wall : 0.0;
}

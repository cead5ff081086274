#pragma once

// What a recorder beside the polling hears of it. The task-thread calls run in
// the middle of the cycles: they must only take a copy and hand it on, never
// wait on a disk, a lock held elsewhere for long, or the user interface.

#include "LinkStatus.h"

class PollingObserver
{
public:
    enum class ScanState { Started, Paused, Stopped };

    virtual ~PollingObserver() = default;

    // Polling task: one pass of the cycle ended; the read table holds what it read.
    virtual void cycleEnded() = 0;
    // Polling task: the run's link changed state.
    virtual void linkChanged(const LinkStatus &status) = 0;
    // User-interface thread: Play, Pause, Stop.
    virtual void scanStateChanged(ScanState state) = 0;
};

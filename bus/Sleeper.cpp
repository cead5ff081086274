#include "Sleeper.h"

#include <chrono>
#include <thread>

void RealSleeper::sleep(double seconds)
{
    // A negative pause (typed into the poll-time window) is no pause at all.
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double RealSleeper::now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Sleeper &realSleeper()
{
    static RealSleeper sleeper;
    return sleeper;
}

#include "Sleeper.h"

#include <chrono>
#include <thread>

#include "Interrupt.h"

void RealSleeper::sleep(double seconds)
{
    // A negative pause (typed into the poll-time window) is no pause at all.
    if (!(seconds > 0))
        return;
    if (const std::shared_ptr<Interrupt> run = token()) {
        run->sleepFor(seconds);
        return;
    }
    // Converted to the clock's ticks, a pause of years would overflow: cut
    // it to a day, like the token's own waits.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds < 86400.0 ? seconds : 86400.0));
}

double RealSleeper::now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void RealSleeper::setInterrupt(std::shared_ptr<Interrupt> token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_token = std::move(token);
}

std::shared_ptr<Interrupt> RealSleeper::token() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_token;
}

Sleeper &realSleeper()
{
    static RealSleeper sleeper;
    return sleeper;
}

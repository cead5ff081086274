#pragma once

#include <memory>
#include <mutex>

class Interrupt;

// Every pause of the bus facade and the polling engine goes through one
// sleeper, so tests can run whole cycles in virtual time.
class Sleeper
{
public:
    virtual ~Sleeper() = default;
    virtual void sleep(double seconds) = 0;
    // Monotonic seconds, for pacing loops.
    virtual double now() = 0;
    // The polling run's token: a real pause ends at once when it is raised
    // (nullptr: pauses run their full time). Virtual clocks need no waking.
    virtual void setInterrupt(std::shared_ptr<Interrupt> token) { (void)token; }
};

class RealSleeper : public Sleeper
{
public:
    void sleep(double seconds) override;
    double now() override;
    void setInterrupt(std::shared_ptr<Interrupt> token) override;

private:
    std::shared_ptr<Interrupt> token() const;

    mutable std::mutex m_mutex;
    std::shared_ptr<Interrupt> m_token;
};

// Virtual time: sleep only advances the clock. Not thread safe; a test drives
// it from the one thread that runs the cycle.
class VirtualSleeper : public Sleeper
{
public:
    void sleep(double seconds) override
    {
        if (seconds > 0)
            m_now += seconds;
    }
    double now() override { return m_now; }

private:
    double m_now = 0.0;
};

// The process-wide real sleeper: the facade's pauses and the polling
// engine's share it, and the polling task hands it its run's token.
Sleeper &realSleeper();

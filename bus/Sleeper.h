#pragma once

// Every pause of the bus facade and the polling engine goes through one
// sleeper, so tests can run whole cycles in virtual time.
class Sleeper
{
public:
    virtual ~Sleeper() = default;
    virtual void sleep(double seconds) = 0;
    // Monotonic seconds, for pacing loops.
    virtual double now() = 0;
};

class RealSleeper : public Sleeper
{
public:
    void sleep(double seconds) override;
    double now() override;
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

// The process-wide real sleeper.
Sleeper &realSleeper();

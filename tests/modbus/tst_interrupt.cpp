// The run's interrupt token: raising it ends every kind of wait at once,
// from another thread, and stays raised.
#include <QtTest>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Interrupt.h"

using Clock = std::chrono::steady_clock;

// Checks the three ways a wait can learn of a raised token: sleepFor returning false, the
// descriptor from pollFd turning readable, and listeners being called. These tests run on the real
// clock, so their time bounds are loose on purpose.
class TestInterrupt : public QObject
{
    Q_OBJECT

private slots:
    void sleepFor_runsItsTimeWhenNotRaised()
    {
        Interrupt token;
        const auto start = Clock::now();
        QVERIFY(token.sleepFor(0.05));
        QVERIFY(Clock::now() - start >= std::chrono::milliseconds(50));
        // A negative pause and one that is no number count as already over: they return true, as
        // for a pause that ran its time.
        QVERIFY(token.sleepFor(-1));
        QVERIFY(token.sleepFor(std::nan("")));
    }

    void raiseFromAnotherThread_wakesSleepPollAndListenerAtOnce()
    {
        Interrupt token;
        std::atomic<int> heard{0};
        const int id = token.addListener([&] { ++heard; });
        std::thread raiser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            token.raise();
            token.raise();  // a second raise changes nothing
        });
        const auto start = Clock::now();
        // A year's pause ends with the raise.
        QVERIFY(!token.sleepFor(365.0 * 86400));
        QVERIFY(Clock::now() - start < std::chrono::seconds(5));
        // Joined before the count is read, so the second raise has happened too and would show as
        // 2.
        raiser.join();
        QCOMPARE(heard.load(), 1);
        token.removeListener(id);

        QVERIFY(token.pollFd() >= 0);
        pollfd p{token.pollFd(), POLLIN, 0};
        QCOMPARE(::poll(&p, 1, 0), 1);
        QCOMPARE(::poll(&p, 1, 0), 1);  // stays readable
        QVERIFY(!token.sleepFor(10));
        QVERIFY(token.raised());
    }

    void listenerAddedAfterRaise_runsAtOnce_removedListenerNeverRuns()
    {
        Interrupt token;
        int removed = 0;
        const int id = token.addListener([&] { ++removed; });
        token.removeListener(id);
        token.raise();
        QCOMPARE(removed, 0);
        int late = 0;
        token.addListener([&] { ++late; });
        // The late listener has run by the time addListener returns.
        QCOMPARE(late, 1);
    }
};

QTEST_GUILESS_MAIN(TestInterrupt)
#include "tst_interrupt.moc"

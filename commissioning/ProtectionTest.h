#pragma once

// The guided protection test of one relay: through the relay's own
// temperature simulation (the writes the simulator boxes make), each chosen
// sensor is driven below its setpoints, to just below and to each setpoint,
// and back to just above and to each reset point (alarm and hysteresis, each
// ventilation group, the trip countdown and, if asked, the whole trip
// delay); the relay's own state bits, as the polling reads them, say whether
// each function worked, and when. At the end, on Abort, on an error or on a
// lost link the simulation is undone (every test temperature is ended with a
// 0) and the tool checks the relay measures again.
//
// Every check states its tolerance. A check the readings cannot decide (the
// polling cycle too coarse for a trip delay, a setpoint beyond the test
// temperatures the relay takes) is inconclusive with its reason, never a
// pass. A relay fault fails the test; Stop, a lost link or a relay that
// refuses test temperatures interrupts it.
//
// Runs on the user-interface thread, on a short timer or driven by a test's
// own clock; it only queues writes through the write journal and only reads
// the read table and its read stamps.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "RelaySettings.h"

class CommissioningTools;
class QTimer;
struct RelayModel;

struct ProtectionTestOptions {
    QString operatorName;
    // For the record: who else was there, where, and under which order.
    QString witness;
    QString substation;
    QString transformer;
    QString workOrder;
    std::vector<int> sensors;        // 0-based, in the order they are tested
    std::set<int> fullTripSensors;   // of those, the ones whose trip delay is measured in full
    double secondsPerMinute = 60.0;  // one relay minute; less on a simulator with a time scale
    // How long a state that must hold is watched (and at least two reads).
    double holdSeconds = 2.0;
};

enum class Verdict { Waiting, Running, Pass, Fail, Inconclusive, Aborted };

struct ProtectionTestStep {
    int sensor = 0;    // 1-based
    QString name;      // "Alarme"
    QString drive;     // "T = 140.0 °C"
    QString expected;  // "alarme S1 e relé de alarme ligados"
    QString tolerance; // "±1.0 °C", "±5 % (±6.0 s)"
    QString observed;
    std::optional<double> seconds;  // the time measured for the step
    Verdict verdict = Verdict::Waiting;
};

// The time the test judges by: the wall clock, or a test's own.
class ProtectionClock
{
public:
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~ProtectionClock() = default;
    virtual TimePoint now() const = 0;
};

class ProtectionTest : public QObject
{
public:
    enum class Outcome { NotRun, Running, Passed, Failed, Inconclusive, Aborted };

    // clock: nullptr for the wall clock and the test's own timer; else the
    // caller drives the test with tick().
    ProtectionTest(CommissioningTools &tools, const RelayModel &m, const ProtectionClock *clock = nullptr);
    ~ProtectionTest() override;

    const RelayModel &model() const { return m_model; }
    // Why the test cannot start with these options, one reason a line.
    QStringList whyNotStartable(const ProtectionTestOptions &options) const;
    bool start(const ProtectionTestOptions &options);
    // Stops at once and undoes the simulation.
    void abort();
    // One look at the relay; the timer calls it, or a test's clock.
    void tick();

    Outcome outcome() const { return m_outcome; }
    bool running() const { return m_outcome == Outcome::Running; }
    // Still ending the simulation or checking that it ended.
    bool undoing() const { return m_undoing; }
    const std::vector<ProtectionTestStep> &steps() const { return m_steps; }
    const ProtectionTestOptions &options() const { return m_options; }
    // What became of the simulation at the end, in plain words.
    QString undoResult() const { return m_undoResult; }
    bool undoConfirmed() const { return m_undoConfirmed; }
    // The undo gave up: the relay may still be in simulation.
    bool undoFailed() const { return m_undoFailed; }
    // Why the test was interrupted, when it was.
    QString interruption() const { return m_interruption; }
    QString status() const { return m_status; }
    // The longest polling cycle of the relay's state registers seen so far:
    // the resolution of the timings.
    double cycleSeconds() const { return m_cycleMs / 1000.0; }
    // The relay's settings as found at the start, and as read again at the
    // end (empty until then).
    const RelaySettings &settings() const { return m_settings; }
    const RelaySettings &settingsAtEnd() const { return m_settingsAtEnd; }
    QString identity() const { return m_identity; }
    // "Software_TK 1.0.0": the program that ran the test.
    QString programVersion() const { return m_programVersion; }
    QDateTime startedAt() const { return m_startedAt; }
    QDateTime endedAt() const { return m_endedAt; }
    // The functions this test did not check, one a line ("desligamento do
    // S1: o tempo não foi medido").
    QStringList notTested() const;

    // What the operator notes about the test, for the report.
    QString remarks;

    // Called after every change the window should show.
    std::function<void()> onChanged;

    // How long the undo waits for the link before it says it could not
    // confirm (it keeps waiting and says so if it later can).
    void setUndoPatienceSeconds(double seconds) { m_undoPatienceMs = seconds * 1000.0; }

    // The tolerances every check states and is judged by.
    static constexpr int PickupMarginTenths = 10;  // ±1.0 °C around a setpoint or reset point
    static constexpr double TripDelayTolerancePercent = 2.0;
    static constexpr double TripDelayToleranceFloorMs = 500.0;

private:
    struct Expect {
        int stateIndex;
        int bits;  // all set, or all clear
        bool set;
    };
    enum class Kind {
        Becomes,    // the expectations come true within the limit
        Stays,      // the expectations hold for the hold time
        TripDelay,  // the trip comes after the trip delay, within its tolerance
    };
    struct Phase {
        int sensor;       // 0-based
        int temperature;  // tenths, no offset, to drive; -1: keep the one driven
        Kind kind;
        std::vector<Expect> expects;
        int step;         // its row in m_steps
        double expectedMs = 0;  // TripDelay
        int dependsOn = -1;     // the phase whose pass it needs (the same function's start)
        // Becomes: a state that, seen instead of the expected one, fails the
        // step at once with this finding (a trip where the countdown was due).
        std::optional<Expect> instead;
        QString insteadText;
    };

    using TimePoint = std::chrono::system_clock::time_point;

    void plan();
    void enterPhase();
    void observe();
    void endStep(Verdict verdict, const QString &observed, std::optional<double> seconds);
    // The test stops for a reason that is no fault of the relay (Stop, a lost
    // link, a refused test temperature).
    void interrupt(const QString &observed);
    void finishRun(Outcome outcome);
    void beginUndo();
    void followUndo();
    void endUndo(bool confirmed, const QString &result);
    void noteCycle();
    bool linkLost() const;
    // The relay signals a sensor failure: which sensors, or empty.
    QString failureBits() const;
    QString describe(const std::vector<Expect> &expects) const;
    bool holds(const std::vector<Expect> &expects) const;
    bool fresh(const std::vector<Expect> &expects) const;
    QString observedText(const std::vector<Expect> &expects) const;
    void writeTemperature(int sensor, int tenths);
    TimePoint now() const;
    double msSince(TimePoint t) const;
    int lowestTenths() const;
    int highestTenths() const;
    void changed();

    CommissioningTools &m_tools;
    const RelayModel &m_model;
    const ProtectionClock *m_clock;
    QTimer *m_timer;
    ProtectionTestOptions m_options;
    RelaySettings m_settings;
    RelaySettings m_settingsAtEnd;
    QString m_identity;
    QString m_programVersion;
    QDateTime m_startedAt;
    QDateTime m_endedAt;
    std::vector<ProtectionTestStep> m_steps;
    std::vector<Phase> m_phases;
    std::size_t m_phase = 0;
    Outcome m_outcome = Outcome::NotRun;
    QString m_status;
    QString m_interruption;
    int m_failuresAtStart = 0;  // sensor failures the relay signalled before the test

    // The phase in progress.
    enum class Wait { Write, Observe } m_wait = Wait::Write;
    std::uint64_t m_writeId = 0;
    TimePoint m_t0;        // the relay had taken the temperature by then
    TimePoint m_phaseStart;
    // The read that showed the last state to come, and the read of its
    // register just before, which did not: the state came between the two.
    TimePoint m_lastSeen;
    TimePoint m_lastMiss;
    // The last temperature written was taken by the relay between these two.
    TimePoint m_appliedFrom;
    TimePoint m_appliedBy;
    // Those of the temperature that started the trip delay's countdown.
    TimePoint m_delayFrom;
    TimePoint m_delayBy;
    std::vector<std::uint64_t> m_counts0;  // reads of each expectation's register at m_t0
    // Sensors whose test temperature the relay took -> the raw value last taken.
    std::map<int, int> m_lastRaw;
    // The sensor whose test temperature is on its way (-1: none), and the value.
    int m_writing = -1;
    int m_writingRaw = 0;

    // Polling cycle, from the reads of the state registers.
    int m_cycleIndex = -1;
    std::uint64_t m_cycleCount = 0;
    std::optional<TimePoint> m_cycleStamp;
    double m_cycleMs = 0;

    // The undo.
    bool m_undoing = false;
    bool m_undoConfirmed = false;
    bool m_undoFailed = false;
    QString m_undoResult;
    struct UndoWrite {
        int sensor;
        std::uint64_t id;
        std::uint64_t count0 = 0;  // reads of the temperature once the write was done
        bool done = false;
        bool confirmed = false;
        int sent = 1;  // times the ending write was queued
    };
    std::vector<UndoWrite> m_undo;
    TimePoint m_undoStart;
    double m_undoPatienceMs = 60000;
    bool m_undoReported = false;
};

QString verdictText(Verdict verdict);
QString outcomeText(ProtectionTest::Outcome outcome);

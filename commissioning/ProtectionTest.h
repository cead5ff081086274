#pragma once

// The guided protection test of one relay: through the relay's own
// temperature simulation (the writes the simulator boxes make), each chosen
// sensor is driven below its setpoints, to the alarm and back below the
// alarm setpoint minus the hysteresis, through each ventilation group, then
// to the trip setpoint and held; the relay's own state bits, as the polling
// reads them, say whether each function worked, and when. At the end, on
// Abort, on an error or on a lost link the simulation is undone (every test
// temperature is ended with a 0) and the tool checks the relay measures
// again.
//
// Runs on the user-interface thread on a short timer; it only queues writes
// through the write journal and only reads the read table.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "RelaySettings.h"

class CommissioningTools;
class QTimer;
struct RelayModel;

struct ProtectionTestOptions {
    QString operatorName;
    std::vector<int> sensors;        // 0-based, in the order they are tested
    std::set<int> fullTripSensors;   // of those, the ones whose trip delay is measured in full
    double secondsPerMinute = 60.0;  // one relay minute; less on a simulator with a time scale
};

enum class Verdict { Waiting, Running, Pass, Fail, Aborted };

struct ProtectionTestStep {
    int sensor = 0;    // 1-based
    QString name;      // "Alarme"
    QString drive;     // "T = 140.0 °C"
    QString expected;  // "alarme S1 e relé de alarme ligados"
    QString observed;
    std::optional<double> seconds;  // the time measured for the step
    Verdict verdict = Verdict::Waiting;
};

class ProtectionTest : public QObject
{
public:
    enum class Outcome { NotRun, Running, Passed, Failed, Aborted };

    ProtectionTest(CommissioningTools &tools, const RelayModel &m);
    ~ProtectionTest() override;

    const RelayModel &model() const { return m_model; }
    // Why the test cannot start with these options, one reason a line.
    QStringList whyNotStartable(const ProtectionTestOptions &options) const;
    bool start(const ProtectionTestOptions &options);
    // Stops at once and undoes the simulation.
    void abort();

    Outcome outcome() const { return m_outcome; }
    bool running() const { return m_outcome == Outcome::Running; }
    // Still ending the simulation or checking that it ended.
    bool undoing() const { return m_undoing; }
    const std::vector<ProtectionTestStep> &steps() const { return m_steps; }
    const ProtectionTestOptions &options() const { return m_options; }
    // What became of the simulation at the end, in plain words.
    QString undoResult() const { return m_undoResult; }
    bool undoConfirmed() const { return m_undoConfirmed; }
    QString status() const { return m_status; }
    // The longest polling cycle of the relay's state registers seen so far:
    // the tolerance of the timings.
    double cycleSeconds() const { return m_cycleMs / 1000.0; }
    const RelaySettings &settings() const { return m_settings; }
    QString identity() const { return m_identity; }
    QDateTime startedAt() const { return m_startedAt; }
    QDateTime endedAt() const { return m_endedAt; }

    // Called after every change the window should show.
    std::function<void()> onChanged;

    // How long the undo waits for the link before it says it could not
    // confirm (it keeps waiting and says so if it later can).
    void setUndoPatienceSeconds(double seconds) { m_undoPatienceMs = seconds * 1000.0; }

private:
    struct Expect {
        int stateIndex;
        int bits;  // all set, or all clear
        bool set;
    };
    enum class Kind {
        Becomes,    // the expectations come true within the limit
        Stays,      // the expectations hold for the hold time
        TripDelay,  // the trip comes after the trip delay, within one cycle
    };
    struct Phase {
        int sensor;       // 0-based
        int temperature;  // tenths, no offset, to drive; -1: keep the one driven
        Kind kind;
        std::vector<Expect> expects;
        int step;         // its row in m_steps
        double expectedMs = 0;  // TripDelay
        int dependsOn = -1;     // the phase whose pass it needs (the same function's start)
    };

    using Clock = std::chrono::system_clock;

    void plan();
    void tick();
    void enterPhase();
    void observe();
    void passStep(const QString &observed, std::optional<double> seconds);
    void failStep(const QString &observed, std::optional<double> seconds = std::nullopt);
    // Gives the current step its verdict and moves to the next phase.
    void endStep(Verdict verdict, const QString &observed, std::optional<double> seconds);
    // The step fails for a reason that ends the test (a write that failed, a lost link).
    void stopWithError(const QString &observed);
    void finishRun(Outcome outcome);
    void beginUndo();
    void followUndo();
    void noteCycle();
    bool linkLost() const;
    QString describe(const std::vector<Expect> &expects) const;
    bool holds(const std::vector<Expect> &expects) const;
    bool fresh(const std::vector<Expect> &expects) const;
    QString observedText(const std::vector<Expect> &expects) const;
    void writeTemperature(int sensor, int tenths);
    double msSince(Clock::time_point t) const;
    void changed();

    CommissioningTools &m_tools;
    const RelayModel &m_model;
    QTimer *m_timer;
    ProtectionTestOptions m_options;
    RelaySettings m_settings;
    QString m_identity;
    QDateTime m_startedAt;
    QDateTime m_endedAt;
    std::vector<ProtectionTestStep> m_steps;
    std::vector<Phase> m_phases;
    std::size_t m_phase = 0;
    Outcome m_outcome = Outcome::NotRun;
    QString m_status;

    // The phase in progress.
    enum class Wait { Write, Observe } m_wait = Wait::Write;
    std::uint64_t m_writeId = 0;
    Clock::time_point m_t0;        // the relay received the temperature
    Clock::time_point m_phaseStart;
    // The read that showed the last state to come, and the read of its
    // register just before, which did not: the state came between the two.
    // The countdown's are the relay's own start of the trip delay.
    Clock::time_point m_lastSeen;
    Clock::time_point m_lastMiss;
    Clock::time_point m_countdownMiss;
    std::vector<std::uint64_t> m_counts0;  // reads of each expectation's register at m_t0
    std::set<int> m_driven;        // sensors with a test temperature in the relay
    std::map<int, int> m_lastRaw;  // sensor -> raw temperature last written

    // Polling cycle, from the reads of the state registers.
    int m_cycleIndex = -1;
    std::uint64_t m_cycleCount = 0;
    std::optional<Clock::time_point> m_cycleStamp;
    double m_cycleMs = 0;

    // The undo.
    bool m_undoing = false;
    bool m_undoConfirmed = false;
    QString m_undoResult;
    struct UndoWrite {
        int sensor;
        std::uint64_t id;
        std::uint64_t count0 = 0;  // reads of the temperature once the write was done
        bool done = false;
        bool confirmed = false;
    };
    std::vector<UndoWrite> m_undo;
    Clock::time_point m_undoStart;
    double m_undoPatienceMs = 60000;
    bool m_undoReported = false;
};

QString verdictText(Verdict verdict);
QString outcomeText(ProtectionTest::Outcome outcome);

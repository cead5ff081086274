#pragma once

// The polling cycles of one scan run: the serial cycle (one register per
// request, relay by relay) and the TCP cycle (one block read through the
// gateway). The engine runs on the task thread; everything it shares with the
// user interface is an atomic field of the register table, the counters or
// the flags below, and the link-status record.
//
// The engine watches the link and each relay on it. A relay's own answers
// decide whether it is on line: one whose read fails on the line is not read
// again in that cycle (its other entries keep their values), and one whose
// cycle brought no answer is off line and only probed, with one read every
// one, two, four, then eight cycles, so a silent relay costs the others
// little. Writes for a relay that is off line wait for it. A serial device
// that vanished, or could not be opened, is opened again on the same path
// every few seconds; a TCP connection that failed or could not be made is
// made again with a growing back-off; polling resumes by itself. Writes that
// were pending when the link was lost are held until the user releases them:
// the line that comes back may be another one.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LinkStatus.h"
#include "RelayProfile.h"

class Interrupt;
class ModbusBus;
class ScanFlag;
class Sleeper;

// Bookkeeping of the cycles, matched against the configured relay addresses
// in the order TK3, TK4, TK9; the first match takes the count.
// Marks the relay for redraw and counts one transmitted message.
void countRelayTransmit(int address);
// kind 0: one good answer; any other kind: one failed read.
void countRelayAnswer(int address, int kind);

class ScanEngine
{
public:
    // scanFlag is the application's scan flag, cleared by Pause, Stop and the
    // dialogs. token is this run's: raised, it ends this run alone (a run
    // that a newer Play supersedes stops even though the flag is set again)
    // and wakes its waits. Without one the run makes its own.
    ScanEngine(ModbusBus &bus, Sleeper &sleeper, ScanFlag &scanFlag, std::shared_ptr<Interrupt> token = nullptr);

    // Serial transport.
    void Scan_Eddress_Serial();
    void Scan_Equipamentos_Serial();
    void Scan_Equipamentos_Write_Serial();

    // TCP transport. openTcp makes the connection of the run's start: false
    // (the link marked down with the reason) when the gateway cannot be
    // reached; the loop then keeps trying.
    bool openTcp();
    void Scan_Eddress_TCP();
    void Scan_Equipamentos_TCP();
    void Scan_Equipamentos_Write_TCP();

    bool scanning() const;
    // Clears the scan flag unless this run was told to end (the flag then
    // belongs to a newer Play).
    void stopScanning();

    // Runs when the TCP loop ends: Stop, posted to the user-interface thread.
    std::function<void()> onTcpLoopEnd;
    // Runs, on the task thread, after every change of the link status; the
    // status itself is in the record, which the user interface reads.
    std::function<void()> onLinkStatus;
    // Runs, on the task thread, after every pass of the cycle (a recorder
    // takes its copy of the read table here).
    std::function<void()> onCycleEnd;
    const LinkStatusRecord &linkStatus() const { return *m_status; }
    void setLinkStatusRecord(std::shared_ptr<LinkStatusRecord> record);

    // The slave address the last addressing step chose; 1 at the start of a run.
    std::atomic<int> Eddress_Show{9};
    // Deferral budget of the run: how many cycles may still end early for a
    // write that is pending at its own index.
    int Retry_write = 3;

    // Serial: a vanished device is looked for again this often.
    static constexpr int kSerialReopenSeconds = 2;
    // TCP: waits before each new connection while the gateway cannot be
    // reached; the last one repeats. A good answer starts the list again.
    static constexpr int kTcpBackoffSeconds[] = {1, 2, 4, 8, 16, 30};
    // An off-line relay is probed once every 1, 2, 4, then this many cycles.
    static constexpr int kLongestProbeInterval = 8;
    // With no answer from any relay for this long the link is down, whatever
    // the cycles were busy with.
    static constexpr double kNoAnswerSeconds = 30.0;

private:
    // What the run knows of one relay, and what this cycle did with it.
    struct RelayRun {
        RelayLinkStatus status;
        int probeEvery = 1;
        int cyclesUntilProbe = 0;
        std::optional<std::chrono::system_clock::time_point> failingSince;
        // This cycle.
        bool skip = false;      // off line and not probed this cycle
        bool answered = false;  // it answered a request (a value or a refusal)
        bool failed = false;    // a request failed on the line: its other entries wait
        // Second answers of its address: at the end of the last cycle, and
        // in how many of the recent cycles they grew.
        unsigned long secondAnswers = 0;
        int repeatingCycles = 0;
        int quietCycles = 0;
    };
    enum class ReadResult { Cut, Value, Refused, Failed };

    // The cycle goes on: the run is on and the link carries requests.
    bool walking() const;
    void pause(double seconds);
    void pace(double since);
    bool lookAheadWrite();
    void attemptWrite(int n, int registerAddress, const char *failBackground, const char *doneBackground);
    // A pending request may go out now: not held for the user, and its relay
    // is not known to be off line or failing this cycle.
    bool writable(int n) const;
    void noteWaiting(int n);
    ReadResult readEntry(int n);
    void storeRead(int n, int value);

    // Relays.
    RelayRun *relayOf(int index);
    const RelayRun *relayOf(int index) const;
    void beginRelayCycle();
    void endRelayCycle();
    void relayAnswered(RelayRun &relay);
    void relayFailed(RelayRun &relay);
    void readSlice(std::size_t slot);
    void spreadBlock(int first, int last, const std::optional<std::vector<int>> &values);

    // Link supervision.
    void beginLink(bool serial);
    // Looks at the bus after a failure: true when the port or connection is
    // gone, and the run then re-establishes it before it walks on.
    bool linkLost();
    void markDown(const std::string &reason, bool relink);
    void markAnswered();
    void setRecovery(LinkStatus::Recovery recovery, int seconds = 0);
    void publish();
    void reopenSerial();
    void reconnectTcp();
    void holdPendingWrites();
    void forgetRelayStates();

    ModbusBus &m_bus;
    Sleeper &m_sleeper;
    ScanFlag &m_scanFlag;
    std::shared_ptr<Interrupt> m_token;

    std::shared_ptr<LinkStatusRecord> m_status = std::make_shared<LinkStatusRecord>();
    LinkStatus m_link;          // the task's own copy; published to m_status
    bool m_relink = false;      // the port or connection must be made again
    int m_backoffStep = 0;
    // Reads of the cycle that were answered and that failed; a cycle in
    // which no relay answered marks the link down.
    int m_cycleAnswers = 0;
    int m_cycleFailures = 0;
    std::optional<std::chrono::system_clock::time_point> m_failingSince;
    // Sleeper clock of the last answer of any relay (of the run's start
    // before the first).
    double m_lastAnswerAt = 0.0;
    std::array<RelayRun, RELAY_MODEL_COUNT> m_relays{};
};

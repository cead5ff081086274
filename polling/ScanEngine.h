#pragma once

// The polling cycles of one scan run: the serial cycle (one register per
// request, relay by relay) and the TCP cycle (one block read through the
// gateway). The engine runs on the task thread; everything it shares with the
// user interface is an atomic field of the register table, the counters or
// the flags below, and the link-status record.
//
// The engine also watches the link: a serial device that vanished is reopened
// on the same path every few seconds, a TCP connection that failed is made
// again with a growing back-off, and polling resumes by itself; meanwhile no
// entry is walked and nothing is counted.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LinkStatus.h"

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
    // (the link marked down with the reason) when the gateway cannot be reached.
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

private:
    // The cycle goes on: the run is on and the link carries requests.
    bool walking() const;
    void pause(double seconds);
    void pace(double since);
    bool lookAheadWrite();
    void attemptWrite(int n, int registerAddress, const char *failBackground, const char *doneBackground);
    // False when the read was cut short by the end of the run: nothing is
    // counted for it.
    bool readEntry(int n);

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

    ModbusBus &m_bus;
    Sleeper &m_sleeper;
    ScanFlag &m_scanFlag;
    std::shared_ptr<Interrupt> m_token;

    std::shared_ptr<LinkStatusRecord> m_status = std::make_shared<LinkStatusRecord>();
    LinkStatus m_link;          // the task's own copy; published to m_status
    bool m_relink = false;      // the port or connection must be made again
    int m_backoffStep = 0;
    // Serial: reads of the cycle that were answered and that failed; a cycle
    // in which no relay answered marks the link down.
    int m_cycleAnswers = 0;
    int m_cycleFailures = 0;
    std::optional<std::chrono::system_clock::time_point> m_failingSince;
};

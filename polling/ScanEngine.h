#pragma once

// The polling cycles of one scan run: the serial cycle (one register per
// request, relay by relay) and the TCP cycle (one block read through the
// gateway). The engine runs on the task thread; everything it shares with the
// user interface is an atomic field of the register table, the counters or
// the flags below.

#include <atomic>
#include <functional>
#include <memory>

class ModbusBus;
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
    // dialogs. cancel, when given, ends this run alone: a run that a newer
    // Play supersedes stops even though the scan flag is set again.
    ScanEngine(ModbusBus &bus, Sleeper &sleeper, std::atomic<bool> &scanFlag,
               std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

    // Serial transport.
    void Scan_Eddress_Serial();
    void Scan_Equipamentos_Serial();
    void Scan_Equipamentos_Write_Serial();

    // TCP transport.
    void Scan_Eddress_TCP();
    void Scan_Equipamentos_TCP();
    void Scan_Equipamentos_Write_TCP();

    bool scanning() const;
    // Clears the scan flag unless this run was superseded (the flag then
    // belongs to the newer run).
    void stopScanning();

    // Runs when the TCP loop ends: Stop, posted to the user-interface thread.
    std::function<void()> onTcpLoopEnd;

    // The slave address the last addressing step chose; 1 at the start of a run.
    std::atomic<int> Eddress_Show{9};
    // Deferral budget of the run: how many cycles may still end early for a
    // write that is pending at its own index.
    int Retry_write = 3;

private:
    void pause(double seconds);
    void pace(double since);
    bool lookAheadWrite();
    void attemptWrite(int n, int registerAddress, const char *failBackground, const char *doneBackground);
    void readEntry(int n);

    ModbusBus &m_bus;
    Sleeper &m_sleeper;
    std::atomic<bool> &m_scanFlag;
    std::shared_ptr<const std::atomic<bool>> m_cancel;
};

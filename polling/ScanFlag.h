#pragma once

#include <atomic>
#include <memory>
#include <mutex>

class Interrupt;

// The scan flag: a polling run's cycles go on while it is set. Whoever
// clears it (Pause, Stop, the communication dialog, the last relay
// deselected, the error notice, quitting) also raises the token of the run in
// progress, so every wait of that run (pauses, the line's time limit, a TCP
// connect) ends at once instead of outliving the command. The token is
// raised under the flag's lock, so a run never clears the flag after it was
// told to end; the token's listeners only wake waits and never touch the flag.
class ScanFlag
{
public:
    ScanFlag() = default;
    ScanFlag(const ScanFlag &) = delete;
    ScanFlag &operator=(const ScanFlag &) = delete;

    ScanFlag &operator=(bool on)
    {
        store(on);
        return *this;
    }
    operator bool() const { return load(); }
    bool load() const { return m_on.load(); }
    void store(bool on);

    // The run now in progress: clearing the flag raises its token.
    void attachRun(std::shared_ptr<Interrupt> token);
    std::shared_ptr<Interrupt> runToken() const;
    // Ends the run in progress and leaves the flag as it is: a Play that came
    // while the run was still ending keeps its flag for the next run.
    void endRun();

    // A run that ends by itself (its port cannot be opened) clears the flag
    // without raising its own token, unless it was already told to end: the
    // flag may then belong to a newer Play. True when the flag was cleared.
    bool clearForRun(const Interrupt &token);

private:
    std::atomic<bool> m_on{false};
    mutable std::mutex m_mutex;
    std::shared_ptr<Interrupt> m_run;
};

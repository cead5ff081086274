#pragma once

// A scripted bus for the polling engine: records every bus operation in
// order (with the pauses the facade would make inside it) and answers from a
// table of register values. Thread safe, so the scan-control tests can run it
// on the polling task while the test thread reads the trace.

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Defaut_Setup.h"
#include "Interrupt.h"
#include "Sleeper.h"

inline std::string fmtSeconds(double s)
{
    return QString::number(s).toStdString();
}

// Records the engine's own pauses into the same trace as the bus operations.
class TraceSink
{
public:
    void add(const std::string &op)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_trace.push_back(op);
    }
    std::vector<std::string> trace() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_trace;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_trace.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_trace;
};

// Virtual time, with every pause of the engine in the trace. Pauses made
// inside bus operations advance the clock without a trace line of their own.
class TraceSleeper : public Sleeper
{
public:
    explicit TraceSleeper(TraceSink &sink)
        : m_sink(sink)
    {
    }
    void sleep(double seconds) override
    {
        m_sink.add("sleep " + fmtSeconds(seconds));
        advance(seconds);
    }
    double now() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    void advance(double seconds)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (seconds > 0)
            m_now += seconds;
        // A run the test forgot to stop fails instead of hanging.
        if (m_now > kLimit)
            throw std::logic_error("virtual time limit reached: the run was never stopped");
    }
    static constexpr double kLimit = 36000.0;

private:
    TraceSink &m_sink;
    std::mutex m_mutex;
    double m_now = 0.0;
};

// Real time scaled down: threaded tests let the task run for real without
// waiting out the relays' pauses. Like the real sleeper, a pause ends when
// the run's token is raised.
class ScaledSleeper : public Sleeper
{
public:
    explicit ScaledSleeper(double scale)
        : m_scale(scale)
    {
    }
    void sleep(double seconds) override
    {
        if (seconds > 0)
            m_real.sleep(seconds * m_scale);
    }
    double now() override { return m_real.now() / m_scale; }
    void setInterrupt(std::shared_ptr<Interrupt> token) override { m_real.setInterrupt(std::move(token)); }

private:
    double m_scale;
    RealSleeper m_real;
};

class FakeBus : public ModbusBus
{
public:
    // advance: how the pauses inside bus operations pass (virtual or scaled).
    FakeBus(TraceSink &sink, std::function<void(double)> advance)
        : m_sink(sink)
        , m_advance(std::move(advance))
    {
    }

    // Scripting (set before the run, or from a hook).
    std::function<std::optional<int>(int unit, int reg)> readValue = [](int unit, int reg) {
        return std::optional<int>(unit * 1000 + reg);
    };
    std::function<bool(int unit, int reg)> readThrows = [](int, int) { return false; };
    std::function<bool(int unit, int reg, int value)> writeOk = [](int, int, int) { return true; };
    std::function<std::optional<std::vector<int>>()> block = [] {
        std::vector<int> values(100);
        for (int n = 0; n < 100; ++n)
            values[n] = 2000 + n;
        return std::optional<std::vector<int>>(values);
    };
    // A write that fails was refused by the relay (an exception answer: it
    // is there and in step); false: it went unanswered.
    std::atomic<bool> refusalsAreAnswers{true};
    // Second answers a slave has drawn since the port was opened.
    std::function<unsigned long(int unit)> secondAnswersOf = [](int) { return 0ul; };
    std::function<bool(int first, int quantity)> blockFails = [](int, int) { return false; };
    std::atomic<bool> blockFailureAnswered{false};
    std::atomic<bool> serialOpens{true};
    std::atomic<bool> tcpConnects{true};
    // Why the open port or connection can carry no more requests; set it
    // from a hook or from the test thread, and clear it where the port or
    // connection comes back.
    void setLinkFailure(const std::string &why)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_linkFailure = why;
    }
    std::string openError = "No such file or directory";
    // What a refused write says (set before the run).
    std::string writeError = "Read timeout Exception";
    // The tokens the run handed over, in order (nullptr when it took it back).
    std::vector<std::shared_ptr<Interrupt>> tokens() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tokens;
    }
    // Called after each operation has been recorded, with its trace text.
    std::function<void(const std::string &op)> hook;

    bool Open_Port_Serial() override
    {
        record("openSerial");
        return true;
    }
    bool conect_Serial() override
    {
        record("conect");
        return serialOpens;
    }
    // The hook of an opening may decide its outcome.
    bool Open_Port_TCP(bool enable) override
    {
        record(std::string("openTcp ") + (enable ? "1" : "0"));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connected = enable && tcpConnects;
        }
        return enable ? tcpConnects.load() : true;
    }
    bool isConnected() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connected;
    }
    void config_Address_Read(int address, double pause) override
    {
        setUnit(address);
        m_advance(pause);
        record("addrR " + std::to_string(address) + " " + fmtSeconds(pause));
    }
    void config_Address_Write(int address) override
    {
        setUnit(address);
        m_advance(0.5);
        record("addrW " + std::to_string(address));
    }
    std::optional<int> readHoldingRegistersSingle(int reg) override
    {
        const int u = unit();
        record("read " + std::to_string(reg));
        m_answered = false;
        if (readThrows(u, reg))
            throw std::runtime_error("no answer");
        m_answered = true;
        return readValue(u, reg);
    }
    // Reads of the gateway's registers: a slice of what `block` holds. A
    // read that `blockFails` names fails; it was the gateway's exception
    // answer when `blockFailureAnswered`, else it went unanswered.
    std::optional<std::vector<int>> readHoldingRegistersMultiple(int first, int quantity) override
    {
        record("block " + std::to_string(first) + " " + std::to_string(quantity));
        m_answered = false;
        if (blockFails(first, quantity)) {
            m_answered = blockFailureAnswered.load();
            return std::nullopt;
        }
        const std::optional<std::vector<int>> all = block();
        if (!all)
            return std::nullopt;
        m_answered = true;
        if (first == 0 && quantity == static_cast<int>(all->size()))
            return all;
        std::vector<int> slice;
        for (int n = first; n < first + quantity && n < static_cast<int>(all->size()); ++n)
            slice.push_back((*all)[static_cast<std::size_t>(n)]);
        return slice;
    }
    bool WriteSingleRegister(int reg, double value) override
    {
        m_advance(1.0);
        const bool ok = writeOk(unit(), reg, static_cast<int>(value));
        m_answered = ok || refusalsAreAnswers;
        if (ok)
            m_advance(0.5);
        record("write " + std::to_string(reg) + " " + std::to_string(static_cast<int>(value)));
        return ok;
    }
    void Limpa_Buffer() override { record("limpa"); }

    void setInterrupt(std::shared_ptr<Interrupt> token) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tokens.push_back(std::move(token));
    }
    std::string linkFailure() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_linkFailure;
    }
    std::string lastOpenError() const override { return openError; }
    bool lastReadAnswered() const override { return m_answered; }
    unsigned long secondAnswers(int address) const override { return secondAnswersOf(address); }
    std::string lastWriteError() const override { return writeError; }

    // Which thread made each operation, in order.
    std::vector<std::pair<std::thread::id, std::string>> threadTrace() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

    int unit() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_unit;
    }

private:
    void setUnit(int unit)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unit = unit;
    }
    void record(const std::string &op)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_threads.emplace_back(std::this_thread::get_id(), op);
        }
        m_sink.add(op);
        if (hook)
            hook(op);
    }

    TraceSink &m_sink;
    std::function<void(double)> m_advance;
    mutable std::mutex m_mutex;
    int m_unit = 1;
    std::vector<std::pair<std::thread::id, std::string>> m_threads;
    std::atomic<bool> m_answered{true};
    bool m_connected = false;
    std::string m_linkFailure;
    std::vector<std::shared_ptr<Interrupt>> m_tokens;
};

/*
 * Sends console lines to one process-wide sink, or to standard output while that sink is empty,
 * and lets a capture object collect them in memory instead. Writing and swapping share one mutex,
 * so the sink is never replaced while it handles a line.
 */
#include "Console.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

std::mutex &consoleMutex()
{
    static std::mutex m;
    return m;
}

Console::Sink &currentSink()
{
    static Console::Sink sink;
    return sink;
}

} // namespace

void Console::writeLine(const std::string &line)
{
    // The sink runs with this lock held, so it must not call writeLine or setSink itself: the
    // mutex is not recursive.
    std::lock_guard<std::mutex> lock(consoleMutex());
    Sink &sink = currentSink();
    if (sink) {
        sink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Console::Sink Console::setSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(consoleMutex());
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

struct ConsoleCapture::State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

ConsoleCapture::ConsoleCapture()
    : m_state(new State)
{
    State *state = m_state;
    m_previous = Console::setSink([state](const std::string &line) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->lines.push_back(line);
    });
}

ConsoleCapture::~ConsoleCapture()
{
    // The old sink goes back before the delete: setSink waits for a line in progress, which may
    // still be using the state.
    Console::setSink(std::move(m_previous));
    delete m_state;
}

std::vector<std::string> ConsoleCapture::lines() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->lines;
}

bool ConsoleCapture::contains(const std::string &line) const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return std::find(m_state->lines.begin(), m_state->lines.end(), line) != m_state->lines.end();
}

void ConsoleCapture::clear()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->lines.clear();
}

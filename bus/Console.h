#pragma once

#include <functional>
#include <string>
#include <vector>

// ANSI sequences of the console lines. Labels of the register table carry
// their own colour; event lines sit on a background colour.
namespace ansi {
inline constexpr const char *Cyan = "\x1b[36m";
inline constexpr const char *Green = "\x1b[32m";
inline constexpr const char *Magenta = "\x1b[35m";
inline constexpr const char *Reset = "\x1b[0m";
inline constexpr const char *BgRed = "\x1b[41m";
inline constexpr const char *BgGreen = "\x1b[42m";
inline constexpr const char *BgBlue = "\x1b[44m";
inline constexpr const char *BgMagenta = "\x1b[45m";
inline constexpr const char *BgReset = "\x1b[0;0;0m";
} // namespace ansi

// The one console sink of the process. The polling thread and the user
// interface both write here; a line is written whole under one lock so the
// lines of the two threads never interleave.
class Console
{
public:
    using Sink = std::function<void(const std::string &)>;

    static void writeLine(const std::string &line);

    // Replaces the sink (tests capture lines with it); an empty sink restores
    // standard output. Returns the previous sink.
    static Sink setSink(Sink sink);
};

// Collects console lines for the lifetime of the object (tests).
class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    std::vector<std::string> lines() const;
    bool contains(const std::string &line) const;
    void clear();

private:
    struct State;
    State *m_state;
    Console::Sink m_previous;
};

#pragma once

// The program's console output, paid for as the program pays for it. The
// program writes its console lines to the terminal through Console's own
// path (the line formatted, written with stdio and flushed: one write() a
// line); a sink that throws the lines away would leave that cost out of
// every figure. For as long as this object lives the console keeps its own
// path, and standard output and standard error go to a file of the bench's
// (unlinked, in the temporary folder) instead of the terminal, so the bench's
// report is not buried under the lines. The real descriptors come back
// when it ends, before Google Benchmark prints the run.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "Console.h"

class ConsoleToFile
{
public:
    ConsoleToFile()
    {
        Console::setSink({});
        flushAll();
        const char *tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_console_XXXXXX";
        m_file = ::mkstemp(name.data());
        if (m_file < 0)
            throw std::runtime_error("cannot make a file for the console output");
        ::unlink(name.c_str());
        for (int i = 0; i < 2; ++i) {
            m_saved[i] = ::dup(i + 1);
            ::dup2(m_file, i + 1);
        }
    }
    ~ConsoleToFile()
    {
        flushAll();
        for (int i = 0; i < 2; ++i) {
            ::dup2(m_saved[i], i + 1);
            ::close(m_saved[i]);
        }
        ::close(m_file);
    }
    ConsoleToFile(const ConsoleToFile &) = delete;
    ConsoleToFile &operator=(const ConsoleToFile &) = delete;

    // What the program wrote so far (a check that its lines did go out).
    double kilobytes() const
    {
        std::fflush(stdout);
        struct stat st {};
        return ::fstat(m_file, &st) == 0 ? st.st_size / 1024.0 : 0.0;
    }

private:
    static void flushAll()
    {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
    }

    int m_file = -1;
    int m_saved[2] = {-1, -1};
};

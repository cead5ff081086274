#pragma once

// relay_sim for one benchmark: started on its own pseudo-terminal (or on the
// line the extra arguments name), ended with the object. A benchmark that
// cannot start it cannot measure anything, so it throws.

#include <QStringList>

#include <stdexcept>
#include <string>

#include "RelaySimProcess.h"

class Simulator
{
public:
    // Temperatures hold still (--no-drift) unless drift is asked for.
    explicit Simulator(const QStringList &extra = {}, bool drift = false)
    {
        if (!m_process.start((drift ? QStringList{} : QStringList{"--no-drift"}) + extra))
            throw std::runtime_error("relay_sim did not open its line");
        m_line = m_process.line().toStdString();
    }
    // The pty or serial path it serves.
    const std::string &pty() const { return m_line; }

private:
    relaysim::Process m_process;
    std::string m_line;
};

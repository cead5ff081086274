/*
 * Flag writes and changes to the attached run happen under one mutex, which puts Play, Pause and a
 * run's own ending in order.
 */
#include "ScanFlag.h"

#include "Interrupt.h"

void ScanFlag::store(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_on = on;
    if (!on && m_run)
        m_run->raise();
}

void ScanFlag::attachRun(std::shared_ptr<Interrupt> token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_run = std::move(token);
}

std::shared_ptr<Interrupt> ScanFlag::runToken() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_run;
}

void ScanFlag::endRun()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_run)
        m_run->raise();
}

bool ScanFlag::clearForRun(const Interrupt &token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested under the lock that store and endRun raise under, so neither can slip in before the
    // write.
    if (token.raised())
        return false;
    m_on = false;
    return true;
}

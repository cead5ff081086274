#include "Interrupt.h"

#include <cmath>
#include <vector>

#ifdef __linux__
#include <sys/eventfd.h>
#include <unistd.h>
#endif

Interrupt::Interrupt()
{
#ifdef __linux__
    m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#endif
}

Interrupt::~Interrupt()
{
#ifdef __linux__
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

void Interrupt::raise()
{
    // Held while the listeners run, so removeListener cannot return while
    // its listener is still being called.
    std::lock_guard<std::mutex> calling(m_callMutex);
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_raised)
            return;
        m_raised = true;
        for (const auto &entry : m_listeners)
            listeners.push_back(entry.second);
    }
#ifdef __linux__
    if (m_fd >= 0) {
        // Never read back: the descriptor stays readable for good.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
    }
#endif
    m_changed.notify_all();
    for (const Listener &listener : listeners)
        listener();
}

bool Interrupt::raised() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_raised;
}

bool Interrupt::sleepFor(double seconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!(seconds > 0) || !std::isfinite(seconds))
        return !m_raised;
    // A wait past any sensible setting is cut to a day; the token or the
    // caller's own limits end it long before.
    const double capped = seconds < 86400.0 ? seconds : 86400.0;
    const auto until = std::chrono::steady_clock::now()
                       + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(capped));
    m_changed.wait_until(lock, until, [this] { return m_raised; });
    return !m_raised;
}

int Interrupt::addListener(Listener listener)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_raised) {
        lock.unlock();
        listener();
        return 0;
    }
    const int id = m_nextId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void Interrupt::removeListener(int id)
{
    std::lock_guard<std::mutex> calling(m_callMutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.erase(id);
}

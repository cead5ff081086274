#include "UiMailbox.h"

#include <QEvent>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cstdint>
#include <deque>
#include <mutex>

#ifdef __linux__
#include <sys/eventfd.h>
#include <unistd.h>
#endif

struct MailboxQueue {
    std::mutex mutex;
    std::deque<UiMailbox::Change> changes;
    // Cleared when the mailbox goes: later posts are dropped.
    UiMailbox *receiver = nullptr;
    // Readable while changes wait (Linux); -1 elsewhere, where the receiver
    // is woken by a queued call instead.
    int fd = -1;

    ~MailboxQueue()
    {
#ifdef __linux__
        if (fd >= 0)
            ::close(fd);
#endif
    }
};

namespace {

// Delivers when the queue's descriptor turns readable.
class Wakeup : public QSocketNotifier
{
public:
    Wakeup(int fd, UiMailbox *mailbox)
        : QSocketNotifier(fd, QSocketNotifier::Read, mailbox)
        , m_mailbox(mailbox)
    {
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::SockAct)
            return QSocketNotifier::event(event);
        m_mailbox->deliver();
        return true;
    }

private:
    UiMailbox *m_mailbox;
};

} // namespace

void UiMailbox::Poster::post(Change change) const
{
    if (!m_queue)
        return;
    std::lock_guard<std::mutex> lock(m_queue->mutex);
    if (!m_queue->receiver)
        return;
    m_queue->changes.push_back(std::move(change));
#ifdef __linux__
    if (m_queue->fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_queue->fd, &one, sizeof one);
        return;
    }
#endif
    // The receiver cannot go meanwhile: its destructor waits for this lock.
    UiMailbox *receiver = m_queue->receiver;
    QMetaObject::invokeMethod(receiver, [receiver] { receiver->deliver(); }, Qt::QueuedConnection);
}

UiMailbox::UiMailbox(QObject *parent)
    : QObject(parent)
    , m_queue(std::make_shared<MailboxQueue>())
{
    m_queue->receiver = this;
#ifdef __linux__
    m_queue->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_queue->fd >= 0)
        m_notifier = new Wakeup(m_queue->fd, this);
#endif
}

UiMailbox::~UiMailbox()
{
    delete m_notifier;
    m_notifier = nullptr;
    std::deque<Change> dropped;
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        m_queue->receiver = nullptr;
        dropped.swap(m_queue->changes);
    }
}

UiMailbox::Poster UiMailbox::poster() const
{
    Poster poster;
    poster.m_queue = m_queue;
    return poster;
}

void UiMailbox::deliver()
{
    std::deque<Change> batch;
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
#ifdef __linux__
        if (m_queue->fd >= 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_queue->fd, &count, sizeof count);
        }
#endif
        batch.swap(m_queue->changes);
    }
    // Only the local batch is touched from here. A change may let the
    // mailbox's owner go with deleteLater, never delete it outright: the
    // wake-up that called this is still running.
    for (Change &change : batch)
        change();
}

#pragma once

// Hands work from a pool thread to the thread that owns the mailbox (the
// user-interface thread): the poster queues a function under a lock and wakes
// the owning thread through a descriptor; the owning thread runs the queued
// functions in the order they were posted. No Qt event or object is made on
// the posting thread, and everything a posted function carries is handed
// over under the queue's lock.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;
struct MailboxQueue;

class UiMailbox : public QObject
{
public:
    using Change = std::function<void()>;

    // What a pool thread keeps to post with. It stays safe to use after the
    // mailbox is gone: posts are then dropped.
    class Poster
    {
    public:
        Poster() = default;
        void post(Change change) const;

    private:
        friend class UiMailbox;
        std::shared_ptr<MailboxQueue> m_queue;
    };

    // Made on, and delivering to, the calling thread.
    explicit UiMailbox(QObject *parent = nullptr);
    ~UiMailbox() override;
    UiMailbox(const UiMailbox &) = delete;
    UiMailbox &operator=(const UiMailbox &) = delete;

    Poster poster() const;
    // Runs what has been posted so far; the wake-up calls it.
    void deliver();

private:
    std::shared_ptr<MailboxQueue> m_queue;
    QSocketNotifier *m_notifier = nullptr;
};

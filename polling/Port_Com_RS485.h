#pragma once

// The generic background worker: runs one function on a thread pool and
// reports its end through signals emitted on the thread that made it.

#include <QObject>
#include <QRunnable>
#include <QString>
#include <QVariant>

#include <functional>

#include "UiMailbox.h"

class WorkerSignals : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void finished();
    // The failure's type, its value (what()) and the formatted report.
    void error(const QString &type, const QString &value, const QString &text);
    void result(const QVariant &value);
    void progress(int percent);
};

class Worker : public QRunnable
{
public:
    using ProgressCallback = std::function<void(int)>;
    // The task body; its arguments are bound into the function, and the
    // worker hands it progress_callback, which emits `progress`.
    using Function = std::function<QVariant(const ProgressCallback &progress_callback)>;

    // Create on the thread that is to receive the signals (the user-interface
    // thread): the signals object lives there, and the worker's emissions are
    // carried there and made there, in order. After `finished` the signals
    // object goes (deleteLater), so it outlives every emission of the run.
    explicit Worker(Function function);
    ~Worker() override;
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    WorkerSignals *workerSignals() const { return m_signals; }
    // Carries other work of the function to the signals' thread, in order
    // with the worker's own signals (all of it before `finished`).
    const UiMailbox::Poster &poster() const { return m_poster; }

    // Calls the function; a failure is written to the console and emitted as
    // `error`, a return value as `result`; `finished` comes in both cases.
    void run() override;

private:
    Function m_function;
    WorkerSignals *m_signals;
    UiMailbox::Poster m_poster;
    bool m_ran = false;
};

#pragma once

// The generic background worker: runs one function on a thread pool and
// reports its end through signals delivered on the thread that made it.

#include <QObject>
#include <QRunnable>
#include <QString>
#include <QVariant>

#include <functional>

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
    // thread): the signals object lives there.
    explicit Worker(Function function);
    ~Worker() override;
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    WorkerSignals *workerSignals() const { return m_signals; }

    // Calls the function; a failure is written to the console and emitted as
    // `error`, a return value as `result`; `finished` comes in both cases.
    void run() override;

private:
    Function m_function;
    WorkerSignals *m_signals;
};

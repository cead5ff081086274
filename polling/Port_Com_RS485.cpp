#include "Port_Com_RS485.h"

#include <exception>
#include <string>
#include <typeinfo>

#include <cstdlib>

#include <cxxabi.h>

#include "Console.h"

namespace {

QString typeName(const std::type_info &type)
{
    int status = 0;
    char *readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && readable ? readable : type.name());
    std::free(readable);
    return name;
}

} // namespace

Worker::Worker(Function function)
    : m_function(std::move(function))
    , m_signals(new WorkerSignals)
{
}

Worker::~Worker()
{
    // The pool deletes the worker on its own thread; the signals object
    // belongs to the thread that made it and goes once its queued `finished`
    // has been delivered there.
    m_signals->deleteLater();
}

void Worker::run()
{
    const ProgressCallback progress_callback = [target = m_signals](int percent) { emit target->progress(percent); };
    try {
        const QVariant value = m_function(progress_callback);
        emit m_signals->result(value);
    } catch (const std::exception &failure) {
        const QString type = typeName(typeid(failure));
        const QString value = QString::fromLocal8Bit(failure.what());
        const QString text = QStringLiteral("Task failed: %1: %2").arg(type, value);
        Console::writeLine(text.toStdString());
        emit m_signals->error(type, value, text);
    } catch (...) {
        const QString text = QStringLiteral("Task failed: unknown failure");
        Console::writeLine(text.toStdString());
        emit m_signals->error(QStringLiteral("unknown"), QString(), text);
    }
    emit m_signals->finished();
}

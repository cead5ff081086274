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
    // A child of the signals object: nothing is delivered once it has gone.
    m_poster = (new UiMailbox(m_signals))->poster();
}

Worker::~Worker()
{
    // A worker discarded before it ran still lets its signals object go, on
    // the object's own thread.
    if (!m_ran)
        m_poster.post([target = m_signals] { target->deleteLater(); });
}

void Worker::run()
{
    m_ran = true;
    // The signals object is touched only on its own thread, through the
    // mailbox; this thread only posts.
    WorkerSignals *const target = m_signals;
    const UiMailbox::Poster poster = m_poster;
    const ProgressCallback progress_callback = [poster, target](int percent) {
        poster.post([target, percent] { emit target->progress(percent); });
    };
    try {
        const QVariant value = m_function(progress_callback);
        poster.post([target, value] { emit target->result(value); });
    } catch (const std::exception &failure) {
        const QString type = typeName(typeid(failure));
        const QString value = QString::fromLocal8Bit(failure.what());
        const QString text = QStringLiteral("Task failed: %1: %2").arg(type, value);
        Console::writeLine(text.toStdString());
        poster.post([target, type, value, text] { emit target->error(type, value, text); });
    } catch (...) {
        const QString text = QStringLiteral("Task failed: unknown failure");
        Console::writeLine(text.toStdString());
        poster.post([target, text] { emit target->error(QStringLiteral("unknown"), QString(), text); });
    }
    poster.post([target] {
        emit target->finished();
        target->deleteLater();
    });
}

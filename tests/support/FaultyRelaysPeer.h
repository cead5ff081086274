#pragma once

// tests/peers/faulty_relays.py as a process of the test: a line of Modbus
// relays (RTU on a pty, or a TCP gateway on 127.0.0.1) written apart from the
// program and from its relay simulator, whose faults are switched by start
// option and by a line on its standard input, which it acknowledges.
//
// A suite links tk_faulty_relays, which names the script in FAULTY_RELAYS_PY.

#ifndef FAULTY_RELAYS_PY
#error "FAULTY_RELAYS_PY is not defined: link the suite with tk_faulty_relays"
#endif

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <memory>

class FaultyRelaysPeer
{
public:
    static constexpr int START_MS = 10000;
    static constexpr int COMMAND_MS = 10000;
    static constexpr int STOP_MS = 3000;

    FaultyRelaysPeer() = default;
    FaultyRelaysPeer(const FaultyRelaysPeer &) = delete;
    FaultyRelaysPeer &operator=(const FaultyRelaysPeer &) = delete;
    ~FaultyRelaysPeer() { stop(); }

    static QString python() { return QStandardPaths::findExecutable("python3"); }
    static QString script() { return QStringLiteral(FAULTY_RELAYS_PY); }

    // Starts the relays and waits for the first line, "pty: PATH" or
    // "tcp: 127.0.0.1:PORT". False when it does not come; errorString() says
    // why. The script's own complaints go to the test's standard error.
    bool start(const QStringList &args = {})
    {
        stop();
        m_error.clear();
        m_pty.clear();
        m_port = 0;
        const QString exe = python();
        if (exe.isEmpty()) {
            m_error = "python3 is not installed (tools/install-deps.sh)";
            return false;
        }
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(exe, QStringList{script()} + args);
        if (!m_process->waitForStarted(START_MS)) {
            m_error = "python3 did not start: " + m_process->errorString();
            return false;
        }
        const QString first = nextLine(START_MS);
        if (first.startsWith("pty: ")) {
            m_pty = first.mid(5);
            return true;
        }
        if (first.startsWith("tcp: ")) {
            bool ok = false;
            m_port = first.section(':', -1).toInt(&ok);
            if (ok && m_port > 0)
                return true;
        }
        m_error = first.isNull() ? QString("the relays printed no first line (exit code %1)")
                                       .arg(m_process->state() == QProcess::NotRunning ? m_process->exitCode() : -1)
                                 : "unexpected first line: " + first;
        return false;
    }

    QString errorString() const { return m_error; }

    // The pty the RTU line is on (empty in TCP mode).
    QString ptyPath() const { return m_pty; }
    // The gateway's port on 127.0.0.1 (0 in RTU mode).
    int port() const { return m_port; }

    // Sends one command line and waits for its answer, "ok: ..." or
    // "error: ...". Empty when no answer comes or the relays have ended.
    QString command(const QString &text)
    {
        if (!m_process || m_process->state() != QProcess::Running)
            return {};
        m_process->write((text + "\n").toUtf8());
        m_process->waitForBytesWritten(COMMAND_MS);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < COMMAND_MS) {
            const QString line = nextLine(COMMAND_MS - static_cast<int>(waited.elapsed()));
            if (line.isNull())
                break;
            if (line.startsWith("ok: ") || line.startsWith("error: "))
                return line;
        }
        return {};
    }

    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }
    QProcess &process() { return *m_process; }

    // Closes the relays' standard input, which ends them; terminates them
    // when that does not.
    void stop()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->closeWriteChannel();
            if (!m_process->waitForFinished(STOP_MS)) {
                m_process->terminate();
                if (!m_process->waitForFinished(STOP_MS)) {
                    m_process->kill();
                    m_process->waitForFinished(STOP_MS);
                }
            }
        }
        m_process.reset();
    }

private:
    QString nextLine(int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (!m_process->canReadLine() && waited.elapsed() < timeoutMs
               && m_process->state() == QProcess::Running)
            m_process->waitForReadyRead(100);
        if (!m_process->canReadLine())
            return {};
        return QString::fromUtf8(m_process->readLine()).trimmed();
    }

    std::unique_ptr<QProcess> m_process;
    QString m_error;
    QString m_pty;
    int m_port = 0;
};

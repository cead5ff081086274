// Software_TK --scan against the relay simulator on a pseudo-terminal that
// keeps to its line settings: a request at another baud rate, parity or
// stop bits goes unanswered, as on a real line. (A pty tells odd parity
// from the others but not even from none, so no case rests on that.)
#include <QProcess>
#include <QtTest>

#include "RelaySimProcess.h"

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run scan(const QStringList &arguments)
{
    Run run;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TK_PROGRAM_PATH), arguments);
    if (!process.waitForFinished(240000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

} // namespace

class RelayScanTest : public QObject
{
    Q_OBJECT

private slots:
    void findsTheRelays_data()
    {
        QTest::addColumn<QStringList>("simulator");
        QTest::addColumn<QStringList>("range");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("found");

        // 8N1 and the other framings are tried before 8N2, and 19200 before
        // 57600: only the relays' own setting may be reported.
        QTest::newRow("default addresses, 57600 8N2")
            << QStringList{"--baud", "57600", "--parity", "none", "--stop-bits", "2"}
            << QStringList{"--scan-bauds", "19200,57600", "--scan-addresses", "1-10"} << 0
            << "TK3 endereço 3 57600 8N2\nTK4 endereço 5 57600 8N2\nTK9 endereço 7 57600 8N2\n";
        QTest::newRow("moved, 19200 8N1")
            << QStringList{"--tk3", "12", "--tk4", "40", "--tk9", "200", "--baud", "19200", "--parity", "none",
                           "--stop-bits", "1"}
            << QStringList{"--scan-bauds", "9600,19200,57600", "--scan-addresses", "1-15,40,200"} << 0
            << "TK3 endereço 12 19200 8N1\nTK4 endereço 40 19200 8N1\nTK9 endereço 200 19200 8N1\n";
        // The models are told by their registers, not by where they sit.
        QTest::newRow("models swapped to each other's addresses")
            << QStringList{"--tk3", "7", "--tk4", "3", "--tk9", "5", "--baud", "38400", "--parity", "odd",
                           "--stop-bits", "1"}
            << QStringList{"--scan-bauds", "38400", "--scan-addresses", "1-8"} << 0
            << "TK4 endereço 3 38400 8O1\nTK9 endereço 5 38400 8O1\nTK3 endereço 7 38400 8O1\n";
        QTest::newRow("relays at a baud rate not searched")
            << QStringList{"--baud", "115200", "--parity", "none", "--stop-bits", "2"}
            << QStringList{"--scan-bauds", "57600", "--scan-addresses", "1-10"} << 1 << "";
        QTest::newRow("relays silent") << QStringList{"--silent", "ALL"}
                                       << QStringList{"--scan-bauds", "57600", "--scan-addresses", "1-10"} << 1
                                       << "";
    }

    void findsTheRelays()
    {
        QFETCH(QStringList, simulator);
        QFETCH(QStringList, range);
        QFETCH(int, exitCode);
        QFETCH(QString, found);

        relaysim::Process sim;
        QVERIFY(sim.start(simulator + QStringList{"--no-drift"}));
        const Run run = scan(QStringList{"--scan", sim.line(), "--scan-timeout", "60"} + range);
        QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + "\n" + run.err));
        QCOMPARE(run.out, found);
        // The time a search can take comes first, then its progress.
        QVERIFY2(run.err.startsWith(QStringLiteral("Procurando relés em ") + sim.line()), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("tentativas, até ")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QRegularExpression(QStringLiteral("\\n0/[0-9]+: [0-9]+ 8N1, endereço "))), qPrintable(run.err));
    }

    void aPortThatDoesNotOpen()
    {
        const Run run = scan({"--scan", "/dev/nao-existe-tty", "--scan-addresses", "3"});
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.contains(QStringLiteral("A porta /dev/nao-existe-tty não abre")), qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(RelayScanTest)
#include "tst_relay_scan.moc"

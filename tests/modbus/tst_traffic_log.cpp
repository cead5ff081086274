// The traffic log against a scripted line: what it keeps is what went out
// and what the line brought back, byte for byte, with the errors the client
// found, the frames decoded; off, it keeps nothing.
#include <QtTest>

#include "ScriptedTransport.h"
#include "TrafficLog.h"

namespace {

// Runs f, returns the exception text or "ok".
template <typename F>
QString attempt(F f)
{
    try {
        f();
        return QStringLiteral("ok");
    } catch (const std::exception &e) {
        return QString::fromStdString(e.what());
    }
}

} // namespace

class TestTrafficLog : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        trafficLog().clear();
        trafficLog().setEnabled(true);
    }
    void cleanup() { trafficLog().setEnabled(false); }

    // A good answer, a bad CRC, a silent slave and a doubled answer on an
    // RTU line: each request and every byte that came back, in order.
    void serialLine_framesAsOnTheLine()
    {
        auto log = std::make_shared<ScriptLog>();
        log->lastSettings.timeout = 0.2;
        const Bytes good = withCrc({1, 3, 2, 0x01, 0x2C});
        Bytes badCrc = good;
        badCrc.back() ^= 0xFF;
        int request = 0;
        log->slave = [&](const Bytes &) {
            switch (request++) {
            case 0:
                return std::vector<Arrival>{{0.010, good}};
            case 1:
                return std::vector<Arrival>{{0.010, badCrc}};
            case 2:
                return std::vector<Arrival>{};
            default:
                return std::vector<Arrival>{{0.010, good}, {0.012, good}};
            }
        };
        auto client = scriptedClient(log, ModbusFraming::Rtu);
        QCOMPARE(attempt([&] { client->read_holdingregisters(29, 1); }), QString("ok"));
        QVERIFY(attempt([&] { client->read_holdingregisters(29, 1); }).contains("CRC"));
        QVERIFY(attempt([&] { client->read_holdingregisters(29, 1); }) != "ok");
        log->now += 10;  // the silent slave's answer had its time
        QVERIFY(attempt([&] { client->read_holdingregisters(29, 1); }).contains("more bytes"));

        const std::vector<TrafficEntry> entries = trafficLog().since(0);
        std::vector<Bytes> sent;
        Bytes received;
        QStringList errors;
        for (const TrafficEntry &e : entries) {
            QVERIFY(!e.tcp);
            if (e.kind == TrafficEntry::Kind::Sent)
                sent.push_back(e.bytes);
            else if (e.kind == TrafficEntry::Kind::Received)
                received.insert(received.end(), e.bytes.begin(), e.bytes.end());
            else
                errors << QString::fromStdString(e.text);
        }
        QCOMPARE(sent, log->sent);
        Bytes expected;
        for (const Bytes &b : {good, badCrc, good, good})
            expected.insert(expected.end(), b.begin(), b.end());
        QCOMPARE(received, expected);
        QCOMPARE(errors.size(), 3);

        QCOMPARE(QString::fromStdString(describeFrame(log->sent[0], false, true)),
                 QString("escravo 1: lê 1 registro(s) a partir de 29, CRC bom"));
        QCOMPARE(QString::fromStdString(describeFrame(good, false, false)), QString("escravo 1: resposta, 2 bytes: 300, CRC bom"));
        QVERIFY(QString::fromStdString(describeFrame(badCrc, false, false)).endsWith("CRC RUIM"));
        QCOMPARE(QString::fromStdString(describeFrame(withCrc({5, 0x83, 0x02}), false, false)),
                 QString("escravo 5: exceção à função 3: endereço ilegal, CRC bom"));
        QCOMPARE(QString::fromStdString(hexText({0x01, 0xAB})), QString("01 AB"));
    }

    void off_keepsNothing()
    {
        trafficLog().setEnabled(false);
        auto log = std::make_shared<ScriptLog>();
        log->lastSettings.timeout = 0.2;
        log->slave = [](const Bytes &) { return std::vector<Arrival>{{0.010, withCrc({1, 3, 2, 0, 7})}}; };
        auto client = scriptedClient(log, ModbusFraming::Rtu);
        QCOMPARE(attempt([&] { client->read_holdingregisters(0, 1); }), QString("ok"));
        QVERIFY(trafficLog().since(0).empty());
    }

    // The ring keeps the newest frames only.
    void ring_isBounded()
    {
        for (std::size_t i = 0; i < TrafficLog::Capacity + 10; ++i)
            trafficLog().add(TrafficEntry::Kind::Sent, false, {std::uint8_t(i & 0xFF)});
        const std::vector<TrafficEntry> entries = trafficLog().since(0);
        QCOMPARE(entries.size(), TrafficLog::Capacity);
        QCOMPARE(entries.back().seq - entries.front().seq, std::uint64_t(TrafficLog::Capacity - 1));
        QCOMPARE(trafficLog().since(entries.back().seq).size(), std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestTrafficLog)
#include "tst_traffic_log.moc"

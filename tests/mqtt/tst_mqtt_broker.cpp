// The substation's link against a real mosquitto with mutual TLS: births,
// data, the NDEATH will after kill -9, store and forward across a broker
// restart, clients the broker refuses, and commands the ACL lets through or
// not. What arrives is read twice: by the product's decoder and by a second,
// separate reading of the protobuf fields written here.

#include "MqttLink.h"
#include "MqttTestBroker.h"
#include "SparkplugPayload.h"
#include "SparkplugTopics.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QVariant>
#include <QtTest>

#include <mosquitto.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include <signal.h>

using namespace sparkplug;
using mqtttest::TestPki;

namespace {

// ---- a second reading of the payload, from the field numbers alone

struct Seen {
    QString name;
    quint64 timestamp = 0;
    // Stays -1 when the metric has no datatype field, the same number readBoth() puts in for an
    // absent datatype on the product's side.
    int datatype = -1;
    bool historical = false;
    bool isNull = false;
    QVariant value;
};

// ok turns true only once the whole payload has been read. After a failure the fields hold
// whatever was read up to there, so look at ok first.
struct SeenPayload {
    bool ok = false;
    quint64 timestamp = 0;
    // Kept apart from seq because 0 is a real sequence number: an NBIRTH has seq 0, an NDEATH has
    // none at all.
    bool hasSeq = false;
    quint64 seq = 0;
    QList<Seen> metrics;
};

// One raw field. The wire type decides which member is filled: bytes for wire type 2, number64 for
// 0, 1 and 5.
struct Field {
    int number = 0;
    int wire = 0;
    quint64 number64 = 0;  // varint, fixed32 or fixed64
    QByteArray bytes;      // length-delimited
};

// Splits one message into its fields; false on anything odd.
bool splitFields(const QByteArray &in, QList<Field> &out)
{
    // The read position, shared with the varint lambda, which moves it forward by the bytes it
    // takes.
    int i = 0;
    // Reads seven bits a byte, lowest group first, until a byte without the high bit. The bytes 96
    // 01 (hex) give 0x16 | 1 << 7 = 150. It fails when the input ends early or when ten bytes pass
    // without a last one.
    auto varint = [&](quint64 &v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (i >= in.size())
                return false;
            // The cast matters where char is signed: 0x80 would be negative there, pass the b <
            // 0x80 test and end the number too soon.
            const auto b = quint8(in[i++]);
            v |= quint64(b & 0x7f) << shift;
            if (b < 0x80)
                return true;
        }
        return false;
    };
    while (i < in.size()) {
        quint64 key;
        if (!varint(key))
            return false;
        Field f;
        // The low three bits of the key are the wire type and the rest is the field number: 0x12
        // is field 2, wire type 2.
        f.number = int(key >> 3);
        f.wire = int(key & 7);
        if (f.wire == 0) {
            if (!varint(f.number64))
                return false;
        } else if (f.wire == 1 || f.wire == 5) {
            const int n = f.wire == 1 ? 8 : 4;
            if (i + n > in.size())
                return false;
            // Fixed-width numbers are little-endian, so the bytes are taken from the last to the
            // first: 00 00 91 42 becomes 0x42910000, the bits of 72.5f.
            for (int k = n - 1; k >= 0; --k)
                f.number64 = (f.number64 << 8) | quint8(in[i + k]);
            i += n;
        } else if (f.wire == 2) {
            quint64 len;
            // Compared as 64-bit unsigned, before any narrowing to int. A huge length therefore
            // fails here instead of wrapping to a small or negative count in mid().
            if (!varint(len) || len > quint64(in.size() - i))
                return false;
            f.bytes = in.mid(i, int(len));
            i += int(len);
        } else {
            // The group wire types 3 and 4 and the undefined 6 and 7 end the reading, since there
            // is no length here to step over them by.
            return false;
        }
        out.push_back(f);
    }
    return true;
}

// Runs splitFields() on the payload and again on the bytes of each metric, which is a message
// nested in field 2. Field numbers it does not know are passed over; bytes that do not split leave
// ok false.
SeenPayload readIndependently(const QByteArray &bytes)
{
    SeenPayload p;
    QList<Field> top;
    if (!splitFields(bytes, top))
        return p;
    for (const Field &f : top) {
        if (f.number == 1)
            p.timestamp = f.number64;
        else if (f.number == 3)
            p.hasSeq = true, p.seq = f.number64;
        else if (f.number == 2) {
            QList<Field> mf;
            // One metric that cannot be split spoils the whole payload: ok is still false at this
            // return.
            if (!splitFields(f.bytes, mf))
                return p;
            Seen m;
            for (const Field &g : mf) {
                // The integer cases 10 and 11 choose the sign from m.datatype, so field 4 has to
                // come before the value in the bytes. Otherwise the datatype is still -1 and the
                // number is taken as unsigned.
                switch (g.number) {
                case 1: m.name = QString::fromUtf8(g.bytes); break;
                case 3: m.timestamp = g.number64; break;
                case 4: m.datatype = int(g.number64); break;
                case 5: m.historical = g.number64 != 0; break;
                case 7: m.isNull = g.number64 != 0; break;
                case 10:
                    // The field holds 32 plain bits and only the datatype tells the sign. With
                    // datatype 3, 4294967295 is -1; with the others, 4000000000 stays as it is.
                    m.value = m.datatype == 3 ? QVariant(qint32(quint32(g.number64))) : QVariant(quint32(g.number64));
                    break;
                case 11: m.value = m.datatype == 4 ? QVariant(qint64(g.number64)) : QVariant(quint64(g.number64)); break;
                case 12: {
                    // The fixed32 field holds the float's bit pattern, not a number to convert.
                    // memcpy carries the bits over without breaking the aliasing rules.
                    const quint32 bits = quint32(g.number64);
                    float v;
                    std::memcpy(&v, &bits, 4);
                    m.value = v;
                    break;
                }
                case 13: {
                    double v;
                    std::memcpy(&v, &g.number64, 8);
                    m.value = v;
                    break;
                }
                case 14: m.value = g.number64 != 0; break;
                case 15: m.value = QString::fromUtf8(g.bytes); break;
                default: break;
                }
            }
            p.metrics.push_back(m);
        }
    }
    p.ok = true;
    return p;
}

// Both readings of one message, and whether they agree.
struct Read {
    // Filled only when both readings succeed; until then it is a default Payload.
    Payload product;
    SeenPayload seen;
    // Empty when the two readings agree, otherwise the first difference found. The tests check it
    // before they rely on the product's side.
    QString disagreement;

    // Gives the first metric of that name, or null. The pointer goes into this Read's own list, so
    // it must not outlive the Read.
    const Seen *metric(const QString &name) const
    {
        for (const Seen &m : seen.metrics)
            if (m.name == name)
                return &m;
        return nullptr;
    }
};

// Decodes the same bytes twice and compares the header, then the metrics one by one in order. It
// stops at the first difference and names it for the test's failure message.
Read readBoth(const QByteArray &bytes)
{
    Read r;
    const auto p = decode(bytes);
    r.seen = readIndependently(bytes);
    if (!p || !r.seen.ok) {
        r.disagreement = QStringLiteral("unreadable: product %1, second reading %2").arg(bool(p)).arg(r.seen.ok);
        return r;
    }
    r.product = *p;
    // An absent timestamp counts as 0 because SeenPayload starts at 0. For seq the presence is
    // compared too, so "no seq" and "seq 0" are told apart. The equal metric counts are what make
    // the indexing below valid.
    if (p->timestamp.value_or(0) != r.seen.timestamp || bool(p->seq) != r.seen.hasSeq
        || p->seq.value_or(0) != r.seen.seq || int(p->metrics.size()) != r.seen.metrics.size()) {
        r.disagreement = "payload header or metric count";
        return r;
    }
    for (int i = 0; i < r.seen.metrics.size(); ++i) {
        const Metric &a = p->metrics[std::size_t(i)];
        const Seen &b = r.seen.metrics[i];
        bool same = a.name == b.name && a.timestamp.value_or(0) == b.timestamp && int(a.datatype.value_or(-1)) == b.datatype
                    && a.historical == b.historical && a.isNull == b.isNull;
        if (same && !b.isNull) {
            // The second reading's value type picks the accessor. Floats and doubles are compared
            // exactly, as both sides come from the same bits and a float widens to double without
            // loss.
            switch (b.value.userType()) {
            case QMetaType::Bool: same = a.toBool() == b.value.toBool(); break;
            case QMetaType::QString: same = a.toString() == b.value.toString(); break;
            case QMetaType::Float:
            case QMetaType::Double: same = a.toDouble() == b.value.toDouble(); break;
            default: same = a.toInt() == b.value.toLongLong();
            }
        }
        if (!same) {
            r.disagreement = QStringLiteral("metric %1 (%2)").arg(i).arg(b.name);
            return r;
        }
    }
    return r;
}

// ---- the test's own MQTT client (SCADA host, viewer, intruders)

class TestClient {
public:
    // Holds its own copies, because libmosquitto frees the message once the callback returns.
    struct Message {
        QString topic;
        QByteArray payload;
    };

    // With cleanSession false the broker keeps the subscriptions and queued QoS 1 messages for
    // this id while the client is away.
    TestClient(const QString &id, bool cleanSession = true)
        : m_id(id.toUtf8())
        , m_clean(cleanSession)
    {
        mosquitto_lib_init();
    }
    // Stops the network thread before the members its callbacks write to are destroyed.
    ~TestClient() { close(); }

    // Identity "" = no client certificate; plain = no TLS at all.
    bool connect(const TestPki &pki, int port, const QString &identity, bool plain = false,
                 const QString &ca = QStringLiteral("ca.crt"))
    {
        // Lets the same object connect again without leaking the earlier client or its thread.
        close();
        // The object goes along as the user pointer. The callbacks are lambdas without captures,
        // as a C function pointer needs, and get the object back through self. They run on
        // libmosquitto's network thread.
        m_mosq = mosquitto_new(m_id.constData(), m_clean, this);
        mosquitto_connect_callback_set(m_mosq, [](mosquitto *, void *self, int rc) {
            auto *c = static_cast<TestClient *>(self);
            // A refused connection leaves the count as it was, so waitConnackAfter() runs into its
            // time limit and returns false.
            if (rc == 0)
                ++c->m_connacks;
        });
        mosquitto_message_callback_set(m_mosq, [](mosquitto *, void *self, const mosquitto_message *msg) {
            auto *c = static_cast<TestClient *>(self);
            std::lock_guard<std::mutex> lock(c->m_mutex);
            c->m_messages.push_back(
                {QString::fromUtf8(msg->topic), QByteArray(static_cast<const char *>(msg->payload), msg->payloadlen)});
        });
        // For a QoS 1 message this comes with the broker's acknowledgement, which is what
        // publish() waits for.
        mosquitto_publish_callback_set(m_mosq, [](mosquitto *, void *self, int mid) {
            auto *c = static_cast<TestClient *>(self);
            std::lock_guard<std::mutex> lock(c->m_mutex);
            c->m_acked.insert(mid);
        });
        // Subscriptions share the set with publishes, as libmosquitto takes both kinds of message
        // id from one counter.
        mosquitto_subscribe_callback_set(m_mosq, [](mosquitto *, void *self, int mid, int, const int *) {
            auto *c = static_cast<TestClient *>(self);
            std::lock_guard<std::mutex> lock(c->m_mutex);
            c->m_acked.insert(mid);
        });
        if (!plain) {
            // Named variables keep the bytes behind constData() alive until mosquitto_tls_set()
            // has returned.
            const QByteArray caFile = pki.file(ca).toLocal8Bit();
            const QByteArray cert = pki.file(identity + ".crt").toLocal8Bit();
            const QByteArray key = pki.file(identity + ".key").toLocal8Bit();
            // Certificate and key have to be given together or both left null. With both null the
            // client still checks the broker against the CA but shows no certificate of its own.
            mosquitto_tls_set(m_mosq, caFile.constData(), nullptr, identity.isEmpty() ? nullptr : cert.constData(),
                              identity.isEmpty() ? nullptr : key.constData(),
                              [](char *buf, int size, int, void *) {
                                  // Only SE01's key is encrypted.
                                  const QByteArray &pw = mqtttest::kSiteKeyPassword;
                                  // OpenSSL takes the returned length, so no closing zero is
                                  // needed; the copy is held to the buffer's size.
                                  std::memcpy(buf, pw.constData(), size_t(std::min(int(pw.size()), size)));
                                  return int(std::min(int(pw.size()), size));
                              });
        }
        // Read before the network thread starts, so that even an immediate CONNACK counts as a new
        // one.
        const int before = m_connacks;
        // This only starts the attempt; the thread from mosquitto_loop_start() carries it on.
        // Whether it worked is judged by the CONNACK alone, within five seconds.
        mosquitto_connect_async(m_mosq, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_mosq);
        return waitConnackAfter(before, 5000);
    }

    // After a broker restart the network thread reconnects by itself.
    bool waitReconnected(int before, int ms) { return waitConnackAfter(before, ms); }
    // Take this before stopping the broker and hand it to waitReconnected(). A reconnection that
    // happens before the wait begins is then still noticed.
    int connacks() const { return m_connacks; }

    bool subscribe(const QString &topic, int qos = 1)
    {
        int mid = 0;
        return mosquitto_subscribe(m_mosq, &mid, topic.toUtf8().constData(), qos) == MOSQ_ERR_SUCCESS
               && waitAcked(mid);
    }

    // QoS 1: back once the broker has taken it (and dealt with it).
    bool publish(const QString &topic, const QByteArray &payload)
    {
        // mosquitto_publish() fills in mid, and && asks for its acknowledgement only if the call
        // succeeded. One that arrives before the wait starts is already in m_acked and is not
        // missed.
        int mid = 0;
        return mosquitto_publish(m_mosq, &mid, topic.toUtf8().constData(), payload.size(), payload.constData(), 1,
                                 false)
                   == MOSQ_ERR_SUCCESS
               && waitAcked(mid);
    }

    // The order matters: the disconnect lets the network loop end, loop_stop without force waits
    // for the thread, and only then may the client be destroyed. A second call finds a null
    // pointer and does nothing.
    void close()
    {
        if (!m_mosq)
            return;
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }

    // The next message from `from` on whose topic `match` says yes, waiting
    // up to `ms` while this thread's event loop runs (the links live here).
    std::optional<Message> next(std::size_t &from, const std::function<bool(const QString &)> &match, int ms)
    {
        QElapsedTimer t;
        t.start();
        // The body runs at least once, so ms = 0 means one look through what has already arrived.
        do {
            {
                // Held only for the search and released before the wait, so the network thread can
                // add messages meanwhile.
                std::lock_guard<std::mutex> lock(m_mutex);
                while (from < m_messages.size()) {
                    // The position moves past messages that do not match as well, and later calls
                    // with the same position will not see them. Asking for NBIRTH and then DBIRTH
                    // therefore also checks that they came in that order. The copy is needed
                    // because the vector may move its elements once the lock is gone.
                    const Message m = m_messages[from++];
                    if (match(m.topic))
                        return m;
                }
            }
            QTest::qWait(10);
        } while (t.elapsed() < ms);
        return std::nullopt;
    }

    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages.size();
    }

private:
    // Waits for the count to move past `before`, with qWait() keeping this thread's event loop
    // running. It returns false if no accepted connection came in time.
    bool waitConnackAfter(int before, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (m_connacks == before && t.elapsed() < ms)
            QTest::qWait(10);
        return m_connacks > before;
    }

    // Looks for the id in m_acked every 5 ms for up to five seconds. Ids stay in the set once they
    // are in.
    bool waitAcked(int mid)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_acked.count(mid))
                    return true;
            }
            QTest::qWait(5);
        }
        return false;
    }

    QByteArray m_id;
    bool m_clean;
    mosquitto *m_mosq = nullptr;
    // Atomic because the network thread raises it while the test thread reads it without the
    // mutex.
    std::atomic<int> m_connacks{0};
    // Guards m_messages and m_acked, which the callbacks fill on the network thread.
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
    std::set<int> m_acked;
};

// Matches one exact topic of group TK and node SE01, such as spBv1.0/TK/DBIRTH/SE01/TK4. The
// string is captured by value because the returned function outlives this call.
std::function<bool(const QString &)> is(MessageType type, const QString &device = {})
{
    const QString wanted = topicName("TK", type, "SE01", device);
    return [wanted](const QString &t) { return t == wanted; };
}

// Polls while the event loop runs, which the link needs to make progress. The last call of cond()
// counts a condition that came true during the final wait.
bool waitFor(const std::function<bool()> &cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms)
        QTest::qWait(10);
    return cond();
}

// The messages that pass through Qt's handler in this process, kept for the password check in
// cleanupTestCase(). The child process's output is not among them.
QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;

// Keeps the text and then hands it to the handler that was there before, so the test output still
// shows it.
void keepLog(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    g_log << msg;
    if (g_previousHandler)
        g_previousHandler(type, ctx, msg);
}

}  // namespace

// QtTest runs the slots in the order declared, with initTestCase() first and cleanupTestCase()
// last. The tests share one broker, so each uses client ids of its own: a broker drops the older
// connection when an id appears twice.
class TestMqttBroker : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void birthsDataAndCleanStop_data();
    void birthsDataAndCleanStop();
    void willAfterKill9CarriesTheSessionsBdSeq();
    void storeAndForwardAcrossBrokerRestart();
    void refusedByTheBroker_data();
    void refusedByTheBroker();
    void commandsOnlyFromTheScadaIdentity();

private:
    // Declared before m_broker, which is built from it; members go in reverse order, so the broker
    // goes first.
    std::unique_ptr<TestPki> m_pki;
    std::unique_ptr<mqtttest::Broker> m_broker;
};

void TestMqttBroker::initTestCase()
{
    // Installed before anything else so that the log also covers the setup. A skip or failure in
    // this function keeps the tests themselves from running.
    g_previousHandler = qInstallMessageHandler(keepLog);
    if (!QFile::exists("/usr/sbin/mosquitto"))
        QSKIP("mosquitto is not installed (tools/install-deps.sh installs it)");
    m_pki = std::make_unique<TestPki>();
    QVERIFY(m_pki->make());
    m_broker = std::make_unique<mqtttest::Broker>(*m_pki);
    QVERIFY(m_broker->start());
}

void TestMqttBroker::cleanupTestCase()
{
    // The broker goes while the log is still being kept. The old handler is put back before the
    // loop, so g_log cannot grow while it is walked. After a skip the pointer is null and reset()
    // does nothing.
    m_broker.reset();
    qInstallMessageHandler(g_previousHandler);
    for (const QString &line : qAsConst(g_log))
        QVERIFY2(!line.contains(QString::fromUtf8(mqtttest::kSiteKeyPassword)), "the key's password was logged");
}

void TestMqttBroker::birthsDataAndCleanStop_data()
{
    // The number is MQTT's protocol level, which is 4 for version 3.1.1.
    QTest::addColumn<int>("protocol");
    QTest::newRow("MQTT 3.1.1") << 4;
    QTest::newRow("MQTT 5") << 5;
}

// The births with every metric and its datatype, a reading as published, and
// the NDEATH of a clean stop with the births' bdSeq.
void TestMqttBroker::birthsDataAndCleanStop()
{
    QFETCH(int, protocol);
    TestClient host("scada-births");
    QVERIFY(host.connect(*m_pki, m_broker->port(), "scada"));
    QVERIFY(host.subscribe("spBv1.0/TK/#"));
    // One position for the whole test, so each wait continues behind the message found last.
    std::size_t at = 0;

    MqttSettings s = mqtttest::siteSettings(m_pki->path(), m_broker->port(), "se01-births");
    s.protocolVersion = protocol;
    // A chosen start other than 0, so that a bdSeq merely left at zero cannot pass the checks for
    // 41 in the NBIRTH and the NDEATH.
    s.firstBdSeq = 41;
    MqttLink link(s);
    link.setBirths(mqtttest::siteBirths);
    // Attached before start(), or the first change could be missed.
    QSignalSpy up(&link, &MqttLink::connectedChanged);
    QVERIFY2(link.start(), qPrintable(link.lastError()));

    const auto nbirth = host.next(at, is(MessageType::NBIRTH), 15000);
    QVERIFY(nbirth);
    const Read n = readBoth(nbirth->payload);
    QVERIFY2(n.disagreement.isEmpty(), qPrintable(n.disagreement));
    QCOMPARE(n.seen.seq, quint64(0));
    QVERIFY(n.seen.timestamp > 0);
    QVERIFY(n.metric("bdSeq"));
    QCOMPARE(n.metric("bdSeq")->datatype, int(DataType::Int64));
    QCOMPARE(n.metric("bdSeq")->value, QVariant(qint64(41)));
    QVERIFY(n.metric("Node Control/Rebirth"));
    QCOMPARE(n.metric("Node Control/Rebirth")->value, QVariant(false));
    QCOMPARE(n.metric("Properties/Programa")->value, QVariant("tk-collector"));

    const auto dbirth = host.next(at, is(MessageType::DBIRTH, "TK4"), 5000);
    QVERIFY(dbirth);
    const Read d = readBoth(dbirth->payload);
    QVERIFY2(d.disagreement.isEmpty(), qPrintable(d.disagreement));
    QCOMPARE(d.seen.seq, quint64(1));
    // The expected metrics come from calling the same births function again, copied out before the
    // temporary is gone. The count and the lookup by name together show that nothing is missing or
    // added.
    const std::vector<Metric> sent = mqtttest::siteBirths().devices.front().second;
    QCOMPARE(d.seen.metrics.size(), int(sent.size()));
    for (const Metric &m : sent) {
        const Seen *got = d.metric(m.name);
        QVERIFY2(got, qPrintable(m.name));
        QCOMPARE(got->datatype, int(*m.datatype));
        QVERIFY(got->timestamp > 0);
        QCOMPARE(got->isNull, m.isNull);
    }
    // One value for each way of reading: -1 needs the signed 32-bit case, 1234567890123 does not
    // fit in 32 bits, 4000000000 is above the signed 32-bit limit, and the accented names and text
    // go through UTF-8.
    QCOMPARE(d.metric("Sensor 1/Temperatura")->value, QVariant(72.5f));
    QCOMPARE(d.metric("Contagem regressiva")->value, QVariant(qint32(-1)));
    QCOMPARE(d.metric("Leituras")->value, QVariant(qint64(1234567890123ll)));
    QCOMPARE(d.metric("Endereço")->value, QVariant(quint32(4000000000u)));
    QCOMPARE(d.metric("Qualidade do enlace")->value, QVariant(0.995));
    QCOMPARE(d.metric("Firmware")->value, QVariant("TK4 v2.10 — ç"));
    QCOMPARE(d.metric("Última leitura")->value, QVariant(quint64(1486144502122ull)));
    // A reading handed over before the link is connected would be stored and could arrive marked
    // historical, which the checks below rule out.
    QVERIFY(waitFor([&] { return link.isConnected(); }, 5000));

    Metric reading = Metric::real32("Sensor 1/Temperatura", 73.25f);
    // A fixed time in the past shows that the reading keeps its own timestamp instead of the time
    // of sending.
    reading.timestamp = 1700000000123ull;
    link.publishDeviceData("TK4", {reading});
    const auto ddata = host.next(at, is(MessageType::DDATA, "TK4"), 5000);
    QVERIFY(ddata);
    const Read dd = readBoth(ddata->payload);
    QVERIFY2(dd.disagreement.isEmpty(), qPrintable(dd.disagreement));
    // The sequence runs on through the session: NBIRTH 0, DBIRTH 1, this first DDATA 2.
    QCOMPARE(dd.seen.seq, quint64(2));
    QCOMPARE(dd.seen.metrics.size(), 1);
    QCOMPARE(dd.seen.metrics[0].value, QVariant(73.25f));
    QCOMPARE(dd.seen.metrics[0].timestamp, quint64(1700000000123ull));
    QVERIFY(!dd.seen.metrics[0].historical);
    QVERIFY(dd.product.metrics[0] == reading);

    link.stop();
    const auto ndeath = host.next(at, is(MessageType::NDEATH), 5000);
    QVERIFY(ndeath);
    const Read nd = readBoth(ndeath->payload);
    QVERIFY2(nd.disagreement.isEmpty(), qPrintable(nd.disagreement));
    // An NDEATH stands outside the sequence; its bdSeq is what ties it to the births.
    QVERIFY(!nd.seen.hasSeq);
    QCOMPARE(nd.metric("bdSeq")->value, QVariant(qint64(41)));
    QCOMPARE(up.count(), 2);  // up, then down at the stop
}

// The broker sends the will itself when the process dies; after a
// reconnection the will carries the new session's bdSeq.
void TestMqttBroker::willAfterKill9CarriesTheSessionsBdSeq()
{
    // TestClient does not subscribe again after a reconnection, so the host needs a session that
    // keeps its subscription across the broker's restart.
    TestClient host("scada-kill", false);
    QVERIFY(host.connect(*m_pki, m_broker->port(), "scada"));
    QVERIFY(host.subscribe("spBv1.0/TK/#"));
    std::size_t at = 0;

    QProcess child;
    // Puts stderr in with stdout, so the message below shows why a child gave no NBIRTH.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(MQTT_EDGE_CHILD_PATH, {m_pki->path(), QString::number(m_broker->port()), "se01-child"});
    QVERIFY(child.waitForStarted(5000));
    // A failed QVERIFY returns from the function at once; the guard ends the child and closes the
    // host on that path too.
    auto cleanup = qScopeGuard([&] {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(5000);
        }
        host.close();
    });

    const auto first = host.next(at, is(MessageType::NBIRTH), 15000);
    QVERIFY2(first, qPrintable(QString::fromLocal8Bit(child.readAll())));
    // The temporary Read lives to the end of the statement, so the pointer from metric() is still
    // good when the number is taken.
    const qint64 bd1 = readBoth(first->payload).metric("bdSeq")->value.toLongLong();

    // A new session: the broker goes away and comes back.
    const int connacks = host.connacks();
    m_broker->stop();
    QVERIFY(m_broker->start());
    QVERIFY(host.waitReconnected(connacks, 15000));
    const auto second = host.next(at, is(MessageType::NBIRTH), 15000);
    QVERIFY(second);
    const qint64 bd2 = readBoth(second->payload).metric("bdSeq")->value.toLongLong();
    // bdSeq counts from 0 to 255 and wraps: after 255 comes 256 % 256 = 0.
    QCOMPARE(bd2, (bd1 + 1) % 256);

    ::kill(pid_t(child.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the child has no chance to send anything; the NDEATH has to be
    // the will the broker holds. The clock starts once the process is gone.
    QVERIFY(child.waitForFinished(5000));
    QElapsedTimer since;
    since.start();
    const auto ndeath = host.next(at, is(MessageType::NDEATH), 10000);
    QVERIFY2(ndeath, "no NDEATH within 10 s of kill -9");
    QVERIFY(since.elapsed() <= 10000);
    const Read nd = readBoth(ndeath->payload);
    QVERIFY2(nd.disagreement.isEmpty(), qPrintable(nd.disagreement));
    // Must be the second session's number: a will still carrying bd1 would not match the latest
    // NBIRTH.
    QCOMPARE(nd.metric("bdSeq")->value, QVariant(bd2));
    QVERIFY(!nd.seen.hasSeq);
}

// Readings taken while the broker is gone arrive after the next births,
// marked historical, with their own times, in order.
void TestMqttBroker::storeAndForwardAcrossBrokerRestart()
{
    // A historian's session survives the restart (persistent session), so
    // what the link sends before the host is back waits for it.
    TestClient host("scada-restart", false);
    QVERIFY(host.connect(*m_pki, m_broker->port(), "scada"));
    QVERIFY(host.subscribe("spBv1.0/TK/#"));
    std::size_t at = 0;

    MqttLink link(mqtttest::siteSettings(m_pki->path(), m_broker->port(), "se01-restart"));
    link.setBirths(mqtttest::siteBirths);
    QVERIFY(link.start());
    const auto firstBirth = host.next(at, is(MessageType::NBIRTH), 15000);
    QVERIFY(firstBirth);
    const qint64 bd1 = readBoth(firstBirth->payload).metric("bdSeq")->value.toLongLong();
    QVERIFY(host.next(at, is(MessageType::DBIRTH, "TK4"), 5000));
    QVERIFY(waitFor([&] { return link.isConnected(); }, 5000));

    const int connacks = host.connacks();
    m_broker->stop();
    // The link must have noticed the loss first. Until then it would treat the readings as live
    // instead of storing them.
    QVERIFY(waitFor([&] { return !link.isConnected(); }, 10000));

    const uint64_t t0 = uint64_t(QDateTime::currentMSecsSinceEpoch());
    std::vector<Metric> recorded;
    for (int i = 0; i < 3; ++i) {
        // Three readings that differ in value and time: 90.0 at t0, the alarm at t0 + 1000 ms and
        // 92.0 at t0 + 2000 ms. Any swap or mix-up shows in the comparison below.
        Metric m = i == 1 ? Metric::boolean("Alarme 1", true) : Metric::real32("Sensor 1/Temperatura", 90.0f + i);
        m.timestamp = t0 + uint64_t(i) * 1000;
        recorded.push_back(m);
        link.publishDeviceData("TK4", {m});
        QTest::qWait(1000);
    }
    QCOMPARE(link.pending().size(), std::size_t(3));
    QTest::qWait(2000);  // five seconds away in all

    QVERIFY(m_broker->start());
    QVERIFY(host.waitReconnected(connacks, 15000));
    // Skips whatever came before the new NBIRTH, such as an NDEATH of the lost session.
    const auto nbirth = host.next(at, is(MessageType::NBIRTH), 15000);
    QVERIFY(nbirth);
    const Read n = readBoth(nbirth->payload);
    QCOMPARE(n.metric("bdSeq")->value, QVariant((bd1 + 1) % 256));
    QCOMPARE(n.seen.seq, quint64(0));
    // Accepts any topic on purpose: the very next message has to be the DBIRTH, so a reading sent
    // between the two births fails the test. The loop below does the same for the readings.
    const auto dbirth = host.next(at, [](const QString &) { return true; }, 5000);
    QVERIFY(dbirth);
    QVERIFY(is(MessageType::DBIRTH, "TK4")(dbirth->topic));
    for (int i = 0; i < 3; ++i) {
        const auto data = host.next(at, [](const QString &) { return true; }, 5000);
        QVERIFY2(data, qPrintable(QStringLiteral("recorded reading %1 missing").arg(i)));
        QVERIFY2(is(MessageType::DDATA, "TK4")(data->topic), qPrintable(data->topic));
        const Read r = readBoth(data->payload);
        QVERIFY2(r.disagreement.isEmpty(), qPrintable(r.disagreement));
        // The births took 0 and 1, so the three readings have 2, 3 and 4.
        QCOMPARE(r.seen.seq, quint64(2 + i));
        QCOMPARE(r.seen.metrics.size(), 1);
        QVERIFY(r.seen.metrics[0].historical);
        QCOMPARE(r.seen.metrics[0].timestamp, *recorded[std::size_t(i)].timestamp);
        QCOMPARE(r.seen.metrics[0].name, recorded[std::size_t(i)].name);
        Metric expected = recorded[std::size_t(i)];
        // The historical flag is the only difference allowed between what was recorded and what
        // arrives.
        expected.historical = true;
        QVERIFY(r.product.metrics[0] == expected);
    }
    QVERIFY(link.pending().empty());
    // An empty store alone could also mean discarded readings; the zero here rules that out.
    QCOMPARE(link.pending().dropped(), uint64_t(0));
    link.stop();
    host.close();
}

void TestMqttBroker::refusedByTheBroker_data()
{
    // Selects the branch in the test and also goes into the client ids, so no two rows share one.
    QTest::addColumn<QString>("change");
    QTest::newRow("plain TCP (--insecure) to the TLS listener") << "insecure";
    QTest::newRow("certificate of a foreign CA") << "foreign";
    QTest::newRow("broker not signed by the CA the link trusts") << "untrusted";
}

// The link is refused (or refuses), and never reports a session.
void TestMqttBroker::refusedByTheBroker()
{
    QFETCH(QString, change);
    MqttSettings s = mqtttest::siteSettings(m_pki->path(), m_broker->port(), "se01-refused-" + change);
    if (change == "insecure") {
        s.insecure = true;
        s.caFile = s.certFile = s.keyFile = QString();
    } else if (change == "foreign") {
        s.certFile = m_pki->file("SE01-foreign.crt");
        s.keyFile = m_pki->file("SE01-foreign.key");
        // The foreign key is not encrypted; only SE01's own key needs the password.
        s.keyPassword.clear();
    } else {
        // Here the link's own certificate stays the proper one, and it is the link that has to
        // turn the broker down.
        s.caFile = m_pki->file("foreign-ca.crt");
    }
    TestClient watcher("watcher-" + change);
    // A client with a good identity shows that the broker is up and accepting, so the silence
    // below is down to the link's settings.
    QVERIFY(watcher.connect(*m_pki, m_broker->port(), "scada"));
    QVERIFY(watcher.subscribe("spBv1.0/TK/#"));
    MqttLink link(s);
    link.setBirths(mqtttest::siteBirths);
    QSignalSpy up(&link, &MqttLink::connectedChanged);
    // start() succeeds in all three cases; a refusal shows only later, as a session that does not
    // come about.
    QVERIFY2(link.start(), qPrintable(link.lastError()));
    QTest::qWait(4000);  // several reconnection attempts
    QCOMPARE(up.count(), 0);
    QVERIFY(!link.isConnected());
    std::size_t at = 0;
    // No further waiting: the four seconds above were the time for an NBIRTH to arrive, and this
    // only looks through what did.
    QVERIFY(!watcher.next(at, is(MessageType::NBIRTH), 0));
    link.stop();

    // The test's own client without a certificate is refused the same way.
    if (change == "insecure") {
        TestClient anonymous("no-certificate");
        QVERIFY(!anonymous.connect(*m_pki, m_broker->port(), QString()));
        TestClient plain("plain");
        QVERIFY(!plain.connect(*m_pki, m_broker->port(), QString(), true));
    }
}

// A DCMD of the SCADA identity reaches the collector; the same command from
// identities the ACL does not allow (a viewer, the substation itself) does
// not, nor does an unreadable one; a rebirth request is answered by the link.
void TestMqttBroker::commandsOnlyFromTheScadaIdentity()
{
    TestClient scada("scada-cmd");
    QVERIFY(scada.connect(*m_pki, m_broker->port(), "scada"));
    QVERIFY(scada.subscribe("spBv1.0/TK/#"));
    std::size_t at = 0;
    MqttLink link(mqtttest::siteSettings(m_pki->path(), m_broker->port(), "se01-cmd"));
    link.setBirths(mqtttest::siteBirths);
    QSignalSpy commands(&link, &MqttLink::commandReceived);
    QSignalSpy refused(&link, &MqttLink::commandRefused);
    QVERIFY(link.start());
    const auto birth = scada.next(at, is(MessageType::NBIRTH), 15000);
    QVERIFY(birth);
    QVERIFY(waitFor([&] { return link.isConnected(); }, 5000));

    const QString dcmd = topicName("TK", MessageType::DCMD, "SE01", "TK4");
    // The value tells the senders apart: 10 from the viewer, 20 from the substation's identity, 95
    // from SCADA.
    const auto command = [](float v) {
        Payload p;
        p.timestamp = uint64_t(QDateTime::currentMSecsSinceEpoch());
        p.metrics.push_back(Metric::real32("Alarme 1/Ajuste", v));
        return encode(p);
    };
    TestClient viewer("viewer-cmd");
    QVERIFY(viewer.connect(*m_pki, m_broker->port(), "viewer"));
    QVERIFY(viewer.publish(dcmd, command(10.0f)));  // acknowledged, then dropped by the ACL
    // Shows the same certificate as the link but under another client id, so the broker does not
    // drop the link's connection for it.
    TestClient site("se01-self-cmd");
    QVERIFY(site.connect(*m_pki, m_broker->port(), "SE01"));
    QVERIFY(site.publish(dcmd, command(20.0f)));
    // 08 announces field 1 as a varint and 80 says another byte follows, but none does.
    QVERIFY(scada.publish(dcmd, QByteArray::fromHex("0880")));  // cut short
    // The permitted command goes last. Each publish waits for the broker's acknowledgement, so the
    // earlier ones have been dealt with by the time this one is sent.
    QVERIFY(scada.publish(dcmd, command(95.0f)));

    QVERIFY(waitFor([&] { return commands.count() >= 1; }, 5000));
    // Leaves time for a second command that should not come; the wait above ends at the first.
    QTest::qWait(200);
    QCOMPARE(commands.count(), 1);
    const auto topic = commands.at(0).at(0).value<Topic>();
    const auto payload = commands.at(0).at(1).value<Payload>();
    QCOMPARE(topic.device, QString("TK4"));
    QVERIFY(topic.type == MessageType::DCMD);
    QCOMPARE(payload.metrics.size(), std::size_t(1));
    QCOMPARE(payload.metrics[0].name, QString("Alarme 1/Ajuste"));
    QCOMPARE(payload.metrics[0].toDouble(), std::optional<double>(95.0));
    // Just the cut-short payload. The two the ACL drops do not reach the link, so they count
    // neither here nor as commands.
    QCOMPARE(refused.count(), 1);

    // Rebirth: NBIRTH again with the same bdSeq and seq 0, then the DBIRTH.
    const qint64 bd = readBoth(birth->payload).metric("bdSeq")->value.toLongLong();
    Payload rebirth;
    rebirth.timestamp = uint64_t(QDateTime::currentMSecsSinceEpoch());
    rebirth.metrics.push_back(Metric::boolean("Node Control/Rebirth", true));
    QVERIFY(scada.publish(topicName("TK", MessageType::NCMD, "SE01"), encode(rebirth)));
    // The position is already behind the first NBIRTH, so only a new one can match.
    const auto again = scada.next(at, is(MessageType::NBIRTH), 5000);
    QVERIFY(again);
    const Read r = readBoth(again->payload);
    // The MQTT session is still the same one, and its will was fixed at the connect; a new bdSeq
    // would no longer match that will.
    QCOMPARE(r.metric("bdSeq")->value, QVariant(bd));
    QCOMPARE(r.seen.seq, quint64(0));
    QVERIFY(scada.next(at, is(MessageType::DBIRTH, "TK4"), 5000));
    QCOMPARE(commands.count(), 1);  // the rebirth is not passed on
    link.stop();
}

// Runs the tests under a QCoreApplication, which gives the event loop qWait() and the link need
// without a display.
QTEST_GUILESS_MAIN(TestMqttBroker)
#include "tst_mqtt_broker.moc"

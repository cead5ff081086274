/*
 * Keeps one Sparkplug B edge node on an MQTT broker: births, device data and death go out,
 * commands come in. The static callbacks run on libmosquitto's network thread and queue session
 * events and messages to the link's own thread, where births are published and signals emitted.
 * Each accepted connection leads to onConnect, then sessionUp, which publishes the births,
 * forwards what was recorded while offline and then announces the link as connected. Publish
 * acknowledgements take another path: a mutex and a condition variable, because stop() blocks the
 * link's thread while it waits for one.
 */
#include "MqttLink.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

Q_LOGGING_CATEGORY(lcMqtt, "tk.mqtt")

using sparkplug::MessageType;
using sparkplug::Metric;
using sparkplug::Payload;

namespace {

// The NDEATH must reach the broker before the DISCONNECT; a broker that does
// not acknowledge it in this time is as good as gone.
constexpr auto kDeathAckTimeout = std::chrono::seconds(2);

const QString kBdSeq = QStringLiteral("bdSeq");
const QString kRebirth = QStringLiteral("Node Control/Rebirth");

uint64_t nowMs() { return uint64_t(QDateTime::currentMSecsSinceEpoch()); }

// Runs the library's global initialisation once per process, however many links are started and
// from whichever thread.
void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Returns an empty string when the path is a readable regular file, otherwise the path itself, so
// a non-empty result means failure.
QString readable(const QString &path)
{
    const QFileInfo f(path);
    return f.isFile() && f.isReadable() ? QString() : path;
}

}  // namespace

// Returns the first problem found, or an empty string when the settings can be used; start()
// refuses to go on with anything else.
QString MqttSettings::problem() const
{
    if (host.isEmpty())
        return QStringLiteral("no broker given");
    if (port < 1 || port > 65535)
        return QStringLiteral("broker port %1 out of 1..65535").arg(port);
    if (!sparkplug::isValidId(group))
        return QStringLiteral("group \"%1\" is empty or has '/', '+' or '#'").arg(group);
    if (!sparkplug::isValidId(edgeNode))
        return QStringLiteral("site \"%1\" is empty or has '/', '+' or '#'").arg(edgeNode);
    // The upper bound is the largest value the 16-bit keepalive field of a CONNECT can hold.
    if (keepAliveSeconds < 5 || keepAliveSeconds > 65535)
        return QStringLiteral("keepalive %1 s out of 5..65535").arg(keepAliveSeconds);
    if (protocolVersion != MQTT_PROTOCOL_V311 && protocolVersion != MQTT_PROTOCOL_V5)
        return QStringLiteral("MQTT version must be 3.1.1 or 5");
    if (reconnectDelaySeconds < 1 || reconnectDelayMaxSeconds < reconnectDelaySeconds)
        return QStringLiteral("reconnection delays must be 1 s or more, the longest not below the first");
    // Plain TCP needs no certificates, so the file checks below are skipped; checks that apply to
    // both forms belong above this line.
    if (insecure)
        return {};
    if (caFile.isEmpty() || certFile.isEmpty() || keyFile.isEmpty())
        return QStringLiteral("TLS needs the CA file, the certificate and its key (plain TCP only with --insecure)");
    for (const QString &f : {caFile, certFile, keyFile}) {
        if (!readable(f).isEmpty())
            return QStringLiteral("cannot read %1").arg(f);
    }
    return {};
}

// The metatypes are registered so that topics and payloads can travel through queued signal
// connections. Session and will start from the same bdSeq, as the first CONNECT carries the will
// of the first session.
MqttLink::MqttLink(MqttSettings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_pending(m_settings.pendingLimit)
{
    qRegisterMetaType<sparkplug::Topic>();
    qRegisterMetaType<sparkplug::Payload>();
    m_sessionBdSeq = m_settings.firstBdSeq;
    m_willBdSeq = m_settings.firstBdSeq;
}

// stop() comes first because it joins the network thread, which would otherwise still be using the
// client being destroyed.
MqttLink::~MqttLink()
{
    stop();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

void MqttLink::setBirths(std::function<Births()> source) { m_births = std::move(source); }

QString MqttLink::topic(MessageType type, const QString &device) const
{
    return sparkplug::topicName(m_settings.group, type, m_settings.edgeNode, device);
}

// Serves both as the will and as the NDEATH that stop() publishes. A host matches the bdSeq in it
// with that of the NBIRTH to tell which session has ended.
Payload MqttLink::deathPayload(uint8_t bdSeq) const
{
    Payload p;
    p.timestamp = nowMs();
    Metric bd = Metric::int64(kBdSeq, bdSeq);
    bd.timestamp = p.timestamp;
    p.metrics.push_back(bd);
    return p;
}

// Stores the NDEATH in the client at QoS 1, not retained. The will travels inside the CONNECT, so
// a change made during a session takes effect at the next connection.
bool MqttLink::setWill(uint8_t bdSeq)
{
    const QByteArray t = topic(MessageType::NDEATH).toUtf8();
    const QByteArray bytes = sparkplug::encode(deathPayload(bdSeq));
    return mosquitto_will_set(m_mosq, t.constData(), bytes.size(), bytes.constData(), 1, false) == MOSQ_ERR_SUCCESS;
}

// Returns true at once when already running. On failure m_lastError holds the text. The client
// handle survives stop(), so a later start() uses it again and applies the connection options
// anew.
bool MqttLink::start()
{
    if (m_running)
        return true;
    m_lastError = m_settings.problem();
    if (!m_lastError.isEmpty())
        return false;
    initLibrary();
    if (!m_mosq) {
        const QByteArray id = (m_settings.clientId.isEmpty() ? QStringLiteral("tk-") + m_settings.edgeNode
                                                              : m_settings.clientId)
                                  .toUtf8();
        // The true asks for a clean session, so the broker keeps no subscriptions and onConnect
        // has to subscribe each time. The link is passed as user data, which is how the static
        // callbacks find it.
        m_mosq = mosquitto_new(id.constData(), true, this);
        if (!m_mosq) {
            m_lastError = QStringLiteral("libmosquitto: cannot create a client");
            return false;
        }
        mosquitto_connect_callback_set(m_mosq, &MqttLink::onConnect);
        mosquitto_disconnect_callback_set(m_mosq, &MqttLink::onDisconnect);
        mosquitto_message_callback_set(m_mosq, &MqttLink::onMessage);
        mosquitto_publish_callback_set(m_mosq, &MqttLink::onPublish);
        mosquitto_log_callback_set(m_mosq, &MqttLink::onLog);
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, m_settings.protocolVersion);
    mosquitto_reconnect_delay_set(m_mosq, m_settings.reconnectDelaySeconds, m_settings.reconnectDelayMaxSeconds,
                                  true);
    int rc = MOSQ_ERR_SUCCESS;
    if (!m_settings.insecure) {
        const QByteArray ca = m_settings.caFile.toLocal8Bit();
        const QByteArray cert = m_settings.certFile.toLocal8Bit();
        const QByteArray key = m_settings.keyFile.toLocal8Bit();
        // The callback supplies the password of an encrypted key file, so the library need not
        // prompt for it on the terminal.
        rc = mosquitto_tls_set(m_mosq, ca.constData(), nullptr, cert.constData(), key.constData(),
                               &MqttLink::onKeyPassword);
        // The broker's name is checked against its certificate.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_insecure_set(m_mosq, false);
    }
    if (rc != MOSQ_ERR_SUCCESS || !setWill(m_willBdSeq)) {
        m_lastError = QStringLiteral("libmosquitto: %1").arg(QString::fromUtf8(mosquitto_strerror(rc)));
        return false;
    }
    const QByteArray host = m_settings.host.toUtf8();
    rc = mosquitto_connect_async(m_mosq, host.constData(), m_settings.port, m_settings.keepAliveSeconds);
    // A broker not there yet is retried by the network thread.
    if (rc != MOSQ_ERR_SUCCESS)
        qCWarning(lcMqtt, "broker %s:%d: %s; retrying", host.constData(), m_settings.port,
                  rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
    rc = mosquitto_loop_start(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_lastError = QStringLiteral("libmosquitto: %1").arg(QString::fromUtf8(mosquitto_strerror(rc)));
        return false;
    }
    m_running = true;
    qCInfo(lcMqtt, "edge node %s/%s: %s to %s:%d", qPrintable(m_settings.group), qPrintable(m_settings.edgeNode),
           m_settings.insecure ? "plain TCP" : "TLS", host.constData(), m_settings.port);
    return true;
}

// Ends the session so that hosts learn of the death. Under MQTT 3.1.1 a normal DISCONNECT makes
// the broker discard the will, so the NDEATH is published explicitly first. Blocks the calling
// thread for up to kDeathAckTimeout while waiting for the acknowledgement.
void MqttLink::stop()
{
    if (!m_running)
        return;
    if (m_online && m_settings.protocolVersion == MQTT_PROTOCOL_V311) {
        {
            // Message ids are reused, so one left from an earlier publication could pass for the
            // acknowledgement of the NDEATH. The lock is released before publishing because
            // onPublish takes the same mutex.
            std::lock_guard<std::mutex> lock(m_ackMutex);
            m_sentMids.clear();
        }
        int mid = -1;
        if (publish(MessageType::NDEATH, {}, deathPayload(m_sessionBdSeq), 1, &mid)) {
            std::unique_lock<std::mutex> lock(m_ackMutex);
            // The predicate is tested before the first wait, so an acknowledgement that arrived
            // before this point is found in the list and not missed.
            const bool acked = m_ackCv.wait_for(lock, kDeathAckTimeout, [this, mid] {
                return std::find(m_sentMids.begin(), m_sentMids.end(), mid) != m_sentMids.end();
            });
            if (!acked)
                qCWarning(lcMqtt, "NDEATH not acknowledged by the broker");
        }
    }
    // MQTT 5 has a reason code that asks the broker to publish the will on a normal disconnect, so
    // no separate NDEATH is sent.
    if (m_settings.protocolVersion == MQTT_PROTOCOL_V5)
        mosquitto_disconnect_v5(m_mosq, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
    else
        mosquitto_disconnect(m_mosq);
    // Without force this joins the network thread, which ends because a disconnect was requested;
    // it must therefore follow the disconnect call.
    mosquitto_loop_stop(m_mosq, false);
    m_running = false;
    // The state is cleared here, so a sessionDown still in the queue finds m_online false and does
    // not emit the signal again.
    if (m_online) {
        m_online = false;
        emit connectedChanged(false);
    }
}

// ---- network thread

void MqttLink::onConnect(mosquitto *, void *self, int rc)
{
    auto *link = static_cast<MqttLink *>(self);
    // The CONNECT just answered carried m_willBdSeq; whatever the answer, the
    // next CONNECT carries the next one.
    const uint8_t bd = link->m_willBdSeq;
    // The cast wraps the number: after 255 comes 0. If this CONNECT carried 7, the session's
    // births use 7 and the next will carries 8.
    link->m_willBdSeq = uint8_t(bd + 1);
    link->setWill(link->m_willBdSeq);
    if (rc != 0) {
        const char *why = link->m_settings.protocolVersion == MQTT_PROTOCOL_V5 ? mosquitto_reason_string(rc)
                                                                               : mosquitto_connack_string(rc);
        qCWarning(lcMqtt, "broker refused the connection: %s", why);
        return;
    }
    const QByteArray ncmd = link->topic(MessageType::NCMD).toUtf8();
    // The trailing + matches one topic level, so a single subscription covers the commands of
    // every device of this node.
    const QByteArray dcmd = QStringLiteral("spBv1.0/%1/DCMD/%2/+")
                                .arg(link->m_settings.group, link->m_settings.edgeNode)
                                .toUtf8();
    mosquitto_subscribe(link->m_mosq, nullptr, ncmd.constData(), 0);
    mosquitto_subscribe(link->m_mosq, nullptr, dcmd.constData(), 0);
    // The number lets sessionUp recognise a call that has gone stale in the queue: if a second
    // session is accepted before the call for session 1 runs, the counter is 2 and that call does
    // nothing.
    const uint64_t session = ++link->m_sessions;
    QMetaObject::invokeMethod(link, [link, session, bd] { link->sessionUp(session, bd); }, Qt::QueuedConnection);
}

void MqttLink::onDisconnect(mosquitto *, void *self, int rc)
{
    auto *link = static_cast<MqttLink *>(self);
    QMetaObject::invokeMethod(link, [link, rc] { link->sessionDown(rc); }, Qt::QueuedConnection);
}

void MqttLink::onMessage(mosquitto *, void *self, const mosquitto_message *msg)
{
    auto *link = static_cast<MqttLink *>(self);
    const QString topic = QString::fromUtf8(msg->topic);
    // A deep copy, needed because the library frees the message when the callback returns, before
    // the queued call runs.
    const QByteArray bytes(static_cast<const char *>(msg->payload), msg->payloadlen);
    QMetaObject::invokeMethod(link, [link, topic, bytes] { link->handleMessage(topic, bytes); },
                              Qt::QueuedConnection);
}

void MqttLink::onPublish(mosquitto *, void *self, int mid)
{
    auto *link = static_cast<MqttLink *>(self);
    // QoS 0 messages are "sent" when handed to the socket, QoS 1 when
    // acknowledged; only the NDEATH of stop() is QoS 1 and waited for. The
    // callback may come before mosquitto_publish() has returned its mid.
    std::lock_guard<std::mutex> lock(link->m_ackMutex);
    // Caps the list by dropping the oldest id, since ordinary publications add to it and are not
    // waited for.
    if (link->m_sentMids.size() > 64)
        link->m_sentMids.erase(link->m_sentMids.begin());
    link->m_sentMids.push_back(mid);
    link->m_ackCv.notify_all();
}

void MqttLink::onLog(mosquitto *, void *, int level, const char *text)
{
    if (level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING))
        qCWarning(lcMqtt, "%s", text);
}

// Unlike in the other callbacks, the last argument is the client handle, and the link is fetched
// from its user data. Returns the password length, or 0 when there is none or it does not fit:
// with a buffer of 1024 bytes the longest accepted is 1023.
int MqttLink::onKeyPassword(char *buf, int size, int, void *mosq)
{
    auto *link = static_cast<MqttLink *>(mosquitto_userdata(static_cast<mosquitto *>(mosq)));
    const QByteArray &pw = link->m_settings.keyPassword;
    if (pw.isEmpty() || pw.size() >= size)
        return 0;
    std::memcpy(buf, pw.constData(), size_t(pw.size()));
    return pw.size();
}

// ---- link's thread

void MqttLink::sessionUp(uint64_t session, uint8_t bdSeq)
{
    if (session != m_sessions.load() || !m_running)
        return;
    m_sessionBdSeq = bdSeq;
    // Births go out while m_online is still false, so device data handed in meanwhile is recorded
    // and cannot overtake the birth that defines it.
    if (!rebirth())
        return;  // gone again already; the next session starts over
    m_online = true;
    qCInfo(lcMqtt, "connected, bdSeq %u, %zu recorded publications to send", unsigned(bdSeq), m_pending.size());
    // Recorded data is forwarded before connectedChanged(true), so listeners that publish on that
    // signal come after the older values.
    m_pending.forward([this](const QString &device, const std::vector<Metric> &metrics) {
        return publishData(device, metrics);
    });
    emit connectedChanged(true);
}

void MqttLink::sessionDown(int rc)
{
    if (rc != 0)
        qCWarning(lcMqtt, "connection to the broker lost (%s); reconnecting", mosquitto_strerror(rc));
    if (m_online) {
        m_online = false;
        emit connectedChanged(false);
    }
}

// Publishes the NBIRTH and then one DBIRTH per device, at the start of a session or when a host
// asks. A rebirth within a session repeats the same bdSeq, as the will held by the broker has not
// changed. Returns false at the first publication that fails.
bool MqttLink::rebirth()
{
    Births births = m_births ? m_births() : Births{};
    const uint64_t now = nowMs();
    Payload node;
    node.metrics.push_back(Metric::int64(kBdSeq, m_sessionBdSeq));
    node.metrics.push_back(Metric::boolean(kRebirth, false));
    for (auto &m : births.node)
        node.metrics.push_back(std::move(m));
    for (auto &m : node.metrics)
        if (!m.timestamp)
            m.timestamp = now;
    // The sequence restarts with each NBIRTH: with two devices the NBIRTH carries 0 and the
    // DBIRTHs 1 and 2.
    m_seq = 0;
    if (!publish(MessageType::NBIRTH, {}, std::move(node)))
        return false;
    for (auto &d : births.devices) {
        if (!publishDeviceBirth(d.first, std::move(d.second)))
            return false;
    }
    return true;
}

// The common way out for all messages. It stamps the payload with the sending time, while the
// metrics keep their own timestamps. True means the library accepted the message, not that the
// broker has it.
bool MqttLink::publish(MessageType type, const QString &device, Payload payload, int qos, int *mid)
{
    if (!m_mosq)
        return false;
    payload.timestamp = nowMs();
    // Deaths of the node and commands stand outside the sequence, so they carry no number and do
    // not advance it.
    if (type == MessageType::NDEATH || type == MessageType::NCMD || type == MessageType::DCMD)
        payload.seq.reset();
    else
        payload.seq = m_seq++;
    const QByteArray t = topic(type, device).toUtf8();
    if (t.isEmpty())
        return false;
    const QByteArray bytes = sparkplug::encode(payload);
    const int rc = mosquitto_publish(m_mosq, mid, t.constData(), bytes.size(), bytes.constData(), qos, false);
    return rc == MOSQ_ERR_SUCCESS;
}

bool MqttLink::publishData(const QString &device, const std::vector<Metric> &metrics)
{
    Payload p;
    p.metrics = metrics;
    return publish(MessageType::DDATA, device, std::move(p));
}

// Sends at once or records for later. Missing timestamps are filled in first, so a value forwarded
// hours later still shows when it was handed in.
void MqttLink::publishDeviceData(const QString &device, std::vector<Metric> metrics)
{
    const uint64_t now = nowMs();
    for (auto &m : metrics)
        if (!m.timestamp)
            m.timestamp = now;
    // Data is sent directly only when nothing is waiting, otherwise a new value would overtake
    // older ones. publishData copies the metrics, so they are still whole for recording when it
    // fails.
    if (m_online && m_pending.empty() && publishData(device, metrics))
        return;
    m_pending.record(device, std::move(metrics), now);
}

bool MqttLink::publishDeviceBirth(const QString &device, std::vector<Metric> metrics)
{
    const uint64_t now = nowMs();
    for (auto &m : metrics)
        if (!m.timestamp)
            m.timestamp = now;
    Payload p;
    p.metrics = std::move(metrics);
    return publish(MessageType::DBIRTH, device, std::move(p));
}

bool MqttLink::publishDeviceDeath(const QString &device) { return publish(MessageType::DDEATH, device, Payload{}); }

// Checks the topic and then the payload, and reports a refusal of either through commandRefused. A
// rebirth request to the node is answered here; other metrics go on to commandReceived.
void MqttLink::handleMessage(const QString &topicName, const QByteArray &bytes)
{
    const auto t = sparkplug::parseCommandTopic(topicName);
    if (!t || t->group != m_settings.group || t->edgeNode != m_settings.edgeNode) {
        emit commandRefused(topicName, QStringLiteral("not a command topic of this node"));
        return;
    }
    auto payload = sparkplug::decode(bytes);
    if (!payload) {
        qCWarning(lcMqtt, "unreadable payload on %s (%d bytes) refused", qPrintable(topicName), int(bytes.size()));
        emit commandRefused(topicName, QStringLiteral("unreadable Sparkplug B payload"));
        return;
    }
    if (t->type == MessageType::NCMD) {
        bool rebirthAsked = false;
        std::vector<Metric> others;
        for (auto &m : payload->metrics) {
            // Rebirth metrics are taken out whatever their value, and one or more that are true
            // cause a single rebirth. An NCMD with Rebirth true and one other metric causes a
            // rebirth and then a commandReceived holding just that other metric.
            if (m.name == kRebirth)
                rebirthAsked = rebirthAsked || m.toBool().value_or(false);
            else
                others.push_back(std::move(m));
        }
        // While offline the request is dropped; the next session starts with births anyway.
        if (rebirthAsked && m_online) {
            qCInfo(lcMqtt, "rebirth asked by a host");
            rebirth();
        }
        if (others.empty())
            return;
        payload->metrics = std::move(others);
    }
    emit commandReceived(*t, *payload);
}

#pragma once

// One Sparkplug B edge node's session with the utility's broker, over
// libmosquitto: TLS with a client certificate unless plain TCP is asked for,
// the NDEATH registered as the will with the session's bdSeq, the births on
// every (re)connection followed by what was recorded while away, the node's
// NCMD and DCMD handed to the owner.
//
// libmosquitto runs its own network thread; whatever it reports is handed to
// the thread the link lives on through queued calls, so the owner's slots and
// every public function run on that one thread (it needs an event loop).

#include "PendingPublications.h"
#include "SparkplugPayload.h"
#include "SparkplugTopics.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;

struct MqttSettings {
    QString host;
    int port = 8883;
    QString caFile;
    QString certFile;
    QString keyFile;
    QByteArray keyPassword;  // of an encrypted key file; never logged
    bool insecure = false;   // plain TCP, no certificates: only when asked explicitly
    QString clientId;        // empty: "tk-<edge node>"
    int keepAliveSeconds = 30;
    int protocolVersion = 4;  // 4 = MQTT 3.1.1, 5 = MQTT 5
    QString group = QStringLiteral("TK");
    QString edgeNode;
    // Back-off between reconnection attempts: doubles from the first to the
    // last, then stays.
    unsigned reconnectDelaySeconds = 1;
    unsigned reconnectDelayMaxSeconds = 60;
    uint8_t firstBdSeq = 0;  // of the first session; each new CONNECT takes the next
    std::size_t pendingLimit = 20000;

    // Empty when usable; otherwise why not, for the user.
    QString problem() const;
};

// What the node and its devices publish when born: the link adds bdSeq and
// "Node Control/Rebirth" to the node's metrics.
struct Births {
    std::vector<sparkplug::Metric> node;
    std::vector<std::pair<QString, std::vector<sparkplug::Metric>>> devices;
};

class MqttLink : public QObject {
    Q_OBJECT
public:
    explicit MqttLink(MqttSettings settings, QObject *parent = nullptr);
    ~MqttLink() override;

    // Asked on the link's thread at every new session and at a host's
    // rebirth request.
    void setBirths(std::function<Births()> source);

    // False (and lastError()) when the settings or the library refuse; a
    // broker that cannot be reached is not a failure: the link keeps trying.
    bool start();
    // NDEATH first (MQTT 3.1.1: published, then DISCONNECT; MQTT 5: the
    // DISCONNECT asks the broker to send the will), then waits for the
    // network thread to end.
    void stop();

    // Born in the current session: device data goes out now.
    bool isConnected() const { return m_online; }
    // bdSeq of the current (or last) session; of the will for the next one.
    uint8_t sessionBdSeq() const { return m_sessionBdSeq; }
    QString lastError() const { return m_lastError; }
    const PendingPublications &pending() const { return m_pending; }
    const MqttSettings &settings() const { return m_settings; }

    // DDATA: published now when connected, else kept for the next session
    // (marked historical then). Metrics without a timestamp get now.
    // Data goes out with QoS 0, as Sparkplug wants: what is handed to a
    // connection that has died before libmosquitto notices (at most a
    // keepalive) is not kept here; the collector's history still has it.
    void publishDeviceData(const QString &device, std::vector<sparkplug::Metric> metrics);
    // Between sessions these go nowhere: the next births say the state.
    bool publishDeviceBirth(const QString &device, std::vector<sparkplug::Metric> metrics);
    bool publishDeviceDeath(const QString &device);
    // NBIRTH and every DBIRTH again, same bdSeq, seq from 0.
    bool rebirth();

signals:
    void connectedChanged(bool connected);
    // An NCMD or DCMD for this node (a rebirth request is answered here and
    // not passed on).
    void commandReceived(const sparkplug::Topic &topic, const sparkplug::Payload &payload);
    // A message on a command topic that could not be read.
    void commandRefused(const QString &topic, const QString &reason);

private:
    static void onConnect(mosquitto *m, void *self, int rc);
    static void onDisconnect(mosquitto *m, void *self, int rc);
    static void onMessage(mosquitto *m, void *self, const mosquitto_message *msg);
    static void onPublish(mosquitto *m, void *self, int mid);
    static void onLog(mosquitto *m, void *self, int level, const char *text);
    static int onKeyPassword(char *buf, int size, int rwflag, void *mosq);

    bool setWill(uint8_t bdSeq);  // network thread, or before start
    void sessionUp(uint64_t session, uint8_t bdSeq);
    void sessionDown(int rc);
    void handleMessage(const QString &topic, const QByteArray &bytes);
    bool publish(sparkplug::MessageType type, const QString &device, sparkplug::Payload payload, int qos = 0,
                 int *mid = nullptr);
    bool publishData(const QString &device, const std::vector<sparkplug::Metric> &metrics);
    sparkplug::Payload deathPayload(uint8_t bdSeq) const;
    QString topic(sparkplug::MessageType type, const QString &device = {}) const;

    MqttSettings m_settings;
    mosquitto *m_mosq = nullptr;
    bool m_running = false;
    std::function<Births()> m_births;
    PendingPublications m_pending;
    QString m_lastError;

    // Link's thread.
    bool m_online = false;
    uint8_t m_sessionBdSeq = 0;
    uint8_t m_seq = 0;

    // Network thread: the bdSeq the will carries in the next CONNECT.
    uint8_t m_willBdSeq = 0;
    // Sessions begun; a queued "up" of a session already replaced is ignored.
    std::atomic<uint64_t> m_sessions{0};

    // The explicit NDEATH's acknowledgement, waited for in stop().
    std::mutex m_ackMutex;
    std::condition_variable m_ackCv;
    std::vector<int> m_sentMids;
};

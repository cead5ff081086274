/*
 * Builds a throwaway certificate folder with openssl, then runs a broker configured from that
 * folder, so that tests talk to it over real mutual TLS. The certificate folder must be filled by
 * make() before the broker starts, because the configuration names files in it, and it must
 * outlive the broker, which keeps a reference to it and stores its sessions there. The site
 * settings and sample births at the end give a client what matches those certificates and the
 * access rules. Failures come back as false, often with a warning in the test output, and the
 * calling test decides what to do.
 */
#pragma once

// A real mosquitto (the Debian package) on 127.0.0.1 with mutual TLS, and the
// certificates it and its clients use, made with the openssl command line
// into a folder of the test's: a CA, the broker's certificate (localhost,
// 127.0.0.1), the substation "SE01" (its key encrypted), the SCADA host
// "scada", a read-only "viewer", and "SE01" again signed by a foreign CA.
//
// The configuration and the ACL are the ones docs/COLLECTOR.md gives.

#include "MqttLink.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mqtttest {

// Encrypts the SE01 key in TestPki::make() and is handed to the client by siteSettings(), so both
// ends must use this one constant.
inline const QByteArray kSiteKeyPassword = "chave da SE01, nunca no registo";

// Blocks until the program ends, for 30 s at most. With an output pointer the caller receives the
// merged stdout and stderr and a failure prints no warning; without one, a non-zero exit code is
// reported here.
inline bool run(const QString &program, const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    else if (p.exitCode() != 0)
        qWarning("%s %s: %s", qPrintable(program), qPrintable(args.join(' ')), p.readAll().constData());
    // The exit code has a meaning after a normal exit, so a crash is ruled out separately.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// An existing file is replaced whole, so a restarted broker gets fresh configuration and rules.
inline bool writeFile(const QString &path, const QString &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(text.toUtf8());
    return true;
}

// The certificates, keys, mosquitto.conf and ACL, all in one folder.
class TestPki {
public:
    // Order matters: both CAs and the extension files must exist before the first leaf is signed.
    // It stops at the first step that fails, and the folder is then incomplete.
    bool make()
    {
        if (!m_dir.isValid())
            return false;
        const QString d = m_dir.path();
        // EC keys: quick to make.
        if (!makeCa("ca", "TK test CA") || !makeCa("foreign-ca", "Someone else's CA"))
            return false;
        if (!writeFile(d + "/server.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                          "subjectAltName=DNS:localhost,IP:127.0.0.1\n")
            || !writeFile(d + "/client.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n"))
            return false;
        if (!makeLeaf("server", "localhost", "ca", "server.ext"))
            return false;
        for (const char *cn : {"scada", "viewer"})
            if (!makeLeaf(cn, cn, "ca", "client.ext"))
                return false;
        if (!makeLeaf("SE01", "SE01", "ca", "client.ext", kSiteKeyPassword))
            return false;
        // Same CN as the real substation but other file names, so neither pair overwrites the
        // other. The broker's cafile holds just "ca", so this certificate fails on its issuer
        // although its name is right.
        if (!makeLeaf("SE01-foreign", "SE01", "foreign-ca", "client.ext"))
            return false;
        return true;
    }

    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.path() + '/' + name; }

private:
    bool makeCa(const QString &name, const QString &cn)
    {
        // With -nodes the CA key stays unencrypted, so signing leaves needs no password. CA:TRUE
        // and keyCertSign are what allow this certificate to issue others.
        return run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                               "-keyout", file(name + ".key"), "-out", file(name + ".crt"), "-days", "2", "-subj",
                               "/CN=" + cn, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                               "keyUsage=critical,keyCertSign,cRLSign"});
    }

    // Three steps: a key, a request carrying the CN, and the CA's signature over it. The name
    // picks the files while cn is the identity the broker sees; an empty password leaves the key
    // in clear.
    bool makeLeaf(const QString &name, const QString &cn, const QString &ca, const QString &ext,
                  const QByteArray &password = {})
    {
        QStringList key = {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                           file(name + ".key")};
        QStringList req = {"req", "-new", "-key", file(name + ".key"), "-out", file(name + ".csr"), "-subj",
                           "/CN=" + cn};
        if (!password.isEmpty()) {
            // Once the key is encrypted, the request step must open it to sign, hence the matching
            // -passin. The signing step reads the request and the CA's key, so it needs no
            // password.
            key << "-aes256" << "-pass" << "pass:" + QString::fromUtf8(password);
            req << "-passin" << "pass:" + QString::fromUtf8(password);
        }
        return run("openssl", key) && run("openssl", req)
               && run("openssl", {"x509", "-req", "-in", file(name + ".csr"), "-CA", file(ca + ".crt"), "-CAkey",
                                  file(ca + ".key"), "-CAcreateserial", "-out", file(name + ".crt"), "-days", "2",
                                  "-extfile", file(ext)});
    }

    QTemporaryDir m_dir;
};

// Listening on port 0 makes the system pick an unused port, which is released when the socket goes
// out of scope so that the broker can bind it. Returns 0 on failure.
inline int freePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    return s.serverPort();
}

// Can be stopped and started again on the same object: port, folder and saved sessions carry over,
// so a client reconnects to the same address.
class Broker {
public:
    explicit Broker(const TestPki &pki)
        : m_pki(pki)
    {
    }
    ~Broker() { stop(); }

    bool start()
    {
        // Zero means no port chosen yet; a restart keeps the first one.
        if (m_port == 0)
            m_port = freePort();
        const QString d = m_pki.path();
        QDir(d).mkpath("db");
        // The certificate's CN becomes the user name, which the ACL's %u then stands for: CN SE01
        // may write spBv1.0/TK/NBIRTH/SE01 but not the same topic ending in another site.
        const QString conf = QStringLiteral(
                                 "per_listener_settings false\n"
                                 "listener %1 127.0.0.1\n"
                                 "cafile %2/ca.crt\n"
                                 "certfile %2/server.crt\n"
                                 "keyfile %2/server.key\n"
                                 "require_certificate true\n"
                                 "use_identity_as_username true\n"
                                 "allow_anonymous false\n"
                                 "acl_file %2/acl\n"
                                 "persistence true\n"
                                 "persistence_location %2/db/\n"
                                 "queue_qos0_messages true\n"
                                 "log_dest stderr\n"
                                 "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n")
                                 .arg(m_port)
                                 .arg(d);
        const QString acl = QStringLiteral(
            "# A substation's certificate names it (CN = site): it publishes its own\n"
            "# births, data and deaths, and reads the commands sent to it; nothing else.\n"
            "pattern write spBv1.0/TK/NBIRTH/%u\n"
            "pattern write spBv1.0/TK/NDEATH/%u\n"
            "pattern write spBv1.0/TK/NDATA/%u\n"
            "pattern write spBv1.0/TK/DBIRTH/%u/+\n"
            "pattern write spBv1.0/TK/DDEATH/%u/+\n"
            "pattern write spBv1.0/TK/DDATA/%u/+\n"
            "pattern read spBv1.0/TK/NCMD/%u\n"
            "pattern read spBv1.0/TK/DCMD/%u/+\n"
            "\n"
            "# The SCADA host reads everything and is the only one that sends commands.\n"
            "user scada\n"
            "topic read spBv1.0/#\n"
            "topic write spBv1.0/TK/NCMD/+\n"
            "topic write spBv1.0/TK/DCMD/+/+\n"
            "\n"
            "# A historian or a dashboard: reads, never commands.\n"
            "user viewer\n"
            "topic read spBv1.0/#\n");
        if (!writeFile(d + "/mosquitto.conf", conf) || !writeFile(d + "/acl", acl))
            return false;
        // Must follow the writes above, so that the new files and db change owner too.
        giveToBroker(d);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Under coreutils' timeout, which passes Terminate on: should the
        // test itself be killed, the broker still ends by itself.
        m_process.start("/usr/bin/timeout", {"900", "/usr/sbin/mosquitto", "-c", d + "/mosquitto.conf"});
        // This tells that the timeout wrapper runs, not that mosquitto listens; the probe below
        // settles that.
        if (!m_process.waitForStarted(5000))
            return false;
        // Up once it accepts connections on its port.
        for (int i = 0; i < 100; ++i) {
            // A plain TCP connection, dropped at once without a TLS handshake.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(m_port));
            if (probe.waitForConnected(100))
                return true;
            // An early exit, for instance on a rejected configuration, ends the wait at once.
            if (m_process.state() != QProcess::Running)
                break;
            QTest::qWait(100);
        }
        qWarning("mosquitto did not start: %s", qPrintable(log()));
        return false;
    }

    // SIGTERM: mosquitto saves its persistent sessions and ends.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        m_log += QString::fromLocal8Bit(m_process.readAll());
    }

    int port() const { return m_port; }
    QString log()
    {
        // Reading empties the process buffer, so the text is accumulated and each call returns
        // everything so far, earlier runs included.
        m_log += QString::fromLocal8Bit(m_process.readAll());
        return m_log;
    }

private:
    // mosquitto started as root drops to its own user, which must then read
    // the folder it is given (and write its persistence there).
    static void giveToBroker(const QString &dir)
    {
        // Without root the broker keeps the test's own user, which already owns the folder.
        if (geteuid() != 0)
            return;
        const passwd *pw = getpwnam("mosquitto");
        if (!pw)
            return;
        const auto own = [pw](const QString &path) {
            if (chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0)
                qWarning("chown %s failed", qPrintable(path));
        };
        own(dir);
        own(dir + "/db");
        for (const QString &f : QDir(dir).entryList(QDir::Files))
            own(dir + '/' + f);
        for (const QString &f : QDir(dir + "/db").entryList(QDir::Files))
            own(dir + "/db/" + f);
    }

    const TestPki &m_pki;
    QProcess m_process;
    int m_port = 0;
    QString m_log;
};

// The substation's link as the collector will set it up, quick to retry.
inline MqttSettings siteSettings(const QString &pkiDir, int port, const QString &clientId)
{
    MqttSettings s;
    s.host = "127.0.0.1";
    // The host matches the IP entry in the server certificate, and group and edge node must match
    // the ACL topics and the CN; changing one alone gets publishes refused.
    s.port = port;
    s.caFile = pkiDir + "/ca.crt";
    s.certFile = pkiDir + "/SE01.crt";
    s.keyFile = pkiDir + "/SE01.key";
    s.keyPassword = kSiteKeyPassword;
    s.clientId = clientId;
    s.keepAliveSeconds = 5;
    s.group = "TK";
    s.edgeNode = "SE01";
    s.reconnectDelaySeconds = 1;
    s.reconnectDelayMaxSeconds = 2;
    return s;
}

inline Births siteBirths()
{
    using sparkplug::Metric;
    // One metric per data type, with values that show a wrong width or sign: 4000000000 exceeds
    // the signed 32-bit maximum of 2147483647, and 1234567890123 needs 64 bits. The last metric
    // has a type but no value, and the accented names exercise UTF-8.
    Births b;
    b.node = {Metric::string("Properties/Programa", "tk-collector"), Metric::uint32("Properties/Relés", 1)};
    b.devices = {{"TK4",
                  {Metric::real32("Sensor 1/Temperatura", 72.5f), Metric::boolean("Alarme 1", false),
                   Metric::int32("Contagem regressiva", -1), Metric::int64("Leituras", 1234567890123ll),
                   Metric::uint32("Endereço", 4000000000u), Metric::real64("Qualidade do enlace", 0.995),
                   Metric::string("Firmware", "TK4 v2.10 — ç"), Metric::dateTime("Última leitura", 1486144502122ull),
                   Metric::null("Sensor 2/Temperatura", sparkplug::DataType::Float)}}};
    return b;
}

}  // namespace mqtttest

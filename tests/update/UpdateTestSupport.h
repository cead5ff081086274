/*
 * Runs an HTTP server inside the test's own process and builds what it serves: signing keys,
 * archives, manifests and complete signed releases. Package bytes from buildArchive go into
 * manifestFor, which records their size and hash, and publish then signs the manifest and stores
 * everything in the server's path table. The server works through Qt signals, so it answers while
 * an event loop is running on its thread. Replies are looked up when a request arrives, so a test
 * can change files, redirects or modes between requests.
 */
#pragma once

// A small HTTP server on 127.0.0.1 and release builders for the update tests.

#include "ReleaseManifest.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// Serves fixed bodies by path, one request per connection. A "silent" server
// accepts connections and never answers; the body of a "trickled" path is
// sent a few bytes at a time (16 bytes every 50 ms unless told otherwise); a
// redirected path answers with its Location.
class HttpTestServer : public QObject
{
public:
    HttpTestServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained until
            // it returns null.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_open.append(socket);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onRequest(socket); });
                // Sockets delete themselves after disconnecting, which is why m_open holds
                // QPointers that turn null instead of dangling.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port, so port() and baseUrl() are meaningful once the
        // constructor has run.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    ~HttpTestServer() override
    {
        // Connections of a silent or trickling server may still be open here. They are aborted
        // while the members their handlers use still exist.
        for (const QPointer<QTcpSocket> &socket : m_open) {
            if (socket)
                socket->abort();
        }
    }

    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port()); }
    void setSilent(bool silent) { m_silent = silent; }
    // One path at a time can be trickled; another call replaces the earlier one. A reply already
    // under way keeps its chunk size and interval.
    void setTrickled(const QString &path, int bytesPerTick = 16, int tickMs = 50)
    {
        m_trickled = path;
        m_trickleBytes = bytesPerTick;
        m_trickleMs = tickMs;
    }
    void redirect(const QString &path, const QString &location) { m_redirects.insert(path, location); }
    // The key is compared with the request target exactly as sent, so it starts with a slash and
    // includes a query string if there is one.
    void put(const QString &path, const QByteArray &body) { m_files.insert(path, body); }
    void remove(const QString &path) { m_files.remove(path); }
    // Forgets files and recorded requests, but leaves redirects, the trickled path and silent mode
    // as they were.
    void clear() { m_files.clear(); m_requests.clear(); }
    const QStringList &requests() const { return m_requests; }
    // Counts requests answered with 404 or left unanswered too, since they are recorded before a
    // reply is chosen.
    int hits(const QString &path) const { return int(m_requests.count(path)); }

private:
    void onRequest(QTcpSocket *socket)
    {
        // readyRead can deliver a request in pieces, so bytes gather per socket until the blank
        // line that ends the headers.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        // The request line is copied out before the entry is removed, because `buffer` refers into
        // the hash and is invalid afterwards.
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        m_buffers.remove(socket);
        const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
        m_requests.append(path);
        if (m_silent)
            return;
        QByteArray response;
        // A redirect wins over a file stored under the same path.
        if (m_redirects.contains(path)) {
            response = "HTTP/1.1 302 Found\r\nLocation: " + m_redirects.value(path).toUtf8()
                       + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else if (m_files.contains(path)) {
            const QByteArray body = m_files.value(path);
            response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                       + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        } else {
            response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        // The headers go out at once and only the body is slowed, so the client knows the full
        // length early. With 16 bytes per tick, a 40-byte body leaves as 16, 16 and 8, and the
        // third tick closes the connection.
        if (path == m_trickled) {
            const int headerEnd = response.indexOf("\r\n\r\n") + 4;
            socket->write(response.left(headerEnd));
            // As a child of the socket, the timer dies with it, so no tick can write to a deleted
            // socket.
            auto *timer = new QTimer(socket);
            auto remaining = std::make_shared<QByteArray>(response.mid(headerEnd));
            const int bytes = m_trickleBytes;
            connect(timer, &QTimer::timeout, socket, [socket, timer, remaining, bytes] {
                socket->write(remaining->left(bytes));
                remaining->remove(0, bytes);
                if (remaining->isEmpty()) {
                    timer->stop();
                    socket->disconnectFromHost();
                }
            });
            timer->start(m_trickleMs);
            return;
        }
        socket->write(response);
        // Closing waits until the pending bytes are written, so the body is not cut short.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QString, QByteArray> m_files;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_open;
    QStringList m_requests;
    QHash<QString, QString> m_redirects;
    QString m_trickled;
    int m_trickleBytes = 16;
    int m_trickleMs = 50;
    bool m_silent = false;
};

struct KeyPair {
    QByteArray publicKey;
    QByteArray secretKey;
    QString publicKeyText() const { return release::toBase64(publicKey); }

    static KeyPair generate()
    {
        release::initCrypto();
        KeyPair keys;
        // libsodium writes through raw pointers, so both arrays need their full size beforehand.
        keys.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        keys.secretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char *>(keys.publicKey.data()),
                            reinterpret_cast<unsigned char *>(keys.secretKey.data()));
        return keys;
    }
};

struct ArchiveEntry {
    enum Kind { File, Folder, Symlink, Hardlink, Fifo, CharDevice };
    Kind kind = File;
    QString path;
    QByteArray data;  // contents of a file
    QString target;   // of a link
    int perm = -1;    // mode bits; -1: the usual ones of the kind
    qint64 zeros = 0; // a file of this many zero bytes instead of `data`
};

// Lets entries travel in a QVariant, as the columns of a data-driven Qt test require.
Q_DECLARE_METATYPE(ArchiveEntry)

enum class ArchiveFormat { TarGz, Zip };

// Writes the entries in list order, with paths and link targets passed on as given, so a test can
// describe unusual archives.
inline QByteArray buildArchive(const QList<ArchiveEntry> &entries, ArchiveFormat format = ArchiveFormat::TarGz)
{
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    if (format == ArchiveFormat::TarGz) {
        archive_write_add_filter_gzip(writer.get());
        archive_write_set_format_pax_restricted(writer.get());
    } else {
        archive_write_set_format_zip(writer.get());
    }
    // Fixed 1 MiB of output space: the finished, compressed archive has to fit. Long runs of zeros
    // shrink enough to stand for much larger files.
    QByteArray buffer(1 << 20, '\0');
    size_t used = 0;
    archive_write_open_memory(writer.get(), buffer.data(), size_t(buffer.size()), &used);
    for (const ArchiveEntry &e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.toUtf8().constData());
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
#ifdef Q_OS_UNIX
        // Owned by whoever unpacks it, so that nothing but the unpacking
        // code itself stands between a mode bit and the disk.
        archive_entry_set_uid(entry.get(), getuid());
        archive_entry_set_gid(entry.get(), getgid());
#endif
        switch (e.kind) {
        case ArchiveEntry::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            // The size belongs to the header, so it is settled before any data is written; `zeros`
            // takes precedence over `data`.
            archive_entry_set_size(entry.get(), e.zeros > 0 ? e.zeros : e.data.size());
            break;
        case ArchiveEntry::Fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            archive_entry_set_perm(entry.get(), 0644);
            break;
        case ArchiveEntry::CharDevice:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            archive_entry_set_perm(entry.get(), 0666);
            archive_entry_set_rdevmajor(entry.get(), 1);
            archive_entry_set_rdevminor(entry.get(), 3);
            break;
        case ArchiveEntry::Folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
            break;
        case ArchiveEntry::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_set_symlink(entry.get(), e.target.toUtf8().constData());
            break;
        case ArchiveEntry::Hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            // A hard link is a regular entry naming another path, and carries no contents of its
            // own.
            archive_entry_set_hardlink(entry.get(), e.target.toUtf8().constData());
            break;
        }
        // Comes after the switch so that it replaces the kind's default. Zero counts as a real
        // mode; only negative values keep the default.
        if (e.perm >= 0)
            archive_entry_set_perm(entry.get(), mode_t(e.perm));
        archive_write_header(writer.get(), entry.get());
        if (e.kind == ArchiveEntry::File && e.zeros > 0) {
            // Writes in 64 KiB blocks to avoid holding the whole file in memory: 100000 zeros go
            // out as 65536 and then 34464.
            const QByteArray block(1 << 16, '\0');
            for (qint64 left = e.zeros; left > 0; left -= block.size())
                archive_write_data(writer.get(), block.constData(), size_t(qMin<qint64>(left, block.size())));
        } else if (e.kind == ArchiveEntry::File && !e.data.isEmpty()) {
            archive_write_data(writer.get(), e.data.constData(), size_t(e.data.size()));
        }
    }
    // Closing flushes the compressor and writes the archive's ending, so `used` is final only
    // after this.
    archive_write_close(writer.get());
    buffer.truncate(int(used));
    return buffer;
}

inline ReleaseManifest manifestFor(const QString &name, const QString &version, const QString &package,
                                   const QByteArray &packageBytes, const QString &channel = QStringLiteral("stable"))
{
    ReleaseManifest manifest;
    manifest.name = name;
    manifest.version = version;
    manifest.channel = channel;
    manifest.package = package;
    // Size and hash both come from the given bytes. publish does not compare them with what it
    // serves, so a test can pass it different bytes to get a mismatch.
    manifest.size = packageBytes.size();
    manifest.sha256 = release::sha256(packageBytes);
    return manifest;
}

// Publishes a release the way sign_release lays it out:
// <prefix><name>/<channel>/{release.json, release.json.sig, <package>}.
inline void publish(HttpTestServer &server, const QString &prefix, const ReleaseManifest &manifest,
                    const QByteArray &packageBytes, const KeyPair &keys)
{
    // The prefix needs its own slashes: "/dl/" with name "app" and channel "stable" gives
    // "/dl/app/stable/".
    const QString folder = prefix + manifest.name + QLatin1Char('/') + manifest.channel + QLatin1Char('/');
    // Serialised once, so that the signature covers exactly the bytes being served.
    const QByteArray json = manifest.toJson();
    server.put(folder + QLatin1String(release::ManifestFile), json);
    server.put(folder + QLatin1String(release::SignatureFile), release::signManifest(json, keys.secretKey));
    server.put(folder + manifest.package, packageBytes);
}

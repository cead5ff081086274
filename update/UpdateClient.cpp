/*
 * Finds a newer signed release on the configured servers, downloads its package and installs it
 * over the program. Constructing an UpdateClient already fetches and verifies a manifest;
 * updateCheck() weighs it against the running version and hands out an UpdateHandle for a newer
 * one. On that handle download() must succeed before extractAndRestart() will do anything.
 * Failures are reported by return value, with the reason kept in m_error.
 */
#include "UpdateClient.h"

#include "HttpFetch.h"
#include "PackageInstaller.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <sodium.h>

namespace {

// A manifest and its signature are a few hundred bytes; anything larger is
// not one.
constexpr qint64 MaxManifestBytes = 64 * 1024;
// A 64-byte signature is 86 characters of unpadded Base64, so this leaves ample room for it and
// its newline.
constexpr qint64 MaxSignatureBytes = 1024;
constexpr int MaxDownloadTries = 3;

bool isPathSegment(const QString &text)
{
    // The text is parsed as part of a URL, where '?' would begin a query, '#' a fragment and '%'
    // an escape.
    return release::isPlainFileName(text) && !text.contains(QLatin1Char('?')) && !text.contains(QLatin1Char('#'))
           && !text.contains(QLatin1Char('%'));
}

QUrl folderUrl(const QString &endpoint, const QString &name, const QString &channel)
{
    QString base = endpoint;
    // resolved() replaces whatever follows the last slash. With base path "/updates", the relative
    // "a/b/" would give "/a/b/"; with "/updates/" it gives "/updates/a/b/".
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return QUrl(base).resolved(QUrl(name + QLatin1Char('/') + channel + QLatin1Char('/')));
}

} // namespace

QString UpdateEnvironment::resolvedDownloadDir() const
{
    if (!downloadDir.isEmpty())
        return downloadDir;
    // An empty result makes download() stop before it writes anything.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Without a per-user folder there is nowhere to keep a download; never
    // fall back to the current folder.
    return data.isEmpty() ? QString() : QDir(data).filePath(QStringLiteral("updates"));
}

QString UpdateEnvironment::resolvedInstallDir() const
{
    return installDir.isEmpty() ? QCoreApplication::applicationDirPath() : installDir;
}

bool restartProgram()
{
    const QString program = QCoreApplication::applicationFilePath();
    // The new process is started before this one is told to end, so a failed start leaves the user
    // with a running program. The first argument is the program's own name and is dropped.
    if (program.isEmpty()
        || !QProcess::startDetached(program, QCoreApplication::arguments().mid(1), QDir::currentPath()))
        return false;
    // This only asks the event loop to finish; the function still returns and its callers run on.
    QCoreApplication::exit(0);
    return true;
}

UpdateClient::UpdateClient(const UpdateConfig &config, const QString &name, const QString &channel,
                           UpdateEnvironment environment)
    : m_config(config)
    , m_environment(std::move(environment))
    , m_network(std::make_shared<QNetworkAccessManager>())
{
    fetchRelease(name, channel);
}

UpdateClient::~UpdateClient() = default;

void UpdateClient::fetchRelease(const QString &name, const QString &channel)
{
    // Recorded before anything can fail, so updateCheck() for the same pair reports the stored
    // error instead of asking the servers again.
    m_name = name;
    m_channel = channel;
    // A release from an earlier fetch must not survive a failed one, or it would be offered under
    // the new name.
    m_release.reset();
    m_error.clear();
    if (!isPathSegment(name) || !isPathSegment(channel)) {
        m_error = QStringLiteral("invalid product name or channel");
        return;
    }
    // Checked before any request, since no manifest could be verified without it. fromBase64()
    // returns empty for anything but exactly 32 bytes.
    const QByteArray publicKey = release::fromBase64(m_config.publicKey.toLatin1(), release::PublicKeyBytes);
    if (publicKey.isEmpty()) {
        m_error = QStringLiteral("public key of %1 invalid").arg(m_config.applicationName);
        return;
    }
    if (m_config.endpoints.isEmpty()) {
        m_error = QStringLiteral("no update server configured");
        return;
    }
    QStringList failures;
    // Servers are asked in the configured order and the first verified manifest ends the search,
    // even if a later server has a newer one. Any failure only adds its reason and moves on to the
    // next.
    for (const QString &endpoint : m_config.endpoints) {
        // A cancelled check asks no further server.
        if (m_environment.cancelled && m_environment.cancelled()) {
            failures << QStringLiteral("check cancelled");
            break;
        }
        const QUrl folder = folderUrl(endpoint, name, channel);
        const bool http = folder.scheme() == QLatin1String("https") || folder.scheme() == QLatin1String("http");
        if (!folder.isValid() || !http) {
            failures << QStringLiteral("%1: invalid address").arg(endpoint);
            continue;
        }
        const QUrl manifestUrl = folder.resolved(QUrl(QLatin1String(release::ManifestFile)));
        const FetchResult manifest =
            fetchUrl(*m_network, manifestUrl, FetchLimits{m_config.httpTimeoutMs, 0, MaxManifestBytes, m_environment.cancelled});
        if (!manifest.ok) {
            failures << QStringLiteral("%1: %2").arg(manifestUrl.toString(), manifest.error);
            continue;
        }
        // Taken from the same folder as the manifest: a signature covers the exact bytes it was
        // made for, so the two are not mixed between servers.
        const QUrl signatureUrl = folder.resolved(QUrl(QLatin1String(release::SignatureFile)));
        const FetchResult signature =
            fetchUrl(*m_network, signatureUrl, FetchLimits{m_config.httpTimeoutMs, 0, MaxSignatureBytes, m_environment.cancelled});
        if (!signature.ok) {
            failures << QStringLiteral("%1: %2").arg(signatureUrl.toString(), signature.error);
            continue;
        }
        release::Verified verified = release::verifyManifest(manifest.body, signature.body, publicKey);
        if (!verified.manifest) {
            failures << QStringLiteral("%1: %2").arg(manifestUrl.toString(), verified.error);
            continue;
        }
        m_release = std::move(verified.manifest);
        // Kept so that the package is fetched from the server whose manifest was accepted.
        m_releaseFolder = folder;
        return;
    }
    m_error = failures.join(QStringLiteral("; "));
}

std::unique_ptr<UpdateHandle> UpdateClient::updateCheck(const QString &name, const QString &version,
                                                        const QString &channel)
{
    // The usual call asks for the pair given to the constructor and reuses its result without
    // another request.
    if (name != m_name || channel != m_channel)
        fetchRelease(name, channel);
    // m_error still holds the reason left by fetchRelease().
    if (!m_release)
        return nullptr;
    // A correctly signed manifest meant for another product or channel is
    // never installed in place of this one.
    if (m_release->name != name || m_release->channel != channel) {
        m_error = QStringLiteral("signed release is for %1/%2, not %3/%4")
                      .arg(m_release->name, m_release->channel, name, channel);
        return nullptr;
    }
    const std::optional<int> order = release::compareVersions(m_release->version, version);
    if (!order) {
        m_error = QStringLiteral("running version '%1' invalid").arg(version);
        return nullptr;
    }
    m_error.clear();
    // A null result with an empty error means there is nothing newer, as opposed to a failure.
    // Parts compare as numbers, so a signed 1.9.0 is not offered to a running 1.10.0.
    if (*order <= 0)
        return nullptr;
    // Set as a path so that a '?' or '#' in the signed name stays part of it.
    QUrl packageUrl = m_releaseFolder;
    // The folder's path ends in a slash, put there by folderUrl(), so the file name can simply be
    // appended.
    packageUrl.setPath(m_releaseFolder.path() + m_release->package);
    // The handle gets its own copy of the release and a share in the network manager, so it does
    // not depend on the client staying alive.
    return std::unique_ptr<UpdateHandle>(
        new UpdateHandle(*m_release, version, packageUrl, m_config, m_environment, m_network));
}

UpdateHandle::UpdateHandle(ReleaseManifest release, QString currentVersion, QUrl packageUrl, UpdateConfig config,
                           UpdateEnvironment environment, std::shared_ptr<QNetworkAccessManager> network)
    : m_release(std::move(release))
    , m_currentVersion(std::move(currentVersion))
    , m_packageUrl(std::move(packageUrl))
    , m_config(std::move(config))
    , m_environment(std::move(environment))
    , m_network(std::move(network))
{
}

QString UpdateHandle::packagePath() const
{
    return QDir(m_environment.resolvedDownloadDir()).filePath(m_release.package);
}

// Each try may lose up to one time-out to a stall before it is given up, and
// the bytes themselves must come at no less than the slowest rate waited for.
qint64 UpdateHandle::downloadDeadlineMs() const
{
    // At least 1, because the rate divides below.
    const qint64 rate = qMax(1, m_config.minimumDownloadRate);
    // The division rounds up. With 3 tries, a 10000 ms time-out, 30000000 bytes and a rate of
    // 100000 bytes per second, this is 30000 + 300000 = 330000 ms.
    return downloadTries() * qint64(m_config.httpTimeoutMs) + (m_release.size * 1000 + rate - 1) / rate;
}

int UpdateHandle::downloadTries() const
{
    // A configured 0 or negative number still gives one try, and 10 gives 3.
    return qBound(1, m_config.downloadRetries, MaxDownloadTries);
}

bool UpdateHandle::download(const Progress &progress)
{
    // Cleared first, so that a failed repeat cannot leave extractAndRestart() relying on an
    // earlier success.
    m_downloaded = false;
    m_error.clear();
    const QString folder = m_environment.resolvedDownloadDir();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        m_error = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    const int tries = downloadTries();
    const qint64 deadlineMs = downloadDeadlineMs();
    // One deadline covers all tries together; a slow first try leaves less time for the next.
    const QDeadlineTimer deadline(deadlineMs, Qt::PreciseTimer);
    QStringList failures;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        if (deadline.hasExpired()) {
            failures << QStringLiteral("no time left for try %1 within %2 ms").arg(attempt).arg(deadlineMs);
            break;
        }
        // QSaveFile writes to a temporary file and replaces the package path only on commit().
        // Each try starts with a new file, a new hash and a count of zero; nothing is resumed.
        QSaveFile file(packagePath());
        if (!file.open(QIODevice::WriteOnly)) {
            m_error = QStringLiteral("cannot write %1: %2").arg(packagePath(), file.errorString());
            return false;
        }
        crypto_hash_sha256_state hash;
        crypto_hash_sha256_init(&hash);
        qint64 received = 0;
        // Hashes each chunk as it arrives, so the package need not be held in memory or read back.
        // The result is false when the chunk was not written whole, as on a full disk.
        auto keep = [&](const QByteArray &chunk) {
            crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char *>(chunk.constData()),
                                      static_cast<unsigned long long>(chunk.size()));
            received += chunk.size();
            if (progress)
                progress(received, m_release.size);
            return file.write(chunk) == chunk.size();
        };
        if (progress)
            progress(0, m_release.size);
        // The try may use only what is left of the common deadline. At least 1 ms is passed, since
        // the time can run out after the test above. The signed size serves as the byte limit.
        const FetchResult fetched = fetchUrl(
            *m_network, m_packageUrl,
            FetchLimits{qMax<qint64>(1, deadline.remainingTime()), m_config.httpTimeoutMs, m_release.size,
                        m_environment.cancelled}, keep);
        QByteArray digest(release::Sha256Bytes, '\0');
        crypto_hash_sha256_final(&hash, reinterpret_cast<unsigned char *>(digest.data()));
        QString failure;
        // The order matters: an expired deadline is named before the general fetch error, size and
        // digest are judged only for a complete fetch, and commit() comes last, so that only bytes
        // matching the signed manifest reach the package path.
        if (!fetched.ok && deadline.hasExpired())
            failure = QStringLiteral("not complete within %1 ms, the limit for %2 bytes")
                          .arg(deadlineMs)
                          .arg(m_release.size);
        else if (!fetched.ok)
            failure = fetched.error;
        else if (received != m_release.size)
            failure = QStringLiteral("%1 bytes instead of %2").arg(received).arg(m_release.size);
        else if (digest != m_release.sha256)
            failure = QStringLiteral("SHA-256 does not match the signed manifest");
        else if (!file.commit())
            failure = QStringLiteral("cannot keep %1: %2").arg(packagePath(), file.errorString());
        if (failure.isEmpty()) {
            m_downloaded = true;
            return true;
        }
        // Drops the temporary file; a package kept from an earlier download stays where it was.
        file.cancelWriting();
        failures << QStringLiteral("try %1: %2").arg(attempt).arg(failure);
    }
    m_error = failures.join(QStringLiteral("; "));
    return false;
}

bool UpdateHandle::extractAndRestart()
{
    m_error.clear();
    // Set only by a download() whose size and digest matched and whose file was committed.
    if (!m_downloaded) {
        m_error = QStringLiteral("nothing downloaded");
        return false;
    }
    // The download folder belongs to the user, not to us: the bytes are read
    // once, checked again and then unpacked from memory, so what is installed
    // is what was verified.
    QFile file(packagePath());
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read %1: %2").arg(packagePath(), file.errorString());
        return false;
    }
    const QByteArray archive = file.readAll();
    file.close();
    // The size is compared first, so a file of the wrong length is refused without hashing it.
    if (archive.size() != m_release.size || release::sha256(archive) != m_release.sha256) {
        m_error = QStringLiteral("kept package no longer matches the signed manifest");
        return false;
    }
    // On failure installArchive() has already written its reason into m_error.
    if (!packageinstall::installArchive(archive, m_environment.resolvedInstallDir(), &m_error,
                                        m_environment.extractionLimits))
        return false;
    // The new files are in place by now, so a false result means that the release is installed
    // while the old program is still running.
    const bool restarted = m_environment.restart ? m_environment.restart() : restartProgram();
    if (!restarted)
        m_error = QStringLiteral("the new release could not be started");
    return restarted;
}

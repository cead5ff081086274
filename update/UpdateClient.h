#pragma once

#include "PackageInstaller.h"
#include "ReleaseManifest.h"
#include "UpdateProducts.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// Where the client keeps and puts things, and how it restarts the program.
// Empty fields take the program's own places.
struct UpdateEnvironment {
    QString downloadDir;  // default: <per-user data folder of the program>/updates
    QString installDir;   // default: the folder of the running program
    // Starts the new release and asks the running one to end; false when it
    // could not be started. Default: QProcess::startDetached of the program
    // with its arguments, then QCoreApplication::exit(0).
    std::function<bool()> restart;
    // True once the user has given up the check (Cancelar, or the About
    // closed): every request ends at once and no other server is asked.
    std::function<bool()> cancelled;
    // How much an installed release may put on disk.
    packageinstall::ExtractionLimits extractionLimits;

    QString resolvedDownloadDir() const;
    QString resolvedInstallDir() const;
};

bool restartProgram();

class UpdateHandle;

// The self-update client. Server layout, per configuration endpoint:
//   <endpoint>/<product name>/<channel>/release.json       the manifest
//   <endpoint>/<product name>/<channel>/release.json.sig   its Ed25519 signature
//   <endpoint>/<product name>/<channel>/<package>          the archive it names
// All calls return once the server has answered, the configuration's HTTP
// time-out has passed or the environment's `cancelled` says so; meanwhile the
// calling (user-interface) thread runs a nested loop that takes user input.
class UpdateClient
{
public:
    // Fetches and verifies the release information of (name, channel) at once.
    UpdateClient(const UpdateConfig &config, const QString &name, const QString &channel,
                 UpdateEnvironment environment = {});
    ~UpdateClient();
    UpdateClient(const UpdateClient &) = delete;
    UpdateClient &operator=(const UpdateClient &) = delete;

    // A handle when the server offers a signed release of exactly this name
    // and channel whose version is strictly newer than `version`.
    std::unique_ptr<UpdateHandle> updateCheck(const QString &name, const QString &version, const QString &channel);

    // Why the last fetch or check gave nothing; empty when the server simply
    // had nothing newer.
    QString lastError() const { return m_error; }

private:
    void fetchRelease(const QString &name, const QString &channel);

    UpdateConfig m_config;
    UpdateEnvironment m_environment;
    std::shared_ptr<QNetworkAccessManager> m_network;
    QString m_name;
    QString m_channel;
    std::optional<ReleaseManifest> m_release;
    QUrl m_releaseFolder;
    QString m_error;
};

class UpdateHandle
{
public:
    // The running version as shown to the user ("1.0.0").
    QString currentVersion() const { return m_currentVersion; }
    QString latestVersion() const { return m_release.version; }
    const ReleaseManifest &release() const { return m_release; }

    // Bytes of the package received so far in the current try, and the
    // package's signed size; called with 0 when a try starts.
    using Progress = std::function<void(qint64 received, qint64 total)>;

    // Fetches the package (at most the configured number of tries) and keeps it
    // in the download folder only if its size and SHA-256 match the signed
    // manifest. All tries together end within downloadDeadlineMs().
    bool download(const Progress &progress = {});
    qint64 downloadDeadlineMs() const;
    int downloadTries() const;
    QString packagePath() const;

    // Checks the kept package again, installs it and restarts the program.
    // Returns false when any step fails; true once the restart is under way
    // (the running program then ends as soon as control is back in its loop).
    bool extractAndRestart();

    QString errorString() const { return m_error; }

private:
    friend class UpdateClient;
    UpdateHandle(ReleaseManifest release, QString currentVersion, QUrl packageUrl, UpdateConfig config,
                 UpdateEnvironment environment, std::shared_ptr<QNetworkAccessManager> network);

    ReleaseManifest m_release;
    QString m_currentVersion;
    QUrl m_packageUrl;
    UpdateConfig m_config;
    UpdateEnvironment m_environment;
    std::shared_ptr<QNetworkAccessManager> m_network;
    bool m_downloaded = false;
    QString m_error;
};

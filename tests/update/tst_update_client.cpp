#include "UpdateClient.h"

#include "PackageInstaller.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Prefix = QStringLiteral("/rele-tk4/");
const QString ManifestPath = QStringLiteral("/rele-tk4/Rele_TK4/stable/release.json");
const QString SignaturePath = QStringLiteral("/rele-tk4/Rele_TK4/stable/release.json.sig");
const QString PackagePath = QStringLiteral("/rele-tk4/Rele_TK4/stable/Rele_TK4-1.2.0.tar.gz");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QList<ArchiveEntry> goodRelease()
{
    return {
        {ArchiveEntry::File, QStringLiteral("Software_TK"), "new program", {}},
        {ArchiveEntry::Folder, QStringLiteral("lib"), {}, {}},
        {ArchiveEntry::File, QStringLiteral("lib/libtk.so.2"), "library", {}},
        {ArchiveEntry::Symlink, QStringLiteral("lib/libtk.so"), {}, QStringLiteral("libtk.so.2")},
        {ArchiveEntry::Symlink, QStringLiteral("current-lib"), {}, QStringLiteral("lib/libtk.so.2")},
    };
}

} // namespace

class TestUpdateClient : public QObject
{
    Q_OBJECT

private:
    UpdateConfig config(int timeoutMs = 5000) const
    {
        UpdateConfig c = Config_TK4();
        c.endpoints = QStringList{m_server->baseUrl() + Prefix.mid(1)};
        c.publicKey = m_keys.publicKeyText();
        c.httpTimeoutMs = timeoutMs;
        return c;
    }
    UpdateEnvironment environment()
    {
        UpdateEnvironment env;
        env.downloadDir = m_root->filePath(QStringLiteral("downloads"));
        env.installDir = installDir();
        env.restart = [this] {
            ++m_restarts;
            return true;
        };
        return env;
    }
    QString installDir() const { return m_root->filePath(QStringLiteral("install")); }
    QString outsideDir() const { return m_root->filePath(QStringLiteral("outside")); }

    std::unique_ptr<UpdateHandle> offerOf(const QByteArray &package, const QString &version = QStringLiteral("1.2.0"))
    {
        publish(*m_server, Prefix,
                manifestFor(QStringLiteral("Rele_TK4"), version, QStringLiteral("Rele_TK4-1.2.0.tar.gz"), package),
                package, m_keys);
        UpdateClient client(config(), QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        return client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable"));
    }

    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_root;
    KeyPair m_keys;
    int m_restarts = 0;

private slots:
    void initTestCase() { m_keys = KeyPair::generate(); }

    void init()
    {
        m_server = std::make_unique<HttpTestServer>();
        QVERIFY(m_server->port() != 0);
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(installDir()));
        QVERIFY(QDir().mkpath(outsideDir()));
        QVERIFY(writeAll(QDir(installDir()).filePath(QStringLiteral("Software_TK")), "old program"));
        QVERIFY(writeAll(QDir(installDir()).filePath(QLatin1String(packageinstall::InstalledMarker)), ""));
        m_restarts = 0;
    }

    void newerRelease_isDownloadedVerifiedInstalledAndRestarted_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("withLinks");
        QTest::newRow("tar.gz with links") << int(ArchiveFormat::TarGz) << true;
        QTest::newRow("zip") << int(ArchiveFormat::Zip) << false;
    }
    void newerRelease_isDownloadedVerifiedInstalledAndRestarted()
    {
        QFETCH(int, format);
        QFETCH(bool, withLinks);
        QList<ArchiveEntry> entries = goodRelease();
        if (!withLinks)
            entries = entries.mid(0, 3);
        const QByteArray package = buildArchive(entries, ArchiveFormat(format));

        const auto update = offerOf(package);
        QVERIFY(update);
        QCOMPARE(update->currentVersion(), QStringLiteral("1.0.0"));
        QCOMPARE(update->latestVersion(), QStringLiteral("1.2.0"));
        QVERIFY2(update->download(), qPrintable(update->errorString()));
        QCOMPARE(m_server->hits(PackagePath), 1);
        QCOMPARE(readAll(update->packagePath()), package);
        QCOMPARE(QFileInfo(update->packagePath()).absolutePath(), QDir(m_root->filePath("downloads")).absolutePath());

        QVERIFY2(update->extractAndRestart(), qPrintable(update->errorString()));
        QCOMPARE(m_restarts, 1);
        const QDir install(installDir());
        QCOMPARE(readAll(install.filePath("Software_TK")), QByteArray("new program"));
        QCOMPARE(readAll(install.filePath("lib/libtk.so.2")), QByteArray("library"));
        QVERIFY(packageinstall::isInstalledPackage(installDir()));
        QVERIFY(!install.exists(QLatin1String(packageinstall::StagingFolder)));
        if (withLinks) {
            QCOMPARE(QFileInfo(install.filePath("lib/libtk.so")).symLinkTarget(),
                     QFileInfo(install.filePath("lib/libtk.so.2")).absoluteFilePath());
            QCOMPARE(readAll(install.filePath("current-lib")), QByteArray("library"));
        }
    }

    void versionOrder_decidesTheOffer_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("available");
        QTest::addColumn<bool>("offered");
        QTest::newRow("newer minor is offered") << "1.0.0" << "1.2.0" << true;
        QTest::newRow("1.10.0 is newer than 1.9.0 (numbers, not text)") << "1.9.0" << "1.10.0" << true;
        QTest::newRow("1.9.0 is older than 1.10.0") << "1.10.0" << "1.9.0" << false;
        QTest::newRow("extra part makes it newer") << "1.0.0" << "1.0.0.1" << true;
        QTest::newRow("equal version is not offered") << "1.0.0" << "1.0.0" << false;
        QTest::newRow("1.0 equals 1.0.0") << "1.0.0" << "1.0" << false;
        QTest::newRow("older version is not offered") << "1.0.0" << "0.9.9" << false;
    }
    void versionOrder_decidesTheOffer()
    {
        QFETCH(QString, running);
        QFETCH(QString, available);
        QFETCH(bool, offered);
        const QByteArray package = buildArchive(goodRelease());
        publish(*m_server, Prefix,
                manifestFor(QStringLiteral("Rele_TK4"), available, QStringLiteral("p.tar.gz"), package), package,
                m_keys);
        UpdateClient client(config(), QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        const auto update = client.updateCheck(QStringLiteral("Rele_TK4"), running, QStringLiteral("stable"));
        QCOMPARE(bool(update), offered);
        QCOMPARE(client.lastError(), QString());
        QCOMPARE(m_server->hits(ManifestPath), 1);
    }

    void refusedReleaseInformation_offersNothing_data()
    {
        QTest::addColumn<QString>("manifest");   // what the server publishes
        QTest::addColumn<QString>("signature");  // how it is signed
        QTest::addColumn<QString>("reason");     // in the client's error
        const QString good = QStringLiteral("good");
        QTest::newRow("manifest changed after signing") << "tampered" << "key" << "signature does not verify";
        QTest::newRow("signed with another key") << good << "other key" << "signature does not verify";
        QTest::newRow("no signature published") << good << "none" << "release.json.sig";
        QTest::newRow("signature not Base64") << good << "garbage" << "signature malformed";
        QTest::newRow("signature too short") << good << "short" << "signature malformed";
        QTest::newRow("signed text that is not JSON") << "not json" << "key" << "not a JSON object";
        QTest::newRow("signed manifest without hash") << "no hash" << "key" << "sha256";
        QTest::newRow("signed manifest with text version") << "text version" << "key" << "version";
        QTest::newRow("signed package name with a path") << "package path" << "key" << "package name";
        QTest::newRow("signed release of another product") << "other product" << "key" << "Rele_TK3/stable";
        QTest::newRow("signed release of another channel") << "other channel" << "key" << "Rele_TK4/beta";
    }
    void refusedReleaseInformation_offersNothing()
    {
        QFETCH(QString, manifest);
        QFETCH(QString, signature);
        QFETCH(QString, reason);
        const QByteArray package = buildArchive(goodRelease());
        ReleaseManifest release =
            manifestFor(QStringLiteral("Rele_TK4"), QStringLiteral("2.0.0"), QStringLiteral("p.tar.gz"), package);
        if (manifest == "other product")
            release.name = QStringLiteral("Rele_TK3");
        if (manifest == "other channel")
            release.channel = QStringLiteral("beta");
        if (manifest == "text version")
            release.version = QStringLiteral("2.0.0-rc1");
        if (manifest == "package path")
            release.package = QStringLiteral("../p.tar.gz");
        QByteArray json = release.toJson();
        if (manifest == "not json")
            json = "version 2.0.0";
        if (manifest == "no hash")
            json.replace("\"sha256\"", "\"sha1\"");

        QByteArray signatureFile;
        if (signature == "key" || signature == "garbage" || signature == "short")
            signatureFile = release::signManifest(json, m_keys.secretKey);
        else if (signature == "other key")
            signatureFile = release::signManifest(json, KeyPair::generate().secretKey);
        if (signature == "garbage")
            signatureFile = "not*a*signature";
        if (signature == "short")
            signatureFile.chop(10);
        if (manifest == "tampered")
            json.replace("2.0.0", "9.0.0");

        m_server->put(ManifestPath, json);
        if (signature != "none")
            m_server->put(SignaturePath, signatureFile);
        m_server->put(QStringLiteral("/rele-tk4/Rele_TK4/stable/p.tar.gz"), package);

        UpdateClient client(config(), QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        QVERIFY(!client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable")));
        QVERIFY2(client.lastError().contains(reason), qPrintable(client.lastError()));
        QCOMPARE(m_server->hits(QStringLiteral("/rele-tk4/Rele_TK4/stable/p.tar.gz")), 0);
    }

    void packageNotMatchingManifest_isRefusedAfterThreeTries_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("one byte altered") << "altered";
        QTest::newRow("bytes appended") << "longer";
        QTest::newRow("truncated") << "shorter";
        QTest::newRow("missing on the server") << "missing";
    }
    void packageNotMatchingManifest_isRefusedAfterThreeTries()
    {
        QFETCH(QString, change);
        const QByteArray package = buildArchive(goodRelease());
        const auto update = offerOf(package);
        QVERIFY(update);
        QByteArray served = package;
        if (change == "altered")
            served[served.size() / 2] = char(served[served.size() / 2] ^ 0x01);
        if (change == "longer")
            served += "trailing";
        if (change == "shorter")
            served.chop(1);
        if (change == "missing")
            m_server->remove(PackagePath);
        else
            m_server->put(PackagePath, served);

        QVERIFY(!update->download());
        QCOMPARE(m_server->hits(PackagePath), 3);
        QVERIFY(!QFileInfo::exists(update->packagePath()));
        QVERIFY(!update->extractAndRestart());
        QCOMPARE(m_restarts, 0);
        QCOMPARE(readAll(QDir(installDir()).filePath("Software_TK")), QByteArray("old program"));
    }

    void keptPackageSwappedAfterDownload_isNotInstalled()
    {
        const QByteArray package = buildArchive(goodRelease());
        const auto update = offerOf(package);
        QVERIFY(update && update->download());
        QVERIFY(writeAll(update->packagePath(), buildArchive({{ArchiveEntry::File, "Software_TK", "evil", {}}})));
        QVERIFY(!update->extractAndRestart());
        QCOMPARE(m_restarts, 0);
        QCOMPARE(readAll(QDir(installDir()).filePath("Software_TK")), QByteArray("old program"));
    }

    void unsafeArchive_isRefusedAndInstallFolderUntouched_data()
    {
        QTest::addColumn<QList<ArchiveEntry>>("entries");
        QTest::addColumn<QString>("reason");
        const ArchiveEntry update{ArchiveEntry::File, QStringLiteral("Software_TK"), "new program", {}};
        const QString outside = outsideDir();
        QTest::newRow("entry with ..")
            << QList<ArchiveEntry>{update, {ArchiveEntry::File, "../escaped.txt", "x", {}}} << "escaped.txt";
        QTest::newRow("entry climbing through a folder")
            << QList<ArchiveEntry>{update, {ArchiveEntry::File, "bin/../../../outside/escaped.txt", "x", {}}}
            << "escaped.txt";
        QTest::newRow("absolute entry")
            << QList<ArchiveEntry>{update, {ArchiveEntry::File, outside + "/absolute.txt", "x", {}}} << "absolute.txt";
        QTest::newRow("link to an absolute path")
            << QList<ArchiveEntry>{update, {ArchiveEntry::Symlink, "data", {}, outside}} << "link data";
        QTest::newRow("link climbing out")
            << QList<ArchiveEntry>{update, {ArchiveEntry::Symlink, "data", {}, "../../outside"}} << "link data";
        QTest::newRow("file written through a link")
            << QList<ArchiveEntry>{update,
                                   {ArchiveEntry::Symlink, "data", {}, "../../outside"},
                                   {ArchiveEntry::File, "data/escaped.txt", "x", {}}}
            << "link data";
        QTest::newRow("chained links that each look harmless")
            << QList<ArchiveEntry>{update,
                                   {ArchiveEntry::Folder, "sub", {}, {}},
                                   {ArchiveEntry::Symlink, "sub/up", {}, ".."},
                                   {ArchiveEntry::Symlink, "away", {}, "sub/up/.."}}
            << "link away";
        QTest::newRow("hard link to a system file")
            << QList<ArchiveEntry>{update, {ArchiveEntry::Hardlink, "passwd", {}, "/etc/passwd"}} << "passwd";
    }
    void unsafeArchive_isRefusedAndInstallFolderUntouched()
    {
        QFETCH(QList<ArchiveEntry>, entries);
        QFETCH(QString, reason);
        const QByteArray package = buildArchive(entries);
        const auto update = offerOf(package);
        QVERIFY(update);
        QVERIFY2(update->download(), qPrintable(update->errorString()));

        QVERIFY(!update->extractAndRestart());
        QVERIFY2(update->errorString().contains(reason), qPrintable(update->errorString()));
        QCOMPARE(m_restarts, 0);
        const QDir install(installDir());
        QCOMPARE(readAll(install.filePath("Software_TK")), QByteArray("old program"));
        QCOMPARE(install.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList({QString::fromLatin1(packageinstall::InstalledMarker), QStringLiteral("Software_TK")}));
        QCOMPARE(QDir(outsideDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(QDir(m_root->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"downloads", "install", "outside"}));
    }

    void serverDown_offersNothing()
    {
        quint16 closedPort;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        UpdateConfig c = config();
        c.endpoints = QStringList{QStringLiteral("http://127.0.0.1:%1/rele-tk4/").arg(closedPort)};
        UpdateClient client(c, QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        QVERIFY(!client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable")));
        QVERIFY2(client.lastError().contains(QStringLiteral("refused")), qPrintable(client.lastError()));
    }

    void silentServer_isGivenUpAfterTheTimeOut()
    {
        m_server->setSilent(true);
        UpdateClient client(config(300), QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        QVERIFY(!client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable")));
        QVERIFY2(client.lastError().contains(QStringLiteral("no complete answer within 300 ms")),
                 qPrintable(client.lastError()));
        QCOMPARE(m_server->hits(ManifestPath), 1);
    }

    // A server that keeps the manifest coming slowly must not hold the
    // windows past the time-out; a package that keeps flowing may take longer.
    void slowManifest_isGivenUpAfterTheTimeOut_slowPackageIsNot()
    {
        const QByteArray package = buildArchive(goodRelease());
        QVERIFY(package.size() > 16 * 300 / 50);
        publish(*m_server, Prefix,
                manifestFor(QStringLiteral("Rele_TK4"), "1.2.0", QStringLiteral("Rele_TK4-1.2.0.tar.gz"), package),
                package, m_keys);
        m_server->setTrickled(ManifestPath);
        {
            UpdateClient client(config(300), QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
            QVERIFY(!client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable")));
            QVERIFY2(client.lastError().contains(QStringLiteral("no complete answer within 300 ms")),
                     qPrintable(client.lastError()));
        }
        m_server->setTrickled(PackagePath);
        UpdateClient client(config(300), QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        const auto update =
            client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable"));
        QVERIFY(update);
        QVERIFY2(update->download(), qPrintable(update->errorString()));
        QCOMPARE(m_server->hits(PackagePath), 1);
    }

    void silentPackageServer_failsTheDownloadAfterThreeTries()
    {
        const QByteArray package = buildArchive(goodRelease());
        publish(*m_server, Prefix,
                manifestFor(QStringLiteral("Rele_TK4"), "1.2.0", QStringLiteral("Rele_TK4-1.2.0.tar.gz"), package),
                package, m_keys);
        UpdateClient client(config(300), QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        const auto update =
            client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable"));
        QVERIFY(update);
        m_server->setSilent(true);
        QVERIFY(!update->download());
        QCOMPARE(m_server->hits(PackagePath), 3);
        QVERIFY(update->errorString().contains(QStringLiteral("nothing received for 300 ms")));
    }

    void secondEndpoint_isUsedWhenTheFirstFails()
    {
        const QByteArray package = buildArchive(goodRelease());
        publish(*m_server, Prefix,
                manifestFor(QStringLiteral("Rele_TK4"), "1.2.0", QStringLiteral("Rele_TK4-1.2.0.tar.gz"), package),
                package, m_keys);
        UpdateConfig c = config();
        c.endpoints.prepend(m_server->baseUrl() + QStringLiteral("nowhere/"));
        UpdateClient client(c, QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        QVERIFY(client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable")));
    }

    void releaseSignedBySignReleaseTool_isAcceptedAndInstalled()
    {
        const QString work = m_root->filePath(QStringLiteral("release"));
        QVERIFY(QDir().mkpath(work));
        const QString secret = QDir(work).filePath(QStringLiteral("rele_tk4.key"));
        const QString packageFile = QDir(work).filePath(QStringLiteral("Rele_TK4-1.3.0.tar.gz"));
        const QByteArray package = buildArchive(goodRelease());
        QVERIFY(writeAll(packageFile, package));
        const QString published = QDir(work).filePath(QStringLiteral("site/Rele_TK4/stable"));

        auto run = [](const QStringList &args, QByteArray *out) {
            QProcess tool;
            tool.start(QStringLiteral(SIGN_RELEASE_PATH), args);
            if (!tool.waitForFinished(10000)) {
                tool.kill();
                tool.waitForFinished(1000);
                return false;
            }
            *out = tool.readAllStandardOutput();
            return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
        };
        QByteArray publicKey;
        QVERIFY(run({"keygen", secret}, &publicKey));
        publicKey = publicKey.trimmed();
        QCOMPARE(publicKey.size(), 43);
        QVERIFY(QFileInfo(secret).permissions() & QFileDevice::ReadOwner);
        QVERIFY(!(QFileInfo(secret).permissions() & QFileDevice::ReadOther));
        QByteArray output;
        QVERIFY(!run({"keygen", secret}, &output));  // never overwrites a key
        QVERIFY(run({"sign", secret, "Rele_TK4", "1.3.0", "stable", packageFile, published}, &output));
        QVERIFY(run({"verify", QString::fromLatin1(publicKey), published}, &output));

        for (const QString &file : {QStringLiteral("release.json"), QStringLiteral("release.json.sig"),
                                    QStringLiteral("Rele_TK4-1.3.0.tar.gz")})
            m_server->put(QStringLiteral("/rele-tk4/Rele_TK4/stable/") + file, readAll(QDir(published).filePath(file)));
        UpdateConfig c = config();
        c.publicKey = QString::fromLatin1(publicKey);
        UpdateClient client(c, QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        const auto update =
            client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable"));
        QVERIFY2(update, qPrintable(client.lastError()));
        QCOMPARE(update->latestVersion(), QStringLiteral("1.3.0"));
        QVERIFY2(update->download() && update->extractAndRestart(), qPrintable(update->errorString()));
        QCOMPARE(readAll(QDir(installDir()).filePath("Software_TK")), QByteArray("new program"));
    }

    void builtInConfigurations_carryTheirProductsAndValidKeys()
    {
        QVERIFY(Rele_TK9().config == Rele_TK4().config);
        for (const ProductIdentity *product : {&Software_TK(), &Rele_TK3(), &Rele_TK4(), &Rele_TK9()}) {
            const UpdateConfig &c = product->config();
            QCOMPARE(product->version, QStringLiteral("1.0.0"));
            QCOMPARE(product->channel, QStringLiteral("stable"));
            QCOMPARE(c.companyName, QStringLiteral("Termova"));
            QCOMPARE(c.httpTimeoutMs, 30000);
            QCOMPARE(c.downloadRetries, 3);
            QCOMPARE(c.endpoints.size(), 1);
            QCOMPARE(c.publicKey.size(), 43);
            QCOMPARE(release::fromBase64(c.publicKey.toLatin1(), release::PublicKeyBytes).size(), 32);
        }
        QCOMPARE(Config_TK().applicationName, QStringLiteral("Software_TK"));
        QCOMPARE(Config_TK3().applicationName, QStringLiteral("Rele_TK3"));
        QCOMPARE(Config_TK4().applicationName, QStringLiteral("Rele_TK4"));
    }
};

QTEST_GUILESS_MAIN(TestUpdateClient)
#include "tst_update_client.moc"

/*
 * Takes UpdateClient through the whole update against a local HTTP server: check for a release,
 * download the package, unpack it and restart, with one group of tests for each way a step must
 * refuse. Most tests publish signed files, get an UpdateHandle from updateCheck(), and call
 * download() and then extractAndRestart() on it; a null handle means there is no offer and
 * lastError() tells whether that was a failure. Each row starts with a new server and folder tree
 * from init(), so hit counts and folder listings can be compared exactly. On Linux the process
 * also counts changes of the current folder, which unpacking must not cause.
 */
#include "UpdateClient.h"

#include "HttpFetch.h"
#include "PackageInstaller.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

// Every change of the current folder in this process, the unpacking
// library's included: these definitions come before the C library's for
// every shared library loaded, so a change made and undone within one
// extraction is counted too.
namespace {
// Atomic, so that calls from several threads are each counted.
std::atomic<int> s_currentFolderChanges{0};
}
// Counts the call, even one that then fails, and passes it on. RTLD_NEXT finds the next definition
// after this one; calling chdir by name here would recurse without end. The lookup is done once
// and kept.
extern "C" int chdir(const char *path) noexcept
{
    ++s_currentFolderChanges;
    using Chdir = int (*)(const char *);
    static const auto next = reinterpret_cast<Chdir>(dlsym(RTLD_NEXT, "chdir"));
    return next(path);
}
// Code that leaves a folder and comes back often returns through an open descriptor, so this call
// has to be watched as well as chdir.
extern "C" int fchdir(int fd) noexcept
{
    ++s_currentFolderChanges;
    using Fchdir = int (*)(int);
    static const auto next = reinterpret_cast<Fchdir>(dlsym(RTLD_NEXT, "fchdir"));
    return next(fd);
}
#define TK_WATCHES_CURRENT_FOLDER 1
#endif

namespace {

// Where the calls cannot be watched this stays 0. Comparisons of before and after then hold
// without proving anything, and the checks of QDir::currentPath() are what remains.
int currentFolderChanges()
{
#ifdef TK_WATCHES_CURRENT_FOLDER
    return s_currentFolderChanges;
#else
    return 0;
#endif
}

// Begins and ends with a slash. config() drops the first one, because baseUrl() already ends in a
// slash.
const QString Prefix = QStringLiteral("/rele-tk4/");
// The layout the client builds from its endpoint: product, then channel, then file name. These
// paths are written out here, so a change of the layout in the client makes the tests fail.
const QString ManifestPath = QStringLiteral("/rele-tk4/Rele_TK4/stable/release.json");
const QString SignaturePath = QStringLiteral("/rele-tk4/Rele_TK4/stable/release.json.sig");
const QString PackagePath = QStringLiteral("/rele-tk4/Rele_TK4/stable/Rele_TK4-1.2.0.tar.gz");

// Gives empty content for a missing file as well, so compare the result with non-empty text only.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if the full content was taken; empty content succeeds, as the marker file needs.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Changes the entry paths but not the link targets. A relative target counts from the folder of
// its link, so "./lib/libtk.so" still points correctly to "libtk.so.2".
QList<ArchiveEntry> withPrefix(QList<ArchiveEntry> entries, const QString &prefix)
{
    for (ArchiveEntry &e : entries)
        e.path.prepend(prefix);
    return entries;
}

// The order matters: the folder comes before the file inside it, and the two links come last so
// that a test can drop them by keeping the first three entries. One link stays within its folder,
// the other leads from the top into lib.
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

// Needed to carry the limits in a test data column.
Q_DECLARE_METATYPE(packageinstall::ExtractionLimits)

class TestUpdateClient : public QObject
{
    Q_OBJECT

private:
    // Starts from the built-in TK4 configuration and replaces what a test has to control. The
    // number of download tries is left as built in, which is where the three hits expected further
    // down come from.
    UpdateConfig config(int timeoutMs = 5000, int minimumRate = Config_TK4().minimumDownloadRate) const
    {
        UpdateConfig c = Config_TK4();
        c.endpoints = QStringList{m_server->baseUrl() + Prefix.mid(1)};
        c.publicKey = m_keys.publicKeyText();
        c.httpTimeoutMs = timeoutMs;
        c.minimumDownloadRate = minimumRate;
        return c;
    }
    // The restart is counted and reported as successful, so the process lives on to inspect the
    // result. The extraction limits keep their defaults unless a test sets them.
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
    // Lies beside the install folder and starts empty, so a file that an archive manages to write
    // past its own folder would show up here.
    QString outsideDir() const { return m_root->filePath(QStringLiteral("outside")); }

    // Publishes the package as a signed release and returns the offer to a program running 1.0.0.
    // The client is a local object, so the handle is used after the client is gone. The file name
    // stays at 1.2.0 even if another version is passed.
    std::unique_ptr<UpdateHandle> offerOf(const QByteArray &package, const QString &version = QStringLiteral("1.2.0"),
                                          const packageinstall::ExtractionLimits &limits = {})
    {
        publish(*m_server, Prefix,
                manifestFor(QStringLiteral("Rele_TK4"), version, QStringLiteral("Rele_TK4-1.2.0.tar.gz"), package),
                package, m_keys);
        UpdateEnvironment env = environment();
        env.extractionLimits = limits;
        UpdateClient client(config(), QStringLiteral("Rele_TK4"), QStringLiteral("stable"), env);
        return client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable"));
    }

    // Pointers, so that init() can start each row with a new server and a new folder tree.
    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_root;
    KeyPair m_keys;
    int m_restarts = 0;

private slots:
    void initTestCase()
    {
        m_keys = KeyPair::generate();
#ifdef TK_WATCHES_CURRENT_FOLDER
        // The watch must see a change made from inside Qt's own library, or
        // the checks that count on it would prove nothing.
        const int before = currentFolderChanges();
        // Setting the current folder to itself makes a real system call without moving the
        // process.
        QVERIFY(QDir::setCurrent(QDir::currentPath()));
        QVERIFY(currentFolderChanges() > before);
#endif
    }

    // Runs before each data row. The marker file makes the install folder count as an installed
    // package, and the old program gives later checks something to find unchanged.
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

    // The format travels as an int and is cast back in the test, because no meta type is declared
    // for ArchiveFormat here.
    void newerRelease_isDownloadedVerifiedInstalledAndRestarted_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("withLinks");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("tar.gz with links") << int(ArchiveFormat::TarGz) << true << QString();
        QTest::newRow("zip") << int(ArchiveFormat::Zip) << false << QString();
        // What `tar -C <install folder> -czf <package> .` writes.
        QTest::newRow("tar.gz of the install folder's '.'")
            << int(ArchiveFormat::TarGz) << true << QStringLiteral("./");
    }
    void newerRelease_isDownloadedVerifiedInstalledAndRestarted()
    {
        QFETCH(int, format);
        QFETCH(bool, withLinks);
        QFETCH(QString, prefix);
        QList<ArchiveEntry> entries = goodRelease();
        // Keeps the program, the folder and the library, and drops the two links at the end of the
        // list.
        if (!withLinks)
            entries = entries.mid(0, 3);
        const QByteArray package = buildArchive(withPrefix(entries, prefix), ArchiveFormat(format));

        const auto update = offerOf(package);
        QVERIFY(update);
        QCOMPARE(update->currentVersion(), QStringLiteral("1.0.0"));
        QCOMPARE(update->latestVersion(), QStringLiteral("1.2.0"));
        QVERIFY2(update->download(), qPrintable(update->errorString()));
        QCOMPARE(m_server->hits(PackagePath), 1);
        // The kept file must match byte for byte, since extractAndRestart() works from this file
        // later.
        QCOMPARE(readAll(update->packagePath()), package);
        QCOMPARE(QFileInfo(update->packagePath()).absolutePath(), QDir(m_root->filePath("downloads")).absolutePath());

        const QString currentFolder = QDir::currentPath();
        // Taken just before unpacking, so that changes made by earlier steps do not count.
        const int changes = currentFolderChanges();
        QVERIFY2(update->extractAndRestart(), qPrintable(update->errorString()));
        QCOMPARE(currentFolderChanges(), changes);
        // Comparing the path alone would miss a change that was undone again; the counter above
        // catches that.
        QCOMPARE(QDir::currentPath(), currentFolder);
        QCOMPARE(m_restarts, 1);
        const QDir install(installDir());
        QCOMPARE(readAll(install.filePath("Software_TK")), QByteArray("new program"));
        QCOMPARE(readAll(install.filePath("lib/libtk.so.2")), QByteArray("library"));
        // The marker is not part of the package, so it has to survive the installation. Without it
        // the next update would find a folder that no longer counts as installed.
        QVERIFY(packageinstall::isInstalledPackage(installDir()));
        QVERIFY(!install.exists(QLatin1String(packageinstall::StagingFolder)));
        if (withLinks) {
            // symLinkTarget() gives an absolute path even for a relative link, so it is compared
            // with the absolute path of the library.
            QCOMPARE(QFileInfo(install.filePath("lib/libtk.so")).symLinkTarget(),
                     QFileInfo(install.filePath("lib/libtk.so.2")).absoluteFilePath());
            // Reads through the link, which shows that it leads to the file and not just that it
            // exists.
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
        // Having nothing newer is a normal answer. The error stays empty in the rows without an
        // offer too, which is how a caller tells this case from a failed check.
        QCOMPARE(client.lastError(), QString());
        QCOMPARE(m_server->hits(ManifestPath), 1);
    }

    // The first two columns combine a manifest with a way of signing it. Most rows use a correct
    // signature, so the refusal has to come from checking the content and not from the key.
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
        QTest::newRow("signed package above 128 MiB") << "huge package" << "key" << "above the limit";
    }
    void refusedReleaseInformation_offersNothing()
    {
        QFETCH(QString, manifest);
        QFETCH(QString, signature);
        QFETCH(QString, reason);
        const QByteArray package = buildArchive(goodRelease());
        // Version 2.0.0 is well above the running 1.0.0, so the client would make an offer if it
        // accepted the manifest.
        ReleaseManifest release =
            manifestFor(QStringLiteral("Rele_TK4"), QStringLiteral("2.0.0"), QStringLiteral("p.tar.gz"), package);
        // The order of these steps decides what a row tests. Fields are changed first, then the
        // text, then the text is signed, and last comes the change that must break the signature.
        // Moving the signing earlier would turn the content rows into signature rows.
        if (manifest == "other product")
            release.name = QStringLiteral("Rele_TK3");
        if (manifest == "other channel")
            release.channel = QStringLiteral("beta");
        if (manifest == "text version")
            release.version = QStringLiteral("2.0.0-rc1");
        if (manifest == "package path")
            release.package = QStringLiteral("../p.tar.gz");
        // One byte above the bound. The package on the server stays small, so the refusal rests on
        // the number in the manifest.
        if (manifest == "huge package")
            release.size = release::MaxPackageBytes + 1;
        QByteArray json = release.toJson();
        if (manifest == "not json")
            json = "version 2.0.0";
        // Renames the key and keeps its value, which leaves valid JSON with the required field
        // absent.
        if (manifest == "no hash")
            json.replace("\"sha256\"", "\"sha1\"");

        QByteArray signatureFile;
        // The rows "garbage" and "short" start from a proper signature as well and are spoiled
        // below; "none" leaves the content empty and is not put on the server at all.
        if (signature == "key" || signature == "garbage" || signature == "short")
            signatureFile = release::signManifest(json, m_keys.secretKey);
        else if (signature == "other key")
            signatureFile = release::signManifest(json, KeyPair::generate().secretKey);
        // The asterisk is not a Base64 character, so decoding has to fail before any key is used.
        if (signature == "garbage")
            signatureFile = "not*a*signature";
        // Still made of valid characters, but ten of them are missing, so the length is wrong.
        if (signature == "short")
            signatureFile.chop(10);
        // Comes after the signing, so the signature belongs to the former text.
        if (manifest == "tampered")
            json.replace("2.0.0", "9.0.0");

        m_server->put(ManifestPath, json);
        if (signature != "none")
            m_server->put(SignaturePath, signatureFile);
        m_server->put(QStringLiteral("/rele-tk4/Rele_TK4/stable/p.tar.gz"), package);

        UpdateClient client(config(), QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        QVERIFY(!client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable")));
        QVERIFY2(client.lastError().contains(reason), qPrintable(client.lastError()));
        // Refused release information must stop the client before it asks for the package.
        QCOMPARE(m_server->hits(QStringLiteral("/rele-tk4/Rele_TK4/stable/p.tar.gz")), 0);
    }

    // Each row serves something other than what the signed manifest describes. "altered" keeps the
    // length and can be told by its content alone, while the next two differ in length as well.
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
        // The offer was obtained from the intact release; the served file is changed afterwards,
        // and the signed manifest stays as it was.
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
        // A mismatch is handled like a transfer fault and tried again, three requests in all.
        QCOMPARE(m_server->hits(PackagePath), 3);
        // A rejected download must leave no file under the final name.
        QVERIFY(!QFileInfo::exists(update->packagePath()));
        // Installing without a successful download has to fail and leave both the program and the
        // restart count alone.
        QVERIFY(!update->extractAndRestart());
        QCOMPARE(m_restarts, 0);
        QCOMPARE(readAll(QDir(installDir()).filePath("Software_TK")), QByteArray("old program"));
    }

    void keptPackageSwappedAfterDownload_isNotInstalled()
    {
        const QByteArray package = buildArchive(goodRelease());
        const auto update = offerOf(package);
        QVERIFY(update && update->download());
        // The replacement is a well-formed archive, so its form gives no cause for refusal. The
        // file has to be checked against the manifest again at installation, not just after the
        // download.
        QVERIFY(writeAll(update->packagePath(), buildArchive({{ArchiveEntry::File, "Software_TK", "evil", {}}})));
        QVERIFY(!update->extractAndRestart());
        QCOMPARE(m_restarts, 0);
        QCOMPARE(readAll(QDir(installDir()).filePath("Software_TK")), QByteArray("old program"));
    }

    void unsafeArchive_isRefusedAndInstallFolderUntouched_data()
    {
        QTest::addColumn<QList<ArchiveEntry>>("entries");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("format");
        QTest::addColumn<packageinstall::ExtractionLimits>("limits");
        // Leads each archive with an acceptable entry. The refusal then comes after valid content
        // was read, and the old program must still be in place, so entries may not go straight
        // into the install folder.
        const ArchiveEntry update{ArchiveEntry::File, QStringLiteral("Software_TK"), "new program", {}};
        const QString outside = outsideDir();
        const int tarGz = int(ArchiveFormat::TarGz);
        const packageinstall::ExtractionLimits defaults;
        // Small bounds, so that an archive passing them is quick to build.
        packageinstall::ExtractionLimits small;
        // With these bounds an archive of a few dozen KiB reaches the limits; the defaults would
        // need far larger ones.
        small.totalBytes = 64 * 1024;
        small.entryBytes = 48 * 1024;
        small.entries = 4;
        QTest::newRow("entry with ..")
            << QList<ArchiveEntry>{update, {ArchiveEntry::File, "../escaped.txt", "x", {}}} << "escaped.txt"
            << tarGz << defaults;
        // Counted from a folder one level below the install folder, bin/.. leads back, the next
        // two steps reach the test's root, and the file would land in its outside folder.
        QTest::newRow("entry climbing through a folder")
            << QList<ArchiveEntry>{update, {ArchiveEntry::File, "bin/../../../outside/escaped.txt", "x", {}}}
            << "escaped.txt" << tarGz << defaults;
        QTest::newRow("absolute entry")
            << QList<ArchiveEntry>{update, {ArchiveEntry::File, outside + "/absolute.txt", "x", {}}} << "absolute.txt"
            << tarGz << defaults;
        QTest::newRow("link to an absolute path")
            << QList<ArchiveEntry>{update, {ArchiveEntry::Symlink, "data", {}, outside}} << "link data"
            << tarGz << defaults;
        // The target counts from the link's place. From one level below the install folder it
        // leads up twice and into the outside folder.
        QTest::newRow("link climbing out")
            << QList<ArchiveEntry>{update, {ArchiveEntry::Symlink, "data", {}, "../../outside"}} << "link data"
            << tarGz << defaults;
        // The link is named in the error, so the archive is refused at the link itself, before the
        // file that would pass through it.
        QTest::newRow("file written through a link")
            << QList<ArchiveEntry>{update,
                                   {ArchiveEntry::Symlink, "data", {}, "../../outside"},
                                   {ArchiveEntry::File, "data/escaped.txt", "x", {}}}
            << "link data" << tarGz << defaults;
        // Read as text, sub/up/.. is just sub. But sub/up is a link to the top folder, so on disk
        // the path leads to the parent of the top. Checking each target by its text would let the
        // second link through.
        QTest::newRow("chained links that each look harmless")
            << QList<ArchiveEntry>{update,
                                   {ArchiveEntry::Folder, "sub", {}, {}},
                                   {ArchiveEntry::Symlink, "sub/up", {}, ".."},
                                   {ArchiveEntry::Symlink, "away", {}, "sub/up/.."}}
            << "link away" << tarGz << defaults;
        QTest::newRow("hard link to a system file")
            << QList<ArchiveEntry>{update, {ArchiveEntry::Hardlink, "passwd", {}, "/etc/passwd"}} << "passwd"
            << tarGz << defaults;
        // Hard links are refused even when they name a file of the same archive, so a release must
        // not contain any.
        QTest::newRow("hard link inside the archive")
            << QList<ArchiveEntry>{update, {ArchiveEntry::Hardlink, "copy", {}, "Software_TK"}} << "hard link" << tarGz
            << defaults;
        QTest::newRow("fifo")
            << QList<ArchiveEntry>{update, {ArchiveEntry::Fifo, "pipe", {}, {}}} << "pipe is not a file" << tarGz
            << defaults;
        QTest::newRow("device")
            << QList<ArchiveEntry>{update, {ArchiveEntry::CharDevice, "null", {}, {}}} << "null is not a file"
            << tarGz << defaults;
        // 1025 one-byte characters, one more than allowed.
        QTest::newRow("name longer than the limit")
            << QList<ArchiveEntry>{update, {ArchiveEntry::File, QString(1025, QLatin1Char('n')), "x", {}}}
            << "longer than 1024 bytes" << tarGz << defaults;
        // No single name is long here. Twenty letters and a slash make 21 characters, 60 times
        // that is 1260, and the final f makes 1261, so the limit has to apply to the whole path.
        QTest::newRow("deep folders longer than the limit")
            << QList<ArchiveEntry>{update, {ArchiveEntry::File, QString(20, 'd').append('/').repeated(60) + "f", "x", {}}}
            << "longer than 1024 bytes" << tarGz << defaults;
        // 65 MiB of zeros pack into about 65 KiB.
        QTest::newRow("file above the per-file limit")
            << QList<ArchiveEntry>{update, {ArchiveEntry::File, "big", {}, {}, -1, (qint64(64) << 20) + 1}}
            << "entry big larger than 64 MiB" << tarGz << defaults;
        // The size is 67108865 bytes, one above 64 MiB. The -1 fills the place where other entries
        // give their mode. Both formats are tried because the limit has to hold whichever one the
        // package uses.
        QTest::newRow("zip file above the per-file limit")
            << QList<ArchiveEntry>{update, {ArchiveEntry::File, "big", {}, {}, -1, (qint64(64) << 20) + 1}}
            << "entry big larger than 64 MiB" << int(ArchiveFormat::Zip) << defaults;
        // Each file is below the 48 KiB allowed for one entry, and the four entries are just
        // within the count. The program and the first two files make 11 + 30720 + 30720 = 61451
        // bytes; the third brings the sum past 65536.
        QTest::newRow("files together above the total")
            << QList<ArchiveEntry>{update,
                                   {ArchiveEntry::File, "a", {}, {}, -1, 30 * 1024},
                                   {ArchiveEntry::File, "b", {}, {}, -1, 30 * 1024},
                                   {ArchiveEntry::File, "c", {}, {}, -1, 30 * 1024}}
            << "archive expands beyond 65536 bytes" << tarGz << small;
        QTest::newRow("zip files together above the total")
            << QList<ArchiveEntry>{update,
                                   {ArchiveEntry::File, "a", {}, {}, -1, 30 * 1024},
                                   {ArchiveEntry::File, "b", {}, {}, -1, 30 * 1024},
                                   {ArchiveEntry::File, "c", {}, {}, -1, 30 * 1024}}
            << "archive expands beyond 65536 bytes" << int(ArchiveFormat::Zip) << small;
        // Five entries against a limit of four, with only a few bytes of content, so neither size
        // limit is reached. The folder counts as an entry.
        QTest::newRow("more entries than allowed")
            << QList<ArchiveEntry>{update,
                                   {ArchiveEntry::Folder, "f", {}, {}},
                                   {ArchiveEntry::File, "f/1", "1", {}},
                                   {ArchiveEntry::File, "f/2", "2", {}},
                                   {ArchiveEntry::File, "f/3", "3", {}}}
            << "more than 4 entries" << tarGz << small;
    }

    void unsafeArchive_isRefusedAndInstallFolderUntouched()
    {
        QFETCH(QList<ArchiveEntry>, entries);
        QFETCH(QString, reason);
        QFETCH(int, format);
        QFETCH(packageinstall::ExtractionLimits, limits);
        const QByteArray package = buildArchive(entries, ArchiveFormat(format));
        const auto update = offerOf(package, QStringLiteral("1.2.0"), limits);
        QVERIFY(update);
        // The package is signed and matches its manifest, so the download has to succeed and the
        // refusal can come only from unpacking.
        QVERIFY2(update->download(), qPrintable(update->errorString()));

        const QString currentFolder = QDir::currentPath();
        const int changes = currentFolderChanges();
        QVERIFY(!update->extractAndRestart());
        // Checks the cause, so that a row cannot pass because the archive failed for another
        // reason.
        QVERIFY2(update->errorString().contains(reason), qPrintable(update->errorString()));
        QCOMPARE(currentFolderChanges(), changes);
        QCOMPARE(QDir::currentPath(), currentFolder);
        QCOMPARE(m_restarts, 0);
        const QDir install(installDir());
        QCOMPARE(readAll(install.filePath("Software_TK")), QByteArray("old program"));
        // Hidden and System also bring up dot files, broken links, pipes and devices. The listing
        // must hold nothing but what init() wrote, so leftovers of the unpacking would fail it
        // too.
        QCOMPARE(install.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList({QString::fromLatin1(packageinstall::InstalledMarker), QStringLiteral("Software_TK")}));
        QCOMPARE(QDir(outsideDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        // Looks one level up, where an entry with a single .. could end. The downloads folder
        // belongs here because the package was fetched into it.
        QCOMPARE(QDir(m_root->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"downloads", "install", "outside"}));
    }

    // Installed, but never with a bit that lets the program run as another
    // user or lets another user change it.
    void permissionBits_areReducedToOwnerAndRead()
    {
#ifndef Q_OS_UNIX
        QSKIP("mode bits are a POSIX matter");
#else
        // The fifth value is the mode stored in the archive, in octal. Between them the entries
        // carry the set-user, set-group and sticky bits and write access for group and others.
        const QByteArray package = buildArchive({
            {ArchiveEntry::File, "Software_TK", "new program", {}, 04755},
            {ArchiveEntry::File, "helper", "group program", {}, 02750},
            {ArchiveEntry::File, "shared.cfg", "anyone writes", {}, 0666},
            {ArchiveEntry::Folder, "tmp", {}, {}, 01777},
            {ArchiveEntry::File, "tmp/x", "x", {}, 0600},
        });
        const auto update = offerOf(package);
        QVERIFY(update && update->download());
        QVERIFY2(update->extractAndRestart(), qPrintable(update->errorString()));
        // lstat() looks at the entry itself and does not follow a link. The mask 07777 keeps the
        // special bits along with the permissions. A failed call gives -1, which matches none of
        // the values expected below.
        auto modeOf = [this](const char *name) {
            struct stat info {};
            return ::lstat(QFile::encodeName(QDir(installDir()).filePath(QLatin1String(name))).constData(), &info) == 0
                       ? int(info.st_mode & 07777)
                       : -1;
        };
        QCOMPARE(readAll(QDir(installDir()).filePath("Software_TK")), QByteArray("new program"));
        // 04755 loses the set-user bit and becomes 0755, 02750 loses the set-group bit and becomes
        // 0750, and 0666 loses write access for group and others and becomes 0644.
        QCOMPARE(modeOf("Software_TK"), 0755);
        QCOMPARE(modeOf("helper"), 0750);
        QCOMPARE(modeOf("shared.cfg"), 0644);
        // Fixes only what must be absent from the folder: special bits and write access for group
        // or others. The remaining bits are left open.
        QCOMPARE(modeOf("tmp") & 07022, 0);
        // A mode that is already narrow is not widened.
        QCOMPARE(modeOf("tmp/x"), 0600);
#endif
    }

    // Past the longest path libarchive writes in one go, it would walk down
    // by changing the current folder; such an entry is refused instead, and a
    // release with short names still installs there.
    void deepInstallFolder_neverMovesTheCurrentFolder()
    {
        QString deep = m_root->filePath(QStringLiteral("deep"));
        // Each pass adds 101 characters, so the path ends between 3300 and 3400 characters. It is
        // built from many short names because a single name of that length could not be created.
        while (deep.size() < 3300)
            deep += QLatin1Char('/') + QString(100, QLatin1Char('d'));
        QVERIFY(QDir().mkpath(deep));
        const QString currentFolder = QDir::currentPath();
        const int changes = currentFolderChanges();
        QString error;

        // A name of 900 bytes is within the limit of 1024 for entries. The refusal therefore has
        // to come from its length together with the folder, at least 4201 characters.
        const QByteArray tooDeep = buildArchive({{ArchiveEntry::File, QString(900, 'n'), "x", {}}});
        // Calls the installer directly, without server or signature, since only the target folder
        // matters here.
        QVERIFY(!packageinstall::installArchive(tooDeep, deep, &error));
        QVERIFY2(error.contains(QStringLiteral("too deep")), qPrintable(error));
        QCOMPARE(QDir(deep).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

        const QByteArray shortNames = buildArchive(goodRelease());
        // Uses the same folder after the refusal, which also shows that the failed attempt left
        // nothing that blocks the next one.
        QVERIFY2(packageinstall::installArchive(shortNames, deep, &error), qPrintable(error));
        QCOMPARE(readAll(QDir(deep).filePath("lib/libtk.so")), QByteArray("library"));

        // Covers both attempts, the refused one and the successful one.
        QCOMPARE(currentFolderChanges(), changes);
        QCOMPARE(QDir::currentPath(), currentFolder);
    }

    void serverDown_offersNothing()
    {
        quint16 closedPort;
        {
            // The system picks a free port. Leaving the block destroys the probe and closes the
            // port, so connecting to it afterwards is refused at once.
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
        // A short time-out keeps the test quick; the row has to wait for all of it.
        UpdateClient client(config(300), QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        QVERIFY(!client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable")));
        QVERIFY2(client.lastError().contains(QStringLiteral("no complete answer within 300 ms")),
                 qPrintable(client.lastError()));
        // The manifest is asked for once. Trying it again would multiply the time the user waits
        // for the check.
        QCOMPARE(m_server->hits(ManifestPath), 1);
    }

    // A server that keeps the manifest coming slowly must not hold the
    // windows past the time-out.
    void slowManifest_isGivenUpAfterTheTimeOut()
    {
        const QByteArray package = buildArchive(goodRelease());
        publish(*m_server, Prefix,
                manifestFor(QStringLiteral("Rele_TK4"), "1.2.0", QStringLiteral("Rele_TK4-1.2.0.tar.gz"), package),
                package, m_keys);
        // The data keeps coming in small pieces, so a timer restarted by each piece would not run
        // out. The limit has to cover the whole answer.
        m_server->setTrickled(ManifestPath);
        UpdateClient client(config(300), QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        QVERIFY(!client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable")));
        QVERIFY2(client.lastError().contains(QStringLiteral("no complete answer within 300 ms")),
                 qPrintable(client.lastError()));
    }

    // A package may take longer than the time-out while it keeps coming at
    // the slowest rate waited for. One that trickles slower is given up at
    // the download's deadline, although no pause ever reaches the time-out.
    void trickledPackage_endsWithinTheDownloadDeadline_data()
    {
        // The first row delivers 16 bytes every 20 ms, 800 bytes per second against the 100
        // required. The second delivers 10 bytes per second against 32768.
        QTest::addColumn<int>("bytesPerTick");
        QTest::addColumn<int>("tickMs");
        QTest::addColumn<int>("minimumRate");  // bytes per second
        QTest::addColumn<bool>("delivered");
        QTest::newRow("16 bytes every 20 ms, 100 bytes/s waited for") << 16 << 20 << 100 << true;
        QTest::newRow("1 byte every 100 ms, 32 KiB/s waited for") << 1 << 100 << 32 * 1024 << false;
    }
    void trickledPackage_endsWithinTheDownloadDeadline()
    {
        QFETCH(int, bytesPerTick);
        QFETCH(int, tickMs);
        QFETCH(int, minimumRate);
        QFETCH(bool, delivered);
        const QByteArray package = buildArchive(goodRelease());
        publish(*m_server, Prefix,
                manifestFor(QStringLiteral("Rele_TK4"), "1.2.0", QStringLiteral("Rele_TK4-1.2.0.tar.gz"), package),
                package, m_keys);
        m_server->setTrickled(PackagePath, bytesPerTick, tickMs);
        // The deadline grows with the size and is rounded up to a full millisecond. With a
        // time-out of 1000 ms, a package of 500 bytes gets 3000 + 5000 = 8000 ms at 100 bytes per
        // second, but 3000 + 16 = 3016 ms at 32768, while one byte every 100 ms would need about
        // 50 seconds.
        UpdateClient client(config(1000, minimumRate), QStringLiteral("Rele_TK4"), QStringLiteral("stable"),
                            environment());
        const auto update =
            client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable"));
        QVERIFY(update);
        // Three time-outs and the package at the slowest rate.
        QCOMPARE(update->downloadDeadlineMs(), 3 * 1000 + (package.size() * 1000 + minimumRate - 1) / minimumRate);

        QCOMPARE(update->download(), delivered);
        // One request in both rows. The deadline covers the download as a whole, so once it has
        // passed no further try is made.
        QCOMPARE(m_server->hits(PackagePath), 1);
        if (!delivered) {
            QVERIFY2(update->errorString().contains(
                         QStringLiteral("not complete within %1 ms").arg(update->downloadDeadlineMs())),
                     qPrintable(update->errorString()));
            QVERIFY(!QFileInfo::exists(update->packagePath()));
        }
    }

    void silentPackageServer_failsTheDownloadAfterThreeTries()
    {
        const QByteArray package = buildArchive(goodRelease());
        publish(*m_server, Prefix,
                manifestFor(QStringLiteral("Rele_TK4"), "1.2.0", QStringLiteral("Rele_TK4-1.2.0.tar.gz"), package),
                package, m_keys);
        // A slow rate: the deadline is not what ends these tries.
        UpdateClient client(config(300, 10), QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        const auto update =
            client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable"));
        QVERIFY(update);
        // Silenced after the check, since the manifest still had to be delivered for an offer to
        // exist.
        m_server->setSilent(true);
        QVERIFY(!update->download());
        // A pause as long as the time-out ends one try, not the download. Three tries of 300 ms
        // stay within the deadline, which grants three time-outs plus the time for the data.
        QCOMPARE(m_server->hits(PackagePath), 3);
        QVERIFY(update->errorString().contains(QStringLiteral("nothing received for 300 ms")));
    }

    // The placeholders are needed because the ports are not known until the servers run. An empty
    // refusal means that the redirect is followed.
    void redirect_isFollowedWithinTheSameOriginOnly_data()
    {
        QTest::addColumn<QString>("redirected");  // "manifest" or "package"
        QTest::addColumn<QString>("location");    // %BASE%, %OTHER% and %PORT% filled in by the test
        QTest::addColumn<QString>("refusal");     // empty: followed
        const QString refused = QStringLiteral("refused: only the same scheme, host and port are followed");
        QTest::newRow("manifest: other path, same server") << "manifest" << "%BASE%moved/file" << QString();
        QTest::newRow("manifest: path only") << "manifest" << "/moved/file" << QString();
        QTest::newRow("manifest: same host, other port") << "manifest" << "%OTHER%moved/file" << refused;
        // localhost reaches the same machine, but the host is compared by name and not by address.
        QTest::newRow("manifest: other name of the same machine")
            << "manifest" << "http://localhost:%PORT%/moved/file" << refused;
        // A change of scheme is refused even towards the encrypted one.
        QTest::newRow("manifest: http to https") << "manifest" << "https://127.0.0.1:%PORT%/moved/file" << refused;
        QTest::newRow("manifest: a chain of ten redirects") << "manifest" << "/hop/1" << "more than 5 redirects";
        QTest::newRow("package: other path, same server") << "package" << "/moved/file" << QString();
        QTest::newRow("package: same host, other port") << "package" << "%OTHER%moved/file" << refused;
    }
    void redirect_isFollowedWithinTheSameOriginOnly()
    {
        QFETCH(QString, redirected);
        QFETCH(QString, location);
        QFETCH(QString, refusal);
        const QByteArray package = buildArchive(goodRelease());
        const ReleaseManifest release =
            manifestFor(QStringLiteral("Rele_TK4"), "1.2.0", QStringLiteral("Rele_TK4-1.2.0.tar.gz"), package);
        publish(*m_server, Prefix, release, package, m_keys);
        // Another server on this machine that would serve the same file.
        HttpTestServer other;
        const QString path = redirected == "manifest" ? ManifestPath : PackagePath;
        // The moved manifest must have the same bytes as the signed one. Its signature is not
        // moved and is still fetched from the usual path.
        const QByteArray moved = redirected == "manifest" ? release.toJson() : package;
        m_server->put(QStringLiteral("/moved/file"), moved);
        other.put(QStringLiteral("/moved/file"), moved);
        location.replace("%BASE%", m_server->baseUrl())
            .replace("%OTHER%", other.baseUrl())
            .replace("%PORT%", QString::number(m_server->port()));
        m_server->redirect(path, location);
        // The redirect to /hop/1 is the first and the nine set here make ten. The client has to
        // stop once it has passed five, well before the missing end of the chain would cause
        // another error.
        for (int i = 1; i < 10; ++i)  // /hop/1 leads on to /hop/10, which is not there
            m_server->redirect(QStringLiteral("/hop/%1").arg(i), QStringLiteral("/hop/%1").arg(i + 1));

        UpdateClient client(config(), QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        const auto update =
            client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable"));
        // A refused manifest shows as a missing offer. A refused package shows later, because the
        // offer is made before the package is requested.
        if (redirected == "manifest") {
            QCOMPARE(bool(update), refusal.isEmpty());
            if (!refusal.isEmpty())
                QVERIFY2(client.lastError().contains(refusal), qPrintable(client.lastError()));
        } else {
            QVERIFY2(update, qPrintable(client.lastError()));
            QCOMPARE(update->download(), refusal.isEmpty());
            if (!refusal.isEmpty())
                QVERIFY2(update->errorString().contains(refusal), qPrintable(update->errorString()));
        }
        // A refused redirect must not even be tried: the other server holds the right file and
        // still may not see a request.
        QCOMPARE(other.requests(), QStringList());
        if (refusal.isEmpty())
            QCOMPARE(m_server->hits(QStringLiteral("/moved/file")), 1);
    }

    // Same origin means equal scheme, host and port, with the port filled in from the scheme when
    // it is not written: 443 for https and 80 for http. Path and letter case of the host play no
    // part.
    void sameOrigin_decidesWhichRedirectIsFollowed_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("followed");
        const QString from = QStringLiteral("https://updates.example.com/rele-tk4/Rele_TK4/stable/release.json");
        QTest::newRow("other path") << from << "https://updates.example.com/mirror/release.json" << true;
        // A relative target is resolved against the address it came from, so it keeps scheme, host
        // and port.
        QTest::newRow("relative path") << from << "../beta/release.json" << true;
        QTest::newRow("default port written out") << from << "https://updates.example.com:443/x" << true;
        QTest::newRow("host in capitals") << from << "https://UPDATES.example.com/x" << true;
        QTest::newRow("https to http") << from << "http://updates.example.com/x" << false;
        QTest::newRow("other host") << from << "https://mirror.example.net/x" << false;
        // The host must match as a whole; comparing only its beginning would accept this one.
        QTest::newRow("host with a suffix") << from << "https://updates.example.com.attacker.test/x" << false;
        // Two leading slashes keep the scheme but name a new host, although the text looks like a
        // path.
        QTest::newRow("scheme-relative other host") << from << "//mirror.example.net/x" << false;
        QTest::newRow("other port") << from << "https://updates.example.com:8443/x" << false;
        QTest::newRow("other scheme") << from << "ftp://updates.example.com/x" << false;
        QTest::newRow("http to https") << "http://updates.example.com/a" << "https://updates.example.com/a" << false;
        QTest::newRow("http, port 80 written out") << "http://updates.example.com/a" << "http://updates.example.com:80/b"
                                                   << true;
    }
    void sameOrigin_decidesWhichRedirectIsFollowed()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, followed);
        QCOMPARE(isSameOrigin(QUrl(from), QUrl(to)), followed);
    }

    void secondEndpoint_isUsedWhenTheFirstFails()
    {
        const QByteArray package = buildArchive(goodRelease());
        publish(*m_server, Prefix,
                manifestFor(QStringLiteral("Rele_TK4"), "1.2.0", QStringLiteral("Rele_TK4-1.2.0.tar.gz"), package),
                package, m_keys);
        UpdateConfig c = config();
        // Put in front, so the client meets the failing endpoint first. The server answers there,
        // but has nothing published under that path.
        c.endpoints.prepend(m_server->baseUrl() + QStringLiteral("nowhere/"));
        UpdateClient client(c, QStringLiteral("Rele_TK4"), QStringLiteral("stable"), environment());
        QVERIFY(client.updateCheck(QStringLiteral("Rele_TK4"), QStringLiteral("1.0.0"), QStringLiteral("stable")));
    }

    // Ties the command line tool to the client: what one signs, the other must accept. The key,
    // the manifest and the signature all come from the tool here, not from the test helpers.
    void releaseSignedBySignReleaseTool_isAcceptedAndInstalled()
    {
        const QString work = m_root->filePath(QStringLiteral("release"));
        QVERIFY(QDir().mkpath(work));
        const QString secret = QDir(work).filePath(QStringLiteral("rele_tk4.key"));
        const QString packageFile = QDir(work).filePath(QStringLiteral("Rele_TK4-1.3.0.tar.gz"));
        const QByteArray package = buildArchive(goodRelease());
        QVERIFY(writeAll(packageFile, package));
        // This folder is not created by the test; the sign command has to do that.
        const QString published = QDir(work).filePath(QStringLiteral("site/Rele_TK4/stable"));

        // True only if the tool started, ended within ten seconds, did not crash and returned 0. A
        // tool that hangs is killed and waited for, so that it is not still running when the
        // QProcess is destroyed. Once the tool has ended, its output is stored even if the exit
        // code reports a failure.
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
        // Removes the line end printed after the key.
        publicKey = publicKey.trimmed();
        // 32 bytes are 256 bits, which at 6 bits per character take 43 Base64 characters without
        // padding.
        QCOMPARE(publicKey.size(), 43);
        // The secret key has to be readable for its owner and closed to other users.
        QVERIFY(QFileInfo(secret).permissions() & QFileDevice::ReadOwner);
        QVERIFY(!(QFileInfo(secret).permissions() & QFileDevice::ReadOther));
        QByteArray output;
        QVERIFY(!run({"keygen", secret}, &output));  // never overwrites a key
        QVERIFY(run({"sign", secret, "Rele_TK4", "1.3.0", "stable", packageFile, published}, &output));
        QVERIFY(run({"verify", QString::fromLatin1(publicKey), published}, &output));

        // Serves the files exactly as the tool wrote them and under the names it chose, so a wrong
        // name in the manifest would make the download fail.
        for (const QString &file : {QStringLiteral("release.json"), QStringLiteral("release.json.sig"),
                                    QStringLiteral("Rele_TK4-1.3.0.tar.gz")})
            m_server->put(QStringLiteral("/rele-tk4/Rele_TK4/stable/") + file, readAll(QDir(published).filePath(file)));
        UpdateConfig c = config();
        // The client has to be given the tool's new key; with the key of the test run the
        // signature would not verify.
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
        // Compares the configuration functions themselves, not their results, so the TK9 must use
        // the very function of the TK4 and cannot drift from it.
        QVERIFY(Rele_TK9().config == Rele_TK4().config);
        // Takes the addresses of the built-in identities, so the loop works on these objects and
        // not on copies.
        for (const ProductIdentity *product : {&Software_TK(), &Rele_TK3(), &Rele_TK4(), &Rele_TK9()}) {
            const UpdateConfig &c = product->config();
            QCOMPARE(product->version, QStringLiteral("1.0.0"));
            QCOMPARE(product->channel, QStringLiteral("stable"));
            QCOMPARE(c.companyName, QStringLiteral("Termova"));
            QCOMPARE(c.httpTimeoutMs, 30000);
            QCOMPARE(c.downloadRetries, 3);
            QCOMPARE(c.endpoints.size(), 1);
            QCOMPARE(c.publicKey.size(), 43);
            // The text length alone does not prove a usable key; it also has to decode to the 32
            // bytes the verification needs.
            QCOMPARE(release::fromBase64(c.publicKey.toLatin1(), release::PublicKeyBytes).size(), 32);
        }
        QCOMPARE(Config_TK().applicationName, QStringLiteral("Software_TK"));
        QCOMPARE(Config_TK3().applicationName, QStringLiteral("Rele_TK3"));
        QCOMPARE(Config_TK4().applicationName, QStringLiteral("Rele_TK4"));
    }
};

// Gives the tests a QCoreApplication and its event loop without a display. The include after it
// brings in the meta object code for the class defined in this source.
QTEST_GUILESS_MAIN(TestUpdateClient)
#include "tst_update_client.moc"

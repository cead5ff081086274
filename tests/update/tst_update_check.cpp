/*
 * Drives UpdateCheck through productVersionForAbout() against a local HTTP server and a temporary
 * install folder, then compares the questions asked, the console lines, the requests made and the
 * files left behind. A test first publishes a signed release, then builds the UpdateCheck from
 * environment(), whose callbacks reach back into the test object to point the configuration at the
 * local server and to count restarts. Each test row gets a new server and folder from init(),
 * while one key pair serves the whole run. The tests expect 1.0.0 back whatever becomes of the
 * update, so the outcome has to be read from the prompt, the console and the files.
 */
#include "UpdateCheck.h"

#include "Console.h"
#include "PackageInstaller.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Stands in for the user: it gives the answer set beforehand at once and keeps what it was told.
// Calls are stored in order, so a test can check how often a question came as well as its text.
class FakePrompt : public YesNoPrompt
{
public:
    PromptAnswer ask(const QString &title, const QString &question) override
    {
        asked.append({title, question});
        return answer;
    }

    // Each report becomes one string such as "Rele_TK4 Updater 1024/8400", so that progress and
    // the closing of the window share one list and their order can be compared.
    void downloadProgress(const QString &title, qint64 received, qint64 total) override
    {
        shown.append(QStringLiteral("%1 %2/%3").arg(title).arg(received).arg(total));
    }
    void downloadFinished() override { shown.append(QStringLiteral("finished")); }

    // Declining is the default, so a test that sets no answer gets the offer but no download.
    PromptAnswer answer = PromptAnswer::No;
    QList<UpdateOffer> asked;
    QStringList shown;  // what the progress window was told, in order
};

// Converts the captured lines to Qt strings, so that QCOMPARE can print both lists when they
// differ.
QStringList linesOf(const ConsoleCapture &console)
{
    QStringList lines;
    for (const std::string &line : console.lines())
        lines << QString::fromStdString(line);
    return lines;
}

// A file that cannot be opened gives the same empty result as an empty file. The comparisons here
// are against non-empty text, so a missing program file fails them.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the whole content was accepted. Empty content counts as success, because 0 bytes
// written equals size 0; init() relies on this for the marker file.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The smallest useful release: one file with the name of the installed program but other content,
// so reading Software_TK afterwards tells whether the update took place.
const QByteArray GoodPackage = buildArchive({{ArchiveEntry::File, QStringLiteral("Software_TK"), "new program", {}}});

} // namespace

// Lets the answer travel through a test data column. The macro has to stand at global scope,
// outside the unnamed namespace above.
Q_DECLARE_METATYPE(PromptAnswer)

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private:
    // Every configuration points at the test server under its own application
    // name, so a request path tells which configuration was used.
    UpdateCheck::Environment environment()
    {
        UpdateCheck::Environment env;
        env.client.downloadDir = m_root->filePath(QStringLiteral("downloads"));
        env.client.installDir = installDir();
        // Counts the restart and reports success without starting anything, so the test process
        // goes on and can look at the install folder.
        env.client.restart = [this] {
            ++m_restarts;
            return true;
        };
        // Runs when the check asks for its configuration, not when the environment is built. A
        // test may therefore still change m_timeoutMs after calling environment(), and
        // m_configsUsed gets one entry per configuration asked for.
        env.adjustConfig = [this](const UpdateConfig &config) {
            m_configsUsed << config.applicationName;
            UpdateConfig c = config;
            c.endpoints = QStringList{m_server->baseUrl() + config.applicationName + QLatin1Char('/')};
            c.publicKey = m_keys.publicKeyText();
            c.httpTimeoutMs = m_timeoutMs;
            return c;
        };
        return env;
    }
    QString installDir() const { return m_root->filePath(QStringLiteral("install")); }
    // The configuration name gives the first folder of the path and the product the second, so
    // Rele_TK9 published on the TK4 server lies under /Rele_TK4/Rele_TK9/stable/. The version goes
    // into the signed manifest alone; the package file name keeps 1.1.0 whatever version is
    // passed.
    void publishRelease(const QString &configName, const QString &product, const QByteArray &package = GoodPackage,
                        const QString &version = QStringLiteral("1.1.0"))
    {
        publish(*m_server, QLatin1Char('/') + configName + QLatin1Char('/'),
                manifestFor(product, version, product + QStringLiteral("-1.1.0.tar.gz"), package), package, m_keys);
    }

    // Held by pointer so that init() can replace the server and the folder between rows. Replacing
    // m_root also deletes the former temporary folder with its content.
    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_root;
    KeyPair m_keys;
    QStringList m_configsUsed;
    int m_restarts = 0;
    int m_timeoutMs = 5000;

private slots:
    void initTestCase() { m_keys = KeyPair::generate(); }

    // Qt Test runs this before each data row, so request counts start at zero and the old program
    // is back in place. The marker file makes the folder count as an installed package; without it
    // an accepted offer ends at "not frozen".
    void init()
    {
        m_server = std::make_unique<HttpTestServer>();
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(installDir()));
        QVERIFY(writeAll(QDir(installDir()).filePath(QStringLiteral("Software_TK")), "old program"));
        QVERIFY(writeAll(QDir(installDir()).filePath(QLatin1String(packageinstall::InstalledMarker)), ""));
        m_configsUsed.clear();
        m_restarts = 0;
        m_timeoutMs = 5000;
    }

    // The device number selects the product: 3 is the TK3, 5 the TK4 and 7 the TK9. The last row
    // has different configuration and product names, which shows that the server comes from one
    // and the texts from the other.
    void offer_asksWithTheProductsOwnTexts_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("configName");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("question");
        QTest::newRow("TK3: own title, comma")
            << 3 << "Rele_TK3" << "Rele_TK3" << QStringLiteral("Relé TK3 Updater")
            << QStringLiteral("Você está executando a versão 1.0.0, a versão 1.1.0 está disponível. Gostaria de atualizar?");
        QTest::newRow("TK4: product name, no comma")
            << 5 << "Rele_TK4" << "Rele_TK4" << QStringLiteral("Rele_TK4 Updater")
            << QStringLiteral("Você está executando a versão 1.0.0 a versão 1.1.0 está disponível. Gostaria de atualizar?");
        QTest::newRow("TK9: own name on the TK4 server")
            << 7 << "Rele_TK4" << "Rele_TK9" << QStringLiteral("Rele_TK9 Updater")
            << QStringLiteral("Você está executando a versão 1.0.0 a versão 1.1.0 está disponível. Gostaria de atualizar?");
    }
    void offer_asksWithTheProductsOwnTexts()
    {
        QFETCH(int, device);
        QFETCH(QString, configName);
        QFETCH(QString, product);
        QFETCH(QString, title);
        QFETCH(QString, question);
        publishRelease(configName, product);
        FakePrompt prompt;
        prompt.answer = PromptAnswer::No;
        // The prompt is declared before the check and so outlives it.
        UpdateCheck check(prompt, environment());
        ConsoleCapture console;

        QCOMPARE(check.productVersionForAbout(device), QStringLiteral("1.0.0"));

        QCOMPARE(prompt.asked.size(), 1);
        QCOMPARE(prompt.asked[0].title, title);
        QCOMPARE(prompt.asked[0].question, question);
        QCOMPARE(linesOf(console), QStringList{"downloaded Disponivel"});
        QCOMPARE(m_configsUsed, QStringList{configName});
        // A declined offer costs two requests, the manifest and its signature. The package must
        // not appear in this list.
        QCOMPARE(m_server->requests(),
                 QStringList({QStringLiteral("/%1/%2/stable/release.json").arg(configName, product),
                              QStringLiteral("/%1/%2/stable/release.json.sig").arg(configName, product)}));
        QCOMPARE(m_restarts, 0);
    }

    // Each row gives the console lines in their fixed order. The list stops at the step that
    // failed or was not reached, so its length shows how far the update went.
    void acceptedOffer_followsWithItsConsoleLines_data()
    {
        QTest::addColumn<PromptAnswer>("answer");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<bool>("tamperPackage");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("restarts");
        // This archive is signed and served like a good one. It passes the download and has to be
        // stopped while unpacking, which is why its row still expects "downloaded ok".
        const QByteArray unsafe = buildArchive({{ArchiveEntry::File, QStringLiteral("../escaped"), "x", {}}});
        QTest::newRow("Yes, installed: downloaded, installed, restarted")
            << PromptAnswer::Yes << true << GoodPackage << false
            << QStringList{"downloaded Disponivel", "Inicio downloaded", "downloaded ok", "extract ok"} << 1;
        QTest::newRow("closed without an answer counts as Yes")
            << PromptAnswer::Dismissed << true << GoodPackage << false
            << QStringList{"downloaded Disponivel", "Inicio downloaded", "downloaded ok", "extract ok"} << 1;
        QTest::newRow("Yes from the build tree: not frozen, nothing fetched")
            << PromptAnswer::Yes << false << GoodPackage << false
            << QStringList{"downloaded Disponivel", "not frozen"} << 0;
        QTest::newRow("Yes, package altered on the server")
            << PromptAnswer::Yes << true << GoodPackage << true
            << QStringList{"downloaded Disponivel", "Inicio downloaded", "erro downloaded"} << 0;
        QTest::newRow("Yes, signed archive escaping the folder")
            << PromptAnswer::Yes << true << unsafe << false
            << QStringList{"downloaded Disponivel", "Inicio downloaded", "downloaded ok", "erro extract"} << 0;
        QTest::newRow("question could not be shown: nothing fetched")
            << PromptAnswer::Unavailable << true << GoodPackage << false
            << QStringList{"downloaded Disponivel"} << 0;
    }
    void acceptedOffer_followsWithItsConsoleLines()
    {
        QFETCH(PromptAnswer, answer);
        QFETCH(bool, installed);
        QFETCH(QByteArray, package);
        QFETCH(bool, tamperPackage);
        QFETCH(QStringList, lines);
        QFETCH(int, restarts);
        // Takes away the marker written by init(), which turns the folder into one that was not
        // installed from a package.
        if (!installed)
            QVERIFY(QFile::remove(QDir(installDir()).filePath(QLatin1String(packageinstall::InstalledMarker))));
        publishRelease(QStringLiteral("Rele_TK4"), QStringLiteral("Rele_TK4"), package);
        const QString packagePath = QStringLiteral("/Rele_TK4/Rele_TK4/stable/Rele_TK4-1.1.0.tar.gz");
        // Replaces the served file after the manifest was signed. The extra byte makes size and
        // hash differ from what the manifest promises.
        if (tamperPackage)
            m_server->put(packagePath, package + "x");
        FakePrompt prompt;
        prompt.answer = answer;
        UpdateCheck check(prompt, environment());
        ConsoleCapture console;

        QCOMPARE(check.productVersionForAbout(5), QStringLiteral("1.0.0"));

        // Each failure adds one line with its reason after the fixed text.
        QStringList fixed = linesOf(console);
        const QStringList reasons = fixed.filter(QRegularExpression("^(update of|no update for) Rele_TK4: "));
        // Takes the explanatory lines out, so that the remaining ones can be compared exactly
        // while the wording of a reason stays free.
        for (const QString &reason : reasons)
            fixed.removeOne(reason);
        QCOMPARE(fixed, lines);
        QVERIFY(reasons.size() <= 1);
        QCOMPARE(m_restarts, restarts);
        const bool fetched = lines.contains("Inicio downloaded");
        // An altered package is fetched three times before the client gives up, a good one once,
        // and without "Inicio downloaded" it is not requested at all.
        QCOMPARE(m_server->hits(packagePath), !fetched ? 0 : tamperPackage ? 3 : 1);
        // The program file may change only together with a restart: a count of 1 expects the new
        // content, 0 the old.
        QCOMPARE(readAll(QDir(installDir()).filePath("Software_TK")),
                 QByteArray(restarts ? "new program" : "old program"));
    }

    // The user sees the package come in, from nothing to all of it, at each
    // try; and the window goes away however the download ends.
    void acceptedOffer_showsTheDownloadComingIn_data()
    {
        QTest::addColumn<bool>("altered");
        QTest::addColumn<int>("tries");
        QTest::newRow("delivered in pieces") << false << 1;
        QTest::newRow("altered on the server, three tries") << true << 3;
    }
    void acceptedOffer_showsTheDownloadComingIn()
    {
        QFETCH(bool, altered);
        QFETCH(int, tries);
        // Large enough to arrive in several pieces.
        QByteArray noise(8 * 1024, '\0');
        // Random bytes do not compress, so the package stays above 8 KiB. The zeros the array
        // starts with would shrink to almost nothing and could arrive in one piece.
        randombytes_buf(noise.data(), size_t(noise.size()));
        const QByteArray package = buildArchive({{ArchiveEntry::File, QStringLiteral("Software_TK"), noise, {}}});
        publishRelease(QStringLiteral("Rele_TK4"), QStringLiteral("Rele_TK4"), package);
        const QString packagePath = QStringLiteral("/Rele_TK4/Rele_TK4/stable/Rele_TK4-1.1.0.tar.gz");
        if (altered) {
            QByteArray served = package;
            // Flips one bit and keeps the length. Each try then receives the full byte count and
            // fails on the content alone, so the progress still reaches its total three times.
            // Index 100 exists because the package is larger than 8 KiB.
            served[100] = char(served[100] ^ 1);
            m_server->put(packagePath, served);
        }
        // Sends 1024 bytes every 5 ms, which splits the package into at least eight pieces.
        m_server->setTrickled(packagePath, 1024, 5);
        FakePrompt prompt;
        prompt.answer = PromptAnswer::Yes;
        UpdateCheck check(prompt, environment());
        ConsoleCapture console;

        check.productVersionForAbout(5);

        QCOMPARE(linesOf(console).contains("downloaded ok"), !altered);
        const QString size = QString::number(package.size());
        const QRegularExpression step(QStringLiteral("^Rele_TK4 Updater (\\d+)/%1$").arg(size));
        // The window is closed once, after the last try, and not between tries. It therefore stays
        // up while an altered package is fetched again.
        QCOMPARE(prompt.shown.last(), QStringLiteral("finished"));
        QCOMPARE(prompt.shown.count(QStringLiteral("finished")), 1);
        // Each try begins at zero and reaches the total exactly once, so neither end may be
        // reported twice within a try.
        QCOMPARE(prompt.shown.count(QStringLiteral("Rele_TK4 Updater 0/%1").arg(size)), tries);
        QCOMPARE(prompt.shown.count(QStringLiteral("Rele_TK4 Updater %1/%1").arg(size)), tries);
        // Starting below zero lets the first report, which is 0, pass the test for growth.
        qint64 previous = -1;
        int pieces = 0;
        // Leaves out the last entry, already known to be "finished"; the others must match the
        // progress pattern.
        for (const QString &shown : prompt.shown.mid(0, prompt.shown.size() - 1)) {
            const QRegularExpressionMatch match = step.match(shown);
            QVERIFY2(match.hasMatch(), qPrintable(shown));
            const qint64 received = match.captured(1).toLongLong();
            // The count has to grow strictly. The one way back is to 0, where a new try starts.
            QVERIFY2(received > previous || received == 0, qPrintable(prompt.shown.join(", ")));
            previous = received;
            ++pieces;
        }
        // Each try gives at least its zero and its total. The extra 2 asks for reports in between:
        // one try needs 4 reports, three tries need 8, of which 6 are the ends.
        QVERIFY2(pieces >= 2 + 2 * tries, qPrintable(prompt.shown.join(", ")));
    }

    // The check is remembered per product, not per configuration: TK4 and TK9 share a server, yet
    // each gets its own check and question. The second call for the same device must add no
    // request.
    void relayProduct_isCheckedOncePerRun_tk9SeparatelyOnTheTk4Server()
    {
        publishRelease(QStringLiteral("Rele_TK4"), QStringLiteral("Rele_TK4"));
        publishRelease(QStringLiteral("Rele_TK4"), QStringLiteral("Rele_TK9"));
        FakePrompt prompt;
        UpdateCheck check(prompt, environment());

        QCOMPARE(check.productVersionForAbout(5), QStringLiteral("1.0.0"));
        QCOMPARE(check.productVersionForAbout(5), QStringLiteral("1.0.0"));
        QCOMPARE(m_server->hits("/Rele_TK4/Rele_TK4/stable/release.json"), 1);
        QCOMPARE(prompt.asked.size(), 1);
        QVERIFY(check.hasChecked(Rele_TK4()));
        QVERIFY(!check.hasChecked(Rele_TK9()));

        QCOMPARE(check.productVersionForAbout(7), QStringLiteral("1.0.0"));
        QCOMPARE(check.productVersionForAbout(7), QStringLiteral("1.0.0"));
        QCOMPARE(m_server->hits("/Rele_TK4/Rele_TK9/stable/release.json"), 1);
        QCOMPARE(prompt.asked.size(), 2);
        QCOMPARE(prompt.asked[1].title, QStringLiteral("Rele_TK9 Updater"));
        // Both entries are Rele_TK4, since the TK9 is looked up through the TK4 configuration.
        QCOMPARE(m_configsUsed, QStringList({"Rele_TK4", "Rele_TK4"}));
        // Two products at two requests each, manifest and signature. The default answer No keeps
        // packages out of the count.
        QCOMPARE(m_server->requests().size(), 4);
    }

    // None of these numbers is a known device model, so the version returned is the program's own.
    // Row 1 guards against passing a list position where the model number 3 is meant.
    void programVersion_neverContactsAServer_data()
    {
        QTest::addColumn<int>("device");
        QTest::newRow("no device") << 0;
        QTest::newRow("negative") << -1;
        QTest::newRow("row number of the TK3, not its model") << 1;
        QTest::newRow("unknown model") << 9;
    }
    void programVersion_neverContactsAServer()
    {
        QFETCH(int, device);
        // Publishes a newer release for the program itself, so a lookup made by mistake would find
        // something to offer and show up in the prompt as well as in the requests.
        publishRelease(QStringLiteral("Software_TK"), QStringLiteral("Software_TK"));
        FakePrompt prompt;
        UpdateCheck check(prompt, environment());
        ConsoleCapture console;
        QCOMPARE(check.productVersionForAbout(device), QStringLiteral("1.0.0"));
        QCOMPARE(check.productVersionForAbout(device), QStringLiteral("1.0.0"));
        QCOMPARE(m_server->requests(), QStringList());
        QCOMPARE(m_configsUsed, QStringList());
        QCOMPARE(prompt.asked.size(), 0);
        QCOMPARE(linesOf(console), QStringList());
    }

    void packageManagedInstall_asksNoServerAndSaysWhereUpdatesComeFrom()
    {
        publishRelease(QStringLiteral("Rele_TK3"), QStringLiteral("Rele_TK3"));
        FakePrompt prompt;
        UpdateCheck::Environment env = environment();
        // Has to be set before the environment is handed to UpdateCheck. A newer release is
        // published and the marker is present, so this flag alone keeps the check from running.
        env.updatedByPackageManager = true;
        UpdateCheck check(prompt, env);
        ConsoleCapture console;
        QCOMPARE(check.productVersionForAbout(3), QStringLiteral("1.0.0"));
        QCOMPARE(check.productVersionForAbout(3), QStringLiteral("1.0.0"));
        QCOMPARE(m_server->requests(), QStringList());
        QCOMPARE(prompt.asked.size(), 0);
        QCOMPARE(m_restarts, 0);
        QCOMPARE(readAll(QDir(installDir()).filePath(QStringLiteral("Software_TK"))), QByteArray("old program"));
        // Two calls leave one line, so the notice appears once per run and product.
        QCOMPARE(linesOf(console),
                 QStringList{QStringLiteral(
                     "no update check for Rele_TK3: this installation is updated through the package manager")});
    }

    void noNewerRelease_isSilent()
    {
        // Same version as the running one, which is no update.
        publishRelease(QStringLiteral("Rele_TK3"), QStringLiteral("Rele_TK3"), GoodPackage, QStringLiteral("1.0.0"));
        FakePrompt prompt;
        UpdateCheck check(prompt, environment());
        ConsoleCapture console;
        QCOMPARE(check.productVersionForAbout(3), QStringLiteral("1.0.0"));
        QCOMPARE(linesOf(console), QStringList());
        QCOMPARE(prompt.asked.size(), 0);
        // Shows that the silence comes from comparing versions and not from skipping the check.
        QCOMPARE(m_server->hits("/Rele_TK3/Rele_TK3/stable/release.json"), 1);
    }

    // The first column picks the fault the test sets up. The second is a part of the reason
    // expected in the console line, so the rest of the wording may change.
    void failedCheck_isOneConsoleLineAndTheAboutGoesOn_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("server down") << "down" << "refused";
        QTest::newRow("server never answers") << "silent" << "no complete answer";
        QTest::newRow("signature from another key") << "bad signature" << "signature does not verify";
        QTest::newRow("signed manifest malformed") << "malformed" << "not a JSON object";
    }
    void failedCheck_isOneConsoleLineAndTheAboutGoesOn()
    {
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        const QString folder = QStringLiteral("/Rele_TK4/Rele_TK4/stable/");
        // Shortens the wait from 5000 ms to 300 ms, since this row has to sit through the whole
        // time-out.
        if (failure == "silent") {
            m_server->setSilent(true);
            m_timeoutMs = 300;
        }
        // The signature is well formed and belongs to exactly these bytes, but comes from a key
        // other than the one the client is given.
        if (failure == "bad signature") {
            const QByteArray json =
                manifestFor("Rele_TK4", "1.1.0", "Rele_TK4-1.1.0.tar.gz", GoodPackage).toJson();
            m_server->put(folder + "release.json", json);
            m_server->put(folder + "release.json.sig", release::signManifest(json, KeyPair::generate().secretKey));
        }
        // A correct signature over broken text: verification passes and the failure has to come
        // from parsing.
        if (failure == "malformed") {
            m_server->put(folder + "release.json", "{");
            m_server->put(folder + "release.json.sig", release::signManifest("{", m_keys.secretKey));
        }
        FakePrompt prompt;
        UpdateCheck::Environment env = environment();
        if (failure == "down") {
            // A port just released on 127.0.0.1 stands for a server that is down.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            const QString closed = QStringLiteral("http://127.0.0.1:%1/Rele_TK4/").arg(probe.serverPort());
            probe.close();
            // Replaces the callback from environment(). The address is captured by value because
            // the lambda is used after this block has ended. The built-in time-out is kept, as a
            // refused connection fails without waiting for it.
            env.adjustConfig = [this, closed](const UpdateConfig &config) {
                m_configsUsed << config.applicationName;
                UpdateConfig c = config;
                c.endpoints = QStringList{closed};
                c.publicKey = m_keys.publicKeyText();
                return c;
            };
        }
        UpdateCheck check(prompt, env);
        ConsoleCapture console;

        QCOMPARE(check.productVersionForAbout(5), QStringLiteral("1.0.0"));
        // A failed check counts as done too. The second call neither asks for the configuration
        // again nor prints a second line.
        QCOMPARE(check.productVersionForAbout(5), QStringLiteral("1.0.0"));

        const QStringList lines = linesOf(console);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("no update for Rele_TK4: ") && lines[0].contains(reason), qPrintable(lines[0]));
        QCOMPARE(prompt.asked.size(), 0);
        QCOMPARE(m_configsUsed.size(), 1);
    }
};

// Supplies main() with a QCoreApplication, which is enough for networking and needs no display.
// The moc include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"

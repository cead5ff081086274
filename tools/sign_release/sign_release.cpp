// sign_release keygen <secret-key-file>
//     Makes an Ed25519 key pair. Writes the secret key (unpadded Base64, mode
//     0600) and prints the public key: the 43 characters to build into the
//     program as TK_UPDATE_KEY_<config>.
// sign_release sign <secret-key-file> <product> <version> <channel> <package> <out-folder>
//     Writes <out-folder>/release.json for the package (its file name, size and
//     SHA-256), release.json.sig beside it, and copies the package there; the
//     folder is then published as <endpoint>/<product>/<channel>/.
// sign_release verify <public-key> <folder>
//     Checks a published folder the way the program will.

#include "ReleaseManifest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <sodium.h>

namespace {

// One stream shared by every message in the tool. It is static, so text it still buffers is
// flushed when it is destroyed at normal exit.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Returns 2, so a script can tell a wrong command line from a command that ran and failed, which
// returns 1.
int usage()
{
    err() << "usage:\n"
             "  sign_release keygen <secret-key-file>\n"
             "  sign_release sign <secret-key-file> <product> <version> <channel> <package> <out-folder>\n"
             "  sign_release verify <public-key> <folder>\n";
    return 2;
}

bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        err() << "cannot write " << path << ": " << file.errorString() << "\n";
        return false;
    }
    // Set while the file is still empty: setting it after the write would leave the secret key
    // under the default mode for a while. An empty value keeps the default.
    if (permissions)
        file.setPermissions(permissions);
    if (file.write(bytes) != bytes.size()) {
        err() << "cannot write " << path << "\n";
        return false;
    }
    return true;
}

// An empty file also gives an empty array, so callers must test ok, not the result, to learn
// whether the file could be opened.
QByteArray readFile(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    if (!*ok) {
        err() << "cannot read " << path << ": " << file.errorString() << "\n";
        return {};
    }
    return file.readAll();
}

int keygen(const QString &secretPath)
{
    // Overwriting would lose the only secret that matches a public key already built into
    // programs.
    if (QFileInfo::exists(secretPath)) {
        err() << secretPath << " exists; a key is never overwritten\n";
        return 1;
    }
    // Both arrays get their full size first, because libsodium writes through the raw pointers and
    // is told no length.
    QByteArray publicKey(release::PublicKeyBytes, '\0');
    QByteArray secretKey(release::SecretKeyBytes, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                        reinterpret_cast<unsigned char *>(secretKey.data()));
    // The secret is stored before the public key is printed, so a key that appears on stdout has
    // its secret on disk. sign() trims the newline off again.
    if (!writeFile(secretPath, release::toBase64(secretKey).toLatin1() + '\n',
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return 1;
    // An ordinary memset on memory that is not read again may be optimised away; sodium_memzero is
    // not.
    sodium_memzero(secretKey.data(), size_t(secretKey.size()));
    QTextStream(stdout) << release::toBase64(publicKey) << "\n";
    return 0;
}

// Takes the six arguments after the command word; main() has checked their number, so args[0] to
// args[5] exist.
int sign(const QStringList &args)
{
    const QString &secretPath = args[0];
    ReleaseManifest manifest;
    manifest.name = args[1];
    manifest.version = args[2];
    manifest.channel = args[3];
    const QString packagePath = args[4];
    const QDir out(args[5]);
    // Only the bare file name is signed, since verify() looks for the package inside the published
    // folder: build/app.zip becomes app.zip.
    manifest.package = QFileInfo(packagePath).fileName();
    if (!release::parseVersion(manifest.version)) {
        err() << "version must be dotted numbers, e.g. 1.2.0\n";
        return 1;
    }
    bool ok = false;
    // The read is tested before the decoded key, so an unreadable file gives one message and not
    // also the one about a bad key.
    QByteArray secretKey = release::fromBase64(readFile(secretPath, &ok).trimmed(), release::SecretKeyBytes);
    if (!ok)
        return 1;
    if (secretKey.isEmpty()) {
        err() << secretPath << " is not a secret key made by keygen\n";
        return 1;
    }
    // The size, the hash and the published copy all come from this one read, so they agree even if
    // the source file changes meanwhile.
    const QByteArray package = readFile(packagePath, &ok);
    if (!ok)
        return 1;
    manifest.size = package.size();
    manifest.sha256 = release::sha256(package);
    // The signature covers these exact bytes, so the same array is signed and written. Any
    // reformatting in between would make verify() refuse the folder.
    const QByteArray json = manifest.toJson();
    const QByteArray signature = release::signManifest(json, secretKey);
    // The signature was the key's last use, so it is cleared before the output is written.
    sodium_memzero(secretKey.data(), size_t(secretKey.size()));
    if (!QDir().mkpath(out.path()))
        return 1;
    // The package is skipped when it already lies in the output folder under its own name, as with
    // out/app.zip and out: writing it would truncate the file just read.
    if (!writeFile(out.filePath(QLatin1String(release::ManifestFile)), json)
        || !writeFile(out.filePath(QLatin1String(release::SignatureFile)), signature)
        || (QFileInfo(packagePath).absoluteFilePath() != QFileInfo(out.filePath(manifest.package)).absoluteFilePath()
            && !writeFile(out.filePath(manifest.package), package)))
        return 1;
    QTextStream(stdout) << json;
    return 0;
}

int verify(const QString &publicKeyText, const QDir &folder)
{
    // 32 bytes are 256 bits, which take 43 Base64 characters of 6 bits each when unpadded.
    const QByteArray publicKey = release::fromBase64(publicKeyText.toLatin1(), release::PublicKeyBytes);
    if (publicKey.isEmpty()) {
        err() << "public key must be 43 characters of unpadded Base64\n";
        return 1;
    }
    bool ok = false;
    const QByteArray json = readFile(folder.filePath(QLatin1String(release::ManifestFile)), &ok);
    if (!ok)
        return 1;
    const QByteArray signature = readFile(folder.filePath(QLatin1String(release::SignatureFile)), &ok);
    if (!ok)
        return 1;
    // The signature is checked before any manifest field is used; the package name below becomes a
    // path only once this has passed.
    const release::Verified verified = release::verifyManifest(json, signature, publicKey);
    if (!verified.manifest) {
        err() << "refused: " << verified.error << "\n";
        return 1;
    }
    const QByteArray package = readFile(folder.filePath(verified.manifest->package), &ok);
    if (!ok)
        return 1;
    // The size is compared first, so a package of the wrong length is refused without being
    // hashed.
    if (package.size() != verified.manifest->size || release::sha256(package) != verified.manifest->sha256) {
        err() << "refused: " << verified.manifest->package << " does not match the manifest\n";
        return 1;
    }
    QTextStream(stdout) << "ok " << verified.manifest->name << " " << verified.manifest->version << " "
                        << verified.manifest->channel << "\n";
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Drops the program name, so args[0] is the command and the sizes tested below include it:
    // sign plus six arguments makes 7.
    const QStringList args = app.arguments().mid(1);
    // libsodium must be initialised before the commands make keys, sign or verify.
    if (!release::initCrypto()) {
        err() << "libsodium could not start\n";
        return 1;
    }
    if (args.size() == 2 && args[0] == QLatin1String("keygen"))
        return keygen(args[1]);
    if (args.size() == 7 && args[0] == QLatin1String("sign"))
        return sign(args.mid(1));
    if (args.size() == 3 && args[0] == QLatin1String("verify"))
        return verify(args[1], QDir(args[2]));
    return usage();
}

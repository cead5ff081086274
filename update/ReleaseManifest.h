#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

// The release information a server publishes for one product and channel.
// Only a manifest whose detached signature verifies is ever parsed.
struct ReleaseManifest {
    QString name;
    QString version;
    QString channel;
    QString package;     // file name beside the manifest on the server
    qint64 size = 0;     // bytes of the package
    QByteArray sha256;   // 32 raw bytes

    // The bytes a release tool signs and a server publishes.
    QByteArray toJson() const;
};

namespace release {

inline constexpr const char *ManifestFile = "release.json";
inline constexpr const char *SignatureFile = "release.json.sig";
inline constexpr int PublicKeyBytes = 32;
inline constexpr int SecretKeyBytes = 64;
inline constexpr int SignatureBytes = 64;
inline constexpr int Sha256Bytes = 32;
// The largest package a manifest may name: several times a release of the
// program, and small enough to be checked again in memory before unpacking.
inline constexpr qint64 MaxPackageBytes = qint64(128) << 20;

// libsodium must be set up once before any of its calls; safe to repeat.
bool initCrypto();

// Keys and signatures travel as unpadded standard Base64.
QString toBase64(const QByteArray &bytes);
// Empty unless the text is strict unpadded Base64 of exactly `bytes` bytes.
QByteArray fromBase64(const QByteArray &text, int bytes);

struct Verified {
    std::optional<ReleaseManifest> manifest;
    QString error;  // why nothing was believed
};
// Checks the signature over the exact manifest bytes first; parses only then.
Verified verifyManifest(const QByteArray &manifestBytes, const QByteArray &signatureText,
                        const QByteArray &publicKey);

// Release side: the signature file for a manifest (Base64 text and newline).
QByteArray signManifest(const QByteArray &manifestBytes, const QByteArray &secretKey);

QByteArray sha256(const QByteArray &data);

// Dotted numeric versions ("1.10.0"); missing trailing parts count as 0.
std::optional<QVector<qint64>> parseVersion(const QString &text);
// <0, 0, >0; nullopt when either side is not a version.
std::optional<int> compareVersions(const QString &a, const QString &b);

// A name that can only address one file in one folder: no separators, no "..".
bool isPlainFileName(const QString &name);

} // namespace release

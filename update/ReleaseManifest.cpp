/*
 * Signs, verifies and reads release manifests, and holds the version and file-name rules they must
 * meet. Verification settles the key length, decodes the signature and checks it, and only then
 * hands the same bytes to the JSON parser. The parser applies the version and file-name rules
 * itself, so a manifest that comes out of it has a version that can be compared and a package name
 * without separators. The signing side uses the same unpadded Base64 as the verifying side, so the
 * two must change together.
 */
#include "ReleaseManifest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <sodium.h>

namespace release {

bool initCrypto()
{
    // sodium_init gives 0 on the first set-up, 1 when it was already done and -1 on failure, so
    // both 0 and 1 count as ready. The static keeps the first outcome, a failure included, for the
    // rest of the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QString toBase64(const QByteArray &bytes)
{
    // The length macro counts the terminating NUL: 64 signature bytes become 86 characters without
    // padding, so the buffer holds 87.
    QByteArray text(int(sodium_base64_ENCODED_LEN(size_t(bytes.size()),
                                                  sodium_base64_VARIANT_ORIGINAL_NO_PADDING)),
                    '\0');
    sodium_bin2base64(text.data(), size_t(text.size()),
                      reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()),
                      sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    text.chop(1);  // the terminating NUL
    return QString::fromLatin1(text);
}

QByteArray fromBase64(const QByteArray &text, int bytes)
{
    // One spare byte: text that decodes to bytes + 1 bytes fails the length test below, and longer
    // text makes the decoder itself fail.
    QByteArray out(bytes + 1, '\0');
    size_t length = 0;
    const char *end = nullptr;
    // Given an end pointer, the decoder stops at the first foreign character without reporting an
    // error, so the end must be compared with the end of the text. No characters are ignored: a
    // newline or space also gets the text refused, and callers have to trim it first.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()),
                          text.constData(), size_t(text.size()), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL_NO_PADDING)
            != 0
        || end != text.constData() + text.size() || length != size_t(bytes))
        return {};
    out.truncate(bytes);
    return out;
}

namespace {

// Expects bytes whose signature has already been checked, and an error pointer that is not null.
// Each nullopt comes with a reason in error.
std::optional<ReleaseManifest> parseManifest(const QByteArray &bytes, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // Broken JSON gives a null document, which is no object either, so this one test covers both a
    // parse failure and a top-level array.
    if (!document.isObject()) {
        *error = QStringLiteral("manifest is not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    ReleaseManifest manifest;
    for (const auto &[key, field] : {std::pair{"name", &manifest.name},
                                     std::pair{"version", &manifest.version},
                                     std::pair{"channel", &manifest.channel},
                                     std::pair{"package", &manifest.package}}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString() || value.toString().isEmpty()) {
            *error = QStringLiteral("manifest field '%1' missing").arg(QLatin1String(key));
            return std::nullopt;
        }
        *field = value.toString();
    }
    // JSON numbers are doubles: only whole values below 2^53 are exact sizes.
    const QJsonValue size = object.value(QLatin1String("size"));
    // The default of -1 makes a missing size fail the range test. That test has to stand before
    // the cast, because converting a double that does not fit a qint64 is undefined. A fraction is
    // caught by the round trip: 1.5 is cast to 1 and no longer compares equal.
    const double sizeValue = size.toDouble(-1);
    if (!size.isDouble() || sizeValue < 0 || sizeValue > 9007199254740992.0
        || sizeValue != double(qint64(sizeValue))) {
        *error = QStringLiteral("manifest field 'size' invalid");
        return std::nullopt;
    }
    manifest.size = qint64(sizeValue);
    // Bounds what the later steps download and hold in memory. Exactly 134217728 bytes, 128 MiB,
    // still passes.
    if (manifest.size > MaxPackageBytes) {
        *error = QStringLiteral("manifest package size %1 above the limit of %2 bytes")
                     .arg(manifest.size)
                     .arg(MaxPackageBytes);
        return std::nullopt;
    }
    const QString hash = object.value(QLatin1String("sha256")).toString();
    manifest.sha256 = QByteArray::fromHex(hash.toLatin1());
    // QByteArray::fromHex skips characters that are not hex digits, so the decoded bytes alone do
    // not prove the text was clean. It must have 64 characters and come out the same when encoded
    // again; upper-case digits are accepted because the text is lowered for the comparison.
    if (hash.size() != 2 * Sha256Bytes || manifest.sha256.size() != Sha256Bytes
        || manifest.sha256.toHex() != hash.toLower().toLatin1()) {
        *error = QStringLiteral("manifest field 'sha256' invalid");
        return std::nullopt;
    }
    // Once this has passed, compareVersions can fail on a verified manifest only because of the
    // other version.
    if (!parseVersion(manifest.version)) {
        *error = QStringLiteral("manifest version '%1' invalid").arg(manifest.version);
        return std::nullopt;
    }
    // The name later becomes part of both the download address and a local path.
    if (!isPlainFileName(manifest.package)) {
        *error = QStringLiteral("manifest package name invalid");
        return std::nullopt;
    }
    return manifest;
}

} // namespace

Verified verifyManifest(const QByteArray &manifestBytes, const QByteArray &signatureText,
                        const QByteArray &publicKey)
{
    Verified result;
    if (!initCrypto()) {
        result.error = QStringLiteral("crypto library unavailable");
        return result;
    }
    // libsodium gets the key as a bare pointer and reads 32 bytes from it whatever the array
    // holds, so the length must be settled first.
    if (publicKey.size() != PublicKeyBytes) {
        result.error = QStringLiteral("public key invalid");
        return result;
    }
    // signManifest ends its text with a newline, which the strict decoder would refuse.
    const QByteArray signature = fromBase64(signatureText.trimmed(), SignatureBytes);
    if (signature.isEmpty()) {
        result.error = QStringLiteral("signature malformed");
        return result;
    }
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                    reinterpret_cast<const unsigned char *>(manifestBytes.constData()),
                                    static_cast<unsigned long long>(manifestBytes.size()),
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()))
        != 0) {
        result.error = QStringLiteral("signature does not verify");
        return result;
    }
    result.manifest = parseManifest(manifestBytes, &result.error);
    return result;
}

QByteArray signManifest(const QByteArray &manifestBytes, const QByteArray &secretKey)
{
    // An empty result means failure. The length test also keeps libsodium from reading past a
    // short key.
    if (!initCrypto() || secretKey.size() != SecretKeyBytes)
        return {};
    QByteArray signature(SignatureBytes, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(manifestBytes.constData()),
                         static_cast<unsigned long long>(manifestBytes.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return toBase64(signature).toLatin1() + '\n';
}

QByteArray sha256(const QByteArray &data)
{
    initCrypto();
    QByteArray digest(Sha256Bytes, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char *>(digest.data()),
                       reinterpret_cast<const unsigned char *>(data.constData()),
                       static_cast<unsigned long long>(data.size()));
    return digest;
}

std::optional<QVector<qint64>> parseVersion(const QString &text)
{
    // split keeps empty parts, so "1..2" and "1." each contain one and are refused below.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (text.isEmpty() || parts.size() > 8)
        return std::nullopt;
    QVector<qint64> numbers;
    for (const QString &part : parts) {
        // Nine digits at most keep toLongLong far from overflow. Leading zeros pass, so "1.02"
        // equals "1.2".
        if (part.isEmpty() || part.size() > 9)
            return std::nullopt;
        for (const QChar c : part) {
            // Compared with the ASCII digits because QChar::isDigit would also accept the digits
            // of other scripts.
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        numbers.append(part.toLongLong());
    }
    return numbers;
}

std::optional<int> compareVersions(const QString &a, const QString &b)
{
    const auto left = parseVersion(a);
    const auto right = parseVersion(b);
    if (!left || !right)
        return std::nullopt;
    // Parts are compared as numbers, not text: "1.10" against "1.9.3" is decided at the second
    // part, 10 over 9, and gives 1. "1.2" against "1.2.0" is filled up with a zero and gives 0.
    const int count = qMax(left->size(), right->size());
    for (int i = 0; i < count; ++i) {
        const qint64 l = i < left->size() ? left->at(i) : 0;
        const qint64 r = i < right->size() ? right->at(i) : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

bool isPlainFileName(const QString &name)
{
    // The length is counted in UTF-16 units, not bytes.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.size() > 255)
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
            return false;
    }
    return true;
}

} // namespace release

// The signature covers exact bytes, so this output must be signed and published unchanged: the
// same fields with other spacing would not verify. QJsonObject sorts its keys, so the order
// written below is not the order in the text.
QByteArray ReleaseManifest::toJson() const
{
    QJsonObject object{
        {QStringLiteral("name"), name},
        {QStringLiteral("version"), version},
        {QStringLiteral("channel"), channel},
        {QStringLiteral("package"), package},
        {QStringLiteral("size"), double(size)},
        {QStringLiteral("sha256"), QString::fromLatin1(sha256.toHex())},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

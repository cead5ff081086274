/*
 * Vets the gateway address and port as plain text, checking length and characters before
 * converting to a number.
 */
#include "GatewayAddress.h"

#include <QStringList>

namespace {

bool asciiDigits(const QString &text)
{
    for (const QChar c : text) {
        // isDigit() also accepts digits of other scripts, so the 0x7f limit leaves just 0 to 9.
        if (!c.isDigit() || c.unicode() > 0x7f)
            return false;
    }
    return !text.isEmpty();
}

} // namespace

bool isIpv4Address(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.size() > 3 || !asciiDigits(part) || part.toInt() > 255)
            return false;
    }
    return true;
}

std::optional<int> parseTcpPort(const QString &text)
{
    // Five digits cannot overflow toInt(): "99999" converts, then fails the range check.
    if (text.size() > 5 || !asciiDigits(text))
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

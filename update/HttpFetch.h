#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

struct FetchResult {
    bool ok = false;
    QByteArray body;  // empty when a data callback took the bytes
    QString error;
};

// One GET, run to its end on the calling thread. The windows wait: user input
// is held back while the nested loop runs, so an About click cannot re-enter.
// The request fails after `timeoutMs` without any byte from the server, or
// past `maxBytes`. With `onData`, the body is handed over in pieces and not
// kept; returning false from it cancels the transfer.
FetchResult fetchUrl(QNetworkAccessManager &network, const QUrl &url, int timeoutMs, qint64 maxBytes,
                     const std::function<bool(const QByteArray &)> &onData = {});

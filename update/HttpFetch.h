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

// How the time-out applies: a small answer must be complete within it; a
// large one may take longer as long as it never stalls that long.
enum class TimeOut { WholeAnswer, Silence };

// One GET, run to its end on the calling thread. The windows wait: user input
// is held back while the nested loop runs, so an About click cannot re-enter.
// The request fails when the time-out passes, or past `maxBytes`. With
// `onData`, the body is handed over in pieces and not kept; returning false
// from it cancels the transfer.
FetchResult fetchUrl(QNetworkAccessManager &network, const QUrl &url, int timeoutMs, TimeOut timeOut,
                     qint64 maxBytes, const std::function<bool(const QByteArray &)> &onData = {});

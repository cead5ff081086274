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

// When a request gives up. A small answer must be complete within a
// deadline; a large one must also never stall for long.
struct FetchLimits {
    qint64 deadlineMs = 0;  // the whole answer, redirects included, from the request on; 0: none
    int silenceMs = 0;      // nothing received for this long; 0: none
    qint64 maxBytes = 0;    // more than this is refused
};

// Redirects a fetch follows: within the same scheme, host and port only, so
// that a server (or whoever answers in its name) cannot send the client to
// another machine or from https down to http. Relative targets are taken
// against `from`.
bool isSameOrigin(const QUrl &from, const QUrl &to);
inline constexpr int MaxRedirects = 5;  // hops after the first request

// One GET, run to its end on the calling thread. The windows wait: user input
// is held back while the nested loop runs, so an About click cannot re-enter;
// they still repaint. With `onData`, the body is handed over in pieces and
// not kept; returning false from it cancels the transfer.
FetchResult fetchUrl(QNetworkAccessManager &network, const QUrl &url, const FetchLimits &limits,
                     const std::function<bool(const QByteArray &)> &onData = {});

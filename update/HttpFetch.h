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
    // Asked while the request waits; true ends it at once (the user's Cancelar).
    std::function<bool()> cancelled;
};

// Redirects a fetch follows: within the same scheme, host and port only, so
// that a server (or whoever answers in its name) cannot send the client to
// another machine or from https down to http. Relative targets are taken
// against `from`.
bool isSameOrigin(const QUrl &from, const QUrl &to);
inline constexpr int MaxRedirects = 5;  // hops after the first request

// One GET, run to its end on the calling thread in a nested loop that takes
// user input: the windows keep answering a server that is slow or silent, so
// callers must expect to be re-entered (and may cancel). With `onData`, the body is handed over in pieces and
// not kept; returning false from it cancels the transfer.
FetchResult fetchUrl(QNetworkAccessManager &network, const QUrl &url, const FetchLimits &limits,
                     const std::function<bool(const QByteArray &)> &onData = {});

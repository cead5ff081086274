/*
 * Runs one GET to its end on the calling thread and returns either a complete 200 answer or an
 * error text. Each hop issues a request and spins a local event loop until the reply finishes;
 * timers, the cancel poll and the data handler can end it early. They all do so through one shared
 * failure text, which outranks the reply's own error afterwards. A redirect goes round again only
 * after its target passes the origin test.
 */
#include "HttpFetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <limits>
#include <memory>

namespace {

// Returns -1 for other schemes, which makes isSameOrigin refuse them.
int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

} // namespace

bool isSameOrigin(const QUrl &from, const QUrl &to)
{
    const QUrl target = from.resolved(to);
    const int port = defaultPort(from.scheme());
    return from.isValid() && target.isValid() && !from.host().isEmpty() && port > 0
           && target.scheme() == from.scheme() && target.host().compare(from.host(), Qt::CaseInsensitive) == 0
           && target.port(port) == from.port(port);
}

namespace {

// Other 3xx codes, such as 304, are not followed and end as an HTTP status error.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// Redirects are followed here, one request per hop, rather than by Qt: each
// target is checked before it is asked, and the deadline covers every hop.
FetchResult fetchUrl(QNetworkAccessManager &network, const QUrl &url, const FetchLimits &limits,
                     const std::function<bool(const QByteArray &)> &onData)
{
    FetchResult result;
    QEventLoop loop;
    // Precise: a coarse timer may fire a little early, and a deadline that
    // passes early looks like another failure to the caller.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QTimer silence;
    silence.setSingleShot(true);
    silence.setTimerType(Qt::PreciseTimer);
    QString failure;
    QNetworkReply *active = nullptr;

    // The first reason wins: abort() makes the reply finish with an error of its own, which must
    // not replace it. That finish also quits the loop.
    auto fail = [&](const QString &why) {
        if (failure.isEmpty())
            failure = why;
        if (active)
            active->abort();
    };
    QObject::connect(&deadline, &QTimer::timeout, &loop,
                     [&] { fail(QStringLiteral("no complete answer within %1 ms").arg(limits.deadlineMs)); });
    QObject::connect(&silence, &QTimer::timeout, &loop,
                     [&] { fail(QStringLiteral("nothing received for %1 ms").arg(limits.silenceMs)); });
    // Polled: the flag lives in the program, the fetch in the update library,
    // and a look every few milliseconds is soon enough for a click.
    QTimer cancelWatch;
    cancelWatch.setInterval(20);
    QObject::connect(&cancelWatch, &QTimer::timeout, &loop, [&] {
        if (limits.cancelled())
            fail(QStringLiteral("check cancelled"));
    });
    // An empty std::function throws when called, so the poll runs only if one was given.
    if (limits.cancelled)
        cancelWatch.start();
    // QTimer takes an int, so a longer deadline is capped instead of wrapping. It starts once,
    // before the first hop, and is not restarted by redirects.
    if (limits.deadlineMs > 0)
        deadline.start(int(qMin<qint64>(limits.deadlineMs, std::numeric_limits<int>::max())));

    QUrl current = url;
    for (int redirects = 0;; ++redirects) {
        QNetworkRequest request(current);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        // The reply goes through deleteLater, cut off from the locals its
        // connections capture.
        auto release = [](QNetworkReply *r) {
            r->disconnect();
            r->deleteLater();
        };
        std::unique_ptr<QNetworkReply, decltype(release)> reply(network.get(request), release);
        active = reply.get();
        auto status = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
        qint64 received = 0;
        // Runs on readyRead and once more after the loop. An aborted reply is closed, hence the
        // isOpen test.
        auto take = [&] {
            if (!reply->isOpen())
                return;
            const QByteArray chunk = reply->readAll();
            if (chunk.isEmpty() || !failure.isEmpty())
                return;
            received += chunk.size();
            // Tested before the chunk is kept or handed over: with a limit of 10, chunks of 6 and
            // 5 bytes pass on the first and fail at 11. The count starts anew on each hop and
            // includes redirect and error pages.
            if (received > limits.maxBytes)
                fail(QStringLiteral("answer larger than %1 bytes").arg(limits.maxBytes));
            else if (status() != 200)
                return;  // the text of a redirect or an error page is not the answer
            else if (onData && !onData(chunk))
                fail(QStringLiteral("transfer cancelled"));
            else if (!onData)
                result.body += chunk;
        };
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
            if (limits.silenceMs > 0)
                silence.start(limits.silenceMs);
            take();
        });
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (limits.silenceMs > 0)
            silence.start(limits.silenceMs);
        if (limits.cancelled && limits.cancelled())
            fail(QStringLiteral("check cancelled"));
        // A cancel just above may already have finished the reply; its quit would come before
        // exec(), which would then wait for a signal that never returns.
        if (!reply->isFinished())
            loop.exec();
        silence.stop();
        // Picks up bytes still buffered at the finish; a failure raised here is still seen below.
        take();
        active = nullptr;

        if (!failure.isEmpty()) {
            result.error = failure;
        } else if (isRedirect(status())) {
            const QUrl target =
                current.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
            // `redirects` counts hops already followed, so with a limit of 5 the sixth redirect
            // answer is refused, after six requests.
            if (redirects >= MaxRedirects) {
                result.error = QStringLiteral("more than %1 redirects").arg(MaxRedirects);
            } else if (!isSameOrigin(url, target)) {
                result.error = QStringLiteral("redirect to %1 refused: only the same scheme, host and port are followed")
                                   .arg(target.toString());
            } else {
                current = target;
                continue;
            }
        } else if (reply->error() != QNetworkReply::NoError) {
            result.error = reply->errorString();
        } else if (status() != 200) {
            result.error = QStringLiteral("HTTP status %1").arg(status());
        } else {
            result.ok = true;
        }
        break;
    }
    deadline.stop();
    cancelWatch.stop();
    // A partial body is not returned. Pieces already given to onData cannot be taken back, so a
    // caller must discard them when ok is false.
    if (!result.ok)
        result.body.clear();
    return result;
}

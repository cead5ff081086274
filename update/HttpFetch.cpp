#include "HttpFetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

FetchResult fetchUrl(QNetworkAccessManager &network, const QUrl &url, int timeoutMs, TimeOut timeOut,
                     qint64 maxBytes, const std::function<bool(const QByteArray &)> &onData)
{
    FetchResult result;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // The reply goes through deleteLater, cut off from the locals its
    // connections capture.
    auto release = [](QNetworkReply *r) {
        r->disconnect();
        r->deleteLater();
    };
    std::unique_ptr<QNetworkReply, decltype(release)> reply(network.get(request), release);

    QEventLoop loop;
    QTimer silence;
    silence.setSingleShot(true);
    QString failure;
    qint64 received = 0;

    auto take = [&] {
        if (!reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty() || !failure.isEmpty())
            return;
        received += chunk.size();
        if (received > maxBytes) {
            failure = QStringLiteral("answer larger than %1 bytes").arg(maxBytes);
        } else if (onData) {
            if (!onData(chunk))
                failure = QStringLiteral("transfer cancelled");
        } else {
            result.body += chunk;
        }
        if (!failure.isEmpty())
            reply->abort();
    };
    QObject::connect(&silence, &QTimer::timeout, &loop, [&] {
        failure = timeOut == TimeOut::WholeAnswer ? QStringLiteral("no complete answer within %1 ms").arg(timeoutMs)
                                                  : QStringLiteral("nothing received for %1 ms").arg(timeoutMs);
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        if (timeOut == TimeOut::Silence)
            silence.start(timeoutMs);
        take();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    silence.start(timeoutMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    silence.stop();
    take();

    if (!failure.isEmpty()) {
        result.error = failure;
    } else if (reply->error() != QNetworkReply::NoError) {
        result.error = reply->errorString();
    } else if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        result.error = QStringLiteral("HTTP status %1")
                           .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    } else {
        result.ok = true;
    }
    if (!result.ok)
        result.body.clear();
    return result;
}

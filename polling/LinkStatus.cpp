/*
 * Turns a LinkStatus into the Portuguese status-bar line. linkStatusText picks the sentence by
 * state; for a link that is down it joins the time, the place from where(), the reason and the
 * tail from recoveryText. The functions work only on the status passed in.
 */
#include "LinkStatus.h"

#include <QDateTime>

namespace {

QString where(const LinkStatus &status)
{
    const QString endpoint = QString::fromStdString(status.endpoint);
    return status.serial ? QStringLiteral("porta %1").arg(endpoint) : QStringLiteral("gateway %1").arg(endpoint);
}

// The tail carries its own leading dash, so the caller can append it unconditionally; None gives
// an empty string.
QString recoveryText(const LinkStatus &status)
{
    using R = LinkStatus::Recovery;
    switch (status.recovery) {
    case R::Waiting:
        return status.serial ? QStringLiteral(" — nova tentativa em %1 s…").arg(status.retryInSeconds)
                             : QStringLiteral(" — reconectando em %1 s…").arg(status.retryInSeconds);
    case R::Attempting:
        return status.serial ? QStringLiteral(" — reabrindo a porta…") : QStringLiteral(" — reconectando…");
    case R::AwaitingAnswer:
        return status.serial ? QStringLiteral(" — porta reaberta, aguardando resposta…")
                             : QStringLiteral(" — conectado, aguardando resposta…");
    case R::None:
        break;
    }
    return {};
}

} // namespace

QString linkStatusText(const LinkStatus &status)
{
    using S = LinkStatus::State;
    switch (status.state) {
    case S::Idle:
    case S::Up:
        return {};
    case S::Connecting:
        return status.serial ? QStringLiteral("Abrindo a %1…").arg(where(status))
                             : QStringLiteral("Conectando ao %1…").arg(where(status));
    case S::Down:
        break;
    }
    // The clock's tick length varies by platform, so it is cast to the milliseconds Qt expects;
    // the result is shown in local time.
    const QString time = QDateTime::fromMSecsSinceEpoch(
                             std::chrono::duration_cast<std::chrono::milliseconds>(status.since.time_since_epoch()).count())
                             .toString(QStringLiteral("HH:mm:ss"));
    QString text = QStringLiteral("Sem comunicação desde %1 — %2").arg(time, where(status));
    if (!status.reason.empty()) {
        // The bus's reasons often name the port or gateway themselves.
        QString reason = QString::fromStdString(status.reason);
        // The place already shows the endpoint, so a leading copy is cut: with endpoint
        // "/dev/ttyS0", the reason "/dev/ttyS0: busy" becomes "busy" and the line reads "porta
        // /dev/ttyS0: busy". A name later in the reason stays.
        const QString named = QString::fromStdString(status.endpoint) + QStringLiteral(": ");
        if (reason.startsWith(named))
            reason.remove(0, named.size());
        text += QStringLiteral(": ") + reason;
    }
    return text + recoveryText(status);
}

QString twoAnswersText(int address)
{
    return QStringLiteral("duas respostas ao mesmo pedido: dois relés no endereço %1?").arg(address);
}

#include "UpdateCheck.h"

#include "Console.h"
#include "Mapa_RS485.h"
#include "PackageInstaller.h"

namespace {

void consoleLine(const QString &text)
{
    Console::writeLine(text.toStdString());
}

const ProductIdentity &productOf(int device)
{
    switch (device) {
    case EQ_TK3:
        return Rele_TK3();
    case EQ_TK4:
        return Rele_TK4();
    case EQ_TK9:
        return Rele_TK9();
    default:
        return Software_TK();
    }
}

} // namespace

UpdateOffer updateOfferTexts(const ProductIdentity &product, const QString &running, const QString &available)
{
    // The TK3 went out with its own wording; the TK4 and TK9 share theirs.
    if (product.name == Rele_TK3().name) {
        return {QStringLiteral("Relé TK3 Updater"),
                QStringLiteral("Você está executando a versão %1, a versão %2 está disponível. "
                               "Gostaria de atualizar?")
                    .arg(running, available)};
    }
    return {product.name + QStringLiteral(" Updater"),
            QStringLiteral("Você está executando a versão %1 a versão %2 está disponível. Gostaria de atualizar?")
                .arg(running, available)};
}

UpdateCheck::UpdateCheck(YesNoPrompt &prompt)
    : UpdateCheck(prompt, Environment())
{
}

UpdateCheck::UpdateCheck(YesNoPrompt &prompt, Environment environment)
    : m_prompt(prompt)
    , m_environment(std::move(environment))
{
}

QString UpdateCheck::productVersionForAbout(int device)
{
    const ProductIdentity &product = productOf(device);
    if (&product != &Software_TK() && !m_checked.contains(product.name)) {
        // Marked before the check: a second About arriving while this one
        // waits on the server must not start another.
        m_checked.insert(product.name);
        checkProduct(product);
    }
    return product.version;
}

void UpdateCheck::checkProduct(const ProductIdentity &product)
{
    if (m_environment.updatedByPackageManager) {
        consoleLine(QStringLiteral("no update check for %1: this installation is updated through the package manager")
                        .arg(product.name));
        return;
    }
    UpdateConfig config = product.config();
    if (m_environment.adjustConfig)
        config = m_environment.adjustConfig(config);

    UpdateClient client(config, product.name, product.channel, m_environment.client);
    const std::unique_ptr<UpdateHandle> update = client.updateCheck(product.name, product.version, product.channel);
    if (!update) {
        if (!client.lastError().isEmpty())
            consoleLine(QStringLiteral("no update for %1: %2").arg(product.name, client.lastError()));
        return;
    }

    consoleLine(QStringLiteral("downloaded Disponivel"));
    const UpdateOffer offer = updateOfferTexts(product, update->currentVersion(), update->latestVersion());
    const PromptAnswer answer = m_prompt.ask(offer.title, offer.question);
    if (answer == PromptAnswer::No)
        return;
    if (answer == PromptAnswer::Unavailable) {
        consoleLine(QStringLiteral("no update for %1: the question could not be shown").arg(product.name));
        return;
    }
    if (!packageinstall::isInstalledPackage(m_environment.client.resolvedInstallDir())) {
        consoleLine(QStringLiteral("not frozen"));
        return;
    }
    consoleLine(QStringLiteral("Inicio downloaded"));
    const bool downloaded = update->download([this, &offer](qint64 received, qint64 total) {
        m_prompt.downloadProgress(offer.title, received, total);
    });
    m_prompt.downloadFinished();
    if (!downloaded) {
        consoleLine(QStringLiteral("erro downloaded"));
        consoleLine(QStringLiteral("update of %1: %2").arg(product.name, update->errorString()));
        return;
    }
    consoleLine(QStringLiteral("downloaded ok"));
    if (update->extractAndRestart()) {
        consoleLine(QStringLiteral("extract ok"));
    } else {
        consoleLine(QStringLiteral("erro extract"));
        consoleLine(QStringLiteral("update of %1: %2").arg(product.name, update->errorString()));
    }
}

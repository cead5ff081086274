/*
 * Carries one update check from the server query to the restart, ending at the first step that
 * yields nothing. The client supplies a handle, the prompt decides, and the handle then downloads
 * and installs. Results go out only through consoleLine; a No, or having nothing newer, ends the
 * run silently.
 */
#include "UpdateRun.h"

#include "PackageInstaller.h"

// The three pointers must be non-null and consoleLine set, as none is tested before use.
void runUpdateCheck(const UpdateRun &run)
{
    const ProductIdentity &product = *run.product;
    const UpdateEnvironment &environment = *run.environment;
    YesNoPrompt &prompt = *run.prompt;
    const auto consoleLine = run.consoleLine;

    UpdateClient client(run.config, product.name, product.channel, environment);
    const std::unique_ptr<UpdateHandle> update = client.updateCheck(product.name, product.version, product.channel);
    // Tested before the handle, so a cancelled check never leads to a question.
    if (environment.cancelled && environment.cancelled()) {
        consoleLine(QStringLiteral("update check of %1 cancelled").arg(product.name));
        return;
    }
    if (!update) {
        if (!client.lastError().isEmpty())
            consoleLine(QStringLiteral("no update for %1: %2").arg(product.name, client.lastError()));
        return;
    }

    consoleLine(QStringLiteral("downloaded Disponivel"));
    const UpdateOffer offer = updateOfferTexts(product, update->currentVersion(), update->latestVersion());
    const PromptAnswer answer = prompt.ask(offer.title, offer.question);
    if (answer == PromptAnswer::No)
        return;
    // Dismissed passes both tests and goes on to the download, just as Yes does.
    if (answer == PromptAnswer::Unavailable) {
        consoleLine(QStringLiteral("no update for %1: the question could not be shown").arg(product.name));
        return;
    }
    if (!packageinstall::isInstalledPackage(environment.resolvedInstallDir())) {
        consoleLine(QStringLiteral("not frozen"));
        return;
    }
    consoleLine(QStringLiteral("Inicio downloaded"));
    const bool downloaded = update->download([&prompt, &offer](qint64 received, qint64 total) {
        prompt.downloadProgress(offer.title, received, total);
    });
    // Called before the result is tested, so the progress display ends after a failed download
    // too.
    prompt.downloadFinished();
    if (!downloaded) {
        consoleLine(QStringLiteral("erro downloaded"));
        consoleLine(QStringLiteral("update of %1: %2").arg(product.name, update->errorString()));
        return;
    }
    consoleLine(QStringLiteral("downloaded ok"));
    // Success still returns normally to the caller.
    if (update->extractAndRestart()) {
        consoleLine(QStringLiteral("extract ok"));
    } else {
        consoleLine(QStringLiteral("erro extract"));
        consoleLine(QStringLiteral("update of %1: %2").arg(product.name, update->errorString()));
    }
}

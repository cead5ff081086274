/*
 * Makes the update check of a relay product part of asking for its version, once per product for
 * as long as the UpdateCheck lives. A device code is turned into a product identity, and the
 * program's own identity doubles as the sign that there is nothing to check. The check itself runs
 * in a plugin library, which receives an UpdateRun pointing at the product, the prompt and the
 * client settings held here. Cancelling works through a flag that the client reads by way of its
 * cancelled callback.
 */
#include "UpdateCheck.h"

#include "Console.h"
#include "Mapa_RS485.h"
#include "PluginLibrary.h"
#include "UpdateRun.h"

namespace {

void consoleLine(const QString &text)
{
    Console::writeLine(text.toStdString());
}

} // namespace

const ProductIdentity &UpdateCheck::productOf(int device)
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

bool UpdateCheck::willCheck(int device) const
{
    const ProductIdentity &product = productOf(device);
    // Identities are compared by address, so Software_TK() has to return the same object on every
    // call.
    return &product != &Software_TK() && !m_checked.contains(product.name) && !m_environment.updatedByPackageManager;
}

UpdateCheck::UpdateCheck(YesNoPrompt &prompt)
    : UpdateCheck(prompt, Environment())
{
}

UpdateCheck::UpdateCheck(YesNoPrompt &prompt, Environment environment)
    : m_prompt(prompt)
    , m_environment(std::move(environment))
{
    // The capture copies the caller's callback before the assignment replaces it, so the new
    // callback asks the old one and not itself. An empty one counts as not cancelled.
    m_environment.client.cancelled = [this, given = m_environment.client.cancelled] {
        return m_cancelRequested || (given && given());
    };
}

QString UpdateCheck::productVersionForAbout(int device)
{
    const ProductIdentity &product = productOf(device);
    if (&product != &Software_TK() && !m_checked.contains(product.name)) {
        // Marked before the check: a second About arriving while this one
        // waits on the server must not start another.
        m_checked.insert(product.name);
        // cancel() copies this flag, so a cancel with no check running leaves nothing behind to
        // end a later one.
        m_checking = true;
        m_cancelRequested = false;
        checkProduct(product);
        m_checking = false;
        m_cancelRequested = false;
    }
    return product.version;
}

void UpdateCheck::checkProduct(const ProductIdentity &product)
{
    // The product is already marked as checked here, so this line is printed once per product and
    // not at every About.
    if (m_environment.updatedByPackageManager) {
        consoleLine(QStringLiteral("no update check for %1: this installation is updated through the package manager")
                        .arg(product.name));
        return;
    }
    UpdateConfig config = product.config();
    if (m_environment.adjustConfig)
        config = m_environment.adjustConfig(config);

    // Loaded once per process, with a failure remembered too: later products do not try again, and
    // the loader's reason is printed only the first time.
    static const TkUpdateRunFunction runCheck = []() -> TkUpdateRunFunction {
        QString error;
        auto found = reinterpret_cast<TkUpdateRunFunction>(loadPluginSymbol(
            QStringLiteral("libtk_updateclient.so"), QStringLiteral(TK_UPDATE_PLUGIN_PATH), TkUpdateRunSymbol,
            &error));
        if (!found)
            consoleLine(QStringLiteral("update client: %1").arg(error));
        return found;
    }();
    if (!runCheck) {
        consoleLine(QStringLiteral("no update for %1: the update client could not be loaded").arg(product.name));
        return;
    }
    // The run holds addresses of objects owned here and by the caller and is itself a local, so it
    // is good only until runCheck returns.
    UpdateRun run;
    run.product = &product;
    run.config = config;
    run.environment = &m_environment.client;
    run.prompt = &m_prompt;
    run.consoleLine = consoleLine;
    runCheck(run);
}

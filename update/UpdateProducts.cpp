/*
 * Holds the fixed set of update servers and products the program can ask about, and words the
 * dialog that offers a release. A product carries a pointer to its configuration function, so
 * looking one up does not build the server settings. Configurations and products are
 * function-local statics: the first call builds them, and later calls return a reference to the
 * same object.
 */
#include "UpdateProducts.h"

#include "UpdateEndpoints.h"

namespace {

UpdateConfig makeConfig(const char *applicationName, const char *endpoint, const char *publicKey)
{
    UpdateConfig config;
    config.applicationName = QString::fromLatin1(applicationName);
    config.companyName = QStringLiteral("Termova");
    // With the default minimum rate, these values bound a 32 MiB package to 3 × 30 s plus 1024 s,
    // so 1114 s for all tries together.
    config.httpTimeoutMs = 30000;
    config.downloadRetries = 3;
    config.endpoints = QStringList{QString::fromUtf8(endpoint)};
    config.publicKey = QString::fromLatin1(publicKey);
    return config;
}

ProductIdentity makeProduct(const char *name, const UpdateConfig &(*config)())
{
    return ProductIdentity{QString::fromLatin1(name), QStringLiteral("1.0.0"), QStringLiteral("stable"), config};
}

} // namespace

const UpdateConfig &Config_TK()
{
    static const UpdateConfig config =
        makeConfig("Software_TK", updateendpoints::EndpointTk, updateendpoints::PublicKeyTk);
    return config;
}

const UpdateConfig &Config_TK3()
{
    static const UpdateConfig config =
        makeConfig("Rele_TK3", updateendpoints::EndpointTk3, updateendpoints::PublicKeyTk3);
    return config;
}

const UpdateConfig &Config_TK4()
{
    static const UpdateConfig config =
        makeConfig("Rele_TK4", updateendpoints::EndpointTk4, updateendpoints::PublicKeyTk4);
    return config;
}

const ProductIdentity &Software_TK()
{
    static const ProductIdentity product = makeProduct("Software_TK", &Config_TK);
    return product;
}

const ProductIdentity &Rele_TK3()
{
    static const ProductIdentity product = makeProduct("Rele_TK3", &Config_TK3);
    return product;
}

const ProductIdentity &Rele_TK4()
{
    static const ProductIdentity product = makeProduct("Rele_TK4", &Config_TK4);
    return product;
}

const ProductIdentity &Rele_TK9()
{
    // Keeps its own name, which picks its folder on the shared endpoint and its dialog title.
    static const ProductIdentity product = makeProduct("Rele_TK9", &Config_TK4);
    return product;
}

UpdateOffer updateOfferTexts(const ProductIdentity &product, const QString &running, const QString &available)
{
    // The TK3 went out with its own wording; the TK4 and TK9 share theirs.
    if (product.name == Rele_TK3().name) {
        return {QStringLiteral("Relé TK3 Updater"),
                QStringLiteral("Você está executando a versão %1, a versão %2 está disponível. "
                               "Gostaria de atualizar?")
                    .arg(running, available)};
    }
    // The two-argument arg() fills both places in one pass, so a % sequence inside a version text
    // is not replaced again.
    return {product.name + QStringLiteral(" Updater"),
            QStringLiteral("Você está executando a versão %1 a versão %2 está disponível. Gostaria de atualizar?")
                .arg(running, available)};
}

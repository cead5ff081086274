#pragma once

#include "UpdateClient.h"
#include "UpdateProducts.h"
#include "YesNoPrompt.h"

#include <QSet>
#include <QString>

#include <functional>

// The update check of the relay products, made from the relay windows'
// About. The application keeps one for the whole run.
class UpdateCheck
{
public:
    struct Environment {
        UpdateEnvironment client;
        // Lets tests point a configuration at their own server and key.
        std::function<UpdateConfig(const UpdateConfig &)> adjustConfig;
        // The program was installed by the system's package manager, which
        // owns its files: it never replaces them itself, asks no server and
        // says where its updates come from instead.
        bool updatedByPackageManager = false;
    };

    explicit UpdateCheck(YesNoPrompt &prompt);
    UpdateCheck(YesNoPrompt &prompt, Environment environment);

    // The version the About dialog shows for `device` (EQ_TK3, EQ_TK4, EQ_TK9,
    // or anything else for the program itself). The first request of a relay
    // product in the run performs that product's update check first, which may
    // ask the user, download, install and restart; later requests return at
    // once. The program's own version never contacts a server.
    QString productVersionForAbout(int device);

    bool hasChecked(const ProductIdentity &product) const { return m_checked.contains(product.name); }

private:
    void checkProduct(const ProductIdentity &product);

    YesNoPrompt &m_prompt;
    Environment m_environment;
    QSet<QString> m_checked;
};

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
    UpdateCheck(const UpdateCheck &) = delete;  // its client's cancel flag points at it
    UpdateCheck &operator=(const UpdateCheck &) = delete;

    // The version the About dialog shows for `device` (EQ_TK3, EQ_TK4, EQ_TK9,
    // or anything else for the program itself). The first request of a relay
    // product in the run performs that product's update check first, which may
    // ask the user, download, install and restart; later requests return at
    // once. The program's own version never contacts a server.
    QString productVersionForAbout(int device);

    // The product of `device` the About names: the program's own for anything
    // but a relay.
    static const ProductIdentity &productOf(int device);
    // The next About of `device` would ask a server.
    bool willCheck(int device) const;

    bool hasChecked(const ProductIdentity &product) const { return m_checked.contains(product.name); }

    // A check waits in a nested loop that takes user input (a silent server
    // must not freeze the windows): the About shows it and offers Cancelar.
    bool isChecking() const { return m_checking; }
    // Ends the running check at once: its request is aborted, no other
    // server is asked and nothing is offered. The product counts as checked.
    void cancel() { m_cancelRequested = m_checking; }

private:
    void checkProduct(const ProductIdentity &product);

    YesNoPrompt &m_prompt;
    Environment m_environment;
    QSet<QString> m_checked;
    bool m_checking = false;
    bool m_cancelRequested = false;
};

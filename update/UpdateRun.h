#pragma once

// The part of an update check that talks to a server: fetch and verify the
// release information, ask the user, download, install and restart. It
// lives in the update client library (libtk_updateclient.so) with the HTTP,
// signature and archive code, which the program loads at its first check:
// a run that never checks (most runs, and every run of the packaged program)
// never maps QtNetwork, libsodium, libarchive or what they pull in.

#include "UpdateClient.h"
#include "UpdateProducts.h"
#include "YesNoPrompt.h"

#include <QString>

#include <functional>

struct UpdateRun {
    const ProductIdentity *product = nullptr;
    UpdateConfig config;  // the product's, as the caller adjusted it
    const UpdateEnvironment *environment = nullptr;
    YesNoPrompt *prompt = nullptr;
    // The program's console: the library has no console of its own.
    std::function<void(const QString &)> consoleLine;
};

void runUpdateCheck(const UpdateRun &run);

// The library's one entry point, looked up by name once it is loaded.
extern "C" void tk_update_run(const UpdateRun &run);
using TkUpdateRunFunction = void (*)(const UpdateRun &);
inline constexpr const char *TkUpdateRunSymbol = "tk_update_run";

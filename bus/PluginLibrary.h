#pragma once

#include <QString>

// Parts of the program that only some runs need (the wx question, the update
// client, the trend plot) live in libraries of their own, loaded the first
// time they are wanted, so that a run that never uses them never maps them
// or the libraries they pull in.
//
// Looks for `fileName` beside the program, then in the installed plugin
// folder when the program set one, then at `builtPath` (where the
// build left it, for programs run from elsewhere in the build tree, such as
// the tests), and resolves `symbol` in the first that loads. A library once
// loaded stays loaded for the rest of the run (Qt, wx and GTK code cannot be
// unloaded safely). Null when no candidate gives the symbol, with the reasons
// in `*error`.
void *loadPluginSymbol(const QString &fileName, const QString &builtPath, const char *symbol, QString *error);

// Where an installed program keeps its plugins (set once at start, before
// any is loaded); it then never looks where the build left them.
void setInstalledPluginFolder(const QString &folder);

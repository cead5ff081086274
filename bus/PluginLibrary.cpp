/*
 * Tries a short list of paths in order and returns the first symbol that resolves, gathering one
 * reason for each path that fails.
 */
#include "PluginLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QStringList>

namespace {

QString &installedFolder()
{
    static QString folder;
    return folder;
}

} // namespace

void setInstalledPluginFolder(const QString &folder)
{
    installedFolder() = folder;
}

void *loadPluginSymbol(const QString &fileName, const QString &builtPath, const char *symbol, QString *error)
{
    QStringList candidates;
    // The program's folder is known only once an application object exists, so without one this
    // candidate is left out.
    if (QCoreApplication::instance())
        candidates << QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
    if (!installedFolder().isEmpty())
        candidates << QDir(installedFolder()).filePath(fileName);
    // An installed program looks only where it was installed.
    if (installedFolder().isEmpty() && !builtPath.isEmpty() && !candidates.contains(builtPath))
        candidates << builtPath;
    QStringList reasons;
    for (const QString &path : candidates) {
        QLibrary library(path);
        // Resolved symbols stay valid: the library is never unloaded.
        library.setLoadHints(QLibrary::PreventUnloadHint);
        if (library.load()) {
            if (void *found = reinterpret_cast<void *>(library.resolve(symbol)))
                return found;
        }
        // Reached by a failed load and by a loaded library that lacks the symbol alike, so the
        // search goes on to the next path.
        reasons << library.errorString();
    }
    if (error)
        *error = reasons.join(QStringLiteral("; "));
    return nullptr;
}

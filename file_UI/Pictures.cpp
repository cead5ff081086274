#include "Pictures.h"

#include "Console.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QSet>

namespace {

QString &installedFolder()
{
    static QString folder;
    return folder;
}

QPixmap readPicture(const QString &file)
{
    // Read directly rather than through QPixmap's own loading, which would
    // keep a second reference in Qt's pixmap cache.
    QImageReader reader(file);
    return QPixmap::fromImageReader(&reader);
}

} // namespace

void setInstalledPictureFolder(const QString &folder)
{
    installedFolder() = folder;
}

QPixmap tkPicture(const QString &path)
{
    // Never freed: windows may be drawn until the very end of the process.
    static auto *const pictures = new QHash<QString, QPixmap>;
    static auto *const reported = new QSet<QString>;
    const auto found = pictures->constFind(path);
    if (found != pictures->constEnd())
        return *found;

    QStringList tried{QFileInfo(path).absoluteFilePath()};
    QPixmap picture = readPicture(path);
    if (picture.isNull() && !installedFolder().isEmpty()) {
        // The forms name "Imagem/x.png" or "../Imagem/x.png"; the installed
        // folder holds every picture by its file name.
        const QString installed = QDir(installedFolder()).filePath(QFileInfo(path).fileName());
        tried.append(installed);
        picture = readPicture(installed);
    }
    if (!picture.isNull()) {
        pictures->insert(path, picture);
    } else if (!reported->contains(path)) {
        reported->insert(path);
        Console::writeLine("picture " + path.toStdString() + " not found (looked for "
                           + tried.join(QStringLiteral(", ")).toStdString() + ")");
    }
    return picture;
}

#include "Pictures.h"

#include <QHash>
#include <QImageReader>

QPixmap tkPicture(const QString &path)
{
    // Never freed: windows may be drawn until the very end of the process.
    static auto *const pictures = new QHash<QString, QPixmap>;
    const auto found = pictures->constFind(path);
    if (found != pictures->constEnd())
        return *found;
    // Read directly rather than through QPixmap's own loading, which would
    // keep a second reference in Qt's pixmap cache.
    QImageReader reader(path);
    const QPixmap picture = QPixmap::fromImageReader(&reader);
    if (!picture.isNull())
        pictures->insert(path, picture);
    return picture;
}

#pragma once

// Every picture of the windows comes through here, the forms' included (their
// generated code calls tkPicture for each pixmap and icon they name).

#include <QPixmap>
#include <QString>

// The picture at `path` (relative to the working folder, as the forms name
// it), read once and shared: a copy of a QPixmap shares its pixels, so the
// hundred lamps and the window icon of every window cost one image each.
// A picture that cannot be read gives a null pixmap and is looked for again
// at the next call.
QPixmap tkPicture(const QString &path);

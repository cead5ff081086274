#pragma once

// Every picture of the windows comes through here, the forms' included (their
// generated code calls tkPicture for each pixmap and icon they name).

#include <QPixmap>
#include <QString>

// The picture at `path` (relative to the working folder, as the forms name
// it), read once and shared: a copy of a QPixmap shares its pixels, so the
// hundred lamps and the window icon of every window cost one image each.
// The working folder's copy comes first, so a site can still put its own
// pictures beside it; then the installed picture folder, when there is one.
// A picture found in neither gives a null pixmap, is reported once on the
// console and is looked for again at the next call.
QPixmap tkPicture(const QString &path);

// The folder an installed program keeps its pictures in (every picture by
// its file name, flat), looked in after the working folder. Empty: none, as
// for the program run from its build folder. Set before the first window.
void setInstalledPictureFolder(const QString &folder);

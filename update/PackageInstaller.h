#pragma once

#include <QByteArray>
#include <QString>

namespace packageinstall {

// Written by the package installer beside the program; a program run from
// its build tree has none, so it is "not frozen" and never updates itself.
inline constexpr const char *InstalledMarker = ".tk-installed";
// Where a release is unpacked and checked before anything in the install
// folder changes; inside that folder so that the final moves are renames.
inline constexpr const char *StagingFolder = ".tk-update-staging";

bool isInstalledPackage(const QString &installDir);

// Unpacks a tar (any common compression) or zip archive into the staging
// folder, refusing the whole archive on the first entry that would land
// outside it (absolute path, "..", a path through a symbolic link, a link
// pointing out, a hard link), then moves the staged files over the install
// folder. A refused archive leaves the install folder as it was.
bool installArchive(const QByteArray &archive, const QString &installDir, QString *error);

} // namespace packageinstall

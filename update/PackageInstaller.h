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

// How much one release may put on disk. A release of the program is a few
// tens of MiB in a few hundred files; these bounds leave room for growth and
// stop an archive that expands without end (a small compressed stream of
// zeros) long before the disk fills.
struct ExtractionLimits {
    qint64 totalBytes = qint64(256) << 20;  // all entries together
    qint64 entryBytes = qint64(64) << 20;   // any one file
    int entries = 10000;
};

// An entry name longer than this is refused: no release needs it, and a
// path this short keeps the unpacking library from shortening long paths
// by changing the current folder.
inline constexpr int MaxEntryPathBytes = 1024;

bool isInstalledPackage(const QString &installDir);

// Unpacks a tar (any common compression) or zip archive into the staging
// folder, refusing the whole archive on the first entry that would land
// outside it (absolute path, "..", a path through a symbolic link, a link
// pointing out), that is not a plain file, folder or link (hard link,
// device, fifo), or that takes the archive past `limits`; then moves the
// staged files over the install folder. Permissions keep only the owner's
// bits and read and execute for the others: no set-user-ID, set-group-ID
// or sticky bit, nothing writable by other users. The process's current
// folder is never changed. A refused archive leaves the install folder as
// it was, and nothing of it stays in the staging folder.
bool installArchive(const QByteArray &archive, const QString &installDir, QString *error,
                    const ExtractionLimits &limits = {});

} // namespace packageinstall

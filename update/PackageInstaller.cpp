#include "PackageInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <archive.h>
#include <archive_entry.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace packageinstall {

bool isInstalledPackage(const QString &installDir)
{
    return !installDir.isEmpty() && QFileInfo(QDir(installDir).filePath(QLatin1String(InstalledMarker))).isFile();
}

namespace {

fs::path toPath(const QString &path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

bool isInside(const fs::path &root, const fs::path &candidate)
{
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c) {
        if (r->empty())  // trailing separator of the root
            continue;
        if (c == candidate.end() || *r != *c)
            return false;
    }
    return true;
}

// A link target judged by its text alone: relative and not climbing above
// the archive root from the link's own folder.
bool symlinkTargetStaysInside(const QString &entryPath, const QString &target)
{
    if (target.isEmpty() || QDir::isAbsolutePath(target) || target.startsWith(QLatin1Char('/'))
        || target.startsWith(QLatin1Char('\\')) || target.contains(QLatin1Char(':')))
        return false;
    const QString folder = QFileInfo(entryPath).path();
    const QString resolved = QDir::cleanPath(folder + QLatin1Char('/') + target);
    return resolved != QLatin1String("..") && !resolved.startsWith(QLatin1String("../"));
}

// Links can be chained so that each one looks harmless by its text; after
// unpacking, every link is resolved on disk and must still end inside.
bool linksResolveInside(const fs::path &staging, QString *error)
{
    std::error_code ec;
    const fs::path root = fs::canonical(staging, ec);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        const fs::path resolved = fs::weakly_canonical(it->path(), ec);
        if (ec || !isInside(root, resolved)) {
            ec.clear();
            *error = QStringLiteral("link %1 points outside the install folder")
                         .arg(QString::fromStdString(it->path().lexically_relative(root).generic_string()));
            return false;
        }
    }
    if (ec)
        *error = QStringLiteral("cannot check the links: %1").arg(QString::fromStdString(ec.message()));
    return !ec;
}

// The entry's own name judged as text: relative, no "..", short enough.
QString entryPathProblem(const QString &path, const QByteArray &raw)
{
    if (path.isEmpty())
        return QStringLiteral("entry without a name");
    if (QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))
        || path.contains(QLatin1Char(':')))
        return QStringLiteral("entry %1 is an absolute path").arg(path);
    const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    if (parts.contains(QStringLiteral("..")))
        return QStringLiteral("entry %1 leaves the install folder").arg(path);
    if (raw.size() > MaxEntryPathBytes)
        return QStringLiteral("entry %1... has a name longer than %2 bytes").arg(path.left(40)).arg(MaxEntryPathBytes);
    return {};
}

// Owner's bits, and read and execute for the others: a release never
// installs a set-user-ID or set-group-ID program, a sticky folder, or a file
// another user may change.
constexpr mode_t KeptPermissions = 0755;

QString bytesText(qint64 bytes)
{
    return bytes % (1 << 20) == 0 ? QStringLiteral("%1 MiB").arg(bytes >> 20) : QStringLiteral("%1 bytes").arg(bytes);
}

// Every entry is written under the absolute, link-free path of the staging
// folder: libarchive's secure checks then hold without making the staging
// folder the current one, and the process's current folder never moves
// (other code resolves relative paths against it at any time).
bool extractInto(const QByteArray &archiveBytes, const fs::path &staging, const ExtractionLimits &limits,
                 QString *error)
{
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), archive_write_free);
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    // Absolute names are refused before they get here; the ones written are
    // absolute on purpose, so libarchive's own absolute-path check is off.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                     | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM);
    if (archive_read_open_memory(reader.get(), archiveBytes.constData(), size_t(archiveBytes.size()))
        != ARCHIVE_OK) {
        *error = QStringLiteral("not an archive: %1").arg(QString::fromLocal8Bit(archive_error_string(reader.get())));
        return false;
    }

    const auto &root = staging.native();
    int entries = 0;
    qint64 total = 0;
    for (;;) {
        archive_entry *entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next != ARCHIVE_OK) {
            *error = QStringLiteral("damaged archive: %1")
                         .arg(QString::fromLocal8Bit(archive_error_string(reader.get())));
            return false;
        }
        const char *rawName = archive_entry_pathname(entry);
        const QByteArray raw(rawName ? rawName : "");
        const char *utf8Name = archive_entry_pathname_utf8(entry);
        const QString path = utf8Name ? QString::fromUtf8(utf8Name) : QString::fromLocal8Bit(raw);
        if (const QString problem = entryPathProblem(path, raw); !problem.isEmpty()) {
            *error = problem;
            return false;
        }
        if (++entries > limits.entries) {
            *error = QStringLiteral("archive has more than %1 entries").arg(limits.entries);
            return false;
        }
        const mode_t type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry)) {
            *error = QStringLiteral("entry %1 is a hard link").arg(path);
            return false;
        }
        if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            if (!symlinkTargetStaysInside(path, QString::fromUtf8(target ? target : ""))) {
                *error = QStringLiteral("link %1 points outside the install folder").arg(path);
                return false;
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            *error = QStringLiteral("entry %1 is not a file, folder or link").arg(path);
            return false;
        }

        // What an entry says it holds is judged before a byte is written;
        // what it really writes is counted below, for formats that do not
        // say.
        qint64 extent = 0;
        auto tooLarge = [&](qint64 bytes) {
            if (bytes > limits.entryBytes)
                *error = QStringLiteral("entry %1 larger than %2").arg(path, bytesText(limits.entryBytes));
            else if (total + bytes > limits.totalBytes)
                *error = QStringLiteral("archive expands beyond %1").arg(bytesText(limits.totalBytes));
            else
                return false;
            return true;
        };
        if (type == AE_IFREG && archive_entry_size_is_set(entry) && tooLarge(archive_entry_size(entry)))
            return false;

        if (type != AE_IFLNK)
            archive_entry_set_perm(entry, archive_entry_perm(entry) & KeptPermissions);
#ifdef Q_OS_WIN
        const wchar_t *wideName = archive_entry_pathname_w(entry);
        if (!wideName) {
            *error = QStringLiteral("entry %1 has a name that cannot be written").arg(path);
            return false;
        }
        const std::wstring target = root + L'/' + wideName;
        archive_entry_copy_pathname_w(entry, target.c_str());
#else
        const std::string target = root + '/' + raw.toStdString();
        archive_entry_copy_pathname(entry, target.c_str());
#endif
#ifdef PATH_MAX
        // Past this length libarchive would reach the file by changing the
        // current folder step by step.
        if (target.size() >= PATH_MAX) {
            *error = QStringLiteral("entry %1 too deep below the install folder").arg(path);
            return false;
        }
#endif

        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            *error = QStringLiteral("entry %1 refused: %2")
                         .arg(path, QString::fromLocal8Bit(archive_error_string(writer.get())));
            return false;
        }
        if (type == AE_IFREG) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int r;
            while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                extent = qMax(extent, qint64(offset) + qint64(size));
                if (tooLarge(extent))
                    return false;
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                    *error = QStringLiteral("cannot write %1: %2")
                                 .arg(path, QString::fromLocal8Bit(archive_error_string(writer.get())));
                    return false;
                }
            }
            if (r != ARCHIVE_EOF) {
                *error = QStringLiteral("damaged entry %1").arg(path);
                return false;
            }
            // A file is as long as it says, holes included.
            if (archive_entry_size_is_set(entry))
                extent = qMax(extent, qint64(archive_entry_size(entry)));
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            *error = QStringLiteral("cannot finish %1: %2")
                         .arg(path, QString::fromLocal8Bit(archive_error_string(writer.get())));
            return false;
        }
        total += extent;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        *error = QStringLiteral("cannot finish extraction: %1")
                     .arg(QString::fromLocal8Bit(archive_error_string(writer.get())));
        return false;
    }
    if (entries == 0) {
        *error = QStringLiteral("empty archive");
        return false;
    }
    return true;
}

// Renames each staged file over its counterpart. A file that cannot be
// replaced in place (a running program on some systems) is first renamed
// aside.
bool moveStagedFiles(const fs::path &staging, const fs::path &installDir, QString *error)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
        // Lexically: resolving would follow the staged links.
        const fs::path relative = it->path().lexically_relative(staging);
        const fs::path destination = installDir / relative;
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::create_directories(destination, ec);
            if (ec)
                break;
            continue;
        }
        fs::rename(it->path(), destination, ec);
        if (ec) {
            fs::path aside = destination;
            aside += ".old";
            std::error_code ignored;
            fs::remove(aside, ignored);
            fs::rename(destination, aside, ec);
            if (!ec)
                fs::rename(it->path(), destination, ec);
        }
        if (ec)
            break;
    }
    if (ec) {
        *error = QStringLiteral("cannot move the release into place: %1").arg(QString::fromStdString(ec.message()));
        return false;
    }
    return true;
}

// A link left in place of the staging folder is removed as a link: its
// target's contents are not ours.
void clearStaging(const QString &staging)
{
    if (QFileInfo(staging).isSymLink())
        QFile::remove(staging);
    else
        QDir(staging).removeRecursively();
}

} // namespace

bool installArchive(const QByteArray &archive, const QString &installDir, QString *error,
                    const ExtractionLimits &limits)
{
    QString ignored;
    if (!error)
        error = &ignored;
    const QDir install(installDir);
    if (installDir.isEmpty() || !install.exists()) {
        *error = QStringLiteral("install folder %1 missing").arg(installDir);
        return false;
    }
    const QString staging = install.filePath(QLatin1String(StagingFolder));
    clearStaging(staging);
    if (!install.mkpath(QLatin1String(StagingFolder))) {
        *error = QStringLiteral("cannot create %1").arg(staging);
        return false;
    }
    // Without links in its own path, so that libarchive's check for entries
    // written through a link is about the archive only.
    std::error_code ec;
    const fs::path stagingPath = fs::canonical(toPath(staging), ec);
    if (ec) {
        *error = QStringLiteral("cannot resolve %1: %2").arg(staging, QString::fromStdString(ec.message()));
        clearStaging(staging);
        return false;
    }
    const bool ok = extractInto(archive, stagingPath, limits, error) && linksResolveInside(stagingPath, error)
                    && moveStagedFiles(stagingPath, toPath(QDir(installDir).absolutePath()), error);
    clearStaging(staging);
    return ok;
}

} // namespace packageinstall

#include "PackageInstaller.h"

#include <QDir>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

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

class CurrentDirGuard
{
public:
    explicit CurrentDirGuard(const QString &dir)
        : m_previous(QDir::currentPath())
        , m_ok(QDir::setCurrent(dir))
    {
    }
    ~CurrentDirGuard() { QDir::setCurrent(m_previous); }
    bool ok() const { return m_ok; }

private:
    QString m_previous;
    bool m_ok;
};

// libarchive's secure checks judge paths relative to the current folder, so
// the extraction runs with the staging folder as the current folder.
bool extractInto(const QByteArray &archiveBytes, const QString &staging, QString *error)
{
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), archive_write_free);
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                       | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_TIME
                                       | ARCHIVE_EXTRACT_PERM);
    if (archive_read_open_memory(reader.get(), archiveBytes.constData(), size_t(archiveBytes.size()))
        != ARCHIVE_OK) {
        *error = QStringLiteral("not an archive: %1").arg(QString::fromLocal8Bit(archive_error_string(reader.get())));
        return false;
    }

    CurrentDirGuard cwd(staging);
    if (!cwd.ok()) {
        *error = QStringLiteral("cannot enter %1").arg(staging);
        return false;
    }
    int entries = 0;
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
        const QString path = QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                                 : archive_entry_pathname(entry));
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
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            *error = QStringLiteral("cannot finish %1: %2")
                         .arg(path, QString::fromLocal8Bit(archive_error_string(writer.get())));
            return false;
        }
        ++entries;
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

} // namespace

bool installArchive(const QByteArray &archive, const QString &installDir, QString *error)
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
    QDir(staging).removeRecursively();
    if (!install.mkpath(QLatin1String(StagingFolder))) {
        *error = QStringLiteral("cannot create %1").arg(staging);
        return false;
    }
    const fs::path stagingPath = fs::path(staging.toStdString());
    const bool ok = extractInto(archive, staging, error) && linksResolveInside(stagingPath, error)
                    && moveStagedFiles(stagingPath, fs::path(QDir(installDir).absolutePath().toStdString()), error);
    QDir(staging).removeRecursively();
    return ok;
}

} // namespace packageinstall

// Where the windows' pictures come from: the working folder's Imagem/ first,
// then the installed picture folder; a picture found nowhere is reported once.

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "Console.h"
#include "Pictures.h"

namespace {

// Tells lookup() where to put the test picture. The working folder's copy is red and the installed
// one blue, so the colour that comes back shows which file was read.
enum class Place { None, WorkingFolder, Installed, Both };

void writePicture(const QString &file, const QColor &colour)
{
    // QImage::save creates no folders, so the picture's folder has to exist first.
    QDir().mkpath(QFileInfo(file).absolutePath());
    // PNG keeps RGB values exactly and the image has one colour throughout, so any pixel can later
    // be compared with the colour written.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(file, "PNG"));
}

} // namespace

// addColumn and QFETCH carry Place through QVariant, which needs this declaration. It specialises
// a Qt template and therefore stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Place)

class PicturesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    QTemporaryDir m_installed;
    QString m_startFolder;

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        QVERIFY(m_installed.isValid());
        // The forms also name "../Imagem/...": the working folder is one
        // level down so that both forms resolve inside the scratch folder.
        QVERIFY(QDir(m_work.path()).mkpath(QStringLiteral("run")));
        // Must be read before setCurrent below changes it; cleanupTestCase() returns there.
        m_startFolder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_work.filePath(QStringLiteral("run"))));
    }

    // Leaves the scratch folder before m_work removes it, since some systems refuse to delete a
    // process's current folder.
    void cleanupTestCase() { QDir::setCurrent(m_startFolder); }

    void lookup_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Place>("place");
        QTest::addColumn<bool>("installedFolderSet");
        QTest::addColumn<QColor>("expected");

        // Each row uses a file name of its own, so a picture read or reported in one row cannot
        // change the outcome of another.
        QTest::newRow("only in the working folder: read from there")
            << "Imagem/a.png" << Place::WorkingFolder << true << QColor(Qt::red);
        QTest::newRow("only installed: read from the installed folder")
            << "Imagem/b.png" << Place::Installed << true << QColor(Qt::blue);
        QTest::newRow("in both: the working folder's copy wins")
            << "Imagem/c.png" << Place::Both << true << QColor(Qt::red);
        QTest::newRow("parent folder form, only installed: found by file name")
            << "../Imagem/d.png" << Place::Installed << true << QColor(Qt::blue);
        // With <m_work>/run as the current folder, this path means <m_work>/Imagem/e.png. A blue
        // e.png is installed too, and the red one must win.
        QTest::newRow("parent folder form, in the parent folder: read from there")
            << "../Imagem/e.png" << Place::Both << true << QColor(Qt::red);
        QTest::newRow("only installed but no installed folder known: missing")
            << "Imagem/f.png" << Place::Installed << false << QColor();
        QTest::newRow("nowhere: missing") << "Imagem/g.png" << Place::None << true << QColor();
    }

    void lookup()
    {
        QFETCH(QString, path);
        QFETCH(Place, place);
        QFETCH(bool, installedFolderSet);
        QFETCH(QColor, expected);

        // Installed pictures lie directly in their folder: for "../Imagem/d.png" the installed
        // copy is <m_installed>/d.png.
        const QString name = QFileInfo(path).fileName();
        if (place == Place::WorkingFolder || place == Place::Both)
            writePicture(QFileInfo(path).absoluteFilePath(), Qt::red);
        if (place == Place::Installed || place == Place::Both)
            writePicture(QDir(m_installed.path()).filePath(name), Qt::blue);
        setInstalledPictureFolder(installedFolderSet ? m_installed.path() : QString());

        ConsoleCapture console;
        const QPixmap first = tkPicture(path);
        const QPixmap second = tkPicture(path);
        // Done before the checks, because a failing check returns at once and would leave the
        // folder set for the next row.
        setInstalledPictureFolder(QString());

        // A default-constructed QColor is invalid, which marks the rows where the picture must be
        // missing.
        if (expected.isValid()) {
            QVERIFY(!first.isNull());
            QCOMPARE(first.toImage().pixelColor(1, 1), expected);
            // Read once: the second call shares the first one's pixels.
            QCOMPARE(second.cacheKey(), first.cacheKey());
            QVERIFY(console.lines().empty());
        } else {
            QVERIFY(first.isNull());
            QVERIFY(second.isNull());
            // Reported once, naming the picture and where it was looked for.
            QCOMPARE(console.lines().size(), size_t(1));
            const QString line = QString::fromStdString(console.lines().front());
            QVERIFY2(line.contains(path), qPrintable(line));
            QVERIFY2(line.contains(QFileInfo(path).absoluteFilePath()), qPrintable(line));
            if (installedFolderSet)
                QVERIFY2(line.contains(QDir(m_installed.path()).filePath(name)), qPrintable(line));
        }
    }

    void missingPicture_isFoundOnceItAppears()
    {
        ConsoleCapture console;
        // This failed lookup must not be remembered as final: the same path is asked for again
        // once the file exists.
        QVERIFY(tkPicture(QStringLiteral("Imagem/late.png")).isNull());
        writePicture(QFileInfo(QStringLiteral("Imagem/late.png")).absoluteFilePath(), Qt::green);
        const QPixmap later = tkPicture(QStringLiteral("Imagem/late.png"));
        QVERIFY(!later.isNull());
        QCOMPARE(later.toImage().pixelColor(1, 1), QColor(Qt::green));
        // The one line comes from the first lookup; the successful one adds nothing.
        QCOMPARE(console.lines().size(), size_t(1));
    }
};

QTEST_MAIN(PicturesTest)
#include "tst_pictures.moc"

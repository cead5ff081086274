/*
 * Checks the image files on disk and the panel layout tables against the sizes in PanelGeometry.
 * Both tests are data driven: a _data slot fills a table and the slot of the same name runs once
 * per row, reading its columns by name. One test loads each picture from the image folder; the
 * other reads only the geometry tables and opens no file. A failed check ends its own row and the
 * remaining rows still run.
 */
#include "PanelGeometry.h"

#include <QDir>
#include <QImage>
#include <QtTest>

using PanelGeometry::Panel;
using PanelGeometry::Spot;

// Lets a test table column hold this pointer type and QFETCH take it out again.
Q_DECLARE_METATYPE(const Panel *)

class TestImagegen : public QObject
{
    Q_OBJECT

private slots:
    void image_isInImagemWithItsSize_data();
    void image_isInImagemWithItsSize();
    void panelSpots_lieInsideThePictureWithoutOverlap_data();
    void panelSpots_lieInsideThePictureWithoutOverlap();
};

void TestImagegen::image_isInImagemWithItsSize_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("transparent");

    const QSize lamp(PanelGeometry::LampSize, PanelGeometry::LampSize);
    QTest::newRow("lamp on") << "led_on.png" << lamp << true;
    QTest::newRow("lamp off") << "led_of.png" << lamp << true;
    QTest::newRow("TK3 panel") << "TK3.png" << PanelGeometry::tk3.size << true;
    QTest::newRow("TK4 panel") << "TK4.png" << PanelGeometry::tk4.size << true;
    QTest::newRow("TK9 panel") << "TK9.png" << PanelGeometry::tk9.size << true;
    QTest::newRow("config button") << "Confi.png" << QSize(150, 150) << true;
    QTest::newRow("play") << "Play.png" << QSize(32, 32) << true;
    QTest::newRow("pause") << "pause.png" << QSize(32, 32) << true;
    QTest::newRow("stop") << "stop.png" << QSize(32, 32) << true;
    QTest::newRow("maker logo") << "logo_termova7.png" << QSize(128, 128) << true;
    QTest::newRow("warning") << "warning.png" << QSize(64, 64) << true;
    QTest::newRow("small warning") << "warning3.png" << QSize(24, 24) << true;
    QTest::newRow("about banner") << "termova_01.png" << QSize(400, 120) << true;
    QTest::newRow("app icon") << "128.png" << QSize(128, 128) << true;
    // An ordinary if, not #if: the macro must expand to a value even when there is no GIF, or this
    // does not compile. The false in its row skips the transparency checks.
    if (TK_HAVE_LOGO_GIF)
        QTest::newRow("maker logo gif") << "logo_termova7.gif" << QSize(128, 128) << false;
}

void TestImagegen::image_isInImagemWithItsSize()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(bool, transparent);

    const QString path = QDir(QStringLiteral(TK_IMAGE_DIR)).filePath(file);
    // Checked before loading, so that a missing file and an unreadable one give different
    // messages.
    QVERIFY2(QFile::exists(path), qPrintable(path + " is missing"));
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path + " does not load"));
    QCOMPARE(image.size(), size);
    if (transparent) {
        QVERIFY(image.hasAlphaChannel());
        // A corner pixel must really be see-through, not just carry a channel.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }
}

void TestImagegen::panelSpots_lieInsideThePictureWithoutOverlap_data()
{
    QTest::addColumn<const Panel *>("panel");
    for (const Panel *panel : PanelGeometry::panels)
        QTest::newRow(panel->model) << panel;
}

void TestImagegen::panelSpots_lieInsideThePictureWithoutOverlap()
{
    QFETCH(const Panel *, panel);

    // Displays, lamps and keys go into one list, so overlaps between different kinds are caught
    // too.
    QVector<Spot> spots;
    for (int i = 0; i < panel->displayCount; ++i)
        spots << panel->displays[i];
    for (int i = 0; i < panel->lampCount; ++i) {
        QCOMPARE(panel->lamps[i].rect.size(),
                 QSize(PanelGeometry::LampSize, PanelGeometry::LampSize));
        spots << panel->lamps[i];
    }
    for (int i = 0; i < panel->keyCount; ++i)
        spots << panel->keys[i];

    // Touching the border is allowed: in a picture 100 wide, a spot at x 90 may be 10 wide but not
    // 11.
    const QRect picture(QPoint(0, 0), panel->size);
    for (int i = 0; i < spots.size(); ++i) {
        QVERIFY2(picture.contains(spots[i].rect),
                 qPrintable(QString::fromLatin1(spots[i].widget) + " leaves the picture"));
        // Starting at i + 1 compares each pair once and never a spot with itself. Neighbours may
        // touch: spots 10 wide at x 0 and x 10 share no pixel.
        for (int j = i + 1; j < spots.size(); ++j)
            QVERIFY2(!spots[i].rect.intersects(spots[j].rect),
                     qPrintable(QString::fromLatin1(spots[i].widget) + " overlaps "
                                + QString::fromLatin1(spots[j].widget)));
    }
}

QTEST_GUILESS_MAIN(TestImagegen)
#include "tst_imagegen.moc"

#include "DownloadProgressDialog.h"

#include <QLabel>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>

class TestDownloadProgress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void progress_showsTheBytesComingIn_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("value");  // of 1000
        QTest::addColumn<QString>("label");
        QTest::newRow("start") << qint64(0) << qint64(2048) << 0 << "0 de 2 KiB";
        QTest::newRow("half") << qint64(1024) << qint64(2048) << 500 << "1 de 2 KiB";
        QTest::newRow("all of a package under 1 KiB") << qint64(300) << qint64(300) << 1000 << "1 de 1 KiB";
        // Past what an int holds once multiplied for the bar.
        QTest::newRow("100 of 128 MiB") << (qint64(100) << 20) << (qint64(128) << 20) << 781 << "102400 de 131072 KiB";
    }
    void progress_showsTheBytesComingIn()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(int, value);
        QFETCH(QString, label);
        DownloadProgressDialog progress;
        progress.show(QStringLiteral("Rele_TK4 Updater"), received, total);
        QProgressDialog *dialog = progress.dialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Rele_TK4 Updater"));
        QCOMPARE(dialog->value(), value);
        QVERIFY2(dialog->labelText().endsWith(label), qPrintable(dialog->labelText()));
        // Nothing to press: the download ends by itself.
        QCOMPARE(dialog->findChildren<QPushButton *>().size(), 0);
        // A modal one would run the event loop, user input included, on
        // every step of the bar.
        QCOMPARE(dialog->windowModality(), Qt::NonModal);
    }

    // A second try starts the bar again from nothing; the end of the
    // download takes the window away.
    void progress_startsAgainForATryAndClosesAtTheEnd()
    {
        DownloadProgressDialog progress;
        progress.show(QStringLiteral("Relé TK3 Updater"), 1500, 2000);
        QCOMPARE(progress.dialog()->value(), 750);
        progress.show(QStringLiteral("Relé TK3 Updater"), 0, 2000);
        QCOMPARE(progress.dialog()->value(), 0);
        QPointer<QProgressDialog> dialog = progress.dialog();
        progress.close();
        QVERIFY(!progress.dialog());
        QVERIFY(!dialog);
    }
};

QTEST_MAIN(TestDownloadProgress)
#include "tst_download_progress.moc"

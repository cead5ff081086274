// Qt's own dialogs speak the program's language: the buttons of a message box
// come from Qt's translations, which the program loads at start.
#include <QAbstractButton>
#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QtTest>

#include "QtTranslations.h"

class TstQtTranslations : public QObject
{
    Q_OBJECT
private slots:
    void messageBoxButtonsArePortuguese_data()
    {
        QTest::addColumn<QString>("locale");
        // pt_BR is the field laptops'; C is a system left in its default
        // language, where the program's texts are still Portuguese.
        QTest::newRow("pt_BR") << QStringLiteral("pt_BR");
        QTest::newRow("C") << QStringLiteral("C");
    }
    void messageBoxButtonsArePortuguese()
    {
        QFETCH(QString, locale);
        QLocale::setDefault(QLocale(locale));
        QVERIFY(installQtPortugueseTranslations(*qApp));
        QMessageBox box(QMessageBox::Question, QStringLiteral("Pergunta"), QStringLiteral("Salvar?"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("Sim"));
        QCOMPARE(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("Não"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Cancelar"));
    }
};

QTEST_MAIN(TstQtTranslations)
#include "tst_qt_translations.moc"

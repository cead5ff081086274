#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installQtPortugueseTranslations(QCoreApplication &application)
{
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    const QLocale portuguese(QLocale::Portuguese, QLocale::Brazil);
    // qt_pt_BR is the meta-catalogue that pulls in qtbase_pt_BR and the
    // other modules'; qtbase_pt_BR alone is taken where only it is present.
    auto *translator = new QTranslator(&application);
    if (translator->load(portuguese, QStringLiteral("qt"), QStringLiteral("_"), folder)
        || translator->load(portuguese, QStringLiteral("qtbase"), QStringLiteral("_"), folder))
        return QCoreApplication::installTranslator(translator);
    delete translator;
    return false;
}

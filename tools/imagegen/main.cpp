// Renders every picture the forms name into the folder given as the only
// argument (the build's Imagem/). Run with QT_QPA_PLATFORM=offscreen: no
// display is needed.

#include "Artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTextStream>

#include <functional>
#include <utility>
#include <vector>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        err << "usage: imagegen <output folder>\n";
        return 2;
    }
    QDir out(args.at(1));
    if (!out.mkpath(QStringLiteral("."))) {
        err << "imagegen: cannot create " << out.path() << '\n';
        return 1;
    }

    const std::vector<std::pair<const char *, std::function<QImage()>>> images = {
        {"led_on.png", [] { return Artwork::led(true); }},
        {"led_of.png", [] { return Artwork::led(false); }},
        {"TK3.png", [] { return Artwork::relayPanel(PanelGeometry::tk3); }},
        {"TK4.png", [] { return Artwork::relayPanel(PanelGeometry::tk4); }},
        {"TK9.png", [] { return Artwork::relayPanel(PanelGeometry::tk9); }},
        {"Confi.png", &Artwork::configButton},
        {"Play.png", &Artwork::playIcon},
        {"pause.png", &Artwork::pauseIcon},
        {"stop.png", &Artwork::stopIcon},
        {"logo_termova7.png", &Artwork::makerLogo},
        {"warning.png", [] { return Artwork::warningSign(64); }},
        {"warning3.png", [] { return Artwork::warningSign(24); }},
        {"termova_01.png", &Artwork::logoBanner},
        {"128.png", &Artwork::appIcon},
    };

    for (const auto &[name, draw] : images) {
        const QString path = out.filePath(QString::fromLatin1(name));
        if (!draw().save(path, "PNG")) {
            err << "imagegen: cannot write " << path << '\n';
            return 1;
        }
    }
    return 0;
}

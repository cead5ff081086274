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

// Draws the pictures and saves them as PNG files, either as one flat set or as a single icon in
// eight sizes. The argument count picks the mode, counting the program name as the first. The exit
// code is 0 when all files are written, 1 at the first folder or file that fails, with earlier
// files left in place, and 2 for wrong usage.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    // Qt has already taken out its own options, such as -platform, so they don't upset the counts
    // below.
    const QStringList args = QCoreApplication::arguments();
    // The desktop icon of the installed program, one file per size, in the
    // freedesktop icon theme layout: <folder>/<N>x<N>/apps/<name>.png.
    if (args.size() == 4 && args.at(1) == QLatin1String("--icons")) {
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            // Size 48 under "icons" gives icons/48x48/apps, as the one size fills both %2 marks.
            const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args.at(2)).arg(size);
            const QString path = QStringLiteral("%1/%2.png").arg(folder, args.at(3));
            // mkpath also succeeds for an existing folder; if it fails, nothing is drawn.
            if (!QDir().mkpath(folder) || !Artwork::appIcon(size).save(path, "PNG")) {
                err << "imagegen: cannot write " << path << '\n';
                return 1;
            }
        }
        return 0;
    }
    if (args.size() != 2) {
        err << "usage: imagegen <output folder>\n"
               "       imagegen --icons <icon theme folder> <icon name>\n";
        return 2;
    }
    QDir out(args.at(1));
    // The path "." stands for the output folder itself, created with any missing parents.
    if (!out.mkpath(QStringLiteral("."))) {
        err << "imagegen: cannot create " << out.path() << '\n';
        return 1;
    }

    // Nothing is drawn yet: each entry holds a call without arguments, so functions with
    // parameters, even defaulted ones, need a lambda.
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
        {"128.png", [] { return Artwork::appIcon(128); }},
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

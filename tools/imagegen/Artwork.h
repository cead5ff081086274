#pragma once

#include "PanelGeometry.h"

#include <QImage>

// Every picture of the Imagem folder, drawn with QPainter so the build needs
// no binary art. All functions need a QGuiApplication (text rendering).
namespace Artwork {

QImage led(bool lit);
QImage relayPanel(const PanelGeometry::Panel &panel);
QImage configButton();
QImage playIcon();
QImage pauseIcon();
QImage stopIcon();
QImage makerLogo();
QImage logoBanner();
QImage warningSign(int size);
QImage appIcon(int size = 128);

} // namespace Artwork

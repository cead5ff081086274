/*
 * Paints the relay tool's pictures in code: lamps, relay front panels, the configuration button,
 * toolbar icons, logos, a warning sign and the application icon. Each public function makes a
 * transparent canvas, sets up a painter on it with prepare() and hands it to small drawing helpers
 * that share one palette. Order is the central rule, because later shapes cover earlier ones:
 * housing, faceplate, header, display window, group frames, then lamps and keys. Positions on a
 * relay panel come from the Panel passed in, and decorationOf() adds the printed parts chosen by
 * model name.
 */
#include "Artwork.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <functional>

namespace Artwork {
namespace {

using PanelGeometry::Panel;
using PanelGeometry::Spot;

// One palette for the whole product line: the maker's blue, an amber accent,
// a charcoal housing and a light membrane faceplate with dark print.
const QColor brandBlue(14, 76, 138);
// The lighter blue starts the gradients of header, gear and logo tile; the header fades to
// brandBlue, the other two to brandBlueDark.
const QColor brandBlueLight(33, 110, 185);
const QColor brandBlueDark(9, 52, 96);
const QColor amber(245, 166, 35);
const QColor housingTop(62, 68, 76);
const QColor housingBottom(30, 34, 38);
const QColor plateTop(240, 242, 245);
const QColor plateBottom(211, 216, 222);
const QColor plateBorder(150, 160, 172);
const QColor print(34, 48, 63);
const QColor printMuted(96, 110, 126);
// The relay windows paint their number displays red (200, 0, 0) on (90, 0, 0);
// the picture uses the same colours so the widgets sit in it seamlessly.
const QColor lcdBack(90, 0, 0);
const QColor lcdLit(200, 0, 0);
// Only slightly brighter than lcdBack, so unlit segments can be made out but never compete with
// lcdLit.
const QColor lcdGhost(100, 4, 4);

// A QImage made from a size alone holds uninitialised pixels, so the fill is required: whatever
// the drawing leaves uncovered must be transparent. The premultiplied format is the one QPainter
// blends into most efficiently.
QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Render hints belong to the painter, not the image, so every new QPainter needs this call before
// it draws.
void prepare(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// The size is set in pixels, not points, so text keeps its proportion to the artwork whatever the
// screen's DPI. With zero spacing the font keeps Qt's default percentage spacing type, which
// drawCentred() tells apart from absolute spacing.
QFont font(qreal pixels, bool bold = true, qreal spacing = 0)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(qRound(pixels));
    f.setBold(bold);
    if (spacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return f;
}

// Letter spacing adds space after the last glyph too; centring must ignore it.
void drawCentred(QPainter &p, const QRectF &box, const QString &text, const QFont &f,
                 const QColor &colour)
{
    p.setFont(f);
    p.setPen(colour);
    // Only absolute spacing is a pixel distance; a percentage value must not be used as an offset.
    // With a spacing of 1.2 the box moves 0.6 to the right, half of the invisible gap after the
    // last glyph.
    const qreal trail = f.letterSpacingType() == QFont::AbsoluteSpacing ? f.letterSpacing() : 0;
    p.drawText(box.translated(trail / 2, 0), Qt::AlignCenter, text);
}

// --- lamps -----------------------------------------------------------------

void drawLed(QPainter &p, const QRectF &r, bool lit)
{
    // The radius comes from the width alone, so r is expected to be square. The bezel's outline
    // ends at 0.96 R plus half of its 0.06 R pen, 0.99 R, and so stays inside r.
    const QPointF c = r.center();
    const qreal R = r.width() / 2;

    // Chromed bezel ring, lit from the top left.
    QLinearGradient ring(r.topLeft(), r.bottomRight());
    ring.setColorAt(0, QColor(205, 210, 216));
    ring.setColorAt(0.5, QColor(120, 128, 136));
    ring.setColorAt(1, QColor(48, 53, 58));
    p.setPen(QPen(QColor(20, 22, 25, 200), R * 0.06));
    p.setBrush(ring);
    p.drawEllipse(c, R * 0.96, R * 0.96);

    // The lens covers the inner 72% of the bezel, leaving the ring visible around it. Its gradient
    // centre is moved up and left to agree with the light on the ring, which puts the darkest
    // colour at the lower right rim.
    const qreal body = R * 0.72;
    QRadialGradient g(c + QPointF(-body * 0.3, -body * 0.35), body * 1.35);
    if (lit) {
        g.setColorAt(0, QColor(255, 214, 204));
        g.setColorAt(0.25, QColor(255, 86, 64));
        g.setColorAt(0.7, QColor(214, 18, 18));
        g.setColorAt(1, QColor(128, 0, 0));
    } else {
        g.setColorAt(0, QColor(128, 132, 138));
        g.setColorAt(0.45, QColor(72, 76, 81));
        g.setColorAt(1, QColor(30, 32, 35));
    }
    p.setPen(QPen(QColor(15, 15, 15, 220), R * 0.05));
    p.setBrush(g);
    p.drawEllipse(c, body, body);

    // Specular highlight: what makes a flat disc read as a domed lens.
    QRadialGradient shine(c + QPointF(-body * 0.32, -body * 0.42), body * 0.55);
    // The reflection fades to full transparency so that it has no visible edge, and is stronger on
    // a lit lamp to stand out from the brighter lens.
    shine.setColorAt(0, QColor(255, 255, 255, lit ? 220 : 150));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawEllipse(c + QPointF(-body * 0.3, -body * 0.38), body * 0.5, body * 0.36);
}

// --- seven-segment display ---------------------------------------------------

// Segment bits a..g = 0..6 for the digits 0..9.
const int segmentMasks[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Builds a six-cornered bar whose pointed tips are the two end points and whose thickness is t.
// The ends must run left to right or top to bottom, since the shoulders are set inward from them.
// From (10,5) to (30,5) with t = 4, the shoulders lie at x = 12 and x = 28, at y = 3 and y = 7.
QPolygonF segment(QPointF from, QPointF to, qreal t)
{
    const bool horizontal = qFuzzyCompare(from.y(), to.y());
    const qreal h = t / 2;
    if (horizontal)
        return QPolygonF({from, from + QPointF(h, -h), to + QPointF(-h, -h), to,
                          to + QPointF(-h, h), from + QPointF(h, h)});
    return QPolygonF({from, from + QPointF(h, h), to + QPointF(h, -h), to, to + QPointF(-h, -h),
                      from + QPointF(-h, h)});
}

// Draws all seven segments every time, choosing only their colour. A digit outside 0 to 9 gets an
// empty mask and appears as a blank position with every segment in the ghost colour.
void drawDigit(QPainter &p, const QRectF &cell, int digit, const QColor &lit, const QColor &ghost)
{
    const qreal w = cell.width() * 0.62;
    const qreal h = cell.height() * 0.74;
    const qreal t = w * 0.2;
    // Pulls both tips of each segment back, so that neighbours at a corner stay visibly separate.
    const qreal gap = t * 0.2;
    const QRectF d(cell.center().x() - w / 2, cell.center().y() - h / 2, w, h);
    // These are the centre lines of the segments, set in by half the thickness so that the outer
    // edges end exactly on the border of d.
    const qreal l = d.left() + t / 2, r = d.right() - t / 2;
    const qreal top = d.top() + t / 2, mid = d.center().y(), bot = d.bottom() - t / 2;
    const QPolygonF segs[7] = {
        segment({l + gap, top}, {r - gap, top}, t),
        segment({r, top + gap}, {r, mid - gap}, t),
        segment({r, mid + gap}, {r, bot - gap}, t),
        segment({l + gap, bot}, {r - gap, bot}, t),
        segment({l, mid + gap}, {l, bot - gap}, t),
        segment({l, top + gap}, {l, mid - gap}, t),
        segment({l + gap, mid}, {r - gap, mid}, t),
    };
    // Bit s of the mask selects segs[s], so the order of the array above is tied to segmentMasks
    // and neither can be rearranged alone.
    const int mask = digit >= 0 && digit <= 9 ? segmentMasks[digit] : 0;
    p.setPen(Qt::NoPen);
    for (int s = 0; s < 7; ++s) {
        p.setBrush((mask & (1 << s)) ? lit : ghost);
        p.drawPolygon(segs[s]);
    }
}

// A display showing `text` right-aligned, blanks as unlit digits, like a
// QLCDNumber does; unlit segments stay faintly visible as on a real LED display.
void drawLcd(QPainter &p, const QRect &r, int digits, const QString &text,
             const QColor &ghost = lcdGhost)
{
    p.setPen(Qt::NoPen);
    p.setBrush(lcdBack);
    p.drawRect(r);
    // Inner shadow along the top edge: the display sits behind the window.
    QLinearGradient shade(r.topLeft(), r.topLeft() + QPoint(0, 10));
    shade.setColorAt(0, QColor(0, 0, 0, 110));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    p.setBrush(shade);
    // Beyond its ten pixels the gradient continues with its last, transparent stop, so filling the
    // whole rectangle darkens only the top edge.
    p.drawRect(r);

    const qreal cellW = qreal(r.width()) / digits;
    // rightJustified() pads but does not shorten: "24" on four digits becomes two blanks and "24",
    // while a longer text would show only its first `digits` characters.
    const QString padded = text.rightJustified(digits, QLatin1Char(' '));
    for (int i = 0; i < digits; ++i) {
        const QRectF cell(r.left() + i * cellW, r.top(), cellW, r.height());
        const QChar ch = padded.at(i);
        // Anything that is not a digit, the padding included, is passed as -1 and uses up a whole
        // blank position; a point or minus sign cannot be shown this way.
        drawDigit(p, cell, ch.isDigit() ? ch.digitValue() : -1, lcdLit, ghost);
    }
}

// --- panel parts --------------------------------------------------------------

// The maker's mark: a "T" whose stem is a thermometer.
void drawMark(QPainter &p, const QRectF &r, const QColor &ink, const QColor &fluid)
{
    // The mark is laid out on a grid of 100 units scaled by the width alone. The bulb reaches down
    // to 97 units, so r must be about as tall as it is wide.
    const qreal u = r.width() / 100.0;
    auto at = [&](qreal x, qreal y) { return r.topLeft() + QPointF(x * u, y * u); };
    QPainterPath t;
    t.addRoundedRect(QRectF(at(8, 6), QSizeF(84 * u, 18 * u)), 7 * u, 7 * u);
    t.addRoundedRect(QRectF(at(40, 14), QSizeF(20 * u, 62 * u)), 10 * u, 10 * u);
    t.addEllipse(at(50, 78), 19 * u, 19 * u);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(t.simplified());
    // The fluid lies over the ink and leaves a wall of it visible: the disc has radius 12 inside a
    // bulb of 19. The column ends at 74, below the disc's top at 66, so the two join without a
    // gap.
    p.setBrush(fluid);
    p.drawEllipse(at(50, 78), 12 * u, 12 * u);
    p.drawRoundedRect(QRectF(at(45.5, 34), QSizeF(9 * u, 40 * u)), 4.5 * u, 4.5 * u);
    // Scale marks beside the stem.
    p.setBrush(ink);
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(at(64, 34 + i * 12), QSizeF(12 * u, 4 * u)), 2 * u, 2 * u);
}

// Used as a clip path, so that straight-edged bands and stripes follow the rounded corners of the
// plate or tile beneath them.
QPainterPath roundedPath(const QRectF &r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

void drawHousing(QPainter &p, const QSize &size)
{
    // The half-pixel inset puts the one-pixel outline on pixel centres, which keeps it sharp under
    // antialiasing and inside the image.
    const QRectF outer(0.5, 0.5, size.width() - 1, size.height() - 1);
    QLinearGradient g(outer.topLeft(), outer.bottomLeft());
    g.setColorAt(0, housingTop);
    g.setColorAt(1, housingBottom);
    p.setPen(QPen(QColor(12, 14, 16), 1));
    p.setBrush(g);
    p.drawRoundedRect(outer, 16, 16);
    // Thin bevel highlight just inside the outline.
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    // Without this the bevel would be filled with the housing gradient still set on the painter.
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outer.adjusted(1.5, 1.5, -1.5, -1.5), 15, 15);
}

// Leaves a 12-pixel rim of housing on every side: a 300 by 420 picture gets a plate of 276 by 396
// at (12, 12).
QRectF faceplateRect(const QSize &size)
{
    return QRectF(12, 12, size.width() - 24, size.height() - 24);
}

void drawFaceplate(QPainter &p, const QRectF &plate)
{
    QLinearGradient g(plate.topLeft(), plate.bottomLeft());
    g.setColorAt(0, plateTop);
    g.setColorAt(1, plateBottom);
    p.setPen(QPen(plateBorder, 1));
    p.setBrush(g);
    p.drawRoundedRect(plate, 8, 8);
}

// Header band across the top of the faceplate: mark and maker's name left,
// `title` right in large type (it stays readable when the picture is a
// 150-pixel button icon).
void drawHeader(QPainter &p, const QRectF &plate, const QString &title, bool showName = true)
{
    const QRectF band(plate.left(), plate.top(), plate.width(), 60);
    // The clip must not outlive the band, or everything painted later would be cut to the plate;
    // restore() removes it before the mark and text are drawn.
    p.save();
    p.setClipPath(roundedPath(plate, 8));
    QLinearGradient g(band.topLeft(), band.bottomLeft());
    g.setColorAt(0, brandBlueLight);
    g.setColorAt(1, brandBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRect(band);
    p.setBrush(amber);
    // The stripe lies below the band, at 60 to 63 pixels from the plate's top; drawSubtitle()
    // starts at 66 to stay clear of it.
    p.drawRect(QRectF(band.left(), band.bottom(), band.width(), 3));
    p.restore();

    // A 36-pixel mark with 12 pixels above it is vertically centred in the 60-pixel band. The name
    // starts at 56, leaving 8 pixels after the mark.
    drawMark(p, QRectF(band.left() + 12, band.top() + 12, 36, 36), Qt::white, amber);
    if (showName) {
        p.setFont(font(15, true, 1.5));
        p.setPen(Qt::white);
        p.drawText(QRectF(band.left() + 56, band.top(), 140, band.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TERMOVA"));
    }
    p.setFont(font(34, true));
    p.setPen(Qt::white);
    p.drawText(band.adjusted(0, 0, -14, 0), Qt::AlignRight | Qt::AlignVCenter, title);
}

void drawSubtitle(QPainter &p, const QRectF &plate)
{
    drawCentred(p, QRectF(plate.left(), plate.top() + 66, plate.width(), 16),
                QStringLiteral("RELÉ DE PROTEÇÃO TÉRMICA"), font(10, true, 1.2), printMuted);
}

// The black window the number displays show through.
void drawDisplayWindow(QPainter &p, const QRect &window)
{
    // Half a pixel inward, so the middle of the outline runs along the rectangle's outermost
    // pixels instead of straddling its edge.
    const QRectF w = QRectF(window).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient g(w.topLeft(), w.bottomLeft());
    g.setColorAt(0, QColor(18, 20, 23));
    g.setColorAt(1, QColor(34, 37, 41));
    p.setPen(QPen(QColor(110, 118, 128), 1.5));
    p.setBrush(g);
    p.drawRoundedRect(w, 6, 6);
}

// A printed frame with its title set into the top line, grouping lamps.
void drawGroup(QPainter &p, const QRect &frame, const QString &title)
{
    const QFont f = font(9, true, 1.0);
    // Measured with the same font that draws the title, so the gap fits its text; the extra 12
    // leaves about 6 pixels free at each end.
    const qreal textW = QFontMetricsF(f).horizontalAdvance(title) + 12;
    // The tab straddles the frame's top line, 7 pixels above and 7 below. A frame at (24, 212) has
    // its tab start at x = 38 and span y from 205 to 219.
    const QRectF tab(frame.left() + 14, frame.top() - 7, textW, 14);
    const QRectF box = QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(box, 6, 6);
    // Leave the line out where the title stands rather than painting over it,
    // so the faceplate's gradient runs on unbroken behind the title.
    p.save();
    QPainterPath outside;
    // The clip is the whole device less the tab. Device size is used as painter coordinates here,
    // so this holds only for a painter without scaling or translation.
    outside.addRect(QRectF(QPointF(0, 0), QSizeF(p.device()->width(), p.device()->height())));
    QPainterPath gap;
    gap.addRect(tab);
    p.setClipPath(outside.subtracted(gap));
    p.setPen(QPen(QColor(140, 150, 162), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 6, 6);
    // Has to come before the title is drawn, because the clip excludes exactly the area where the
    // title goes.
    p.restore();
    drawCentred(p, tab, title, f, printMuted);
}

void drawDivider(QPainter &p, int x, const QRect &frame)
{
    // The half pixel centres the thin line on column x, and the ten-pixel inset keeps it from
    // touching the frame.
    p.setPen(QPen(QColor(150, 160, 172), 1, Qt::DotLine));
    p.drawLine(QPointF(x + 0.5, frame.top() + 10), QPointF(x + 0.5, frame.bottom() - 10));
}

void drawLampSpot(QPainter &p, const Spot &lamp)
{
    // A shallow recess around the lens, as in a membrane panel's window.
    const QRectF r(lamp.rect);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 35));
    // The dark disc is 1.5 pixels larger than the lamp and slightly lower, so more of it shows
    // under the lens, like a shadow.
    p.drawEllipse(r.center() + QPointF(0, 0.8), r.width() / 2 + 1.5, r.height() / 2 + 1.5);
    // Lamps on a panel picture are drawn unlit; a lit lamp of its own comes from led(true).
    drawLed(p, r, false);
    drawCentred(p, QRectF(r.center().x() - 40, r.bottom() + 2, 80, 15),
                QString::fromUtf8(lamp.caption), font(10, true), print);
}

void drawArrow(QPainter &p, const QRectF &key, bool up)
{
    const QPointF c = key.center();
    // Everything scales with the key's height. At 30 pixels s is 6: the tip lies 6 from the
    // centre, the base 4.8 on the other side, and the base reaches 6.9 each way.
    const qreal s = key.height() * 0.2;
    QPolygonF tri;
    if (up)
        tri << c + QPointF(0, -s) << c + QPointF(s * 1.15, s * 0.8) << c + QPointF(-s * 1.15, s * 0.8);
    else
        tri << c + QPointF(0, s) << c + QPointF(s * 1.15, -s * 0.8) << c + QPointF(-s * 1.15, -s * 0.8);
    p.setPen(QPen(print, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(print);
    p.drawPolygon(tri);
}

void drawKey(QPainter &p, const Spot &key)
{
    const QRectF r = QRectF(key.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // Drop shadow, then the raised membrane key.
    p.setPen(Qt::NoPen);
    // The shadow has to be painted first; the key body then covers all but the strip that sticks
    // out below it.
    p.setBrush(QColor(0, 0, 0, 50));
    p.drawRoundedRect(r.translated(0, 1.5), 7, 7);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(252, 253, 254));
    g.setColorAt(1, QColor(196, 202, 210));
    p.setPen(QPen(QColor(112, 122, 134), 1));
    p.setBrush(g);
    p.drawRoundedRect(r, 7, 7);
    p.setPen(QPen(QColor(255, 255, 255, 180), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 5.5, 5.5);

    // The caption also selects the drawing. Exactly "UP" or "DOWN" gives an arrow and any other
    // text is printed as it stands, so rewording or translating those two captions would replace
    // the arrows with words.
    const QString legend = QString::fromUtf8(key.caption);
    if (legend == QLatin1String("UP"))
        drawArrow(p, r, true);
    else if (legend == QLatin1String("DOWN"))
        drawArrow(p, r, false);
    else
        drawCentred(p, r, legend, font(13, true, 0.5), print);
}

// The plate gives only the horizontal extent; y is the top of the text line in picture
// coordinates, not an offset from the plate.
void drawFooter(QPainter &p, const QRectF &plate, qreal y)
{
    drawCentred(p, QRectF(plate.left(), y, plate.width(), 14),
                QStringLiteral("MODBUS RTU  ·  RS-485"), font(9, true, 1.0), printMuted);
}

// Decoration that belongs to one model: the display window, lamp group frames
// and what is printed inside the window beside the displays.
struct Decoration
{
    // The rectangles are in picture pixels, like those of the Panel, and must be kept in step with
    // its displays and lamps.
    QRect window;
    QRect groups[2];
    // UTF-8 text, since titles may carry accents; relayPanel() decodes it as such.
    const char *groupTitles[2];
    int dividerAfterLamp;   // index of the lamp the dotted divider follows, -1 none
    // Index into groups of the frame whose height the divider follows; read only when
    // dividerAfterLamp is not negative.
    int dividerGroup;
    qreal footerY;
};

// Chooses by model name. TK9 has a layout of its own, and every other name, an unknown one
// included, gets the second layout.
Decoration decorationOf(const Panel &panel)
{
    const QString model = QString::fromLatin1(panel.model);
    if (model == QLatin1String("TK9"))
        return {{24, 98, 292, 104},
                {{24, 212, 292, 58}, {24, 280, 292, 58}},
                {"ESTADO", "VENTILAÇÃO"},
                2, 0, 418};
    // The divider follows the third lamp on TK3 and the fourth on the others. relayPanel() also
    // reads the lamp after this index, so the panel must have one.
    const int lastSensor = model == QLatin1String("TK3") ? 2 : 3;
    return {{28, 98, 244, 88},
            {{24, 196, 252, 58}, {24, 264, 252, 58}},
            {"SENSOR", "ESTADO"},
            lastSensor, 0, 388};
}

} // namespace

// The image is exactly one lamp in size and transparent around the bezel, so it can be laid over
// other artwork.
QImage led(bool lit)
{
    QImage image = canvas(PanelGeometry::LampSize, PanelGeometry::LampSize);
    QPainter p(&image);
    prepare(p);
    drawLed(p, QRectF(0, 0, image.width(), image.height()), lit);
    return image;
}

QImage relayPanel(const Panel &panel)
{
    QImage image = canvas(panel.size.width(), panel.size.height());
    QPainter p(&image);
    prepare(p);
    const QString model = QString::fromLatin1(panel.model);
    // Fetched once before painting, because the display window, frames, divider and footer below
    // all take their places from it.
    const Decoration deco = decorationOf(panel);

    drawHousing(p, panel.size);
    const QRectF plate = faceplateRect(panel.size);
    drawFaceplate(p, plate);
    drawHeader(p, plate, model);
    drawSubtitle(p, plate);

    drawDisplayWindow(p, deco.window);
    if (panel.displayCount == 1) {
        drawLcd(p, panel.displays[0].rect, 3, QStringLiteral("24"));
        const QRect d = panel.displays[0].rect;
        // QRect::right() is the last column inside the rectangle, hence the + 1 to start just
        // after the display. The width ends the box 3 pixels short of the window's last column,
        // clear of its border.
        const QRectF unit(d.right() + 1, d.top(), deco.window.right() - d.right() - 4, 30);
        drawCentred(p, unit, QStringLiteral("°C"), font(15, true), QColor(150, 158, 168));
    } else {
        // Sensor number, whole degrees, tenths; the decimal point between the
        // last two is part of the picture, not of either display.
        const QString values[] = {QStringLiteral("1"), QStringLiteral("24"), QStringLiteral("1")};
        // This branch relies on three displays: both arrays hold three entries, and the code after
        // the loop reads displays 1 and 2. Together the values read as sensor 1 at 24.1 degrees.
        const int digits[] = {1, 4, 1};
        for (int i = 0; i < panel.displayCount; ++i) {
            const Spot &d = panel.displays[i];
            drawLcd(p, d.rect, digits[i], values[i]);
            // An empty caption draws nothing. The first character is read directly, so the pointer
            // must not be null.
            if (*d.caption)
                drawCentred(p, QRectF(d.rect.left() - 20, d.rect.bottom() + 4, d.rect.width() + 40, 16),
                            QString::fromUtf8(d.caption), font(9, true, 0.8), QColor(150, 158, 168));
        }
        const QRect whole = panel.displays[1].rect, tenths = panel.displays[2].rect;
        // The middle of the gap between the displays. With the last column of one at 199 and the
        // first of the other at 210, the gap spans 200 to 210 and the result is 205; the 0.5 makes
        // up for right() being an inclusive column.
        const qreal dotX = (whole.right() + tenths.left()) / 2.0 + 0.5;
        p.setPen(Qt::NoPen);
        p.setBrush(lcdLit);
        p.drawEllipse(QPointF(dotX, whole.bottom() - 9), 3.2, 3.2);
        const QRect sensor = panel.displays[0].rect;
        const qreal lineX = (sensor.right() + whole.left()) / 2.0 + 0.5;
        p.setPen(QPen(QColor(80, 86, 94), 1));
        p.drawLine(QPointF(lineX, deco.window.top() + 10), QPointF(lineX, deco.window.bottom() - 10));
    }

    for (int g = 0; g < 2; ++g)
        drawGroup(p, deco.groups[g], QString::fromUtf8(deco.groupTitles[g]));
    // A value of -1 leaves the divider out and also prevents an invalid index into the lamps.
    if (deco.dividerAfterLamp >= 0) {
        const QRect a = panel.lamps[deco.dividerAfterLamp].rect;
        const QRect b = panel.lamps[deco.dividerAfterLamp + 1].rect;
        drawDivider(p, (a.center().x() + b.center().x()) / 2, deco.groups[deco.dividerGroup]);
    }
    // Lamps come after the group frames, whose translucent white filling would otherwise wash out
    // both lenses and captions.
    for (int i = 0; i < panel.lampCount; ++i)
        drawLampSpot(p, panel.lamps[i]);
    for (int i = 0; i < panel.keyCount; ++i)
        drawKey(p, panel.keys[i]);
    drawFooter(p, plate, deco.footerY);
    return image;
}

QImage configButton()
{
    // Drawn as a panel of the same proportions as the relay pictures, so the
    // four buttons of the main window read as one row of devices.
    const QSize design(300, 420);
    QImage card = canvas(design.width(), design.height());
    {
        // The enclosing block ends this painter before the finished card is scaled below.
        QPainter p(&card);
        prepare(p);
        drawHousing(p, design);
        const QRectF plate = faceplateRect(design);
        drawFaceplate(p, plate);
        drawHeader(p, plate, QStringLiteral("CONFIG"), false);

        // Gear: teeth as trapezoids around a ring, a hole in the middle.
        const QPointF c(150, 212);
        // Radii from the centre: tooth tips, the valleys between teeth, and the hole.
        const qreal outer = 92, root = 74, hole = 30;
        const int teeth = 10;
        QPolygonF rim;
        for (int i = 0; i < teeth; ++i) {
            // Ten teeth give a step of 36 degrees. Each tooth rises from the root circle 10.8
            // degrees before its axis, is flat from -6.48 to +6.48 degrees, and returns at +10.8;
            // the polygon joins neighbouring teeth with a straight line.
            const qreal a = 2 * M_PI * i / teeth;
            const qreal step = 2 * M_PI / teeth;
            auto pt = [&](qreal ang, qreal rad) {
                return c + QPointF(rad * qCos(ang), rad * qSin(ang));
            };
            rim << pt(a - step * 0.30, root) << pt(a - step * 0.18, outer)
                << pt(a + step * 0.18, outer) << pt(a + step * 0.30, root);
        }
        QPainterPath gear;
        gear.addPolygon(rim);
        gear.closeSubpath();
        QPainterPath holePath;
        holePath.addEllipse(c, hole, hole);
        // Cuts a real opening, so the faceplate shows through the gear instead of a painted disc
        // that would have to match its gradient.
        gear = gear.subtracted(holePath);
        QLinearGradient g(c - QPointF(0, outer), c + QPointF(0, outer));
        g.setColorAt(0, brandBlueLight);
        g.setColorAt(1, brandBlueDark);
        p.setPen(QPen(brandBlueDark, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(g);
        p.drawPath(gear);
        p.setPen(QPen(QColor(255, 255, 255, 90), 3));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, root - 16, root - 16);
        p.setPen(QPen(amber, 8));
        // The ring has radius 38 and a pen of 8, so it covers 34 to 42 and leaves a narrow band of
        // gear between itself and the hole. The brush is still off, which keeps the hole open.
        p.drawEllipse(c, hole + 8, hole + 8);

        drawCentred(p, QRectF(plate.left(), 320, plate.width(), 30), QStringLiteral("COMUNICAÇÃO"),
                    font(24, true, 1.0), print);
        drawCentred(p, QRectF(plate.left(), 352, plate.width(), 24), QStringLiteral("RS-485  ·  TCP/IP"),
                    font(17, true, 1.0), printMuted);
    }
    // The tall card is fitted into a square: 300 by 420 becomes about 107 by 150, centred with
    // roughly 21 transparent pixels on either side.
    QImage image = canvas(150, 150);
    QPainter p(&image);
    prepare(p);
    const QImage small = card.scaledToHeight(150, Qt::SmoothTransformation);
    p.drawImage((150 - small.width()) / 2, 0, small);
    return image;
}

namespace {

// Calls the shape once, before returning, with a prepared painter. Shapes use fixed coordinates on
// the 32 by 32 canvas.
QImage toolIcon(const std::function<void(QPainter &)> &shape)
{
    QImage image = canvas(32, 32);
    QPainter p(&image);
    prepare(p);
    shape(p);
    return image;
}

// The bounds are absolute y positions in painter coordinates, not fractions of the shape, so they
// should match the shape being filled.
QLinearGradient vertical(qreal top, qreal bottom, const QColor &a, const QColor &b)
{
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    return g;
}

// Must follow the drawing of the shape itself. The white veil fades out at y = 16, half the icon's
// height, and the clip confines it to the shape; restore() then lifts the clip.
void glossOver(QPainter &p, const QPainterPath &shape)
{
    p.save();
    p.setClipPath(shape);
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(0, 16, QColor(255, 255, 255, 110), QColor(255, 255, 255, 0)));
    p.drawRect(QRectF(0, 0, 32, 16));
    p.restore();
}

} // namespace

QImage playIcon()
{
    return toolIcon([](QPainter &p) {
        QPainterPath tri;
        tri.moveTo(9, 5.5);
        tri.lineTo(27, 16);
        tri.lineTo(9, 26.5);
        tri.closeSubpath();
        p.setPen(QPen(QColor(20, 96, 40), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(vertical(5, 27, QColor(88, 206, 110), QColor(32, 140, 62)));
        p.drawPath(tri);
        glossOver(p, tri);
    });
}

QImage pauseIcon()
{
    return toolIcon([](QPainter &p) {
        // Both bars form one path, so a single fill and a single gloss cover them alike. They span
        // 7 to 14 and 18 to 25, symmetrical about the icon's middle at 16.
        QPainterPath bars;
        bars.addRoundedRect(QRectF(7, 6, 7, 20), 2, 2);
        bars.addRoundedRect(QRectF(18, 6, 7, 20), 2, 2);
        p.setPen(QPen(QColor(150, 96, 0), 1.5));
        p.setBrush(vertical(6, 26, QColor(255, 208, 92), QColor(226, 150, 10)));
        p.drawPath(bars);
        glossOver(p, bars);
    });
}

QImage stopIcon()
{
    return toolIcon([](QPainter &p) {
        QPainterPath square;
        square.addRoundedRect(QRectF(7, 7, 18, 18), 3, 3);
        p.setPen(QPen(QColor(122, 16, 16), 1.5));
        p.setBrush(vertical(7, 25, QColor(244, 96, 86), QColor(190, 30, 30)));
        p.drawPath(square);
        glossOver(p, square);
    });
}

namespace {

void drawLogoTile(QPainter &p, const QRectF &r)
{
    // All measures are fractions of the tile, so the 120-pixel logo and the 92-pixel banner tile
    // share the same proportions.
    const qreal radius = r.width() * 0.2;
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, brandBlueLight);
    g.setColorAt(1, brandBlueDark);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
    // Amber base stripe: the accent that runs through the product line.
    p.save();
    p.setClipPath(roundedPath(r, radius));
    p.setBrush(amber);
    p.drawRect(QRectF(r.left(), r.bottom() - r.height() * 0.07, r.width(), r.height() * 0.07));
    p.restore();
    const qreal m = r.width() * 0.16;
    // The mark is inset less at the top than at the bottom, which lifts it clear of the stripe but
    // keeps it square. On a 120-pixel tile the insets are about 15 and 23, the stripe is 8.4 high
    // and the mark 81.6 wide.
    drawMark(p, r.adjusted(m, m * 0.8, -m, -m * 1.2), Qt::white, amber);
}

} // namespace

QImage makerLogo()
{
    QImage image = canvas(128, 128);
    QPainter p(&image);
    prepare(p);
    drawLogoTile(p, QRectF(4, 4, 120, 120));
    return image;
}

QImage logoBanner()
{
    QImage image = canvas(400, 120);
    QPainter p(&image);
    prepare(p);
    drawLogoTile(p, QRectF(14, 14, 92, 92));
    p.setFont(font(44, true, 2));
    p.setPen(brandBlue);
    // Aligned to the bottom of its box at y = 74, so the name sits just above the rule at 78
    // whatever the font's height. The line below ends at 106, level with the tile.
    p.drawText(QRectF(124, 12, 270, 62), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("TERMOVA"));
    p.setPen(Qt::NoPen);
    p.setBrush(amber);
    p.drawRect(QRectF(127, 78, 262, 3));
    p.setFont(font(10, true, 0.5));
    p.setPen(printMuted);
    p.drawText(QRectF(127, 84, 270, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("PROTEÇÃO TÉRMICA DE TRANSFORMADORES"));
    return image;
}

QImage warningSign(int size)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    prepare(p);
    const qreal s = size;
    // The lower limit keeps the dark rim visible on small signs: at 16 pixels 7% would be 1.12, so
    // 1.6 is used, while 48 pixels gives 3.36.
    const qreal border = qMax<qreal>(1.6, s * 0.07);
    const QPolygonF tri({QPointF(s * 0.5, s * 0.09), QPointF(s * 0.94, s * 0.86),
                         QPointF(s * 0.06, s * 0.86)});
    // A wide round-joined stroke gives the rounded corners of a road sign.
    p.setPen(QPen(QColor(54, 44, 10), border * 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(54, 44, 10));
    p.drawPolygon(tri);
    QLinearGradient g(0, s * 0.1, 0, s * 0.9);
    g.setColorAt(0, QColor(255, 222, 70));
    g.setColorAt(1, QColor(246, 180, 0));
    // The yellow pen is narrower than the dark one under it, so a rim remains. At size 100 the
    // dark edge reaches 7 pixels beyond the triangle and the yellow 2.1, leaving 4.9.
    p.setPen(QPen(g, border * 0.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(g);
    p.drawPolygon(tri);

    // The bar tapers downwards, from 12 to 7 pixels wide at size 100, and ends at 62; the dot
    // begins at 66.8, so a small gap separates them.
    const qreal barW = s * 0.1;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 26, 10));
    QPainterPath bar;
    bar.moveTo(s * 0.5 - barW * 0.6, s * 0.34);
    bar.lineTo(s * 0.5 + barW * 0.6, s * 0.34);
    bar.lineTo(s * 0.5 + barW * 0.35, s * 0.62);
    bar.lineTo(s * 0.5 - barW * 0.35, s * 0.62);
    bar.closeSubpath();
    p.drawPath(bar);
    p.drawEllipse(QPointF(s * 0.5, s * 0.73), barW * 0.62, barW * 0.62);
    return image;
}

QImage appIcon(int size)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    prepare(p);
    // Drawn on a 128-pixel grid and scaled, so every size is drawn rather
    // than resampled.
    p.scale(size / 128.0, size / 128.0);
    // A miniature relay front: the tool's subject at a glance.
    const QRectF body(6, 6, 116, 116);
    QLinearGradient g(body.topLeft(), body.bottomLeft());
    g.setColorAt(0, housingTop);
    g.setColorAt(1, housingBottom);
    p.setPen(QPen(QColor(12, 14, 16), 1));
    p.setBrush(g);
    p.drawRoundedRect(body, 20, 20);

    const QRectF plate = body.adjusted(8, 8, -8, -8);
    QLinearGradient pg(plate.topLeft(), plate.bottomLeft());
    pg.setColorAt(0, plateTop);
    pg.setColorAt(1, plateBottom);
    p.setPen(Qt::NoPen);
    p.setBrush(pg);
    p.drawRoundedRect(plate, 12, 12);
    // Clips header and stripe to the plate's rounded corners; it has to be undone before the mark
    // and the lettering.
    p.save();
    p.setClipPath(roundedPath(plate, 12));
    p.setBrush(vertical(plate.top(), plate.top() + 26, brandBlueLight, brandBlue));
    p.drawRect(QRectF(plate.left(), plate.top(), plate.width(), 26));
    p.setBrush(amber);
    p.drawRect(QRectF(plate.left(), plate.top() + 26, plate.width(), 3));
    p.restore();
    drawMark(p, QRectF(plate.left() + 6, plate.top() + 3, 20, 20), Qt::white, amber);
    // Font sizes are in grid units too, so the painter's scale shrinks the lettering with
    // everything else.
    p.setFont(font(15, true, 0.5));
    p.setPen(Qt::white);
    p.drawText(QRectF(plate.left(), plate.top(), plate.width() - 8, 26),
               Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("TK"));

    const QRect window(20, 44, 88, 48);
    drawDisplayWindow(p, window);
    // Fainter unlit segments than on the panels: at icon size they would
    // otherwise blur the digits into "88".
    drawLcd(p, window.adjusted(6, 5, -6, -5), 2, QStringLiteral("85"), QColor(100, 4, 4));
    // One lit lamp and two dark ones, evenly spaced from 28 to 100 and so centred on the 128-unit
    // grid.
    drawLed(p, QRectF(28, 97, 16, 16), true);
    drawLed(p, QRectF(56, 97, 16, 16), false);
    drawLed(p, QRectF(84, 97, 16, 16), false);
    return image;
}

} // namespace Artwork

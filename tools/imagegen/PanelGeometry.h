#pragma once

// Pixel layout of the three relay front-panel pictures (Imagem/TK3.png,
// TK4.png, TK9.png). The relay windows show a picture at 1:1 and lay their
// number displays, lamp labels and flat key buttons over it at exactly these
// rectangles, so the picture and the forms must take their numbers from here
// (docs/PANELS.md carries the same table for whoever edits the .ui files).
//
// Lamps are 24 x 24, the size of led_on.png / led_of.png, so a lamp label
// shows its pixmap whole without scaling. Keys are drawn with their legends;
// the buttons laid over them are flat and carry no text.

#include <QRect>
#include <QSize>

namespace PanelGeometry {

// One widget over the picture: its object name in the form, its rectangle in
// picture pixels and the text printed beside it on the panel.
struct Spot
{
    const char *widget;
    QRect rect;
    const char *caption;
};

struct Panel
{
    const char *model;      // "TK3", "TK4", "TK9": also the picture's base name
    QSize size;             // picture size in pixels
    const Spot *displays;   // seven-segment displays (QLCDNumber)
    int displayCount;
    const Spot *lamps;      // lamp labels (led_on.png / led_of.png)
    int lampCount;
    const Spot *keys;       // flat push buttons over the drawn keys
    int keyCount;
};

constexpr int LampSize = 24;

namespace Tk3 {
constexpr QSize size{300, 420};
constexpr Spot displays[] = {
    {"Display_TK3", {44, 106, 180, 72}, ""},
};
constexpr Spot lamps[] = {
    {"Imagem_TK3_Led_S1", {44, 206, 24, 24}, "S1"},
    {"Imagem_TK3_Led_S2", {106, 206, 24, 24}, "S2"},
    {"Imagem_TK3_Led_S3", {170, 206, 24, 24}, "S3"},
    {"Imagem_TK3_Led_Scan", {232, 206, 24, 24}, "SCAN"},
    {"Imagem_TK3_Led_Alarm", {54, 274, 24, 24}, "ALARME"},
    {"Imagem_TK3_Led_Desl", {138, 274, 24, 24}, "DESL."},
    {"Imagem_TK3_Led_Fail", {222, 274, 24, 24}, "FALHA"},
};
constexpr Spot keys[] = {
    {"Button_TK3_ESC", {30, 336, 52, 40}, "ESC"},
    {"Button_TK3_SET", {92, 336, 52, 40}, "SET"},
    {"Button_TK3_UP", {156, 336, 52, 40}, "UP"},
    {"Button_TK3_Down", {218, 336, 52, 40}, "DOWN"},
};
} // namespace Tk3

namespace Tk4 {
constexpr QSize size{300, 420};
constexpr Spot displays[] = {
    {"Display_TK4", {44, 106, 180, 72}, ""},
};
constexpr Spot lamps[] = {
    {"Imagem_Led_TK4_S1", {37, 206, 24, 24}, "S1"},
    {"Imagem_Led_TK4_S2", {88, 206, 24, 24}, "S2"},
    {"Imagem_Led_TK4_S3", {138, 206, 24, 24}, "S3"},
    {"Imagem_Led_TK4_S4", {188, 206, 24, 24}, "S4"},
    {"Imagem_Led_TK4_Scan", {239, 206, 24, 24}, "SCAN"},
    {"Imagem_Led_TK4_ATA", {44, 274, 24, 24}, "ALARME"},
    {"Imagem_Led_TK4_DTA", {106, 274, 24, 24}, "DESL."},
    {"Imagem_Led_TK4_TAR", {170, 274, 24, 24}, "VENT."},
    {"Imagem_Led_TK4_Fail", {232, 274, 24, 24}, "FALHA"},
};
constexpr Spot keys[] = {
    {"Button_TK4_ESC", {30, 336, 52, 40}, "ESC"},
    {"Button_TK4_SET", {92, 336, 52, 40}, "SET"},
    {"Button_TK4_Up", {156, 336, 52, 40}, "UP"},
    {"Button_TK4_Down", {218, 336, 52, 40}, "DOWN"},
};
} // namespace Tk4

namespace Tk9 {
constexpr QSize size{340, 460};
constexpr Spot displays[] = {
    {"Display_TK9_Sen", {36, 108, 40, 68}, "SENSOR"},
    {"Display_TK9", {92, 108, 160, 68}, ""},
    {"Display_TK9_Dec", {264, 108, 40, 68}, "\u00B0C"},
};
constexpr Spot lamps[] = {
    {"Imagem_Led_TK9_ATA", {48, 222, 24, 24}, "ALARME"},
    {"Imagem_Led_TK9_DTA", {122, 222, 24, 24}, "DESL."},
    {"Imagem_Led_TK9_Fail", {194, 222, 24, 24}, "FALHA"},
    {"Imagem_Led_TK9_Scan", {268, 222, 24, 24}, "SCAN"},
    {"Imagem_Led_TK9_TAR1", {122, 290, 24, 24}, "GRUPO 1"},
    {"Imagem_Led_TK9_TAR2", {194, 290, 24, 24}, "GRUPO 2"},
};
constexpr Spot keys[] = {
    {"Button_TK9_ESC", {32, 358, 56, 42}, "ESC"},
    {"Button_TK9_SET", {106, 358, 56, 42}, "SET"},
    {"Button_TK9_Up", {178, 358, 56, 42}, "UP"},
    {"Button_TK9_Down", {252, 358, 56, 42}, "DOWN"},
};
} // namespace Tk9

template <typename T, int N>
constexpr int countOf(const T (&)[N])
{
    return N;
}

constexpr Panel tk3{"TK3", Tk3::size, Tk3::displays, countOf(Tk3::displays),
                    Tk3::lamps, countOf(Tk3::lamps), Tk3::keys, countOf(Tk3::keys)};
constexpr Panel tk4{"TK4", Tk4::size, Tk4::displays, countOf(Tk4::displays),
                    Tk4::lamps, countOf(Tk4::lamps), Tk4::keys, countOf(Tk4::keys)};
constexpr Panel tk9{"TK9", Tk9::size, Tk9::displays, countOf(Tk9::displays),
                    Tk9::lamps, countOf(Tk9::lamps), Tk9::keys, countOf(Tk9::keys)};

constexpr const Panel *panels[] = {&tk3, &tk4, &tk9};

} // namespace PanelGeometry

#pragma once

// Pieces of the TK9 window's drawing that are worth checking on their own.

#include <QString>

// What the TK9 front panel shows for a temperature in tenths of a degree
// (offset already removed): the whole degrees on the four-digit display and
// the tenths digit on the one-digit display beside it.
//
// Below 0 °C the sign goes on the whole part, which is taken toward zero,
// and the tenths digit is the magnitude: -12.3 °C reads "-12" and 3, so the
// two displays read as the one number the relay measured. Between -0.9 and
// -0.1 °C the whole part is "-0", which an integer cannot carry; hence the
// text form, which the display takes as it stands.
struct Tk9PanelReading {
    QString whole;
    int tenths;
};
Tk9PanelReading tk9PanelReading(int tenths);

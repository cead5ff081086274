#pragma once

#include <QString>

// The shortest text that reads back as the same real number, always with a
// digit after the point unless it needs an exponent: "1.0", "0.5", "0.0207",
// "1e-05". The dialogs show seconds this way and the console prints them so.
QString shortestRealText(double value);

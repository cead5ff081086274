#include "RealText.h"

#include <QLocale>

#include <cmath>

QString shortestRealText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    // Fixed notation between 1e-4 and 1e16, an exponent outside.
    if (value != 0.0) {
        const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
        if (exponent < -4 || exponent >= 16)
            return QString::number(value, 'e', QLocale::FloatingPointShortest);
    }
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

#include "RealText.h"

#include <QLocale>
#include <QMessageBox>
#include <QWidget>

#include <cmath>

#include "Defaut_Setup.h"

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

QString settingRangeMessage(const SettingField &field)
{
    return QStringLiteral("%1: informe um valor entre %2 e %3 %4.")
        .arg(field.label, QString::number(field.minimum), QString::number(field.maximum), field.unit);
}

double roundToDecimals(double value, int decimals)
{
    if (!std::isfinite(value))
        return value;
    const double scale = std::pow(10.0, decimals);
    // The nudge is far below any typed digit and above the binary error of a
    // typed decimal, so a written half always rounds up.
    const double units = std::floor(std::fabs(value) * scale + 0.5 + 1e-9);
    if (units == 0.0)
        return 0.0;  // never "-0.0"
    return std::copysign(units / scale, value);
}

std::optional<double> acceptSetting(QWidget *parent, const QString &text, const SettingField &field)
{
    std::optional<double> value = parseSettingNumber(text.toStdString());
    if (value && field.decimals >= 0)
        value = roundToDecimals(*value, field.decimals);
    if (value && *value >= field.minimum && *value <= field.maximum)
        return value;

    // Opened, not executed: the refusal may come from inside a table's commit
    // of an edit, where a nested event loop has no place.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Valor inválido"), settingRangeMessage(field),
                                QMessageBox::Ok, parent ? parent->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return std::nullopt;
}

#pragma once

#include <QString>

#include <optional>

class QWidget;

// The shortest text that reads back as the same real number, always with a
// digit after the point unless it needs an exponent: "1.0", "0.5", "0.0207",
// "1e-05". The dialogs show seconds this way and the console prints them so,
// with a point whatever the locale.
QString shortestRealText(double value);

// A setting the user types into a dialog: its label as the window shows it,
// the range it accepts and the unit of that range.
struct SettingField {
    QString label;  // "Time Out (s)"
    double minimum;
    double maximum;
    QString unit;   // "s"
    // Decimals the field holds: a typed value with more is rounded to them
    // (half away from zero) before the range check. -1 keeps it as typed.
    int decimals = -1;
};

// "Time Out (s): informe um valor entre 0.05 e 10 s."
QString settingRangeMessage(const SettingField &field);

// value rounded to that many decimals, half away from zero as the typed text
// reads: 85.35 goes to 85.4 although its double is 85.3499...
double roundToDecimals(double value, int decimals);

// The typed number, rounded to the field's decimals, when the text is one
// (read alike in every locale, "," or "." as the decimal point) and lies in
// the field's range. Otherwise nothing, after a warning over the parent's
// window that names the range; the warning does not block, and the caller
// puts the old value back.
std::optional<double> acceptSetting(QWidget *parent, const QString &text, const SettingField &field);

#pragma once

// What the history shows and exports as text: the words of an event and the
// CSV files a spreadsheet opens directly (UTF-8 with a byte-order mark; under
// a locale whose decimal mark is a comma, ";" separates the fields and ","
// marks the decimals, else "," and ".").

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <vector>

#include "HistoryTypes.h"

namespace history {

QString relayName(int relay);  // "TK9"; "—" for link-wide events
// "S2", "GR1" or "" for the event's sensor or group.
QString eventSubjectText(const Event &e);
// "ligado"/"desligado", "perdida"/"restabelecida", ...
QString eventStateText(const Event &e);
QString eventDescription(const Event &e);
QString localTimeText(Millis t);  // "2026-12-15 18:05:39", local time

struct CsvFormat {
    QChar separator;
    QChar decimal;
    static CsvFormat forLocale(const QLocale &locale);
};

// Tenths as a decimal number with the format's mark, computed on integers.
QString tenthsCsvText(int tenths, const CsvFormat &format);

// One sensor's samples, as read for the range (the first may lie before it).
struct Series {
    int relay = 0;
    int sensor = 0;
    std::vector<Sample> samples;
};

// A row for every time in [from, to] at which any series has a sample; each
// column holds the value in force at that time (blank where a series has no
// value yet or a gap).
QByteArray temperatureCsv(const std::vector<Series> &series, Millis from, Millis to, const QLocale &locale);
// Events in the order given.
QByteArray eventCsv(const std::vector<Event> &events, const QLocale &locale);

} // namespace history

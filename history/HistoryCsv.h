#pragma once

// What the history shows and exports as text: the words of an event and the
// CSV files a spreadsheet opens directly (UTF-8 with a byte-order mark; under
// a locale whose decimal mark is a comma, ";" separates the fields and ","
// marks the decimals, else "," and "."). The files are written row by row as
// the rows come, so a year of every sensor costs no more memory than an hour.

#include <QByteArray>
#include <QIODevice>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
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
// The CSV's time: local, with its offset from UTC, "2026-10-25T02:30:00+02:00",
// so that the hour repeated when the clocks go back is still two hours.
QString csvTimeText(Millis t);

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

// Told now and then how far a file got (0 to 1); false stops it (Cancel).
using CsvProgress = std::function<bool(double done)>;

struct CsvOutcome {
    bool ok = false;
    bool cancelled = false;
    std::int64_t rows = 0;  // data rows written, the header aside
    QString error;          // why not, for the user
};

// One sensor's samples, oldest first, the first possibly before the range
// (the value in force at its start); next() gives false at the end.
struct SampleSource {
    int relay = 0;
    int sensor = 0;
    std::function<bool(Sample &sample)> next;
};

// A row for every time in [from, to] at which any series has a sample; each
// column holds the value in force at that time (blank where a series has no
// value yet or a gap). The sources are read forward together, one sample
// ahead each.
CsvOutcome writeTemperatureCsv(QIODevice &out, std::vector<SampleSource> sources, Millis from, Millis to,
                               const QLocale &locale, const CsvProgress &progress = {});
// The events as next() gives them; total (when known, else 0) for the progress.
CsvOutcome writeEventCsv(QIODevice &out, const std::function<bool(Event &event)> &next, std::int64_t total,
                         const QLocale &locale, const CsvProgress &progress = {});

// The same of series and events already in memory.
QByteArray temperatureCsv(const std::vector<Series> &series, Millis from, Millis to, const QLocale &locale);
// Events in the order given.
QByteArray eventCsv(const std::vector<Event> &events, const QLocale &locale);

} // namespace history

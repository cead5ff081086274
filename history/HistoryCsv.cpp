/*
 * Turns stored samples and events into text: the words of an event for display, and CSV rows for a
 * spreadsheet. Both writers append to a CsvStream, which formats times, tenths and quoted fields
 * into one buffer and hands it to the device when full, so flush() must follow the last row.
 * Temperatures are merged from several time-ordered sources into one row per time; events are
 * written in the order the caller supplies them. The QByteArray versions at the end run the same
 * writers over a buffer in memory.
 */
#include "HistoryCsv.h"

#include <QBuffer>
#include <QDateTime>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

#include "RelayProfile.h"

namespace history {

QString relayName(int relay)
{
    if (const RelayModel *m = findRelayModel(relay))
        return QString::fromLatin1(m->name);
    return QStringLiteral("—");
}

// A sensor of zero or less means the event has no subject. For forced ventilation the number is a
// group, so 1 reads "GR1"; for the other kinds it reads "S1".
QString eventSubjectText(const Event &e)
{
    if (e.sensor <= 0)
        return QString();
    switch (e.kind) {
    case EventKind::ForcedVentilation:
        return QStringLiteral("GR%1").arg(e.sensor);
    default:
        return QStringLiteral("S%1").arg(e.sensor);
    }
}

// The meaning of on depends on the kind: for communication and the link it is the good state, for
// an alarm or a trip it means active. An identity has no state and gives an empty text.
QString eventStateText(const Event &e)
{
    switch (e.kind) {
    case EventKind::RelayCommunication:
    case EventKind::Link:
        return e.on ? QStringLiteral("restabelecida") : QStringLiteral("perdida");
    case EventKind::Polling:
        return e.on ? QStringLiteral("iniciada") : QStringLiteral("parada");
    case EventKind::Recording:
        return e.on ? QStringLiteral("ligada") : QStringLiteral("desligada");
    case EventKind::Identity:
        return QString();
    case EventKind::SetpointWrite:
        return e.on ? QStringLiteral("confirmada") : QStringLiteral("não confirmada");
    case EventKind::Simulation:
        return e.on ? QStringLiteral("simulada") : QStringLiteral("real");
    default:
        return e.on ? QStringLiteral("ligado") : QStringLiteral("desligado");
    }
}

// Empty parts leave no stray space or colon behind. An alarm of sensor 2 with no text gives
// "Alarme S2 ligado"; a text would follow after ": ".
QString eventDescription(const Event &e)
{
    QString text = QString::fromUtf8(eventKindName(e.kind));
    const QString subject = eventSubjectText(e);
    if (!subject.isEmpty())
        text += QLatin1Char(' ') + subject;
    const QString state = eventStateText(e);
    if (!state.isEmpty())
        text += QStringLiteral(" ") + state;
    if (!e.text.empty())
        text += QStringLiteral(": ") + QString::fromStdString(e.text);
    return text;
}

QString localTimeText(Millis t)
{
    return QDateTime::fromMSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

namespace {

// The digits come out lowest first and are then copied backwards, with zeros up to width: 7 at
// width 2 gives "07". The value must not be negative, since its remainders would not be digits,
// and width must fit the buffer of 12.
void appendDigits(QByteArray &out, int value, int width)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 || n < width);
    while (n > 0)
        out += digits[--n];
}

// The local offset from UTC of the times of a file. Asking the system costs
// a look at its zone file each time (several microseconds: most of a long
// export's time), so it is asked only at both ends of each quarter hour the
// rows reach, and row by row in a quarter hour whose ends differ (a clock
// change inside it, wherever it falls). Only two changes within one quarter
// hour, back to the first offset, would go unseen: no zone has them.
class LocalOffsets
{
public:
    int at(Millis t)
    {
        // Rounds down for times before 1970 too, where plain division would round towards zero: -1
        // falls in quarter -1, not 0.
        const Millis quarter = (t >= 0 ? t : t - kQuarterMs + 1) / kQuarterMs;
        if (quarter != m_quarter) {
            m_quarter = quarter;
            m_first = system(quarter * kQuarterMs);
            m_last = system(quarter * kQuarterMs + kQuarterMs - 1);
        }
        return m_first == m_last ? m_first : system(t);
    }

private:
    static int system(Millis t) { return QDateTime::fromMSecsSinceEpoch(t).offsetFromUtc(); }
    static constexpr Millis kQuarterMs = 15 * 60 * 1000;
    // No time divides down to this value, so the first call always asks the system.
    Millis m_quarter = std::numeric_limits<Millis>::min();
    int m_first = 0;
    int m_last = 0;
};

// Built by hand: a year of rows is millions of times, and the format string
// of QDateTime::toString() costs several times more.
void appendCsvTime(QByteArray &out, Millis t, LocalOffsets &offsets)
{
    const int offset = offsets.at(t);
    // The shifted time is read as UTC, so its fields are the local wall-clock time without another
    // look at the zone.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(t + offset * 1000LL, Qt::UTC);
    const QDate date = local.date();
    const QTime time = local.time();
    appendDigits(out, date.year(), 4);
    out += '-';
    appendDigits(out, date.month(), 2);
    out += '-';
    appendDigits(out, date.day(), 2);
    out += 'T';
    appendDigits(out, time.hour(), 2);
    out += ':';
    appendDigits(out, time.minute(), 2);
    out += ':';
    appendDigits(out, time.second(), 2);
    // The sign is written apart and the rest comes from the absolute value: -12600 seconds gives
    // "-03:30".
    out += offset < 0 ? '-' : '+';
    appendDigits(out, std::abs(offset) / 3600, 2);
    out += ':';
    appendDigits(out, std::abs(offset) / 60 % 60, 2);
}

// Tenths as a decimal number with the format's mark, computed on integers
// (a double would print 140.29999).
void appendTenths(QByteArray &out, int tenths, const CsvFormat &format)
{
    // The whole part of -5 tenths is 0, which carries no sign, so the minus must be written first:
    // "-0.5".
    if (tenths < 0)
        out += '-';
    appendDigits(out, std::abs(tenths) / 10, 1);
    out += static_cast<char>(format.decimal.unicode());
    appendDigits(out, std::abs(tenths) % 10, 1);
}

} // namespace

QString csvTimeText(Millis t)
{
    QByteArray text;
    LocalOffsets offsets;
    appendCsvTime(text, t, offsets);
    return QString::fromLatin1(text);
}

CsvFormat CsvFormat::forLocale(const QLocale &locale)
{
    // A comma that marks the decimals cannot also separate the fields: 14,5 would fall into two
    // columns.
    if (locale.decimalPoint() == QLatin1Char(','))
        return {QLatin1Char(';'), QLatin1Char(',')};
    return {QLatin1Char(','), QLatin1Char('.')};
}

QString tenthsCsvText(int tenths, const CsvFormat &format)
{
    QByteArray text;
    appendTenths(text, tenths, format);
    return QString::fromLatin1(text);
}

namespace {

// Quotes a field only when it holds the separator, a quote or a line break, and doubles the quotes
// inside. With ";" as separator, "a;b" is quoted and "a,b" stays as it is.
QString field(const QString &text, const CsvFormat &format)
{
    if (!text.contains(format.separator) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Rows gathered into a buffer of a few hundred kilobytes and handed to the
// device whenever it fills: the file grows as the rows come.
class CsvStream
{
public:
    CsvStream(QIODevice &out, const CsvFormat &format)
        : m_out(out)
        , m_format(format)
    {
        // The size is checked only at the end of a line, so the margin takes the line that crosses
        // kChunk without a new allocation.
        m_buffer.reserve(kChunk + 4096);
        m_buffer += "\xEF\xBB\xBF";
    }

    void time(Millis t) { appendCsvTime(m_buffer, t, m_offsets); }
    void separator() { m_buffer += static_cast<char>(m_format.separator.unicode()); }
    void text(const QString &value) { m_buffer += field(value, m_format).toUtf8(); }
    void tenths(int value) { appendTenths(m_buffer, value, m_format); }
    // True also when the line merely waits in the buffer; false means that a full buffer could not
    // be written.
    bool endLine()
    {
        m_buffer += "\r\n";
        return m_buffer.size() < kChunk || flush();
    }
    bool flush()
    {
        // A short write counts as a failure. The device's message is kept here because the writers
        // ask for it after the failure.
        if (!m_buffer.isEmpty() && m_out.write(m_buffer) != m_buffer.size()) {
            m_error = m_out.errorString();
            return false;
        }
        m_buffer.clear();
        return true;
    }
    QString error() const { return m_error.isEmpty() ? QStringLiteral("erro de escrita") : m_error; }

private:
    static constexpr int kChunk = 256 * 1024;
    QIODevice &m_out;
    CsvFormat m_format;
    LocalOffsets m_offsets;
    QByteArray m_buffer;
    QString m_error;
};

// Progress is told every so many rows, not at each one.
constexpr std::int64_t kProgressRows = 4096;

CsvOutcome failed(const QString &error)
{
    CsvOutcome outcome;
    outcome.error = error;
    return outcome;
}

CsvOutcome cancelled(std::int64_t rows)
{
    CsvOutcome outcome;
    outcome.cancelled = true;
    outcome.rows = rows;
    outcome.error = QStringLiteral("exportação cancelada");
    return outcome;
}

} // namespace

// Merges the sources by time. With samples of A at 10 and 30 and of B at 20, the range 15 to 40
// gives rows at 20 and 30, and A's value from 10 already fills its column in the first one. Each
// source must give its samples in rising time.
CsvOutcome writeTemperatureCsv(QIODevice &out, std::vector<SampleSource> sources, Millis from, Millis to,
                               const QLocale &locale, const CsvProgress &progress)
{
    const CsvFormat format = CsvFormat::forLocale(locale);
    CsvStream csv(out, format);
    csv.text(QStringLiteral("Data e hora"));
    for (const SampleSource &s : sources) {
        csv.separator();
        csv.text(QStringLiteral("%1 S%2 (ºC)").arg(relayName(s.relay)).arg(s.sensor));
    }
    if (!csv.endLine())
        return failed(csv.error());

    // Each source one sample ahead; the value in force before the range
    // fills its column from the first row on.
    const std::size_t n = sources.size();
    std::vector<std::optional<Sample>> ahead(n);
    std::vector<std::optional<int>> current(n);
    auto advance = [&](std::size_t i) {
        Sample sample;
        ahead[i] = sources[i].next(sample) ? std::optional<Sample>(sample) : std::nullopt;
    };
    for (std::size_t i = 0; i < n; ++i) {
        advance(i);
        while (ahead[i] && ahead[i]->t < from) {
            current[i] = ahead[i]->tenths;
            advance(i);
        }
    }

    CsvOutcome outcome;
    // At least 1, so that a range of a single instant does not divide by zero in the progress.
    const double span = std::max<double>(1.0, static_cast<double>(to - from));
    for (;;) {
        std::optional<Millis> t;
        for (const std::optional<Sample> &a : ahead) {
            if (a && (!t || a->t < *t))
                t = a->t;
        }
        // The smallest waiting time is already past the range, so no source has a row left to
        // give.
        if (!t || *t > to)
            break;
        for (std::size_t i = 0; i < n; ++i) {
            // Takes every sample at this time, so that a source that repeats a time yields one
            // row, with its last value. A gap replaces the value by nothing and blanks the column.
            while (ahead[i] && ahead[i]->t == *t) {
                current[i] = ahead[i]->tenths;
                advance(i);
            }
        }
        csv.time(*t);
        for (const std::optional<int> &value : current) {
            csv.separator();
            if (value)
                csv.tenths(*value);
        }
        if (!csv.endLine())
            return failed(csv.error());
        // The count comes first in the condition, so it also advances on rows where progress is
        // not told.
        if (++outcome.rows % kProgressRows == 0 && progress && !progress((*t - from) / span))
            return cancelled(outcome.rows);
    }
    // The rows since the last full buffer are still in memory. A range without samples ends here
    // too, with just the header and a good outcome.
    if (!csv.flush())
        return failed(csv.error());
    outcome.ok = true;
    return outcome;
}

CsvOutcome writeEventCsv(QIODevice &out, const std::function<bool(Event &)> &next, std::int64_t total,
                         const QLocale &locale, const CsvProgress &progress)
{
    const CsvFormat format = CsvFormat::forLocale(locale);
    CsvStream csv(out, format);
    bool first = true;
    for (const char *title : {"Data e hora", "Relé", "Tipo", "Sensor", "Estado", "Descrição"}) {
        if (!first)
            csv.separator();
        first = false;
        csv.text(QString::fromUtf8(title));
    }
    if (!csv.endLine())
        return failed(csv.error());
    CsvOutcome outcome;
    Event e;
    while (next(e)) {
        csv.time(e.t);
        // The order must match the titles above. The event's own text may hold separators or line
        // breaks; text() quotes them.
        for (const QString &value : {relayName(e.relay), QString::fromUtf8(eventKindName(e.kind)), eventSubjectText(e),
                                     eventStateText(e), QString::fromStdString(e.text)}) {
            csv.separator();
            csv.text(value);
        }
        if (!csv.endLine())
            return failed(csv.error());
        // The count may be out of date when more events come than were counted, so the fraction is
        // capped at 1; with no known total it stays 0.
        if (++outcome.rows % kProgressRows == 0 && progress
            && !progress(total > 0 ? std::min(1.0, static_cast<double>(outcome.rows) / total) : 0.0))
            return cancelled(outcome.rows);
    }
    if (!csv.flush())
        return failed(csv.error());
    outcome.ok = true;
    return outcome;
}

QByteArray temperatureCsv(const std::vector<Series> &series, Millis from, Millis to, const QLocale &locale)
{
    std::vector<SampleSource> sources;
    for (const Series &s : series) {
        // Each source keeps its own position in the lambda and refers to the caller's series
        // without copying it, which holds because the writer finishes before this function
        // returns.
        sources.push_back({s.relay, s.sensor, [&s, i = std::size_t{0}](Sample &sample) mutable {
                               if (i >= s.samples.size())
                                   return false;
                               sample = s.samples[i++];
                               return true;
                           }});
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeTemperatureCsv(buffer, std::move(sources), from, to, locale);
    return bytes;
}

QByteArray eventCsv(const std::vector<Event> &events, const QLocale &locale)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    std::size_t i = 0;
    writeEventCsv(
        buffer,
        [&](Event &e) {
            if (i >= events.size())
                return false;
            e = events[i++];
            return true;
        },
        static_cast<std::int64_t>(events.size()), locale);
    return bytes;
}

} // namespace history

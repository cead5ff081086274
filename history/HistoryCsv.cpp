#include "HistoryCsv.h"

#include <QDateTime>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "RelayProfile.h"

namespace history {

QString relayName(int relay)
{
    if (const RelayModel *m = findRelayModel(relay))
        return QString::fromLatin1(m->name);
    return QStringLiteral("—");
}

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

CsvFormat CsvFormat::forLocale(const QLocale &locale)
{
    if (locale.decimalPoint() == QLatin1Char(','))
        return {QLatin1Char(';'), QLatin1Char(',')};
    return {QLatin1Char(','), QLatin1Char('.')};
}

QString tenthsCsvText(int tenths, const CsvFormat &format)
{
    const int whole = std::abs(tenths) / 10;
    const int tenth = std::abs(tenths) % 10;
    return QStringLiteral("%1%2%3%4")
        .arg(tenths < 0 ? QStringLiteral("-") : QString())
        .arg(whole)
        .arg(format.decimal)
        .arg(tenth);
}

namespace {

QString field(const QString &text, const CsvFormat &format)
{
    if (!text.contains(format.separator) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray document(const QStringList &lines)
{
    return QByteArray("\xEF\xBB\xBF") + lines.join(QStringLiteral("\r\n")).toUtf8() + QByteArray("\r\n");
}

} // namespace

QByteArray temperatureCsv(const std::vector<Series> &series, Millis from, Millis to, const QLocale &locale)
{
    const CsvFormat format = CsvFormat::forLocale(locale);
    QStringList lines;
    QStringList header{QStringLiteral("Data e hora")};
    for (const Series &s : series)
        header << field(QStringLiteral("%1 S%2 (ºC)").arg(relayName(s.relay)).arg(s.sensor), format);
    lines << header.join(format.separator);

    std::vector<Millis> times;
    for (const Series &s : series) {
        for (const Sample &sample : s.samples) {
            if (sample.t >= from && sample.t <= to)
                times.push_back(sample.t);
        }
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());

    // One cursor per series, walked forward with the rows.
    std::vector<std::size_t> next(series.size(), 0);
    std::vector<std::optional<int>> current(series.size());
    for (Millis t : times) {
        QStringList row{localTimeText(t)};
        for (std::size_t i = 0; i < series.size(); ++i) {
            const std::vector<Sample> &samples = series[i].samples;
            while (next[i] < samples.size() && samples[next[i]].t <= t)
                current[i] = samples[next[i]++].tenths;
            row << (current[i] ? tenthsCsvText(*current[i], format) : QString());
        }
        lines << row.join(format.separator);
    }
    return document(lines);
}

QByteArray eventCsv(const std::vector<Event> &events, const QLocale &locale)
{
    const CsvFormat format = CsvFormat::forLocale(locale);
    QStringList lines;
    lines << QStringList{QStringLiteral("Data e hora"), QStringLiteral("Relé"), QStringLiteral("Tipo"),
                         QStringLiteral("Sensor"), QStringLiteral("Estado"), QStringLiteral("Descrição")}
                 .join(format.separator);
    for (const Event &e : events) {
        lines << QStringList{localTimeText(e.t), relayName(e.relay), field(QString::fromUtf8(eventKindName(e.kind)), format),
                             eventSubjectText(e), field(eventStateText(e), format),
                             field(QString::fromStdString(e.text), format)}
                     .join(format.separator);
    }
    return document(lines);
}

} // namespace history

/*
 * Turns a relay's setting registers into a readable JSON file and back, and works out which
 * register writes bring a relay to a saved state. One table of rows, built from the model's
 * setpoint fields and sensor count, drives capture, file output, parsing, comparison and restore,
 * so all of them agree on keys, units and bits. Values are held as raw register words keyed by
 * register index, and are decoded to tenths of a degree, minutes or 0/1 when shown, checked or
 * compared. Capture takes its words from the live register map without checking them, so the
 * completeness check belongs before it.
 */
#include "RelaySettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <set>

#include "Mapa_RS485.h"
#include "ReadStamps.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "WriteJournal.h"

namespace {

// The TK9 has two ventilation groups, the TK4 one.
QString fileKeyOf(const RelayModel &m, const SetpointFieldInfo &f)
{
    // The group number goes into the key to keep the two groups apart: group 1 gives
    // "ventilation1_C".
    if (f.kind == QLatin1String("ventilation") && m.model == EQ_TK9)
        return QStringLiteral("ventilation%1_C").arg(f.group);
    if (f.kind == QLatin1String("ventilation"))
        return QStringLiteral("ventilation_C");
    if (f.kind == QLatin1String("tripDelay"))
        return QStringLiteral("tripDelay_s");
    // The remaining kinds are temperatures and carry their unit in the key: kind "alarm" becomes
    // "alarm_C".
    return f.kind + QStringLiteral("_C");
}

// Decides where a value lives in the file: true puts it in the sensor's own object, false directly
// under "settings".
bool perSensor(const SetpointFieldInfo &f)
{
    return f.kind == QLatin1String("alarm") || f.kind == QLatin1String("trip")
        || f.kind == QLatin1String("ventilation");
}

// Makes a row key unique across sensors, since the JSON key alone repeats: sensor 3 with "alarm_C"
// gives "S3.alarm_C".
QString sensorKey(int sensor, const QString &jsonKey)
{
    return QStringLiteral("S%1.%2").arg(sensor).arg(jsonKey);
}

// Registers hold times in minutes while the file holds seconds, so this factor is applied on the
// way out and divided away on the way in.
constexpr int SecondsPerMinute = 60;
// A holding register's 16 bits.
constexpr int RegisterMask = 0xFFFF;
// Subtracted from a word above SignedMaximum to get its negative value: 65526 - 65536 = -10.
constexpr int RegisterValues = 0x10000;
constexpr int SignedMaximum = 0x7FFF;
// The slave addresses the communication settings accept.
constexpr int MinimumAddress = 1;
constexpr int MaximumAddress = 254;

// Tenths within a millionth of a whole number: the value has one decimal.
std::optional<int> wholeTenths(double value)
{
    // Multiplying a decimal fraction by ten can miss the whole number by a tiny amount, hence the
    // tolerance. 23.4 gives 234, while 23.45 gives 234.5 and is refused.
    const double tenths = value * 10.0;
    const double rounded = std::round(tenths);
    if (std::fabs(tenths - rounded) > 1e-6)
        return std::nullopt;
    // The cast needs a number that fits an int; numericSetting compares it with the register's
    // capacity before calling this.
    return static_cast<int>(rounded);
}

} // namespace

// Builds the table the rest of the code walks: first the per-sensor setpoints, then the relay-wide
// ones, then one enable row per sensor. Several rows may share a register, as the enable rows all
// do.
std::vector<SettingRow> settingRows(const RelayModel &m)
{
    std::vector<SettingRow> rows;
    std::vector<SettingRow> relayWide;
    for (const SetpointFieldInfo &f : setpointFieldsOf(m.model)) {
        const QString jsonKey = fileKeyOf(m, f);
        // The TK9 keeps its hystereses as signed numbers. Its temperature
        // setpoints carry the +1000 offset instead and stay positive over
        // their whole range (-50.0 °C is 500), as the TK3's and TK4's do.
        const bool signedRegister = m.model == EQ_TK9 && f.scaled && f.offset == 0;
        // The field table counts sensors from 0 and the rows from 1; sensor 0 in a row means the
        // setting belongs to the whole relay.
        if (perSensor(f)) {
            rows.push_back({sensorKey(f.sensor + 1, jsonKey), f.label, f.index, 0, f.scaled, f.offset, f.sensor + 1,
                            jsonKey, signedRegister});
        } else {
            relayWide.push_back({jsonKey, f.label, f.index, 0, f.scaled, f.offset, 0, jsonKey, signedRegister});
        }
    }
    rows.insert(rows.end(), relayWide.begin(), relayWide.end());
    const int stSen = findRelayIndices(m.model)->stSen;
    // Sensor k owns bit k - 1 of the one enable register, so sensor 3 has mask 4. A non-zero mask
    // is also what marks a row as a yes/no setting elsewhere.
    for (int k = 1; k <= m.sensorCount; ++k) {
        rows.push_back({sensorKey(k, QStringLiteral("enabled")), QStringLiteral("Sensor %1 habilitado").arg(k), stSen,
                        1 << (k - 1), false, 0, k, QStringLiteral("enabled"), false});
    }
    return rows;
}

// The registers behind the rows, without repeats and in row order. The enable register appears
// once although each sensor has a row on it.
std::vector<int> settingRegisters(const RelayModel &m)
{
    std::vector<int> out;
    for (const SettingRow &row : settingRows(m)) {
        if (std::find(out.begin(), out.end(), row.index) == out.end())
            out.push_back(row.index);
    }
    return out;
}

// Decodes a register word into the row's own unit: 0 or 1 for a bit, tenths of a degree for a
// scaled row, minutes otherwise. With offset 1000 the word 500 gives -500, that is -50.0 °C.
int settingValue(const SettingRow &row, int raw)
{
    const int word = raw & RegisterMask;
    if (row.bit)
        return (word & row.bit) ? 1 : 0;
    if (!row.scaled)
        return word;
    // A signed register holds two's complement: 65526 is above 32767 and becomes -10, or -1.0 °C.
    // Rows with an offset skip this step, because their words are plain positive numbers.
    const int value = row.signedRegister && word > SignedMaximum ? word - RegisterValues : word;
    return value - row.offset;
}

// The inverse of settingValue. For a bit row the other bits of raw are kept, so sensors can be set
// one after another in the same word; for other rows raw plays no part.
int withSettingValue(const SettingRow &row, int raw, int value)
{
    if (row.bit)
        return (value ? (raw | row.bit) : (raw & ~row.bit)) & RegisterMask;
    // The mask turns a negative result into its 16-bit form: -10 becomes 65526.
    return (value + (row.scaled ? row.offset : 0)) & RegisterMask;
}

// The lowest and highest values, in the row's unit, that the 16 bits can express. This is wider
// than what the relay accepts; the accepted range comes separately as SettingRanges.
SettingCapacity settingCapacity(const SettingRow &row)
{
    if (row.bit)
        return {0, 1};
    if (!row.scaled)
        return {0, RegisterMask};
    // Without an offset this is -32768 to 32767 tenths.
    if (row.signedRegister)
        return {SignedMaximum + 1 - RegisterValues - row.offset, SignedMaximum - row.offset};
    // The offset shifts the whole unsigned range down: with 1000 it runs from -1000 to 64535
    // tenths.
    return {-row.offset, RegisterMask - row.offset};
}

// An empty list means the register map can be captured as the relay's present state. Two things
// prevent that: polled registers with no read yet, and setting registers whose last write has not
// been confirmed by a later read.
QStringList whyNotCompletelyRead(const RelayModel &m)
{
    QStringList reasons;
    QStringList unread;
    for (const RegisterDef &r : m.registers) {
        if (r.readIndex > m.lastPolledIndex)
            continue;  // never polled (the TK9 firmware entry)
        if (!lastRelayRead(r.readIndex))
            unread << QString::fromUtf8(r.description);
    }
    if (!unread.isEmpty()) {
        // The message gives the full count but names at most four registers, with an ellipsis for
        // the rest, so that it stays short just after connecting.
        reasons << QStringLiteral("O %1 ainda não foi lido por completo: %2 registro(s) sem leitura do relé (%3).")
                       .arg(QString::fromLatin1(m.name))
                       .arg(unread.size())
                       .arg(unread.mid(0, 4).join(QStringLiteral(", "))
                            + (unread.size() > 4 ? QStringLiteral(", …") : QString()));
    }
    std::set<int> seen;
    // The rows are walked for their labels, but the journal is kept by register. The set lets the
    // shared enable register give one message instead of one per sensor.
    for (const SettingRow &row : settingRows(m)) {
        if (!seen.insert(row.index).second)
            continue;
        const std::optional<WriteRecord> write = writeJournal().latest(row.index);
        if (!write)
            continue;
        const QString label = row.bit ? QStringLiteral("Habilitação dos sensores") : row.label;
        const std::optional<std::chrono::system_clock::time_point> read = lastRelayRead(row.index);
        // A pending write is reported as such, whatever was read. Otherwise a read older than the
        // write still shows the value from before it, so the map cannot be taken as current.
        if (write->outcome == WriteOutcome::Pending)
            reasons << QStringLiteral("Escrita pendente: %1.").arg(label);
        else if (write->awaitingReadBack || (read && *read < write->time))
            reasons << QStringLiteral("Aguardando a leitura do relé após a escrita de %1.").arg(label);
    }
    return reasons;
}

// Copies the setting registers from the live map as raw words. It does not test whether they were
// read, which whyNotCompletelyRead answers. The result points to m, so the model must outlive it.
RelaySettings captureSettings(const RelayModel &m, const QString &comment)
{
    RelaySettings s;
    s.model = &m;
    s.address = Read_Registro_RS485[m.firstIndex].Address;
    // A model whose firmware entry lies beyond the polled range has no value to record; firmware
    // then stays unset and is written to the file as null.
    const int firmware = findRelayIndices(m.model)->firmware;
    if (firmware <= m.lastPolledIndex)
        s.firmware = Read_Registro_RS485[firmware].Value.load();
    s.saved = QDateTime::currentDateTime();
    s.comment = comment.left(SETTINGS_COMMENT_MAX_CHARS);
    for (int index : settingRegisters(m))
        s.values[index] = Read_Registro_RS485[index].Value;
    return s;
}

// ---- Files ----

namespace {

// Converts a raw word to the file's form: true or false, degrees, or seconds. A scaled value of
// 234 becomes 23.4, and a delay of 5 minutes becomes 300. numericSetting does the reverse.
QJsonValue fileValue(const SettingRow &row, int raw)
{
    const int value = settingValue(row, raw);
    if (row.bit)
        return value != 0;
    if (row.scaled)
        return value / 10.0;
    return value * SecondsPerMinute;
}

// A number of the file as a refusal shows it: in plain digits, never with
// an exponent, and with one decimal where it has no more, as the windows
// show temperatures; empty when it has too many digits to mean anything as
// a figure.
QString fileNumberText(double value, bool tenths)
{
    // The limit also keeps the tenfold value within what llround can return. Callers take the
    // empty text as a sign to use a message without the figure.
    if (!std::isfinite(value) || std::fabs(value) >= 1e14)
        return QString();
    const double inTenths = value * 10.0;
    if (tenths && std::fabs(inTenths - std::round(inTenths)) < 1e-6) {
        // The sign is taken apart from the digits because integer division drops it below one
        // degree: -5 / 10 is 0, yet -0.5 must not read as 0.5.
        const long long whole = std::llround(inTenths);
        const long long magnitude = whole < 0 ? -whole : whole;
        return QStringLiteral("%1%2.%3").arg(whole < 0 ? QStringLiteral("-") : QString()).arg(magnitude / 10).arg(
            magnitude % 10);
    }
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

// "1048577 bytes", "100 MB".
QString sizeText(qint64 bytes)
{
    constexpr qint64 MB = 1024 * 1024;
    // Small sizes stay exact, so that a file one byte over the limit does not appear to be just at
    // it.
    if (bytes < 10 * MB)
        return QStringLiteral("%1 bytes").arg(bytes);
    // Half a megabyte is added first so that the division rounds to the nearest MB.
    return QStringLiteral("%1 MB").arg((bytes + MB / 2) / MB);
}

// Shared by the check on the file's size and the check on the bytes, so both refusals read the
// same.
QString tooLarge(qint64 bytes)
{
    return QStringLiteral("O arquivo tem %1, grande demais para um arquivo de ajustes (limite de %2 MB; um arquivo de "
                          "ajustes tem poucos kB).")
        .arg(sizeText(bytes))
        .arg(SETTINGS_FILE_MAX_BYTES / (1024 * 1024));
}

// The JSON string whose opening quote is bytes[i], unescaped; i ends past
// its closing quote. Escapes are ASCII, so the UTF-8 runs between them are
// whole characters.
QString jsonString(const QByteArray &bytes, int &i)
{
    QString out;
    // run marks where the current stretch of plain text starts; the increment steps over the
    // opening quote. Stretches are copied whole when an escape or the closing quote ends them.
    int run = ++i;
    auto takeRun = [&](int end) { out += QString::fromUtf8(bytes.constData() + run, end - run); };
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == '"') {
            takeRun(i);
            ++i;
            return out;
        }
        // A backslash as the very last byte is passed over like plain text, because there is no
        // byte after it to look at.
        if (c != '\\' || i + 1 >= bytes.size()) {
            ++i;
            continue;
        }
        takeRun(i);
        const char escaped = bytes[i + 1];
        i += 2;
        switch (escaped) {
        case 'b':
            out += QLatin1Char('\b');
            break;
        case 'f':
            out += QLatin1Char('\f');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'u': {
            bool ok = false;
            // Four hexadecimal digits follow the u and are read as one UTF-16 unit.
            const ushort unit = bytes.mid(i, 4).toUShort(&ok, 16);
            if (ok)
                out += QChar(unit);  // a surrogate pair comes as two escapes, two units
            i += 4;
            break;
        }
        default:  // " \ /
            out += QLatin1Char(escaped);
            break;
        }
        // The next plain stretch starts after the escape, otherwise its raw characters would be
        // copied as well.
        run = i;
    }
    // Reached when the text ends without a closing quote, which valid JSON does not allow; what
    // was gathered so far is returned.
    takeRun(i);
    return out;
}

// Every key that appears twice in one object, said once with where. The
// text is valid JSON (QJsonDocument took it), which keeps only one of the
// two values without a word. "alarm_C" in two sensors is no repetition; an
// escaped spelling ("alarm\u005fC") is the same key.
QStringList duplicateKeys(const QByteArray &bytes)
{
    struct Container {
        bool object = false;
        QString path;     // "settings › sensors › item 2"; empty for the file's main object
        QSet<QString> keys;
        QString lastKey;
        int item = 1;     // arrays: 1-based position of the current element
        bool expectKey = false;
    };
    // The objects and arrays that enclose the current position, innermost last.
    std::vector<Container> open;
    QStringList found;
    QSet<QString> reported;
    auto childPath = [&open]() {
        if (open.empty())
            return QString();
        // An object names its child by the key read last, an array by position, which gives paths
        // such as "settings › sensors › item 2".
        const Container &parent = open.back();
        const QString step = parent.object ? parent.lastKey : QStringLiteral("item %1").arg(parent.item);
        return parent.path.isEmpty() ? step : parent.path + QStringLiteral(" › ") + step;
    };
    int i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == '{' || c == '[') {
            Container next;
            next.object = c == '{';
            next.expectKey = next.object;
            // The path must be taken before the push, because childPath reads the parent from the
            // top of the stack.
            next.path = childPath();
            open.push_back(std::move(next));
            ++i;
        } else if (c == '}' || c == ']') {
            if (!open.empty())
                open.pop_back();
            ++i;
        } else if (c == ',') {
            // In an object a comma means the next string is a key; in an array it moves on to the
            // next element, which matters for the item number in the path.
            if (!open.empty()) {
                if (open.back().object)
                    open.back().expectKey = true;
                else
                    ++open.back().item;
            }
            ++i;
        } else if (c == '"') {
            // The whole string is consumed here, so braces, brackets and commas inside a text are
            // not mistaken for structure.
            const QString text = jsonString(bytes, i);
            if (open.empty() || !open.back().object || !open.back().expectKey)
                continue;  // a value, not a key
            Container &object = open.back();
            // Cleared until the next comma, so that the string value after the colon is not
            // counted as a key.
            object.expectKey = false;
            object.lastKey = text;
            if (!object.keys.contains(text)) {
                object.keys.insert(text);
                continue;
            }
            const QString where = object.path.isEmpty() ? QStringLiteral("no objeto principal do arquivo")
                                                        : QStringLiteral("em ") + object.path;
            const QString line = QStringLiteral("Chave repetida: \"%1\" aparece mais de uma vez %2; o arquivo não diz "
                                                "qual dos valores vale.")
                                     .arg(text, where);
            // A key given three times in one object produces the same line twice; the set lets it
            // through once.
            if (!reported.contains(line)) {
                reported.insert(line);
                found << line;
            }
        } else {
            // Colons, spaces, numbers and the words true, false and null have no bearing on keys.
            ++i;
        }
    }
    return found;
}

} // namespace

// Lays the settings out as parseSettings expects them: identification at the top, relay-wide
// values under "settings", and the per-sensor ones in its "sensors" array. settings.model must be
// set, as it is dereferenced at once.
QJsonObject settingsToJson(const RelaySettings &settings)
{
    const RelayModel &m = *settings.model;
    QJsonObject root;
    root.insert(QStringLiteral("format"), SettingsFileFormat);
    root.insert(QStringLiteral("version"), SETTINGS_FILE_VERSION);
    root.insert(QStringLiteral("model"), QString::fromLatin1(m.name));
    root.insert(QStringLiteral("address"), settings.address);
    root.insert(QStringLiteral("firmware"), settings.firmware ? QJsonValue(*settings.firmware) : QJsonValue());
    // With a fixed offset the ISO text carries it, such as "-03:00". A plain local time would be
    // written without one and could be misread in another time zone.
    root.insert(QStringLiteral("saved"), settings.saved.toOffsetFromUtc(settings.saved.offsetFromUtc())
                                             .toString(Qt::ISODate));
    root.insert(QStringLiteral("comment"), settings.comment);

    QJsonObject values;
    std::vector<QJsonObject> sensors(m.sensorCount);
    for (int k = 0; k < m.sensorCount; ++k)
        sensors[k].insert(QStringLiteral("sensor"), k + 1);
    for (const SettingRow &row : settingRows(m)) {
        const auto it = settings.values.find(row.index);
        // A register absent from values is written as raw 0, which is not a neutral setting: with
        // offset 1000 it reads as -100.0 °C. captureSettings fills in all the registers the rows
        // use.
        const int raw = it == settings.values.end() ? 0 : it->second;
        if (row.sensor > 0)
            sensors[row.sensor - 1].insert(row.jsonKey, fileValue(row, raw));
        else
            values.insert(row.jsonKey, fileValue(row, raw));
    }
    QJsonArray list;
    // The array takes copies of the objects, so it is built after the rows have filled them.
    for (const QJsonObject &sensor : sensors)
        list.append(sensor);
    values.insert(QStringLiteral("sensors"), list);
    root.insert(QStringLiteral("settings"), values);
    return root;
}

QByteArray settingsFileBytes(const RelaySettings &settings)
{
    return QJsonDocument(settingsToJson(settings)).toJson(QJsonDocument::Indented);
}

// Returns the error text, or nothing on success. QSaveFile writes to a temporary file and replaces
// the target at commit, so a failure on the way leaves an existing file as it was.
std::optional<QString> writeSettingsFile(const QString &path, const RelaySettings &settings)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(settingsFileBytes(settings)) < 0 || !file.commit())
        return QStringLiteral("Não foi possível gravar %1: %2.").arg(path, file.errorString());
    return std::nullopt;
}

// Here an empty result means failure, with the reason added to why; an empty file still returns an
// empty byte array, which parseSettings then refuses.
std::optional<QByteArray> readSettingsFile(const QString &path, QStringList &why)
{
    if (path.trimmed().isEmpty()) {
        why << QStringLiteral("Nenhum arquivo escolhido.");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why << QStringLiteral("Não foi possível abrir %1: %2.").arg(path, file.errorString());
        return std::nullopt;
    }
    if (file.size() > SETTINGS_FILE_MAX_BYTES) {
        why << tooLarge(file.size());
        return std::nullopt;
    }
    // A file that grows, or a device that tells no size, is read no further
    // than one byte past the limit.
    QByteArray bytes = file.read(SETTINGS_FILE_MAX_BYTES + 1);
    // The extra byte requested above makes an oversized file distinguishable from one exactly at
    // the limit.
    if (bytes.size() > SETTINGS_FILE_MAX_BYTES) {
        why << tooLarge(bytes.size());
        return std::nullopt;
    }
    return bytes;
}

// Tries the folders in the given order and stops at the first that takes the file. Failures of
// earlier folders stay in the result even when a later one succeeds, so success is told by path
// and not by an empty failure list.
FoundSettingsFile saveFoundSettings(const RelaySettings &settings, const QStringList &folders)
{
    FoundSettingsFile out;
    const QString stem = QStringLiteral("%1_ajustes_encontrados_%2")
                             .arg(QString::fromLatin1(settings.model->name),
                                  settings.saved.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        if (!QDir().mkpath(folder)) {
            out.failures << QStringLiteral("Não foi possível criar a pasta %1.").arg(QDir::toNativeSeparators(folder));
            continue;
        }
        const QDir dir(folder);
        // Two restores within one second keep both files.
        QString path = dir.filePath(stem + QStringLiteral(".json"));
        // The first file has the plain name and the next ones get _2, _3 and so on, until a free
        // name is found.
        for (int n = 2; QFileInfo::exists(path); ++n)
            path = dir.filePath(QStringLiteral("%1_%2.json").arg(stem).arg(n));
        if (const std::optional<QString> error = writeSettingsFile(path, settings)) {
            out.failures << *error;
            continue;
        }
        out.path = path;
        return out;
    }
    return out;
}

namespace {

// One numeric setting of the file as a register value, or why it is none.
// number is in the file's unit (°C, seconds).
std::optional<int> numericSetting(const SettingRow &row, double number, const SettingRanges &ranges, QStringList &why)
{
    const SettingCapacity capacity = settingCapacity(row);
    const QString fileUnit = row.scaled ? QStringLiteral("°C") : QStringLiteral("s");
    const QString unit = row.scaled ? QStringLiteral("°C") : QStringLiteral("min");
    // Bounds in the row's units (tenths, minutes) from the window's range.
    const auto range = ranges.find(row.index);
    const double scale = row.scaled ? 10.0 : 1.0;
    // The range is in degrees or minutes, so degrees are multiplied by ten to match the row: -50.0
    // becomes -500. The narrower of range and capacity applies; a register without a range is
    // bound by capacity alone.
    const int minimum = range == ranges.end()
        ? capacity.minimum
        : std::max(capacity.minimum, static_cast<int>(std::lround(range->second.minimum * scale)));
    const int maximum = range == ranges.end()
        ? capacity.maximum
        : std::min(capacity.maximum, static_cast<int>(std::lround(range->second.maximum * scale)));
    auto bound = [&row](int value) { return row.scaled ? tenthsText(value) : QString::number(value); };
    const QString rangeText = range == ranges.end()
        ? QString()
        : QStringLiteral(" (faixa do relé: %1 a %2 %3)").arg(bound(minimum), bound(maximum), unit);

    // Past what the register can hold the number is no setting at all; it is
    // checked first, so nothing below converts a number that does not fit.
    const double perUnit = row.scaled ? 10.0 : 1.0 / SecondsPerMinute;
    // Brings the file's number to the row's unit without rounding: 23.4 °C gives 234 tenths, 300 s
    // gives 5 minutes.
    const double inUnits = number * perUnit;
    // The half unit of slack leaves numbers just past the edge to the more exact messages below.
    // Written as a negation, the test also refuses a NaN, for which both comparisons are false.
    if (!(inUnits >= capacity.minimum - 0.5 && inUnits <= capacity.maximum + 0.5)) {
        const QString shown = fileNumberText(number, row.scaled);
        QString line = shown.isEmpty()
            ? QStringLiteral("%1: o valor do arquivo não é um número possível para o relé%2.").arg(row.label, rangeText)
            : QStringLiteral("%1: %2 %3 não é um valor possível para o relé%4.")
                  .arg(row.label, shown, fileUnit, rangeText);
        // What the earlier versions of the program wrote for a negative
        // hysteresis: its register read as unsigned.
        const double unsignedTenths = std::round(inUnits);
        // A file value of 6552.6 gives 65526 tenths; less 65536 that is -10, so the message names
        // -1.0 °C. The number is still refused, and the user has to correct the file.
        if (row.signedRegister && unsignedTenths > SignedMaximum && unsignedTenths <= RegisterMask
            && std::fabs(inUnits - unsignedTenths) < 1e-6) {
            line += QStringLiteral(" Versões anteriores do programa gravavam assim a histerese negativa %1 °C; "
                                   "corrija o valor no arquivo.")
                        .arg(tenthsText(static_cast<int>(unsignedTenths) - RegisterValues));
        }
        why << line;
        return std::nullopt;
    }
    int value = 0;
    if (row.scaled) {
        const std::optional<int> tenths = wholeTenths(number);
        if (!tenths) {
            why << QStringLiteral("%1: %2 °C tem mais de uma casa decimal.")
                       .arg(row.label, fileNumberText(number, false));
            return std::nullopt;
        }
        value = *tenths;
    } else {
        // Delays must be whole minutes: 300 s passes and becomes 5, while 90 s is refused rather
        // than rounded. Fractions of a second are caught first, since the remainder is taken on an
        // integer.
        if (number != std::floor(number) || static_cast<long long>(number) % SecondsPerMinute != 0) {
            why << QStringLiteral("%1: %2 s não é um número inteiro de minutos.")
                       .arg(row.label, fileNumberText(number, false));
            return std::nullopt;
        }
        value = static_cast<int>(number) / SecondsPerMinute;
    }
    // The final check is on the exact value in the row's unit, and both limits are allowed.
    if (value < minimum || value > maximum) {
        why << QStringLiteral("%1: %2 %3 fora da faixa do relé (%4 a %5 %3).")
                   .arg(row.label, bound(value), unit, bound(minimum), bound(maximum));
        return std::nullopt;
    }
    // Bit rows do not come here, so there is no earlier word whose bits would need keeping and 0
    // serves as the base.
    return withSettingValue(row, 0, value);
}

} // namespace

// Checks a file and returns either complete settings or the reasons against it, not a partial
// result. Faults in the file's form, version or model end the check at once; from the address on
// they are collected, so the user sees them together. A null expected accepts any known model.
ParsedSettings parseSettings(const QByteArray &bytes, const RelayModel *expected, const SettingRanges &ranges)
{
    ParsedSettings out;
    QStringList &why = out.refusals;
    // Repeated here because the bytes need not have come through readSettingsFile.
    if (bytes.size() > SETTINGS_FILE_MAX_BYTES) {
        why << tooLarge(bytes.size());
        return out;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        why << QStringLiteral("O arquivo não é JSON válido: %1 (posição %2).").arg(error.errorString()).arg(error.offset);
        return out;
    }
    if (!doc.isObject()) {
        why << QStringLiteral("O arquivo não é um arquivo de ajustes: falta o objeto principal.");
        return out;
    }
    // Of a key given twice QJsonDocument keeps one value, silently: the file
    // would not say what it seems to say.
    const QStringList repeated = duplicateKeys(bytes);
    if (!repeated.isEmpty()) {
        why << repeated;
        return out;
    }
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("format")).toString() != SettingsFileFormat) {
        why << QStringLiteral("O arquivo não é um arquivo de ajustes de relé (\"format\" não é \"%1\").")
                   .arg(SettingsFileFormat);
        return out;
    }
    const QJsonValue version = root.value(QStringLiteral("version"));
    // Anything that is not a number becomes -1 and fails the test below, as do 0 and 1.5.
    const double v = version.toDouble(-1);
    if (!version.isDouble() || v < 1 || v != std::floor(v)) {
        why << QStringLiteral("Versão do formato ausente ou inválida.");
        return out;
    }
    if (v > SETTINGS_FILE_VERSION) {
        const QString shown = fileNumberText(v, false);
        why << (shown.isEmpty() ? QStringLiteral("O arquivo é de uma versão do formato mais nova; este programa lê até "
                                                 "a versão %1.")
                                      .arg(SETTINGS_FILE_VERSION)
                                : QStringLiteral("O arquivo é da versão %1 do formato; este programa lê até a versão %2.")
                                      .arg(shown)
                                      .arg(SETTINGS_FILE_VERSION));
        return out;
    }
    const QString modelName = root.value(QStringLiteral("model")).toString();
    const RelayModel *m = nullptr;
    for (int i = 0; i < RELAY_MODEL_COUNT; ++i) {
        if (modelName == QLatin1String(allRelayModels()[i]->name))
            m = allRelayModels()[i];
    }
    if (!m) {
        why << QStringLiteral("Modelo de relé desconhecido: \"%1\".").arg(modelName);
        return out;
    }
    if (expected && m != expected) {
        why << QStringLiteral("O arquivo é de um %1; este relé é um %2.")
                   .arg(QString::fromLatin1(m->name), QString::fromLatin1(expected->name));
        return out;
    }

    RelaySettings s;
    s.model = m;
    // The restore asks before it writes a file of another relay's address.
    const QJsonValue address = root.value(QStringLiteral("address"));
    const double a = address.toDouble(-1);
    // There is no return here: the refusal is noted and the values are still checked. Settings are
    // withheld at the end because why is no longer empty.
    if (!address.isDouble() || a != std::floor(a) || a < MinimumAddress || a > MaximumAddress) {
        why << QStringLiteral("Endereço do relé ausente ou inválido no arquivo (\"address\", de %1 a %2).")
                   .arg(MinimumAddress)
                   .arg(MaximumAddress);
    } else {
        s.address = static_cast<int>(a);
    }
    const QJsonValue firmware = root.value(QStringLiteral("firmware"));
    // The firmware is optional; null or a missing entry leaves it unset without a refusal.
    if (firmware.isDouble())
        s.firmware = firmware.toInt();
    s.saved = QDateTime::fromString(root.value(QStringLiteral("saved")).toString(), Qt::ISODate);
    s.comment = root.value(QStringLiteral("comment")).toString();

    const QJsonObject values = root.value(QStringLiteral("settings")).toObject();
    const QJsonArray sensorList = values.value(QStringLiteral("sensors")).toArray();
    // One slot per sensor, filled by the number in the entry, so the order in the file does not
    // matter. A sensor the file omits keeps an empty object, and its rows are then reported as
    // missing values.
    std::vector<QJsonObject> sensors(m->sensorCount);
    std::vector<bool> sensorSeen(m->sensorCount, false);
    for (const QJsonValue &item : sensorList) {
        // A missing number, a text or a fraction becomes 0 and falls under the refusal below.
        const int n = item.toObject().value(QStringLiteral("sensor")).toInt(0);
        if (n < 1 || n > m->sensorCount || sensorSeen[n - 1]) {
            const QJsonValue given = item.toObject().value(QStringLiteral("sensor"));
            const QString shown = given.isDouble() ? fileNumberText(given.toDouble(), false) : given.toString();
            why << QStringLiteral("Sensor %1 inválido ou repetido na lista de sensores (o %2 tem os sensores 1 a %3).")
                       .arg(shown.isEmpty() ? QStringLiteral("?") : shown, QString::fromLatin1(m->name))
                       .arg(m->sensorCount);
            continue;
        }
        sensorSeen[n - 1] = true;
        sensors[n - 1] = item.toObject();
    }

    for (const SettingRow &row : settingRows(*m)) {
        const QJsonValue value =
            row.sensor > 0 ? sensors[row.sensor - 1].value(row.jsonKey) : values.value(row.jsonKey);
        const QString where = row.sensor > 0 ? QStringLiteral("sensor %1, \"%2\"").arg(row.sensor).arg(row.jsonKey)
                                             : QStringLiteral("\"%1\"").arg(row.jsonKey);
        if (row.bit) {
            if (!value.isBool()) {
                why << QStringLiteral("%1: falta o valor (sim/não) em %2.").arg(row.label, where);
                continue;
            }
            // The entry starts at 0 and gathers one bit per enable row: sensors 1 and 3 enabled
            // give 1 + 4 = 5. The reference is needed to carry the bits from row to row.
            int &mask = s.values[row.index];
            mask = withSettingValue(row, mask, value.toBool() ? 1 : 0);
            continue;
        }
        if (!value.isDouble()) {
            why << QStringLiteral("%1: falta o valor numérico em %2.").arg(row.label, where);
            continue;
        }
        if (const std::optional<int> raw = numericSetting(row, value.toDouble(), ranges, why))
            s.values[row.index] = *raw;
    }
    const int stSen = findRelayIndices(m->model)->stSen;
    // Tested only when nothing else was refused, since missing enable values would also leave the
    // mask at 0 and add a misleading second reason.
    if (why.isEmpty() && (s.values[stSen] & m->fullMask) == 0)
        why << QStringLiteral("Nenhum sensor habilitado: o relé nunca fica com todos os sensores desligados.");
    if (why.isEmpty())
        out.settings = s;
    return out;
}

// ---- Compare ----

QString settingText(const RelayModel &, const SettingRow &row, int raw)
{
    // Decoding first gives the text the row's unit: a delay word of 5 reads "5 min (300 s)".
    const int value = settingValue(row, raw);
    if (row.bit)
        return value ? QStringLiteral("sim") : QStringLiteral("não");
    if (row.scaled)
        return tenthsText(value) + QStringLiteral(" °C");
    return QStringLiteral("%1 min (%2 s)").arg(value).arg(value * SecondsPerMinute);
}

// Returns a row for every setting, equal ones included, with a flag for those that differ. The
// list is empty when the models differ or the left one is missing, so empty does not mean equal.
std::vector<SettingDifference> compareSettings(const RelaySettings &left, const RelaySettings &right)
{
    std::vector<SettingDifference> out;
    if (!left.model || left.model != right.model)
        return out;
    for (const SettingRow &row : settingRows(*left.model)) {
        const auto l = left.values.find(row.index);
        const auto r = right.values.find(row.index);
        const int a = l == left.values.end() ? 0 : l->second;
        const int b = r == right.values.end() ? 0 : r->second;
        // The decoded values are compared, not the words: two enable words may differ while this
        // sensor's bit is the same in both.
        out.push_back({row, a, b, settingValue(row, a) != settingValue(row, b)});
    }
    return out;
}

// Gives the registers to write and their words, ordered by index; an empty map means nothing to
// write, or settings of different models.
std::map<int, int> writesToRestore(const RelaySettings &current, const RelaySettings &target)
{
    std::map<int, int> writes;
    if (!current.model || current.model != target.model)
        return writes;
    const std::vector<SettingRow> rows = settingRows(*current.model);
    // Going by register rather than by row puts all the sensor bits into one write, so the relay
    // is not taken through half-changed enable states.
    for (int index : settingRegisters(*current.model)) {
        const auto c = current.values.find(index);
        const auto t = target.values.find(index);
        // A register the target does not hold is left as it is on the relay.
        if (t == target.values.end())
            continue;
        // Both registers as the settings make them: the enable register has
        // no bits beyond the sensors, a hysteresis one 16-bit form.
        int wanted = 0;
        int now = 0;
        for (const SettingRow &row : rows) {
            if (row.index != index)
                continue;
            // Rebuilding both words from their rows drops bits no row owns. With three sensors,
            // 0x0105 now and 0x0005 wanted both become 5, so no write results.
            wanted = withSettingValue(row, wanted, settingValue(row, t->second));
            if (c != current.values.end())
                now = withSettingValue(row, now, settingValue(row, c->second));
        }
        // A register with no known current value is written without comparison, as nothing shows
        // that it already matches.
        if (c == current.values.end() || now != wanted)
            writes[index] = wanted;
    }
    return writes;
}

#pragma once

// A relay's settings as a commissioning engineer handles them: every
// setpoint, hysteresis, the trip delay and the sensor enables, taken from
// what the relay last reported, written to and read from a versioned JSON
// file (docs/SETTINGS_FILES.md), compared, and checked before anything of a
// file goes to a relay.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

struct RelayModel;

inline constexpr int SETTINGS_FILE_VERSION = 1;
inline const QString SettingsFileFormat = QStringLiteral("TK relay settings");

// A settings file is a few kB; anything near this is not one, and reading it
// whole would hold the window up.
inline constexpr qint64 SETTINGS_FILE_MAX_BYTES = 1024 * 1024;
// What the save window lets the user type, and what a file keeps of it.
inline constexpr int SETTINGS_COMMENT_MAX_CHARS = 500;

// One setting as a row of a table: one register, or one sensor's bit of the
// enable register.
struct SettingRow {
    QString key;    // "S2.alarm_C", "tripDelay_s", "S1.enabled"
    QString label;  // "Alarme do sensor 2"
    int index;      // register-table index of its register
    int bit;        // the sensor's bit of the enable register; 0 for a whole register
    bool scaled;    // tenths of a degree (°C in the file); else minutes (seconds in the file) or a bit
    int offset;     // the TK9's temperature offset, or 0
    int sensor;     // 1-based; 0 for a relay-wide setting
    QString jsonKey;  // the key inside its object of the file ("alarm_C", "tripDelay_s", "enabled")
    // The register holds a 16-bit two's complement: the TK9's hystereses,
    // which carry no offset (its HDR goes down to -50.0 °C, register 65036).
    bool signedRegister;
};

// The rows of a model, in the order of its window: sensor by sensor, then
// the relay-wide settings, then the sensor enables.
std::vector<SettingRow> settingRows(const RelayModel &m);
// The registers the rows live in (each once).
std::vector<int> settingRegisters(const RelayModel &m);

// The one conversion between a register and the setting it holds, used by
// the file, the compare, the restore and every text.
// The row's value from its register's raw value: tenths of a degree (the
// TK9's offset taken off; sign-extended from 16 bits where signedRegister),
// whole minutes, or 0/1 for a sensor's bit.
int settingValue(const SettingRow &row, int raw);
// raw with the row's part set to value, as the relay holds it: 16 bits, a
// negative hysteresis as its two's complement, the other bits of the enable
// register left as they are. value must lie within settingCapacity.
int withSettingValue(const SettingRow &row, int raw, int value);
// What the register can hold at all, in settingValue's units (not the
// relay window's range): the limit past which a number is no setting.
struct SettingCapacity {
    int minimum;
    int maximum;
};
SettingCapacity settingCapacity(const SettingRow &row);

// The range a setting accepts in engineering units, as the relay window's
// field allows it; trip delay in minutes.
struct SettingRange {
    double minimum;
    double maximum;
};
using SettingRanges = std::map<int, SettingRange>;  // by register index

struct RelaySettings {
    const RelayModel *model = nullptr;
    int address = 0;
    std::optional<int> firmware;  // none where the tool does not read it (TK9)
    QDateTime saved;
    QString comment;
    std::map<int, int> values;  // register index -> raw register value
};

// ---- From the relay ----
// Why the relay's settings cannot be taken now, one reason a line; empty
// when every setting register holds a value the relay reported and no write
// to one is in flight.
QStringList whyNotCompletelyRead(const RelayModel &m);
// The relay's settings from the read table (check whyNotCompletelyRead
// first); the comment is cut to SETTINGS_COMMENT_MAX_CHARS.
RelaySettings captureSettings(const RelayModel &m, const QString &comment);

// ---- Files ----
QJsonObject settingsToJson(const RelaySettings &settings);
QByteArray settingsFileBytes(const RelaySettings &settings);
// Writes the file whole or not at all; the reason when it could not.
std::optional<QString> writeSettingsFile(const QString &path, const RelaySettings &settings);
// A file's bytes, refused (with why) when it cannot be opened or is larger
// than SETTINGS_FILE_MAX_BYTES; a larger file is never read whole.
std::optional<QByteArray> readSettingsFile(const QString &path, QStringList &why);

// The relay's settings as found, kept before a restore writes anything: a
// new file "<model>_ajustes_encontrados_<date>_<time>.json" (named by
// settings.saved) in the first of folders where one can be written. path is
// empty when none could be, and failures says why for each folder tried.
struct FoundSettingsFile {
    QString path;
    QStringList failures;
};
FoundSettingsFile saveFoundSettings(const RelaySettings &settings, const QStringList &folders);

struct ParsedSettings {
    std::optional<RelaySettings> settings;
    QStringList refusals;  // every reason the file cannot be used, empty when it can
};
// Reads a settings file's text. expected: the relay it is meant for (a file
// of another model is refused), or nullptr to take any model. ranges: the
// relay window's field ranges the values must lie in. A value no register
// can hold, or a text larger than SETTINGS_FILE_MAX_BYTES, is refused
// whatever the ranges.
ParsedSettings parseSettings(const QByteArray &bytes, const RelayModel *expected, const SettingRanges &ranges);

// ---- Compare ----
// How a setting reads: "140.0 °C", "120 s", "sim"/"não".
QString settingText(const RelayModel &m, const SettingRow &row, int raw);

struct SettingDifference {
    SettingRow row;
    int left;
    int right;
    bool differs;
};
// Every row of the model with its two values.
std::vector<SettingDifference> compareSettings(const RelaySettings &left, const RelaySettings &right);

// The register writes that make the relay's settings (current) equal to
// target: register index -> raw value, only where they differ.
std::map<int, int> writesToRestore(const RelaySettings &current, const RelaySettings &target);

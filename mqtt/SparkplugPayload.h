#pragma once

// The Sparkplug B payload (protobuf wire format, written by hand: the few
// fields a relay's readings need, and every other field skipped on reading so
// a host's richer commands still decode).

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace sparkplug {

// Codes of the datatypes the relays' metrics use (the others are only
// recognised as numbers).
enum class DataType : uint32_t {
    Unknown = 0,
    Int32 = 3,
    Int64 = 4,
    UInt32 = 7,
    Float = 9,
    Double = 10,
    Boolean = 11,
    String = 12,
    DateTime = 13,
};

struct Metric {
    // The field the value travelled in: Int32 and UInt32 in the 32-bit
    // integer, Int64 and DateTime in the 64-bit one, negative numbers as their
    // two's complement (no zigzag).
    using Value = std::variant<std::monostate, uint32_t, uint64_t, float, double, bool, QString>;

    QString name;  // empty when only the alias names it (DATA after a BIRTH)
    std::optional<uint64_t> alias;
    std::optional<uint64_t> timestamp;  // ms since 1970, UTC
    std::optional<uint32_t> datatype;   // raw code; a host may send one we do not know
    bool historical = false;
    bool transient = false;
    bool isNull = false;
    Value value;

    static Metric int32(const QString &name, int32_t v);
    static Metric int64(const QString &name, int64_t v);
    static Metric uint32(const QString &name, uint32_t v);
    static Metric real32(const QString &name, float v);
    static Metric real64(const QString &name, double v);
    static Metric boolean(const QString &name, bool v);
    static Metric string(const QString &name, const QString &v);
    static Metric dateTime(const QString &name, uint64_t msSinceEpoch);
    // A metric of this type whose value is unknown now (a sensor out of range).
    static Metric null(const QString &name, DataType type);

    // The value read as the datatype says; nullopt when the metric is null or
    // the value travelled in a field that type does not use.
    std::optional<int64_t> toInt() const;
    std::optional<double> toDouble() const;
    std::optional<bool> toBool() const;
    std::optional<QString> toString() const;

    bool operator==(const Metric &o) const;
    bool operator!=(const Metric &o) const { return !(*this == o); }
};

struct Payload {
    std::optional<uint64_t> timestamp;
    std::vector<Metric> metrics;
    std::optional<uint64_t> seq;  // none in NDEATH, NCMD and DCMD

    bool operator==(const Payload &o) const
    {
        return timestamp == o.timestamp && metrics == o.metrics && seq == o.seq;
    }
};

QByteArray encode(const Payload &p);
// nullopt for anything that is not a well-formed payload: truncated or
// overlong varints, lengths past the end, groups, a value in the wrong wire
// type, integers wider than their field, strings that are not UTF-8.
std::optional<Payload> decode(const QByteArray &bytes);

}  // namespace sparkplug

Q_DECLARE_METATYPE(sparkplug::Payload)

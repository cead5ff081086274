/*
 * Turns a Payload into bytes and back, one field at a time. encode() writes each metric into its
 * own buffer and adds it behind its length; decode() walks the bytes with a Reader, which is a
 * cursor over memory it does not own, and gives readMetric() a smaller Reader confined to one
 * metric. Any failed read makes the whole decode return nullopt, so a partly filled Payload is not
 * handed out. The Metric factories choose the datatype and the variant alternative together, and
 * the encoder picks the value's field from that alternative alone.
 */
#include "SparkplugPayload.h"

#include <cstring>

namespace sparkplug {

namespace {

// Field numbers of Payload and Payload.Metric.
enum PayloadField : uint32_t { PTimestamp = 1, PMetrics = 2, PSeq = 3 };
// Numbers 10 to 15 each pair with one alternative of Metric::Value; the encoder writes at most one
// of them per metric.
enum MetricField : uint32_t {
    MName = 1,
    MAlias = 2,
    MTimestamp = 3,
    MDatatype = 4,
    MHistorical = 5,
    MTransient = 6,
    MNull = 7,
    MIntValue = 10,
    MLongValue = 11,
    MFloatValue = 12,
    MDoubleValue = 13,
    MBooleanValue = 14,
    MStringValue = 15,
};
// Kept in the low three bits of a tag; it tells the reader how far a field extends even when its
// number is unknown.
enum WireType : uint32_t { Varint = 0, Fixed64 = 1, Length = 2, Fixed32 = 5 };

// ---- writing

void putVarint(QByteArray &out, uint64_t v)
{
    // Seven bits per byte, lowest first, with the top bit meaning more follow: 300 becomes AC 02.
    // Zero still takes one byte.
    while (v >= 0x80) {
        out.append(char((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.append(char(v));
}

// Field 15 as Length gives 15 * 8 + 2 = 0x7A; numbers up to 15 fit a one-byte tag.
void putTag(QByteArray &out, uint32_t field, WireType type) { putVarint(out, (uint64_t(field) << 3) | type); }

void putVarintField(QByteArray &out, uint32_t field, uint64_t v)
{
    putTag(out, field, Varint);
    putVarint(out, v);
}

void putBytesField(QByteArray &out, uint32_t field, const QByteArray &bytes)
{
    putTag(out, field, Length);
    putVarint(out, uint64_t(bytes.size()));
    out.append(bytes);
}

// Lowest byte first whatever the host's byte order: the float 1.0, bits 0x3F800000, goes out as 00
// 00 80 3F.
void putFixed(QByteArray &out, uint64_t bits, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((bits >> (8 * i)) & 0xff));
}

QByteArray encodeMetric(const Metric &m)
{
    QByteArray out;
    if (!m.name.isEmpty())
        putBytesField(out, MName, m.name.toUtf8());
    // Tests presence, not value: an alias of 0 is written, and only an absent one is left out.
    if (m.alias)
        putVarintField(out, MAlias, *m.alias);
    if (m.timestamp)
        putVarintField(out, MTimestamp, *m.timestamp);
    if (m.datatype)
        putVarintField(out, MDatatype, *m.datatype);
    // The flags are written only when true; the reader's Metric starts with them false, so leaving
    // them out loses nothing.
    if (m.historical)
        putVarintField(out, MHistorical, 1);
    if (m.transient)
        putVarintField(out, MTransient, 1);
    if (m.isNull)
        putVarintField(out, MNull, 1);
    // A monostate value matches no branch, so a metric made by Metric::null() carries its null
    // flag and no value field.
    if (auto v = std::get_if<uint32_t>(&m.value)) {
        putVarintField(out, MIntValue, *v);
    } else if (auto v = std::get_if<uint64_t>(&m.value)) {
        putVarintField(out, MLongValue, *v);
    } else if (auto v = std::get_if<float>(&m.value)) {
        uint32_t bits;
        std::memcpy(&bits, v, 4);
        putTag(out, MFloatValue, Fixed32);
        putFixed(out, bits, 4);
    } else if (auto v = std::get_if<double>(&m.value)) {
        uint64_t bits;
        std::memcpy(&bits, v, 8);
        putTag(out, MDoubleValue, Fixed64);
        putFixed(out, bits, 8);
    } else if (auto v = std::get_if<bool>(&m.value)) {
        // Unlike the flags, false is written out as 0; otherwise the metric would arrive with no
        // value at all.
        putVarintField(out, MBooleanValue, *v ? 1 : 0);
    } else if (auto v = std::get_if<QString>(&m.value)) {
        putBytesField(out, MStringValue, v->toUtf8());
    }
    return out;
}

// ---- reading

bool validUtf8(const uint8_t *p, const uint8_t *end)
{
    // Checked before conversion because QString::fromUtf8 replaces bad sequences instead of
    // reporting them.
    while (p < end) {
        const uint8_t c = *p++;
        if (c < 0x80)
            continue;
        int more;
        uint32_t cp;
        // Smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        uint32_t min;
        if ((c & 0xe0) == 0xc0) {
            more = 1, cp = c & 0x1f, min = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            more = 2, cp = c & 0x0f, min = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            more = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (end - p < more)
            return false;
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (p[i] & 0x3f);
        }
        p += more;
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
    }
    return true;
}

// Keeps p <= end. A failed read may already have moved p, so callers give up at the first false
// and do not retry.
struct Reader {
    const uint8_t *p;
    const uint8_t *end;

    bool atEnd() const { return p == end; }

    bool varint(uint64_t &v)
    {
        v = 0;
        for (int i = 0; i < 10; ++i) {
            if (p == end)
                return false;
            const uint8_t b = *p++;
            // The tenth byte holds the 64th bit only.
            if (i == 9 && b > 1)
                return false;
            v |= uint64_t(b & 0x7f) << (7 * i);
            if (!(b & 0x80))
                return true;
        }
        return false;
    }

    bool fixed(uint64_t &v, int bytes)
    {
        if (end - p < bytes)
            return false;
        v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= uint64_t(p[i]) << (8 * i);
        p += bytes;
        return true;
    }

    // The low three bits are the wire type and the rest the field number; 0x7A gives field 15,
    // type 2. Field number 0 is invalid.
    bool tag(uint32_t &field, uint32_t &type)
    {
        uint64_t t;
        if (!varint(t) || t > 0xffffffffu)
            return false;
        field = uint32_t(t >> 3);
        type = uint32_t(t & 7);
        return field != 0;
    }

    bool bytes(Reader &inner)
    {
        uint64_t n;
        // The length is compared with what remains before any pointer is formed, so a huge n
        // cannot carry p + n past the buffer.
        if (!varint(n) || n > uint64_t(end - p))
            return false;
        inner = Reader{p, p + n};
        p += n;
        return true;
    }

    // Fields this decoder does not read; groups (3, 4) and the unused wire
    // types are refused.
    bool skip(uint32_t type)
    {
        uint64_t ignored;
        Reader inner;
        switch (type) {
        case Varint: return varint(ignored);
        case Fixed64: return fixed(ignored, 8);
        case Length: return bytes(inner);
        case Fixed32: return fixed(ignored, 4);
        default: return false;
        }
    }
};

bool readString(Reader &r, QString &out)
{
    Reader s;
    if (!r.bytes(s) || !validUtf8(s.p, s.end))
        return false;
    out = QString::fromUtf8(reinterpret_cast<const char *>(s.p), int(s.end - s.p));
    return true;
}

// The Reader is taken by value; the caller's cursor was already moved past this metric by bytes().
// When a field repeats, the last one wins, and a later value field replaces an earlier one of
// another type.
bool readMetric(Reader r, Metric &m)
{
    while (!r.atEnd()) {
        uint32_t field, type;
        if (!r.tag(field, type))
            return false;
        uint64_t v = 0;
        switch (field) {
        case MName:
            if (type != Length || !readString(r, m.name))
                return false;
            break;
        case MAlias:
        case MTimestamp:
        case MDatatype:
        case MHistorical:
        case MTransient:
        case MNull:
        case MLongValue:
        case MBooleanValue:
            if (type != Varint || !r.varint(v))
                return false;
            if (field == MAlias)
                m.alias = v;
            else if (field == MTimestamp)
                m.timestamp = v;
            else if (field == MDatatype) {
                // Refused rather than truncated: 0x100000003 would otherwise pass for datatype 3,
                // Int32.
                if (v > 0xffffffffu)
                    return false;
                m.datatype = uint32_t(v);
            } else if (field == MHistorical)
                m.historical = v != 0;
            else if (field == MTransient)
                m.transient = v != 0;
            else if (field == MNull)
                m.isNull = v != 0;
            else if (field == MLongValue)
                m.value = v;
            else
                m.value = v != 0;
            break;
        case MIntValue:
            if (type != Varint || !r.varint(v))
                return false;
            // A negative Int32 sign-extended to 64 bits, as some encoders
            // write it, is the same 32-bit value; anything else wider is not.
            if (v > 0xffffffffu && (v >> 31) != 0x1ffffffffu)
                return false;
            // For -5 sent as 0xFFFFFFFFFFFFFFFB the low half, 0xFFFFFFFB, is kept; toInt()
            // restores the sign from the datatype.
            m.value = uint32_t(v);
            break;
        case MFloatValue: {
            if (type != Fixed32 || !r.fixed(v, 4))
                return false;
            const uint32_t bits = uint32_t(v);
            float f;
            std::memcpy(&f, &bits, 4);
            m.value = f;
            break;
        }
        case MDoubleValue: {
            if (type != Fixed64 || !r.fixed(v, 8))
                return false;
            double d;
            std::memcpy(&d, &v, 8);
            m.value = d;
            break;
        }
        case MStringValue: {
            QString s;
            if (type != Length || !readString(r, s))
                return false;
            m.value = s;
            break;
        }
        default:
            if (!r.skip(type))
                return false;
        }
    }
    return true;
}

Metric make(const QString &name, DataType type, Metric::Value v)
{
    Metric m;
    m.name = name;
    m.datatype = uint32_t(type);
    m.value = std::move(v);
    return m;
}

// Reals are compared by bits, so a NaN equals an identical NaN and a metric equals its decoded
// copy, while 0.0 and -0.0 differ.
bool sameBits(const Metric::Value &a, const Metric::Value &b)
{
    if (a.index() != b.index())
        return false;
    if (auto x = std::get_if<float>(&a))
        return std::memcmp(x, std::get_if<float>(&b), sizeof(float)) == 0;
    if (auto x = std::get_if<double>(&a))
        return std::memcmp(x, std::get_if<double>(&b), sizeof(double)) == 0;
    return a == b;
}

}  // namespace

// The cast selects the variant alternative and so the wire field: -2 is held as 0xFFFFFFFE in the
// 32-bit one.
Metric Metric::int32(const QString &name, int32_t v) { return make(name, DataType::Int32, uint32_t(v)); }
Metric Metric::int64(const QString &name, int64_t v) { return make(name, DataType::Int64, uint64_t(v)); }
Metric Metric::uint32(const QString &name, uint32_t v) { return make(name, DataType::UInt32, v); }
Metric Metric::real32(const QString &name, float v) { return make(name, DataType::Float, v); }
Metric Metric::real64(const QString &name, double v) { return make(name, DataType::Double, v); }
Metric Metric::boolean(const QString &name, bool v) { return make(name, DataType::Boolean, v); }
Metric Metric::string(const QString &name, const QString &v) { return make(name, DataType::String, v); }
Metric Metric::dateTime(const QString &name, uint64_t ms) { return make(name, DataType::DateTime, ms); }

Metric Metric::null(const QString &name, DataType type)
{
    Metric m = make(name, type, std::monostate{});
    m.isNull = true;
    return m;
}

// The same 0xFFFFFFFE reads as -2 under Int32 and 4294967294 under UInt32. Without a datatype a
// 32-bit value is taken as unsigned; with any other datatype the result is nullopt.
std::optional<int64_t> Metric::toInt() const
{
    if (isNull)
        return std::nullopt;
    const auto type = DataType(datatype.value_or(0));
    if (auto v = std::get_if<uint32_t>(&value)) {
        if (type == DataType::Int32)
            return int32_t(*v);
        if (type == DataType::UInt32 || !datatype)
            return int64_t(*v);
    } else if (auto v = std::get_if<uint64_t>(&value)) {
        if (type == DataType::Int64 || type == DataType::DateTime || !datatype)
            return int64_t(*v);
    }
    return std::nullopt;
}

std::optional<double> Metric::toDouble() const
{
    if (isNull)
        return std::nullopt;
    if (auto v = std::get_if<float>(&value))
        return double(*v);
    if (auto v = std::get_if<double>(&value))
        return *v;
    // Integers go through toInt() so that their sign is applied first; beyond 2^53 the conversion
    // to double may round.
    if (auto i = toInt())
        return double(*i);
    return std::nullopt;
}

std::optional<bool> Metric::toBool() const
{
    // Goes by the alternative held: an integer 1 is not taken for true.
    if (auto v = std::get_if<bool>(&value); v && !isNull)
        return *v;
    return std::nullopt;
}

std::optional<QString> Metric::toString() const
{
    if (auto v = std::get_if<QString>(&value); v && !isNull)
        return *v;
    return std::nullopt;
}

bool Metric::operator==(const Metric &o) const
{
    return name == o.name && alias == o.alias && timestamp == o.timestamp && datatype == o.datatype
           && historical == o.historical && transient == o.transient && isNull == o.isNull
           && sameBits(value, o.value);
}

QByteArray encode(const Payload &p)
{
    QByteArray out;
    if (p.timestamp)
        putVarintField(out, PTimestamp, *p.timestamp);
    // A metric's length precedes its bytes, so each is encoded completely before being appended,
    // in vector order.
    for (const Metric &m : p.metrics)
        putBytesField(out, PMetrics, encodeMetric(m));
    if (p.seq)
        putVarintField(out, PSeq, *p.seq);
    return out;
}

std::optional<Payload> decode(const QByteArray &bytes)
{
    const auto *begin = reinterpret_cast<const uint8_t *>(bytes.constData());
    Reader r{begin, begin + bytes.size()};
    Payload p;
    // Empty input skips the loop and yields a Payload with nothing set, not nullopt.
    while (!r.atEnd()) {
        uint32_t field, type;
        if (!r.tag(field, type))
            return std::nullopt;
        uint64_t v;
        if (field == PTimestamp || field == PSeq) {
            if (type != Varint || !r.varint(v))
                return std::nullopt;
            (field == PTimestamp ? p.timestamp : p.seq) = v;
        } else if (field == PMetrics) {
            Reader inner;
            Metric m;
            // One malformed metric rejects the entire payload, including metrics already read.
            if (type != Length || !r.bytes(inner) || !readMetric(inner, m))
                return std::nullopt;
            p.metrics.push_back(std::move(m));
        } else if (!r.skip(type)) {
            return std::nullopt;
        }
    }
    return p;
}

}  // namespace sparkplug

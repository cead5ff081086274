// The Sparkplug B payload against byte strings worked out by hand from the
// field numbers (Payload: timestamp 1, metrics 2, seq 3; Metric: name 1,
// alias 2, timestamp 3, datatype 4, is_historical 5, is_transient 6,
// is_null 7, int_value 10, long_value 11, float_value 12, double_value 13,
// boolean_value 14, string_value 15), malformed input, the topics, the
// store-and-forward queue and the link's settings.

#include "MqttLink.h"
#include "PendingPublications.h"
#include "SparkplugPayload.h"
#include "SparkplugTopics.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <random>

using namespace sparkplug;

namespace {

// Builds the payload most rows of the tables expect. Only metrics is filled, so the byte string of
// such a row holds nothing but field 2; the timestamp and seq stay as a default Payload has them,
// which the encoder does not write.
Payload withMetric(Metric m)
{
    Payload p;
    p.metrics.push_back(std::move(m));
    return p;
}

}  // namespace

class TestSparkplugPayload : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls each _data() function first and then runs the slot of the same name once per
    // row, so the two names must stay paired. A slot without a _data() partner runs once.
    void knownBytes_data();
    void knownBytes();
    void malformed_data();
    void malformed();
    void roundTrip();
    void damagedInputNeverCrashes();
    void valuesReadAsTheirType();
    void topics_data();
    void topics();
    void pendingKeepsOrderAndTimestamps();
    void pendingDropsOldestPastLimit();
    void settingsRefusedBeforeConnecting_data();
    void settingsRefusedBeforeConnecting();
};

void TestSparkplugPayload::knownBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A column can hold a Payload only if Qt's meta-type system knows the type; the same goes for
    // the Topic column further down.
    QTest::addColumn<Payload>("expected");
    // The encoder writes exactly these bytes (fields in number order);
    // otherwise the bytes only decode to the payload.
    QTest::addColumn<bool>("canonical");

    // No bytes at all is a valid payload, not an error. decode() must return a value here, which
    // keeps "nothing set" apart from "refused".
    QTest::newRow("empty") << QByteArray() << Payload{} << true;
    {
        Payload p;
        p.timestamp = 300;  // 300 = 0b10'0101100: 0xAC 0x02
        // 08 is field 1 with wire type 0 (1 << 3 | 0). The varint is read low group first: 0x2c +
        // 2 * 128 = 44 + 256 = 300.
        QTest::newRow("timestamp 300") << QByteArray::fromHex("08ac02") << p << true;
    }
    {
        Payload p;
        p.seq = 5;
        QTest::newRow("seq 5") << QByteArray::fromHex("1805") << p << true;
    }
    // Each metric: 0x12 (field 2, length) then its length.
    // name "a" = 0a 01 61; datatype 3 = 20 03; int_value 0xffffffff = 50 ff ff ff ff 0f.
    QTest::newRow("Int32 -1") << QByteArray::fromHex("120b" "0a0161" "2003" "50ffffffff0f")
                              << withMetric(Metric::int32("a", -1)) << true;
    // long_value (0x58) of -2 as 64-bit two's complement: ten bytes.
    QTest::newRow("Int64 -2") << QByteArray::fromHex("1210" "0a0162" "2004" "58feffffffffffffffff01")
                              << withMetric(Metric::int64("b", -2)) << true;
    // 4000000000 = 0xee6b2800 -> 80 d0 ac f3 0e.
    QTest::newRow("UInt32 4e9") << QByteArray::fromHex("120b" "0a0163" "2007" "5080d0acf30e")
                                << withMetric(Metric::uint32("c", 4000000000u)) << true;
    // float_value: tag 0x65 (12 << 3 | 5), 1.5f = 0x3fc00000 little-endian.
    QTest::newRow("Float 1.5") << QByteArray::fromHex("120a" "0a0164" "2009" "650000c03f")
                               << withMetric(Metric::real32("d", 1.5f)) << true;
    // double_value: tag 0x69 (13 << 3 | 1), 1.0 = 0x3ff0000000000000.
    QTest::newRow("Double 1.0") << QByteArray::fromHex("120e" "0a0165" "200a" "69000000000000f03f")
                                << withMetric(Metric::real64("e", 1.0)) << true;
    // boolean_value: tag 0x70.
    QTest::newRow("Boolean true") << QByteArray::fromHex("1207" "0a0166" "200b" "7001")
                                  << withMetric(Metric::boolean("f", true)) << true;
    // string_value: tag 0x7a, "ab".
    QTest::newRow("String ab") << QByteArray::fromHex("1209" "0a0167" "200c" "7a026162")
                               << withMetric(Metric::string("g", "ab")) << true;
    {
        // A historical reading named by its alias: alias 7 (10 07),
        // timestamp 1486144502122 = ea f2 f5 a8 a0 2b (18 ...), DateTime 13
        // (20 0d), is_historical (28 01), long_value of the same instant.
        Metric m = Metric::dateTime(QString(), 1486144502122ull);
        // The name is empty and the expected bytes hold no 0a field, so the encoder must leave an
        // empty name out and let the alias identify the metric. The length 0x14 counts 2 + 7 + 2 +
        // 2 + 7 = 20 bytes.
        m.alias = 7;
        m.timestamp = 1486144502122ull;
        m.historical = true;
        QTest::newRow("DateTime by alias, historical")
            << QByteArray::fromHex("1214" "1007" "18eaf2f5a8a02b" "200d" "2801" "58eaf2f5a8a02b") << withMetric(m)
            << true;
    }
    // is_null (38 01), no value.
    QTest::newRow("null Float") << QByteArray::fromHex("1207" "0a0168" "2009" "3801")
                                << withMetric(Metric::null("h", DataType::Float)) << true;
    {
        // A whole payload: timestamp, two metrics, seq 255 (ff 01).
        Payload p;
        p.timestamp = 300;
        p.metrics.push_back(Metric::boolean("f", true));
        p.metrics.push_back(Metric::string("g", "ab"));
        // seq has field number 3, so in canonical form it follows all the metrics: 18, then ff 01,
        // which is 127 + 1 * 128 = 255.
        p.seq = 255;
        QTest::newRow("timestamp, two metrics, seq")
            << QByteArray::fromHex("08ac02" "1207" "0a0166" "200b" "7001" "1209" "0a0167" "200c" "7a026162" "18ff01")
            << p << true;
    }
    {
        // What a host may add and we skip: uuid (22 01 75), properties of the
        // metric (4a 00), bytes_value (field 16: tag 82 01), body (2a 00);
        // is_transient (30 01) is kept.
        Metric m = Metric::int32("a", 7);
        m.transient = true;
        // Not canonical, because encoding the expected payload again could not bring back the
        // skipped fields. The metric's length still counts them: 3 + 2 + 2 + 2 + 4 + 2 = 15 =
        // 0x0f. The two-byte tag 82 01 is 2 + 128 = 130 = 16 << 3 | 2.
        QTest::newRow("unknown fields skipped")
            << QByteArray::fromHex("220175" "120f" "0a0161" "2003" "3001" "4a00" "820101ff" "5007" "2a00")
            << withMetric(m) << false;
    }
    // -1 written as a sign-extended 64-bit varint into the 32-bit field, as
    // some encoders do.
    QTest::newRow("Int32 -1 sign-extended") << QByteArray::fromHex("1210" "0a0161" "2003" "50ffffffffffffffffff01")
                                            << withMetric(Metric::int32("a", -1)) << false;
    // Two values: the last one counts, as in protobuf.
    QTest::newRow("last value wins") << QByteArray::fromHex("1209" "0a0161" "2003" "5001" "5002")
                                     << withMetric(Metric::int32("a", 2)) << false;
}

void TestSparkplugPayload::knownBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Payload, expected);
    QFETCH(bool, canonical);
    // The result is checked before anything dereferences it, and the fields are compared one by
    // one so that a failure names the field that differs.
    const auto decoded = decode(bytes);
    QVERIFY(decoded);
    QCOMPARE(decoded->timestamp, expected.timestamp);
    QCOMPARE(decoded->seq, expected.seq);
    // QCOMPARE leaves the function when it fails, so the loop below indexes decoded->metrics only
    // once the sizes agree.
    QCOMPARE(decoded->metrics.size(), expected.metrics.size());
    for (std::size_t i = 0; i < expected.metrics.size(); ++i)
        QVERIFY2(decoded->metrics[i] == expected.metrics[i], qPrintable(QStringLiteral("metric %1").arg(i)));
    // Encodes the expected payload, not the decoded one, so a mistake the decoder and the encoder
    // share cannot cancel itself out. Rows that are not canonical only have to decode.
    if (canonical)
        QCOMPARE(encode(expected).toHex(), bytes.toHex());
}

void TestSparkplugPayload::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // 0x80 has the continuation bit set, but the input ends before another byte comes.
    QTest::newRow("varint cut short") << QByteArray::fromHex("0880");
    // Nine bytes of 7 bits fill bits 0 to 62, which leaves only bit 63 for the tenth byte. It may
    // be 00 or 01; 02 would be bit 64.
    QTest::newRow("varint past 64 bits (10th byte 02)") << QByteArray::fromHex("08ffffffffffffffffff02");
    // The value is 0, so only the length is wrong: a 64-bit varint has at most ten bytes, however
    // small the number it carries.
    QTest::newRow("varint of 11 bytes") << QByteArray::fromHex("088080808080808080808000");
    // The fifth byte adds 0x10 << 28 = 2^32, one more than the largest 32-bit tag.
    QTest::newRow("tag wider than 32 bits") << QByteArray::fromHex("8080808010");
    QTest::newRow("field number 0") << QByteArray::fromHex("0001");
    // The low three bits of a tag are the wire type. 0b, 0c, 0e and 0f are all field 1 with types
    // 3, 4, 6 and 7, none of which the decoder takes.
    QTest::newRow("group start") << QByteArray::fromHex("0b");
    QTest::newRow("group end") << QByteArray::fromHex("0c");
    QTest::newRow("wire type 6") << QByteArray::fromHex("0e");
    QTest::newRow("wire type 7") << QByteArray::fromHex("0f");
    // A known field with the wrong wire type is refused, not skipped as unknown: 0a is field 1 as
    // length-delimited, while the timestamp is a varint.
    QTest::newRow("timestamp as bytes") << QByteArray::fromHex("0a00");
    QTest::newRow("metric as varint") << QByteArray::fromHex("1001");
    QTest::newRow("metric longer than the payload") << QByteArray::fromHex("12050a01");
    // The metric's own length of 3 fits the payload, but inside it the name claims 5 bytes and one
    // is left. Lengths have to be checked against the enclosing metric at each level.
    QTest::newRow("name longer than the metric") << QByteArray::fromHex("12030a0561");
    // Eight ff and a 7f make 2^63 - 1. Added to a read position such a length could overflow, so
    // it has to be compared with the number of bytes left.
    QTest::newRow("huge length") << QByteArray::fromHex("12ffffffffffffffff7f");
    QTest::newRow("float as varint") << QByteArray::fromHex("12026001");
    QTest::newRow("double cut short") << QByteArray::fromHex("12056900000000");
    QTest::newRow("float cut short") << QByteArray::fromHex("1203650000");
    // The upper 32 bits are 1. That is neither zero nor the all-ones sign extension which
    // knownBytes() accepts for Int32 -1, so no 32-bit value fits.
    QTest::newRow("int_value of 2^32") << QByteArray::fromHex("1206508080808010");
    QTest::newRow("datatype of 2^32") << QByteArray::fromHex("1206208080808010");
    QTest::newRow("name not UTF-8") << QByteArray::fromHex("12030a01ff");
    // c0 80 spells U+0000 in two bytes where one is enough; strict UTF-8 forbids such forms. The
    // next two rows hold ed a0 80, which is the surrogate U+D800, and the first two bytes of a
    // three-byte character.
    QTest::newRow("name overlong UTF-8") << QByteArray::fromHex("12040a02c080");
    QTest::newRow("string a lone surrogate") << QByteArray::fromHex("12057a03eda080");
    QTest::newRow("string cut UTF-8") << QByteArray::fromHex("12047a02e282");
    // Skipping an unknown field still needs its bounds checked. 22 05 announces five bytes and
    // none follow; 39 in the next row is field 7 as fixed64, which needs eight and has one.
    QTest::newRow("unknown field cut short") << QByteArray::fromHex("2205");
    QTest::newRow("unknown fixed64 cut short") << QByteArray::fromHex("3900");
}

void TestSparkplugPayload::malformed()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!decode(bytes));
}

// Every value the encoder can write comes back bit for bit, extremes too.
void TestSparkplugPayload::roundTrip()
{
    Payload p;
    p.timestamp = std::numeric_limits<uint64_t>::max();
    p.seq = 0;
    // NaN is unequal to itself in ordinary floating-point comparison, so its row can pass only if
    // Metric's == does not use one. -0.0f is the opposite case: equal to 0.0f as a number,
    // different in the sign bit.
    p.metrics = {
        Metric::int32("Int32/min", std::numeric_limits<int32_t>::min()),
        Metric::int32("Int32/max", std::numeric_limits<int32_t>::max()),
        Metric::int64("Int64/min", std::numeric_limits<int64_t>::min()),
        Metric::int64("Int64/zero", 0),
        Metric::uint32("UInt32/max", std::numeric_limits<uint32_t>::max()),
        Metric::real32("Float/nan", std::numeric_limits<float>::quiet_NaN()),
        Metric::real32("Float/-0", -0.0f),
        Metric::real32("Float/denormal", std::numeric_limits<float>::denorm_min()),
        Metric::real64("Double/-inf", -std::numeric_limits<double>::infinity()),
        Metric::real64("Double/pi", 3.141592653589793),
        Metric::boolean("Boolean/false", false),
        Metric::string("String/empty", QString()),
        Metric::string("Texto/ventilação °C", QStringLiteral("Alarme 1 — ligado ✓ 𝄞")),
        Metric::dateTime("DateTime/epoch", 0),
        Metric::null("Null/String", DataType::String),
    };
    // Takes the other way of identifying a metric, by alias with an empty name, and sets the
    // optional fields together. The alias and the payload's timestamp at 2^64 - 1 need the longest
    // varint, ten bytes.
    Metric byAlias = Metric::real32(QString(), 85.5f);
    byAlias.alias = std::numeric_limits<uint64_t>::max();
    byAlias.timestamp = 1;
    byAlias.historical = true;
    byAlias.transient = true;
    p.metrics.push_back(byAlias);

    const auto back = decode(encode(p));
    QVERIFY(back);
    // The sizes are compared first because the loop indexes both lists. The loop repeats what the
    // last check covers, but prints the name of the metric that differs.
    QCOMPARE(back->metrics.size(), p.metrics.size());
    for (std::size_t i = 0; i < p.metrics.size(); ++i)
        QVERIFY2(back->metrics[i] == p.metrics[i], qPrintable(p.metrics[i].name));
    QVERIFY(*back == p);
}

// Cut at every length and with every byte changed, a payload decodes or is
// refused; nothing reads past the buffer (run under -DTK_SANITIZE=address to
// see it).
void TestSparkplugPayload::damagedInputNeverCrashes()
{
    Payload p;
    p.timestamp = 1486144502122ull;
    p.seq = 17;
    p.metrics = {Metric::real32("Sensor 1/Temperatura", 72.5f), Metric::string("Firmware", "TK4 v2.10"),
                 Metric::int64("Contagem", -9), Metric::boolean("Alarme", true)};
    const QByteArray good = encode(p);
    for (int n = 0; n < good.size(); ++n) {
        // left(n) gives decode() a buffer of its own that ends at the cut. An overrun then leaves
        // that allocation, where the sanitizer sees it, instead of landing in the rest of good.
        // The result is ignored, since a cut between two fields is a valid payload.
        const QByteArray cut = good.left(n);
        (void)decode(cut);
    }
    // The fixed seed gives the same damaged payloads on each run, because the standard specifies
    // the sequence of mt19937. A failure can therefore be repeated.
    std::mt19937 rng(26);
    int refused = 0;
    for (int i = 0; i < good.size(); ++i) {
        for (int k = 0; k < 8; ++k) {
            QByteArray bad = good;
            bad[i] = char(rng() & 0xff);
            if (!decode(bad))
                ++refused;
        }
    }
    // No exact count is asked for: a changed byte may only alter a letter or a number, and the
    // random byte may equal the old one. Some refusals must occur, or the loop would prove nothing
    // about damage.
    QVERIFY(refused > 0);
}

void TestSparkplugPayload::valuesReadAsTheirType()
{
    QCOMPARE(Metric::int32("a", -5).toInt(), std::optional<int64_t>(-5));
    // 4000000000 is above the int32_t maximum. Widened through a signed 32-bit type it would come
    // out as 4000000000 - 2^32 = -294967296.
    QCOMPARE(Metric::uint32("a", 4000000000u).toInt(), std::optional<int64_t>(4000000000ll));
    QCOMPARE(Metric::int64("a", -5).toInt(), std::optional<int64_t>(-5));
    QCOMPARE(Metric::dateTime("a", 1486144502122ull).toInt(), std::optional<int64_t>(1486144502122ll));
    QCOMPARE(Metric::real32("a", 1.5f).toDouble(), std::optional<double>(1.5));
    QCOMPARE(Metric::int32("a", -5).toDouble(), std::optional<double>(-5.0));
    QCOMPARE(Metric::boolean("a", true).toBool(), std::optional<bool>(true));
    QCOMPARE(Metric::string("a", "x").toString(), std::optional<QString>("x"));
    // The readers return an empty optional rather than 0 or false when there is no value or its
    // type does not fit. Integers may be read as double, as above, but a boolean is no integer and
    // a double no boolean.
    QVERIFY(!Metric::null("a", DataType::Int32).toInt());
    QVERIFY(!Metric::boolean("a", true).toInt());
    QVERIFY(!Metric::real64("a", 2.0).toBool());
    // A 32-bit value said to be Int64 travelled in the wrong field.
    Metric wrong = Metric::int64("a", 1);
    // The datatype stays Int64 while the stored value becomes a 32-bit one, so toInt() has to look
    // at both and not trust the datatype alone.
    wrong.value = uint32_t(1);
    QVERIFY(!wrong.toInt());
}

void TestSparkplugPayload::topics_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("command");
    QTest::addColumn<Topic>("parsed");

    // Group and edge node are the same in all valid rows, so only type and device vary. The device
    // stays empty for the N types, as parseTopic() must leave it.
    const auto t = [](MessageType type, const QString &device = {}) { return Topic{"TK", type, "SE-Norte", device}; };
    QTest::newRow("NBIRTH") << "spBv1.0/TK/NBIRTH/SE-Norte" << true << false << t(MessageType::NBIRTH);
    QTest::newRow("NDEATH") << "spBv1.0/TK/NDEATH/SE-Norte" << true << false << t(MessageType::NDEATH);
    QTest::newRow("NDATA") << "spBv1.0/TK/NDATA/SE-Norte" << true << false << t(MessageType::NDATA);
    QTest::newRow("NCMD") << "spBv1.0/TK/NCMD/SE-Norte" << true << true << t(MessageType::NCMD);
    QTest::newRow("DBIRTH") << "spBv1.0/TK/DBIRTH/SE-Norte/TK4" << true << false << t(MessageType::DBIRTH, "TK4");
    QTest::newRow("DDEATH") << "spBv1.0/TK/DDEATH/SE-Norte/TK4" << true << false << t(MessageType::DDEATH, "TK4");
    QTest::newRow("DDATA") << "spBv1.0/TK/DDATA/SE-Norte/TK9" << true << false << t(MessageType::DDATA, "TK9");
    QTest::newRow("DCMD") << "spBv1.0/TK/DCMD/SE-Norte/TK3" << true << true << t(MessageType::DCMD, "TK3");
    // From here on the topics are refused, and Topic{} only fills the column; topics() does not
    // compare it. Device types need exactly five levels and node types exactly four.
    QTest::newRow("device message without device") << "spBv1.0/TK/DCMD/SE-Norte" << false << false << Topic{};
    QTest::newRow("node message with device") << "spBv1.0/TK/NCMD/SE-Norte/TK3" << false << false << Topic{};
    QTest::newRow("other namespace") << "spAv1.0/TK/NCMD/SE-Norte" << false << false << Topic{};
    QTest::newRow("STATE") << "spBv1.0/STATE/scada" << false << false << Topic{};
    QTest::newRow("unknown type") << "spBv1.0/TK/NREAD/SE-Norte" << false << false << Topic{};
    // The trailing slash still makes a fourth level, an empty one, so counting levels is not
    // enough. In the next row the count is right, but + is a wildcard for subscriptions and cannot
    // name a device.
    QTest::newRow("empty edge node") << "spBv1.0/TK/NCMD/" << false << false << Topic{};
    QTest::newRow("wildcard device") << "spBv1.0/TK/DCMD/SE-Norte/+" << false << false << Topic{};
    QTest::newRow("extra level") << "spBv1.0/TK/DCMD/SE-Norte/TK3/x" << false << false << Topic{};
    QTest::newRow("lower case type") << "spBv1.0/TK/ncmd/SE-Norte" << false << false << Topic{};
}

void TestSparkplugPayload::topics()
{
    QFETCH(QString, topic);
    QFETCH(bool, valid);
    QFETCH(bool, command);
    QFETCH(Topic, parsed);
    const auto any = parseTopic(topic);
    QCOMPARE(bool(any), valid);
    // parseCommandTopic() is the narrower of the two: of the valid rows it accepts only NCMD and
    // DCMD. An NDATA topic parses but is no command.
    QCOMPARE(bool(parseCommandTopic(topic)), command);
    if (valid) {
        QVERIFY(*any == parsed);
        // The valid topics must also be rebuilt letter for letter, so parsing and naming stay
        // inverse to each other.
        QCOMPARE(topicName(parsed), topic);
    }
}

void TestSparkplugPayload::pendingKeepsOrderAndTimestamps()
{
    PendingPublications q(10);
    Metric read = Metric::real32("Sensor 1", 70.0f);
    read.timestamp = 1000;
    // The last argument is the time of recording and serves only metrics without a timestamp. This
    // one keeps its 1000 although it is recorded at 5000.
    q.record("TK4", {read}, 5000);
    q.record("TK9", {Metric::boolean("Alarme", true)}, 6000);  // no timestamp: recorded at 6000
    Metric later = Metric::real32("Sensor 1", 71.0f);
    later.timestamp = 7000;
    q.record("TK4", {later}, 8000);
    QCOMPARE(q.size(), std::size_t(3));

    // The link goes down again after the first: the rest stay, in order.
    std::vector<std::pair<QString, Metric>> sent;
    int allowed = 1;
    // Stands for a link that takes a set number of messages. With allowed at 1 the first call
    // succeeds and the second returns false, which tells the queue to keep that entry.
    auto publish = [&](const QString &device, const std::vector<Metric> &ms) {
        if (allowed-- <= 0)
            return false;
        sent.emplace_back(device, ms.front());
        return true;
    };
    // One entry went out. The refused TK9 entry must not be lost, so two remain, and the second
    // forward() starts with it.
    QCOMPARE(q.forward(publish), std::size_t(1));
    QCOMPARE(q.size(), std::size_t(2));
    allowed = 10;
    QCOMPARE(q.forward(publish), std::size_t(2));
    QVERIFY(q.empty());

    QCOMPARE(sent.size(), std::size_t(3));
    QCOMPARE(sent[0].first, QString("TK4"));
    QCOMPARE(sent[0].second.timestamp, std::optional<uint64_t>(1000));
    QCOMPARE(sent[1].first, QString("TK9"));
    QCOMPARE(sent[1].second.timestamp, std::optional<uint64_t>(6000));
    QCOMPARE(sent[2].second.timestamp, std::optional<uint64_t>(7000));
    // None of the metrics was recorded as historical; the queue sets the flag so that the host
    // does not take an old reading for a current one.
    for (const auto &s : sent)
        QVERIFY(s.second.historical);
    // Entries that were delivered, or refused and kept, do not count as dropped.
    QCOMPARE(q.dropped(), uint64_t(0));
}

void TestSparkplugPayload::pendingDropsOldestPastLimit()
{
    PendingPublications q(3);
    // With a limit of 3, recording n = 3 pushes out 0 and recording n = 4 pushes out 1. That gives
    // two drops and leaves 2, 3, 4.
    for (int i = 0; i < 5; ++i)
        q.record("TK3", {Metric::int32("n", i)}, 100 + i);
    QCOMPARE(q.size(), std::size_t(3));
    QCOMPARE(q.dropped(), uint64_t(2));
    std::vector<int64_t> kept;
    q.forward([&](const QString &, const std::vector<Metric> &ms) {
        kept.push_back(*ms.front().toInt());
        return true;
    });
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    QCOMPARE(kept, (std::vector<int64_t>{2, 3, 4}));
}

void TestSparkplugPayload::settingsRefusedBeforeConnecting_data()
{
    // A short instruction that settingsRefusedBeforeConnecting() carries out on settings that are
    // otherwise valid, so each row has one reason to be refused.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("problem");  // words the reason must contain; empty: accepted
    QTest::newRow("TLS with CA, certificate and key") << "" << "";
    QTest::newRow("TLS without a certificate") << "no cert" << "TLS needs";
    QTest::newRow("plain TCP asked for, no certificates") << "insecure" << "";
    QTest::newRow("key file missing") << "no key file" << "cannot read";
    // Group and site become levels of the topic. A slash would add a level, and + or # would turn
    // the name into a wildcard.
    QTest::newRow("site with a slash") << "site SE/01" << "site";
    QTest::newRow("site a wildcard") << "site +" << "site";
    QTest::newRow("group with #") << "group #" << "group";
    QTest::newRow("port 0") << "port 0" << "port";
    QTest::newRow("keepalive 2 s") << "keepalive 2" << "keepalive";
    QTest::newRow("MQTT 3.1") << "protocol 3" << "MQTT version";
    QTest::newRow("no broker") << "no host" << "no broker";
}

void TestSparkplugPayload::settingsRefusedBeforeConnecting()
{
    QFETCH(QString, change);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    // Empty files are enough, because the first row is accepted with them: problem() does not look
    // at the certificates' contents. The directory and the files go when dir is destroyed.
    for (const char *f : {"ca.crt", "SE01.crt", "SE01.key"}) {
        QFile file(dir.filePath(f));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    MqttSettings s;
    s.host = "127.0.0.1";
    s.edgeNode = "SE01";
    s.caFile = dir.filePath("ca.crt");
    s.certFile = dir.filePath("SE01.crt");
    s.keyFile = dir.filePath("SE01.key");
    // An empty change matches no branch and leaves the settings valid. For the rows with an
    // argument mid() cuts off the keyword and its space: "site SE/01" gives "SE/01".
    if (change == "no cert")
        s.certFile.clear();
    else if (change == "insecure")
        s.insecure = true, s.caFile.clear(), s.certFile.clear(), s.keyFile.clear();
    else if (change == "no key file")
        s.keyFile = dir.filePath("missing.key");
    else if (change.startsWith("site "))
        s.edgeNode = change.mid(5);
    else if (change.startsWith("group "))
        s.group = change.mid(6);
    else if (change == "port 0")
        s.port = 0;
    else if (change == "keepalive 2")
        s.keepAliveSeconds = 2;
    else if (change == "protocol 3")
        s.protocolVersion = 3;
    else if (change == "no host")
        s.host.clear();
    // Needed beside the next check, because every string contains the empty one. Without this line
    // an accepted row would pass whatever problem() says.
    QCOMPARE(s.problem().isEmpty(), problem.isEmpty());
    QVERIFY2(s.problem().contains(problem), qPrintable(s.problem()));
    if (!problem.isEmpty()) {
        // Only refused settings reach a MqttLink, so the test needs no broker. start() must fail
        // with the very text problem() gives.
        MqttLink link(s);
        QVERIFY(!link.start());
        QCOMPARE(link.lastError(), s.problem());
    }
}

// A guiless main creates a QCoreApplication, so the test runs without a display. The .moc include
// below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSparkplugPayload)
#include "tst_sparkplug_payload.moc"

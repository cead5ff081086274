/*
 * Checks the program's register constants, its read and write tables and its relay profiles
 * against one text file of expected values. The file is parsed once before the tests, and Qt Test
 * then calls the data function, which turns each parsed register into a row holding only its
 * position in the list. For each row one test follows the register from constants to tables to
 * profile. A second test works the other way, using counts and index sets to catch entries that
 * the file does not mention. The global tables are set up again before each row.
 */
#include <QtTest>

#include <QFile>

#include <map>
#include <set>

#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"

namespace {

// One register as transcribed in register_table.txt.
struct Transcribed {
    // The order of these members matters, because readTranscription() fills them by position from
    // the nine fields of a line.
    QString model;
    QString code;
    int readIndex;
    int writeIndex;
    int address;
    int defaultValue;
    int readWidth;
    int writeWidth;  // -1: the write request has no label
    QString description;
};

// A non-empty error means that parsing stopped early, so the other two members may be only partly
// filled.
struct Transcription {
    std::map<QString, QString> colours;  // model -> ANSI colour number
    QList<Transcribed> registers;
    QString error;
};

// Accepts two kinds of line, split at '|': three fields starting with "colour", or nine fields for
// a register. Blank lines and lines starting with '#' are skipped. Any other shape ends the parse
// with an error, so a description cannot itself contain '|'.
Transcription readTranscription()
{
    Transcription t;
    QFile file(QStringLiteral(TK_REGISTER_TABLE));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        t.error = QStringLiteral("cannot read ") + file.fileName();
        return t;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Counted before the skip below, so the number in an error message matches the line in the
        // file even after comments and blanks.
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QStringList f = line.split(QLatin1Char('|'));
        for (QString &field : f)
            field = field.trimmed();
        if (f.size() == 3 && f[0] == QLatin1String("colour")) {
            t.colours[f[1]] = f[2];
        } else if (f.size() == 9) {
            // A "-" in the eighth field becomes -1, which later selects the placeholder label
            // instead of a built one. toInt() gives 0 for text that is not a number.
            t.registers.append({f[0], f[1], f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt(), f[6].toInt(),
                                f[7] == QLatin1String("-") ? -1 : f[7].toInt(), f[8]});
        } else {
            t.error = QStringLiteral("line %1 has %2 fields").arg(lineNumber).arg(f.size());
            return t;
        }
    }
    return t;
}

// The label a console line carries, built from the transcription: colour,
// direction, model and description, blanks up to the width in characters.
std::string expectedLabel(const QString &colour, const char *direction, const Transcribed &r, int width)
{
    // All three values go into one arg() call, so a '%' sequence inside a description is not taken
    // for a placeholder.
    QString text = QStringLiteral(" %1 %2 - %3").arg(QLatin1String(direction), r.model, r.description);
    // The width covers the visible text only, not the escape sequences added below. With "Read",
    // "TK3" and a description "HDA" the text has 15 characters, so a width of 20 adds 5 blanks.
    // Text already longer than the width is left whole.
    text += QString(qMax(0, width - text.size()), QLatin1Char(' '));
    return ("\x1b[" + colour + "m" + text + "\x1b[0m").toStdString();
}

// The program's named constants, by model and code.
struct Named {
    int readIndex;
    int writeIndex;
    int address;
};

// Builds both the key and the constant names from the same two tokens: TK_NAMED(TK3, HDA) gives
// the key "TK3 HDA" and reads Read_TK3_HDA, Write_TK3_HDA and Address_TK3_HDA. A missing constant
// therefore stops the build.
#define TK_NAMED(M, C) {QStringLiteral(#M " " #C), Named{Read_##M##_##C, Write_##M##_##C, Address_##M##_##C}}

const std::map<QString, Named> &namedConstants()
{
    // A key listed twice would be kept once, leaving the map smaller than the list here. The keys
    // must match the model and code in the text file, joined by one blank.
    static const std::map<QString, Named> named = {
        TK_NAMED(TK3, ATA_S1), TK_NAMED(TK3, ATA_S2), TK_NAMED(TK3, ATA_S3), TK_NAMED(TK3, HDA),
        TK_NAMED(TK3, DTA_S1), TK_NAMED(TK3, DTA_S2), TK_NAMED(TK3, DTA_S3), TK_NAMED(TK3, TRD),
        TK_NAMED(TK3, TEMP_S1), TK_NAMED(TK3, TEMP_S2), TK_NAMED(TK3, TEMP_S3), TK_NAMED(TK3, ST_SEN),
        TK_NAMED(TK3, ST_ATA), TK_NAMED(TK3, ST_PRE_DES), TK_NAMED(TK3, ST_DTA), TK_NAMED(TK3, ST_FALHA),
        TK_NAMED(TK3, FIRMWARE),

        TK_NAMED(TK4, ATA_S1), TK_NAMED(TK4, ATA_S2), TK_NAMED(TK4, ATA_S3), TK_NAMED(TK4, ATA_S4),
        TK_NAMED(TK4, HDA), TK_NAMED(TK4, DTA_S1), TK_NAMED(TK4, DTA_S2), TK_NAMED(TK4, DTA_S3),
        TK_NAMED(TK4, DTA_S4), TK_NAMED(TK4, TRD), TK_NAMED(TK4, TAR_S1), TK_NAMED(TK4, TAR_S2),
        TK_NAMED(TK4, TAR_S3), TK_NAMED(TK4, TAR_S4), TK_NAMED(TK4, HDR), TK_NAMED(TK4, RESF),
        TK_NAMED(TK4, TEMP_S1), TK_NAMED(TK4, TEMP_S2), TK_NAMED(TK4, TEMP_S3), TK_NAMED(TK4, TEMP_S4),
        TK_NAMED(TK4, ST_SEN), TK_NAMED(TK4, ST_ATA), TK_NAMED(TK4, ST_PRE_DES), TK_NAMED(TK4, ST_DTA),
        TK_NAMED(TK4, ST_TAR), TK_NAMED(TK4, ST_FALHA), TK_NAMED(TK4, FIRMWARE),

        TK_NAMED(TK9, ATA_S1), TK_NAMED(TK9, ATA_S2), TK_NAMED(TK9, ATA_S3), TK_NAMED(TK9, ATA_S4),
        TK_NAMED(TK9, ATA_S5), TK_NAMED(TK9, ATA_S6), TK_NAMED(TK9, ATA_S7), TK_NAMED(TK9, ATA_S8),
        TK_NAMED(TK9, ATA_S9), TK_NAMED(TK9, HDA),
        TK_NAMED(TK9, DTA_S1), TK_NAMED(TK9, DTA_S2), TK_NAMED(TK9, DTA_S3), TK_NAMED(TK9, DTA_S4),
        TK_NAMED(TK9, DTA_S5), TK_NAMED(TK9, DTA_S6), TK_NAMED(TK9, DTA_S7), TK_NAMED(TK9, DTA_S8),
        TK_NAMED(TK9, DTA_S9), TK_NAMED(TK9, TRD),
        TK_NAMED(TK9, TAR1_S1), TK_NAMED(TK9, TAR1_S2), TK_NAMED(TK9, TAR1_S3), TK_NAMED(TK9, TAR1_S4),
        TK_NAMED(TK9, TAR1_S5), TK_NAMED(TK9, TAR1_S6), TK_NAMED(TK9, TAR1_S7), TK_NAMED(TK9, TAR1_S8),
        TK_NAMED(TK9, TAR1_S9),
        TK_NAMED(TK9, TAR2_S1), TK_NAMED(TK9, TAR2_S2), TK_NAMED(TK9, TAR2_S3), TK_NAMED(TK9, TAR2_S4),
        TK_NAMED(TK9, TAR2_S5), TK_NAMED(TK9, TAR2_S6), TK_NAMED(TK9, TAR2_S7), TK_NAMED(TK9, TAR2_S8),
        TK_NAMED(TK9, TAR2_S9), TK_NAMED(TK9, HDR), TK_NAMED(TK9, RESF), TK_NAMED(TK9, ST_SEN),
        TK_NAMED(TK9, TEMP_S1), TK_NAMED(TK9, TEMP_S2), TK_NAMED(TK9, TEMP_S3), TK_NAMED(TK9, TEMP_S4),
        TK_NAMED(TK9, TEMP_S5), TK_NAMED(TK9, TEMP_S6), TK_NAMED(TK9, TEMP_S7), TK_NAMED(TK9, TEMP_S8),
        TK_NAMED(TK9, TEMP_S9), TK_NAMED(TK9, ST_ATA), TK_NAMED(TK9, ST_DTA), TK_NAMED(TK9, ST_PRE_DES),
        TK_NAMED(TK9, ST_TAR1), TK_NAMED(TK9, ST_TAR2), TK_NAMED(TK9, ST_FALHA), TK_NAMED(TK9, FIRMWARE),
    };
    return named;
}

#undef TK_NAMED

// Returns null when no model has this name, so callers must check before use.
const RelayModel *modelNamed(const QString &name)
{
    for (int i = 0; i < RELAY_MODEL_COUNT; ++i) {
        if (name == QLatin1String(allRelayModels()[i]->name))
            return allRelayModels()[i];
    }
    return nullptr;
}

} // namespace

// Every entry of every model against a transcription made by hand from the
// relays' register maps, so that a slip in any address, index, default or
// console label of the program's tables fails here.
class TestRegisterTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_table = readTranscription();
        QVERIFY2(m_table.error.isEmpty(), qPrintable(m_table.error));
        // The expected counts for TK3, TK4 and TK9, 101 in total. Adding a register means changing
        // the matching term as well as the text file and the named constants.
        QCOMPARE(m_table.registers.size(), 17 + 27 + 57);
    }

    // Qt Test calls this before each data row as well as before each plain test function, so a row
    // does not depend on what an earlier one left in the tables.
    void init()
    {
        resetRegisterTables();
        Conf_Port_Comm().reset();
        loadRelayProfiles();
        Configura_Valores_Iniciais();
    }

    void everyRegister_matchesTheTranscription_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < m_table.registers.size(); ++i) {
            const Transcribed &r = m_table.registers[i];
            // The row is named by model and code, so a failure report identifies the register
            // directly.
            QTest::addRow("%s %s", qPrintable(r.model), qPrintable(r.code)) << i;
        }
    }

    void everyRegister_matchesTheTranscription()
    {
        QFETCH(int, row);
        const Transcribed &r = m_table.registers[row];
        // operator[] yields an empty string for a model without a colour line, which the next
        // check turns into a failure.
        const QString colour = m_table.colours[r.model];
        QVERIFY(!colour.isEmpty());

        const auto named = namedConstants().find(r.model + QLatin1Char(' ') + r.code);
        QVERIFY2(named != namedConstants().end(), "no named constants for this register");
        QCOMPARE(named->second.readIndex, r.readIndex);
        QCOMPARE(named->second.writeIndex, r.writeIndex);
        QCOMPARE(named->second.address, r.address);

        // The indexes were compared with the program's constants above, and a failed QCOMPARE
        // leaves the function, so a mistyped index in the text file is not used to access the
        // tables.
        const Read_Registro_Dic &read = Read_Registro_RS485[static_cast<std::size_t>(r.readIndex)];
        const Write_Registro_Dic &write = Write_Registro_RS485[static_cast<std::size_t>(r.writeIndex)];
        QCOMPARE(read.Registry.load(), r.address);
        QCOMPARE(write.Registry.load(), r.address);
        QCOMPARE(read.Value.load(), r.defaultValue);
        QCOMPARE(QString::fromStdString(read.Msg), QString::fromStdString(expectedLabel(colour, "Read", r, r.readWidth)));
        const std::string writeLabel = r.writeWidth < 0 ? std::string("str") : expectedLabel(colour, "Write", r, r.writeWidth);
        QCOMPARE(QString::fromStdString(write.Msg), QString::fromStdString(writeLabel));

        // The relay's profile holds the same register, with the same default.
        const RelayModel *model = modelNamed(r.model);
        QVERIFY(model);
        // The search does not stop at the first match, so the last one wins. A duplicate in the
        // profile shows up in the per-model count of nothingElse_isInTheTables().
        const RegisterDef *def = nullptr;
        for (const RegisterDef &d : model->registers) {
            if (d.readIndex == r.readIndex)
                def = &d;
        }
        QVERIFY2(def, "the relay's profile lacks this register");
        QCOMPARE(def->writeIndex, r.writeIndex);
        QCOMPARE(def->address, r.address);
        QCOMPARE(def->defaultValue, r.defaultValue);
    }

    // Nothing beyond the transcription: no extra register in a profile, no
    // label or address on an entry that belongs to no register.
    void nothingElse_isInTheTables()
    {
        std::set<int> reads, writes;
        std::map<QString, int> perModel;
        for (const Transcribed &r : m_table.registers) {
            // insert() reports false for an index already present, so two registers sharing a read
            // index fail here, and likewise for write indexes below.
            QVERIFY2(reads.insert(r.readIndex).second, qPrintable(r.model + " " + r.code));
            QVERIFY2(writes.insert(r.writeIndex).second, qPrintable(r.model + " " + r.code));
            ++perModel[r.model];
        }
        for (int i = 0; i < RELAY_MODEL_COUNT; ++i) {
            const RelayModel &m = *allRelayModels()[i];
            // A model with no transcribed registers counts as 0 here, so its profile must then be
            // empty.
            QCOMPARE(static_cast<int>(m.registers.size()), perModel[QString::fromLatin1(m.name)]);
        }
        // The row test finds a constant for each transcribed register, so equal sizes leave no
        // room for an extra one.
        QCOMPARE(static_cast<int>(namedConstants().size()), m_table.registers.size());
        for (int i = 0; i < DEFAULT_MAX_REGISTRE; ++i) {
            const QByteArray where = QByteArray("index ") + QByteArray::number(i);
            // Indexes outside the set must still hold the placeholder "str" and zeros. Read and
            // write are tested separately, since an index may be used in one table and free in the
            // other.
            if (!reads.count(i)) {
                QVERIFY2(Read_Registro_RS485[i].Msg == "str", where);
                QVERIFY2(Read_Registro_RS485[i].Registry == 0, where);
                QVERIFY2(Read_Registro_RS485[i].Value == 0, where);
            }
            if (!writes.count(i)) {
                QVERIFY2(Write_Registro_RS485[i].Msg == "str", where);
                QVERIFY2(Write_Registro_RS485[i].Registry == 0, where);
            }
        }
    }

private:
    Transcription m_table;
};

// Runs the tests without a GUI application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRegisterTable)
#include "tst_register_table.moc"

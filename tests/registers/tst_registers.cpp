/*
 * Pins down the global read and write register tables of the TK3, TK4 and TK9 models: where each
 * checked register sits, its label, its start value, and what the bulk setters change. The tables
 * are shared by the whole process and the tests overwrite them freely, so init() rebuilds them
 * before each row of each test. A test with a _data twin runs once per row, fetching by name the
 * columns the twin declared. Expected indexes and addresses are written as literals, so a shifted
 * constant shows up here. Read and write entries are indexed separately, and for the TK9 firmware
 * the two indexes differ.
 */
#include <QtTest>

#include <limits>
#include <map>
#include <set>

#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"

namespace {
// Keeps the expected labels readable by giving the padding as a count. n must not be negative: the
// cast would turn it into a huge length and std::string would throw.
std::string spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
} // namespace

// Qt Test finds the tests through the meta-object, so they have to stay private slots. It treats
// init() and names ending in _data as helpers and does not run them as tests of their own.
class TestRegisters : public QObject
{
    Q_OBJECT

private slots:
    // Qt calls this before every data row, not just once per test function. Tests such as the
    // label checks read the tables without preparing them and depend on these calls.
    void init()
    {
        resetRegisterTables();
        // configuredAddresses_areAppliedToEachSlice changes only the TK4 address and expects 3 and
        // 7 for the other models, which holds only if the settings start from their defaults.
        Conf_Port_Comm().reset();
        loadRelayProfiles();
    }

    void indexConstants_matchTheRegisterMap_data()
    {
        // All six columns are int, so Qt cannot notice two values streamed in the wrong order.
        // Each row must follow this order: both indexes, both expected indexes, address, expected
        // address.
        QTest::addColumn<int>("readIndex");
        QTest::addColumn<int>("writeIndex");
        QTest::addColumn<int>("expectedRead");
        QTest::addColumn<int>("expectedWrite");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("expectedAddress");

        // Indexes run on without gaps while the addresses jump: DTA_S3 is index 6 at address 12,
        // and TRD is index 7 at address 18.
        QTest::newRow("TK3 ATA_S1") << Read_TK3_ATA_S1 << Write_TK3_ATA_S1 << 0 << 0 << Address_TK3_ATA_S1 << 1;
        QTest::newRow("TK3 HDA") << Read_TK3_HDA << Write_TK3_HDA << 3 << 3 << Address_TK3_HDA << 9;
        QTest::newRow("TK3 DTA_S3") << Read_TK3_DTA_S3 << Write_TK3_DTA_S3 << 6 << 6 << Address_TK3_DTA_S3 << 12;
        QTest::newRow("TK3 TRD") << Read_TK3_TRD << Write_TK3_TRD << 7 << 7 << Address_TK3_TRD << 18;
        QTest::newRow("TK3 TEMP_S1") << Read_TK3_TEMP_S1 << Write_TK3_TEMP_S1 << 8 << 8 << Address_TK3_TEMP_S1 << 29;
        QTest::newRow("TK3 ST_SEN") << Read_TK3_ST_SEN << Write_TK3_ST_SEN << 11 << 11 << Address_TK3_ST_SEN << 42;
        QTest::newRow("TK3 ST_PRE_DES") << Read_TK3_ST_PRE_DES << Write_TK3_ST_PRE_DES << 13 << 13 << Address_TK3_ST_PRE_DES << 46;
        QTest::newRow("TK3 ST_DTA") << Read_TK3_ST_DTA << Write_TK3_ST_DTA << 14 << 14 << Address_TK3_ST_DTA << 47;
        QTest::newRow("TK3 ST_FALHA") << Read_TK3_ST_FALHA << Write_TK3_ST_FALHA << 15 << 15 << Address_TK3_ST_FALHA << 49;
        QTest::newRow("TK3 FIRMWARE") << Read_TK3_FIRMWARE << Write_TK3_FIRMWARE << 16 << 16 << Address_TK3_FIRMWARE << 143;

        // The TK4 slice follows directly after TK3's last index, 16, but its addresses start again
        // at 1. An address alone therefore does not tell which entry is meant; the index does.
        QTest::newRow("TK4 ATA_S1") << Read_TK4_ATA_S1 << Write_TK4_ATA_S1 << 17 << 17 << Address_TK4_ATA_S1 << 1;
        QTest::newRow("TK4 HDA") << Read_TK4_HDA << Write_TK4_HDA << 21 << 21 << Address_TK4_HDA << 9;
        QTest::newRow("TK4 DTA_S4") << Read_TK4_DTA_S4 << Write_TK4_DTA_S4 << 25 << 25 << Address_TK4_DTA_S4 << 13;
        QTest::newRow("TK4 TRD") << Read_TK4_TRD << Write_TK4_TRD << 26 << 26 << Address_TK4_TRD << 18;
        QTest::newRow("TK4 TAR_S2") << Read_TK4_TAR_S2 << Write_TK4_TAR_S2 << 28 << 28 << Address_TK4_TAR_S2 << 20;
        QTest::newRow("TK4 HDR") << Read_TK4_HDR << Write_TK4_HDR << 31 << 31 << Address_TK4_HDR << 27;
        QTest::newRow("TK4 RESF") << Read_TK4_RESF << Write_TK4_RESF << 32 << 32 << Address_TK4_RESF << 28;
        QTest::newRow("TK4 TEMP_S4") << Read_TK4_TEMP_S4 << Write_TK4_TEMP_S4 << 36 << 36 << Address_TK4_TEMP_S4 << 32;
        QTest::newRow("TK4 ST_TAR") << Read_TK4_ST_TAR << Write_TK4_ST_TAR << 41 << 41 << Address_TK4_ST_TAR << 48;
        QTest::newRow("TK4 FIRMWARE") << Read_TK4_FIRMWARE << Write_TK4_FIRMWARE << 43 << 43 << Address_TK4_FIRMWARE << 143;

        QTest::newRow("TK9 ATA_S1") << Read_TK9_ATA_S1 << Write_TK9_ATA_S1 << 44 << 44 << Address_TK9_ATA_S1 << 0;
        QTest::newRow("TK9 ATA_S7") << Read_TK9_ATA_S7 << Write_TK9_ATA_S7 << 50 << 50 << Address_TK9_ATA_S7 << 6;
        QTest::newRow("TK9 HDA") << Read_TK9_HDA << Write_TK9_HDA << 53 << 53 << Address_TK9_HDA << 9;
        QTest::newRow("TK9 TRD") << Read_TK9_TRD << Write_TK9_TRD << 63 << 63 << Address_TK9_TRD << 19;
        QTest::newRow("TK9 TAR1_S9") << Read_TK9_TAR1_S9 << Write_TK9_TAR1_S9 << 72 << 72 << Address_TK9_TAR1_S9 << 28;
        // The index moves from 72 to 73 while the address moves from 28 to 30. The distance
        // between them drops from 44 to 43 here, so an address cannot be worked out from an index
        // with one fixed offset per model.
        QTest::newRow("TK9 TAR2_S1 skips register 29") << Read_TK9_TAR2_S1 << Write_TK9_TAR2_S1 << 73 << 73 << Address_TK9_TAR2_S1 << 30;
        QTest::newRow("TK9 TAR2_S5") << Read_TK9_TAR2_S5 << Write_TK9_TAR2_S5 << 77 << 77 << Address_TK9_TAR2_S5 << 34;
        QTest::newRow("TK9 HDR") << Read_TK9_HDR << Write_TK9_HDR << 82 << 82 << Address_TK9_HDR << 39;
        QTest::newRow("TK9 RESF") << Read_TK9_RESF << Write_TK9_RESF << 83 << 83 << Address_TK9_RESF << 40;
        QTest::newRow("TK9 ST_SEN") << Read_TK9_ST_SEN << Write_TK9_ST_SEN << 84 << 84 << Address_TK9_ST_SEN << 69;
        QTest::newRow("TK9 TEMP_S9") << Read_TK9_TEMP_S9 << Write_TK9_TEMP_S9 << 93 << 93 << Address_TK9_TEMP_S9 << 108;
        // TK9 has these two the other way round from TK3, where ST_PRE_DES (13) comes before
        // ST_DTA (14). Copying the TK3 order would swap two status registers.
        QTest::newRow("TK9 ST_DTA before ST_PRE_DES") << Read_TK9_ST_DTA << Write_TK9_ST_DTA << 95 << 95 << Address_TK9_ST_DTA << 121;
        QTest::newRow("TK9 ST_PRE_DES") << Read_TK9_ST_PRE_DES << Write_TK9_ST_PRE_DES << 96 << 96 << Address_TK9_ST_PRE_DES << 122;
        QTest::newRow("TK9 ST_TAR2") << Read_TK9_ST_TAR2 << Write_TK9_ST_TAR2 << 98 << 98 << Address_TK9_ST_TAR2 << 124;
        QTest::newRow("TK9 ST_FALHA is the last polled entry") << Read_TK9_ST_FALHA << Write_TK9_ST_FALHA << 99 << 99 << Address_TK9_ST_FALHA << 125;
        // The one row here whose read and write index differ. Code that uses one index for both
        // tables would reach the wrong entry for this register.
        QTest::newRow("TK9 FIRMWARE read 101 write 100") << Read_TK9_FIRMWARE << Write_TK9_FIRMWARE << 101 << 100 << Address_TK9_FIRMWARE << 125;
    }

    void indexConstants_matchTheRegisterMap()
    {
        QFETCH(int, readIndex);
        QFETCH(int, writeIndex);
        QFETCH(int, expectedRead);
        QFETCH(int, expectedWrite);
        QFETCH(int, address);
        QFETCH(int, expectedAddress);
        // The indexes are compared before they are used as subscripts below. A failed QCOMPARE
        // leaves the function, so a wrong constant is reported instead of reaching outside a
        // table.
        QCOMPARE(readIndex, expectedRead);
        QCOMPARE(writeIndex, expectedWrite);
        QCOMPARE(address, expectedAddress);
        // The constants could match the literals while the tables were filled in another order, so
        // the entries themselves must also carry the expected register number.
        QCOMPARE(Read_Registro_RS485[readIndex].Registry.load(), expectedAddress);
        QCOMPARE(Write_Registro_RS485[writeIndex].Registry.load(), expectedAddress);
    }

    // Collects the read indexes of all models in one set. A failed insertion reveals an index used
    // twice, within a model or across two, and the closing loop reveals holes.
    void slices_areContiguousAndDisjoint()
    {
        std::set<int> seen;
        const int expectedFirst[] = {0, 17, 44};
        const int expectedLast[] = {16, 43, 99};
        // The count is last - first + 1 for TK3 (16 - 0 + 1 = 17) and TK4 (43 - 17 + 1 = 27). TK9
        // gives 99 - 44 + 1 = 56 and has one more, its firmware register, which lies outside the
        // polled range at read index 101.
        const std::size_t expectedCount[] = {17, 27, 57};
        // The three arrays hold one value per model in the order TK3, TK4, TK9. A new model needs
        // a value in each of them, or this loop reads past their ends.
        for (int m = 0; m < RELAY_MODEL_COUNT; ++m) {
            const RelayModel &model = *allRelayModels()[m];
            QCOMPARE(model.firstIndex, expectedFirst[m]);
            QCOMPARE(model.lastPolledIndex, expectedLast[m]);
            QCOMPARE(model.registers.size(), expectedCount[m]);
            for (const RegisterDef &r : model.registers) {
                QVERIFY2(seen.insert(r.readIndex).second, "a read index belongs to two registers");
                // The TK9 firmware entry is exempt from both checks: it lies beyond the slice's
                // last polled index, and its write index is 100 while its read index is 101.
                if (r.readIndex < TOTAL_SCAN_EQUIPAMENTO) {
                    QVERIFY(r.readIndex >= model.firstIndex && r.readIndex <= model.lastPolledIndex);
                    QCOMPARE(r.writeIndex, r.readIndex);
                }
            }
        }
        // Unique indexes alone could still leave gaps. This loop requires an owner for every index
        // of the scan range.
        for (int i = 0; i < TOTAL_SCAN_EQUIPAMENTO; ++i)
            QVERIFY2(seen.count(i) == 1, qPrintable(QString("index %1 has no register").arg(i)));
    }

    void labels_havePaddingAndColourOfTheirModel_data()
    {
        // A label is a colour sequence, the padded text and a colour reset. The colour follows the
        // model: 36 (cyan) for TK3, 32 (green) for TK4 and 35 (magenta) for TK9.
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("write");
        QTest::addColumn<QString>("expected");

        // The label is converted from UTF-8 to QString, so accented text is compared by characters
        // and not by bytes.
        auto row = [](const char *name, int index, bool write, const std::string &label) {
            QTest::newRow(name) << index << write << QString::fromStdString(label);
        };
        row("TK3 read ATA_S1", Read_TK3_ATA_S1, false, "\x1b[36m Read TK3 - ATA - Sensor 1" + spaces(15) + "\x1b[0m");
        // The visible width is not the same for all labels. The read text above has 26 characters
        // plus 15 blanks, 41 in all; this one has 27 plus 15, so 42.
        row("TK3 write ATA_S1 pads to 42", Write_TK3_ATA_S1, true, "\x1b[36m Write TK3 - ATA - Sensor 1" + spaces(15) + "\x1b[0m");
        row("TK3 read TEMP_S2", Read_TK3_TEMP_S2, false, "\x1b[36m Read TK3 - Temp. Sensor 2" + spaces(15) + "\x1b[0m");
        row("TK3 read FIRMWARE", Read_TK3_FIRMWARE, false, "\x1b[36m Read TK3 - FirmWare" + spaces(21) + "\x1b[0m");
        // "str" is the text of an entry that was given no label, as the last row shows for an
        // index no model uses. TK3 and TK4 leave their firmware write entry that way, while TK9
        // labels its own.
        row("TK3 write FIRMWARE has no label", Write_TK3_FIRMWARE, true, "str");
        row("TK4 read HDR", Read_TK4_HDR, false, "\x1b[32m Read TK4 - HDR - Sensores" + spaces(15) + "\x1b[0m");
        // Same text length as the TK3 row, 27 characters, but one blank fewer: 27 + 14 = 41.
        // Padding belongs to the single label and cannot be derived from the direction alone.
        row("TK4 write ATA_S1 pads to 41", Write_TK4_ATA_S1, true, "\x1b[32m Write TK4 - ATA - Sensor 1" + spaces(14) + "\x1b[0m");
        // The text has 37 characters, and 4 blanks bring it to 41. Its three accented letters take
        // two bytes each in UTF-8, so padding by byte count would see 40 and add a single blank.
        row("TK4 read RESF counts characters", Read_TK4_RESF, false, "\x1b[32m Read TK4 - RESF - Ventilação Forçada" + spaces(4) + "\x1b[0m");
        row("TK4 read ST_TAR", Read_TK4_ST_TAR, false, "\x1b[32m Read TK4 - Status - Ventilação" + spaces(10) + "\x1b[0m");
        row("TK4 write FIRMWARE has no label", Write_TK4_FIRMWARE, true, "str");
        row("TK9 read ST_PRE_DES", Read_TK9_ST_PRE_DES, false, "\x1b[35m Read TK9 - Status - Contagem Desl." + spaces(6) + "\x1b[0m");
        row("TK9 read TAR1_S1 pads to 42", Read_TK9_TAR1_S1, false, "\x1b[35m Read TK9 - TAR1 - Sensor 1" + spaces(15) + "\x1b[0m");
        row("TK9 write TAR2_S9 pads to 43", Write_TK9_TAR2_S9, true, "\x1b[35m Write TK9 - TAR2 - Sensor 9" + spaces(15) + "\x1b[0m");
        row("TK9 write HDA pads to 42", Write_TK9_HDA, true, "\x1b[35m Write TK9 - HDA - Sensores" + spaces(15) + "\x1b[0m");
        row("TK9 read ST_TAR1", Read_TK9_ST_TAR1, false, "\x1b[35m Read TK9 - Status - Ventilação Gr 1" + spaces(5) + "\x1b[0m");
        row("TK9 read FIRMWARE", Read_TK9_FIRMWARE, false, "\x1b[35m Read TK9 - FIRMWARE" + spaces(21) + "\x1b[0m");
        row("TK9 write FIRMWARE", Write_TK9_FIRMWARE, true, "\x1b[35m Write TK9 - FIRMWARE" + spaces(21) + "\x1b[0m");
        row("unused entry keeps str", 150, false, "str");
    }

    void labels_havePaddingAndColourOfTheirModel()
    {
        QFETCH(int, index);
        QFETCH(bool, write);
        QFETCH(QString, expected);
        // The same index stands for two entries with different labels, so the row has to say which
        // table it means.
        const std::string &label = write ? Write_Registro_RS485[index].Msg : Read_Registro_RS485[index].Msg;
        QCOMPARE(QString::fromStdString(label), expected);
    }

    void defaults_areLoadedIntoReadEntriesOnly_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("expected");
        QTest::newRow("TK3 ATA_S2") << Read_TK3_ATA_S2 << 1400;
        QTest::newRow("TK3 HDA") << Read_TK3_HDA << 100;
        QTest::newRow("TK3 DTA_S1") << Read_TK3_DTA_S1 << 1500;
        QTest::newRow("TK3 TRD") << Read_TK3_TRD << 2;
        // The three sensors start with different values, so this row and the next two also catch
        // defaults that landed in a neighbouring sensor's entry.
        QTest::newRow("TK3 TEMP_S1") << Read_TK3_TEMP_S1 << 240;
        QTest::newRow("TK3 TEMP_S2") << Read_TK3_TEMP_S2 << 250;
        QTest::newRow("TK3 TEMP_S3") << Read_TK3_TEMP_S3 << 230;
        QTest::newRow("TK3 ST_SEN") << Read_TK3_ST_SEN << 7;
        QTest::newRow("TK4 TAR_S3") << Read_TK4_TAR_S3 << 900;
        QTest::newRow("TK4 HDR") << Read_TK4_HDR << 50;
        QTest::newRow("TK4 TEMP_S4") << Read_TK4_TEMP_S4 << 250;
        QTest::newRow("TK4 ST_SEN") << Read_TK4_ST_SEN << 15;
        QTest::newRow("TK9 ATA_S5") << Read_TK9_ATA_S5 << 2400;
        QTest::newRow("TK9 DTA_S9") << Read_TK9_DTA_S9 << 2500;
        QTest::newRow("TK9 TAR1_S1") << Read_TK9_TAR1_S1 << 1900;
        QTest::newRow("TK9 TAR2_S9") << Read_TK9_TAR2_S9 << 1950;
        QTest::newRow("TK9 HDR") << Read_TK9_HDR << 50;
        QTest::newRow("TK9 ST_SEN") << Read_TK9_ST_SEN << 511;
        QTest::newRow("TK9 TEMP_S1") << Read_TK9_TEMP_S1 << 1211;
        QTest::newRow("TK9 TEMP_S3") << Read_TK9_TEMP_S3 << 1244;
        QTest::newRow("TK9 TEMP_S9") << Read_TK9_TEMP_S9 << 1299;
        // A default of 0 is still a real check: the test fills the entries with -1 first, so 0 can
        // only appear if it was stored.
        QTest::newRow("TK9 FIRMWARE") << Read_TK9_FIRMWARE << 0;
        QTest::newRow("TK9 ST_FALHA") << Read_TK9_ST_FALHA << 0;
    }

    void defaults_areLoadedIntoReadEntriesOnly()
    {
        QFETCH(int, index);
        QFETCH(int, expected);
        // Overwrites whatever init() left behind with -1, a value no row expects. After the call,
        // an entry holding its default was written by that call, and an entry still at -1 was not
        // touched.
        for (auto &e : Read_Registro_RS485)
            e.Value = -1;
        for (auto &w : Write_Registro_RS485)
            w.Value = -1;
        Configura_Valores_Iniciais();
        QCOMPARE(Read_Registro_RS485[index].Value.load(), expected);
        QCOMPARE(Write_Registro_RS485[index].Value.load(), -1);
        // Index 150 belongs to no model, so loading the defaults must pass it by.
        QCOMPARE(Read_Registro_RS485[150].Value.load(), -1);
    }

    // Each bulk operation of one model must leave the other slices alone.
    void bulkOperations_touchOnlyTheirSlice_data()
    {
        QTest::addColumn<int>("model");
        QTest::newRow("TK3") << EQ_TK3;
        QTest::newRow("TK4") << EQ_TK4;
        QTest::newRow("TK9") << EQ_TK9;
    }

    void bulkOperations_touchOnlyTheirSlice()
    {
        QFETCH(int, model);
        const RelayModel &m = *findRelayModel(model);
        // Two sets are needed because the TK9 firmware is read at index 101 but written at index
        // 100.
        std::set<int> reads, writes;
        for (const RegisterDef &r : m.registers) {
            reads.insert(r.readIndex);
            writes.insert(r.writeIndex);
        }
        // Gives every entry a state the operations below must change: they switch Enable off and
        // load defaults that differ from -7. Without this, an entry that already held the result
        // would look as if it had been reached.
        for (auto &e : Read_Registro_RS485) {
            e.Enable = true;
            e.Value = -7;
        }
        // The numbers differ from an entry's start values (sleep 0.002, inter device 0.5) and lie
        // inside the setters' ranges, so they are stored uncut. 0.25 and 0.75 are exact in binary,
        // which lets the loop below compare them with ==.
        switch (model) {
        case EQ_TK3:
            Configura_Endereco_TK3(42);
            Configura_Sleep_TK3(0.25);
            Configura_InterDevice_TK3(0.75);
            Configura_TimeOut_TK3(1.5);
            // The argument is the new enabled state: false stops the reading and true starts it,
            // although the name speaks of disabling.
            Desabilita_leitura_TK3(false);
            Configura_Valores_Iniciais_TK3();
            break;
        case EQ_TK4:
            Configura_Endereco_TK4(42);
            Configura_Sleep_TK4(0.25);
            Configura_InterDevice_TK4(0.75);
            Configura_TimeOut_TK4(1.5);
            Desabilita_leitura_TK4(false);
            Configura_Valores_Iniciais_TK4();
            break;
        case EQ_TK9:
            Configura_Endereco_TK9(42);
            Configura_Sleep_TK9(0.25);
            Configura_InterDevice_TK9(0.75);
            Configura_TimeOut_TK9(1.5);
            Desabilita_leitura_TK9(false);
            Configura_Valores_Iniciais_TK9();
            break;
        }
        // Goes through the whole table, not just the slice. Each check compares "has the new
        // value" with "is mine", so it fails both for an entry of the model that was missed and
        // for a foreign entry that was changed.
        for (int i = 0; i < DEFAULT_MAX_REGISTRE; ++i) {
            const Read_Registro_Dic &e = Read_Registro_RS485[i];
            const bool mine = reads.count(i) == 1;
            const QByteArray where = QByteArray("read index ") + QByteArray::number(i);
            QVERIFY2((e.Address == 42) == mine, where);
            QVERIFY2((e.Sleep == 0.25) == mine, where);
            QVERIFY2((e.InterDevice == 0.75) == mine, where);
            // An entry has no time-out of its own until one is set, so merely having one proves
            // that the setter came by.
            QVERIFY2(e.hasTimeOut() == mine, where);
            QVERIFY2(e.Enable == !mine, where);
            QVERIFY2((e.Value != -7) == mine, where);
            // Of the write table only the address is checked, against the model's own write
            // indexes.
            QVERIFY2((Write_Registro_RS485[i].Address == 42) == (writes.count(i) == 1),
                     QByteArray("write index ") + QByteArray::number(i));
        }
    }

    // The poll-time window refuses values outside these ranges; the bulk
    // setters keep any other caller inside them too.
    void bulkPauseSetters_keepTheirRanges_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("field");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("stored");
        // Both pauses are kept to 0 to 60 s and the time-out to 0.05 to 10 s. NaN compares false
        // with either bound, so it needs its own result: no pause for the two pauses, 1.0 s for
        // the time-out.
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("TK3 sleep inside") << EQ_TK3 << "sleep" << 0.05 << 0.05;
        // The value in milliseconds, 99999999999, would not fit a 32-bit int, whose largest value
        // is 2147483647. The cut to 60 s keeps it far below that.
        QTest::newRow("TK3 sleep of 99999999999 ms is cut to a minute") << EQ_TK3 << "sleep" << 99999999.999 << 60.0;
        QTest::newRow("TK4 negative sleep is no pause") << EQ_TK4 << "sleep" << -1.0 << 0.0;
        QTest::newRow("TK9 infinite sleep is cut to a minute") << EQ_TK9 << "sleep" << inf << 60.0;
        QTest::newRow("TK9 NaN sleep is no pause") << EQ_TK9 << "sleep" << std::nan("") << 0.0;
        QTest::newRow("TK3 inter device inside") << EQ_TK3 << "interDevice" << 60.0 << 60.0;
        QTest::newRow("TK4 inter device of a billion seconds") << EQ_TK4 << "interDevice" << 1e9 << 60.0;
        QTest::newRow("TK9 negative inter device") << EQ_TK9 << "interDevice" << -0.5 << 0.0;
        QTest::newRow("TK3 time-out inside") << EQ_TK3 << "timeOut" << 0.05 << 0.05;
        QTest::newRow("TK4 time-out of an hour is cut to 10 s") << EQ_TK4 << "timeOut" << 3600.0 << 10.0;
        QTest::newRow("TK9 time-out of 1 ms is raised to 50 ms") << EQ_TK9 << "timeOut" << 0.001 << 0.05;
        QTest::newRow("TK9 NaN time-out is the default time limit") << EQ_TK9 << "timeOut" << std::nan("") << 1.0;
    }

    void bulkPauseSetters_keepTheirRanges()
    {
        QFETCH(int, model);
        QFETCH(QString, field);
        QFETCH(double, seconds);
        QFETCH(double, stored);
        using Setter = void (*)(double);
        // Finds the setter by field name and model, so one test body serves nine functions. A
        // misspelt name in a row makes at() throw instead of quietly testing nothing.
        const std::map<QString, std::map<int, Setter>> setters = {
            {"sleep", {{EQ_TK3, Configura_Sleep_TK3}, {EQ_TK4, Configura_Sleep_TK4}, {EQ_TK9, Configura_Sleep_TK9}}},
            {"interDevice",
             {{EQ_TK3, Configura_InterDevice_TK3}, {EQ_TK4, Configura_InterDevice_TK4}, {EQ_TK9, Configura_InterDevice_TK9}}},
            {"timeOut", {{EQ_TK3, Configura_TimeOut_TK3}, {EQ_TK4, Configura_TimeOut_TK4}, {EQ_TK9, Configura_TimeOut_TK9}}},
        };
        setters.at(field).at(model)(seconds);
        // Walks the model's register list and not its index range, so the TK9 firmware entry at
        // 101 is checked too.
        for (const RegisterDef &r : findRelayModel(model)->registers) {
            const Read_Registro_Dic &e = Read_Registro_RS485[r.readIndex];
            // Any name other than the first two falls through to the time-out; unknown names have
            // already been stopped by at() above.
            const double got = field == "sleep" ? e.Sleep.load() : field == "interDevice" ? e.InterDevice.load() : e.TimeOut.load();
            QCOMPARE(got, stored);
        }
    }

    void enablingTK9_leavesItsFirmwareEntryDisabled()
    {
        // Entries start out enabled, so they are switched off first. Otherwise the count would be
        // right even if enabling did nothing.
        Desabilita_leitura_TK9(false);
        Desabilita_leitura_TK9(true);
        int enabled = 0;
        for (int i = Read_TK9; i <= Read_TK9_ST_FALHA; ++i)
            enabled += Read_Registro_RS485[i].Enable ? 1 : 0;
        // All polled TK9 entries, up to index 99: 99 - 44 + 1 = 56. Disabling reaches 57
        // registers, firmware included, but enabling leaves the firmware entry off.
        QCOMPARE(enabled, 56);
        QVERIFY(!Read_Registro_RS485[Read_TK9_FIRMWARE].Enable);
        // The TK3 and TK4 firmware entries are polled like the others.
        Desabilita_leitura_TK3(true);
        QVERIFY(Read_Registro_RS485[Read_TK3_FIRMWARE].Enable);
    }

    void configuredAddresses_areAppliedToEachSlice()
    {
        // Only TK4 gets a new address, 10 in place of its default 5. The 3 and 7 below then show
        // that each model takes its own setting.
        supervisorio_Modbus().Set_Address_TK4(10);
        Configura_Endereco_Equipamento();
        QCOMPARE(Read_Registro_RS485[Read_TK3_ATA_S1].Address.load(), 3);
        QCOMPARE(Read_Registro_RS485[Read_TK4_ATA_S1].Address.load(), 10);
        QCOMPARE(Write_Registro_RS485[Write_TK4_FIRMWARE].Address.load(), 10);
        // The TK9 firmware is checked in both tables because its indexes, 101 and 100, lie outside
        // the polled slice and a loop over that slice would miss them.
        QCOMPARE(Read_Registro_RS485[Read_TK9_FIRMWARE].Address.load(), 7);
        QCOMPARE(Write_Registro_RS485[Write_TK9_FIRMWARE].Address.load(), 7);
        QCOMPARE(Read_Registro_RS485[150].Address.load(), 0);
    }

    void queueingAWrite_setsValueAndRetriesBeforeTheFlag()
    {
        Write_Registro_Dic &w = Write_Registro_RS485[Write_TK3_ATA_S2];
        // Retry starts at 3, the very value expected below. Clearing it shows that queue() fills
        // it up again, so a new write does not inherit a used-up count.
        w.Retry = 0;
        // Value and retries go in ahead of the flag, as the test's name says, so that whoever sees
        // the flag finds both ready. The checks look at the state after queue() has returned.
        w.queue(853);
        QCOMPARE(w.Value.load(), 853);
        QCOMPARE(w.Retry.load(), 3);
        QVERIFY(w.Flag);
    }

    void startState_isAsSpecified()
    {
        for (int slot = 0; slot < REFRESH_SLOTS; ++slot)
            QVERIFY(Atualiza_Equipamento[slot]);
        for (auto &s : STATUS_SENSOR_TK9)
            QCOMPARE(s.load(), 1);
        QVERIFY(!Set_Mapa_TK3 && !Set_Mapa_TK4 && !Set_Mapa_TK9);
        // Index 120 lies beyond the registers of all three models, so it shows what an entry holds
        // when no profile has filled it.
        const Read_Registro_Dic &e = Read_Registro_RS485[120];
        QVERIFY(e.Enable);
        QCOMPARE(e.Sleep.load(), 0.002);
        QCOMPARE(e.InterDevice.load(), 0.5);
        QVERIFY(!e.hasTimeOut());
        QCOMPARE(Write_Registro_RS485[120].Retry.load(), 3);
        QCOMPARE(BIT_15, 32768);
        // Sensor constants count from zero, so the ninth sensor is 8 and can index
        // STATUS_SENSOR_TK9 directly.
        QCOMPARE(SENSOR9, 8);
    }
};

// Defines a main() with a QCoreApplication, so the test runs without a display. The .moc include
// has to follow because the Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestRegisters)
#include "tst_registers.moc"

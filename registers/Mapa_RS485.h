/*
 * Keeps the state shared by poller and interface in fixed global arrays: read entries, write
 * entries, refresh flags and sensor status lists. An entry is found by a named index constant, not
 * by a search, and the polled entries of each relay model form one unbroken range. To write, a
 * caller uses queue() on the write entry, which leaves the request there for the poller. Address
 * and Registry start at 0, so a profile has to be loaded before an entry refers to its real
 * register.
 */
#pragma once

// The register table: the in-memory image of every relay register that the
// tool polls or writes, shared by the polling task and the user interface.
// Every field is its own atomic: an access touches one field of one entry and
// no lock spans an entry. A pending write request carries its Value, Retry,
// Address and Registry; Flag is set last and read first, so the poller never
// sees a request before its value.

#include <array>
#include <atomic>
#include <cmath>
#include <string>

// One polled register. Since fields are atomic one by one, two loads from the same entry can
// straddle an update, and a reader must not assume that Value and Time belong together.
struct Read_Registro_Dic {
    std::atomic<bool> Enable{true};
    // Address selects the relay and is separate from Registry, which selects the register inside
    // it; changing the address of a relay therefore leaves the register numbers alone.
    std::atomic<int> Address{0};
    std::atomic<int> Registry{0};
    std::atomic<int> Value{0};
    std::string Msg{"str"};  // console label; written at start-up only
    // In seconds, so 0.002 is 2 ms; InterDevice uses the same unit and starts at half a second.
    std::atomic<double> Sleep{0.002};
    std::atomic<double> InterDevice{0.5};  // "Inter-Device"
    std::atomic<bool> Write{false};  // edit mark of the setpoint field
    std::atomic<double> Time{0.0};   // time stamp of the edit mark
    // NaN serves as "not set" because each ordinary number, 0.0 included, is then free to be a
    // real setting.
    std::atomic<double> TimeOut{std::nan("")};  // absent (NaN) until first set

    // NaN is unequal even to itself, so a comparison with == could not find the unset state;
    // std::isnan is needed. A time-out of 0.0 counts as set.
    bool hasTimeOut() const { return !std::isnan(TimeOut.load()); }
    // Msg is a plain string, not an atomic, so this must not run while another thread reads the
    // label.
    void resetToDefaults();
};

// A mailbox for one write to one register. It has room for a single request, with no list behind
// it.
struct Write_Registro_Dic {
    std::atomic<bool> Flag{false};
    // queue() does not touch Address and Registry, so both must be in place before the first
    // request is raised.
    std::atomic<int> Address{0};
    std::atomic<int> Registry{0};
    std::atomic<int> Value{0};
    std::string Msg{"str"};
    // The same start value is given again by queue(), so tries used up by an earlier request do
    // not shorten the next one.
    std::atomic<int> Retry{3};

    // Queues a write: Value and Retry first, Flag last.
    void queue(int value)
    {
        // These stores use the default sequentially consistent order, so a thread that sees Flag
        // true also sees this value. A second call before the first is picked up overwrites it:
        // queue(1400) followed by queue(1450) leaves only 1450 to be sent. The value is stored as
        // given, with no range check.
        Value = value;
        Retry = 3;
        Flag = true;
    }
    // Discards a request that has not been sent yet, since Flag becomes false.
    void resetToDefaults();
};

// Valid indices are 0 to 199. The highest index constant defined below is 101, so the rest of the
// table is spare.
inline constexpr int DEFAULT_MAX_REGISTRE = 200;

// Atomics cannot be copied, so an entry has to be taken by reference, as in auto &entry; taking
// one by value does not compile.
extern std::array<Read_Registro_Dic, DEFAULT_MAX_REGISTRE> Read_Registro_RS485;
extern std::array<Write_Registro_Dic, DEFAULT_MAX_REGISTRE> Write_Registro_RS485;

// Model numbers: the "Device" argument of screens and dialogs.
inline constexpr int EQ_TK3 = 3;
// Model numbers are not sensor counts: TK4 has four sensors but number 5, and TK9 has nine but
// number 7.
inline constexpr int EQ_TK4 = 5;
inline constexpr int EQ_TK9 = 7;

// The polling cycles visit indices 0 to 99 only.
inline constexpr int TOTAL_SCAN_EQUIPAMENTO = 100;
// The last visited index is 99, which is ST_FALHA of TK9 (44 + 55). A request queued at index 100
// or above would stay in memory with its Flag up.
inline constexpr int TOTAL_SCAN_EQUIPAMENTO_WRITE = 100;

// Sensor constants count from 0 while labels count from 1, so SENSOR1 picks element 0 of a status
// array. TK3 arrays end at SENSOR3 and TK4 arrays at SENSOR4; a higher constant would index past
// their end.
inline constexpr int SENSOR1 = 0;
inline constexpr int SENSOR2 = 1;
inline constexpr int SENSOR3 = 2;
inline constexpr int SENSOR4 = 3;
inline constexpr int SENSOR5 = 4;
inline constexpr int SENSOR6 = 5;
inline constexpr int SENSOR7 = 6;
inline constexpr int SENSOR8 = 7;
inline constexpr int SENSOR9 = 8;

// Single-bit masks for the 16 bits of a holding register. For n sensors the full mask is BIT_n -
// 1: BIT_4 - 1 = 15 for TK4 and BIT_9 - 1 = 511 for TK9.
inline constexpr int BIT_0 = 1 << 0;
inline constexpr int BIT_1 = 1 << 1;
inline constexpr int BIT_2 = 1 << 2;
inline constexpr int BIT_3 = 1 << 3;
inline constexpr int BIT_4 = 1 << 4;
inline constexpr int BIT_5 = 1 << 5;
inline constexpr int BIT_6 = 1 << 6;
inline constexpr int BIT_7 = 1 << 7;
inline constexpr int BIT_8 = 1 << 8;
inline constexpr int BIT_9 = 1 << 9;
inline constexpr int BIT_10 = 1 << 10;
inline constexpr int BIT_11 = 1 << 11;
inline constexpr int BIT_12 = 1 << 12;
inline constexpr int BIT_13 = 1 << 13;
inline constexpr int BIT_14 = 1 << 14;
// As an int this is 32768, a positive number, so a register value kept in an int from 0 to 65535
// can be tested with a plain AND.
inline constexpr int BIT_15 = 1 << 15;

// Index constants: Read_TKn_<code> and Write_TKn_<code> share their offset.
// TK3: indices 0 to 16
inline constexpr int Read_TK3 = 0;
// Read and write bases are separate names for the same start. Both must move together, or a
// setpoint would be shown from one row and written through another.
inline constexpr int Write_TK3 = 0;
inline constexpr int Read_TK3_ATA_S1 = Read_TK3 + 0;
inline constexpr int Write_TK3_ATA_S1 = Write_TK3 + 0;
inline constexpr int Read_TK3_ATA_S2 = Read_TK3 + 1;
inline constexpr int Write_TK3_ATA_S2 = Write_TK3 + 1;
inline constexpr int Read_TK3_ATA_S3 = Read_TK3 + 2;
inline constexpr int Write_TK3_ATA_S3 = Write_TK3 + 2;
// Offsets are packed without gaps, so HDA follows the three ATA entries at once, although its
// register number jumps from 3 to 9.
inline constexpr int Read_TK3_HDA = Read_TK3 + 3;
inline constexpr int Write_TK3_HDA = Write_TK3 + 3;
inline constexpr int Read_TK3_DTA_S1 = Read_TK3 + 4;
inline constexpr int Write_TK3_DTA_S1 = Write_TK3 + 4;
inline constexpr int Read_TK3_DTA_S2 = Read_TK3 + 5;
inline constexpr int Write_TK3_DTA_S2 = Write_TK3 + 5;
inline constexpr int Read_TK3_DTA_S3 = Read_TK3 + 6;
inline constexpr int Write_TK3_DTA_S3 = Write_TK3 + 6;
inline constexpr int Read_TK3_TRD = Read_TK3 + 7;
inline constexpr int Write_TK3_TRD = Write_TK3 + 7;
inline constexpr int Read_TK3_TEMP_S1 = Read_TK3 + 8;
inline constexpr int Write_TK3_TEMP_S1 = Write_TK3 + 8;
inline constexpr int Read_TK3_TEMP_S2 = Read_TK3 + 9;
inline constexpr int Write_TK3_TEMP_S2 = Write_TK3 + 9;
inline constexpr int Read_TK3_TEMP_S3 = Read_TK3 + 10;
inline constexpr int Write_TK3_TEMP_S3 = Write_TK3 + 10;
inline constexpr int Read_TK3_ST_SEN = Read_TK3 + 11;
inline constexpr int Write_TK3_ST_SEN = Write_TK3 + 11;
inline constexpr int Read_TK3_ST_ATA = Read_TK3 + 12;
inline constexpr int Write_TK3_ST_ATA = Write_TK3 + 12;
inline constexpr int Read_TK3_ST_PRE_DES = Read_TK3 + 13;
inline constexpr int Write_TK3_ST_PRE_DES = Write_TK3 + 13;
inline constexpr int Read_TK3_ST_DTA = Read_TK3 + 14;
inline constexpr int Write_TK3_ST_DTA = Write_TK3 + 14;
inline constexpr int Read_TK3_ST_FALHA = Read_TK3 + 15;
inline constexpr int Write_TK3_ST_FALHA = Write_TK3 + 15;
inline constexpr int Read_TK3_FIRMWARE = Read_TK3 + 16;
// The last TK3 index, 16. The next range starts at 17, so inserting a TK3 entry means shifting the
// TK4 and TK9 bases and the bounds in their models.
inline constexpr int Write_TK3_FIRMWARE = Write_TK3 + 16;

// TK4: indices 17 to 43
inline constexpr int Read_TK4 = 17;
// Equals the 17 entries of TK3. It is a literal, not computed from the TK3 range, and the
// firstIndex of the TK4 model repeats the same number.
inline constexpr int Write_TK4 = 17;
inline constexpr int Read_TK4_ATA_S1 = Read_TK4 + 0;
inline constexpr int Write_TK4_ATA_S1 = Write_TK4 + 0;
inline constexpr int Read_TK4_ATA_S2 = Read_TK4 + 1;
inline constexpr int Write_TK4_ATA_S2 = Write_TK4 + 1;
inline constexpr int Read_TK4_ATA_S3 = Read_TK4 + 2;
inline constexpr int Write_TK4_ATA_S3 = Write_TK4 + 2;
inline constexpr int Read_TK4_ATA_S4 = Read_TK4 + 3;
inline constexpr int Write_TK4_ATA_S4 = Write_TK4 + 3;
// The fourth sensor moves HDA to offset 4, against 3 on TK3, so an offset is only valid with the
// base of its own model: 17 + 4 = 21.
inline constexpr int Read_TK4_HDA = Read_TK4 + 4;
inline constexpr int Write_TK4_HDA = Write_TK4 + 4;
inline constexpr int Read_TK4_DTA_S1 = Read_TK4 + 5;
inline constexpr int Write_TK4_DTA_S1 = Write_TK4 + 5;
inline constexpr int Read_TK4_DTA_S2 = Read_TK4 + 6;
inline constexpr int Write_TK4_DTA_S2 = Write_TK4 + 6;
inline constexpr int Read_TK4_DTA_S3 = Read_TK4 + 7;
inline constexpr int Write_TK4_DTA_S3 = Write_TK4 + 7;
inline constexpr int Read_TK4_DTA_S4 = Read_TK4 + 8;
inline constexpr int Write_TK4_DTA_S4 = Write_TK4 + 8;
inline constexpr int Read_TK4_TRD = Read_TK4 + 9;
inline constexpr int Write_TK4_TRD = Write_TK4 + 9;
inline constexpr int Read_TK4_TAR_S1 = Read_TK4 + 10;
inline constexpr int Write_TK4_TAR_S1 = Write_TK4 + 10;
inline constexpr int Read_TK4_TAR_S2 = Read_TK4 + 11;
inline constexpr int Write_TK4_TAR_S2 = Write_TK4 + 11;
inline constexpr int Read_TK4_TAR_S3 = Read_TK4 + 12;
inline constexpr int Write_TK4_TAR_S3 = Write_TK4 + 12;
inline constexpr int Read_TK4_TAR_S4 = Read_TK4 + 13;
inline constexpr int Write_TK4_TAR_S4 = Write_TK4 + 13;
inline constexpr int Read_TK4_HDR = Read_TK4 + 14;
inline constexpr int Write_TK4_HDR = Write_TK4 + 14;
inline constexpr int Read_TK4_RESF = Read_TK4 + 15;
inline constexpr int Write_TK4_RESF = Write_TK4 + 15;
inline constexpr int Read_TK4_TEMP_S1 = Read_TK4 + 16;
inline constexpr int Write_TK4_TEMP_S1 = Write_TK4 + 16;
inline constexpr int Read_TK4_TEMP_S2 = Read_TK4 + 17;
inline constexpr int Write_TK4_TEMP_S2 = Write_TK4 + 17;
inline constexpr int Read_TK4_TEMP_S3 = Read_TK4 + 18;
inline constexpr int Write_TK4_TEMP_S3 = Write_TK4 + 18;
inline constexpr int Read_TK4_TEMP_S4 = Read_TK4 + 19;
inline constexpr int Write_TK4_TEMP_S4 = Write_TK4 + 19;
// On TK4 the enable mask follows the temperatures; on TK9 it comes before them.
inline constexpr int Read_TK4_ST_SEN = Read_TK4 + 20;
inline constexpr int Write_TK4_ST_SEN = Write_TK4 + 20;
inline constexpr int Read_TK4_ST_ATA = Read_TK4 + 21;
inline constexpr int Write_TK4_ST_ATA = Write_TK4 + 21;
inline constexpr int Read_TK4_ST_PRE_DES = Read_TK4 + 22;
inline constexpr int Write_TK4_ST_PRE_DES = Write_TK4 + 22;
inline constexpr int Read_TK4_ST_DTA = Read_TK4 + 23;
inline constexpr int Write_TK4_ST_DTA = Write_TK4 + 23;
inline constexpr int Read_TK4_ST_TAR = Read_TK4 + 24;
inline constexpr int Write_TK4_ST_TAR = Write_TK4 + 24;
inline constexpr int Read_TK4_ST_FALHA = Read_TK4 + 25;
inline constexpr int Write_TK4_ST_FALHA = Write_TK4 + 25;
inline constexpr int Read_TK4_FIRMWARE = Read_TK4 + 26;
// Index 43, the last of the TK4 range. Unlike the TK9 firmware entry it lies inside the range that
// the scan limit of 100 covers.
inline constexpr int Write_TK4_FIRMWARE = Write_TK4 + 26;

// TK9: indices 44 to 99
inline constexpr int Read_TK9 = 44;
// TK4 ends at 43, so TK9 starts at 44 and, with offsets 0 to 55, fills the scan exactly up to 99.
// No polled entry can be added without raising the scan limits.
inline constexpr int Write_TK9 = 44;
inline constexpr int Read_TK9_ATA_S1 = Read_TK9 + 0;
inline constexpr int Write_TK9_ATA_S1 = Write_TK9 + 0;
inline constexpr int Read_TK9_ATA_S2 = Read_TK9 + 1;
inline constexpr int Write_TK9_ATA_S2 = Write_TK9 + 1;
inline constexpr int Read_TK9_ATA_S3 = Read_TK9 + 2;
inline constexpr int Write_TK9_ATA_S3 = Write_TK9 + 2;
inline constexpr int Read_TK9_ATA_S4 = Read_TK9 + 3;
inline constexpr int Write_TK9_ATA_S4 = Write_TK9 + 3;
inline constexpr int Read_TK9_ATA_S5 = Read_TK9 + 4;
inline constexpr int Write_TK9_ATA_S5 = Write_TK9 + 4;
inline constexpr int Read_TK9_ATA_S6 = Read_TK9 + 5;
inline constexpr int Write_TK9_ATA_S6 = Write_TK9 + 5;
inline constexpr int Read_TK9_ATA_S7 = Read_TK9 + 6;
inline constexpr int Write_TK9_ATA_S7 = Write_TK9 + 6;
inline constexpr int Read_TK9_ATA_S8 = Read_TK9 + 7;
inline constexpr int Write_TK9_ATA_S8 = Write_TK9 + 7;
inline constexpr int Read_TK9_ATA_S9 = Read_TK9 + 8;
inline constexpr int Write_TK9_ATA_S9 = Write_TK9 + 8;
inline constexpr int Read_TK9_HDA = Read_TK9 + 9;
inline constexpr int Write_TK9_HDA = Write_TK9 + 9;
inline constexpr int Read_TK9_DTA_S1 = Read_TK9 + 10;
inline constexpr int Write_TK9_DTA_S1 = Write_TK9 + 10;
inline constexpr int Read_TK9_DTA_S2 = Read_TK9 + 11;
inline constexpr int Write_TK9_DTA_S2 = Write_TK9 + 11;
inline constexpr int Read_TK9_DTA_S3 = Read_TK9 + 12;
inline constexpr int Write_TK9_DTA_S3 = Write_TK9 + 12;
inline constexpr int Read_TK9_DTA_S4 = Read_TK9 + 13;
inline constexpr int Write_TK9_DTA_S4 = Write_TK9 + 13;
inline constexpr int Read_TK9_DTA_S5 = Read_TK9 + 14;
inline constexpr int Write_TK9_DTA_S5 = Write_TK9 + 14;
inline constexpr int Read_TK9_DTA_S6 = Read_TK9 + 15;
inline constexpr int Write_TK9_DTA_S6 = Write_TK9 + 15;
inline constexpr int Read_TK9_DTA_S7 = Read_TK9 + 16;
inline constexpr int Write_TK9_DTA_S7 = Write_TK9 + 16;
inline constexpr int Read_TK9_DTA_S8 = Read_TK9 + 17;
inline constexpr int Write_TK9_DTA_S8 = Write_TK9 + 17;
inline constexpr int Read_TK9_DTA_S9 = Read_TK9 + 18;
inline constexpr int Write_TK9_DTA_S9 = Write_TK9 + 18;
// Nine sensors in ATA and DTA put TRD at offset 19, index 63.
inline constexpr int Read_TK9_TRD = Read_TK9 + 19;
inline constexpr int Write_TK9_TRD = Write_TK9 + 19;
inline constexpr int Read_TK9_TAR1_S1 = Read_TK9 + 20;
inline constexpr int Write_TK9_TAR1_S1 = Write_TK9 + 20;
inline constexpr int Read_TK9_TAR1_S2 = Read_TK9 + 21;
inline constexpr int Write_TK9_TAR1_S2 = Write_TK9 + 21;
inline constexpr int Read_TK9_TAR1_S3 = Read_TK9 + 22;
inline constexpr int Write_TK9_TAR1_S3 = Write_TK9 + 22;
inline constexpr int Read_TK9_TAR1_S4 = Read_TK9 + 23;
inline constexpr int Write_TK9_TAR1_S4 = Write_TK9 + 23;
inline constexpr int Read_TK9_TAR1_S5 = Read_TK9 + 24;
inline constexpr int Write_TK9_TAR1_S5 = Write_TK9 + 24;
inline constexpr int Read_TK9_TAR1_S6 = Read_TK9 + 25;
inline constexpr int Write_TK9_TAR1_S6 = Write_TK9 + 25;
inline constexpr int Read_TK9_TAR1_S7 = Read_TK9 + 26;
inline constexpr int Write_TK9_TAR1_S7 = Write_TK9 + 26;
inline constexpr int Read_TK9_TAR1_S8 = Read_TK9 + 27;
inline constexpr int Write_TK9_TAR1_S8 = Write_TK9 + 27;
inline constexpr int Read_TK9_TAR1_S9 = Read_TK9 + 28;
inline constexpr int Write_TK9_TAR1_S9 = Write_TK9 + 28;
// The second TAR group follows the first directly in the table, offset 29 after 28, so the two
// groups can be walked as one run of 18 entries.
inline constexpr int Read_TK9_TAR2_S1 = Read_TK9 + 29;
inline constexpr int Write_TK9_TAR2_S1 = Write_TK9 + 29;
inline constexpr int Read_TK9_TAR2_S2 = Read_TK9 + 30;
inline constexpr int Write_TK9_TAR2_S2 = Write_TK9 + 30;
inline constexpr int Read_TK9_TAR2_S3 = Read_TK9 + 31;
inline constexpr int Write_TK9_TAR2_S3 = Write_TK9 + 31;
inline constexpr int Read_TK9_TAR2_S4 = Read_TK9 + 32;
inline constexpr int Write_TK9_TAR2_S4 = Write_TK9 + 32;
inline constexpr int Read_TK9_TAR2_S5 = Read_TK9 + 33;
inline constexpr int Write_TK9_TAR2_S5 = Write_TK9 + 33;
inline constexpr int Read_TK9_TAR2_S6 = Read_TK9 + 34;
inline constexpr int Write_TK9_TAR2_S6 = Write_TK9 + 34;
inline constexpr int Read_TK9_TAR2_S7 = Read_TK9 + 35;
inline constexpr int Write_TK9_TAR2_S7 = Write_TK9 + 35;
inline constexpr int Read_TK9_TAR2_S8 = Read_TK9 + 36;
inline constexpr int Write_TK9_TAR2_S8 = Write_TK9 + 36;
inline constexpr int Read_TK9_TAR2_S9 = Read_TK9 + 37;
inline constexpr int Write_TK9_TAR2_S9 = Write_TK9 + 37;
inline constexpr int Read_TK9_HDR = Read_TK9 + 38;
inline constexpr int Write_TK9_HDR = Write_TK9 + 38;
inline constexpr int Read_TK9_RESF = Read_TK9 + 39;
inline constexpr int Write_TK9_RESF = Write_TK9 + 39;
inline constexpr int Read_TK9_ST_SEN = Read_TK9 + 40;
inline constexpr int Write_TK9_ST_SEN = Write_TK9 + 40;
// Sensor n has offset 40 + n, which puts sensors 1 to 9 at indices 85 to 93.
inline constexpr int Read_TK9_TEMP_S1 = Read_TK9 + 41;
inline constexpr int Write_TK9_TEMP_S1 = Write_TK9 + 41;
inline constexpr int Read_TK9_TEMP_S2 = Read_TK9 + 42;
inline constexpr int Write_TK9_TEMP_S2 = Write_TK9 + 42;
inline constexpr int Read_TK9_TEMP_S3 = Read_TK9 + 43;
inline constexpr int Write_TK9_TEMP_S3 = Write_TK9 + 43;
inline constexpr int Read_TK9_TEMP_S4 = Read_TK9 + 44;
inline constexpr int Write_TK9_TEMP_S4 = Write_TK9 + 44;
inline constexpr int Read_TK9_TEMP_S5 = Read_TK9 + 45;
inline constexpr int Write_TK9_TEMP_S5 = Write_TK9 + 45;
inline constexpr int Read_TK9_TEMP_S6 = Read_TK9 + 46;
inline constexpr int Write_TK9_TEMP_S6 = Write_TK9 + 46;
inline constexpr int Read_TK9_TEMP_S7 = Read_TK9 + 47;
inline constexpr int Write_TK9_TEMP_S7 = Write_TK9 + 47;
inline constexpr int Read_TK9_TEMP_S8 = Read_TK9 + 48;
inline constexpr int Write_TK9_TEMP_S8 = Write_TK9 + 48;
inline constexpr int Read_TK9_TEMP_S9 = Read_TK9 + 49;
inline constexpr int Write_TK9_TEMP_S9 = Write_TK9 + 49;
inline constexpr int Read_TK9_ST_ATA = Read_TK9 + 50;
inline constexpr int Write_TK9_ST_ATA = Write_TK9 + 50;
// ST_DTA precedes ST_PRE_DES here, while TK4 has them in the opposite order; use the names, not
// the distance from ST_ATA.
inline constexpr int Read_TK9_ST_DTA = Read_TK9 + 51;
inline constexpr int Write_TK9_ST_DTA = Write_TK9 + 51;
inline constexpr int Read_TK9_ST_PRE_DES = Read_TK9 + 52;
inline constexpr int Write_TK9_ST_PRE_DES = Write_TK9 + 52;
inline constexpr int Read_TK9_ST_TAR1 = Read_TK9 + 53;
inline constexpr int Write_TK9_ST_TAR1 = Write_TK9 + 53;
inline constexpr int Read_TK9_ST_TAR2 = Read_TK9 + 54;
inline constexpr int Write_TK9_ST_TAR2 = Write_TK9 + 54;
inline constexpr int Read_TK9_ST_FALHA = Read_TK9 + 55;
inline constexpr int Write_TK9_ST_FALHA = Write_TK9 + 55;
// The TK9 firmware entry sits past the polled range and its read and write
// slots differ; it is never sent on the bus.
inline constexpr int Read_TK9_FIRMWARE = Read_TK9 + 57;
// The values are 101 for reading and 100 for writing, both beyond the last scanned index 99. Code
// that uses one index for both tables works for the other TK9 entries but not for this one.
inline constexpr int Write_TK9_FIRMWARE = Write_TK9 + 56;
// Refresh flags: slot 1 TK3, slot 2 TK4, slot 3 TK9; the others are unused.
inline constexpr int REFRESH_SLOTS = 14;
// Slots are counted from 1 for the relays, so slot 0 belongs to none of them. The flags start true
// and a reset raises them again.
extern std::array<std::atomic<bool>, REFRESH_SLOTS> Atualiza_Equipamento;

// Sensor enables as last drawn by the relay windows (nonzero = enabled).
extern std::array<std::atomic<int>, 3> STATUS_SENSOR_TK3;
// The relay model keeps a pointer to the first element and a separate sensorCount, here 4, so the
// array size and that count must be changed together. Elements start at 1, the enabled state.
extern std::array<std::atomic<int>, 4> STATUS_SENSOR_TK4;
extern std::array<std::atomic<int>, 9> STATUS_SENSOR_TK9;

// Texts shared by the relay windows.
inline constexpr const char *Registro_Falha_TK = "Falha";
// The trailing blank makes the On text as long as the Off text, so both take the same width on
// screen.
inline constexpr const char *Mensagem_GR1_ON = "Ventilação GR1 - On ";
inline constexpr const char *Mensagem_GR1_OFF = "Ventilação GR1 - Off";
inline constexpr const char *Mensagem_GR2_ON = "Ventilação GR2 - On ";
inline constexpr const char *Mensagem_GR2_OFF = "Ventilação GR2 - Off";

// Value refresh switches of the register map windows.
extern std::atomic<bool> Set_Mapa_TK3;
// The three switches are independent, one for each model, and start as false.
extern std::atomic<bool> Set_Mapa_TK4;
extern std::atomic<bool> Set_Mapa_TK9;

// Puts every table entry, refresh flag, status list and map switch back to
// its start value and empties the write journal (the profiles' addresses and
// labels are not loaded here).
void resetRegisterTables();

/*
 * Gives relayTK9() its default address and register numbers and opens the TK9 counters and setters
 * to other sources. TK9 has its own register layout, with more sensors and two TAR groups, so the
 * constants of another model cannot stand in for these even where the code after the prefix is the
 * same.
 */
#pragma once

// TK9 relay profile: register addresses, defaults, message counters and the
// bulk operations over its slice of the register table.

#include <atomic>

#include "Mapa_RS485.h"
#include "RelayProfile.h"

// Equal to EQ_TK9 in value but not in role: the address can be reconfigured, the model number is a
// constant.
inline constexpr int DEFAULT_ADDRESS_TK9 = 7;
inline constexpr int LINHA_TK9 = 2;

// Holding-register addresses on the relay.
inline constexpr int Address_TK9_ATA_S1 = 0;
// Numbering starts at 0 on TK9 and at 1 on TK4, so ATA_S2 is register 1 here and register 2 there.
inline constexpr int Address_TK9_ATA_S2 = 1;
inline constexpr int Address_TK9_ATA_S3 = 2;
inline constexpr int Address_TK9_ATA_S4 = 3;
inline constexpr int Address_TK9_ATA_S5 = 4;
inline constexpr int Address_TK9_ATA_S6 = 5;
inline constexpr int Address_TK9_ATA_S7 = 6;
inline constexpr int Address_TK9_ATA_S8 = 7;
inline constexpr int Address_TK9_ATA_S9 = 8;
inline constexpr int Address_TK9_HDA = 9;
inline constexpr int Address_TK9_DTA_S1 = 10;
inline constexpr int Address_TK9_DTA_S2 = 11;
inline constexpr int Address_TK9_DTA_S3 = 12;
inline constexpr int Address_TK9_DTA_S4 = 13;
inline constexpr int Address_TK9_DTA_S5 = 14;
inline constexpr int Address_TK9_DTA_S6 = 15;
inline constexpr int Address_TK9_DTA_S7 = 16;
inline constexpr int Address_TK9_DTA_S8 = 17;
inline constexpr int Address_TK9_DTA_S9 = 18;
// The nine DTA registers fill 10 to 18, which puts TRD at 19; on TK4 it is 18.
inline constexpr int Address_TK9_TRD = 19;
inline constexpr int Address_TK9_TAR1_S1 = 20;
inline constexpr int Address_TK9_TAR1_S2 = 21;
inline constexpr int Address_TK9_TAR1_S3 = 22;
inline constexpr int Address_TK9_TAR1_S4 = 23;
inline constexpr int Address_TK9_TAR1_S5 = 24;
inline constexpr int Address_TK9_TAR1_S6 = 25;
inline constexpr int Address_TK9_TAR1_S7 = 26;
inline constexpr int Address_TK9_TAR1_S8 = 27;
inline constexpr int Address_TK9_TAR1_S9 = 28;
// Register 29 is skipped. Up to TAR1_S9 the register number equals the offset in the table (28 and
// 28); from here on they differ, as TAR2_S1 is register 30 at offset 29.
inline constexpr int Address_TK9_TAR2_S1 = 30;
inline constexpr int Address_TK9_TAR2_S2 = 31;
inline constexpr int Address_TK9_TAR2_S3 = 32;
inline constexpr int Address_TK9_TAR2_S4 = 33;
inline constexpr int Address_TK9_TAR2_S5 = 34;
inline constexpr int Address_TK9_TAR2_S6 = 35;
inline constexpr int Address_TK9_TAR2_S7 = 36;
inline constexpr int Address_TK9_TAR2_S8 = 37;
inline constexpr int Address_TK9_TAR2_S9 = 38;
inline constexpr int Address_TK9_HDR = 39;
inline constexpr int Address_TK9_RESF = 40;
inline constexpr int Address_TK9_ST_SEN = 69;
// Temperatures form a separate block in which the register is 99 plus the sensor number, so sensor
// 9 is at 108.
inline constexpr int Address_TK9_TEMP_S1 = 100;
inline constexpr int Address_TK9_TEMP_S2 = 101;
inline constexpr int Address_TK9_TEMP_S3 = 102;
inline constexpr int Address_TK9_TEMP_S4 = 103;
inline constexpr int Address_TK9_TEMP_S5 = 104;
inline constexpr int Address_TK9_TEMP_S6 = 105;
inline constexpr int Address_TK9_TEMP_S7 = 106;
inline constexpr int Address_TK9_TEMP_S8 = 107;
inline constexpr int Address_TK9_TEMP_S9 = 108;
inline constexpr int Address_TK9_ST_ATA = 120;
inline constexpr int Address_TK9_ST_DTA = 121;
// Follows ST_DTA on TK9, the reverse of TK4. The table offsets keep the same order, 51 for ST_DTA
// and 52 for ST_PRE_DES, so status rows cannot be matched between models by position.
inline constexpr int Address_TK9_ST_PRE_DES = 122;
inline constexpr int Address_TK9_ST_TAR1 = 123;
inline constexpr int Address_TK9_ST_TAR2 = 124;
inline constexpr int Address_TK9_ST_FALHA = 125;
inline constexpr int Address_TK9_FIRMWARE = 125;

// Only declarations: the counters are defined and set to zero beside the model that points to
// them.
extern std::atomic<int> Msg_TK9_TX;
extern std::atomic<int> Msg_TK9_RX;
extern std::atomic<int> Msg_TK9_Error;

void Configura_Endereco_TK9(int address);
void Configura_Valores_Iniciais_TK9();
void Desabilita_leitura_TK9(bool enable);
void Configura_Sleep_TK9(double seconds);
void Configura_InterDevice_TK9(double seconds);
void Configura_TimeOut_TK9(double seconds);

/*
 * Supplies the constants from which relayTK4() builds its rows and makes the TK4 counters and
 * setters reachable from other sources. A register number from here is paired in each row with a
 * table index from the shared map.
 */
#pragma once

// TK4 relay profile: register addresses, defaults, message counters and the
// bulk operations over its slice of the register table.

#include <atomic>

#include "Mapa_RS485.h"
#include "RelayProfile.h"

// A starting value only: Configura_Endereco_TK4 takes another address at run time. The model
// number EQ_TK4 is also 5 but is a separate constant.
inline constexpr int DEFAULT_ADDRESS_TK4 = 5;
inline constexpr int LINHA_TK4 = 1;

// Holding-register addresses on the relay.
inline constexpr int Address_TK4_ATA_S1 = 1;
inline constexpr int Address_TK4_ATA_S2 = 2;
inline constexpr int Address_TK4_ATA_S3 = 3;
inline constexpr int Address_TK4_ATA_S4 = 4;
// Registers jump from 4 to 9 here while table indices go on without a gap: HDA is register 9 at
// index 17 + 4 = 21.
inline constexpr int Address_TK4_HDA = 9;
inline constexpr int Address_TK4_DTA_S1 = 10;
inline constexpr int Address_TK4_DTA_S2 = 11;
inline constexpr int Address_TK4_DTA_S3 = 12;
inline constexpr int Address_TK4_DTA_S4 = 13;
inline constexpr int Address_TK4_TRD = 18;
inline constexpr int Address_TK4_TAR_S1 = 19;
inline constexpr int Address_TK4_TAR_S2 = 20;
inline constexpr int Address_TK4_TAR_S3 = 21;
inline constexpr int Address_TK4_TAR_S4 = 22;
inline constexpr int Address_TK4_HDR = 27;
inline constexpr int Address_TK4_RESF = 28;
inline constexpr int Address_TK4_TEMP_S1 = 29;
inline constexpr int Address_TK4_TEMP_S2 = 30;
inline constexpr int Address_TK4_TEMP_S3 = 31;
inline constexpr int Address_TK4_TEMP_S4 = 32;
inline constexpr int Address_TK4_ST_SEN = 42;
inline constexpr int Address_TK4_ST_ATA = 45;
// ST_PRE_DES comes before ST_DTA on TK4; TK9 has the two the other way round.
inline constexpr int Address_TK4_ST_PRE_DES = 46;
inline constexpr int Address_TK4_ST_DTA = 47;
inline constexpr int Address_TK4_ST_TAR = 48;
inline constexpr int Address_TK4_ST_FALHA = 49;
inline constexpr int Address_TK4_FIRMWARE = 143;

extern std::atomic<int> Msg_TK4_TX;
extern std::atomic<int> Msg_TK4_RX;
extern std::atomic<int> Msg_TK4_Error;

void Configura_Endereco_TK4(int address);
void Configura_Valores_Iniciais_TK4();
void Desabilita_leitura_TK4(bool enable);
void Configura_Sleep_TK4(double seconds);
void Configura_InterDevice_TK4(double seconds);
void Configura_TimeOut_TK4(double seconds);

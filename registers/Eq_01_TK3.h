/*
 * Fixes what TK3 needs at compile time, its default address and register numbers, and declares the
 * counters and setters that other code shares. The numbers are inline constants, so several
 * sources can include them without duplicate definitions. The three counters are only declared
 * here and need exactly one definition elsewhere.
 */
#pragma once

// TK3 relay profile: register addresses, defaults, message counters and the
// bulk operations over its slice of the register table.

#include <atomic>

#include "Mapa_RS485.h"
#include "RelayProfile.h"

inline constexpr int DEFAULT_ADDRESS_TK3 = 3;
inline constexpr int LINHA_TK3 = 0;

// Holding-register addresses on the relay.
inline constexpr int Address_TK3_ATA_S1 = 1;
inline constexpr int Address_TK3_ATA_S2 = 2;
inline constexpr int Address_TK3_ATA_S3 = 3;
// Register numbers have gaps, so a number here is not a table position: HDA is register 9 but
// table index 3.
inline constexpr int Address_TK3_HDA = 9;
inline constexpr int Address_TK3_DTA_S1 = 10;
inline constexpr int Address_TK3_DTA_S2 = 11;
inline constexpr int Address_TK3_DTA_S3 = 12;
inline constexpr int Address_TK3_TRD = 18;
inline constexpr int Address_TK3_TEMP_S1 = 29;
inline constexpr int Address_TK3_TEMP_S2 = 30;
inline constexpr int Address_TK3_TEMP_S3 = 31;
inline constexpr int Address_TK3_ST_SEN = 42;
inline constexpr int Address_TK3_ST_ATA = 45;
inline constexpr int Address_TK3_ST_PRE_DES = 46;
inline constexpr int Address_TK3_ST_DTA = 47;
inline constexpr int Address_TK3_ST_FALHA = 49;
inline constexpr int Address_TK3_FIRMWARE = 143;

extern std::atomic<int> Msg_TK3_TX;
extern std::atomic<int> Msg_TK3_RX;
extern std::atomic<int> Msg_TK3_Error;

void Configura_Endereco_TK3(int address);
void Configura_Valores_Iniciais_TK3();
void Desabilita_leitura_TK3(bool enable);
void Configura_Sleep_TK3(double seconds);
void Configura_InterDevice_TK3(double seconds);
void Configura_TimeOut_TK3(double seconds);

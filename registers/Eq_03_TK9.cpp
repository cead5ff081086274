/*
 * Describes TK9 as data, in one RelayModel with a row for each register, and passes that model to
 * the shared routines behind the TK9 setters. A row joins a read index, a write index, a register
 * number, a default value and a label. Callers work on the same table entries and counters, since
 * the model holds indices and pointers, not copies of the live values.
 */
#include "Eq_03_TK9.h"

// The model points at these same objects, so a count changed through its pointer is also seen
// under the name, and the other way round.
std::atomic<int> Msg_TK9_TX{0};
std::atomic<int> Msg_TK9_RX{0};
std::atomic<int> Msg_TK9_Error{0};

// Returns a reference to a single const object, so callers can hold on to it for the whole run
// without copying its 57 rows.
const RelayModel &relayTK9()
{
    // Indices 44 to 99 make 56 polled rows; the 57th, the firmware row, has read index 101 and
    // write index 100 and so lies past lastPolledIndex. fullMask is (1 << 9) - 1 = 511, which
    // already contains BIT_8, the relay bit of TK4; BIT_15 = 32768 stays clear of the nine sensor
    // bits. With tempOffset 1000, the defaults of ATA, DTA and TAR1 are 1000 above those of TK4,
    // for example 2400 against 1400, while HDA, HDR and TRD keep the same defaults on both.
    static const RelayModel model{
        "TK9", EQ_TK9, DEFAULT_ADDRESS_TK9, LINHA_TK9,
        /*refreshSlot*/ 3, /*firstIndex*/ 44, /*lastPolledIndex*/ 99,
        /*sensorCount*/ 9, /*fullMask*/ 511, /*tempOffset*/ 1000, /*relayBit*/ BIT_15,
        /*colorCode*/ "35", /*readLabelWidth*/ 41, /*writeLabelWidth*/ 42,
        &Msg_TK9_TX, &Msg_TK9_RX, &Msg_TK9_Error, STATUS_SENSOR_TK9.data(),
        {
    {Read_TK9_ATA_S1, Write_TK9_ATA_S1, Address_TK9_ATA_S1, 2400, "ATA - Sensor 1"},
    {Read_TK9_ATA_S2, Write_TK9_ATA_S2, Address_TK9_ATA_S2, 2400, "ATA - Sensor 2"},
    {Read_TK9_ATA_S3, Write_TK9_ATA_S3, Address_TK9_ATA_S3, 2400, "ATA - Sensor 3"},
    {Read_TK9_ATA_S4, Write_TK9_ATA_S4, Address_TK9_ATA_S4, 2400, "ATA - Sensor 4"},
    {Read_TK9_ATA_S5, Write_TK9_ATA_S5, Address_TK9_ATA_S5, 2400, "ATA - Sensor 5"},
    {Read_TK9_ATA_S6, Write_TK9_ATA_S6, Address_TK9_ATA_S6, 2400, "ATA - Sensor 6"},
    {Read_TK9_ATA_S7, Write_TK9_ATA_S7, Address_TK9_ATA_S7, 2400, "ATA - Sensor 7"},
    {Read_TK9_ATA_S8, Write_TK9_ATA_S8, Address_TK9_ATA_S8, 2400, "ATA - Sensor 8"},
    {Read_TK9_ATA_S9, Write_TK9_ATA_S9, Address_TK9_ATA_S9, 2400, "ATA - Sensor 9"},
    {Read_TK9_HDA, Write_TK9_HDA, Address_TK9_HDA, 100, "HDA - Sensores"},
    {Read_TK9_DTA_S1, Write_TK9_DTA_S1, Address_TK9_DTA_S1, 2500, "DTA - Sensor 1"},
    {Read_TK9_DTA_S2, Write_TK9_DTA_S2, Address_TK9_DTA_S2, 2500, "DTA - Sensor 2"},
    {Read_TK9_DTA_S3, Write_TK9_DTA_S3, Address_TK9_DTA_S3, 2500, "DTA - Sensor 3"},
    {Read_TK9_DTA_S4, Write_TK9_DTA_S4, Address_TK9_DTA_S4, 2500, "DTA - Sensor 4"},
    {Read_TK9_DTA_S5, Write_TK9_DTA_S5, Address_TK9_DTA_S5, 2500, "DTA - Sensor 5"},
    {Read_TK9_DTA_S6, Write_TK9_DTA_S6, Address_TK9_DTA_S6, 2500, "DTA - Sensor 6"},
    {Read_TK9_DTA_S7, Write_TK9_DTA_S7, Address_TK9_DTA_S7, 2500, "DTA - Sensor 7"},
    {Read_TK9_DTA_S8, Write_TK9_DTA_S8, Address_TK9_DTA_S8, 2500, "DTA - Sensor 8"},
    {Read_TK9_DTA_S9, Write_TK9_DTA_S9, Address_TK9_DTA_S9, 2500, "DTA - Sensor 9"},
    {Read_TK9_TRD, Write_TK9_TRD, Address_TK9_TRD, 2, "TRD - Desligamento"},
    {Read_TK9_TAR1_S1, Write_TK9_TAR1_S1, Address_TK9_TAR1_S1, 1900, "TAR1 - Sensor 1", 1},
    {Read_TK9_TAR1_S2, Write_TK9_TAR1_S2, Address_TK9_TAR1_S2, 1900, "TAR1 - Sensor 2", 1},
    {Read_TK9_TAR1_S3, Write_TK9_TAR1_S3, Address_TK9_TAR1_S3, 1900, "TAR1 - Sensor 3", 1},
    {Read_TK9_TAR1_S4, Write_TK9_TAR1_S4, Address_TK9_TAR1_S4, 1900, "TAR1 - Sensor 4", 1},
    {Read_TK9_TAR1_S5, Write_TK9_TAR1_S5, Address_TK9_TAR1_S5, 1900, "TAR1 - Sensor 5", 1},
    {Read_TK9_TAR1_S6, Write_TK9_TAR1_S6, Address_TK9_TAR1_S6, 1900, "TAR1 - Sensor 6", 1},
    {Read_TK9_TAR1_S7, Write_TK9_TAR1_S7, Address_TK9_TAR1_S7, 1900, "TAR1 - Sensor 7", 1},
    {Read_TK9_TAR1_S8, Write_TK9_TAR1_S8, Address_TK9_TAR1_S8, 1900, "TAR1 - Sensor 8", 1},
    {Read_TK9_TAR1_S9, Write_TK9_TAR1_S9, Address_TK9_TAR1_S9, 1900, "TAR1 - Sensor 9", 1},
    {Read_TK9_TAR2_S1, Write_TK9_TAR2_S1, Address_TK9_TAR2_S1, 1950, "TAR2 - Sensor 1", 1},
    {Read_TK9_TAR2_S2, Write_TK9_TAR2_S2, Address_TK9_TAR2_S2, 1950, "TAR2 - Sensor 2", 1},
    {Read_TK9_TAR2_S3, Write_TK9_TAR2_S3, Address_TK9_TAR2_S3, 1950, "TAR2 - Sensor 3", 1},
    {Read_TK9_TAR2_S4, Write_TK9_TAR2_S4, Address_TK9_TAR2_S4, 1950, "TAR2 - Sensor 4", 1},
    {Read_TK9_TAR2_S5, Write_TK9_TAR2_S5, Address_TK9_TAR2_S5, 1950, "TAR2 - Sensor 5", 1},
    {Read_TK9_TAR2_S6, Write_TK9_TAR2_S6, Address_TK9_TAR2_S6, 1950, "TAR2 - Sensor 6", 1},
    {Read_TK9_TAR2_S7, Write_TK9_TAR2_S7, Address_TK9_TAR2_S7, 1950, "TAR2 - Sensor 7", 1},
    {Read_TK9_TAR2_S8, Write_TK9_TAR2_S8, Address_TK9_TAR2_S8, 1950, "TAR2 - Sensor 8", 1},
    {Read_TK9_TAR2_S9, Write_TK9_TAR2_S9, Address_TK9_TAR2_S9, 1950, "TAR2 - Sensor 9", 1},
    {Read_TK9_HDR, Write_TK9_HDR, Address_TK9_HDR, 50, "HDR - Sensores"},
    {Read_TK9_RESF, Write_TK9_RESF, Address_TK9_RESF, 0, "RESF - Ventilação Forçada"},
    {Read_TK9_ST_SEN, Write_TK9_ST_SEN, Address_TK9_ST_SEN, 511, "Enable - Sensores"},
    {Read_TK9_TEMP_S1, Write_TK9_TEMP_S1, Address_TK9_TEMP_S1, 1211, "Temp. Sensor 1"},
    {Read_TK9_TEMP_S2, Write_TK9_TEMP_S2, Address_TK9_TEMP_S2, 1222, "Temp. Sensor 2"},
    {Read_TK9_TEMP_S3, Write_TK9_TEMP_S3, Address_TK9_TEMP_S3, 1244, "Temp. Sensor 3"},
    {Read_TK9_TEMP_S4, Write_TK9_TEMP_S4, Address_TK9_TEMP_S4, 1255, "Temp. Sensor 4"},
    {Read_TK9_TEMP_S5, Write_TK9_TEMP_S5, Address_TK9_TEMP_S5, 1266, "Temp. Sensor 5"},
    {Read_TK9_TEMP_S6, Write_TK9_TEMP_S6, Address_TK9_TEMP_S6, 1277, "Temp. Sensor 6"},
    {Read_TK9_TEMP_S7, Write_TK9_TEMP_S7, Address_TK9_TEMP_S7, 1288, "Temp. Sensor 7"},
    {Read_TK9_TEMP_S8, Write_TK9_TEMP_S8, Address_TK9_TEMP_S8, 1299, "Temp. Sensor 8"},
    {Read_TK9_TEMP_S9, Write_TK9_TEMP_S9, Address_TK9_TEMP_S9, 1299, "Temp. Sensor 9"},
    {Read_TK9_ST_ATA, Write_TK9_ST_ATA, Address_TK9_ST_ATA, 0, "Status - Alarmes"},
    {Read_TK9_ST_DTA, Write_TK9_ST_DTA, Address_TK9_ST_DTA, 0, "Status - Desligamento"},
    {Read_TK9_ST_PRE_DES, Write_TK9_ST_PRE_DES, Address_TK9_ST_PRE_DES, 0, "Status - Contagem Desl."},
    {Read_TK9_ST_TAR1, Write_TK9_ST_TAR1, Address_TK9_ST_TAR1, 0, "Status - Ventilação Gr 1"},
    {Read_TK9_ST_TAR2, Write_TK9_ST_TAR2, Address_TK9_ST_TAR2, 0, "Status - Ventilação Gr 2"},
    {Read_TK9_ST_FALHA, Write_TK9_ST_FALHA, Address_TK9_ST_FALHA, 0, "Status - Falhas"},
    {Read_TK9_FIRMWARE, Write_TK9_FIRMWARE, Address_TK9_FIRMWARE, 0, "FIRMWARE"},
        }};
    // The pointers inside refer to namespace-scope objects, so they stay valid for each later
    // caller.
    return model;
}

// The model is const, so the address given here does not replace the default of 7 stored in it.
void Configura_Endereco_TK9(int address) { configureAddress(relayTK9(), address); }
// Only the model is handed over, so start values are changed in its rows, such as 2400 for ATA or
// 511 for the sensor enables.
void Configura_Valores_Iniciais_TK9() { loadDefaultValues(relayTK9()); }
// True reaches setPollingEnabled as true: the argument is an enable flag and is not inverted to
// suit the name.
void Desabilita_leitura_TK9(bool enable) { setPollingEnabled(relayTK9(), enable); }
// Fractions of a second are expected here; the read entries start with 0.002, which is 2 ms.
void Configura_Sleep_TK9(double seconds) { setSleep(relayTK9(), seconds); }
void Configura_InterDevice_TK9(double seconds) { setInterDevice(relayTK9(), seconds); }
// Until a time-out is set, a read entry holds NaN in TimeOut and its hasTimeOut() returns false.
void Configura_TimeOut_TK9(double seconds) { setTimeOut(relayTK9(), seconds); }

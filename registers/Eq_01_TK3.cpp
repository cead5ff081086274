/*
 * Describes the TK3 relay to the shared register code as one constant model with a row per
 * register. The first relayTK3() call builds it, and later calls return the same object. The
 * functions at the end only pass that model and their argument to shared routines, so they all
 * follow the table.
 */
#include "Eq_01_TK3.h"

// The model stores the addresses of these three counters, so counting through it changes these
// very objects.
std::atomic<int> Msg_TK3_TX{0};
std::atomic<int> Msg_TK3_RX{0};
std::atomic<int> Msg_TK3_Error{0};

const RelayModel &relayTK3()
{
    // Indexes 0 to 16 cover the 17 rows below, so adding or removing a row means checking
    // lastPolledIndex too. fullMask 7 is binary 111, three bits for a sensorCount of 3.
    static const RelayModel model{
        "TK3", EQ_TK3, DEFAULT_ADDRESS_TK3, LINHA_TK3,
        /*refreshSlot*/ 1, /*firstIndex*/ 0, /*lastPolledIndex*/ 16,
        /*sensorCount*/ 3, /*fullMask*/ 7, /*tempOffset*/ 0, /*relayBit*/ BIT_8,
        /*colorCode*/ "36", /*readLabelWidth*/ 41, /*writeLabelWidth*/ 42,
        &Msg_TK3_TX, &Msg_TK3_RX, &Msg_TK3_Error, STATUS_SENSOR_TK3.data(),
        {
    {Read_TK3_ATA_S1, Write_TK3_ATA_S1, Address_TK3_ATA_S1, 1400, "ATA - Sensor 1"},
    {Read_TK3_ATA_S2, Write_TK3_ATA_S2, Address_TK3_ATA_S2, 1400, "ATA - Sensor 2"},
    {Read_TK3_ATA_S3, Write_TK3_ATA_S3, Address_TK3_ATA_S3, 1400, "ATA - Sensor 3"},
    {Read_TK3_HDA, Write_TK3_HDA, Address_TK3_HDA, 100, "HDA - Sensores"},
    {Read_TK3_DTA_S1, Write_TK3_DTA_S1, Address_TK3_DTA_S1, 1500, "DTA - Sensor 1"},
    {Read_TK3_DTA_S2, Write_TK3_DTA_S2, Address_TK3_DTA_S2, 1500, "DTA - Sensor 2"},
    {Read_TK3_DTA_S3, Write_TK3_DTA_S3, Address_TK3_DTA_S3, 1500, "DTA - Sensor 3"},
    {Read_TK3_TRD, Write_TK3_TRD, Address_TK3_TRD, 2, "TRD - Desligamento"},
    {Read_TK3_TEMP_S1, Write_TK3_TEMP_S1, Address_TK3_TEMP_S1, 240, "Temp. Sensor 1"},
    {Read_TK3_TEMP_S2, Write_TK3_TEMP_S2, Address_TK3_TEMP_S2, 250, "Temp. Sensor 2"},
    {Read_TK3_TEMP_S3, Write_TK3_TEMP_S3, Address_TK3_TEMP_S3, 230, "Temp. Sensor 3"},
    {Read_TK3_ST_SEN, Write_TK3_ST_SEN, Address_TK3_ST_SEN, 7, "Enable - Sensores"},
    {Read_TK3_ST_ATA, Write_TK3_ST_ATA, Address_TK3_ST_ATA, 0, "Status - Alarmes"},
    {Read_TK3_ST_PRE_DES, Write_TK3_ST_PRE_DES, Address_TK3_ST_PRE_DES, 0, "Status - Contagem Desl."},
    {Read_TK3_ST_DTA, Write_TK3_ST_DTA, Address_TK3_ST_DTA, 0, "Status - Desligamento"},
    {Read_TK3_ST_FALHA, Write_TK3_ST_FALHA, Address_TK3_ST_FALHA, 0, "Status - Falhas"},
    {Read_TK3_FIRMWARE, Write_TK3_FIRMWARE, Address_TK3_FIRMWARE, 0, "FirmWare", 0, false},
        }};
    return model;
}

void Configura_Endereco_TK3(int address) { configureAddress(relayTK3(), address); }
void Configura_Valores_Iniciais_TK3() { loadDefaultValues(relayTK3()); }
// The argument is passed on without inversion: true asks for polling to be enabled, false for it
// to be disabled.
void Desabilita_leitura_TK3(bool enable) { setPollingEnabled(relayTK3(), enable); }
void Configura_Sleep_TK3(double seconds) { setSleep(relayTK3(), seconds); }
void Configura_InterDevice_TK3(double seconds) { setInterDevice(relayTK3(), seconds); }
void Configura_TimeOut_TK3(double seconds) { setTimeOut(relayTK3(), seconds); }

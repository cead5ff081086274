/*
 * Builds the one RelayModel that describes TK4 and routes the TK4 setters through it. Each setter
 * fetches the model with relayTK4() and hands it to a shared routine with its argument, so what is
 * special to TK4 lives in the table, not in code. The model also carries pointers to the message
 * counters and the sensor status array, so code that holds only the model reaches the same live
 * values.
 */
#include "Eq_02_TK4.h"

// The model stores pointers to these counters, so they must exist as long as it does; namespace
// scope gives them the whole program run.
std::atomic<int> Msg_TK4_TX{0};
std::atomic<int> Msg_TK4_RX{0};
std::atomic<int> Msg_TK4_Error{0};

const RelayModel &relayTK4()
{
    // Built on the first call and then reused; C++ makes this first initialisation thread-safe.
    // The 27 rows run in index order from 17 to 43, matching firstIndex and lastPolledIndex, so
    // adding a row means moving the bounds too. fullMask has one bit for each of the 4 sensors, (1
    // << 4) - 1 = 15, and BIT_8 = 256 lies outside it.
    static const RelayModel model{
        "TK4", EQ_TK4, DEFAULT_ADDRESS_TK4, LINHA_TK4,
        /*refreshSlot*/ 2, /*firstIndex*/ 17, /*lastPolledIndex*/ 43,
        /*sensorCount*/ 4, /*fullMask*/ 15, /*tempOffset*/ 0, /*relayBit*/ BIT_8,
        /*colorCode*/ "32", /*readLabelWidth*/ 41, /*writeLabelWidth*/ 41,
        &Msg_TK4_TX, &Msg_TK4_RX, &Msg_TK4_Error, STATUS_SENSOR_TK4.data(),
        {
    {Read_TK4_ATA_S1, Write_TK4_ATA_S1, Address_TK4_ATA_S1, 1400, "ATA - Sensor 1"},
    {Read_TK4_ATA_S2, Write_TK4_ATA_S2, Address_TK4_ATA_S2, 1400, "ATA - Sensor 2"},
    {Read_TK4_ATA_S3, Write_TK4_ATA_S3, Address_TK4_ATA_S3, 1400, "ATA - Sensor 3"},
    {Read_TK4_ATA_S4, Write_TK4_ATA_S4, Address_TK4_ATA_S4, 1400, "ATA - Sensor 4"},
    {Read_TK4_HDA, Write_TK4_HDA, Address_TK4_HDA, 100, "HDA - Sensores"},
    {Read_TK4_DTA_S1, Write_TK4_DTA_S1, Address_TK4_DTA_S1, 1500, "DTA - Sensor 1"},
    {Read_TK4_DTA_S2, Write_TK4_DTA_S2, Address_TK4_DTA_S2, 1500, "DTA - Sensor 2"},
    {Read_TK4_DTA_S3, Write_TK4_DTA_S3, Address_TK4_DTA_S3, 1500, "DTA - Sensor 3"},
    {Read_TK4_DTA_S4, Write_TK4_DTA_S4, Address_TK4_DTA_S4, 1500, "DTA - Sensor 4"},
    {Read_TK4_TRD, Write_TK4_TRD, Address_TK4_TRD, 2, "TRD - Desligamento"},
    {Read_TK4_TAR_S1, Write_TK4_TAR_S1, Address_TK4_TAR_S1, 900, "TAR - Sensor 1"},
    {Read_TK4_TAR_S2, Write_TK4_TAR_S2, Address_TK4_TAR_S2, 900, "TAR - Sensor 2"},
    {Read_TK4_TAR_S3, Write_TK4_TAR_S3, Address_TK4_TAR_S3, 900, "TAR - Sensor 3"},
    {Read_TK4_TAR_S4, Write_TK4_TAR_S4, Address_TK4_TAR_S4, 900, "TAR - Sensor 4"},
    {Read_TK4_HDR, Write_TK4_HDR, Address_TK4_HDR, 50, "HDR - Sensores"},
    {Read_TK4_RESF, Write_TK4_RESF, Address_TK4_RESF, 0, "RESF - Ventilação Forçada"},
    {Read_TK4_TEMP_S1, Write_TK4_TEMP_S1, Address_TK4_TEMP_S1, 240, "Temp. Sensor 1"},
    {Read_TK4_TEMP_S2, Write_TK4_TEMP_S2, Address_TK4_TEMP_S2, 250, "Temp. Sensor 2"},
    {Read_TK4_TEMP_S3, Write_TK4_TEMP_S3, Address_TK4_TEMP_S3, 230, "Temp. Sensor 3"},
    {Read_TK4_TEMP_S4, Write_TK4_TEMP_S4, Address_TK4_TEMP_S4, 250, "Temp. Sensor 4"},
    {Read_TK4_ST_SEN, Write_TK4_ST_SEN, Address_TK4_ST_SEN, 15, "Enable - Sensores"},
    {Read_TK4_ST_ATA, Write_TK4_ST_ATA, Address_TK4_ST_ATA, 0, "Status - Alarmes"},
    {Read_TK4_ST_PRE_DES, Write_TK4_ST_PRE_DES, Address_TK4_ST_PRE_DES, 0, "Status - Contagem Desl."},
    {Read_TK4_ST_DTA, Write_TK4_ST_DTA, Address_TK4_ST_DTA, 0, "Status - Desligamento"},
    {Read_TK4_ST_TAR, Write_TK4_ST_TAR, Address_TK4_ST_TAR, 0, "Status - Ventilação"},
    {Read_TK4_ST_FALHA, Write_TK4_ST_FALHA, Address_TK4_ST_FALHA, 0, "Status - Falhas"},
    {Read_TK4_FIRMWARE, Write_TK4_FIRMWARE, Address_TK4_FIRMWARE, 0, "FirmWare", 0, false},
        }};
    return model;
}

void Configura_Endereco_TK4(int address) { configureAddress(relayTK4(), address); }
void Configura_Valores_Iniciais_TK4() { loadDefaultValues(relayTK4()); }
// The flag is passed on unchanged, so true is the value that enables polling, although the name
// says the opposite.
void Desabilita_leitura_TK4(bool enable) { setPollingEnabled(relayTK4(), enable); }
void Configura_Sleep_TK4(double seconds) { setSleep(relayTK4(), seconds); }
void Configura_InterDevice_TK4(double seconds) { setInterDevice(relayTK4(), seconds); }
void Configura_TimeOut_TK4(double seconds) { setTimeOut(relayTK4(), seconds); }

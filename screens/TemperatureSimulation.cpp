// The temperature simulator (test temperatures written into the relay) and
// the offline simulation that derives a relay's states while it is not polled.
#include "VisualizerApp.h"

#include "Altera_Valor.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "WriteJournal.h"
#include "WriteLog.h"

void Altera_Valor_TK3::TK3_Sensor_1(int Value_Config) { writeTestTemperature(relayTK3(), SENSOR1, Value_Config); }
void Altera_Valor_TK3::TK3_Sensor_2(int Value_Config) { writeTestTemperature(relayTK3(), SENSOR2, Value_Config); }
void Altera_Valor_TK3::TK3_Sensor_3(int Value_Config) { writeTestTemperature(relayTK3(), SENSOR3, Value_Config); }

void Altera_Valor_TK4::TK4_Sensor_1(int Value_Config) { writeTestTemperature(relayTK4(), SENSOR1, Value_Config); }
void Altera_Valor_TK4::TK4_Sensor_2(int Value_Config) { writeTestTemperature(relayTK4(), SENSOR2, Value_Config); }
void Altera_Valor_TK4::TK4_Sensor_3(int Value_Config) { writeTestTemperature(relayTK4(), SENSOR3, Value_Config); }
void Altera_Valor_TK4::TK4_Sensor_4(int Value_Config) { writeTestTemperature(relayTK4(), SENSOR4, Value_Config); }

// Unlike the TK3/TK4 writers, the TK9's queues only while the TK9 is scanned
// (offline a slider move only feeds the simulation), and a 0 (simulator box
// unticked) leaves the last simulated temperature in the table.
void VisualizerApp::Simula_Temperatura(int Device, int Sensor, int Value_Config)
{
    if (Device != EQ_TK9 || Sensor < SENSOR1 || Sensor > SENSOR9)
        return;
    const RelayModel &m = relayTK9();
    const int index = Read_TK9_TEMP_S1 + Sensor;
    const int value = Value_Config == 0 ? 0 : m.tempOffset + Value_Config;
    if (Set_Scan_Equipamento_TK9) {
        writeJournal().queue(describeWrite(m, index, value));
        markRefresh(m);
    }
    if (Value_Config != 0)
        Read_Registro_RS485[index].Value = value;
}

void VisualizerApp::Simula_Acionamento_TK3() { simulateRelayStates(relayTK3()); }
void VisualizerApp::Simula_Acionamento_TK4() { simulateRelayStates(relayTK4()); }
void VisualizerApp::Simula_Acionamento_TK9() { simulateRelayStates(relayTK9()); }

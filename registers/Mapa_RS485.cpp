/*
 * Owns the storage of the shared register table and can return it to its start state. The global
 * reset lets each entry reset itself, then sets flags and status lists in place. Nothing is
 * reallocated, so pointers into these arrays, such as those in the relay models, stay valid.
 */
#include "Mapa_RS485.h"

#include "WriteJournal.h"

std::array<Read_Registro_Dic, DEFAULT_MAX_REGISTRE> Read_Registro_RS485;
std::array<Write_Registro_Dic, DEFAULT_MAX_REGISTRE> Write_Registro_RS485;

std::array<std::atomic<bool>, REFRESH_SLOTS> Atualiza_Equipamento{
    true, true, true, true, true, true, true, true, true, true, true, true, true, true};

std::array<std::atomic<int>, 3> STATUS_SENSOR_TK3{1, 1, 1};
std::array<std::atomic<int>, 4> STATUS_SENSOR_TK4{1, 1, 1, 1};
std::array<std::atomic<int>, 9> STATUS_SENSOR_TK9{1, 1, 1, 1, 1, 1, 1, 1, 1};

std::atomic<bool> Set_Mapa_TK3{false};
std::atomic<bool> Set_Mapa_TK4{false};
std::atomic<bool> Set_Mapa_TK9{false};

void Read_Registro_Dic::resetToDefaults()
{
    // The numbers repeat the initialisers in the struct, so a changed default has to be changed in
    // both places.
    Enable = true;
    Address = 0;
    Registry = 0;
    Value = 0;
    Msg = "str";
    Sleep = 0.002;
    InterDevice = 0.5;
    Write = false;
    Time = 0.0;
    TimeOut = std::nan("");
}

void Write_Registro_Dic::resetToDefaults()
{
    // Flag goes down first, which withdraws a pending request before its address and value are
    // zeroed.
    Flag = false;
    Address = 0;
    Registry = 0;
    Value = 0;
    Msg = "str";
    Retry = 3;
}

void resetRegisterTables()
{
    for (auto &entry : Read_Registro_RS485)
        entry.resetToDefaults();
    for (auto &request : Write_Registro_RS485)
        request.resetToDefaults();
    for (auto &flag : Atualiza_Equipamento)
        flag = true;
    for (auto &s : STATUS_SENSOR_TK3)
        s = 1;
    for (auto &s : STATUS_SENSOR_TK4)
        s = 1;
    for (auto &s : STATUS_SENSOR_TK9)
        s = 1;
    Set_Mapa_TK3 = false;
    Set_Mapa_TK4 = false;
    Set_Mapa_TK9 = false;
    writeJournal().clear();
}

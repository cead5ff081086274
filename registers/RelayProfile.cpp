/*
 * Copies what a model descriptor says about its registers into the shared read and write tables,
 * which other code then works from. Each bulk function walks the descriptor's register list and
 * touches the entries named by readIndex and writeIndex, so the three models go through the same
 * code. Addresses and labels come from loadProfile, slave addresses from configureAddress, and
 * start values from loadDefaultValues, which also drops the read stamps.
 */
#include "RelayProfile.h"

#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "Mapa_RS485.h"
#include "ReadStamps.h"

namespace {

// Labels are padded by characters, not bytes: "Ventilação" counts 10.
std::size_t utf8Length(const std::string &s)
{
    std::size_t n = 0;
    for (unsigned char c : s) {
        // UTF-8 continuation bytes have the top bits 10 and are skipped. "ç" is 0xC3 0xA7: the
        // first byte counts, the second does not, so the letter adds one.
        if ((c & 0xC0) != 0x80)
            ++n;
    }
    return n;
}

std::string label(const RelayModel &m, const char *direction, const RegisterDef &r, int width)
{
    std::string text = std::string(" ") + direction + " " + m.name + " - " + r.description;
    const std::size_t target = static_cast<std::size_t>(width + r.labelExtra);
    const std::size_t length = utf8Length(text);
    // A text already at or past the target is kept whole, since the unsigned subtraction is only
    // done when the length is smaller.
    if (length < target)
        text.append(target - length, ' ');
    // The colour codes go on after the padding, so they take nothing from the visible width.
    return std::string("\x1b[") + m.colorCode + "m" + text + "\x1b[0m";
}

} // namespace

std::string readLabel(const RelayModel &m, const RegisterDef &r)
{
    return label(m, "Read", r, m.readLabelWidth);
}

std::string writeLabel(const RelayModel &m, const RegisterDef &r)
{
    return label(m, "Write", r, m.writeLabelWidth);
}

const RelayModel *findRelayModel(int model)
{
    switch (model) {
    case EQ_TK3:
        return &relayTK3();
    case EQ_TK4:
        return &relayTK4();
    case EQ_TK9:
        return &relayTK9();
    default:
        return nullptr;
    }
}

const RelayModel *const *allRelayModels()
{
    // Built at the first call and kept for the whole run, so callers may hold the returned
    // pointer.
    static const RelayModel *const models[RELAY_MODEL_COUNT] = {&relayTK3(), &relayTK4(), &relayTK9()};
    return models;
}

void loadProfile(const RelayModel &m)
{
    for (const RegisterDef &r : m.registers) {
        Read_Registro_RS485[r.readIndex].Registry = r.address;
        Read_Registro_RS485[r.readIndex].Msg = readLabel(m, r);
        Write_Registro_RS485[r.writeIndex].Registry = r.address;
        // With writeLabel false the entry keeps the Msg it already has; its register address is
        // still set.
        if (r.writeLabel)
            Write_Registro_RS485[r.writeIndex].Msg = writeLabel(m, r);
    }
}

void configureAddress(const RelayModel &m, int address)
{
    for (const RegisterDef &r : m.registers) {
        Read_Registro_RS485[r.readIndex].Address = address;
        Write_Registro_RS485[r.writeIndex].Address = address;
    }
}

void loadDefaultValues(const RelayModel &m)
{
    for (const RegisterDef &r : m.registers) {
        Read_Registro_RS485[r.readIndex].Value = r.defaultValue;
        // A default is no longer what the relay reported.
        forgetRelayReads(r.readIndex, r.readIndex);
    }
}

void setPollingEnabled(const RelayModel &m, bool enable)
{
    // Disabling reaches each entry of the slice, while enabling also needs an index below the scan
    // total.
    for (const RegisterDef &r : m.registers)
        Read_Registro_RS485[r.readIndex].Enable = enable && r.readIndex < TOTAL_SCAN_EQUIPAMENTO;
}

void setSleep(const RelayModel &m, double seconds)
{
    // A request for 90 seconds is stored as 60.
    const double kept = clampSetting(seconds, PAUSE_MIN_SECONDS, PAUSE_MAX_SECONDS, PAUSE_MIN_SECONDS);
    for (const RegisterDef &r : m.registers)
        Read_Registro_RS485[r.readIndex].Sleep = kept;
}

void setInterDevice(const RelayModel &m, double seconds)
{
    const double kept = clampSetting(seconds, PAUSE_MIN_SECONDS, PAUSE_MAX_SECONDS, PAUSE_MIN_SECONDS);
    for (const RegisterDef &r : m.registers)
        Read_Registro_RS485[r.readIndex].InterDevice = kept;
}

void setTimeOut(const RelayModel &m, double seconds)
{
    const double kept =
        clampSetting(seconds, RELAY_TIMEOUT_MIN_SECONDS, RELAY_TIMEOUT_MAX_SECONDS, DEFAULT_TIMEOUT);
    for (const RegisterDef &r : m.registers)
        Read_Registro_RS485[r.readIndex].TimeOut = kept;
}

void loadRelayProfiles()
{
    for (int i = 0; i < RELAY_MODEL_COUNT; ++i)
        loadProfile(*allRelayModels()[i]);
}

void Configura_Valores_Iniciais()
{
    Configura_Valores_Iniciais_TK3();
    Configura_Valores_Iniciais_TK4();
    Configura_Valores_Iniciais_TK9();
}

void Configura_Endereco_Equipamento()
{
    // The addresses are copied into the tables here, so a later change on the facade must be
    // applied again, as the port dialog does.
    Configura_Endereco_TK3(supervisorio_Modbus().Get_Address_TK3());
    Configura_Endereco_TK4(supervisorio_Modbus().Get_Address_TK4());
    Configura_Endereco_TK9(supervisorio_Modbus().Get_Address_TK9());
}

// Bus operations of the facade. Placeholder until the Modbus client lands:
// every operation fails the way a missing port would.
#include "Defaut_Setup.h"
#include "modbusCliente.h"

Supervisorio_Modbus::Supervisorio_Modbus(PortCommSettings &settings, Sleeper &sleeper)
    : m_settings(settings)
    , m_sleeper(sleeper)
    , m_viewAddress(settings.get().Address)
{
}

Supervisorio_Modbus::~Supervisorio_Modbus() = default;

void Supervisorio_Modbus::replaceClient(std::unique_ptr<ModbusClient>) {}
bool Supervisorio_Modbus::Open_Port_Serial() { return false; }
bool Supervisorio_Modbus::conect_Serial() { return false; }
bool Supervisorio_Modbus::Open_Port_TCP(bool) { return false; }
bool Supervisorio_Modbus::isConnected() const { return false; }
bool Supervisorio_Modbus::Test_Port_Serial(const std::string &) { return false; }
void Supervisorio_Modbus::config_Address_Read(int address, double pause)
{
    m_viewAddress = address;
    m_sleeper.sleep(pause);
}
void Supervisorio_Modbus::config_Address_Write(int address)
{
    m_viewAddress = address;
    m_sleeper.sleep(0.5);
}
std::optional<int> Supervisorio_Modbus::readHoldingRegistersSingle(int) { return std::nullopt; }
std::optional<std::vector<int>> Supervisorio_Modbus::readHoldingRegistersMultiple(int, int) { return std::nullopt; }
bool Supervisorio_Modbus::WriteSingleRegister(int, double) { return false; }
void Supervisorio_Modbus::Limpa_Buffer() {}

#include "modbusCliente.h"

ModbusClient::ModbusClient(const std::string &) {}
ModbusClient::ModbusClient(const std::string &, int) {}
ModbusClient::~ModbusClient() = default;

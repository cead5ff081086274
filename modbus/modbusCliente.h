#pragma once

// Placeholder of the Modbus client; the full client replaces this file.

#include <string>

class ModbusClient
{
public:
    explicit ModbusClient(const std::string &serialPort);
    ModbusClient(const std::string &ipAddress, int port);
    ~ModbusClient();
};

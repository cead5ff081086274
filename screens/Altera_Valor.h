/*
 * Groups write operations by relay model, each called through its class name, such as
 * Altera_Valor_TK3::TK3_Sensor_1. The classes declare no data.
 */
#pragma once

// Holders of stateless write operations (called without an instance): the
// sensor-enable mask writers and the TK3/TK4 test-temperature writers.

class Altera_Valor_TK3
{
public:
    static void TK3_Habilita_Desabilita_Sensor(bool Sensor_1, bool Sensor_2, bool Sensor_3);
    static void TK3_Sensor_1(int Value_Config = 0);
    static void TK3_Sensor_2(int Value_Config = 0);
    static void TK3_Sensor_3(int Value_Config = 0);
};

class Altera_Valor_TK4
{
public:
    // Flags left out arrive as false: a call with (true, true) passes false for sensors 3 and 4.
    // The TK3 and TK9 counterparts have no defaults, so their callers must state each sensor.
    static void TK4_Habilita_Desabilita_Sensor(bool Sensor_1 = false, bool Sensor_2 = false, bool Sensor_3 = false,
                                               bool Sensor_4 = false);
    static void TK4_Sensor_1(int Value_Config = 0);
    static void TK4_Sensor_2(int Value_Config = 0);
    static void TK4_Sensor_3(int Value_Config = 0);
    static void TK4_Sensor_4(int Value_Config = 0);
};

class Altera_Valor_TK9
{
public:
    static void TK9_Habilita_Desabilita_Sensor(bool Sensor_1, bool Sensor_2, bool Sensor_3, bool Sensor_4,
                                               bool Sensor_5, bool Sensor_6, bool Sensor_7, bool Sensor_8,
                                               bool Sensor_9);
};

#pragma once

// The bytes of a frame as the verbose log shows them: "03 06 00 09 ".

#include <cstdio>
#include <string>

#include "SimBus.h"

inline std::string hexBytes(const Bytes &bytes)
{
    std::string s;
    char b[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(b, sizeof b, "%02X ", byte);
        s += b;
    }
    return s;
}

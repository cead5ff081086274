#pragma once

#include <QString>

#include <optional>

// The Modbus TCP gateway as a user gives it, in "Port Comm" or with --tcp:
// the two read it alike, so a text one refuses the other refuses too.

// Four dot-separated decimal numbers from 0 to 255: the link reaches its
// gateway by address and takes no host names.
bool isIpv4Address(const QString &text);

// A TCP port from 1 to 65535 in ASCII digits; nothing for any other text.
std::optional<int> parseTcpPort(const QString &text);

#pragma once

#include <stdexcept>
#include <string>

// The Modbus error family. Every member carries the two texts given to its
// constructor; the text an error shows is its message.
class ModbusException : public std::exception
{
public:
    ModbusException(std::string expression, std::string message)
        : m_expression(std::move(expression))
        , m_message(std::move(message))
    {
    }

    const std::string &expression() const noexcept { return m_expression; }
    const std::string &message() const noexcept { return m_message; }
    // The pointer refers to the stored message, so it is valid only while this exception object
    // lives.
    const char *what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_expression;
    std::string m_message;
};

// The inherited constructor takes the expression first, then the message; swapped texts would
// still compile.
#define TK_MODBUS_EXCEPTION(Name)                                      \
    class Name : public ModbusException                                \
    {                                                                  \
    public:                                                            \
        using ModbusException::ModbusException;                        \
    };

TK_MODBUS_EXCEPTION(SerialPortNotOpenedException)
TK_MODBUS_EXCEPTION(ConnectionException)
TK_MODBUS_EXCEPTION(FunctionCodeNotSupportedException)
TK_MODBUS_EXCEPTION(StartingAddressInvalidException)
TK_MODBUS_EXCEPTION(QuantityInvalidException)
TK_MODBUS_EXCEPTION(CRCCheckFailedException)
TK_MODBUS_EXCEPTION(TimeoutError)
// The request was not sent: the line was not ready for it (the slave may
// still owe an earlier answer). Nothing went on the line.
TK_MODBUS_EXCEPTION(RequestNotSent)

#undef TK_MODBUS_EXCEPTION

// Frames, answer checks and error mapping of the Modbus client, driven
// through a scripted transport so every byte of every answer is chosen.
#include <QtTest>

#include <functional>
#include <typeinfo>

#include "ScriptedTransport.h"
#include "modbusCliente.h"

using Call = std::function<void(ModbusClient &)>;
// Qt Test passes table columns through QVariant, so a type used in addColumn and QFETCH must be
// declared as a metatype.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(ModbusFraming)

namespace {

// The exact member of the error family (or standard error) thrown.
QString errorType(const std::exception &e)
{
    // typeid on the reference gives the type actually thrown and matches it exactly. A cast or a
    // catch clause would accept a derived error as its base and hide a wrong mapping. A type not
    // listed comes out under its implementation-defined name, so a comparison with an expected
    // name fails.
    if (typeid(e) == typeid(FunctionCodeNotSupportedException)) return "FunctionCodeNotSupportedException";
    if (typeid(e) == typeid(StartingAddressInvalidException)) return "StartingAddressInvalidException";
    if (typeid(e) == typeid(QuantityInvalidException)) return "QuantityInvalidException";
    if (typeid(e) == typeid(CRCCheckFailedException)) return "CRCCheckFailedException";
    if (typeid(e) == typeid(SerialPortNotOpenedException)) return "SerialPortNotOpenedException";
    if (typeid(e) == typeid(TimeoutError)) return "TimeoutError";
    if (typeid(e) == typeid(RequestNotSent)) return "RequestNotSent";
    if (typeid(e) == typeid(ModbusException)) return "ModbusException";
    if (typeid(e) == typeid(std::invalid_argument)) return "invalid_argument";
    if (typeid(e) == typeid(std::runtime_error)) return "runtime_error";
    if (typeid(e) == typeid(std::overflow_error)) return "overflow_error";
    return QString::fromLatin1(typeid(e).name());
}

// "type: message" of what the call threw, or "" when it returned.
QString outcome(const Call &call, ModbusClient &client)
{
    // ModbusException derives from std::exception, so its handler must come first for message() to
    // be used. A call that returns gives a null QString, which compares equal to "".
    try {
        call(client);
    } catch (const ModbusException &e) {
        return errorType(e) + ": " + QString::fromStdString(e.message());
    } catch (const std::exception &e) {
        return errorType(e) + ": " + QString::fromUtf8(e.what());
    }
    return {};
}

// One public request of the client with the function code it puts on the line, so that a test can
// run the same checks over all of them.
struct NamedRequest {
    const char *name;
    std::uint8_t functionCode;
    Call call;
    bool isRead;
};

// Built once, on first use. The arguments are small and valid, so each call gets as far as sending
// and a failure comes from the answer.
const std::vector<NamedRequest> &allRequests()
{
    static const std::vector<NamedRequest> requests = {
        {"read_coils", 0x01, [](ModbusClient &c) { c.read_coils(0, 1); }, true},
        {"read_discreteinputs", 0x02, [](ModbusClient &c) { c.read_discreteinputs(0, 1); }, true},
        {"read_holdingregisters", 0x03, [](ModbusClient &c) { c.read_holdingregisters(0, 1); }, true},
        {"read_inputregisters", 0x04, [](ModbusClient &c) { c.read_inputregisters(0, 1); }, true},
        {"write_single_coil", 0x05, [](ModbusClient &c) { c.write_single_coil(0, true); }, false},
        {"write_single_register", 0x06, [](ModbusClient &c) { c.write_single_register(0, 1); }, false},
        {"write_multiple_coils", 0x0F, [](ModbusClient &c) { c.write_multiple_coils(0, {true}); }, false},
        {"write_multiple_registers", 0x10, [](ModbusClient &c) { c.write_multiple_registers(0, {1}); }, false},
    };
    return requests;
}

const char *formName(ModbusFraming framing) { return framing == ModbusFraming::Rtu ? "serial" : "tcp"; }

// What a scripted line of relays does wrong. Holding register r of slave u
// holds u * 1000 + r, so any answer taken for another request shows.
struct LineFault {
    // n counts answers from 0 over all slaves on the line, so a fault such as "first answer late"
    // concerns the line and not one slave. The tables fill this struct by position: {delay, 9}
    // changes the unit, {delay, 0, 4} the function.
    std::function<double(int n)> delay;  // seconds before the nth answer leaves
    // Zero means no fault, here and in the fields below, so an answer carrying unit 0 cannot be
    // scripted this way.
    int wrongUnit = 0;                   // answers carry this unit instead
    int wrongFunction = 0;               // answers carry this function instead
    // Raises the byte count along with the data: 2 gives a byte count of 4 and a frame that is
    // sound in itself but too long for the request.
    int extraData = 0;                   // data bytes more than asked
    // Added behind the CRC, so the answer itself stays valid and only what follows it is wrong.
    int trailing = 0;                    // garbage bytes after every answer
};

// The relays answer in order, one at a time, each answer leaving its delay
// after the request or after the previous answer, whichever is later, like
// a slave that queues requests while it is late. They echo diagnostics
// requests (function 8) as the serial line standard asks.
std::function<std::vector<Arrival>(const Bytes &)> relaysOnTheLine(const std::shared_ptr<ScriptLog> &log, LineFault fault)
{
    // The lambda captures by value and may be copied along with its std::function. Shared pointers
    // let all copies work on one clock and one counter.
    auto busyUntil = std::make_shared<double>(0.0);
    auto answered = std::make_shared<int>(0);
    // A plain pointer, because the log holds the returned function: capturing the shared pointer
    // would make the log own itself and never be freed. The log must therefore outlive the
    // function.
    ScriptLog *line = log.get();
    return [=](const Bytes &request) {
        // With delays of 1.5 s, a request at 0 is answered at 1.5. One sent at 1.0 finds the line
        // busy until 1.5 and is answered at 3.0, so lateness piles up.
        const double leaves = std::max(line->now, *busyUntil) + fault.delay(*answered);
        ++*answered;
        *busyUntil = leaves;
        Bytes answer;
        if (request[1] == 0x08) {
            answer.assign(request.begin(), request.end());
        } else {
            // Slave 5 asked for register 12 gives 5012. Thousands tell the slave and the rest the
            // register, so a value betrays which request it belongs to. The answer carries one
            // register, whatever quantity was asked.
            const int unit = request[0];
            const int value = unit * 1000 + (request[2] << 8 | request[3]);
            Bytes pdu{static_cast<std::uint8_t>(fault.wrongUnit ? fault.wrongUnit : unit),
                      static_cast<std::uint8_t>(fault.wrongFunction ? fault.wrongFunction : request[1]),
                      static_cast<std::uint8_t>(2 + fault.extraData), static_cast<std::uint8_t>(value >> 8),
                      static_cast<std::uint8_t>(value & 0xFF)};
            // The extra zero bytes go in before the CRC is computed, so the CRC check cannot be
            // what rejects the answer.
            pdu.resize(pdu.size() + static_cast<std::size_t>(fault.extraData), 0);
            answer = withCrc(pdu);
            answer.resize(answer.size() + static_cast<std::size_t>(fault.trailing), 0xA5);
        }
        // An arrival is timed from the moment of the request, so the absolute leaving time is
        // turned back into a distance from now.
        return std::vector<Arrival>{{leaves - line->now, answer}};
    };
}

} // namespace

// Declared out here because the macro specialises a Qt template and has to stand at global scope,
// while the struct lives in the unnamed namespace.
Q_DECLARE_METATYPE(LineFault)

class TestModbusClient : public QObject
{
    Q_OBJECT

private slots:
    void crc_matchesLibmodbus_data();
    void crc_matchesLibmodbus();
    void requestFrame_data();
    void requestFrame();
    void exceptionAnswer_data();
    void exceptionAnswer();
    void exceptionAnswer_anyCodeRaises_data();
    void exceptionAnswer_anyCodeRaises();
    void serialExceptionAnswer_endsTheReadAtOnce();
    void serialAnswer_data();
    void serialAnswer();
    void tcpAnswer_data();
    void tcpAnswer();
    void writeResult_data();
    void writeResult();
    void lateAndForeignAnswers_neverBecomeValues_data();
    void lateAndForeignAnswers_neverBecomeValues();
    void outOfStepSlave_isAskedAgainOnceItsLateAnswerHadTime();
    void silentSlave_isReadAgainWithoutAnyOtherRequest();
    void outOfStep_isPerSlave();
    void doubledAnswers_neverBecomeValues_data();
    void doubledAnswers_neverBecomeValues();
    void twoSlavesAtOneAddress_giveNoValue();
    void guardAfterAnswer_isTheSlavesTurnaroundNotTheFrames_data();
    void guardAfterAnswer_isTheSlavesTurnaroundNotTheFrames();
    void frameOfTheSlaveOnTheLine_failsTheRequestUnsent();
    void echoingLine_data();
    void echoingLine();
    void argumentLimits_data();
    void argumentLimits();
    void tcpRead100Registers_returnsAllValues();
    void tcpTransactionIdentifier_wrapsAt16Bits();
    void connect_passesSettingsAndSerialNeverReportsConnected();
    void conversions_data();
    void conversions();
    void floatBeyondSingleRange_overflows();
};

void TestModbusClient::crc_matchesLibmodbus_data()
{
    // Whole RTU request frames as libmodbus 3.1.6 wrote them to a pty: a
    // throwaway C program opened modbus_new_rtu() on one end of openpty(),
    // issued each request with a 1 ms response timeout and dumped the bytes
    // read from the other end. The last two bytes are libmodbus's CRC.
    QTest::addColumn<QString>("frame");
    // The CRC goes low byte first: 84 0A on the line is 0x0A84.
    QTest::newRow("fc3 slave 1 reg 0 (CRC 0x0A84)") << "01 03 00 00 00 01 84 0A";
    QTest::newRow("fc4 slave 1 reg 0") << "01 04 00 00 00 01 31 CA";
    QTest::newRow("fc1 slave 1 3 coils") << "01 01 00 00 00 03 7C 0B";
    QTest::newRow("fc2 slave 1 1 input") << "01 02 00 00 00 01 B9 CA";
    QTest::newRow("fc3 slave 3 reg 2") << "03 03 00 02 00 01 24 28";
    QTest::newRow("fc3 slave 5 10 regs at 100") << "05 03 00 64 00 0A 85 96";
    QTest::newRow("fc1 slave 7 375 coils at 65535") << "07 01 FF FF 01 77 7D FE";
    QTest::newRow("fc3 slave 7 125 regs at 65535") << "07 03 FF FF 00 7D 85 A9";
    QTest::newRow("fc4 slave 247 2 regs at 0x1234") << "F7 04 12 34 00 02 21 EB";
    QTest::newRow("fc6 slave 1 reg 16 value 100") << "01 06 00 10 00 64 89 E4";
    QTest::newRow("fc6 slave 5 reg 2 value 853") << "05 06 00 02 03 55 E9 41";
    QTest::newRow("fc5 slave 9 coil 7 on") << "09 05 00 07 FF 00 3C B3";
    QTest::newRow("fc3 slave 47 reg 255") << "2F 03 00 FF 00 01 B2 74";
    QTest::newRow("fc15 slave 2 3 coils") << "02 0F 00 13 00 03 01 05 8A 82";
    QTest::newRow("fc16 slave 2 2 regs") << "02 10 00 01 00 02 04 00 0A 01 02 9D 74";
}

void TestModbusClient::crc_matchesLibmodbus()
{
    QFETCH(QString, frame);
    const Bytes bytes = fromHex(frame.toStdString());
    // The CRC covers everything before its own two bytes.
    const std::size_t n = bytes.size() - 2;
    // Puts the CRC together low byte first; the shift binds tighter than the "or", so 84 0A gives
    // 0x84 | 0x0A00 = 0x0A84.
    const std::uint16_t expected = static_cast<std::uint16_t>(bytes[n] | bytes[n + 1] << 8);
    QCOMPARE(ModbusClient::calculateCRC(bytes, n), expected);
}

void TestModbusClient::requestFrame_data()
{
    QTest::addColumn<ModbusFraming>("framing");
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("frame");
    // How many bytes the whole serial answer has. A read needs five bytes around its data, so one
    // register makes 7; a write is answered with 8. The test compares this number for serial rows
    // only.
    QTest::addColumn<int>("awaited");

    const auto rtu = ModbusFraming::Rtu;
    const auto tcp = ModbusFraming::Tcp;
    QTest::newRow("serial read one holding register at 0")
        << rtu << Call([](ModbusClient &c) { c.read_holdingregisters(0, 1); }) << "01 03 00 00 00 01 84 0A" << 7;
    QTest::newRow("serial write 100 to register 16")
        << rtu << Call([](ModbusClient &c) { c.write_single_register(16, 100); }) << "01 06 00 10 00 64 89 E4" << 8;
    QTest::newRow("tcp read one holding register at 0")
        << tcp << Call([](ModbusClient &c) { c.read_holdingregisters(0, 1); }) << "00 01 00 00 00 06 01 03 00 00 00 01"
        << 7;
    // The same requests libmodbus builds (frames of the CRC table).
    QTest::newRow("serial read 30 coils of slave 5 like libmodbus")
        << rtu << Call([](ModbusClient &c) { c.unitidentifier(5); c.read_coils(100, 30); }) << "05 01 00 64 00 1E FC 59"
        << 9;
    QTest::newRow("serial read inputs of slave 247 like libmodbus")
        << rtu << Call([](ModbusClient &c) { c.unitidentifier(247); c.read_discreteinputs(0x1234, 2); })
        << "F7 02 12 34 00 02 A9 EB" << 6;
    QTest::newRow("serial read input register of slave 3 like libmodbus")
        << rtu << Call([](ModbusClient &c) { c.unitidentifier(3); c.read_inputregisters(2, 1); })
        << "03 04 00 02 00 01 91 E8" << 7;
    // Start and quantity are checked apart, so a range running past register 65535 is still sent.
    // The answer would be 125 * 2 + 5 = 255 bytes.
    QTest::newRow("serial 125 registers at 65535 like libmodbus")
        << rtu << Call([](ModbusClient &c) { c.unitidentifier(7); c.read_holdingregisters(65535, 125); })
        << "07 03 FF FF 00 7D 85 A9" << 255;
    QTest::newRow("serial coil on like libmodbus")
        << rtu << Call([](ModbusClient &c) { c.unitidentifier(9); c.write_single_coil(7, true); })
        << "09 05 00 07 FF 00 3C B3" << 8;
    // The first coil goes into the lowest bit: on, off, on is binary 101, sent as 05.
    QTest::newRow("serial write three coils like libmodbus")
        << rtu << Call([](ModbusClient &c) { c.unitidentifier(2); c.write_multiple_coils(19, {true, false, true}); })
        << "02 0F 00 13 00 03 01 05 8A 82" << 8;
    QTest::newRow("serial write two registers like libmodbus")
        << rtu << Call([](ModbusClient &c) { c.unitidentifier(2); c.write_multiple_registers(1, {0x000A, 0x0102}); })
        << "02 10 00 01 00 02 04 00 0A 01 02 9D 74" << 8;
    // Eight coils fill one data byte exactly; this row and the next pin the rounding at that edge,
    // 6 bytes against 7.
    QTest::newRow("read 8 coils awaits 6 serial bytes")
        << rtu << Call([](ModbusClient &c) { c.read_coils(0, 8); }) << "01 01 00 00 00 08 3D CC" << 6;
    QTest::newRow("read 9 coils awaits 7 serial bytes")
        << rtu << Call([](ModbusClient &c) { c.read_coils(0, 9); }) << "01 01 00 00 00 09 FC 0C" << 7;
    // 70000 is 0x11170; the top digit does not fit into 16 bits and is dropped, which leaves 11
    // 70. No error is raised.
    QTest::newRow("value 70000 goes as its low 16 bits")
        << tcp << Call([](ModbusClient &c) { c.write_single_register(2, 70000); }) << "00 01 00 00 00 06 01 06 00 02 11 70"
        << 8;
    QTest::newRow("value -1 goes as FF FF")
        << tcp << Call([](ModbusClient &c) { c.write_single_register(2, -1); }) << "00 01 00 00 00 06 01 06 00 02 FF FF"
        << 8;
    // The length 0B counts what follows it: unit, function, two bytes each of address and
    // quantity, the byte count and four data bytes, 11 in all.
    QTest::newRow("registers above 16 bits and negative go as low 16 bits")
        << tcp << Call([](ModbusClient &c) { c.write_multiple_registers(0, {70000, -2}); })
        << "00 01 00 00 00 0B 01 10 00 00 00 02 04 11 70 FF FE" << 8;
    QTest::newRow("coil off sends 00 00")
        << tcp << Call([](ModbusClient &c) { c.write_single_coil(7, false); }) << "00 01 00 00 00 06 01 05 00 07 00 00"
        << 8;
    QTest::newRow("coils true false true pack into 05")
        << tcp << Call([](ModbusClient &c) { c.write_multiple_coils(0, {true, false, true}); })
        << "00 01 00 00 00 08 01 0F 00 00 00 03 01 05" << 8;
    // The quantity goes out as 0, yet the byte count is 1 with a zero byte behind it.
    QTest::newRow("no coils send one zero byte")
        << tcp << Call([](ModbusClient &c) { c.write_multiple_coils(0, {}); }) << "00 01 00 00 00 08 01 0F 00 00 00 00 01 00"
        << 8;
    // Eight coils fill the first byte as FF and the ninth takes the lowest bit of the second, 01.
    QTest::newRow("nine coils need two bytes")
        << tcp << Call([](ModbusClient &c) { c.write_multiple_coils(0, std::vector<bool>(9, true)); })
        << "00 01 00 00 00 09 01 0F 00 00 00 09 02 FF 01" << 8;
    QTest::newRow("two registers over tcp give length 11")
        << tcp << Call([](ModbusClient &c) { c.write_multiple_registers(1, {10, 258}); })
        << "00 01 00 00 00 0B 01 10 00 01 00 02 04 00 0A 01 02" << 8;
    // Unit 47 is 2F, the seventh byte. Over TCP it stands in the header, and no CRC follows the
    // request.
    QTest::newRow("tcp unit identifier goes in the header")
        << tcp << Call([](ModbusClient &c) { c.unitidentifier(47); c.read_inputregisters(255, 2); })
        << "00 01 00 00 00 06 2F 04 00 FF 00 02" << 9;
}

void TestModbusClient::requestFrame()
{
    QFETCH(ModbusFraming, framing);
    QFETCH(Call, call);
    QFETCH(QString, frame);
    QFETCH(int, awaited);

    auto log = std::make_shared<ScriptLog>();
    // On a line the client already knows, no read goes out ahead of a serial write to learn
    // whether the line echoes; otherwise the one frame expected below would be two.
    auto client = scriptedClientOnKnownLine(log, framing);
    outcome(call, *client);  // no answer scripted: only the frame matters here
    QCOMPARE(log->sent.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(ScriptedTransport::hex(log->sent[0])), frame);
    if (framing == ModbusFraming::Rtu) {
        // A read's first bytes may still turn out to be the echo of the
        // request: the client asks for no more than either would need.
        const std::size_t echo = log->sent[0][1] <= 0x04 ? log->sent[0].size() : std::size_t(awaited);
        QCOMPARE(log->awaited[0], std::min(std::size_t(awaited), echo));
        // Whatever waited on the line is dropped before the request goes.
        QCOMPARE(log->events.front(), std::string("flush"));
    }
}

void TestModbusClient::exceptionAnswer_data()
{
    QTest::addColumn<ModbusFraming>("framing");
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("functionCode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");

    // Each request gets five rows per framing, which shows that the error mapping depends on the
    // function only for the message and never for the type.
    for (ModbusFraming framing : {ModbusFraming::Rtu, ModbusFraming::Tcp}) {
        for (const NamedRequest &r : allRequests()) {
            QString address = "Starting address invalid or starting address + quantity invalid";
            QString value = "quantity invalid";
            // The two single writes have their own texts for codes 2 and 3; the other six requests
            // share the texts above.
            if (r.functionCode == 0x05) {
                address = "Address invalid";
                value = "Value invalid";
            } else if (r.functionCode == 0x06) {
                address = "Register address invalid";
                value = "Invalid Register Value";
            }
            const QStringList expected = {
                "FunctionCodeNotSupportedException: Function code not supported by master",
                "StartingAddressInvalidException: " + address,
                "QuantityInvalidException: " + value,
                "ModbusException: error reading",
            };
            for (int code = 1; code <= 4; ++code) {
                // The part before the first colon is the error's type, used to keep the row name
                // short while the column holds the full text.
                QTest::addRow("%s %s exception %d -> %s", formName(framing), r.name, code,
                              qPrintable(expected[code - 1].section(':', 0, 0)))
                    << framing << r.call << int(r.functionCode) << code << expected[code - 1];
            }
            // Codes beyond the four of their own raise the family's base
            // type, named with their standard meaning.
            QTest::addRow("%s %s exception 5 -> ModbusException", formName(framing), r.name)
                << framing << r.call << int(r.functionCode) << 5
                << QString("ModbusException: Modbus exception 5: acknowledge");
        }
    }
}

void TestModbusClient::exceptionAnswer()
{
    QFETCH(ModbusFraming, framing);
    QFETCH(Call, call);
    QFETCH(int, functionCode);
    QFETCH(int, code);
    QFETCH(QString, expected);

    auto log = std::make_shared<ScriptLog>();
    // An exception answer repeats the function with its high bit set, so 0x03 becomes 0x83,
    // followed by one byte of code.
    const Bytes pdu{static_cast<std::uint8_t>(functionCode | 0x80), static_cast<std::uint8_t>(code)};
    if (framing == ModbusFraming::Rtu)
        log->answers.push_back(withCrc({1, pdu[0], pdu[1]}));
    else
        log->answers.push_back(withMbap(1, 1, pdu));
    // The known line lets a write go out as the first request, so the one queued answer meets the
    // request under test and not a read sent ahead of it.
    auto client = scriptedClientOnKnownLine(log, framing);
    QCOMPARE(outcome(call, *client), expected);
}

void TestModbusClient::exceptionAnswer_anyCodeRaises_data()
{
    QTest::addColumn<ModbusFraming>("framing");
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");

    const QString base = "ModbusException: Modbus exception ";
    // Codes whose messages are alike for reads and writes. The leading number is part of the
    // expected text, also for the codes without a known meaning.
    const struct {
        int code;
        const char *text;
    } codes[] = {
        {5, "5: acknowledge"},
        {6, "6: server device busy"},
        {7, "7: negative acknowledge"},
        {8, "8: memory parity error"},
        {10, "10: gateway path unavailable"},
        {11, "11: gateway target device failed to respond"},
        {0, "0: unknown exception code"},
        {9, "9: unknown exception code"},
        {12, "12: unknown exception code"},
        {255, "255: unknown exception code"},
    };
    for (ModbusFraming framing : {ModbusFraming::Rtu, ModbusFraming::Tcp}) {
        for (bool write : {false, true}) {
            const char *request = write ? "write_single_register" : "read_holdingregisters";
            QTest::addRow("%s %s exception 1", formName(framing), request)
                << framing << write << 1 << "FunctionCodeNotSupportedException: Function code not supported by master";
            QTest::addRow("%s %s exception 2", formName(framing), request)
                << framing << write << 2
                << (write ? "StartingAddressInvalidException: Register address invalid"
                          : "StartingAddressInvalidException: Starting address invalid or starting address + quantity invalid");
            QTest::addRow("%s %s exception 3", formName(framing), request)
                << framing << write << 3
                << (write ? "QuantityInvalidException: Invalid Register Value" : "QuantityInvalidException: quantity invalid");
            QTest::addRow("%s %s exception 4", formName(framing), request)
                << framing << write << 4 << "ModbusException: error reading";
            for (const auto &c : codes) {
                QTest::addRow("%s %s exception %d", formName(framing), request, c.code)
                    << framing << write << c.code << base + c.text;
            }
        }
    }
}

// Every exception answer is an error, whatever its code: a refused write is
// never a write done, a refused read never a value.
void TestModbusClient::exceptionAnswer_anyCodeRaises()
{
    QFETCH(ModbusFraming, framing);
    QFETCH(bool, write);
    QFETCH(int, code);
    QFETCH(QString, expected);

    auto log = std::make_shared<ScriptLog>();
    // 0x86 refuses function 0x06 and 0x83 refuses 0x03, matching the two calls chosen below.
    const std::uint8_t function = write ? 0x86 : 0x83;
    if (framing == ModbusFraming::Rtu)
        log->answers.push_back(withCrc({1, function, static_cast<std::uint8_t>(code)}));
    else
        log->answers.push_back(withMbap(1, 1, {function, static_cast<std::uint8_t>(code)}));
    auto client = scriptedClientOnKnownLine(log, framing);
    const Call call = write ? Call([](ModbusClient &c) { c.write_single_register(16, 100); })
                            : Call([](ModbusClient &c) { c.read_holdingregisters(16, 1); });
    QCOMPARE(outcome(call, *client), expected);
}

void TestModbusClient::serialExceptionAnswer_endsTheReadAtOnce()
{
    auto log = std::make_shared<ScriptLog>();
    // The limit is far above the 0.1 s checked below. A good answer would have 7 bytes and the
    // exception has 5, so a client that waited for the full 7 would use up all 3 s.
    log->lastSettings.timeout = 3.0;
    // The exception answer is in 10 ms after the request; nothing follows it.
    log->slave = [](const Bytes &) { return std::vector<Arrival>{{0.010, withCrc({1, 0x83, 0x02})}}; };
    auto client = scriptedClient(log, ModbusFraming::Rtu);
    QCOMPARE(outcome([](ModbusClient &c) { c.read_holdingregisters(0, 1); }, *client),
             QString("StartingAddressInvalidException: Starting address invalid or starting address + quantity invalid"));
    // In at 10 ms, then only the short guard that no second frame follows.
    QVERIFY2(log->now < 0.1, qPrintable(QString::number(log->now)));
    // A well-formed exception answer leaves the slave in step: the next
    // request goes out without a resynchronisation.
    outcome([](ModbusClient &c) { c.read_holdingregisters(0, 1); }, *client);
    // A second frame shows the request was not held back. It meets the same refusal, which the
    // test ignores.
    QCOMPARE(log->sent.size(), std::size_t(2));
    QCOMPARE(log->sent[1][1], std::uint8_t(0x03));
}

void TestModbusClient::serialAnswer_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");

    // 0x1234 is 4660, the value expected from the intact answer. The altered copies below change
    // one CRC bit each, in byte 5 (low) and byte 6 (high), so both halves must be compared.
    const Bytes good = withCrc({0x01, 0x03, 0x02, 0x12, 0x34});
    Bytes lowAltered = good;
    lowAltered[5] ^= 0x01;
    Bytes highAltered = good;
    highAltered[6] ^= 0x80;
    const auto hex = [](const Bytes &b) { return QString::fromStdString(ScriptedTransport::hex(b)); };

    QTest::newRow("complete answer gives the register") << hex(good) << "value 4660";
    // Four of the seven bytes arrive and are valid as far as they go; a partial answer counts as a
    // timeout and not as a CRC error.
    QTest::newRow("short answer times out") << "01 03 02 12" << "TimeoutError: Read timeout Exception";
    QTest::newRow("silence times out") << "" << "TimeoutError: Read timeout Exception";
    QTest::newRow("altered CRC low byte fails the CRC check") << hex(lowAltered) << "CRCCheckFailedException: CRC check failed";
    QTest::newRow("altered CRC high byte fails the CRC check") << hex(highAltered) << "CRCCheckFailedException: CRC check failed";
    // Another slave's frame is passed over; the slave asked never answers.
    QTest::newRow("answer from another unit is no answer")
        << hex(withCrc({0x07, 0x03, 0x02, 0x00, 0x05})) << "TimeoutError: Read timeout Exception";
    // The right answer does follow, but the 7 bytes ahead of it show the line is out of order, so
    // its value is not used.
    QTest::newRow("answer behind another unit's frame fails the exchange")
        << hex(withCrc({0x07, 0x03, 0x02, 0x00, 0x05})) + " " + hex(good)
        << "ModbusException: Answer came behind 7 bytes that were no answer to the request";
    QTest::newRow("answer behind a noise byte fails the exchange")
        << "FF " + hex(good) << "ModbusException: Answer came behind 1 bytes that were no answer to the request";
    // Unit and CRC are right, so only the function code gives this answer away: 4 where 3 was
    // asked.
    QTest::newRow("answer to another function is refused")
        << hex(withCrc({0x01, 0x04, 0x02, 0x00, 0x05}))
        << "ModbusException: Answer with function code 4 to a request with function code 3";
    QTest::newRow("answer with more data than asked is refused")
        << hex(withCrc({0x01, 0x03, 0x04, 0x00, 0x05, 0x00, 0x06}))
        << "ModbusException: Answer with byte count 4 to a request for 2 bytes";
    // A well-formed frame of five bytes without data. It is shorter than the answer awaited, yet
    // it must be recognised as an answer and refused, not waited on until the limit.
    QTest::newRow("answer with less data than asked is refused")
        << hex(withCrc({0x01, 0x03, 0x00})) << "ModbusException: Answer with byte count 0 to a request for 2 bytes";
    // The value may be right, but the line carried more than one answer:
    // the exchange cannot be trusted.
    QTest::newRow("bytes after the answer fail it")
        << hex(good) + " 55 AA 01" << "ModbusException: Answer followed by 3 more bytes";
    // The second copy is a valid frame of 7 bytes, and even an identical one spoils the exchange.
    QTest::newRow("a second answer after the answer fails it")
        << hex(good) + " " + hex(good) << "ModbusException: Answer followed by 7 more bytes";
    // The frame has the length of an exception answer, but 00 00 is not its CRC, so code 2 must
    // not be reported.
    QTest::newRow("exception answer with a bad CRC fails the CRC check")
        << "01 83 02 00 00" << "CRCCheckFailedException: CRC check failed";
    QTest::newRow("exception answer from another unit is no answer")
        << hex(withCrc({0x02, 0x83, 0x02})) << "TimeoutError: Read timeout Exception";
    // 132 is 0x84, a refusal of function 4. It says nothing about the request for function 3 and
    // must not be mapped to an address error.
    QTest::newRow("exception answer of another function is refused")
        << hex(withCrc({0x01, 0x84, 0x02})) << "ModbusException: Answer with function code 132 to a request with function code 3";
    QTest::newRow("exception answer cut short times out") << "01 83 02 C0" << "TimeoutError: Read timeout Exception";
}

void TestModbusClient::serialAnswer()
{
    QFETCH(QString, answer);
    QFETCH(QString, expected);

    auto log = std::make_shared<ScriptLog>();
    log->answers.push_back(fromHex(answer.toStdString()));
    auto client = scriptedClient(log, ModbusFraming::Rtu);
    int value = -1;
    // at(0) throws if the client returns no register, so an empty result shows up as an error and
    // cannot pass as a value.
    const QString error = outcome([&](ModbusClient &c) { value = c.read_holdingregisters(0, 1).at(0); }, *client);
    QCOMPARE(error.isEmpty() ? QString("value %1").arg(value) : error, expected);
}

void TestModbusClient::tcpAnswer_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");

    // Length 5 counts unit, function, byte count and two data bytes. There is no CRC over TCP; the
    // transaction number ties the answer to its request.
    QTest::newRow("answer of the request's transaction gives the register") << "00 01 00 00 00 05 01 03 02 12 34" << "value 4660";
    // Transaction 2 while 1 is awaited: the frame is passed over and the read runs out of time.
    // Over TCP that is a plain runtime_error with a capital T in the text, not the TimeoutError of
    // the serial side.
    QTest::newRow("answer of another transaction is never taken")
        << "00 02 00 00 00 05 01 03 02 12 34" << "runtime_error: Read Timeout";
    QTest::newRow("answer from another unit is refused")
        << "00 01 00 00 00 05 07 03 02 12 34" << "ModbusException: Answer from unit 7 to a request for unit 1";
    QTest::newRow("answer to another function is refused")
        << "00 01 00 00 00 05 01 04 02 12 34" << "ModbusException: Answer with function code 4 to a request with function code 3";
    // Length and byte count agree with each other here, so only the comparison with the requested
    // quantity can refuse it.
    QTest::newRow("byte count other than asked is refused")
        << "00 01 00 00 00 07 01 03 04 12 34 56 78" << "ModbusException: Answer with byte count 4 to a request for 2 bytes";
    // Length 4 leaves a single data byte after unit, function and byte count, while the byte count
    // claims 2. Trusting the count would read past the frame.
    QTest::newRow("byte count that the frame does not carry is refused")
        << "00 01 00 00 00 04 01 03 02 12" << "ModbusException: Answer carries 1 data bytes where its byte count says 2";
    // The function and its code are all an exception answer may hold; length 4 means one byte
    // more, so even its code is not used.
    QTest::newRow("exception answer with extra bytes is refused")
        << "00 01 00 00 00 04 01 83 02 00" << "ModbusException: Exception answer of 3 bytes";
}

void TestModbusClient::tcpAnswer()
{
    QFETCH(QString, answer);
    QFETCH(QString, expected);

    auto log = std::make_shared<ScriptLog>();
    log->answers.push_back(fromHex(answer.toStdString()));
    auto client = scriptedClient(log, ModbusFraming::Tcp);
    int value = -1;
    const QString error = outcome([&](ModbusClient &c) { value = c.read_holdingregisters(0, 1).at(0); }, *client);
    QCOMPARE(error.isEmpty() ? QString("value %1").arg(value) : error, expected);
}

void TestModbusClient::writeResult_data()
{
    QTest::addColumn<ModbusFraming>("framing");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");  // empty: the write is done

    const auto hex = [](const Bytes &b) { return QString::fromStdString(ScriptedTransport::hex(b)); };
    // The answer to a single write repeats the request byte for byte: register 16 is 00 10 and
    // value 100 is 00 64.
    QTest::newRow("serial echo from the addressed unit is done") << ModbusFraming::Rtu << "01 06 00 10 00 64 89 E4" << "";
    QTest::newRow("serial echo from another unit is no answer")
        << ModbusFraming::Rtu << hex(withCrc({0x02, 0x06, 0x00, 0x10, 0x00, 0x64}))
        << "TimeoutError: Read timeout Exception";
    // A valid frame for register 17 instead of 16. Taking it would report a write as done that
    // went elsewhere.
    QTest::newRow("serial echo of another address is refused")
        << ModbusFraming::Rtu << hex(withCrc({0x01, 0x06, 0x00, 0x11, 0x00, 0x64}))
        << "ModbusException: Write answer does not echo the request";
    QTest::newRow("serial echo of another value is refused")
        << ModbusFraming::Rtu << hex(withCrc({0x01, 0x06, 0x00, 0x10, 0x00, 0x65}))
        << "ModbusException: Write answer does not echo the request";
    QTest::newRow("tcp echo is done") << ModbusFraming::Tcp << "00 01 00 00 00 06 01 06 00 10 00 64" << "";
    QTest::newRow("tcp echo of another value is refused")
        << ModbusFraming::Tcp << "00 01 00 00 00 06 01 06 00 10 00 65"
        << "ModbusException: Write answer does not echo the request";
    QTest::newRow("tcp answer of another function is refused")
        << ModbusFraming::Tcp << "00 01 00 00 00 03 01 03 00"
        << "ModbusException: Answer with function code 3 to a request with function code 6";
    // 0x86 refuses the write and 0B is code 11, so the gateway answered although the device behind
    // it did not.
    QTest::newRow("tcp gateway refusal is a failed write")
        << ModbusFraming::Tcp << "00 01 00 00 00 03 01 86 0B"
        << "ModbusException: Modbus exception 11: gateway target device failed to respond";
}

void TestModbusClient::writeResult()
{
    QFETCH(ModbusFraming, framing);
    QFETCH(QString, answer);
    QFETCH(QString, expected);

    auto log = std::make_shared<ScriptLog>();
    log->answers.push_back(fromHex(answer.toStdString()));
    auto client = scriptedClientOnKnownLine(log, framing);
    bool done = false;
    const QString error = outcome([&](ModbusClient &c) { done = c.write_single_register(16, 100); }, *client);
    QCOMPARE(error, expected);
    // Checks the return value apart from the error: a write that returned false without throwing
    // would leave the error empty and be caught only here.
    QCOMPARE(done, expected.isEmpty());
}

void TestModbusClient::lateAndForeignAnswers_neverBecomeValues_data()
{
    QTest::addColumn<double>("limit");
    QTest::addColumn<LineFault>("fault");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("leastGood");  // reads that must come back right
    QTest::addColumn<int>("mostGood");

    // The inner lambda takes the number by value, since the outer call has ended long before the
    // delay is asked for.
    const auto always = [](double seconds) { return [seconds](int) { return seconds; }; };
    // Each answer leaves after the limit and late ones queue up behind one another, so no read may
    // succeed; with both bounds at 0, a single accepted value fails the row.
    QTest::newRow("every answer 3.5 s late, limit 1 s") << 1.0 << LineFault{always(3.5)} << 24 << 0 << 0;
    QTest::newRow("every answer 1.5 s late, limit 0.2 s") << 0.2 << LineFault{always(1.5)} << 35 << 0 << 0;
    // Late but within the limit: all 24 reads must succeed, which keeps the client from passing
    // the other rows by refusing everything.
    QTest::newRow("every answer 0.5 s late, limit 1 s") << 1.0 << LineFault{always(0.5)} << 24 << 24 << 24;
    // The first read must fail, hence at most 23 good ones. Up to four more may fail while the
    // line recovers.
    QTest::newRow("first answer 3 s late, then on time") << 1.0 << LineFault{[](int n) { return n == 0 ? 3.0 : 0.01; }}
                                                        << 24 << 19 << 23;
    QTest::newRow("every third answer 1.5 s late, limit 1 s")
        << 1.0 << LineFault{[](int n) { return n % 3 == 0 ? 1.5 : 0.02; }} << 60 << 1 << 59;
    // Delays on both sides of the 1 s limit, among them 0.99 and 1.01, repeat every nine answers.
    // The bounds only ask that some reads succeed and some fail; the point is that none is wrong.
    QTest::newRow("late answers chained, delays around the limit")
        << 1.0 << LineFault{[](int n) { return std::vector<double>{0.3, 1.7, 0.9, 2.5, 0.1, 1.1, 0.05, 0.99, 1.01}[n % 9]; }}
        << 300 << 1 << 299;
    QTest::newRow("answers from another slave") << 1.0 << LineFault{always(0.01), 9} << 24 << 0 << 0;
    QTest::newRow("answers to another function") << 1.0 << LineFault{always(0.01), 0, 4} << 24 << 0 << 0;
    QTest::newRow("answers with more data than asked") << 1.0 << LineFault{always(0.01), 0, 0, 2} << 24 << 0 << 0;
    QTest::newRow("garbage after every answer") << 1.0 << LineFault{always(0.01), 0, 0, 0, 3} << 24 << 0 << 0;
    // Seven bytes is just the length of a one-register answer, so the garbage could pass for a
    // frame by its size alone.
    QTest::newRow("garbage after every late answer") << 0.2 << LineFault{always(0.5), 0, 0, 0, 7} << 24 << 0 << 0;
}

// Three relays on one line in virtual time, read one register at a time as
// the serial cycle does. Whatever the line does wrong, a read gives the
// register asked for or fails; it never gives another register's value.
void TestModbusClient::lateAndForeignAnswers_neverBecomeValues()
{
    QFETCH(double, limit);
    QFETCH(LineFault, fault);
    QFETCH(int, requests);
    QFETCH(int, leastGood);
    QFETCH(int, mostGood);

    auto log = std::make_shared<ScriptLog>();
    // The transport and the client each hold the limit; both are set, as no connect hands it over
    // in this test.
    log->lastSettings.timeout = limit;
    log->slave = relaysOnTheLine(log, fault);
    auto client = scriptedClient(log, ModbusFraming::Rtu);
    client->timeout(limit);

    int good = 0;
    int wrong = 0;
    int failed = 0;
    for (int k = 0; k < requests; ++k) {
        // Slave and register change with each read, and a pair comes back only after 120 reads. An
        // answer left over from a recent request therefore has a value other than the one expected
        // now.
        const int unit = std::vector<int>{3, 5, 7}[k % 3];
        const int reg = k % 40;
        client->unitidentifier(unit);
        const double t0 = log->now;
        try {
            const int value = client->read_holdingregisters(static_cast<unsigned int>(reg), 1).at(0);
            // Setting TK_TRACE in the environment prints each read with its start and end in
            // virtual time, to follow a row that fails.
            if (qEnvironmentVariableIsSet("TK_TRACE"))
                qDebug() << k << unit << reg << t0 << log->now << "value" << value;
            if (value == unit * 1000 + reg)
                ++good;
            else
                ++wrong;
        } catch (const std::exception &e) {
            if (qEnvironmentVariableIsSet("TK_TRACE"))
                qDebug() << k << unit << reg << t0 << log->now << e.what();
            ++failed;
        }
    }
    // The check that matters: a failed read is acceptable, a value of another register is not.
    QCOMPARE(wrong, 0);
    QCOMPARE(good + failed, requests);
    QVERIFY2(good >= leastGood && good <= mostGood, qPrintable(QString("%1 good reads").arg(good)));
}

// The relays on the line answer in order; a late answer has had time to come
// once the read limit and a second more have passed since the failed
// request. Nothing but reads goes on the line for it: relays need not know
// any other function.
void TestModbusClient::outOfStepSlave_isAskedAgainOnceItsLateAnswerHadTime()
{
    auto log = std::make_shared<ScriptLog>();
    log->lastSettings.timeout = 1.0;
    // The first answer leaves at 1.5 s, half a second after the read gave up at 1.0.
    log->slave = relaysOnTheLine(log, LineFault{[](int n) { return n == 0 ? 1.5 : 0.01; }});
    auto client = scriptedClient(log, ModbusFraming::Rtu);
    client->timeout(1.0);
    client->unitidentifier(3);

    QCOMPARE(outcome([](ModbusClient &c) { c.read_holdingregisters(2, 1); }, *client),
             QString("TimeoutError: Read timeout Exception"));
    // 3004 is slave 3, register 4. Had the late answer been taken, the value would be 3002.
    QCOMPARE(client->read_holdingregisters(4, 1), std::vector<std::uint16_t>({3004}));
    QCOMPARE(log->sent.size(), std::size_t(2));
    QCOMPARE(log->sent[1], withCrc({3, 3, 0, 4, 0, 1}));
    // The late answer came in the wait and was set aside as one out of turn.
    QCOMPARE(client->secondAnswers(3), 1ul);
    // The earliest time for the second request: the limit of 1 s and one second more after the
    // first, which went out at 0.
    QVERIFY2(log->now >= 2.0, qPrintable(QString::number(log->now)));
    // In step again: the next request goes straight out.
    const double before = log->now;
    QCOMPARE(client->read_holdingregisters(5, 1), std::vector<std::uint16_t>({3005}));
    QVERIFY(log->now - before < 0.1);
}

// A silent relay, or one that ignores every function but reads: its answer
// may still come, so it is asked again only once an owed answer would have
// come (the read limit and four seconds); requests before then are not
// sent. Only reads ever go on the line for it, and the first answer brings
// it back.
void TestModbusClient::silentSlave_isReadAgainWithoutAnyOtherRequest()
{
    auto log = std::make_shared<ScriptLog>();
    log->lastSettings.timeout = 1.0;
    bool silent = true;
    const auto relays = relaysOnTheLine(log, LineFault{[](int) { return 0.01; }});
    // Captures the flag by reference, so the relay can be woken in the middle of the test. Any
    // function but 0x03 would stay unanswered even then.
    log->slave = [&](const Bytes &request) {
        return silent || request[1] != 0x03 ? std::vector<Arrival>{} : relays(request);
    };
    auto client = scriptedClient(log, ModbusFraming::Rtu);
    client->timeout(1.0);
    const Call read = [](ModbusClient &c) { c.read_holdingregisters(8, 1); };

    QCOMPARE(outcome(read, *client), QString("TimeoutError: Read timeout Exception"));
    // Still at most a few seconds after the first request, so the client refuses to send; the
    // count below confirms that nothing reached the line.
    QCOMPARE(outcome(read, *client), QString("RequestNotSent: Slave 1 may still be answering an earlier request"));
    QCOMPARE(log->sent.size(), std::size_t(1));
    // The first request went out at 0, so at 1 + 4 = 5 s an owed answer would have come and the
    // slave may be asked again.
    log->now = 5.0;
    QCOMPARE(outcome(read, *client), QString("TimeoutError: Read timeout Exception"));
    QCOMPARE(log->sent.size(), std::size_t(2));
    silent = false;
    // The second request went out at 5 s and went unanswered too; its own five seconds end at 10,
    // so at 11 the way is free.
    log->now = 11.0;
    QCOMPARE(client->read_holdingregisters(8, 1), std::vector<std::uint16_t>({1008}));
    QCOMPARE(log->sent.size(), std::size_t(3));
    for (const Bytes &frame : log->sent)
        QCOMPARE(frame, withCrc({1, 3, 0, 8, 0, 1}));
}

void TestModbusClient::outOfStep_isPerSlave()
{
    auto log = std::make_shared<ScriptLog>();
    log->lastSettings.timeout = 1.0;
    // One entry for each request in order: nullopt leaves the first unanswered, then slave 5 and
    // slave 3 reply.
    log->answers = {std::nullopt, withCrc({5, 3, 2, 0, 5}), withCrc({3, 3, 2, 0, 3})};
    auto client = scriptedClient(log, ModbusFraming::Rtu);
    client->timeout(1.0);
    client->unitidentifier(3);
    QCOMPARE(outcome([](ModbusClient &c) { c.read_holdingregisters(0, 1); }, *client),
             QString("TimeoutError: Read timeout Exception"));
    // Another slave is asked at once...
    client->unitidentifier(5);
    QCOMPARE(client->read_holdingregisters(0, 1), std::vector<std::uint16_t>({5}));
    // The first read used up its limit of 1 s; less than 0.1 s more shows that slave 5 did not
    // have to wait for slave 3.
    QVERIFY(log->now < 1.1);
    // ...the silent one only once its owed answer would have come.
    log->now = 4.5;
    client->unitidentifier(3);
    QCOMPARE(client->read_holdingregisters(0, 1), std::vector<std::uint16_t>({3}));
    QCOMPARE(log->sent.size(), std::size_t(3));
    QVERIFY(log->now >= 5.0);
}

void TestModbusClient::doubledAnswers_neverBecomeValues_data()
{
    QTest::addColumn<double>("gap");
    // From a copy that follows without a pause to one that comes long after the next request has
    // gone out, so it lands in each phase of an exchange.
    for (double gap : {0.0, 0.0005, 0.003, 0.010, 0.030, 0.100, 0.400})
        QTest::addRow("second copy %g ms after the answer", gap * 1000) << gap;
}

// A repeater or a bad converter sends every answer twice. Read one register
// at a time as the serial cycle does (with its 2 ms pause before each
// read): the copy, whenever it comes, is never the next register's value.
void TestModbusClient::doubledAnswers_neverBecomeValues()
{
    QFETCH(double, gap);
    auto log = std::make_shared<ScriptLog>();
    log->lastSettings.timeout = 1.0;
    const auto relays = relaysOnTheLine(log, LineFault{[](int) { return 0.001; }});
    log->slave = [&](const Bytes &request) {
        std::vector<Arrival> arrivals = relays(request);
        // The copy is the same bytes, so its CRC, unit and function are all valid; only when and
        // how often it comes tells it from an answer.
        arrivals.push_back({arrivals.front().after + gap, arrivals.front().bytes});
        return arrivals;
    };
    auto client = scriptedClient(log, ModbusFraming::Rtu);
    client->timeout(1.0);
    int good = 0;
    int wrong = 0;
    for (int k = 0; k < 300; ++k) {
        // The slave changes only every 20 reads. Within such a run the copy of one answer fits the
        // next request in unit, function and length, so accepting it would show only in the value.
        const int unit = std::vector<int>{3, 5, 7}[(k / 20) % 3];
        const int reg = k % 40;
        client->unitidentifier(unit);
        log->now += 0.002;
        try {
            const int value = client->read_holdingregisters(static_cast<unsigned int>(reg), 1).at(0);
            (value == unit * 1000 + reg ? good : wrong) += 1;
        } catch (const std::exception &) {
        }
    }
    QCOMPARE(wrong, 0);
    // Shows that the copies did arrive and were noticed; without it the test could pass with no
    // doubled answer ever seen.
    QVERIFY(client->secondAnswers(3) + client->secondAnswers(5) + client->secondAnswers(7) > 0);
}

// Two relays set to one address: the second answers right after the first.
// Neither answer is taken, and the slave's second answers add up.
void TestModbusClient::twoSlavesAtOneAddress_giveNoValue()
{
    auto log = std::make_shared<ScriptLog>();
    log->lastSettings.timeout = 1.0;
    log->slave = [](const Bytes &request) {
        const int reg = request[2] << 8 | request[3];
        const auto answer = [&](int value) {
            return withCrc({request[0], 3, 2, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
        };
        // The answers start 1.2 ms apart and differ by 500. Both are valid frames for the request,
        // so nothing tells which relay is the right one and both are given up.
        return std::vector<Arrival>{{0.002, answer(reg)}, {0.0032, answer(reg + 500)}};
    };
    auto client = scriptedClient(log, ModbusFraming::Rtu);
    client->timeout(1.0);
    client->unitidentifier(5);
    for (int reg = 0; reg < 10; ++reg) {
        QCOMPARE(outcome([reg](ModbusClient &c) { c.read_holdingregisters(static_cast<unsigned int>(reg), 1); }, *client),
                 QString("ModbusException: Answer followed by 7 more bytes"));
        // The second answer came about 3 ms after the request, so 2.5 s exceeds the limit plus one
        // second for which the slave is held back. A shorter step would end in RequestNotSent.
        log->now += 2.5;  // asked again a cycle later, once a third answer would have come
    }
    QCOMPARE(client->secondAnswers(5), 10ul);
}

// On a line with wire time the answer is complete only after both frames
// went over it. The quiet wait after it is the slave's turnaround and a
// margin, whatever the frames' length: counting the frames in it doubled
// every read on a real line.
void TestModbusClient::guardAfterAnswer_isTheSlavesTurnaroundNotTheFrames_data()
{
    QTest::addColumn<int>("registers");
    QTest::newRow("1 register") << 1;
    QTest::newRow("100 registers") << 100;
}

void TestModbusClient::guardAfterAnswer_isTheSlavesTurnaroundNotTheFrames()
{
    QFETCH(int, registers);
    // A character takes 11 bits on the line: start, eight data bits, parity and stop. At 57600
    // baud that is about 0.19 ms.
    constexpr double character = 11.0 / 57600;
    constexpr double turnaround = 0.00175;
    auto log = std::make_shared<ScriptLog>();
    log->slave = [](const Bytes &request) {
        const int count = request[4] << 8 | request[5];
        Bytes answer{request[0], 3, static_cast<std::uint8_t>(2 * count)};
        answer.resize(answer.size() + static_cast<std::size_t>(2 * count), 0);
        answer = withCrc(answer);
        // Request and answer both take their time on the wire. One register makes 8 + 7
        // characters, about 2.9 ms, and 4.6 ms with the turnaround; 100 registers make 8 + 205 and
        // about 42.4 ms.
        const double complete = (request.size() + answer.size()) * character + turnaround;
        return std::vector<Arrival>{{complete, answer}};
    };
    auto client = scriptedClient(log, ModbusFraming::Rtu);
    // Set before connect, which hands the link settings to the transport.
    client->baudrate(57600);
    client->timeout(1.0);
    client->connect();
    // Five bytes besides the data: slave, function, byte count and the two of the CRC.
    const double answerBytes = 5 + 2 * registers;
    const double exchange = (8 + answerBytes) * character + turnaround;
    double guard = 0;
    for (int read = 0; read < 5; ++read) {
        const double start = log->now;
        QCOMPARE(outcome([registers](ModbusClient &c) { c.read_holdingregisters(0, static_cast<unsigned>(registers)); },
                         *client),
                 QString());
        // What the read took beyond the exchange itself. Each round overwrites it, so the check
        // below sees the fifth read only.
        guard = log->now - start - exchange;
    }
    // Turnaround plus a margin of at least 1 ms, on the virtual clock.
    QVERIFY2(guard >= turnaround && guard <= turnaround + 0.0011, qPrintable(QString::number(guard * 1000) + " ms"));
}

// A frame of the slave about to be asked waits on the line, one it did not
// owe: more may follow, so it is not asked until they would have come.
void TestModbusClient::frameOfTheSlaveOnTheLine_failsTheRequestUnsent()
{
    auto log = std::make_shared<ScriptLog>();
    log->lastSettings.timeout = 1.0;
    const auto relays = relaysOnTheLine(log, LineFault{[](int) { return 0.001; }});
    int requests = 0;
    // Only the first request gets a second copy, 0.3 s after it. The read has returned by then, so
    // the copy is waiting when the next request is due.
    log->slave = [&](const Bytes &request) {
        std::vector<Arrival> arrivals = relays(request);
        if (requests++ == 0)
            arrivals.push_back({0.3, arrivals.front().bytes});  // after the guard, before the next request
        return arrivals;
    };
    auto client = scriptedClient(log, ModbusFraming::Rtu);
    client->timeout(1.0);
    QCOMPARE(client->read_holdingregisters(1, 1), std::vector<std::uint16_t>({1001}));
    // Moves past the arrival at 0.3 s, so the stray frame is on the line before the second read
    // starts.
    log->now += 0.5;
    // Asked only the read limit and a second after that frame: a request
    // before then gives up at once, unsent.
    QCOMPARE(outcome([](ModbusClient &c) { c.read_holdingregisters(2, 1); }, *client),
             QString("RequestNotSent: Slave 1 may still be answering an earlier request"));
    QCOMPARE(log->sent.size(), std::size_t(1));
    // The refusal cost almost no time: the clock stood just above 0.5 s before the call, so the
    // client did not wait out its limit.
    QVERIFY(log->now < 0.6);
    QCOMPARE(client->secondAnswers(1), 1ul);
    // The stray frame came at 0.3 s; the limit and one second more end at 2.3 s, the first moment
    // at which slave 1 may be asked.
    log->now = 2.3;
    QCOMPARE(client->read_holdingregisters(2, 1), std::vector<std::uint16_t>({1002}));
}

void TestModbusClient::echoingLine_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("relay");  // what the relay itself does
    QTest::addColumn<QString>("expected");

    const Call read = [](ModbusClient &c) { c.read_holdingregisters(16, 1); };
    // outcome only sees exceptions, so a write that returns false is turned into one here and
    // cannot pass for a write done.
    const Call write = [](ModbusClient &c) {
        if (!c.write_single_register(16, 100))
            throw std::runtime_error("not done");
    };
    QTest::newRow("read gives the relay's value") << read << "answers" << "value";
    QTest::newRow("read of a silent relay times out") << read << "silent" << "TimeoutError: Read timeout Exception";
    QTest::newRow("write answered by the relay is done") << write << "answers" << "";
    // The read that finds the echo goes unanswered: the write waits for that
    // answer, which never comes, and is not sent.
    QTest::newRow("write to a silent relay is not done, its echo notwithstanding")
        << write << "silent" << "RequestNotSent: Slave 1 may still be answering an earlier request";
    // The refusal must win over the echo, although the echo looks exactly like the answer to a
    // successful write.
    QTest::newRow("write refused by the relay is refused")
        << write << "refuses" << "QuantityInvalidException: Invalid Register Value";
}

// A two-wire adapter without echo suppression sends every request back
// before the relay answers. The echo is set aside; a write is done only
// when the relay's own answer says so.
void TestModbusClient::echoingLine()
{
    QFETCH(Call, call);
    QFETCH(QString, relay);
    QFETCH(QString, expected);

    auto log = std::make_shared<ScriptLog>();
    log->lastSettings.timeout = 1.0;
    log->slave = [relay](const Bytes &request) {
        // The echo comes first, 0.5 ms after the request, and the relay's own answer at 3 ms. For
        // a single write the two are the same bytes, so only a second copy proves that the relay
        // took part.
        std::vector<Arrival> arrivals{{0.0005, request}};
        if (relay == "answers" && request[1] == 0x03)
            arrivals.push_back({0.003, withCrc({request[0], 3, 2, 0x01, 0x2C})});
        else if (relay == "answers" || (relay == "refuses" && request[1] == 0x03))
            arrivals.push_back({0.003, request[1] == 0x03 ? withCrc({request[0], 3, 2, 0, 0}) : request});
        else if (relay == "refuses")
            arrivals.push_back({0.003, withCrc({request[0], 0x86, 0x03})});
        // In the "refuses" rows reads are still answered, so the read that discovers the echo
        // succeeds and the write gets onto the line to be refused.
        return arrivals;
    };
    auto client = scriptedClient(log, ModbusFraming::Rtu);
    client->timeout(1.0);
    QString result = outcome(call, *client);
    if (result.isEmpty() && expected == "value")
        result = "value";
    QCOMPARE(result, expected);
    // Holds in all rows, the silent relay included: the echo alone is enough for the client to
    // learn what kind of line it is on.
    QVERIFY(client->echoes());
}

void TestModbusClient::argumentLimits_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("expected");

    const QString registers = "invalid_argument: Starting address must be 0 - 65535; quantity must be 0 - 125";
    const QString bits = "invalid_argument: Starting address must be 0 - 65535; quantity must be 0 - 2000";
    QTest::newRow("125 registers pass") << Call([](ModbusClient &c) { c.read_holdingregisters(0, 125); }) << "";
    QTest::newRow("126 registers fail") << Call([](ModbusClient &c) { c.read_holdingregisters(0, 126); }) << registers;
    QTest::newRow("126 input registers fail") << Call([](ModbusClient &c) { c.read_inputregisters(0, 126); }) << registers;
    // A quantity of zero is inside the accepted range and goes out like any other.
    QTest::newRow("0 registers pass") << Call([](ModbusClient &c) { c.read_holdingregisters(0, 0); }) << "";
    QTest::newRow("address 65535 passes") << Call([](ModbusClient &c) { c.read_holdingregisters(65535, 1); }) << "";
    QTest::newRow("address 65536 fails") << Call([](ModbusClient &c) { c.read_holdingregisters(65536, 1); }) << registers;
    QTest::newRow("2000 coils pass") << Call([](ModbusClient &c) { c.read_coils(0, 2000); }) << "";
    QTest::newRow("2001 coils fail") << Call([](ModbusClient &c) { c.read_coils(0, 2001); }) << bits;
    QTest::newRow("2001 inputs fail") << Call([](ModbusClient &c) { c.read_discreteinputs(0, 2001); }) << bits;
    // The setter accepts the number; the error comes from the request, which has already raised
    // the transaction identifier by then, as the test checks.
    QTest::newRow("unit 256 fails before sending")
        << Call([](ModbusClient &c) { c.unitidentifier(256); c.write_single_register(0, 1); })
        << "invalid_argument: Unit identifier must be 0 - 255";
    QTest::newRow("unit -1 fails before sending")
        << Call([](ModbusClient &c) { c.unitidentifier(-1); c.read_coils(0, 1); })
        << "invalid_argument: Unit identifier must be 0 - 255";
}

void TestModbusClient::argumentLimits()
{
    QFETCH(Call, call);
    QFETCH(QString, expected);

    // A TCP server that answers every read with the data it asks for.
    auto log = std::make_shared<ScriptLog>();
    log->slave = [](const Bytes &request) {
        // In a TCP frame the function is byte 7, the address bytes 8 and 9 and the quantity bytes
        // 10 and 11.
        const int quantity = request[10] << 8 | request[11];
        // Coils and inputs are packed eight to a byte and rounded up, registers take two bytes
        // each. The largest allowed requests, 2000 bits or 125 registers, both give 250, which
        // still fits the one-byte count.
        const int bytes = request[7] <= 0x02 ? (quantity + 7) / 8 : 2 * quantity;
        Bytes pdu{request[7], static_cast<std::uint8_t>(bytes)};
        pdu.resize(2 + static_cast<std::size_t>(bytes), 0);
        // Transaction and unit are copied from the request, so a refusal in this test can only
        // come from the arguments.
        return std::vector<Arrival>{{0.0, withMbap(request[0] << 8 | request[1], request[6], pdu)}};
    };
    auto client = scriptedClient(log, ModbusFraming::Tcp);
    QCOMPARE(outcome(call, *client), expected);
    // The transaction identifier is raised even when nothing goes out.
    QCOMPARE(client->transactionIdentifier(), 1ull);
    // A rejected argument must leave the line untouched, while an accepted one sends exactly one
    // frame.
    QCOMPARE(log->sent.size(), std::size_t(expected.isEmpty() ? 1 : 0));
}

void TestModbusClient::tcpRead100Registers_returnsAllValues()
{
    auto log = std::make_shared<ScriptLog>();
    Bytes pdu{0x03, 200};
    for (int i = 0; i < 100; ++i) {
        // Register i holds i in its high byte and 255 - i in its low one, so swapped bytes or a
        // shifted register change the value: register 99 is 0x639C.
        pdu.push_back(static_cast<std::uint8_t>(i));
        pdu.push_back(static_cast<std::uint8_t>(255 - i));
    }
    const Bytes answer = withMbap(1, 1, pdu);
    // Seven bytes of header with the unit, function and byte count, and 200 bytes of data.
    QCOMPARE(answer.size(), std::size_t(209));
    log->answers.push_back(answer);
    auto client = scriptedClient(log, ModbusFraming::Tcp);
    const std::vector<std::uint16_t> values = client->read_holdingregisters(0, 100);
    QCOMPARE(values.size(), std::size_t(100));
    QCOMPARE(values[0], std::uint16_t(0x00FF));
    QCOMPARE(values[99], std::uint16_t(99 << 8 | 156));
}

void TestModbusClient::tcpTransactionIdentifier_wrapsAt16Bits()
{
    auto log = std::make_shared<ScriptLog>();
    // Each queued answer must carry the number its request will have, with the same wrap: the
    // 65536th carries 0 and the 65537th carries 1. A wrong number would leave that write
    // unanswered.
    for (unsigned int i = 1; i <= 65537; ++i)
        log->answers.push_back(withMbap(i & 0xFFFF, 1, {0x05, 0x00, 0x00, 0xFF, 0x00}));
    auto client = scriptedClient(log, ModbusFraming::Tcp);
    for (int i = 0; i < 65537; ++i)
        QVERIFY(client->write_single_coil(0, true));
    // Reads the number from the first two bytes of a sent frame, high byte first. Indexes start at
    // 0, so index 65535 is the 65536th request, the one that wraps to 0.
    const auto transaction = [&](std::size_t i) { return log->sent[i][0] << 8 | log->sent[i][1]; };
    QCOMPARE(transaction(0), 1);
    QCOMPARE(transaction(65534), 65535);
    QCOMPARE(transaction(65535), 0);
    QCOMPARE(transaction(65536), 1);
}

void TestModbusClient::connect_passesSettingsAndSerialNeverReportsConnected()
{
    auto log = std::make_shared<ScriptLog>();
    auto serial = scriptedClient(log, ModbusFraming::Rtu);
    serial->connect();
    // These four checks pin the defaults of a client on which nothing was set: 9600 baud, even
    // parity, one stop bit and 5 s.
    QCOMPARE(log->lastSettings.baudrate, 9600);
    QCOMPARE(log->lastSettings.parity, int(Parity::even));
    QCOMPARE(log->lastSettings.stopbits, int(Stopbits::one));
    QCOMPARE(log->lastSettings.timeout, 5.0);
    // False even right after connect; callers cannot use it to learn whether a serial port is
    // open.
    QVERIFY(!serial->is_connected());

    serial->parity(Parity::none);
    serial->stopbits(Stopbits::two);
    serial->baudrate(57600);
    serial->timeout(1.0);
    serial->connect();
    QCOMPARE(log->lastSettings.baudrate, 57600);
    // The enumerations travel to the transport as plain integers, so their numbers count: no
    // parity is 2 and two stop bits are 1, not 2.
    QCOMPARE(log->lastSettings.parity, 2);
    QCOMPARE(log->lastSettings.stopbits, 1);
    QCOMPARE(log->lastSettings.timeout, 1.0);

    auto tcpLog = std::make_shared<ScriptLog>();
    auto tcp = scriptedClient(tcpLog, ModbusFraming::Tcp);
    tcp->ipaddress("127.0.0.1");
    tcp->port(1502);
    tcp->connect();
    QVERIFY(tcp->is_connected());
    QCOMPARE(tcpLog->lastSettings.ipAddress, std::string("127.0.0.1"));
    QCOMPARE(tcpLog->lastSettings.port, 1502);
    tcp->close();
    QVERIFY(!tcp->is_connected());
    QVERIFY(tcpLog->closed);
}

void TestModbusClient::conversions_data()
{
    QTest::addColumn<QString>("conversion");
    QTest::addColumn<QString>("result");

    // Prints both registers in order as four hex digits each, so a swapped pair shows at once.
    const auto regs = [](const std::vector<std::uint16_t> &r) {
        return QString("%1 %2").arg(r.at(0), 4, 16, QChar('0')).arg(r.at(1), 4, 16, QChar('0'));
    };
    // 1.0 is 0x3F800000 as a single. The low half goes into the first register and the high half
    // into the second, the order used by all conversions here.
    QTest::newRow("float 1.0 to 0000 3f80") << regs(convert_float_to_two_registers(1.0)) << "0000 3f80";
    QTest::newRow("float -2.5 to 0000 c020") << regs(convert_float_to_two_registers(-2.5)) << "0000 c020";
    QTest::newRow("registers 0000 3f80 to float 1.0")
        << QString::number(convert_registers_to_float({0x0000, 0x3F80}).at(0)) << "1";
    // 131073 is 0x00020001, so the low half 1 comes first and the high half 2 second.
    QTest::newRow("131073 to registers 1 and 2") << regs(convert_double_to_two_registers(131073)) << "0001 0002";
    QTest::newRow("-1 to ffff ffff") << regs(convert_double_to_two_registers(-1)) << "ffff ffff";
    // The low 32 bits of 0x1234500006 are 0x34500006; the leading 12 is lost without an error.
    QTest::newRow("bits above the 32nd are dropped") << regs(convert_double_to_two_registers(0x1234500006LL)) << "0006 3450";
    // The pair is read as unsigned, so -1 written as two registers does not come back as -1.
    QTest::newRow("ffff ffff to 4294967295, never negative")
        << QString::number(convert_registers_to_double({0xFFFF, 0xFFFF})) << "4294967295";
    QTest::newRow("registers 1 and 2 to 131073") << QString::number(convert_registers_to_double({1, 2})) << "131073";
}

void TestModbusClient::conversions()
{
    // The conversions already ran while the table was built; here only the texts are compared. An
    // exception in one of them would therefore strike in the data function and not in a single
    // row.
    QFETCH(QString, conversion);
    QFETCH(QString, result);
    QCOMPARE(conversion, result);
}

void TestModbusClient::floatBeyondSingleRange_overflows()
{
    // 1e39 is beyond the largest single, about 3.4e38. It must raise an error and not turn into
    // infinity, in either direction.
    QVERIFY_EXCEPTION_THROWN(convert_float_to_two_registers(1e39), std::overflow_error);
    QVERIFY_EXCEPTION_THROWN(convert_float_to_two_registers(-1e39), std::overflow_error);
    // The largest single still fits.
    QCOMPARE(convert_float_to_two_registers(3.4028234663852886e38).at(1), std::uint16_t(0x7F7F));
}

QTEST_GUILESS_MAIN(TestModbusClient)
#include "tst_modbus_client.moc"

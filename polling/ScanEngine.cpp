#include "ScanEngine.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "Sleeper.h"

namespace {

// Every cycle pass lasts at least this long, so a run with nothing to poll
// does not spin.
constexpr double kPassInterval = 0.001;
// Pause after a failed read or write, and before the TCP block read.
constexpr double kFailurePause = 1.0;
constexpr double kTcpCyclePause = 1.0;
// Pause after a write pass made in the middle of the read loop.
constexpr double kLookAheadPause = 0.5;
// After a mid-cycle write pass no slave is addressed for reading, so the next
// read always re-addresses, even the same relay.
constexpr int kNoAddress = 255;
constexpr int kTcpBlockSize = 100;

std::string rightAligned(int value, std::size_t width)
{
    std::string text = std::to_string(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), ' ');
    return text;
}

// Pads by characters, not bytes: labels hold accented letters.
std::string leftAligned(const std::string &text, std::size_t width)
{
    std::size_t length = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++length;
    }
    return length < width ? text + std::string(width - length, ' ') : text;
}

// A pause typed into the poll-time window may be negative (or not a number):
// it is no pause, and it must not end the cycle.
double validPause(double seconds)
{
    return seconds > 0 ? seconds : 0.0;
}

const RelayModel *relayAt(int address)
{
    const PortCommSettings::Values settings = Conf_Port_Comm().get();
    if (address == settings.AddressTK3)
        return &relayTK3();
    if (address == settings.AddressTK4)
        return &relayTK4();
    if (address == settings.AddressTK9)
        return &relayTK9();
    return nullptr;
}

void printRead(int n, const Read_Registro_Dic &entry, int value)
{
    Console::writeLine("Read " + rightAligned(n, 3) + ": " + rightAligned(entry.Registry, 3) + " -> " +
                       leftAligned(entry.Msg, 15) + ": " + rightAligned(value, 3));
}

void printReadError(int n, const Read_Registro_Dic &entry)
{
    Console::writeLine(std::string(ansi::BgRed) + " " + rightAligned(n, 3) + " - " + std::to_string(entry.Registry.load()) +
                       ": Error " + leftAligned(entry.Msg, 15) + " " + ansi::BgReset);
}

void printWriteError(const char *background, int n, const Write_Registro_Dic &request)
{
    Console::writeLine(std::string(background) + " " + rightAligned(n, 3) + " Error write - " +
                       rightAligned(request.Registry, 3) + " :" + request.Msg + ansi::BgReset);
}

void printWriteDone(const char *background, int n, const Write_Registro_Dic &request, int value)
{
    Console::writeLine(std::string(background) + " " + rightAligned(n, 3) + " write ok -" + request.Msg +
                       " Registro: " + rightAligned(request.Registry, 3) + " - valor:" + rightAligned(value, 4) +
                       ansi::BgReset);
}

// A failed attempt costs one retry; the attempt at retry 0 drops the request.
void spendRetry(Write_Registro_Dic &request)
{
    if (request.Retry != 0)
        --request.Retry;
    else
        request.Flag = false;
}

} // namespace

void countRelayTransmit(int address)
{
    if (const RelayModel *relay = relayAt(address)) {
        Atualiza_Equipamento[relay->refreshSlot] = true;
        ++*relay->msgTX;
    }
}

void countRelayAnswer(int address, int kind)
{
    if (const RelayModel *relay = relayAt(address)) {
        if (kind == 0)
            ++*relay->msgRX;
        else
            ++*relay->msgError;
    }
}

ScanEngine::ScanEngine(ModbusBus &bus, Sleeper &sleeper, std::atomic<bool> &scanFlag,
                       std::shared_ptr<const std::atomic<bool>> cancel)
    : m_bus(bus)
    , m_sleeper(sleeper)
    , m_scanFlag(scanFlag)
    , m_cancel(std::move(cancel))
{
}

bool ScanEngine::scanning() const
{
    return m_scanFlag && !(m_cancel && *m_cancel);
}

void ScanEngine::stopScanning()
{
    if (!(m_cancel && *m_cancel))
        m_scanFlag = false;
}

void ScanEngine::pause(double seconds)
{
    m_sleeper.sleep(validPause(seconds));
}

void ScanEngine::pace(double since)
{
    while (m_sleeper.now() - since < kPassInterval)
        m_sleeper.sleep(kPassInterval);
}

void ScanEngine::Scan_Eddress_Serial()
{
    Retry_write = 3;
    if (!m_bus.conect_Serial()) {
        stopScanning();
        return;
    }
    while (scanning()) {
        const double start = m_sleeper.now();
        Scan_Equipamentos_Serial();
        pace(start);
    }
    // The port stays open; the next run's Open_Port_Serial replaces the client.
}

void ScanEngine::Scan_Equipamentos_Write_Serial()
{
    for (int n = 0; n < TOTAL_SCAN_EQUIPAMENTO_WRITE; ++n) {
        Write_Registro_Dic &request = Write_Registro_RS485[n];
        if (request.Flag) {
            const int address = request.Address;
            Eddress_Show = address;
            m_bus.config_Address_Write(address);
            // The user may have deselected the relay during the addressing pause.
            if (request.Flag)
                attemptWrite(n, request.Registry, ansi::BgMagenta, ansi::BgBlue);
        }
        if (!scanning())
            return;
    }
}

// One attempt of pending request n: a failure spends a retry and costs a
// pause, a success clears the request.
void ScanEngine::attemptWrite(int n, int registerAddress, const char *failBackground, const char *doneBackground)
{
    Write_Registro_Dic &request = Write_Registro_RS485[n];
    const int value = request.Value;
    if (!m_bus.WriteSingleRegister(registerAddress, value)) {
        spendRetry(request);
        printWriteError(failBackground, n, request);
        pause(kFailurePause);
    } else {
        printWriteDone(doneBackground, n, request, value);
        request.Flag = false;
        request.Retry = 0;
    }
}

// Writes take precedence over reads: before each read, a pending request with
// retries left is carried out first (spending one retry for the look-ahead).
bool ScanEngine::lookAheadWrite()
{
    for (int k = 0; k < TOTAL_SCAN_EQUIPAMENTO_WRITE; ++k) {
        Write_Registro_Dic &request = Write_Registro_RS485[k];
        if (request.Flag && request.Retry != 0) {
            --request.Retry;
            Scan_Equipamentos_Write_Serial();
            pause(kLookAheadPause);
            Eddress_Show = kNoAddress;
            return true;
        }
    }
    return false;
}

void ScanEngine::readEntry(int n)
{
    Read_Registro_Dic &entry = Read_Registro_RS485[n];
    const int address = entry.Address;
    if (address != Eddress_Show) {
        m_bus.config_Address_Read(address, validPause(entry.InterDevice));
        Eddress_Show = address;
    }
    pause(entry.Sleep);

    std::optional<int> value;
    try {
        value = m_bus.readHoldingRegistersSingle(entry.Registry);
    } catch (const std::exception &) {
        value.reset();  // no answer, exception answer or bad frame: a failed read
    }
    if (value) {
        entry.Value = *value;
        printRead(n, entry, *value);
        countRelayAnswer(Eddress_Show, 0);
    } else {
        printReadError(n, entry);
        pause(kFailurePause);
        // A late answer would otherwise be taken for the next one.
        m_bus.Limpa_Buffer();
        countRelayAnswer(Eddress_Show, 1);
    }
}

void ScanEngine::Scan_Equipamentos_Serial()
{
    Scan_Equipamentos_Write_Serial();
    for (int n = 0; n < TOTAL_SCAN_EQUIPAMENTO; ++n) {
        Write_Registro_Dic &request = Write_Registro_RS485[n];
        if (!Read_Registro_RS485[n].Enable) {
            request.Flag = false;  // a write for an entry that is not polled is dropped
            continue;
        }
        lookAheadWrite();
        if (!request.Flag) {
            readEntry(n);
        } else if (Retry_write == 0) {
            request.Flag = false;
            Console::writeLine(std::string(ansi::BgRed) + " Cancel " + request.Msg + ansi::BgReset);
        } else {
            // The request's last attempt failed: end the cycle so the next
            // cycle's write pass tries again, within the run's budget.
            --Retry_write;
            return;
        }
        countRelayTransmit(Eddress_Show);
        if (!scanning())
            return;
    }
}

void ScanEngine::Scan_Eddress_TCP()
{
    if (!m_bus.isConnected()) {
        stopScanning();
        return;
    }
    while (scanning()) {
        const double start = m_sleeper.now();
        Scan_Equipamentos_TCP();
        pace(start);
    }
    if (onTcpLoopEnd)
        onTcpLoopEnd();
}

// The gateway mirrors the register table: request n goes to register n under
// unit 1; the relay's own register number only labels the console line.
void ScanEngine::Scan_Equipamentos_Write_TCP()
{
    for (int n = 0; n < TOTAL_SCAN_EQUIPAMENTO_WRITE; ++n) {
        Write_Registro_Dic &request = Write_Registro_RS485[n];
        if (request.Flag) {
            Eddress_Show = static_cast<int>(request.Address);
            // The gateway holds table index n in its register n.
            if (request.Flag)
                attemptWrite(n, n, ansi::BgRed, ansi::BgGreen);
        }
        if (!scanning())
            return;
    }
}

void ScanEngine::Scan_Equipamentos_TCP()
{
    Scan_Equipamentos_Write_TCP();
    pause(kTcpCyclePause);
    // A failed block read changes no value: every enabled entry counts one
    // exchange and one error, like an unanswered read on the serial line.
    const std::optional<std::vector<int>> block = m_bus.readHoldingRegistersMultiple(0, kTcpBlockSize);
    for (int n = 0; n < kTcpBlockSize; ++n) {
        Read_Registro_Dic &entry = Read_Registro_RS485[n];
        if (!entry.Enable) {
            Write_Registro_RS485[n].Flag = false;
            continue;
        }
        if (entry.Address != Eddress_Show)
            Eddress_Show = static_cast<int>(entry.Address);

        std::optional<int> value;
        if (block && n < static_cast<int>(block->size()))
            value = readHoldingRegistersMax((*block)[n]);
        if (value) {
            entry.Value = *value;
            printRead(n, entry, *value);
            countRelayAnswer(Eddress_Show, 0);
        } else {
            printReadError(n, entry);
            countRelayAnswer(Eddress_Show, 1);
        }
        countRelayTransmit(Eddress_Show);
        if (!scanning())
            return;
    }
}

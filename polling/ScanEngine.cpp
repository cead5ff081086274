#include "ScanEngine.h"

#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "Defaut_Setup.h"
#include "Interrupt.h"
#include "Mapa_RS485.h"
#include "ReadStamps.h"
#include "RelayProfile.h"
#include "ScanFlag.h"
#include "Sleeper.h"
#include "WriteJournal.h"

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
// Reasons the engine itself gives when the bus names none.
constexpr const char *kNoRelayAnswered = "nenhum relé respondeu";
constexpr const char *kBlockReadFailed = "o gateway não respondeu à leitura";
// Why a write was given up or not answered, for the write log.
constexpr const char *kWriteNotAnswered = "o relé não confirmou a escrita";
constexpr const char *kWriteInterrupted = "escrita interrompida pelo fim da varredura";
constexpr const char *kNotPolled = "relé fora da varredura: o registro não é lido";
constexpr const char *kBudgetSpent = "cancelada: as novas tentativas desta varredura se esgotaram";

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

// A write request that is given up without an attempt.
void giveUpWrite(int n, WriteOutcome outcome, const char *reason)
{
    if (Write_Registro_RS485[n].Flag)
        writeJournal().giveUp(n, outcome, reason);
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

ScanEngine::ScanEngine(ModbusBus &bus, Sleeper &sleeper, ScanFlag &scanFlag, std::shared_ptr<Interrupt> token)
    : m_bus(bus)
    , m_sleeper(sleeper)
    , m_scanFlag(scanFlag)
    , m_token(token ? std::move(token) : std::make_shared<Interrupt>())
{
}

bool ScanEngine::scanning() const
{
    return m_scanFlag && !m_token->raised();
}

bool ScanEngine::walking() const
{
    return !m_relink && scanning();
}

void ScanEngine::stopScanning()
{
    m_scanFlag.clearForRun(*m_token);
}

void ScanEngine::pause(double seconds)
{
    m_sleeper.sleep(validPause(seconds));
}

void ScanEngine::pace(double since)
{
    while (scanning() && m_sleeper.now() - since < kPassInterval)
        m_sleeper.sleep(kPassInterval);
}

// ---- Link supervision ----

void ScanEngine::setLinkStatusRecord(std::shared_ptr<LinkStatusRecord> record)
{
    if (record)
        m_status = std::move(record);
}

void ScanEngine::publish()
{
    m_status->set(m_link);
    if (onLinkStatus)
        onLinkStatus();
}

void ScanEngine::beginLink(bool serial)
{
    const PortCommSettings::Values settings = Conf_Port_Comm().get();
    m_link = LinkStatus{};
    m_link.serial = serial;
    m_link.endpoint = serial ? settings.PortSerial : settings.TCPAddress + ":" + std::to_string(settings.PortTCP);
    m_link.state = LinkStatus::State::Connecting;
    m_link.since = std::chrono::system_clock::now();
    m_relink = false;
    m_backoffStep = 0;
    m_failingSince.reset();
    publish();
}

void ScanEngine::markDown(const std::string &reason, bool relink)
{
    const bool news = relink != m_relink || m_link.state != LinkStatus::State::Down || reason != m_link.reason
                      || m_link.recovery != LinkStatus::Recovery::None;
    m_relink = m_relink || relink;
    if (!news)
        return;
    if (m_link.state != LinkStatus::State::Down) {
        m_link.state = LinkStatus::State::Down;
        m_link.since = m_failingSince.value_or(std::chrono::system_clock::now());
    }
    m_link.reason = reason;
    m_link.recovery = LinkStatus::Recovery::None;
    publish();
}

// A good answer: the link is up, and a later loss starts the back-off again.
void ScanEngine::markAnswered()
{
    ++m_cycleAnswers;
    m_backoffStep = 0;
    m_failingSince.reset();
    if (m_link.state == LinkStatus::State::Up)
        return;
    m_link.state = LinkStatus::State::Up;
    m_link.recovery = LinkStatus::Recovery::None;
    m_link.reason.clear();
    m_link.since = std::chrono::system_clock::now();
    publish();
}

void ScanEngine::setRecovery(LinkStatus::Recovery recovery, int seconds)
{
    m_link.recovery = recovery;
    m_link.retryInSeconds = seconds;
    publish();
}

bool ScanEngine::linkLost()
{
    if (!m_relink) {
        const std::string why = m_bus.linkFailure();
        if (!why.empty())
            markDown(why, true);
    }
    return m_relink;
}

// The device vanished (adapter pulled, pty hung up): the same path is tried
// again until it opens, and the cycles then start afresh.
void ScanEngine::reopenSerial()
{
    setRecovery(LinkStatus::Recovery::Waiting, kSerialReopenSeconds);
    pause(kSerialReopenSeconds);
    if (!scanning())
        return;
    setRecovery(LinkStatus::Recovery::Attempting);
    if (!m_bus.conect_Serial()) {
        if (scanning())
            markDown(m_bus.lastOpenError(), true);
        return;
    }
    m_relink = false;
    // The relays' line is new: the first read addresses its slave afresh.
    Eddress_Show = kNoAddress;
    setRecovery(LinkStatus::Recovery::AwaitingAnswer);
}

void ScanEngine::reconnectTcp()
{
    constexpr int steps = static_cast<int>(std::size(kTcpBackoffSeconds));
    const int wait = kTcpBackoffSeconds[m_backoffStep < steps ? m_backoffStep : steps - 1];
    setRecovery(LinkStatus::Recovery::Waiting, wait);
    pause(wait);
    if (!scanning())
        return;
    ++m_backoffStep;
    setRecovery(LinkStatus::Recovery::Attempting);
    // A new client and a new connection.
    if (!m_bus.Open_Port_TCP(true)) {
        if (scanning())
            markDown(m_bus.lastOpenError(), true);
        return;
    }
    m_relink = false;
    setRecovery(LinkStatus::Recovery::AwaitingAnswer);
}

// ---- Serial ----

void ScanEngine::Scan_Eddress_Serial()
{
    Retry_write = 3;
    beginLink(true);
    if (!m_bus.conect_Serial()) {
        // A port that cannot be opened at the start ends the run.
        markDown(m_bus.lastOpenError(), false);
        stopScanning();
        return;
    }
    while (scanning()) {
        if (m_relink) {
            reopenSerial();
            continue;
        }
        const double start = m_sleeper.now();
        Scan_Equipamentos_Serial();
        if (onCycleEnd)
            onCycleEnd();
        if (!m_relink)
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
            if (request.Flag && scanning())
                attemptWrite(n, request.Registry, ansi::BgMagenta, ansi::BgBlue);
        }
        if (!walking())
            return;
    }
}

// One attempt of pending request n: a failure spends a retry and costs a
// pause, a success clears the request. A request that could not reach the
// relay because the link is gone, or because the run was ended, keeps its
// retries for when the link is back.
void ScanEngine::attemptWrite(int n, int registerAddress, const char *failBackground, const char *doneBackground)
{
    WriteJournal &journal = writeJournal();
    Write_Registro_Dic &request = Write_Registro_RS485[n];
    // The value and its journal record are taken together: an edit queued
    // during the attempt is a new request, never cleared with this one.
    const WriteJournal::Attempt attempt = journal.beginAttempt(n);
    const int value = attempt.value;
    if (!m_bus.WriteSingleRegister(registerAddress, value)) {
        std::string why = m_bus.lastWriteError();
        if (!scanning() || linkLost()) {
            if (!scanning())
                why = kWriteInterrupted;
            else if (why.empty())
                why = m_link.reason;
            journal.attemptFailed(n, attempt, why.empty() ? kWriteNotAnswered : why, false);
            printWriteError(failBackground, n, request);
            return;
        }
        // A failed attempt costs one retry; the attempt at retry 0 drops the request.
        journal.attemptFailed(n, attempt, why.empty() ? kWriteNotAnswered : why, true);
        printWriteError(failBackground, n, request);
        pause(kFailurePause);
    } else {
        printWriteDone(doneBackground, n, request, value);
        journal.attemptDone(n, attempt);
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
            if (walking())
                pause(kLookAheadPause);
            Eddress_Show = kNoAddress;
            return true;
        }
    }
    return false;
}

bool ScanEngine::readEntry(int n)
{
    Read_Registro_Dic &entry = Read_Registro_RS485[n];
    const int address = entry.Address;
    if (address != Eddress_Show) {
        m_bus.config_Address_Read(address, validPause(entry.InterDevice));
        Eddress_Show = address;
    }
    pause(entry.Sleep);
    if (!scanning())
        return false;

    std::optional<int> value;
    bool requestFailed = false;
    try {
        value = m_bus.readHoldingRegistersSingle(entry.Registry);
    } catch (const std::exception &) {
        requestFailed = true;  // no answer, exception answer or bad frame: a failed read
    }
    // A wait cut short by Pause or Stop is no answer from the relay.
    if (requestFailed && !scanning())
        return false;
    if (value) {
        entry.Value = *value;
        noteRelayRead(n);
        writeJournal().readBack(n, *value);
        printRead(n, entry, *value);
        countRelayAnswer(Eddress_Show, 0);
        markAnswered();
        return true;
    }
    printReadError(n, entry);
    ++m_cycleFailures;
    if (!m_failingSince)
        m_failingSince = std::chrono::system_clock::now();
    // The device is gone: no pause and no dummy request on a line that is not there.
    if (!(requestFailed && linkLost())) {
        pause(kFailurePause);
        // A late answer would otherwise be taken for the next one.
        m_bus.Limpa_Buffer();
    }
    countRelayAnswer(Eddress_Show, 1);
    return true;
}

void ScanEngine::Scan_Equipamentos_Serial()
{
    if (linkLost())
        return;
    m_cycleAnswers = 0;
    m_cycleFailures = 0;
    Scan_Equipamentos_Write_Serial();
    if (!walking())
        return;
    for (int n = 0; n < TOTAL_SCAN_EQUIPAMENTO; ++n) {
        Write_Registro_Dic &request = Write_Registro_RS485[n];
        if (!Read_Registro_RS485[n].Enable) {
            giveUpWrite(n, WriteOutcome::Dropped, kNotPolled);  // a write for an entry that is not polled is dropped
            continue;
        }
        lookAheadWrite();
        if (!walking())
            return;
        if (!request.Flag) {
            if (!readEntry(n))
                return;
        } else if (Retry_write == 0) {
            giveUpWrite(n, WriteOutcome::Cancelled, kBudgetSpent);
            Console::writeLine(std::string(ansi::BgRed) + " Cancel " + request.Msg + ansi::BgReset);
            // Entry n is not read this cycle: nothing went on the line for it,
            // so nothing is counted (TX stays RX + errors).
            if (!walking())
                return;
            continue;
        } else {
            // The request's last attempt failed: end the cycle so the next
            // cycle's write pass tries again, within the run's budget.
            --Retry_write;
            return;
        }
        countRelayTransmit(Eddress_Show);
        if (!walking())
            return;
    }
    // The line is open but no relay answered a whole cycle.
    if (m_cycleFailures > 0 && m_cycleAnswers == 0)
        markDown(kNoRelayAnswered, false);
}

// ---- TCP ----

bool ScanEngine::openTcp()
{
    beginLink(false);
    if (m_bus.Open_Port_TCP(scanning()))
        return true;
    markDown(m_bus.lastOpenError(), false);
    return false;
}

void ScanEngine::Scan_Eddress_TCP()
{
    if (!m_bus.isConnected()) {
        stopScanning();
        return;
    }
    while (scanning()) {
        if (m_relink) {
            reconnectTcp();
            continue;
        }
        const double start = m_sleeper.now();
        Scan_Equipamentos_TCP();
        if (onCycleEnd)
            onCycleEnd();
        if (!m_relink)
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
        if (!walking())
            return;
    }
}

void ScanEngine::Scan_Equipamentos_TCP()
{
    // The gateway may have closed the connection since the last cycle.
    if (linkLost())
        return;
    Scan_Equipamentos_Write_TCP();
    if (!walking())
        return;
    pause(kTcpCyclePause);
    if (!scanning())
        return;
    // A failed block read changes no value: every enabled entry counts one
    // exchange and one error, like an unanswered read on the serial line.
    const std::optional<std::vector<int>> block = m_bus.readHoldingRegistersMultiple(0, kTcpBlockSize);
    if (!block && !scanning())
        return;  // cut short by Pause or Stop: no answer from the gateway
    if (block)
        markAnswered();
    else if (!m_failingSince)
        m_failingSince = std::chrono::system_clock::now();
    for (int n = 0; n < kTcpBlockSize; ++n) {
        Read_Registro_Dic &entry = Read_Registro_RS485[n];
        if (!entry.Enable) {
            giveUpWrite(n, WriteOutcome::Dropped, kNotPolled);
            continue;
        }
        if (entry.Address != Eddress_Show)
            Eddress_Show = static_cast<int>(entry.Address);

        std::optional<int> value;
        if (block && n < static_cast<int>(block->size()))
            value = readHoldingRegistersMax((*block)[n]);
        if (value) {
            entry.Value = *value;
            noteRelayRead(n);
            writeJournal().readBack(n, *value);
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
    // A block that did not come: the next cycles connect again.
    if (!block) {
        const std::string why = m_bus.linkFailure();
        markDown(why.empty() ? kBlockReadFailed : why, true);
    }
}

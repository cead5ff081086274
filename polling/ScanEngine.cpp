#include "ScanEngine.h"

#include <algorithm>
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
constexpr const char *kNoAnswerFor = "nenhum relé respondeu nos últimos 30 s";
constexpr const char *kGatewaySilent = "o gateway não respondeu à leitura";
constexpr const char *kHeldForUser = "retida: a comunicação caiu antes do envio; confirme ou cancele";
constexpr const char *kRelayOffLine = "aguardando: o relé não responde";
constexpr const char *kNotSent = "não enviada: o relé ainda pode estar respondendo a um pedido anterior";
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

// ---- Relays ----

ScanEngine::RelayRun *ScanEngine::relayOf(int index)
{
    for (int slot = 0; slot < RELAY_MODEL_COUNT; ++slot) {
        const RelayModel &model = *allRelayModels()[slot];
        if (index >= model.firstIndex && index <= model.lastPolledIndex)
            return &m_relays[static_cast<std::size_t>(slot)];
    }
    return nullptr;
}

const ScanEngine::RelayRun *ScanEngine::relayOf(int index) const
{
    return const_cast<ScanEngine *>(this)->relayOf(index);
}

// An off-line relay waits its turn; every relay starts the cycle with a
// clean slate.
void ScanEngine::beginRelayCycle()
{
    m_cycleAnswers = 0;
    m_cycleFailures = 0;
    for (RelayRun &relay : m_relays) {
        relay.answered = false;
        relay.failed = false;
        relay.skip = false;
        if (relay.status.state == RelayLinkStatus::State::Down && relay.cyclesUntilProbe > 0) {
            --relay.cyclesUntilProbe;
            relay.skip = true;
        }
    }
}

void ScanEngine::relayAnswered(RelayRun &relay)
{
    relay.answered = true;
    relay.failingSince.reset();
    relay.status.lastAnswer = std::chrono::system_clock::now();
    if (relay.status.state != RelayLinkStatus::State::Up) {
        relay.status.state = RelayLinkStatus::State::Up;
        relay.status.since = relay.status.lastAnswer;
        relay.probeEvery = 1;
        relay.cyclesUntilProbe = 0;
        publish();
    }
}

void ScanEngine::relayFailed(RelayRun &relay)
{
    relay.failed = true;
    if (!relay.failingSince)
        relay.failingSince = std::chrono::system_clock::now();
}

// A relay whose cycle brought no answer is off line from its first failure
// on; each failed probe doubles the wait for the next one. A relay that
// keeps drawing second answers to one request is reported.
void ScanEngine::endRelayCycle()
{
    bool changed = false;
    for (int slot = 0; slot < RELAY_MODEL_COUNT; ++slot) {
        RelayRun &relay = m_relays[static_cast<std::size_t>(slot)];
        const RelayModel &model = *allRelayModels()[slot];
        const int address = Read_Registro_RS485[model.firstIndex].Address;
        if (relay.status.address != address) {
            relay.status.address = address;
            changed = true;
        }
        if (relay.failed && !relay.answered) {
            if (relay.status.state != RelayLinkStatus::State::Down) {
                relay.status.state = RelayLinkStatus::State::Down;
                relay.status.since = relay.failingSince.value_or(std::chrono::system_clock::now());
                relay.probeEvery = 1;
                changed = true;
            } else {
                relay.probeEvery = std::min(2 * relay.probeEvery, kLongestProbeInterval);
            }
            relay.cyclesUntilProbe = relay.probeEvery - 1;
        }
        const unsigned long second = m_bus.secondAnswers(address);
        // Only a cycle that asked the relay says anything of its answers.
        const bool asked = relay.answered || relay.failed;
        if (second > relay.secondAnswers) {
            relay.quietCycles = 0;
            // Twice in one cycle, or in three cycles running: not a stray
            // echo of noise.
            if (second - relay.secondAnswers >= 2 || ++relay.repeatingCycles >= 3) {
                if (!relay.status.twoAnswers) {
                    relay.status.twoAnswers = true;
                    changed = true;
                    Console::writeLine(std::string(model.name) + ": " + twoAnswersText(address).toStdString());
                }
            }
        } else if (asked && ++relay.quietCycles >= 5) {
            relay.repeatingCycles = 0;
            if (relay.status.twoAnswers) {
                relay.status.twoAnswers = false;
                changed = true;
            }
        }
        relay.secondAnswers = second;
    }
    const bool echoes = m_bus.lineEchoes();
    if (echoes != m_link.echoingAdapter) {
        m_link.echoingAdapter = echoes;
        changed = true;
        if (echoes)
            Console::writeLine("O adaptador RS-485 ecoa cada pedido: o eco é descartado e vale a resposta do relé.");
    }
    if (changed)
        publish();
}

// ---- Link supervision ----

void ScanEngine::setLinkStatusRecord(std::shared_ptr<LinkStatusRecord> record)
{
    if (record)
        m_status = std::move(record);
}

void ScanEngine::publish()
{
    for (int slot = 0; slot < RELAY_MODEL_COUNT; ++slot)
        m_link.relays[static_cast<std::size_t>(slot)] = m_relays[static_cast<std::size_t>(slot)].status;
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
    m_relays = {};
    m_lastAnswerAt = m_sleeper.now();
    publish();
}

// The writes still pending go nowhere until the user has seen them: the
// line that comes back may be another panel's.
void ScanEngine::holdPendingWrites()
{
    writeJournal().holdPending(kHeldForUser);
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
        holdPendingWrites();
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
    m_lastAnswerAt = m_sleeper.now();
    if (m_link.state == LinkStatus::State::Up)
        return;
    // Answers again after a silent line: it may be another panel's line now.
    if (m_link.state == LinkStatus::State::Down)
        holdPendingWrites();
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

// The device vanished (adapter pulled, pty hung up) or could not be opened:
// the same path is tried again until it opens, and the cycles then start
// afresh.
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
    // The relays' line is new: the first read addresses its slave afresh,
    // and every relay is asked again.
    Eddress_Show = kNoAddress;
    forgetRelayStates();
    setRecovery(LinkStatus::Recovery::AwaitingAnswer);
}

// After the link came back each relay is asked at once; what was known of
// it belongs to the link that was lost.
void ScanEngine::forgetRelayStates()
{
    // Writes typed while the link was gone are held as well.
    holdPendingWrites();
    for (RelayRun &relay : m_relays) {
        const std::chrono::system_clock::time_point lastAnswer = relay.status.lastAnswer;
        relay = RelayRun{};
        relay.status.lastAnswer = lastAnswer;
    }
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
    forgetRelayStates();
    setRecovery(LinkStatus::Recovery::AwaitingAnswer);
}

// ---- Writes ----

bool ScanEngine::writable(int n) const
{
    if (writeJournal().held(n))
        return false;
    const RelayRun *relay = relayOf(n);
    return !relay || (!relay->failed && !relay->skip && relay->status.state != RelayLinkStatus::State::Down);
}

// A pending request whose relay is off line waits for it; the write log
// says so.
void ScanEngine::noteWaiting(int n)
{
    if (!Write_Registro_RS485[n].Flag || writeJournal().held(n))
        return;
    const RelayRun *relay = relayOf(n);
    if (relay && relay->status.state == RelayLinkStatus::State::Down)
        writeJournal().waiting(n, kRelayOffLine);
}

// One attempt of pending request n: a failure spends a retry and costs a
// pause, a success clears the request. A request that could not reach the
// relay because the link is gone, or because the run was ended, or that did
// not go on the line at all, keeps its retries for later.
void ScanEngine::attemptWrite(int n, int registerAddress, const char *failBackground, const char *doneBackground)
{
    WriteJournal &journal = writeJournal();
    Write_Registro_Dic &request = Write_Registro_RS485[n];
    // The value and its journal record are taken together: an edit queued
    // during the attempt is a new request, never cleared with this one.
    const WriteJournal::Attempt attempt = journal.beginAttempt(n);
    const int value = attempt.value;
    if (m_bus.WriteSingleRegister(registerAddress, value)) {
        printWriteDone(doneBackground, n, request, value);
        journal.attemptDone(n, attempt, m_bus.lastWriteSentAt(), m_bus.lastWriteAnsweredAt());
        if (RelayRun *relay = relayOf(n))
            relayAnswered(*relay);
        markAnswered();
        return;
    }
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
    RelayRun *relay = relayOf(n);
    if (!m_bus.lastRequestSent()) {
        journal.waiting(n, kNotSent);
        if (relay)
            relayFailed(*relay);
        return;
    }
    // A refusal is the relay's answer; silence or a bad frame fails the
    // relay for this cycle, and its other writes and reads wait.
    if (relay) {
        if (m_bus.lastReadAnswered())
            relayAnswered(*relay);
        else
            relayFailed(*relay);
    }
    // A failed attempt costs one retry; the attempt at retry 0 drops the request.
    journal.attemptFailed(n, attempt, why.empty() ? kWriteNotAnswered : why, true);
    printWriteError(failBackground, n, request);
    pause(kFailurePause);
}

// ---- Serial ----

void ScanEngine::Scan_Eddress_Serial()
{
    Retry_write = 3;
    beginLink(true);
    // A port that cannot be opened is tried again as when it vanishes.
    if (!m_bus.conect_Serial() && scanning())
        markDown(m_bus.lastOpenError(), true);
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
        noteWaiting(n);
        if (request.Flag && writable(n)) {
            const int address = request.Address;
            Eddress_Show = address;
            m_bus.config_Address_Write(address);
            // The user may have deselected the relay during the addressing pause.
            if (request.Flag && writable(n) && scanning())
                attemptWrite(n, request.Registry, ansi::BgMagenta, ansi::BgBlue);
        }
        if (!walking())
            return;
    }
}

// Writes take precedence over reads: before each read, a pending request with
// retries left is carried out first (spending one retry for the look-ahead).
bool ScanEngine::lookAheadWrite()
{
    for (int k = 0; k < TOTAL_SCAN_EQUIPAMENTO_WRITE; ++k) {
        Write_Registro_Dic &request = Write_Registro_RS485[k];
        if (request.Flag && request.Retry != 0 && writable(k)) {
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

void ScanEngine::storeRead(int n, int value)
{
    Read_Registro_Dic &entry = Read_Registro_RS485[n];
    entry.Value = value;
    noteRelayRead(n);
    writeJournal().readBack(n, value);
    printRead(n, entry, value);
    countRelayAnswer(Eddress_Show, 0);
    markAnswered();
    if (RelayRun *relay = relayOf(n))
        relayAnswered(*relay);
}

ScanEngine::ReadResult ScanEngine::readEntry(int n)
{
    Read_Registro_Dic &entry = Read_Registro_RS485[n];
    const int address = entry.Address;
    if (address != Eddress_Show) {
        m_bus.config_Address_Read(address, validPause(entry.InterDevice));
        Eddress_Show = address;
    }
    pause(entry.Sleep);
    if (!scanning())
        return ReadResult::Cut;

    std::optional<int> value;
    bool requestFailed = false;
    try {
        value = m_bus.readHoldingRegistersSingle(entry.Registry);
    } catch (const std::exception &) {
        requestFailed = true;  // no answer, exception answer or bad frame: a failed read
    }
    // A wait cut short by Pause or Stop is no answer from the relay.
    if (requestFailed && !scanning())
        return ReadResult::Cut;
    if (value) {
        storeRead(n, *value);
        return ReadResult::Value;
    }
    printReadError(n, entry);
    countRelayAnswer(Eddress_Show, 1);
    // The relay answered, with 65535 or a refusal: it is there and in step.
    if (!requestFailed || m_bus.lastReadAnswered()) {
        markAnswered();
        if (RelayRun *relay = relayOf(n))
            relayAnswered(*relay);
        return ReadResult::Refused;
    }
    ++m_cycleFailures;
    if (!m_failingSince)
        m_failingSince = std::chrono::system_clock::now();
    if (RelayRun *relay = relayOf(n))
        relayFailed(*relay);
    // The device is gone: nothing to clear on a line that is not there.
    if (!linkLost())
        m_bus.Limpa_Buffer();
    return ReadResult::Failed;
}

void ScanEngine::Scan_Equipamentos_Serial()
{
    if (linkLost())
        return;
    beginRelayCycle();
    Scan_Equipamentos_Write_Serial();
    if (!walking())
        return;
    for (int n = 0; n < TOTAL_SCAN_EQUIPAMENTO; ++n) {
        Write_Registro_Dic &request = Write_Registro_RS485[n];
        if (!Read_Registro_RS485[n].Enable) {
            giveUpWrite(n, WriteOutcome::Dropped, kNotPolled);  // a write for an entry that is not polled is dropped
            continue;
        }
        // A relay that failed this cycle, or waits for its next probe: its
        // entries keep their values (their read stamps age) and nothing
        // goes on the line for them.
        if (const RelayRun *relay = relayOf(n); relay && (relay->skip || relay->failed))
            continue;
        lookAheadWrite();
        if (!walking())
            return;
        if (!request.Flag) {
            if (readEntry(n) == ReadResult::Cut)
                return;
        } else if (!writable(n)) {
            // Held for the user or waiting for its relay: the entry keeps the
            // value being written, and the cycle goes on.
            continue;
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
            endRelayCycle();
            return;
        }
        countRelayTransmit(Eddress_Show);
        if (!walking())
            return;
    }
    endRelayCycle();
    // The line is open but no relay answered a whole cycle, or none has for
    // a long while.
    if (m_cycleFailures > 0 && m_cycleAnswers == 0)
        markDown(kNoRelayAnswered, false);
    else if (m_sleeper.now() - m_lastAnswerAt >= kNoAnswerSeconds && m_link.state == LinkStatus::State::Up)
        markDown(kNoAnswerFor, false);
}

// ---- TCP ----

bool ScanEngine::openTcp()
{
    beginLink(false);
    if (m_bus.Open_Port_TCP(scanning()))
        return true;
    markDown(m_bus.lastOpenError(), true);
    return false;
}

void ScanEngine::Scan_Eddress_TCP()
{
    while (scanning()) {
        if (m_relink || !m_bus.isConnected()) {
            m_relink = true;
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
        noteWaiting(n);
        if (request.Flag && writable(n)) {
            Eddress_Show = static_cast<int>(request.Address);
            // The gateway holds table index n in its register n.
            if (request.Flag)
                attemptWrite(n, n, ansi::BgRed, ansi::BgGreen);
        }
        if (!walking())
            return;
    }
}

// Values (or a failed read, nullopt) for entries first..last of the block.
// A failed read changes no value: every enabled entry counts one exchange
// and one error, like an unanswered read on the serial line.
void ScanEngine::spreadBlock(int first, int last, const std::optional<std::vector<int>> &values)
{
    for (int n = first; n <= last; ++n) {
        Read_Registro_Dic &entry = Read_Registro_RS485[n];
        if (!entry.Enable) {
            giveUpWrite(n, WriteOutcome::Dropped, kNotPolled);
            continue;
        }
        if (const RelayRun *relay = relayOf(n); relay && relay->skip)
            continue;
        if (entry.Address != Eddress_Show)
            Eddress_Show = static_cast<int>(entry.Address);
        std::optional<int> value;
        if (values && n - first < static_cast<int>(values->size()))
            value = readHoldingRegistersMax((*values)[static_cast<std::size_t>(n - first)]);
        if (value) {
            storeRead(n, *value);
        } else {
            printReadError(n, entry);
            countRelayAnswer(Eddress_Show, 1);
        }
        countRelayTransmit(Eddress_Show);
        if (!scanning())
            return;
    }
}

// One relay's slice of the gateway's registers, read on its own.
void ScanEngine::readSlice(std::size_t slot)
{
    const RelayModel &model = *allRelayModels()[slot];
    RelayRun &relay = m_relays[slot];
    const int count = model.lastPolledIndex - model.firstIndex + 1;
    const std::optional<std::vector<int>> values = m_bus.readHoldingRegistersMultiple(model.firstIndex, count);
    if (!values && !scanning())
        return;
    if (values) {
        relayAnswered(relay);
    } else {
        // An exception answer is the gateway's, not a lost link.
        if (m_bus.lastReadAnswered())
            markAnswered();
        else
            ++m_cycleFailures;
        relayFailed(relay);
    }
    spreadBlock(model.firstIndex, model.lastPolledIndex, values);
}

void ScanEngine::Scan_Equipamentos_TCP()
{
    // The gateway may have closed the connection since the last cycle.
    if (linkLost())
        return;
    beginRelayCycle();
    Scan_Equipamentos_Write_TCP();
    if (!walking())
        return;
    pause(kTcpCyclePause);
    if (!scanning())
        return;

    // The relays that are polled this cycle; while all of them answer, one
    // block carries them all.
    bool allUp = true;
    for (std::size_t slot = 0; slot < m_relays.size(); ++slot) {
        const RelayModel &model = *allRelayModels()[slot];
        const RelayRun &relay = m_relays[slot];
        if (Read_Registro_RS485[model.firstIndex].Enable && relay.status.state == RelayLinkStatus::State::Down)
            allUp = false;
    }
    bool sliced = !allUp;
    if (allUp) {
        const std::optional<std::vector<int>> block = m_bus.readHoldingRegistersMultiple(0, kTcpBlockSize);
        if (!block && !scanning())
            return;  // cut short by Pause or Stop: no answer from the gateway
        if (block) {
            markAnswered();
            for (std::size_t slot = 0; slot < m_relays.size(); ++slot) {
                if (Read_Registro_RS485[allRelayModels()[slot]->firstIndex].Enable)
                    relayAnswered(m_relays[slot]);
            }
            spreadBlock(0, kTcpBlockSize - 1, block);
            if (!scanning())
                return;
        } else if (linkLost()) {
            return;
        } else {
            // One relay's silence or refusal fails the whole block: each
            // relay's slice is asked on its own, so it costs that relay alone.
            if (m_bus.lastReadAnswered())
                markAnswered();
            sliced = true;
        }
    }
    if (sliced) {
        // Relays on line first; the probes of the silent ones last.
        for (bool probes : {false, true}) {
            for (std::size_t slot = 0; slot < m_relays.size(); ++slot) {
                const RelayRun &relay = m_relays[slot];
                const bool down = relay.status.state == RelayLinkStatus::State::Down;
                if (down != probes || relay.skip || !Read_Registro_RS485[allRelayModels()[slot]->firstIndex].Enable)
                    continue;
                readSlice(slot);
                if (!scanning() || linkLost())
                    return;
            }
        }
    }
    endRelayCycle();
    if (m_cycleFailures > 0 && m_cycleAnswers == 0) {
        // Neither the block nor any slice came: the gateway is not answering.
        const std::string why = m_bus.linkFailure();
        markDown(why.empty() ? kGatewaySilent : why, true);
    } else if (m_sleeper.now() - m_lastAnswerAt >= kNoAnswerSeconds && m_link.state == LinkStatus::State::Up) {
        markDown(kNoAnswerFor, false);
    }
}

/*
 * Turns one line of operator text into a change of the simulated relays or of the line, and writes
 * the faults in force back as one line of text. applyCommand splits the line into words, goes
 * through the tables of faults that share a shape, then through the commands with rules of their
 * own, and changes the SimBus, its relays or the LineFaults it was handed. Arguments are checked
 * before anything is set, so a refused command leaves the state as it was. vanish, back and status
 * are only recognised here and returned as a kind for the caller to act on. faultStatus reads the
 * same state through the getters and the same relay tables.
 */
#include "SimControl.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "RelayModelSim.h"

namespace {

std::string upper(std::string text)
{
    // The unsigned char matters: toupper is undefined for the negative values a plain char can
    // hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Any run of white space separates, and no word is ever empty. A blank line gives an empty list,
// and w[0][0] can be read whenever there is a word.
std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// A whole decimal number from low to high, or false.
bool number(const std::string &text, long low, long high, long &value)
{
    // A minus sign is let through only where the range goes below zero. The first digit is tested
    // by hand because strtol itself would also take leading blanks and a plus sign.
    const std::size_t digits = low < 0 && !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() <= digits || !std::isdigit(static_cast<unsigned char>(text[digits])))
        return false;
    char *end = nullptr;
    // strtol reports an overflow through errno alone and does not clear it on success, so an old
    // error would otherwise refuse a good number.
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    // The end test turns away "12x". value may have been overwritten even when the result is
    // false.
    return !errno && *end == '\0' && value >= low && value <= high;
}

// Milliseconds with a fraction down to the microsecond ("1.75"), from 0 to
// high; false for anything else (signs, exponents, hex).
bool milliseconds(const std::string &text, long high, std::chrono::microseconds &value)
{
    // Without a point find gives npos, and substr then returns the whole text.
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string &part) {
        return std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    // strtod would accept signs, exponents and hex, so the characters are checked before it runs.
    // ".5", "1." and "1.2345" are refused as well; value is left alone on each failure.
    if (whole.empty() || !digits(whole) || !digits(fraction) || fraction.size() > 3
        || (point != std::string::npos && fraction.empty()))
        return false;
    const double ms = std::strtod(text.c_str(), nullptr);
    // The fraction counts towards the limit: with high at 1000, "1000" passes and "1000.001" does
    // not.
    if (ms > high)
        return false;
    // Rounded, not cut: a decimal fraction may sit just below its true value in binary, and
    // cutting would lose a microsecond.
    value = std::chrono::microseconds(std::llround(ms * 1000.0));
    return true;
}

// The silence as the status and the operator write it: off, auto, or
// milliseconds without trailing zeros.
std::string silenceText(const LineFaults &faults)
{
    // Auto is looked at first, since a number given earlier stays stored in answerSilence while
    // auto is on.
    if (faults.answerSilenceAuto)
        return "auto";
    const long long us = faults.answerSilence.count();
    if (us == 0)
        return "off";
    std::string text = std::to_string(us / 1000);
    if (us % 1000) {
        // Adding 1000 keeps the leading zeros: 50 microseconds give "1050", then "050", then "05"
        // without the trailing zero, so the text is "0.05".
        std::string fraction = std::to_string(1000 + us % 1000).substr(1);
        // The remainder is not 0 here, so there is a digit other than '0' to find and at least
        // that one stays.
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text;
}

CommandResult refused(std::string why)
{
    return CommandResult{CommandResult::Kind::Error, std::move(why)};
}

CommandResult applied()
{
    return CommandResult{CommandResult::Kind::Applied, {}};
}

// "on" or "off", in any case; false for anything else.
bool onOff(const std::string &word, bool &on)
{
    // on is set to false for an unknown word too; callers must go by the result before they use
    // it.
    const std::string state = lower(word);
    on = state == "on";
    return on || state == "off";
}

// The on/off switches of one relay model: MODEL on|off, MODEL:NUMBER on|off.
struct Switch {
    int model = 0;
    // Kept long because number() fills it; the range given to parseSwitch lets callers cast it to
    // int.
    long number = -1;  // -1 when the command takes none
    bool on = false;
};

// Parses "MODEL[:NUMBER] on|off"; an empty string on success, else why not.
std::string parseSwitch(const std::vector<std::string> &w, bool withNumber, long low, long high, Switch &s,
                        std::vector<int> &models)
{
    // w is the whole command, its name included, as the messages begin with w[0]. On failure s and
    // models may be partly filled, so callers look at them only after an empty result.
    const std::string usage = withNumber ? "MODEL:NUMBER on|off" : "MODEL on|off";
    if (w.size() != 3)
        return w[0] + " takes " + usage;
    if (!onOff(w[2], s.on))
        return w[0] + " takes " + usage + ", not '" + w[2] + "'";
    std::string name = w[1];
    if (withNumber) {
        const auto colon = name.find(':');
        if (colon == std::string::npos)
            return w[0] + " takes " + usage;
        // The number is checked ahead of the model, so a command with both wrong complains about
        // the number.
        if (!number(name.substr(colon + 1), low, high, s.number))
            return "bad number '" + name.substr(colon + 1) + "' in " + w[0] + " (" + std::to_string(low) + " to "
                + std::to_string(high) + ")";
        // Cut only when a number is expected. In a plain MODEL command a colon stays in the name,
        // and the name is then refused as unknown.
        name = name.substr(0, colon);
    }
    models = modelsNamed(name);
    if (models.empty())
        return "unknown relay model '" + name + "' (TK3, TK4, TK9" + (withNumber ? ")" : " or ALL)");
    // Only ALL names more than one model, and a sensor or register number has a meaning for one
    // model at a time.
    if (withNumber && models.size() != 1)
        return w[0] + " names one relay model";
    // With ALL this is just the first model; commands that allow ALL go through models instead.
    s.model = models.front();
    return {};
}

// The faults that take one number, 0 switching them off.
struct NumberFault {
    // In lower case, as applyCommand lowers the typed word before it compares.
    const char *name;
    // Used in the refusal text only; the number is stored as given.
    const char *unit;
    long high;
};

// A name added here also needs its branch in setNumberFault: without one the command would be
// reported as applied and change nothing.
constexpr NumberFault NUMBER_FAULTS[] = {
    {"delay", "MS", 60000},
    {"wrong-slave", "N", 255},
    {"trailing", "N", 256},
    {"write-exception", "CODE", 255},
    {"close-after", "N", 1000000},
    {"bad-crc", "N", 1000000},
    {"twice", "MS", 60000},
};

// value has passed the range check of its table entry. All faults here belong to the line except
// write-exception, which the bus keeps because it decides the answer.
void setNumberFault(const std::string &name, int value, SimBus &bus, LineFaults &faults)
{
    if (name == "delay")
        faults.delayMs = value;
    else if (name == "wrong-slave")
        faults.wrongSlave = value;
    else if (name == "trailing")
        faults.trailing = value;
    else if (name == "write-exception")
        bus.setWriteException(value);
    else if (name == "close-after")
        faults.closeAfter = value;
    else if (name == "bad-crc")
        faults.badCrcEvery = value;
    else if (name == "twice")
        faults.twiceMs = value;
}

// The faults of the whole line that are only on or off: NAME on|off.
struct OnOffFault {
    const char *name;
    bool rtuOnly;  // meaningless behind the gateway
};

constexpr OnOffFault ON_OFF_FAULTS[] = {
    {"no-diagnostics", false},
    {"echo", true},
};

void setOnOffFault(const std::string &name, bool on, SimBus &bus, LineFaults &faults)
{
    if (name == "no-diagnostics")
        bus.setNoDiagnostics(on);
    else if (name == "echo")
        faults.echo = on;
}

// The faults of a whole relay that take one number: MODEL:NUMBER, MODEL
// may be ALL, 0 switching them off. A late and an early fault are one
// setting of the relay, its sign telling them apart: the last one given
// holds, and either at 0 takes both away.
struct RelayNumberFault {
    const char *name;
    const char *unit;
    long high;
    // Multiplied with the number on the way in and again on the way out: trip-early TK3:20 stores
    // -20, and faultStatus turns it back into 20.
    int sign;
    void (RelayModelSim::*set)(int);
    int (RelayModelSim::*get)() const;
};

// Entries come in pairs with the same setter and getter and opposite signs, so trip-late TK3:0
// also clears an earlier trip-early. The order is that of the status line.
constexpr RelayNumberFault RELAY_NUMBER_FAULTS[] = {
    {"trip-late", "PERCENT", 1000, 1, &RelayModelSim::setTripDelayPercent, &RelayModelSim::tripDelayPercent},
    {"trip-early", "PERCENT", 100, -1, &RelayModelSim::setTripDelayPercent, &RelayModelSim::tripDelayPercent},
    {"pickup-early", "TENTHS", 1000, -1, &RelayModelSim::setPickupShift, &RelayModelSim::pickupShift},
    {"pickup-late", "TENTHS", 1000, 1, &RelayModelSim::setPickupShift, &RelayModelSim::pickupShift},
    {"reset-late", "TENTHS", 1000, 1, &RelayModelSim::setResetShift, &RelayModelSim::resetShift},
    {"reset-early", "TENTHS", 1000, -1, &RelayModelSim::setResetShift, &RelayModelSim::resetShift},
};

// The faults of a whole relay that are only on or off: MODEL on|off, MODEL
// may be ALL.
struct RelaySwitchFault {
    const char *name;
    void (RelayModelSim::*set)(bool);
    bool (RelayModelSim::*get)() const;
};

constexpr RelaySwitchFault RELAY_SWITCH_FAULTS[] = {
    {"trip-instant", &RelayModelSim::setTripInstant, &RelayModelSim::tripInstant},
    {"refuse-test", &RelayModelSim::setRefusesTestTemperatures, &RelayModelSim::refusesTestTemperatures},
};

const char *onOffText(bool on)
{
    return on ? "on" : "off";
}

const char *modelName(int model)
{
    // A model number that the lookup does not know shows as "?" and does not follow a null
    // pointer.
    const RelayModel *m = findRelayModel(model);
    return m ? m->name : "?";
}

std::string listOrNone(const std::vector<std::string> &items)
{
    if (items.empty())
        return "none";
    std::string out;
    for (const std::string &item : items)
        out += (out.empty() ? "" : " ") + item;
    return out;
}

// The relays that a relay-wide fault goes to: the one named, which must be
// on the line, or with ALL every one that is. An empty string on success,
// else why not.
std::string relaysNamed(SimBus &bus, const std::string &name, std::vector<RelayModelSim *> &relays)
{
    const std::vector<int> models = modelsNamed(name);
    if (models.empty())
        return "unknown relay model '" + name + "' (TK3, TK4, TK9 or ALL)";
    // A single model must be on the line. With ALL the absent ones are passed over, and even an
    // empty list of relays counts as success.
    if (models.size() == 1 && !bus.relayOfModel(models.front()))
        return std::string("no ") + modelName(models.front()) + " on the line";
    // Adds to relays without clearing it, so callers hand in an empty list.
    for (int model : models) {
        if (RelayModelSim *relay = bus.relayOfModel(model))
            relays.push_back(relay);
    }
    return {};
}

std::string rtuLineOnly(const std::string &name)
{
    return name + " applies to the RTU line only, not to the gateway (--tcp)";
}

// Only the text for an unknown command; nothing is looked up in it, so a new command has to be
// added by hand.
const char *const COMMANDS = "delay, answer-silence, wrong-slave, trailing, write-exception, close-after, bad-crc, "
                             "twice, silent, "
                             "fail, no-alarm, no-vent, trip-late, trip-early, pickup-early, pickup-late, reset-late, "
                             "reset-early, trip-instant, refuse-test, measure, firmware, answer-ffff, twin, no-diagnostics, echo, "
                             "vanish, back, status";

} // namespace

std::vector<int> modelsNamed(const std::string &name)
{
    // An empty list means the name is unknown. Callers that want exactly one model test for a size
    // of 1, which turns away ALL and unknown names together.
    const std::string n = upper(name);
    if (n == "TK3")
        return {EQ_TK3};
    if (n == "TK4")
        return {EQ_TK4};
    if (n == "TK9")
        return {EQ_TK9};
    if (n == "ALL")
        return {EQ_TK3, EQ_TK4, EQ_TK9};
    return {};
}

std::string trimmedCommand(const std::string &line)
{
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = line.find_last_not_of(" \t\r\n");
    return line.substr(first, last - first + 1);
}

CommandResult applyCommand(const std::string &line, SimBus &bus, LineFaults &faults, LineKind kind)
{
    const std::vector<std::string> w = words(line);
    // A comment has to be the whole line: in "delay 5 # slow" the extra words make the command
    // refused.
    if (w.empty() || w[0][0] == '#')
        return CommandResult{CommandResult::Kind::Blank, {}};
    const std::string command = lower(w[0]);

    for (const NumberFault &f : NUMBER_FAULTS) {
        if (command != f.name)
            continue;
        long value = 0;
        // The size is tested first, so w[1] is read only when it is there.
        if (w.size() != 2 || !number(w[1], 0, f.high, value))
            return refused(std::string(f.name) + " takes " + f.unit + " from 0 (off) to " + std::to_string(f.high));
        setNumberFault(command, static_cast<int>(value), bus, faults);
        return applied();
    }

    for (const OnOffFault &f : ON_OFF_FAULTS) {
        if (command != f.name)
            continue;
        // Asked before the arguments are looked at, so behind the gateway the refusal names the
        // real obstacle whatever follows the command.
        if (f.rtuOnly && kind == LineKind::Tcp)
            return refused(rtuLineOnly(command));
        bool on = false;
        if (w.size() != 2 || !onOff(w[1], on))
            return refused(std::string(f.name) + " takes on|off");
        setOnOffFault(command, on, bus, faults);
        return applied();
    }

    if (command == "answer-silence") {
        if (kind == LineKind::Tcp)
            return refused(rtuLineOnly(command));
        constexpr long MAX_SILENCE_MS = 1000;
        // A missing or extra word gives an empty value, which is neither auto, off nor a number,
        // and so ends in the refusal below.
        const std::string value = w.size() == 2 ? lower(w[1]) : "";
        std::chrono::microseconds silence{0};
        if (value == "auto") {
            faults.answerSilenceAuto = true;
        } else if (value == "off" || milliseconds(value, MAX_SILENCE_MS, silence)) {
            // Auto has to be cleared along with setting the number, as it would hide it. For "off"
            // silence is still the 0 it began with.
            faults.answerSilenceAuto = false;
            faults.answerSilence = silence;
        } else {
            return refused("answer-silence takes MS (fractions to the microsecond, e.g. 1.75) from 0 (off) to "
                           + std::to_string(MAX_SILENCE_MS) + ", auto or off");
        }
        return applied();
    }
    if (command == "twin") {
        if (kind == LineKind::Tcp)
            return refused(rtuLineOnly(command));
        Switch s;
        std::vector<int> models;
        const std::string why = parseSwitch(w, false, 0, 0, s, models);
        if (!why.empty())
            return refused(why);
        // s.model is the one model named here. With ALL the loop below skips the absent models, so
        // no twin is noted for a relay that is not on the line.
        if (models.size() == 1 && !bus.relayOfModel(s.model))
            return refused(std::string("no ") + modelName(s.model) + " on the line");
        for (int model : models) {
            if (bus.relayOfModel(model))
                bus.setTwin(model, s.on);
        }
        return applied();
    }
    if (command == "silent") {
        Switch s;
        std::vector<int> models;
        const std::string why = parseSwitch(w, false, 0, 0, s, models);
        if (!why.empty())
            return refused(why);
        // Unlike twin, this does not ask whether the relay is on the line: the bus keeps the model
        // number, and the status lists it either way.
        for (int model : models)
            bus.setSilent(model, s.on);
        return applied();
    }
    // The sensor faults: one sensor of one relay, switched on or off.
    if (command == "fail" || command == "no-alarm" || command == "no-vent") {
        Switch s;
        std::vector<int> models;
        // MAX_SENSORS is the bound for any model; the real number of sensors is known only once
        // the relay is found, and is checked below.
        const std::string why = parseSwitch(w, true, 1, RelayModelSim::MAX_SENSORS, s, models);
        if (!why.empty())
            return refused(why);
        RelayModelSim *relay = bus.relayOfModel(s.model);
        if (!relay)
            return refused(std::string("no ") + modelName(s.model) + " on the line");
        if (s.number > relay->model().sensorCount)
            return refused(std::string("the ") + modelName(s.model) + " has sensors 1 to "
                           + std::to_string(relay->model().sensorCount));
        // Operators count sensors from 1, the relay from 0.
        const int sensor = static_cast<int>(s.number) - 1;
        if (command == "fail") {
            relay->setSensorFailed(sensor, s.on);
        } else if (command == "no-alarm") {
            relay->setAlarmBroken(sensor, s.on);
        } else {
            if (relay->model().model == EQ_TK3)
                return refused("the TK3 has no ventilation");
            relay->setVentilationBroken(sensor, s.on);
        }
        return applied();
    }
    for (const RelayNumberFault &f : RELAY_NUMBER_FAULTS) {
        if (command != f.name)
            continue;
        const std::string usage = std::string(f.name) + " takes MODEL:" + f.unit + ", " + f.unit
            + " from 0 (off) to " + std::to_string(f.high);
        if (w.size() != 2)
            return refused(usage);
        const auto colon = w[1].find(':');
        long value = 0;
        // With a lower limit of 0 a minus sign is refused; the direction comes from the command's
        // name and the table's sign.
        if (colon == std::string::npos || !number(w[1].substr(colon + 1), 0, f.high, value))
            return refused(usage);
        std::vector<RelayModelSim *> relays;
        const std::string why = relaysNamed(bus, w[1].substr(0, colon), relays);
        if (!why.empty())
            return refused(why);
        // For trip-early ALL:20 each relay on the line gets -20.
        for (RelayModelSim *relay : relays)
            (relay->*f.set)(f.sign * static_cast<int>(value));
        return applied();
    }
    for (const RelaySwitchFault &f : RELAY_SWITCH_FAULTS) {
        if (command != f.name)
            continue;
        Switch s;
        std::vector<int> models;
        std::string why = parseSwitch(w, false, 0, 0, s, models);
        std::vector<RelayModelSim *> relays;
        // parseSwitch checks the shape and the on or off; relaysNamed then reads the name again to
        // find the relays themselves, and refuses a single model that is not on the line.
        if (why.empty())
            why = relaysNamed(bus, w[1], relays);
        if (!why.empty())
            return refused(why);
        for (RelayModelSim *relay : relays)
            (relay->*f.set)(s.on);
        return applied();
    }
    if (command == "measure") {
        const std::string usage = "measure takes MODEL:SENSOR TENTHS, TENTHS from -500 to 2500";
        // With any number of words but three, colon stays npos and the test below refuses before
        // it reaches w[1] or w[2].
        const auto colon = w.size() == 3 ? w[1].find(':') : std::string::npos;
        long sensor = 0;
        long tenths = 0;
        if (colon == std::string::npos || !number(w[1].substr(colon + 1), 1, RelayModelSim::MAX_SENSORS, sensor)
            || !number(w[2], -500, 2500, tenths))
            return refused(usage);
        const std::vector<int> models = modelsNamed(w[1].substr(0, colon));
        if (models.size() != 1)
            return refused(usage);
        RelayModelSim *relay = bus.relayOfModel(models.front());
        if (!relay)
            return refused(std::string("no ") + modelName(models.front()) + " on the line");
        if (sensor > relay->model().sensorCount)
            return refused(std::string("the ") + modelName(models.front()) + " has sensors 1 to "
                           + std::to_string(relay->model().sensorCount));
        // "measure TK4:2 235" passes index 1 and the value 235.
        relay->setMeasuredTemperature(static_cast<int>(sensor) - 1, static_cast<int>(tenths));
        return applied();
    }
    if (command == "firmware") {
        const std::string usage = "firmware takes MODEL VALUE, MODEL TK3 or TK4, VALUE from 0 to 65535";
        long value = 0;
        if (w.size() != 3 || !number(w[2], 0, 65535, value))
            return refused(usage);
        const std::vector<int> models = modelsNamed(w[1]);
        // ALL is refused here like an unknown name: a version is set for one relay at a time.
        if (models.size() != 1)
            return refused(usage);
        if (models.front() == EQ_TK9)
            return refused("the TK9 has no firmware register of its own (register 125 answers its failure status)");
        RelayModelSim *relay = bus.relayOfModel(models.front());
        if (!relay)
            return refused(std::string("no ") + modelName(models.front()) + " on the line");
        relay->setFirmwareVersion(static_cast<int>(value));
        return applied();
    }
    if (command == "answer-ffff") {
        Switch s;
        std::vector<int> models;
        const std::string why = parseSwitch(w, true, 0, 65535, s, models);
        if (!why.empty())
            return refused(why);
        // Neither the relay nor the register is looked up. The pair is stored as given and takes
        // effect when such a register is read.
        bus.setAnswersFfff(s.model, static_cast<int>(s.number), s.on);
        return applied();
    }

    // Runs in step with lineNames: the same index must stand for the same command in both, and the
    // loop's bound of 3 goes with them.
    const CommandResult::Kind lineCommands[] = {CommandResult::Kind::Vanish, CommandResult::Kind::Back,
                                                CommandResult::Kind::Status};
    const char *const lineNames[] = {"vanish", "back", "status"};
    for (int i = 0; i < 3; ++i) {
        if (command != lineNames[i])
            continue;
        if (w.size() != 1)
            return refused(command + " takes nothing after it");
        return CommandResult{lineCommands[i], {}};
    }
    // Quotes the word as it was typed, not its lowered form.
    return refused("unknown command '" + w[0] + "' (" + COMMANDS + ")");
}

std::string faultStatus(SimBus &bus, const LineFaults &faults, bool lineUp)
{
    // Taken from a set, so the names come in the order of the model numbers; the lists built from
    // bus.relays() follow the order in which relays were added.
    std::vector<std::string> silent;
    for (int model : bus.silentModels())
        silent.push_back(modelName(model));
    std::vector<std::string> failed;
    for (RelayModelSim *relay : bus.relays()) {
        for (int i = 0; i < relay->model().sensorCount; ++i) {
            // Back to counting from 1, so the entry reads as it was typed in the fail command.
            if (relay->sensorFailed(i))
                failed.push_back(std::string(relay->model().name) + ":" + std::to_string(i + 1));
        }
    }
    std::vector<std::string> noAlarm;
    std::vector<std::string> noVent;
    for (RelayModelSim *relay : bus.relays()) {
        const std::string name = relay->model().name;
        for (int i = 0; i < relay->model().sensorCount; ++i) {
            if (relay->alarmBroken(i))
                noAlarm.push_back(name + ":" + std::to_string(i + 1));
            if (relay->ventilationBroken(i))
                noVent.push_back(name + ":" + std::to_string(i + 1));
        }
    }
    // The relay-wide faults, each as "name list", in the order of their tables.
    std::string relayFaults;
    for (const RelayNumberFault &f : RELAY_NUMBER_FAULTS) {
        std::vector<std::string> inForce;
        for (RelayModelSim *relay : bus.relays()) {
            // The shared setting shows under one name only: a stored -20 gives 20 for trip-early,
            // and -20 for trip-late, which is left out. At 0 neither lists it.
            const int value = f.sign * (relay->*f.get)();
            if (value > 0)
                inForce.push_back(std::string(relay->model().name) + ":" + std::to_string(value));
        }
        relayFaults += std::string(", ") + f.name + " " + listOrNone(inForce);
    }
    for (const RelaySwitchFault &f : RELAY_SWITCH_FAULTS) {
        std::vector<std::string> inForce;
        for (RelayModelSim *relay : bus.relays()) {
            if ((relay->*f.get)())
                inForce.push_back(relay->model().name);
        }
        relayFaults += std::string(", ") + f.name + " " + listOrNone(inForce);
    }
    std::vector<std::string> firmware;
    for (RelayModelSim *relay : bus.relays()) {
        // Only a version that differs from the standard one is listed. The TK9 is left out because
        // the firmware command refuses it.
        if (relay->model().model != EQ_TK9 && relay->firmwareVersion() != RelayModelSim::FIRMWARE_VERSION)
            firmware.push_back(std::string(relay->model().name) + ":" + std::to_string(relay->firmwareVersion()));
    }
    relayFaults += ", firmware " + listOrNone(firmware);
    std::vector<std::string> twins;
    for (int model : bus.twinModels())
        twins.push_back(modelName(model));
    std::vector<std::string> ffff;
    // Sorted by model and then by register, as the set orders its pairs.
    for (const auto &[model, address] : bus.answersFfff())
        ffff.push_back(std::string(modelName(model)) + ":" + std::to_string(address));

    std::ostringstream out;
    // The labels are the command names, and values are written in the form the commands take.
    // lineUp comes from the caller, as neither the bus nor the faults know the state of the line.
    out << "delay " << faults.delayMs << ", wrong-slave " << faults.wrongSlave << ", trailing " << faults.trailing
        << ", write-exception " << bus.writeException() << ", close-after " << faults.closeAfter << ", bad-crc "
        << faults.badCrcEvery << ", twice " << faults.twiceMs << ", silent " << listOrNone(silent) << ", fail "
        << listOrNone(failed) << ", no-alarm " << listOrNone(noAlarm) << ", no-vent " << listOrNone(noVent)
        << relayFaults << ", answer-ffff " << listOrNone(ffff) << ", twin "
        << listOrNone(twins) << ", no-diagnostics " << onOffText(bus.noDiagnostics()) << ", echo "
        << onOffText(faults.echo) << ", answer-silence " << silenceText(faults) << ", line "
        << (lineUp ? "up" : "gone");
    return out.str();
}

#pragma once

// The operator's fault switches: one text command per line, typed on the
// simulator's standard input while it runs, or given as start options. The
// same words do the same thing in both places.

#include <string>
#include <vector>

#include "LineFaults.h"
#include "SimBus.h"

struct CommandResult {
    enum class Kind {
        Applied,  // the fault is in force
        Blank,    // an empty line or a comment: nothing to answer
        Status,   // report the faults in force
        Vanish,   // take the line away
        Back,     // bring the line back
        Error,
    };
    Kind kind;
    std::string error;  // why the command was refused
};

// The line the simulator serves. Faults that only an RTU line can have are
// refused behind the gateway rather than accepted and doing nothing.
enum class LineKind { Rtu, Tcp };

// Parses one command and applies it to the relays and the line. vanish, back
// and status are recognised here and carried out by the program, which owns
// the line.
CommandResult applyCommand(const std::string &line, SimBus &bus, LineFaults &faults, LineKind kind = LineKind::Rtu);

// The faults in force, on one line.
std::string faultStatus(SimBus &bus, const LineFaults &faults, bool lineUp);

// Model numbers of a relay name (TK3, TK4, TK9, any case; ALL names the
// three); empty for an unknown name.
std::vector<int> modelsNamed(const std::string &name);

// The command without the spaces around it, as it is echoed back.
std::string trimmedCommand(const std::string &line);

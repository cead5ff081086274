#pragma once

// When the relay last answered each entry of the read table. A value in the
// table may be a default (after Stop) or a local copy of a queued write; a
// reader that must only use what the relay itself reported (a settings file,
// a protection test) asks here. Written by the polling task, read anywhere:
// one atomic per entry, no lock.

#include <chrono>
#include <cstdint>
#include <optional>

// The polling task stores a value the relay answered into entry index.
void noteRelayRead(int index);
// The same at a given moment (a relay played in a test's own time).
void noteRelayReadAt(int index, std::chrono::system_clock::time_point at);
// The moment of the last answer stored into index since the entry was last
// forgotten; none when the relay has not answered it.
std::optional<std::chrono::system_clock::time_point> lastRelayRead(int index);
// Grows by one with every answer stored into index (0 after forgetting).
std::uint64_t relayReadCount(int index);
// The entries from first to last (inclusive) hold no relay value any more
// (their defaults were reloaded).
void forgetRelayReads(int first, int last);

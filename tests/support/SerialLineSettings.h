#pragma once

// Linked into a test program, this makes every pty slave take and keep the
// parity and character size that a program hands it, as a UART does. A Linux
// pty drops PARENB and forces CS8: a port opened with odd parity reads back
// as no parity, and a request whose only change is even parity is refused
// outright, so on a bare pty even parity cannot be told from none. The
// program's tcgetattr and tcsetattr are interposed for pty slaves only;
// everything else passes straight through.
namespace serialLineSettings {

// True when the interposition is in effect in this program: a pty opened
// here keeps a parity flag set on it. A test that relies on it checks this
// first, or a mutation to "no parity" would pass unseen.
bool active();

// Forgets what the ptys were given (a new pty may reuse an old one's number).
void reset();

} // namespace serialLineSettings

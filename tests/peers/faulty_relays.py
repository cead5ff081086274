#!/usr/bin/env python3
"""A line of Modbus relays that misbehaves the way field lines do.

The suites use it as a slave peer that shares no code with the program or
with its relay simulator, so that a fault the program mishandles cannot hide
behind a bug both sides have in common.

RTU (default): a pty pair in raw mode; the first line printed is
"pty: PATH". Holding register r of slave u holds (u * 1000 + r) % 65535 until
it is written, so a value taken for another request or another slave shows.
Functions 3 (read holding registers), 6 (write single register) and 8
sub-function 0 (return query data); any other function gets exception 1.
Requests with a bad checksum are ignored, as a relay on the line would.

TCP (--tcp PORT, 0 = a free port): a gateway on 127.0.0.1 under unit 1; the
first line printed is "tcp: 127.0.0.1:PORT". Its holding registers 0..99 are
slices of the relays behind it (0-16 slave 3, 17-43 slave 5, 44-99 slave 7)
and register n holds owner * 1000 + n.

Faults are start options (--NAME ARG) and the same words as a line on
standard input at run time; every line gets "ok: ..." or "error: ..." back:

    twice MS                 every answer again MS ms after the first (0 off)
    twin SLAVE on|off        a second slave at the address answers right after
                             the first, each register 500 higher (RTU)
    no-diagnostics on|off    function 8 gets no answer
    echo on|off              each request comes back byte for byte on arrival
    silent SLAVE on|off      the slave never answers (TCP: its slice is silent)
    delay MS                 answers leave MS ms late, queued ones in order
    noise N                  N random bytes on the line, once, now (RTU)
    exception SLAVE CODE     reads of the slave answer exception CODE (0 off)
    gateway-silent-mode timeout|exception
                             what a read over a silent slice gets (TCP)
    status                   the faults now in force

Start options taking a slave and a switch take the slave alone (--silent 5
means "silent 5 on"); --exception takes SLAVE:CODE.

It ends when standard input closes, on SIGTERM, and after --max-seconds in
any case, so that no test leaves it behind.
"""

import heapq
import os
import pty
import select
import signal
import socket
import struct
import sys
import termios
import time

MAX_MS = 60000
MAX_NOISE = 4096
# A request with a bad checksum or an unknown function is told from the next
# one by the silence after it; on a pty the bytes of one write arrive together.
GAP_S = 0.02
MAX_RTU_FRAME = 256

GATEWAY_UNIT = 1
GATEWAY_SLICES = ((0, 16, 3), (17, 43, 5), (44, 99, 7))
GATEWAY_SIZE = 100

ILLEGAL_FUNCTION = 1
ILLEGAL_ADDRESS = 2
ILLEGAL_VALUE = 3
PATH_UNAVAILABLE = 0x0A
TARGET_FAILED = 0x0B


def crc16(data):
    """CRC-16/MODBUS: polynomial 0xA001 reflected, start 0xFFFF."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(unit, pdu, transaction=None):
    """The one frame builder: RTU (checksum low byte first) when no
    transaction is given, Modbus TCP (MBAP header) otherwise."""
    if transaction is None:
        body = bytes([unit]) + pdu
        return body + struct.pack("<H", crc16(body))
    return struct.pack(">HHHB", transaction, 0, len(pdu) + 1, unit) + pdu


def exception_pdu(function, code):
    return bytes([function | 0x80, code])


def registers_pdu(values):
    return bytes([3, 2 * len(values)]) + b"".join(struct.pack(">H", v & 0xFFFF) for v in values)


class Faults:
    def __init__(self, slaves, tcp):
        self.slaves = slaves
        self.tcp = tcp
        self.twice_ms = 0
        self.delay_ms = 0
        self.echo = False
        self.no_diagnostics = False
        self.twins = set()
        self.silent = set()
        self.exceptions = {}
        self.gateway_silent_mode = "timeout"

    def status(self):
        def slaves(s):
            return ",".join(str(u) for u in sorted(s)) or "none"

        exceptions = ",".join("%d:%d" % (u, c) for u, c in sorted(self.exceptions.items())) or "none"
        parts = [
            "twice %d" % self.twice_ms,
            "delay %d" % self.delay_ms,
            "echo %s" % ("on" if self.echo else "off"),
            "no-diagnostics %s" % ("on" if self.no_diagnostics else "off"),
            "twin %s" % slaves(self.twins),
            "silent %s" % slaves(self.silent),
            "exception %s" % exceptions,
        ]
        if self.tcp:
            parts.append("gateway-silent-mode %s" % self.gateway_silent_mode)
        return "status: " + ", ".join(parts)


class CommandError(Exception):
    pass


def parse_int(word, low, high, what):
    try:
        value = int(word, 10)
    except ValueError:
        raise CommandError("%s takes a whole number from %d to %d" % (what, low, high))
    if not low <= value <= high:
        raise CommandError("%s takes a whole number from %d to %d" % (what, low, high))
    return value


def parse_switch(word, what):
    if word not in ("on", "off"):
        raise CommandError("%s takes on or off" % what)
    return word == "on"


class Line:
    """Where answers go: the pty master or one gateway connection. Writes are
    buffered so that a master that stops reading cannot stall the others."""

    def __init__(self, fd, sock=None):
        self.fd = fd
        self.sock = sock
        self.out = bytearray()
        self.closed = False
        self.busy_until = 0.0  # when the last answer leaves; the next waits for it
        self.inbuf = bytearray()
        self.last_byte = 0.0

    def write(self, data):
        if not self.closed:
            self.out += data
            self.flush()

    def flush(self):
        while self.out and not self.closed:
            try:
                n = os.write(self.fd, self.out)
            except BlockingIOError:
                return
            except OSError:
                self.close()
                return
            del self.out[:n]

    def close(self):
        if self.closed:
            return
        self.closed = True
        self.out.clear()
        if self.sock is not None:
            self.sock.close()


class Scheduler:
    """Timed sends, earliest first; equal times keep the order they came in."""

    def __init__(self):
        self.heap = []
        self.count = 0

    def at(self, due, line, data):
        heapq.heappush(self.heap, (due, self.count, line, data))
        self.count += 1

    def run_due(self, now):
        while self.heap and self.heap[0][0] <= now:
            _, _, line, data = heapq.heappop(self.heap)
            line.write(data)

    def next_due(self):
        return self.heap[0][0] if self.heap else None


class Relays:
    def __init__(self, options):
        self.tcp = options["tcp"] is not None
        slaves = sorted(set(o for _, _, o in GATEWAY_SLICES)) if self.tcp else options["slaves"]
        self.faults = Faults(slaves, self.tcp)
        self.written = {}  # (slave, register) -> value
        self.scheduler = Scheduler()

    # -- register contents ------------------------------------------------

    def value(self, slave, register):
        return self.written.get((slave, register), (slave * 1000 + register) % 65535)

    @staticmethod
    def owner(register):
        for first, last, owner in GATEWAY_SLICES:
            if first <= register <= last:
                return owner
        return None

    # -- answers --------------------------------------------------------------

    def answer_rtu(self, unit, pdu):
        """The PDUs that go back for one request, first slave first; none
        when nobody answers."""
        f = self.faults
        if unit == 0:
            # A broadcast write reaches every relay and none answers.
            if len(pdu) == 5 and pdu[0] == 6:
                register, value = struct.unpack(">HH", pdu[1:5])
                for slave in f.slaves:
                    self.written[(slave, register)] = value
            return []
        if unit not in f.slaves or unit in f.silent:
            return []
        function = pdu[0]
        if function == 3:
            if len(pdu) != 5:
                return [exception_pdu(3, ILLEGAL_VALUE)]
            start, count = struct.unpack(">HH", pdu[1:5])
            if not 1 <= count <= 125:
                return [exception_pdu(3, ILLEGAL_VALUE)]
            if start + count > 65536:
                return [exception_pdu(3, ILLEGAL_ADDRESS)]
            if unit in f.exceptions:
                return [exception_pdu(3, f.exceptions[unit])]
            values = [self.value(unit, r) for r in range(start, start + count)]
            answers = [registers_pdu(values)]
            if unit in f.twins:
                answers.append(registers_pdu([v + 500 for v in values]))
            return answers
        if function == 6:
            if len(pdu) != 5:
                return [exception_pdu(6, ILLEGAL_VALUE)]
            register, value = struct.unpack(">HH", pdu[1:5])
            self.written[(unit, register)] = value
            return [pdu] * (2 if unit in f.twins else 1)
        if function == 8:
            if f.no_diagnostics:
                return []
            if len(pdu) < 3 or pdu[1:3] != b"\x00\x00":
                return [exception_pdu(8, ILLEGAL_FUNCTION)]
            return [pdu] * (2 if unit in f.twins else 1)
        return [exception_pdu(function, ILLEGAL_FUNCTION)]

    def answer_gateway(self, unit, pdu):
        """The PDU the gateway sends back, or None when it keeps silent."""
        f = self.faults
        function = pdu[0]
        if unit != GATEWAY_UNIT:
            return exception_pdu(function, PATH_UNAVAILABLE)
        if function == 8:
            if f.no_diagnostics:
                return None
            if len(pdu) < 3 or pdu[1:3] != b"\x00\x00":
                return exception_pdu(8, ILLEGAL_FUNCTION)
            return pdu
        if function not in (3, 6):
            return exception_pdu(function, ILLEGAL_FUNCTION)
        if len(pdu) != 5:
            return exception_pdu(function, ILLEGAL_VALUE)
        start, second = struct.unpack(">HH", pdu[1:5])
        if function == 3:
            if not 1 <= second <= 125:
                return exception_pdu(3, ILLEGAL_VALUE)
            registers = range(start, start + second)
        else:
            registers = range(start, start + 1)
        if registers[-1] >= GATEWAY_SIZE:
            return exception_pdu(function, ILLEGAL_ADDRESS)
        owners = sorted(set(self.owner(r) for r in registers))
        if any(o in f.silent for o in owners):
            if f.gateway_silent_mode == "timeout":
                return None
            return exception_pdu(function, TARGET_FAILED)
        if function == 6:
            self.written[(self.owner(start), start)] = second
            return pdu
        for o in owners:
            if o in f.exceptions:
                return exception_pdu(3, f.exceptions[o])
        return registers_pdu([self.value(self.owner(r), r) for r in registers])

    def send_answer(self, line, data, now):
        f = self.faults
        due = max(now, line.busy_until) + f.delay_ms / 1000.0
        line.busy_until = due
        self.scheduler.at(due, line, data)
        if f.twice_ms:
            # The copy is a send of its own: it holds back nothing after it.
            self.scheduler.at(due + f.twice_ms / 1000.0, line, data)

    # -- requests as they arrive ---------------------------------------------

    def rtu_bytes(self, line, data, now):
        if self.faults.echo:
            line.write(data)
        line.inbuf += data
        line.last_byte = now
        self.rtu_frames(line, now, silence=False)

    def rtu_frames(self, line, now, silence):
        """Takes the requests off the front of the buffer: one whose function
        gives its length and whose checksum holds is taken at once; anything
        else when the line has gone silent, as a whole, or dropped."""
        buf = line.inbuf
        while len(buf) >= 4:
            if buf[1] in (3, 6, 8) and len(buf) >= 8 and crc16(buf[:8]) == 0:
                self.rtu_request(line, bytes(buf[:8]), now)
                del buf[:8]
                continue
            break
        if len(buf) > MAX_RTU_FRAME:
            buf.clear()
        if silence and buf:
            if len(buf) >= 4 and crc16(buf) == 0:
                self.rtu_request(line, bytes(buf), now)
            buf.clear()

    def rtu_request(self, line, request, now):
        unit, pdu = request[0], request[1:-2]
        answers = self.answer_rtu(unit, pdu)
        if answers:
            # A twin answers back to back with the first, as one burst.
            self.send_answer(line, b"".join(frame(unit, p) for p in answers), now)

    def tcp_bytes(self, line, data, now):
        if self.faults.echo:
            line.write(data)
        line.inbuf += data
        buf = line.inbuf
        while len(buf) >= 7:
            transaction, protocol, length, unit = struct.unpack(">HHHB", buf[:7])
            if protocol != 0 or not 2 <= length <= 254:
                # Not Modbus: a gateway drops such a connection.
                line.close()
                return
            if len(buf) < 6 + length:
                return
            pdu = bytes(buf[7:6 + length])
            del buf[:6 + length]
            answer = self.answer_gateway(unit, pdu)
            if answer is not None:
                self.send_answer(line, frame(unit, answer, transaction), now)

    # -- commands -------------------------------------------------------------

    def slave(self, word):
        u = parse_int(word, 0, 255, "SLAVE")
        if u not in self.faults.slaves:
            raise CommandError("no slave %d on this line (%s)" % (u, ",".join(map(str, self.faults.slaves))))
        return u

    def command(self, words, line):
        """Carries out one command; returns what it did, for "ok: ..."."""
        f = self.faults
        name, args = words[0], words[1:]
        expected = {"twice": 1, "delay": 1, "noise": 1, "echo": 1, "no-diagnostics": 1, "twin": 2,
                    "silent": 2, "exception": 2, "status": 0, "gateway-silent-mode": 1}
        if name not in expected:
            raise CommandError("unknown command '%s'" % name)
        if len(args) != expected[name]:
            raise CommandError("%s takes %d argument(s)" % (name, expected[name]))
        if name == "twice":
            f.twice_ms = parse_int(args[0], 0, MAX_MS, "twice MS")
        elif name == "delay":
            f.delay_ms = parse_int(args[0], 0, MAX_MS, "delay MS")
        elif name == "echo":
            f.echo = parse_switch(args[0], "echo")
        elif name == "no-diagnostics":
            f.no_diagnostics = parse_switch(args[0], "no-diagnostics")
        elif name in ("twin", "silent"):
            if name == "twin" and self.tcp:
                raise CommandError("twin needs the RTU line")
            u = self.slave(args[0])
            group = f.twins if name == "twin" else f.silent
            if parse_switch(args[1], name):
                group.add(u)
            else:
                group.discard(u)
        elif name == "exception":
            u = self.slave(args[0])
            code = parse_int(args[1], 0, 255, "exception CODE")
            if code:
                f.exceptions[u] = code
            else:
                f.exceptions.pop(u, None)
        elif name == "gateway-silent-mode":
            if not self.tcp:
                raise CommandError("gateway-silent-mode needs --tcp")
            if args[0] not in ("timeout", "exception"):
                raise CommandError("gateway-silent-mode takes timeout or exception")
            f.gateway_silent_mode = args[0]
        elif name == "noise":
            if self.tcp or line is None:
                raise CommandError("noise needs the RTU line")
            n = parse_int(args[0], 1, MAX_NOISE, "noise N")
            line.write(os.urandom(n))
        elif name == "status":
            return f.status()
        return " ".join(words)


USAGE = """usage: faulty_relays.py [--slaves 3,5,7] [--tcp PORT] [--max-seconds S]
       [--gateway-silent-mode timeout|exception] [--twice MS] [--delay MS]
       [--echo on|off] [--no-diagnostics on|off] [--twin SLAVE] [--silent SLAVE]
       [--exception SLAVE:CODE]
--twin, --silent and --exception may be given more than once."""


def parse_options(argv):
    options = {"slaves": [3, 5, 7], "tcp": None, "max_seconds": 600.0, "commands": []}
    i = 0

    def value():
        if i + 1 >= len(argv):
            raise CommandError("%s takes a value" % argv[i])
        return argv[i + 1]

    while i < len(argv):
        name = argv[i]
        if name in ("-h", "--help"):
            print(USAGE)
            sys.exit(0)
        arg = value()
        if name == "--slaves":
            slaves = [parse_int(w, 1, 247, "--slaves") for w in arg.split(",")]
            options["slaves"] = sorted(set(slaves))
        elif name == "--tcp":
            options["tcp"] = parse_int(arg, 0, 65535, "--tcp PORT")
        elif name == "--max-seconds":
            try:
                options["max_seconds"] = float(arg)
            except ValueError:
                raise CommandError("--max-seconds takes seconds")
        elif name in ("--twin", "--silent"):
            options["commands"].append([name[2:], arg, "on"])
        elif name == "--exception":
            slave, _, code = arg.partition(":")
            options["commands"].append(["exception", slave, code])
        elif name in ("--twice", "--delay", "--echo", "--no-diagnostics", "--gateway-silent-mode"):
            options["commands"].append([name[2:], arg])
        else:
            raise CommandError("unknown option %s" % name)
        i += 2
    return options


def open_pty():
    master, slave = pty.openpty()
    for fd in (master, slave):
        attrs = termios.tcgetattr(fd)
        # cfmakeraw: bytes pass as they are, no echo, no line editing.
        attrs[0] &= ~(termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP | termios.INLCR
                      | termios.IGNCR | termios.ICRNL | termios.IXON)
        attrs[1] &= ~termios.OPOST
        attrs[2] &= ~(termios.CSIZE | termios.PARENB)
        attrs[2] |= termios.CS8
        attrs[3] &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG | termios.IEXTEN)
        attrs[6][termios.VMIN] = 1
        attrs[6][termios.VTIME] = 0
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
    os.set_blocking(master, False)
    # The slave end stays open here too, so the master reads no EIO while a
    # test has the path closed between two opens.
    return master, slave


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def main(argv):
    try:
        options = parse_options(argv)
        relays = Relays(options)
        for words in options["commands"]:
            relays.command(words, None)
    except CommandError as e:
        sys.stderr.write("faulty_relays: %s (--help lists the options)\n" % e)
        return 2

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    end = time.monotonic() + options["max_seconds"]

    rtu_line = None
    listener = None
    connections = {}  # fd -> Line
    if options["tcp"] is None:
        master, slave_fd = open_pty()
        rtu_line = Line(master)
        say("pty: " + os.ttyname(slave_fd))
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", options["tcp"]))
        listener.listen(8)
        listener.setblocking(False)
        say("tcp: 127.0.0.1:%d" % listener.getsockname()[1])

    stdin = sys.stdin.fileno()
    pending_input = b""
    while True:
        now = time.monotonic()
        if now >= end:
            return 0
        relays.scheduler.run_due(now)

        lines = [rtu_line] if rtu_line else list(connections.values())
        timeout = end - now
        due = relays.scheduler.next_due()
        if due is not None:
            timeout = min(timeout, due - now)
        if rtu_line and rtu_line.inbuf:
            timeout = min(timeout, rtu_line.last_byte + GAP_S - now)
        reading = [stdin] + [l.fd for l in lines]
        if listener:
            reading.append(listener)
        writing = [l.fd for l in lines if l.out]
        readable, writable, _ = select.select(reading, writing, [], max(0.0, timeout))
        now = time.monotonic()

        for l in lines:
            if l.fd in writable:
                l.flush()

        if stdin in readable:
            data = os.read(stdin, 4096)
            if not data:
                return 0
            pending_input += data
            while b"\n" in pending_input:
                text, pending_input = pending_input.split(b"\n", 1)
                words = text.decode("utf-8", "replace").split()
                if not words or words[0].startswith("#"):
                    continue
                try:
                    say("ok: " + relays.command(words, rtu_line))
                except CommandError as e:
                    say("error: %s" % e)

        if listener and listener in readable:
            try:
                sock, _ = listener.accept()
                sock.setblocking(False)
                connections[sock.fileno()] = Line(sock.fileno(), sock)
            except BlockingIOError:
                pass

        for l in lines:
            if l.fd not in readable or l.closed:
                continue
            try:
                data = os.read(l.fd, 4096)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if rtu_line:
                if data:
                    relays.rtu_bytes(l, data, now)
            elif data:
                relays.tcp_bytes(l, data, now)
            else:
                l.close()

        if rtu_line and rtu_line.inbuf and now - rtu_line.last_byte >= GAP_S:
            relays.rtu_frames(rtu_line, now, silence=True)
        for fd in [fd for fd, l in connections.items() if l.closed]:
            connections[fd].close()
            del connections[fd]


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (BrokenPipeError, KeyboardInterrupt):
        sys.exit(0)

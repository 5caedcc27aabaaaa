#!/usr/bin/env python3
"""Runs one case of the INDI test host under Wine against a server on a free loopback
port: the real indiserver with indi_simulator_telescope, or a fake server that sends
hostile streams. The test host asks for what it needs over a control connection
(also loopback): property values read by indi_getprop, places computed with ERFA,
stopping and restarting the server. Every process started here is stopped at the end,
whatever happens."""
import argparse
import glob
import itertools
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


class _Erfa:
    """python3-erfa, imported on first use: it brings numpy, a tenth of a second of
    processor time at each start that most cases never need."""

    def __getattr__(self, name):
        import erfa as module
        globals()["erfa"] = module
        return getattr(module, name)


erfa = _Erfa()

try:
    import ctypes
    _libc = ctypes.CDLL(None)

    def _die_with_parent():
        _libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG: never outlives this script
except OSError:
    _die_with_parent = None

DEVICE = "Telescope Simulator"
START_SECONDS = 10.0
PROXY = None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening_inodes(port):
    """Inodes of the loopback or wildcard sockets listening on port (state 0A)."""
    inodes = set()
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                inodes.add(fields[9])
    return inodes


def owns_listener(pid, port):
    """Whether process pid itself listens on port: a free port found by binding can
    be taken by someone else's server before ours binds it."""
    wanted = {"socket:[%s]" % inode for inode in listening_inodes(port)}
    try:
        return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)) in wanted for fd in os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return False


def wait_listening(process, port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        if owns_listener(process.pid, port):
            return True
        time.sleep(0.05)
    return False


class Simulator:
    """indiserver with the telescope simulator (and any other drivers given), its
    settings in a private HOME."""

    def __init__(self, home, drivers=("indi_simulator_telescope",), after_start=None):
        self.home, self.process, self.port = home, None, None
        self.drivers, self.after_start = list(drivers), after_start

    def start(self):
        for _ in range(5):
            port = self.port or free_port()
            env = dict(os.environ, HOME=self.home)
            self.process = subprocess.Popen(
                # Its local socket's name is fixed unless given: one each, for parallel runs.
                ["indiserver", "-p", str(port), "-u", "%s/indiserver-%d" % (self.home, port)] + self.drivers, env=env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                preexec_fn=_die_with_parent)
            if wait_listening(self.process, port, START_SECONDS):
                self.port = port
                if self.after_start:
                    self.after_start(self)
                return
            self.stop()
        raise RuntimeError("indiserver did not start")

    def stop(self):
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.process = None

    def getprop(self, *names):
        return getprops(self.port, *names)


def getprops(port, *names, tool="indi_getprop"):
    """{DEVICE.PROPERTY.ELEMENT: value} for the names, in one run of indi_getprop (whole names: it ends once it
    has them all, where a * would make it wait out its time)."""
    result = subprocess.run([tool, "-h", "127.0.0.1", "-p", str(port), "-t", "2", *names],
                            capture_output=True, text=True, timeout=10)
    values = {}
    for line in result.stdout.splitlines():
        name, _, value = line.partition("=")
        values[name] = value
    return values


def setprop(port, what):
    return subprocess.run(["indi_setprop", "-h", "127.0.0.1", "-p", str(port), what],
                          capture_output=True, text=True, timeout=10)


ONSTEP = "LX200 OnStep"


def onstep_simulating(simulator):
    """A third-party mount driver in its own simulation mode, beside the simulator."""
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        if setprop(simulator.port, ONSTEP + ".SIMULATION.ENABLE=On").returncode == 0:
            if simulator.getprop(ONSTEP + ".SIMULATION.ENABLE").get(ONSTEP + ".SIMULATION.ENABLE") == "On":
                return
        time.sleep(0.2)
    raise RuntimeError("the OnStep driver did not take its simulation switch")


class Proxy:
    """A TCP relay between the plug-in and a server that can stop relaying, both ways,
    leaving the connections open: a link gone silent."""

    def __init__(self, target_port):
        self.target_port, self.stalled = target_port, threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target_port))
            for source, sink in ((client, server), (server, client)):
                threading.Thread(target=self.relay, args=(source, sink), daemon=True).start()

    def relay(self, source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                while self.stalled.is_set():
                    time.sleep(0.05)  # held: neither passed on nor closed
                sink.sendall(data)
        except OSError:
            pass
        finally:
            if not self.stalled.is_set():
                sink.close()


PORT_WAIT_SECONDS = 120.0


def bind_waiting(listener, port):
    """Binds to port on loopback (0: a free one). A port given is waited for while
    another run holds it; its closed connections' TIME_WAIT never keeps it."""
    if port:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    deadline = time.monotonic() + PORT_WAIT_SECONDS
    while True:
        try:
            listener.bind(("127.0.0.1", port))
            return
        except OSError:
            if not port or time.monotonic() > deadline:
                raise
            time.sleep(0.5)


class FakeServer:
    """A server that plays a telescope just far enough to be opened, then sends the
    stream of the scenario it is set to."""

    CONNECTION_DEF = (
        '<defTextVector device="Fake Mount" name="DRIVER_INFO" state="Idle" perm="ro">'
        '<defText name="DRIVER_INTERFACE">1</defText></defTextVector>\n'
        '<defSwitchVector device="Fake Mount" name="CONNECTION" state="Idle" perm="rw" rule="OneOfMany">'
        '<defSwitch name="CONNECT">Off</defSwitch><defSwitch name="DISCONNECT">On</defSwitch></defSwitchVector>\n')
    CONNECTED = (
        '<setSwitchVector device="Fake Mount" name="CONNECTION" state="Ok">'
        '<oneSwitch name="CONNECT">On</oneSwitch><oneSwitch name="DISCONNECT">Off</oneSwitch></setSwitchVector>\n'
        '<defNumberVector device="Fake Mount" name="EQUATORIAL_EOD_COORD" state="Idle" perm="rw">'
        '<defNumber name="RA">1.5</defNumber><defNumber name="DEC">10</defNumber></defNumberVector>\n')

    TIME_DEF = (
        '<defTextVector device="Fake Mount" name="TIME_UTC" state="Idle" perm="rw">'
        '<defText name="UTC"></defText><defText name="OFFSET"></defText></defTextVector>\n')
    CONNECTING = (
        '<setSwitchVector device="Fake Mount" name="CONNECTION" state="Busy">'
        '<oneSwitch name="CONNECT">Off</oneSwitch><oneSwitch name="DISCONNECT">On</oneSwitch></setSwitchVector>\n')
    CONNECT_ALERT = (
        '<setSwitchVector device="Fake Mount" name="CONNECTION" state="Alert" '
        'message="Serial port /dev/ttyUSB0 not found">'
        '<oneSwitch name="CONNECT">Off</oneSwitch><oneSwitch name="DISCONNECT">On</oneSwitch></setSwitchVector>\n')
    PARKED = (
        '<defSwitchVector device="Fake Mount" name="TELESCOPE_PARK" state="Ok" perm="rw" rule="OneOfMany">'
        '<defSwitch name="PARK">On</defSwitch><defSwitch name="UNPARK">Off</defSwitch></defSwitchVector>\n'
        '<message device="Fake Mount" message="Mount is parked."/>\n')
    # Still on its way to the park: as good as parked for a slew.
    PARKING = (
        '<defSwitchVector device="Fake Mount" name="TELESCOPE_PARK" state="Busy" perm="rw" rule="OneOfMany">'
        '<defSwitch name="PARK">On</defSwitch><defSwitch name="UNPARK">Off</defSwitch></defSwitchVector>\n')
    J2000_DEF = (
        '<defNumberVector device="Fake Mount" name="EQUATORIAL_COORD" state="Idle" perm="rw">'
        '<defNumber name="RA">3</defNumber><defNumber name="DEC">20</defNumber></defNumberVector>\n')
    # What a mount that can synch declares besides (j2000-sync).
    SYNC_DEF = (
        '<defSwitchVector device="Fake Mount" name="ON_COORD_SET" state="Idle" perm="rw" rule="OneOfMany">'
        '<defSwitch name="TRACK">On</defSwitch><defSwitch name="SLEW">Off</defSwitch>'
        '<defSwitch name="SYNC">Off</defSwitch></defSwitchVector>\n')
    MOVE_ALERT = (
        '<setNumberVector device="Fake Mount" name="EQUATORIAL_EOD_COORD" state="Alert" '
        'message="Target is below the horizon">'
        '<oneNumber name="RA">1.5</oneNumber><oneNumber name="DEC">10</oneNumber></setNumberVector>\n')

    # The edges of what the client sends and chooses: a device whose name holds "&",
    # a first device that is not a telescope, an alert after a move has ended.
    FOCUSER_INFO = (
        '<defTextVector device="Fake Focuser" name="DRIVER_INFO" state="Idle" perm="ro">'
        '<defText name="DRIVER_INTERFACE">8</defText></defTextVector>\n')
    ALERT_AFTER_MOVE = (
        '<setNumberVector device="Fake Mount" name="EQUATORIAL_EOD_COORD" state="Alert" message="Guiding lost">'
        '<oneNumber name="RA">1.5</oneNumber><oneNumber name="DEC">10</oneNumber></setNumberVector>\n')

    def named(self, stream):
        """The stream with the device as the scenario names it."""
        if self.scenario == "ampersand":
            return stream.replace('device="Fake Mount"', 'device="Fake &amp; Mount"')
        return stream

    def __init__(self, port=0):
        self.listener = socket.socket()
        bind_waiting(self.listener, port)
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.scenario = "silent"
        self.client_gone = threading.Event()
        self.released, self.after, self.lock = threading.Event(), b"", threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.play, args=(peer,), daemon=True).start()

    def play(self, peer):
        self.client_gone.clear()
        try:
            if self.scenario in REACTIVE:
                return play_reactive(peer, REACTIVE[self.scenario])
            if self.scenario == "silent":
                while peer.recv(4096):
                    pass
                return
            received = b""
            while b"getProperties" not in received:
                received += peer.recv(4096)
            if self.scenario == "focuser-first":
                # Every device for the first ask; the client, having chosen, asks for its
                # telescope's properties, which come again.
                peer.sendall((self.FOCUSER_INFO + self.CONNECTION_DEF).encode())
                while received.count(b"getProperties") < 2:
                    received += peer.recv(4096)
            peer.sendall(self.named(self.CONNECTION_DEF).encode())
            while b"CONNECT" not in received.split(b"getProperties")[-1]:
                received += peer.recv(4096)
            if self.scenario == "ampersand" and \
                    b'<newSwitchVector device="Fake &amp; Mount" name="CONNECTION">' not in received:
                return  # not well-formed XML: a real server would take nothing of it
            if self.scenario == "alert-on-connect":
                peer.sendall(self.CONNECT_ALERT.encode())
            elif self.scenario == "slow-connect":
                # A driver behind a slow line: busy for 6 s, saying so each second, then connected.
                for step in range(6):
                    peer.sendall(self.CONNECTING.encode())
                    time.sleep(1)
                peer.sendall(self.CONNECTED.encode())
            else:
                # The slow reader takes the date, so that a flood of dates backs up in its socket.
                takes = self.TIME_DEF if self.scenario == "slow-reader" else ""
                peer.sendall(self.named(takes + self.CONNECTED).encode())
            if self.scenario == "alert-after-move":
                # The move runs, arrives, and then the driver reports a fault of its own.
                while b"EQUATORIAL_EOD_COORD" not in received:
                    received += peer.recv(4096)
                peer.sendall(set_position("1.5", "10").replace(b'state="Ok"', b'state="Busy"') +
                             set_position("1.5", "10"))
                time.sleep(0.3)
                peer.sendall(self.ALERT_AFTER_MOVE.encode() + set_position("4.5", "10"))
            if self.scenario == "slow-reader":
                # Reads nothing more until released: what the client sends backs up in
                # its socket. Then keeps all it reads. Slow to read, not silent: the mount
                # reports its place each second while the connection lasts, released or
                # not, so that however long the client takes to send, or this server to
                # read the backlog, it never takes the server for gone.
                ended = threading.Event()

                def report_place():
                    while not ended.wait(1):
                        try:
                            peer.sendall(set_position("1.5", "10"))
                        except OSError:
                            return

                threading.Thread(target=report_place, daemon=True).start()
                try:
                    self.released.wait(30)
                    while True:
                        chunk = peer.recv(65536)
                        if not chunk:
                            return
                        with self.lock:
                            self.after += chunk
                finally:
                    ended.set()
            if self.scenario in ("parked", "parking"):
                peer.sendall((self.PARKED if self.scenario == "parked" else self.PARKING).encode())
            if self.scenario in ("j2000", "j2000-sync"):
                # A mount that takes J2000: it goes (at once) where it is sent.
                peer.sendall((self.J2000_DEF + (self.SYNC_DEF if self.scenario == "j2000-sync" else "")).encode())
                while b"</newNumberVector>" not in received:
                    received += peer.recv(4096)
                sent = received[received.index(b"<newNumberVector"):].decode()
                peer.sendall(sent.replace("newNumberVector", "setNumberVector")
                             .replace('name="EQUATORIAL_COORD">', 'name="EQUATORIAL_COORD" state="Ok">')
                             .encode())
            if self.scenario == "alert-on-move":
                while b"EQUATORIAL_EOD_COORD" not in received:
                    received += peer.recv(4096)
                peer.sendall(self.MOVE_ALERT.encode())
            if self.scenario in HOSTILE:
                time.sleep(0.3)
                for chunk in HOSTILE[self.scenario]():
                    peer.sendall(chunk)
            while peer.recv(4096):
                pass
        except OSError:
            pass
        finally:
            self.client_gone.set()
            peer.close()


def endless(piece):
    while True:
        yield piece


def set_position(ra, dec):
    return ('<setNumberVector device="Fake Mount" name="EQUATORIAL_EOD_COORD" state="Ok">'
            '<oneNumber name="RA">%s</oneNumber><oneNumber name="DEC">%s</oneNumber></setNumberVector>\n'
            % (ra, dec)).encode()


HOSTILE = {
    "junk": lambda: [b"\x00\xff<<>>&&;not xml at all" * 64],
    "truncated": lambda: [b'<setNumberVector device="Fake Mount" name="EQUATORIAL_EOD_COORD"><oneNum', b"</x>"],
    "huge": lambda: [b'<message device="Fake Mount" message="' + b"x" * (100 * 1024) + b'"/>\n'],
    "endless-attribute": lambda: itertools.chain([b'<message device="Fake Mount" message="'], endless(b"y" * 4096)),
    "unknown": lambda: [b'<futureThing a="1"><deeper>text</deeper></futureThing>\n', set_position("2.25", "-30.5")],
    "sexagesimal": lambda: [set_position("2:15:00", "-30:30:00")],
}


def driver_info(device, interfaces):
    return ('<defTextVector device="%s" name="DRIVER_INFO" state="Idle" perm="ro">'
            '<defText name="DRIVER_INTERFACE">%d</defText></defTextVector>\n' % (device, interfaces))


def connection(device, kind, on, state, message=""):
    one = "defSwitch" if kind == "def" else "oneSwitch"
    return ('<%sSwitchVector device="%s" name="CONNECTION" state="%s"%s>' % (
                kind, device, state, ' message="%s"' % message if message else "")
            + '<%s name="CONNECT">%s</%s>' % (one, "On" if on else "Off", one)
            + '<%s name="DISCONNECT">%s</%s>' % (one, "Off" if on else "On", one)
            + "</%sSwitchVector>\n" % kind)


def numbers(device, name, values, kind="set", state="Ok"):
    one = "defNumber" if kind == "def" else "oneNumber"
    return ('<%sNumberVector device="%s" name="%s" state="%s">' % (kind, device, name, state)
            + "".join('<%s name="%s">%s</%s>' % (one, element, value, one) for element, value in values)
            + "</%sNumberVector>\n" % kind)


class Reactive:
    """A scenario of several devices: what the server defines first, how each device
    answers a CONNECT, and what follows a connection (bytes, or a callable that yields
    them for as long as the client stays)."""

    def __init__(self, defines, answers, after=b"", replies=None, every=None):
        self.defines, self.answers, self.after = defines, answers, after
        self.replies = replies or {}  # what the client sends -> the answer, once each
        self.every = every or {}  # what the client sends -> the answer, each time it is sent


def play_reactive(peer, scenario):
    received = b""
    while b"getProperties" not in received:
        received += peer.recv(4096)
    peer.sendall(scenario.defines)
    answered = set()
    asked = {sent: 0 for sent in scenario.every}
    streaming = None
    peer.settimeout(0.05)
    while True:
        try:
            chunk = peer.recv(4096)
            if not chunk:
                return
            received += chunk
        except socket.timeout:
            pass
        for device, answer in scenario.answers.items():
            wanted = ('<newSwitchVector device="%s" name="CONNECTION"><oneSwitch name="CONNECT">On' % device).encode()
            if device not in answered and wanted in received:
                answered.add(device)
                peer.sendall(answer)
                if callable(scenario.after):
                    streaming = scenario.after()
                elif scenario.after:
                    peer.sendall(scenario.after)
        for sent, reply in scenario.replies.items():
            if sent not in answered and sent.encode() in received:
                answered.add(sent)
                peer.sendall(reply)
        for sent, reply in scenario.every.items():
            while received.count(sent.encode()) > asked[sent]:
                asked[sent] += 1
                peer.sendall(reply)
        if streaming is not None:
            peer.sendall(next(streaming))


def streaming_focuser():
    """Another device that never stops: a focuser's temperature, a few times a second."""
    count = 0
    while True:
        count += 1
        yield numbers("Fake Focuser", "FOCUS_TEMPERATURE", [("TEMPERATURE", "%.1f" % (count % 30))])


def spaced(*pieces):
    """A stream for Reactive's after: the pieces a moment apart, so that each comes in a
    read of its own."""
    def stream():
        for piece in pieces:
            time.sleep(0.3)
            yield piece
        while True:
            yield b""
    return stream


def switches(device, name, elements, on, kind="def", state="Idle"):
    one = "defSwitch" if kind == "def" else "oneSwitch"
    return ('<%sSwitchVector device="%s" name="%s" state="%s" perm="rw" rule="OneOfMany">' % (kind, device, name, state)
            + "".join('<%s name="%s">%s</%s>' % (one, element, "On" if element == on else "Off", one)
                      for element in elements)
            + "</%sSwitchVector>\n" % kind)


# A mount that answers a slew by staying on its way, at one place, for as long as the
# client stays: a picture of a slew in progress that is the same on every run.
PICTURE_MOUNT = "Observatory Mount"
MID_SLEW = numbers(PICTURE_MOUNT, "EQUATORIAL_EOD_COORD", [("RA", "6.55"), ("DEC", "-2.7")], "set", "Busy").encode()
PICTURE_CONNECTED = (
    connection(PICTURE_MOUNT, "set", True, "Ok")
    + numbers(PICTURE_MOUNT, "EQUATORIAL_EOD_COORD", [("RA", "7.5"), ("DEC", "1.0")], "def", "Idle")
    + switches(PICTURE_MOUNT, "ON_COORD_SET", ["TRACK", "SLEW", "SYNC"], "TRACK")
    + switches(PICTURE_MOUNT, "TELESCOPE_SLEW_RATE", ["SLEW_GUIDE", "SLEW_CENTERING", "SLEW_FIND", "SLEW_MAX"],
               "SLEW_CENTERING")
    + switches(PICTURE_MOUNT, "TELESCOPE_MOTION_NS", ["MOTION_NORTH", "MOTION_SOUTH"], None)
    + switches(PICTURE_MOUNT, "TELESCOPE_MOTION_WE", ["MOTION_WEST", "MOTION_EAST"], None)
    + switches(PICTURE_MOUNT, "TELESCOPE_TRACK_STATE", ["TRACK_ON", "TRACK_OFF"], "TRACK_OFF")
    + switches(PICTURE_MOUNT, "TELESCOPE_TRACK_MODE", ["TRACK_SIDEREAL", "TRACK_SOLAR", "TRACK_LUNAR"], "TRACK_SIDEREAL")
    + switches(PICTURE_MOUNT, "TELESCOPE_PARK", ["PARK", "UNPARK"], "UNPARK")
    + switches(PICTURE_MOUNT, "TELESCOPE_ABORT_MOTION", ["ABORT"], None)
    # It takes a site, so that the panel says nothing was skipped.
    + numbers(PICTURE_MOUNT, "GEOGRAPHIC_COORD", [("LAT", "51.4769"), ("LONG", "0"), ("ELEV", "46")], "def", "Idle")).encode()

MOUNT_DEFINED = (driver_info("Fake Mount", 1) + connection("Fake Mount", "def", False, "Idle")).encode()
MOUNT_CONNECTED = (connection("Fake Mount", "set", True, "Ok")
                   + numbers("Fake Mount", "EQUATORIAL_EOD_COORD", [("RA", "1.5"), ("DEC", "10")], "def", "Idle")).encode()
FOCUSER = (driver_info("Fake Focuser", 8) + connection("Fake Focuser", "def", True, "Ok")
           + numbers("Fake Focuser", "FOCUS_TEMPERATURE", [("TEMPERATURE", "5")], "def")).encode()

REACTIVE = {
    "mid-slew": Reactive((driver_info(PICTURE_MOUNT, 1) + connection(PICTURE_MOUNT, "def", False, "Idle")).encode(),
                         {PICTURE_MOUNT: PICTURE_CONNECTED},
                         replies={'<newNumberVector device="%s" name="EQUATORIAL_EOD_COORD">' % PICTURE_MOUNT: MID_SLEW}),
    # Text of other devices that is not UTF-8, and control characters: none of it the mount's.
    "foreign-bytes": Reactive(FOCUSER + MOUNT_DEFINED, {"Fake Mount": MOUNT_CONNECTED},
                              b'<message device="Fake Focuser" message="Temp 5\xb0C \x01\x1b[0m ok"/>\n'
                              b'<message device="Fake Mount" message="Track On p\xef\xbf\xbf\xc3"/>\n'
                              + numbers("Fake Focuser", "FOCUS_TEMPERATURE", [("TEMPERATURE", "nan")]).encode()
                              + numbers("Fake Focuser", "FOCUS_TEMPERATURE", [("TEMPERATURE", "")]).encode()
                              + numbers("Fake Mount", "EQUATORIAL_EOD_COORD", [("RA", "2.25"), ("DEC", "-30.5")]).encode()),
    # The mount's own unreadable numbers: told once, the last good value kept.
    "mount-nan": Reactive(MOUNT_DEFINED, {"Fake Mount": MOUNT_CONNECTED},
                          (numbers("Fake Mount", "EQUATORIAL_EOD_COORD", [("RA", "nan"), ("DEC", "11")])
                           + numbers("Fake Mount", "EQUATORIAL_EOD_COORD", [("RA", ""), ("DEC", "12")])).encode()),
    # ... and one that stays unreadable over several updates.
    "mount-stays-nan": Reactive(MOUNT_DEFINED, {"Fake Mount": MOUNT_CONNECTED}, spaced(*(
        numbers("Fake Mount", "EQUATORIAL_EOD_COORD", [("RA", "nan"), ("DEC", dec)]).encode()
        for dec in ("11", "11.5", "12")))),
    # A parked mount's message in pieces that cut two UTF-8 characters, with raw bytes
    # that XML forbids (0x1F, U+FFFE, an overlong E0 80 80, F4 90 80 80 past U+10FFFF);
    # then the mount's place.
    "raw-bytes": Reactive(MOUNT_DEFINED, {"Fake Mount": MOUNT_CONNECTED}, spaced(
        b'<defSwitchVector device="Fake Mount" name="TELESCOPE_PARK" state="Ok" perm="rw" '
        b'message="Geparkt bei 45\xc2', b'\xb0 S\xc3', b'\xbcd \x1f\xef\xbf\xbe\xe0\x80\x80\xf4\x90\x80\x80.">'
        b'<defSwitch name="PARK">On</defSwitch><defSwitch name="UNPARK">Off</defSwitch></defSwitchVector>\n',
        numbers("Fake Mount", "EQUATORIAL_EOD_COORD", [("RA", "2.25"), ("DEC", "-30.5")]).encode())),
    # A live server that sends nothing unprompted, but answers each question.
    "quiet": Reactive(MOUNT_DEFINED, {"Fake Mount": MOUNT_CONNECTED}, every={
        '<getProperties version="1.7" device="Fake Mount" name="CONNECTION"/>':
            connection("Fake Mount", "def", True, "Ok").encode()}),
    # Two telescopes, the first named unable to connect.
    "two-telescopes": Reactive(
        (driver_info("Serial Mount", 1) + connection("Serial Mount", "def", False, "Idle")).encode() + MOUNT_DEFINED,
        {"Serial Mount": connection("Serial Mount", "set", False, "Alert", "Failed to connect to port /dev/ttyUSB0").encode(),
         "Fake Mount": MOUNT_CONNECTED}),
    # A busy server: the focuser streams all the time.
    "streaming": Reactive(FOCUSER + MOUNT_DEFINED, {"Fake Mount": MOUNT_CONNECTED}, streaming_focuser),
    # A camera, which is no telescope.
    "camera": Reactive((driver_info("Fake Camera", 2) + connection("Fake Camera", "def", False, "Idle")).encode(),
                       {"Fake Camera": connection("Fake Camera", "set", True, "Ok").encode()}),
    # A mount with 200 properties before its place.
    "many-properties": Reactive(
        MOUNT_DEFINED, {"Fake Mount": (connection("Fake Mount", "set", True, "Ok") + "".join(
            numbers("Fake Mount", "EXTRA_%03d" % i, [("VALUE_%d" % j, str(j)) for j in range(8)], "def", "Idle")
            for i in range(200)) + numbers("Fake Mount", "EQUATORIAL_EOD_COORD", [("RA", "2.25"), ("DEC", "-30.5")],
                                            "def", "Idle")).encode()}),
    # A mount that refuses the date and the site it is sent.
    "refusing": Reactive(MOUNT_DEFINED, {"Fake Mount": MOUNT_CONNECTED + (
        '<defTextVector device="Fake Mount" name="TIME_UTC" state="Idle" perm="rw">'
        '<defText name="UTC"></defText><defText name="OFFSET"></defText></defTextVector>\n'
        + numbers("Fake Mount", "GEOGRAPHIC_COORD", [("LAT", "0"), ("LONG", "0"), ("ELEV", "0")], "def", "Idle")).encode()},
        replies={
        'name="TIME_UTC"': b'<setTextVector device="Fake Mount" name="TIME_UTC" state="Alert" '
                           b'message="Date is out of range">'
                           b'<oneText name="UTC">2000-01-01T00:00:00</oneText></setTextVector>\n',
        'name="GEOGRAPHIC_COORD"': (numbers("Fake Mount", "GEOGRAPHIC_COORD", [("LAT", "0")], "set", "Alert")
                                    .replace('state="Alert"', 'state="Alert" message="Site not accepted"')).encode()}),
    # A mount whose name and words are not ASCII: UTF-8 and Latin-1.
    "non-ascii": Reactive(
        (driver_info("Montierung S\u00fcd", 1) + connection("Montierung S\u00fcd", "def", False, "Idle")).encode(),
        {"Montierung S\u00fcd": connection("Montierung S\u00fcd", "set", True, "Ok").encode()
         + b'<defSwitchVector device="Montierung S\xc3\xbcd" name="TELESCOPE_PARK" state="Ok" perm="rw" '
           b'message="Geparkt bei 45\xb0">'
           b'<defSwitch name="PARK">On</defSwitch><defSwitch name="UNPARK">Off</defSwitch></defSwitchVector>\n'}),
}


def apparent_from_j2000(ra, dec, utc=None):
    """ERFA's apparent place of date (equinox based) at a UTC Julian date (now if
    none), radians in and out."""
    if utc is None:
        utc = time.time() / 86400.0 + 2440587.5
    tai1, tai2 = erfa.utctai(utc, 0.0)
    tt1, tt2 = erfa.taitt(tai1, tai2)
    ri, di, eo = erfa.atci13(ra, dec, 0, 0, 0, 0, tt1, tt2)
    return erfa.anp(ri - eo), di


J2050_TT = 2469807.5  # J2050.0, 50 Julian years after J2000.0


def frame_from_j2000(frame, ra, dec, utc=None):
    """A J2000 place in a mount's frame (OF-DATE, J2000, J2050 or B1950), by ERFA's own
    routines, radians in and out."""
    if frame == "OF-DATE":
        return apparent_from_j2000(ra, dec, utc)
    if frame == "J2050":
        ra, dec = erfa.c2s(erfa.rxp(erfa.pmat06(J2050_TT, 0.0), erfa.s2c(ra, dec)))
    elif frame == "B1950":
        ra, dec = erfa.fk54z(ra, dec, 1950.0)[:2]
    elif frame != "J2000":
        raise ValueError("no frame " + frame)
    return erfa.anp(ra), dec


def j2000_from_frame(frame, ra, dec, utc=None):
    """A mount's place in its frame, taken to J2000."""
    if frame == "OF-DATE":
        return j2000_from_apparent(ra, dec, utc)
    if frame == "J2050":
        ra, dec = erfa.c2s(erfa.trxp(erfa.pmat06(J2050_TT, 0.0), erfa.s2c(ra, dec)))
    elif frame == "B1950":
        ra, dec = erfa.fk45z(ra, dec, 1950.0)
    elif frame != "J2000":
        raise ValueError("no frame " + frame)
    return erfa.anp(ra), dec


def j2000_from_apparent(ra, dec, utc=None):
    if utc is None:
        utc = time.time() / 86400.0 + 2440587.5
    tai1, tai2 = erfa.utctai(utc, 0.0)
    tt1, tt2 = erfa.taitt(tai1, tai2)
    rc, dc, _ = erfa.atic13(erfa.anp(ra + erfa.eo06a(tt1, tt2)), dec, tt1, tt2)
    return erfa.anp(rc), dc


def record_session(simulator):
    """Asks for every property, connects the device, slews, and records what comes."""
    stream = b""
    with socket.create_connection(("127.0.0.1", simulator.port)) as peer:
        peer.settimeout(0.1)

        def take(seconds):
            nonlocal stream
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                try:
                    stream += peer.recv(65536)
                except socket.timeout:
                    pass
        peer.sendall(b'<getProperties version="1.7"/>\n')
        take(1.0)
        peer.sendall(('<newSwitchVector device="%s" name="CONNECTION"><oneSwitch name="CONNECT">On</oneSwitch>'
                      '</newSwitchVector>\n' % DEVICE).encode())
        take(1.0)
        peer.sendall(('<newNumberVector device="%s" name="EQUATORIAL_EOD_COORD"><oneNumber name="RA">5.6</oneNumber>'
                      '<oneNumber name="DEC">-5.4</oneNumber></newNumberVector>\n' % DEVICE).encode())
        take(1.0)
    # Up to the end of the last whole vector, so that copies of it follow each other.
    stream = stream[:stream.rfind(b"Vector>\n") + len(b"Vector>\n")]
    path = os.path.join(simulator.home, "session.xml")
    with open(path, "wb") as recording:
        recording.write(stream)
    return "Z:" + path.replace("/", "\\")


def control_loop(listener, simulator, fake):
    """One request a line, one reply a line."""
    while True:
        try:
            peer, _ = listener.accept()
        except OSError:
            return
        with peer, peer.makefile("rw") as stream:
            for line in stream:
                words = line.rstrip("\n").split(" ", 1)
                reply = answer(words[0], words[1] if len(words) > 1 else "", simulator, fake)
                stream.write(reply + "\n")
                stream.flush()


def answer(command, argument, simulator, fake):
    try:
        if command == "getprop":
            return simulator.getprop(argument).get(argument, "")
        if command == "stop":
            simulator.stop()
            return "stopped"
        if command == "start":
            simulator.start()
            return "started"
        if command == "apparent":  # RA DEC (radians, J2000) -> RA DEC (apparent now)
            return "%.12f %.12f" % apparent_from_j2000(*map(float, argument.split()))
        if command == "mount-j2000":  # the simulator's reported place, taken to J2000
            ra, dec = (DEVICE + ".EQUATORIAL_EOD_COORD." + name for name in ("RA", "DEC"))
            place = simulator.getprop(ra, dec)
            ra = float(place[ra]) * (math.pi / 12)
            dec = float(place[dec]) * (math.pi / 180)
            return "%.12f %.12f" % j2000_from_apparent(ra, dec)
        if command == "sidereal":  # LONGITUDE (radians east) -> local apparent sidereal time now, radians
            return "%.12f" % erfa.anp(greenwich_sidereal_now() + float(argument))
        if command in ("horizon", "horizon-at"):  # [UTC-JD] RA DEC LAT LON (radians, J2000; the site)
            # -> azimuth altitude then (now without a date), no refraction
            numbers = list(map(float, argument.split()))
            utc = numbers.pop(0) if command == "horizon-at" else time.time() / 86400.0 + 2440587.5
            ra, dec, lat, lon = numbers
            azimuth, zenith = erfa.atco13(ra, dec, 0, 0, 0, 0, utc, 0.0, 0.0, lon, lat, 0.0, 0, 0, 0, 0, 0, 0)[:2]
            return "%.12f %.12f" % (azimuth, math.pi / 2 - zenith)
        if command == "record":  # a real session of the simulator, as a file for the fuzz test
            return record_session(simulator)
        if command == "setprop":  # DEVICE.PROPERTY.ELEMENT=VALUE, as another client would
            if hasattr(simulator, "setprop"):  # a server of another harness's, answering as the simulator
                return simulator.setprop(argument)
            result = subprocess.run(["indi_setprop", "-h", "127.0.0.1", "-p", str(simulator.port), argument],
                                    capture_output=True, text=True, timeout=10)
            return "ok" if result.returncode == 0 else "error: " + result.stderr.strip()
        if command == "apparent-at":  # UTC-JD RA DEC (radians, J2000) -> RA DEC (apparent then)
            return "%.12f %.12f" % apparent_from_j2000(*map(float, argument.split()[1:]), utc=float(argument.split()[0]))
        if command == "frame-at":  # FRAME UTC-JD RA DEC (radians, J2000) -> RA DEC in the frame then
            frame, utc, ra, dec = argument.split()
            return "%.12f %.12f" % frame_from_j2000(frame, float(ra), float(dec), float(utc))
        if command == "j2000-at":  # FRAME UTC-JD RA DEC (radians, in the frame) -> RA DEC (J2000)
            frame, utc, ra, dec = argument.split()
            return "%.12f %.12f" % j2000_from_frame(frame, float(ra), float(dec), float(utc))
        if command == "client-gone":  # whether the fake's client closes within 3 s
            return "yes" if fake.client_gone.wait(3) else "no"
        if command == "scenario":
            fake.scenario = argument
            if argument == "slow-reader":  # a small window from the start, so that the client's sends back up
                fake.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            return "ok"
        if command == "release":  # the slow reader reads again
            fake.released.set()
            return "ok"
        if command == "sent-after":  # the last four vectors the slow reader read: names, TIME_UTC's with its UTC, "|"
            with fake.lock:
                after = fake.after.decode("utf-8", "replace")
            names = []
            for kind, name, body in re.findall(r'<new(\w+)Vector[^>]*name="([^"]+)"[^>]*>(.*?)</new\1Vector>', after, re.S):
                utc = re.search(r'<oneText name="UTC">([^<]*)<', body) if name == "TIME_UTC" else None
                names.append(name + ("=" + utc.group(1) if utc else ""))
            return "%d|" % len(names) + "|".join(names[-4:])
        if command == "stall":  # the relay stops passing anything on
            PROXY.stalled.set()
            return "ok"
        if command == "unstall":
            PROXY.stalled.clear()
            return "ok"
    except Exception as error:  # the reply says what went wrong; the test fails on it
        return "error: %s" % error
    return "error: unknown command"


M42_RA_DEGREES = 83.822
HOURS_EAST_OF_MERIDIAN = 3.0


def greenwich_sidereal_now():
    """Greenwich apparent sidereal time now, radians."""
    utc = time.time() / 86400.0 + 2440587.5
    tt1, tt2 = erfa.taitt(*erfa.utctai(utc, 0.0))
    return erfa.gst06a(utc, 0.0, tt1, tt2)


def longitude_placing(ra_degrees, hours_east):
    """The longitude (degrees east) whose local sidereal time is now hours_east
    short of ra_degrees."""
    sidereal = math.degrees(greenwich_sidereal_now())
    return (ra_degrees - 15.0 * hours_east - sidereal + 540.0) % 360.0 - 180.0


def run_ready_session(args, home, settings, label=DEVICE):
    """The README's session (args.session) through the reference host, with a copy of
    args.plugin under a name of this run's own and settings (the text of its .ini)
    beside it as its defaults: no user's file in the prefix (a session's Set Location
    keeps the site there) overrides them, and the one this run leaves is removed. The
    session must run whole, show no notice, and draw the indicator, labelled label, at M42."""
    name = "TelescopeMount-session-%d" % os.getpid()
    plugin = os.path.join(home, name + ".plug")
    shutil.copy(args.plugin, plugin)
    with open(os.path.join(home, name + ".ini"), "w") as ini:
        ini.write(settings)
    # Its output into a file, not a pipe: a process it started (a COM driver's local
    # server) may hold the pipe's end after it has exited.
    try:
        with tempfile.TemporaryFile("w+", errors="replace") as out:
            code = subprocess.run([args.wine_run, args.exe, "--session", args.session, plugin], stdout=out,
                                  stderr=subprocess.STDOUT, timeout=100).returncode
            out.seek(0)
            result = subprocess.CompletedProcess([], code, out.read(), "")
    finally:
        for left in glob.glob(os.path.join(os.environ.get("WINEPREFIX", ""), "drive_c", "users", "*", "AppData",
                                           "Roaming", "Telescope Controller", name + ".ini")):
            os.remove(left)
    print(result.stdout)
    checks = [result.returncode == 0, " 0 notices" in result.stdout,
              re.search(r'draws "%s" .* at RA 5h35m1[78]s, Dec -5\.39' % re.escape(label), result.stdout)]
    if not all(checks):
        print("session failed: exit %d, checks %s" % (result.returncode, checks), file=sys.stderr)
        return 1
    return 0


def run_session(args):
    """The ready session against the simulator."""
    with tempfile.TemporaryDirectory(prefix="indi-session-") as home:
        simulator = Simulator(home)
        try:
            simulator.start()
            # The site sent on Open: at the south pole, where M42 stands 5 degrees up at
            # any hour, and at the longitude where M42 and the synch just east of it are
            # three hours east of the meridian now. A mount on a German mounting goes
            # over the pole to a target across the meridian, and the simulator's does:
            # with the meridian between the two, the slew would take longer than the
            # session follows it.
            return run_ready_session(args, home, "[Server]\nHost=127.0.0.1\nPort=%d\nDevice=%s\n[Mount]\n"
                                     "SiteLatitudeDegrees=-90\nSiteLongitudeDegrees=%.6f\nSendClockAndSiteOnOpen=1\n"
                                     % (simulator.port, DEVICE,
                                        longitude_placing(M42_RA_DEGREES, HOURS_EAST_OF_MERIDIAN)))
        finally:
            simulator.stop()


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run")
    parser.add_argument("--exe")
    parser.add_argument("--server", choices=["simulator", "fake", "none", "proxied", "onstep"])
    parser.add_argument("--filter")
    parser.add_argument("--port", type=int, default=0,
                        help="with --server fake: the port it listens on (waited for while taken), else a free one")
    parser.add_argument("--record", metavar="FILE", help="only record a session of the simulator into FILE")
    parser.add_argument("--session", metavar="FILE", help="run the reference host (--exe) through FILE")
    parser.add_argument("--plugin", help="with --session: the TelescopeMount.plug to copy beside its settings")
    args = parser.parse_args()
    if args.session:
        return run_session(args)
    if args.record:
        with tempfile.TemporaryDirectory(prefix="indi-record-") as home:
            simulator = Simulator(home)
            try:
                simulator.start()
                with open(record_session(simulator)[2:].replace("\\", "/"), "rb") as recording:
                    data = recording.read()
            finally:
                simulator.stop()
        with open(args.record, "wb") as target:
            target.write(data)
        return 0
    with tempfile.TemporaryDirectory(prefix="indi-test-") as home:
        global PROXY
        if args.server == "onstep":
            simulator = Simulator(home, ("indi_simulator_telescope", "indi_lx200_OnStep"), onstep_simulating)
        else:
            simulator = Simulator(home)
        fake = None
        try:
            if args.server in ("simulator", "onstep"):
                simulator.start()
                port = simulator.port
            elif args.server == "proxied":
                simulator.start()
                PROXY = Proxy(simulator.port)
                port = PROXY.port
            elif args.server == "fake":
                fake = FakeServer(args.port)
                port = fake.port
            else:
                port = free_port()
            control = socket.socket()
            control.bind(("127.0.0.1", 0))
            control.listen(1)
            threading.Thread(target=control_loop, args=(control, simulator, fake), daemon=True).start()
            env = dict(os.environ, INDI_TEST_PORT=str(port), INDI_TEST_CONTROL=str(control.getsockname()[1]),
                       INDI_TEST_WORK=home)
            code = subprocess.run([args.wine_run, args.exe, "--gtest_filter=" + args.filter], env=env).returncode
            if code:
                print(f"indi_harness: {os.path.basename(args.exe)} ended with exit code {code}", file=sys.stderr)
            return code
        finally:
            simulator.stop()


if __name__ == "__main__":
    sys.exit(main())

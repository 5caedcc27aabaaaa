#!/usr/bin/env python3
"""Runs one case of the Alpaca test host under Wine against an Alpaca server on free
loopback ports: the real one (INDI's indi_alpaca_server in front of its telescope
simulator, built into the build tree by build-peer), or a small server of our own
that follows the Alpaca API and plays the error a case asks for. The test
host asks for what it needs over a control connection, as the INDI host does: the
simulator's place read with the built indi_getprop, places computed with ERFA,
stopping the server, what our server was asked. Every process started here is
stopped at the end, whatever happens."""
import argparse
import json
import math
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "indi"))
from indi_harness import (_die_with_parent, apparent_from_j2000, frame_from_j2000, free_port, getprops,  # noqa: E402
                          owns_listener, run_ready_session, wait_listening)

DEVICE = "Telescope Simulator"
BRIDGE = "INDI Alpaca Server"


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Peer:
    """The built indiserver with the telescope simulator and the Alpaca bridge, each
    instance with its own HOME and ports."""

    def __init__(self, peer_dir, home):
        self.bin = os.path.join(peer_dir, "build")
        self.home, self.process = home, None
        self.indi_port = self.alpaca_port = self.discovery_port = None

    def tool(self, name):
        return os.path.join(self.bin, "tools", name)

    def start(self):
        for attempt in range(5):
            # A restart keeps the ports, so that the client finds the server again.
            if attempt or not self.indi_port:
                self.indi_port, self.alpaca_port, self.discovery_port = free_port(), free_port(), free_udp_port()
            env = dict(os.environ, HOME=self.home)
            self.process = subprocess.Popen(
                [os.path.join(self.bin, "indiserver", "indiserver"), "-p", str(self.indi_port),
                 "-u", "%s/indiserver-%d" % (self.home, self.indi_port),
                 os.path.join(self.bin, "drivers", "telescope", "indi_simulator_telescope"),
                 os.path.join(self.bin, "drivers", "alpaca", "indi_alpaca_server")],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                preexec_fn=_die_with_parent)
            if wait_listening(self.process, self.indi_port, 10) and self.connect_bridge():
                return
            self.stop()
        raise RuntimeError("the Alpaca peer did not start")

    def connect_bridge(self):
        settings = ["%s.INDI_SERVER_SETTINGS.HOST;PORT=127.0.0.1;%d" % (BRIDGE, self.indi_port),
                    "%s.SERVER_SETTINGS.HOST;PORT=127.0.0.1;%d" % (BRIDGE, self.alpaca_port),
                    "%s.DISCOVERY_SETTINGS.PORT=%d" % (BRIDGE, self.discovery_port),
                    "%s.STARTUP_DELAY.DELAY=1" % BRIDGE,
                    "%s.CONNECTION.CONNECT=On" % BRIDGE]
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not self.getprop("%s.CONNECTION.CONNECT" % BRIDGE):
            time.sleep(0.1)
        for setting in settings:
            self.setprop(setting)
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/management/v1/configureddevices" % self.alpaca_port,
                                            timeout=1) as reply:
                    if b"Telescope" in reply.read():
                        break
            except OSError:
                time.sleep(0.1)
        # Discovery answers a little after the API.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.settimeout(0.2)
            while time.monotonic() < deadline:
                probe.sendto(b"alpacadiscovery1", ("127.0.0.1", self.discovery_port))
                try:
                    if b"%d" % self.alpaca_port in probe.recvfrom(512)[0]:
                        return self.owns(self.alpaca_port)
                except OSError:
                    pass
        return False

    def owns(self, port):
        """Whether the port that answers is this instance's bridge's: another run's
        server could have taken the free port first."""
        for name in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % name) as stat:
                    group = int(stat.read().rsplit(")", 1)[1].split()[2])
            except (OSError, ValueError, IndexError):
                continue
            if group == self.process.pid and owns_listener(int(name), port):
                return True
        return False

    def stop(self):
        # The server first, then each driver: the bridge outlives its server otherwise.
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.process = None

    def getprops(self, *names):
        return getprops(self.indi_port, *names, tool=self.tool("indi_getprop"))

    def getprop(self, what):
        return self.getprops(what).get(what, "")

    def setprop(self, what):
        result = subprocess.run([self.tool("indi_setprop"), "-h", "127.0.0.1", "-p", str(self.indi_port), what],
                                capture_output=True, text=True, timeout=10)
        return result.returncode == 0


# ---- Our own Alpaca server ------------------------------------------------------------------

NOT_CONNECTED, INVALID_OPERATION, INVALID_VALUE, INVALID_WHILE_PARKED, DRIVER_ERROR = 0x407, 0x40B, 0x401, 0x408, 0x500


class FakeTelescope:
    """One telescope's state, as the Alpaca API says it behaves: it takes J2000
    (EquatorialSystem 2) and is where it is sent at once."""

    def __init__(self):
        self.connected = False
        self.ra, self.dec = 3.0, 20.0
        self.tracking, self.slewing, self.parked = False, False, False
        self.overrides = {}  # member: the Value it reads instead, as a case sets it
        # With late_disconnect N, a Connected=False is answered at once and lands only
        # after N more requests, as through a bridge that passes it on.
        self.late_disconnect, self.disconnect_in = 0, None

    def settle(self):
        if self.disconnect_in is not None:
            if self.disconnect_in == 0:
                self.connected, self.disconnect_in = False, None
            else:
                self.disconnect_in -= 1

    def value(self, member, params):
        self.settle()
        reads = {"connected": self.connected, "interfaceversion": 3, "equatorialsystem": 2, "cansync": True,
                 "canslewasync": True, "canpark": True, "cansettracking": True, "canmoveaxis": True,
                 "axisrates": [{"Minimum": 0.0, "Maximum": 0.5}, {"Minimum": 2.0, "Maximum": 2.0}],
                 "name": "Fake Mount", "focallength": 1.2, "rightascension": self.ra, "declination": self.dec,
                 "slewing": self.slewing, "tracking": self.tracking, "atpark": self.parked}
        reads.update(self.overrides)
        if member not in reads:
            raise AlpacaError(0x400, "Property or method %s is not implemented" % member)
        if member not in ("connected", "interfaceversion", "name") and not self.connected:
            raise AlpacaError(NOT_CONNECTED, "The telescope is not connected")
        return reads[member]

    # The parameters of each PUT, as the Alpaca API names them.
    PARAMETERS = {"connected": ["Connected"], "tracking": ["Tracking"],
                  "slewtocoordinatesasync": ["RightAscension", "Declination"],
                  "slewtocoordinates": ["RightAscension", "Declination"],
                  "synctocoordinates": ["RightAscension", "Declination"], "utcdate": ["UTCDate"],
                  "sitelatitude": ["SiteLatitude"], "sitelongitude": ["SiteLongitude"],
                  "siteelevation": ["SiteElevation"], "moveaxis": ["Axis", "Rate"]}

    def put(self, member, form):
        self.settle()
        missing = [name for name in self.PARAMETERS.get(member, []) if name not in form]
        if missing:
            raise AlpacaError(INVALID_VALUE, "Missing parameter %s" % missing[0])
        if member == "connected":
            if form["Connected"].lower() == "true":
                self.connected, self.disconnect_in = True, None
            elif self.late_disconnect:
                self.disconnect_in = self.late_disconnect
            else:
                self.connected = False
            return
        if not self.connected:
            raise AlpacaError(NOT_CONNECTED, "The telescope is not connected")
        if member == "tracking":
            self.tracking = form["Tracking"].lower() == "true"
        elif member in ("slewtocoordinatesasync", "slewtocoordinates", "synctocoordinates"):
            if self.parked:
                raise AlpacaError(INVALID_WHILE_PARKED, "The telescope is parked")
            ra, dec = float(form["RightAscension"]), float(form["Declination"])
            if not (0 <= ra < 24 and -90 <= dec <= 90):
                raise AlpacaError(INVALID_VALUE, "The place is out of range")
            if not self.tracking:
                raise AlpacaError(INVALID_OPERATION, "The telescope is not tracking")
            self.ra, self.dec = ra, dec
        elif member in ("park", "unpark"):
            self.parked = member == "park"
        elif member not in ("abortslew", "utcdate", "sitelatitude", "sitelongitude", "siteelevation", "moveaxis"):
            raise AlpacaError(0x400, "Property or method %s is not implemented" % member)


class AlpacaError(Exception):
    def __init__(self, number, message):
        super().__init__(message)
        self.number, self.message = number, message


class FakeServer:
    """A raw HTTP/1.1 server, so that a case can break its replies in any way: the
    scenario names what goes wrong and for which member."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.scenario, self.target, self.hits = "normal", "", None  # hits: how many more the scenario takes
        self.delay, self.delayed = 0.0, ""  # seconds before each reply, to one member or every one
        self.telescope = FakeTelescope()
        self.log, self.connections = [], 0
        self.lock = threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self.play, args=(peer,), daemon=True).start()

    def play(self, peer):
        stream = peer.makefile("rb")
        try:
            while True:
                line = stream.readline()
                if not line:
                    return
                method, target, _ = line.decode().split(" ", 2)
                headers = {}
                while True:
                    header = stream.readline().decode().strip()
                    if not header:
                        break
                    name, _, value = header.partition(":")
                    headers[name.strip().lower()] = value.strip()
                body = stream.read(int(headers.get("content-length", "0"))).decode()
                path, _, query = target.partition("?")
                form = dict(urllib.parse.parse_qsl(body if method == "PUT" else query))
                member = path.rsplit("/", 1)[-1]
                with self.lock:
                    # A PUT's form is its body's alone: a query of its own shows in the log.
                    self.log.append("%s %s%s %s" % (method, member, "?" + query if method == "PUT" and query else "",
                                                    urllib.parse.urlencode(form)))
                if self.scenario == "silent":
                    time.sleep(30)
                    return
                if self.delay and self.delayed in ("", member):
                    time.sleep(self.delay)
                if not self.reply(peer, method, path, member, form):
                    return
        except (OSError, ValueError):
            pass
        finally:
            peer.close()

    def envelope(self, form, value=None, number=0, message=""):
        reply = {"ClientTransactionID": int(form.get("ClientTransactionID", "0")), "ServerTransactionID": len(self.log),
                 "ErrorNumber": number, "ErrorMessage": message}
        if value is not None:
            reply["Value"] = value
        return reply

    def reply(self, peer, method, path, member, form):
        """Sends one reply; False when the connection is to end."""
        hit = member == self.target and self.hits != 0
        if hit and self.hits:
            self.hits -= 1
        status, text = 200, None
        if path == "/management/v1/configureddevices":
            # A name that holds brackets, as the list's entries end with one of their own.
            reply = self.envelope(form, [{"DeviceName": "Fake Mount [EQ] %d" % self.port, "DeviceType": "Telescope",
                                          "DeviceNumber": 0, "UniqueID": "fake-%d" % self.port},
                                         {"DeviceName": "Fake Focuser", "DeviceType": "Focuser", "DeviceNumber": 0,
                                          "UniqueID": "focuser-%d" % self.port}])
        else:
            try:
                if method == "PUT":
                    if hit and self.scenario in ("error", "parked", "driver-error", "not-connected", "not-implemented"):
                        raise AlpacaError(*{"error": (INVALID_VALUE, "Declination is out of range"),
                                            "not-implemented": (0x400, "Property or method %s is not implemented" % member),
                                            "parked": (INVALID_WHILE_PARKED, "The telescope is parked"),
                                            "driver-error": (0x501, "The mount's controller reports a fault"),
                                            "not-connected": (NOT_CONNECTED, "The mount's cable is unplugged")}
                                          [self.scenario])
                    self.telescope.put(member, form)
                    reply = self.envelope(form)
                else:
                    reply = self.envelope(form, self.telescope.value(member, form))
            except AlpacaError as error:
                reply = self.envelope(form, number=error.number, message=error.message)
        if hit and self.scenario == "http400":
            status, text = 400, "Invalid ClientTransactionID or value: Declination=%s" % form.get("Declination")
        if hit and self.scenario == "http500":
            status, text = 500, "Internal server error: the driver threw an exception"
        body = (text if text is not None else json.dumps(reply)).encode()
        if hit and self.scenario == "malformed":
            body = b'{"Value": 3.5, "ErrorNumber": 0, '
        if hit and self.scenario == "nan":
            body = json.dumps(reply).replace(json.dumps(reply["Value"]), "NaN").encode()
        if hit and self.scenario == "out-of-range":
            reply["Value"] = 123.0
            body = json.dumps(reply).encode()
        if hit and self.scenario == "wrong-transaction":
            reply["ClientTransactionID"] += 7
            body = json.dumps(reply).encode()
        if hit and self.scenario == "huge-error":
            body = json.dumps(dict(reply, ErrorNumber=1e300, ErrorMessage="overflow")).encode()
        if hit and self.scenario == "oversize":
            reply["Padding"] = "x" * (100 * 1024)
            body = json.dumps(reply).encode()
        kind = "text/plain" if text is not None else "application/json"
        head = "HTTP/1.1 %d %s\r\nContent-Type: %s\r\n" % (status, "OK" if status == 200 else "Error", kind)
        if self.scenario == "chunked":
            pieces = [body[i:i + 7] for i in range(0, len(body), 7)]
            peer.sendall((head + "Transfer-Encoding: chunked\r\n\r\n").encode() +
                         b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces) + b"0\r\n\r\n")
            return True
        if hit and self.scenario == "empty":
            peer.sendall((head + "Content-Length: 0\r\n\r\n").encode())
            return True
        if self.scenario == "to-close":  # no length: the body runs to the close
            peer.sendall((head + "Connection: close\r\n\r\n").encode() + body)
            return False
        if hit and self.scenario == "cut-short":
            peer.sendall((head + "Content-Length: %d\r\n\r\n" % (len(body) + 50)).encode() + body[:10])
            return False
        if self.scenario == "interim":
            # An interim reply first, a header longer than 511 bytes, a line end after the body.
            peer.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            head += "X-Padding: %s\r\n" % ("p" * 600)
            body += b"\r\n"
            peer.sendall((head + "Content-Length: %d\r\n\r\n" % (len(body) - 2)).encode() + body)
            return True
        peer.sendall((head + "Content-Length: %d\r\n\r\n" % len(body)).encode() + body)
        # This server closes every kept-alive connection after one reply, unannounced.
        return self.scenario != "closes"


class Mute:
    """Accepts every connection and never answers: a discovered server that hangs."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port, self.held = self.listener.getsockname()[1], []
        threading.Thread(target=self.hold, daemon=True).start()

    def hold(self):
        while True:
            try:
                self.held.append(self.listener.accept()[0])
            except OSError:
                return


class Discovery:
    """Answers each discovery probe with the given ports and a datagram that is not
    an answer at all."""

    def __init__(self, ports):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.port, self.ports = self.socket.getsockname()[1], ports
        threading.Thread(target=self.answer, daemon=True).start()

    def answer(self):
        while True:
            try:
                probe, sender = self.socket.recvfrom(512)
            except OSError:
                return
            if probe != b"alpacadiscovery1":
                continue
            self.socket.sendto(b"\x00bogus{not json", sender)
            self.socket.sendto(b'{"AlpacaPort": "eleven"}', sender)
            for port in self.ports:
                self.socket.sendto(json.dumps({"AlpacaPort": port}).encode(), sender)


# ---- The control connection ---------------------------------------------------------------------

def j2000_of_simulator(peer):
    """The simulator's reported place (of date, from the INDI side), taken to J2000."""
    ra, dec = (DEVICE + ".EQUATORIAL_EOD_COORD." + name for name in ("RA", "DEC"))
    place = peer.getprops(ra, dec)
    ra = float(place[ra]) * (math.pi / 12)
    dec = float(place[dec]) * (math.pi / 180)
    import erfa
    utc = time.time() / 86400.0 + 2440587.5
    tai1, tai2 = erfa.utctai(utc, 0.0)
    tt1, tt2 = erfa.taitt(tai1, tai2)
    rc, dc, _ = erfa.atic13(erfa.anp(ra + erfa.eo06a(tt1, tt2)), dec, tt1, tt2)
    return erfa.anp(rc), dc


def answer(command, argument, state):
    peer, fake = state["peer"], state["fake"]
    try:
        if command == "getprop":
            return peer.getprop(argument)
        if command == "apparent":
            return "%.12f %.12f" % apparent_from_j2000(*map(float, argument.split()))
        if command == "frame":  # FRAME RA DEC (radians, J2000) -> RA DEC in the frame now
            frame, ra, dec = argument.split()
            return "%.12f %.12f" % frame_from_j2000(frame, float(ra), float(dec))
        if command == "mount-j2000":
            return "%.12f %.12f" % j2000_of_simulator(peer)
        if command == "setprop":  # DEVICE.PROPERTY.ELEMENT=VALUE on the INDI side, as another client would
            return "ok" if peer.setprop(argument) else "error: indi_setprop failed"
        if command == "stop":
            peer.stop()
            return "stopped"
        if command == "start":
            peer.start()
            return "started %d %d" % (peer.alpaca_port, peer.discovery_port)
        if command == "scenario":  # SCENARIO [MEMBER [TIMES]]
            words = argument.split()
            fake.scenario, fake.target = words[0], words[1] if len(words) > 1 else ""
            fake.hits = int(words[2]) if len(words) > 2 else None
            return "ok"
        if command == "delay":  # SECONDS [MEMBER]: each reply (to MEMBER) that late
            words = argument.split()
            fake.delay, fake.delayed = float(words[0]), words[1] if len(words) > 1 else ""
            return "ok"
        if command == "value":  # MEMBER JSON: what MEMBER reads from now on
            member, _, value = argument.partition(" ")
            fake.telescope.overrides[member] = json.loads(value)
            return "ok"
        if command == "requests":  # what our server was asked since the last time, one per "|"
            with fake.lock:
                log, fake.log = fake.log, []
            return "|".join(log)
        if command == "connections":
            return str(fake.connections)
        if command == "state":
            t = fake.telescope
            return "%s %.6f %.6f %s %s" % (t.connected, t.ra, t.dec, t.tracking, t.parked)
        if command == "connected":  # another client's connection (True) or none
            fake.telescope.connected = argument == "True"
            return "ok"
        if command == "late-disconnect":  # N: each Connected=False lands N requests later
            fake.telescope.late_disconnect = int(argument)
            return "ok"
        if command == "park":
            fake.telescope.parked = True
            return "ok"
        if command == "watch-site":  # from now on, every site the simulator reports
            state["site"] = SiteWatch(peer.indi_port)
            return "ok"
        if command == "site-seen":  # each element's values seen: LAT=a,b;LONG=...;ELEV=...
            return state["site"].seen()
    except Exception as error:  # the reply says what went wrong; the test fails on it
        return "error: %s" % error
    return "error: unknown command"


class SiteWatch:
    """An INDI client of the peer's server that keeps every value of the simulator's
    GEOGRAPHIC_COORD it is told of. The bridge writes all three elements from a copy of
    its own on each PUT, a copy that follows the INDI side only later: on a busy
    machine one PUT can put the one before back a moment after it landed, so what the
    client sent is looked for in every report, not only in the last. It answers once the
    server has sent it the property's definition: from then on it is told of every report."""

    VECTOR = re.compile(rb'<(?:def|set)NumberVector[^>]*name="GEOGRAPHIC_COORD"[^>]*>(.*?)</(?:def|set)NumberVector>', re.S)
    ELEMENT = re.compile(rb'<(?:defNumber|oneNumber)[^>]*name="(LAT|LONG|ELEV)"[^>]*>\s*([^<]*?)\s*<')

    def __init__(self, port):
        self.values, self.lock, self.defined = {"LAT": [], "LONG": [], "ELEV": []}, threading.Lock(), threading.Event()
        self.peer = socket.create_connection(("127.0.0.1", port))
        self.peer.sendall(b'<getProperties version="1.7" device="%s" name="GEOGRAPHIC_COORD"/>\n' % DEVICE.encode())
        threading.Thread(target=self.read, daemon=True).start()
        if not self.defined.wait(10):
            raise RuntimeError("the server never defined GEOGRAPHIC_COORD")

    def read(self):
        stream = b""
        while True:
            try:
                chunk = self.peer.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            stream += chunk
            end = 0
            for vector in self.VECTOR.finditer(stream):
                end = vector.end()
                with self.lock:
                    for name, value in self.ELEMENT.findall(vector.group(1)):
                        self.values[name.decode()].append(value.decode())
                self.defined.set()
            stream = stream[end:]

    def seen(self):
        with self.lock:
            return ";".join("%s=%s" % (name, ",".join(values)) for name, values in self.values.items())


def control_loop(listener, state):
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            return
        with client, client.makefile("rw") as stream:
            for line in stream:
                words = line.rstrip("\n").split(" ", 1)
                stream.write(answer(words[0], words[1] if len(words) > 1 else "", state) + "\n")
                stream.flush()


def run_session(args, home):
    """The ready session against the real server."""
    peer = Peer(args.peer, home)
    try:
        peer.start()
        # The bridge ignores Tracking: the simulator is connected and set tracking on
        # the INDI side, as another client would, and the session finds it so.
        for setting in ("CONNECTION.CONNECT=On", "TELESCOPE_TRACK_STATE.TRACK_ON=On"):
            peer.setprop("%s.%s" % (DEVICE, setting))
            time.sleep(0.5)
        # The site kept at the south pole, where M42 stands 5 degrees up at any hour.
        return run_ready_session(args, home, "[Server]\nProtocol=Alpaca\n[Alpaca]\nHost=127.0.0.1\nPort=%d\n"
                                 "DeviceNumber=0\n[Mount]\nSiteLatitudeDegrees=-90\nSiteLongitudeDegrees=0\n"
                                 "SendClockAndSiteOnOpen=0\n" % peer.alpaca_port)
    finally:
        peer.stop()


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run")
    parser.add_argument("--exe")
    parser.add_argument("--server", choices=["peer", "fake", "none"])
    parser.add_argument("--peer", help="the folder build-peer built the real server in")
    parser.add_argument("--filter")
    parser.add_argument("--session", metavar="FILE")
    parser.add_argument("--plugin")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="alpaca-test-") as home:
        if args.session:
            return run_session(args, home)
        state = {"peer": Peer(args.peer, home) if args.peer else None, "fake": None}
        try:
            env = dict(os.environ, INDI_TEST_WORK=home)
            if args.server == "peer":
                state["peer"].start()
                env.update(INDI_TEST_PORT=str(state["peer"].alpaca_port),
                           ALPACA_TEST_DISCOVERY=str(state["peer"].discovery_port))
            elif args.server == "fake":
                fake = state["fake"] = FakeServer()
                second = FakeServer()
                # Before the two servers, one that never answers and eight where nothing listens.
                discovery = Discovery([Mute().port] + [free_port() for _ in range(8)] + [fake.port, second.port])
                env.update(INDI_TEST_PORT=str(fake.port), ALPACA_TEST_DISCOVERY=str(discovery.port),
                           ALPACA_TEST_SECOND=str(second.port))
            else:
                env.update(INDI_TEST_PORT=str(free_port()), ALPACA_TEST_DISCOVERY=str(free_udp_port()))
            control = socket.socket()
            control.bind(("127.0.0.1", 0))
            control.listen(1)
            threading.Thread(target=control_loop, args=(control, state), daemon=True).start()
            env["INDI_TEST_CONTROL"] = str(control.getsockname()[1])
            return subprocess.run([args.wine_run, args.exe, "--gtest_filter=" + args.filter], env=env).returncode
        finally:
            if state["peer"]:
                state["peer"].stop()


if __name__ == "__main__":
    sys.exit(main())

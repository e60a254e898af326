"""How the modules treat a Python host: the GIL and the interrupt, the host's own objects,
buffers and paths."""
import gc
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time
import types
import weakref

import pytest

import Brennor
import Download
import Image
import Settwyn
import Vossel
import _serialprobe as probe
from pyserial_fake import FakeSerial
from test_brennor_dispatch import config_text, write_images
from test_settwyn_records import REALISTIC


def run_python(script, timeout=60):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                          timeout=timeout, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))


class Line:
    ModName = "Thread9"

    def GetDetectPara(self):
        return 0


@pytest.fixture
def silent_pty():
    """A port name whose other side never answers."""
    master, slave = os.openpty()
    name = os.ttyname(slave)
    os.close(slave)
    yield name
    os.close(master)


# Four lines sync with boards that never answer (a peer process holds the ptys and notes when
# each preamble arrives) while the host's main thread holds the GIL in a long C call; then the
# peer sends one SIGINT.
PEER = r"""
import json, os, select, signal, sys, time
masters, names = [], []
for _ in range(4):
    master, slave = os.openpty()
    masters.append(master)
    names.append(os.ttyname(slave))
print(json.dumps(names), flush=True)
host = int(sys.stdin.readline())  # the host is ready: its main thread is about to hold the GIL
start = time.monotonic()
arrivals = [[] for _ in masters]
signalled = False
while time.monotonic() - start < 6:
    if not signalled and time.monotonic() - start > 3.5:
        os.kill(host, signal.SIGINT)
        signalled = True
    ready, _, _ = select.select(masters, [], [], 0.05)
    for master in ready:
        os.read(master, 4096)
        arrivals[masters.index(master)].append(time.monotonic() - start)
print(json.dumps(arrivals), flush=True)
"""

HOST = r"""
import ctypes, json, os, subprocess, sys, threading, time
import Brennor, Download
class Line:
    ModName = "Thread1"
    def GetDetectPara(self): return 0
peer = subprocess.Popen([sys.executable, "-c", sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
names = json.loads(peer.stdout.readline())
results = {}
def line(index, name):
    manager = Download.DLDManage(Line())
    manager.max_preamble_cnt = 1000
    results[index] = manager.DetectTrySync(Brennor.Serial(name, 115200, 0.5))
threads = [threading.Thread(target=line, args=(i, name)) for i, name in enumerate(names)]
for thread in threads: thread.start()
time.sleep(0.5)
peer.stdin.write(f"{os.getpid()}\n"); peer.stdin.flush()
interrupted = False
try:
    ctypes.PyDLL(None).usleep(3000000)  # a C call that keeps the GIL for 3 s
    for thread in threads: thread.join()  # the SIGINT comes at 3.5 s, while the host waits here
except KeyboardInterrupt:
    interrupted = True
ended = time.monotonic()
for thread in threads: thread.join(10)
arrivals = json.loads(peer.stdout.readline())
print(json.dumps({"interrupted": interrupted, "results": [results.get(i) for i in range(4)], "arrivals": arrivals}))
"""


def test_four_lines_keep_their_preambles_while_the_host_holds_the_gil_and_one_sigint_ends_them():
    result = subprocess.run([sys.executable, "-c", HOST, PEER], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert result.returncode == 0, result.stderr[-3000:]
    outcome = json.loads(result.stdout.splitlines()[-1])
    assert outcome["interrupted"]
    assert outcome["results"] == [Download.DownloadBreakError] * 4
    for arrivals in outcome["arrivals"]:
        # A preamble every read time-out (0.5 s), also while the GIL was held (0 s to 3 s).
        held = [t for t in arrivals if t < 3.0]
        assert len(held) >= 5, arrivals
        assert max(b - a for a, b in zip(held, held[1:])) < 0.8, arrivals
        # The SIGINT (at 3.5 s) stops every line at once.
        assert not [t for t in arrivals if t > 3.7], arrivals


def test_a_signal_handlers_own_exception_reaches_the_main_thread_and_stops_every_line(silent_pty):
    def on_term(signum, frame):
        raise SystemExit(7)

    previous = signal.signal(signal.SIGTERM, on_term)
    other = {}

    def line():
        manager = Download.DLDManage(Line())
        manager.max_preamble_cnt = 1000
        other["result"] = manager.DetectTrySync(Brennor.Serial(silent_pty, 115200, 0.2))

    try:
        thread = threading.Thread(target=line)
        thread.start()
        manager = Download.DLDManage(Line())
        manager.max_preamble_cnt = 1000
        master, slave = os.openpty()
        threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGTERM)).start()
        with pytest.raises(SystemExit) as stopped:
            manager.DetectTrySync(Brennor.Serial(os.ttyname(slave), 115200, 0.2))
        assert stopped.value.code == 7
        thread.join(5)
        assert other["result"] == Download.DownloadBreakError
        os.close(master)
        os.close(slave)
    finally:
        signal.signal(signal.SIGTERM, previous)


def test_a_thread_draining_stderr_never_deadlocks_a_polling_thread():
    script = """
    import os, threading, types
    import Download, Image
    read_end, write_end = os.pipe()
    os.dup2(write_end, 2)
    drained = []
    def drain():
        while chunk := os.read(read_end, 65536):
            drained.append(len(chunk))
    threading.Thread(target=drain, daemon=True).start()
    class Line:
        ModName = "Thread3"
        def GetDetectPara(self): return 0
    manager = Download.DLDManage(Line())
    for imgtype in ("agentboot", "bootloader", "system"):
        info = Image.ImageInfo()
        info.InitInfo(types.SimpleNamespace(headpath="", bodypath=""), imgtype)
        manager.DLDStatInit(info)
    head = Image.ImageHead()
    def poll():
        for _ in range(3000):
            manager.GetDLDProcSize()
            head.SetBaud(921600)
            head.GetBaud()
    poller = threading.Thread(target=poll)
    poller.start()
    poller.join()
    print("polled, stderr drained:", sum(drained) > 65536)
    """
    result = run_python(script, timeout=120)
    assert result.returncode == 0
    assert "polled, stderr drained: True" in result.stdout


def test_daemon_lines_inside_the_core_let_the_interpreter_exit(silent_pty):
    script = f"""
    import threading, time
    import Brennor, Download
    class Line:
        ModName = "Thread2"
        def GetDetectPara(self): return 0
    def line(port):
        manager = Download.DLDManage(Line())
        manager.max_preamble_cnt = 100000
        manager.DetectTrySync(port)
    threading.Thread(target=line, args=(Brennor.Serial({silent_pty!r}, 115200, 0.05),), daemon=True).start()
    time.sleep(0.5)
    """
    for _ in range(3):
        result = run_python(script)
        assert result.returncode == 0, result.stderr[-2000:]


# A host that exits while its lines are starting commands: each line waits for the core's global
# lock, which the probe lets go only once the exit has destroyed what it destroys; the line then
# claims its port and runs its reset program while the exit runs. Every line ran the same
# command once before, so whatever that makes on first use is there to be destroyed. Nothing a
# line reads may be gone (AddressSanitizer sees it).
EXIT_DURING_COMMANDS = """
import sys, threading, time, types
import _exitprobe  # first: its exit handler runs after the core's
import Brennor
config, lines = sys.argv[1], int(sys.argv[2])
assert Brennor.do_main("setcfgfile", types.SimpleNamespace(cfgfile=config)) == 0
assert Brennor.do_main("loadpara", types.SimpleNamespace()) == 0
def start_lines():
    threads = [threading.Thread(target=Brennor.do_main, args=("detect", types.SimpleNamespace(lineid=line)),
                                daemon=True) for line in range(lines)]
    for thread in threads:
        thread.start()
    return threads
for thread in start_lines():
    thread.join()
_exitprobe.hold_lines_until_exit(0.3)
start_lines()
time.sleep(0.2)
"""


def test_lines_that_claim_their_ports_while_the_host_exits(tmp_path):
    write_images(tmp_path)
    ptys = [os.openpty() for _ in range(4)]
    config = tmp_path / "config.ini"
    config.write_text(config_text(tmp_path, [os.ttyname(slave) for _, slave in ptys],
                                  extra=f"[control]\nreset = 0\nexternreset = {shutil.which('false')}\n"))
    try:
        for _ in range(3):
            result = subprocess.run([sys.executable, "-c", EXIT_DURING_COMMANDS, str(config), str(len(ptys))],
                                    capture_output=True, text=True, timeout=60,
                                    env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
            assert result.returncode == 0 and "Sanitizer" not in result.stderr, result.stderr[-3000:]
            # Twice per line, the second time while the exit ran.
            assert result.stderr.count("ResetBoardExtern start") == 2 * len(ptys), result.stderr[-3000:]
    finally:
        for master, slave in ptys:
            os.close(master)
            os.close(slave)


def test_strided_and_reversed_buffers_are_read_in_their_order(silent_pty):
    data = bytes(range(32))
    for view in (memoryview(data)[::2], memoryview(data)[::-1], memoryview(bytearray(data))[4:20:3]):
        assert Image.getint32(view) == Image.getint32(bytes(view))
        body = Image.ImagebodyInfo()
        body.hashv = view
        assert body.hashv == bytes(view)

    master, slave = os.openpty()
    port = Brennor.Serial(os.ttyname(slave), 115200, 1)
    port.write(memoryview(data)[::-3])
    assert os.read(master, 64) == data[::-3]
    port.close()
    os.close(master)
    os.close(slave)


class Raising:
    """A host record whose `cfgfile` property fails."""

    def __init__(self, error):
        self.error = error

    @property
    def cfgfile(self):
        raise self.error


@pytest.mark.parametrize("error", [RuntimeError("the host's property failed"), KeyboardInterrupt()])
def test_a_host_property_that_raises_is_not_taken_for_absent(error):
    with pytest.raises(type(error)):
        Settwyn.LoadParaToArgs(Raising(error))
    with pytest.raises(type(error)):
        Image.ImageInfo().InitInfo(Raising(error), "system")


@pytest.mark.parametrize("call", [
    lambda: Image.Logger.isOn(None),  # an unbound method on None
    lambda: Vossel.SerialPort.close(None),
    lambda: Settwyn.IniDocument.sections(None),
    lambda: Download.DLDManage(Line()).DLDStatInit(None),  # None for an image record
    lambda: Vossel.LPCManage(Line()).LPCSyncProcess(0),  # a number for a record
])
def test_none_or_a_number_in_place_of_an_object_is_a_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_every_failure_of_a_host_port_object_is_a_serial_error():
    class Unprintable(Exception):
        def __str__(self):
            raise ValueError("no text")

    class Port(FakeSerial):
        failure = None
        kind = bytes

        def read(self, size=1):
            return self.kind(super().read(size))

        def write(self, data):
            if self.failure:
                raise self.failure
            self.incoming += b"re:" + bytes(data)
            return len(data)

        @property
        def step(self):
            raise RuntimeError("step is broken")

    for kind in (bytes, bytearray, memoryview):
        port = Port()
        port.kind = kind
        assert probe.exchange(port, b"ab", 5) == b"re:ab"

    port = Port()
    port.failure = Unprintable()
    with pytest.raises(OSError, match="Unprintable"):
        probe.exchange(port, b"ab", 5)
    with pytest.raises(OSError, match="step is broken"):
        probe.state(port)  # a property that fails is not an absent one


def test_paths_cross_in_the_file_system_encoding(tmp_path):
    raw = os.fsencode(tmp_path) + b"/cfg\xff"
    os.mkdir(raw)
    for name in ("img", "keys"):
        os.mkdir(raw + b"/" + name.encode())
    with open(raw + b"/config.ini", "w") as config:
        config.write(REALISTIC)
    for given in (os.fsdecode(raw + b"/config.ini"), raw + b"/config.ini", pathlib.Path(os.fsdecode(raw)) / "config.ini"):
        assert Settwyn.SetTopCfgFile(given) == 0  # images are found beside the top configuration file
        args = types.SimpleNamespace(cfgfile=given)
        assert Settwyn.LoadParaToArgs(args) == 0
        assert os.fsencode(Settwyn.agimg.ag) == raw + b"/img/agent.bin"
        assert os.fsencode(args.privkeyfile) == raw + b"/keys/priv.pem"
    assert os.fsencode(Settwyn.GetDefaultAbsFile(os.fsdecode(b"x\xfe.bin"))).endswith(b"/x\xfe.bin")
    assert Settwyn.GetDefaultAbsFile(b"x.bin") == Settwyn.GetDefaultAbsFile("x.bin")
    with pytest.raises(ValueError):
        Settwyn.GetDefaultAbsFile("x\0.bin")


def test_record_lists_are_copies_that_outlive_the_next_load(tmp_path):
    first = tmp_path / "first.ini"
    first.write_text(REALISTIC)
    second = tmp_path / "second.ini"
    second.write_text(REALISTIC.replace("linenum = 3", "linenum = 1").replace("/dev/ttyUSB0", "/dev/ttyZ"))
    assert Settwyn.LoadParaToArgs(types.SimpleNamespace(cfgfile=str(first))) == 0
    lines = Settwyn.lineconfig.tLineList
    kept = lines[2]
    assert Settwyn.LoadParaToArgs(types.SimpleNamespace(cfgfile=str(second))) == 0
    assert [line.port for line in lines] == ["/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"]
    kept.port = "/dev/ttyQ"  # a copy: the module's record is not written through it
    assert [line.port for line in Settwyn.lineconfig.tLineList] == ["/dev/ttyZ"]


def test_a_line_that_keeps_its_managers_is_freed():
    class ManagedLine(Line):
        def __init__(self):
            self.dld = Download.DLDManage(self)
            self.lpc = Vossel.LPCManage(self)

    lines = [weakref.ref(ManagedLine()) for _ in range(20)]
    gc.collect()
    assert [line for line in lines if line() is not None] == []
    manager = Download.DLDManage(Line())  # a manager alone keeps its line
    gc.collect()
    assert manager.tLineParent.ModName == "Thread9"


def test_a_record_is_written_back_whole_or_not_at_all(tmp_path):
    config = tmp_path / "config.ini"
    config.write_text(REALISTIC)

    class Refusing(types.SimpleNamespace):
        def __setattr__(self, name, value):
            if name == "agbaud":
                raise RuntimeError("the host refuses agbaud")
            super().__setattr__(name, value)

    host = Refusing(cfgfile=str(config), baud=9600)
    with pytest.raises(RuntimeError, match="refuses agbaud"):
        Settwyn.LoadParaToArgs(host)
    assert vars(host) == {"cfgfile": str(config), "baud": 9600}

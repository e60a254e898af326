"""A factory's rough days on flashsim's ptys, through Brennor.do_main: a second host process on
the ports of a first, a burn cut off by Ctrl-C and retried from a new host process, ranges that
no memory holds, and line methods called by the host that must leave their port free."""
import contextlib
import json
import os
import pathlib
import signal
import subprocess
import sys
import time
import types

import pytest

import Brennor

SOURCE = pathlib.Path(os.environ.get("FLASHTOOL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("FLASHTOOL_BUILD_DIR", SOURCE / "build"))
sys.path.insert(0, str(SOURCE / "examples"))

import simulated_factory as factory  # noqa: E402

FLASHSIM = BUILD / "bin" / "flashsim"
# Large enough that a paced burn of the system image takes seconds.
SIZES = {"agentboot": 2 << 10, "bootloader": 16 << 10, "system": 512 << 10}
BURNT = ("bootloader", "system")

# A host process of its own: loads the configuration, makes the key pairs, prints "loaded", waits
# for a line on its input when gated, runs each command on a thread of its own and prints their
# results and durations as JSON.
HOST = r"""
import json, sys, threading, time, types
import Brennor
config, keys, commands = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3])
assert Brennor.do_main("setcfgfile", types.SimpleNamespace(cfgfile=config)) == 0
assert Brennor.do_main("loadpara", types.SimpleNamespace()) == 0
for private, public in keys:
    assert Brennor.do_main("genkey", types.SimpleNamespace(privkeyfile=private, pubkeyfile=public)) == 0
print("loaded", flush=True)
if len(sys.argv) > 4:
    sys.stdin.readline()
results = [None] * len(commands)
def run(n, word, fields):
    start = time.monotonic()
    code = Brennor.do_main(word, types.SimpleNamespace(**fields))
    results[n] = {"code": code, "seconds": time.monotonic() - start}
threads = [threading.Thread(target=run, args=(n, *command)) for n, command in enumerate(commands)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(json.dumps(results), flush=True)
"""


class Host:
    """One host process running `commands` ([word, fields] each) on the configuration."""

    def __init__(self, config, keys, commands, gated=False):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        self.process = subprocess.Popen(
            [sys.executable, "-c", HOST, str(config), json.dumps(keys), json.dumps(commands)] + ["gated"] * gated,
            stdin=subprocess.PIPE if gated else None, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, env=env)
        assert self.process.stdout.readline().strip() == "loaded"

    def go(self):
        """Lets a gated host run its commands."""
        self.process.stdin.write("go\n")
        self.process.stdin.flush()

    def finish(self, timeout=60):
        out, self.log = self.process.communicate(timeout=timeout)
        return json.loads(out.strip().splitlines()[-1]) if self.process.returncode == 0 else None


@pytest.fixture
def paced_factory(tmp_path):
    """One simulated board per line, paced at the line rates; yields the boards, the
    configuration, the key pairs and the images."""
    images = factory.make_images(tmp_path / "images", SIZES)
    keys = {name: (tmp_path / f"{name}.priv", tmp_path / f"{name}.pub") for name in ("bootloader", "system")}
    with factory.Flashsim(FLASHSIM, tmp_path, 2, throttle=True) as boards:
        config = tmp_path / "config.ini"
        factory.write_config(config, boards.ports, images, keys, boards.externreset)
        yield boards, config, [[str(path) for path in pair] for pair in keys.values()], images


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


def test_a_second_host_never_touches_the_boards_that_the_first_burns(paced_factory):
    boards, config, keys, images = paced_factory
    # The second host is loaded and waiting before the first starts, so it runs its commands at
    # once, while the first still burns the system images.
    second = Host(config, keys, [["burn", {"lineid": 0}], ["detect", {"lineid": 1}]], gated=True)
    first = Host(config, keys, [["burn", {"lineid": 0}], ["burn", {"lineid": 1}]])
    wait_for(lambda: all(board["images"] for board in boards.report()), 30, "no bootloader was burnt")
    second.go()
    refused = second.finish()
    assert [result["code"] for result in refused] == [Brennor.ComOpenFailErr] * 2
    assert all(result["seconds"] < 1 for result in refused)
    assert "ResetBoardExtern" not in second.log
    for port in boards.ports:
        assert f"refused: could not open port {port}" in second.log and ".lock)" in second.log

    assert [result["code"] for result in first.finish()] == [0, 0]
    boards.stop()
    report = boards.report()
    assert [board["resets"] for board in report] == [1, 1]  # the first host's own resets only
    for board in report:
        assert factory.verify_board(board, {name: images[name] for name in BURNT}) == []


def test_a_burn_cut_off_by_ctrl_c_is_burnt_whole_by_the_next_host(paced_factory):
    boards, config, keys, images = paced_factory
    first = Host(config, keys, [["burn", {"lineid": 0}]])
    # Ctrl-C while the system image is on its way: the bootloader is burnt, the system not yet.
    wait_for(lambda: boards.report()[0]["images"], 30, "the bootloader was never burnt")
    time.sleep(0.3)
    first.process.send_signal(signal.SIGINT)
    first.finish()
    assert len(boards.report()[0]["images"]) == 1, "the burn ended before the interrupt"

    second = Host(config, keys, [["burn", {"lineid": 0}]]).finish()
    assert second[0]["code"] == 0
    boards.stop()
    board = boards.report()[0]
    assert factory.verify_board(board, {name: images[name] for name in BURNT}) == []


# Lines the other tests of the process leave alone: a line remembers its board between commands,
# so each case below has a line and a fresh board of its own.
FIRST_LINE = 16
RANGE_CASES = [
    ("memread", {"memaddr": 0x1000, "memlen": 2 ** 40, "memrbf": "memrbf"}),  # runs into a hole far on
    ("memread", {"memaddr": 0x1000, "memlen": -1, "memrbf": "memrbf"}),
    ("flasherase", {"memaddr": factory.AP_FLASH_BASE, "memlen": -0x10000}),
]


@contextlib.contextmanager
def lines_on_boards(folder, first_line, count):
    """Lines `first_line` to `first_line + count - 1` on unpaced simulated boards, loaded in this
    process with their key pairs made; yields the boards' ports."""
    images = factory.make_images(folder / "images", SIZES)
    keys = {name: (folder / f"{name}.priv", folder / f"{name}.pub") for name in ("bootloader", "system")}
    with factory.Flashsim(FLASHSIM, folder, count, throttle=False) as boards:
        config = folder / "config.ini"
        ports = [f"/nonexistent/line{n}" for n in range(first_line)] + boards.ports
        factory.write_config(config, ports, images, keys, boards.externreset)
        assert Brennor.do_main("setcfgfile", types.SimpleNamespace(cfgfile=str(config))) == 0
        assert Brennor.do_main("loadpara", types.SimpleNamespace()) == 0
        for private, public in keys.values():
            fields = types.SimpleNamespace(privkeyfile=str(private), pubkeyfile=str(public))
            assert Brennor.do_main("genkey", fields) == 0
        yield boards.ports


@pytest.fixture
def loaded_lines(tmp_path, monkeypatch):
    """Lines from FIRST_LINE on, one per range case."""
    monkeypatch.chdir(tmp_path)  # the read-back files land here
    with lines_on_boards(tmp_path, FIRST_LINE, len(RANGE_CASES)):
        yield


def test_a_range_that_no_memory_holds_is_refused_at_once(loaded_lines):
    for line, (word, fields) in enumerate(RANGE_CASES, FIRST_LINE):
        start = time.monotonic()
        assert Brennor.do_main(word, types.SimpleNamespace(lineid=line, **fields)) == Brennor.CmdParaError, fields
        assert time.monotonic() - start < 5, fields  # the reset, the agent and one refusal
        assert Brennor.GetProductLine().GetPLStat() == 0
    assert not list(pathlib.Path().glob("Thread*")), "a refused read made its read-back file"


# A line method ends its claim on the port as a do_main command does: a port it leaves open stays
# locked until it is closed, and once closed nothing the record keeps holds the device.
METHOD_LINE = FIRST_LINE + len(RANGE_CASES)
METHOD_CASES = [  # method, fields, what it does: 0, "open" (0, the port left open), or raises
    ("BurnAg", {}, 0),
    ("Burn", {}, 0),
    ("MemRead", {"memaddr": factory.AP_FLASH_BASE, "memlen": 64, "memrbf": "memrbf"}, 0),
    ("TryConnect", {}, "open"),
    ("BurnAg", {"agbaud": -1}, ValueError),  # the reopen at the agent rate, after the claim
]


def another_process_opens(port):
    """Whether a second process can open `port`, taking its lock."""
    done = subprocess.run([sys.executable, "-c", f"import Brennor; Brennor.Serial({port!r}).close()"],
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), capture_output=True,
                          text=True, timeout=30)
    return done.returncode == 0


def test_a_line_method_leaves_its_port_free_for_the_next_command_and_other_programs(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # the read-back files land here
    with lines_on_boards(tmp_path, METHOD_LINE, 1) as ports:
        line = Brennor.GetProductLine().GetLineById(METHOD_LINE)
        for method, fields, outcome in METHOD_CASES:
            record = Brennor.GetCopyFromPLArgs()
            record.LineId = METHOD_LINE
            for name, value in fields.items():
                setattr(record, name, value)
            if isinstance(outcome, type):
                with pytest.raises(outcome):
                    getattr(line, method)(record)
            else:
                assert getattr(line, method)(record) == 0, (method, fields)
            if outcome == "open":
                assert record.ser.is_open and not another_process_opens(ports[-1]), (method, fields)
                record.ser.close()
            assert not record.ser.is_open, (method, fields)
            # The record and its port live on while the line's next command runs.
            assert Brennor.do_main("burnag", types.SimpleNamespace(lineid=METHOD_LINE)) == 0, (method, fields)
            assert another_process_opens(ports[-1]), (method, fields)


# A line method that finds its record's port open keeps the device held across every close and
# reopen inside it: the lock file stays the one in place, and no other program gets in between.
# Once it has ended and its port is closed, the device is free, though the host still holds the
# port object the method started with.
REOPEN_LINE = METHOD_LINE + 1
REOPEN_CASES = [  # method (on the line, or on its tLineControl), fields, runs (an AT reset waits 0.5 s)
    ("tLineControl.ConfigAgentBaud", {}, 20),
    ("BootDetATResetSel", {"detect": 1, "atreset": "AT+RST\r\n"}, 3),
]

# Tries to open the port until its input ends, then prints how often it got it.
RIVAL = r"""
import sys, threading
import Brennor
done = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
print("ready", flush=True)
opened = 0
while not done.is_set():
    try:
        Brennor.Serial(sys.argv[1]).close()
        opened += 1
    except OSError:
        pass
print(opened, flush=True)
"""


def lock_file_of(port):
    """The lock file that holds `port` now, as a second open's refusal names it."""
    with pytest.raises(OSError) as refusal:
        Brennor.Serial(port)
    return refusal.value.args[0].rsplit("(lock ", 1)[1].rstrip(")")


@contextlib.contextmanager
def rival_opening(port):
    """Another process that tries to open `port` meanwhile; yields a list that then holds how
    often it got it."""
    rival = subprocess.Popen([sys.executable, "-c", RIVAL, port], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), text=True)
    assert rival.stdout.readline().strip() == "ready"
    opened = []
    try:
        yield opened
    finally:
        out, _ = rival.communicate(timeout=30)
        opened.append(int(out))


@pytest.mark.parametrize("case", range(len(REOPEN_CASES)), ids=[case[0] for case in REOPEN_CASES])
def test_a_line_method_holds_an_open_port_across_its_own_reopen(tmp_path, case):
    method, fields, runs = REOPEN_CASES[case]
    lineid = REOPEN_LINE + case  # a line remembers its board: each case has its own
    with lines_on_boards(tmp_path, lineid, 1) as ports:
        line = Brennor.GetProductLine().GetLineById(lineid)
        record = Brennor.GetCopyFromPLArgs()
        record.LineId = lineid
        assert line.TryConnect(record) == 0
        started = record.ser
        for name, value in fields.items():
            setattr(record, name, value)
        owner, name = method.rpartition(".")[::2]
        call = getattr(getattr(line, owner) if owner else line, name)
        with open(lock_file_of(ports[-1])) as lock, rival_opening(ports[-1]) as rival:
            for _ in range(runs):
                assert call(record) == 0
                assert record.ser.is_open
            assert os.fstat(lock.fileno()).st_nlink == 1, "the lock file was removed and made again"
        assert rival == [0]
        record.ser.close()
        assert started is not record.ser and another_process_opens(ports[-1])


# A method that makes its own port object finds the record's port that TryConnect left open:
# it refuses before its reset program touches the board, or works through that port.
OPEN_RECORD_LINE = REOPEN_LINE + len(REOPEN_CASES)
OPEN_RECORD_CASES = [  # method, fields
    ("TryConnect", {}),
    ("BurnAg", {}),
    ("Burn", {}),
    ("BurnOne", {"imgtype": "system"}),
    ("IdleSyncDetect", {}),
    ("MemRead", {"memaddr": factory.AP_FLASH_BASE, "memlen": 64, "memrbf": "memrbf"}),
    ("tLineControl.ConfigAgentBaud", {}),
]
# Counts its runs in a file beside it, then runs the reset program it is given.
COUNTING_RESET = '#!/bin/sh\necho run >> "$0.runs"\nexec "$@"\n'


def test_a_method_on_a_record_whose_port_is_open_touches_no_board_before_it_refuses(tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)  # the read-back files land here
    counting_reset = tmp_path / "counting_reset"
    counting_reset.write_text(COUNTING_RESET)
    counting_reset.chmod(0o755)
    runs = tmp_path / "counting_reset.runs"
    with lines_on_boards(tmp_path, OPEN_RECORD_LINE, 1):
        line = Brennor.GetProductLine().GetLineById(OPEN_RECORD_LINE)
        for method, fields in OPEN_RECORD_CASES:
            record = Brennor.GetCopyFromPLArgs()
            record.LineId = OPEN_RECORD_LINE
            assert line.TryConnect(record) == 0, method
            started = record.ser
            record.externreset = f"{counting_reset} {record.externreset}"
            for name, value in fields.items():
                setattr(record, name, value)
            runs.unlink(missing_ok=True)
            capfd.readouterr()
            owner, name = method.rpartition(".")[::2]
            result = getattr(getattr(line, owner) if owner else line, name)(record)
            reset_runs = len(runs.read_text().splitlines()) if runs.exists() else 0
            assert result == 0 or (result == Brennor.ComOpenFailErr and reset_runs == 0), (method, result, reset_runs)
            if result != 0:
                assert "refused: the record's port is still open on the device" in capfd.readouterr().err, method
            started.close()
            record.ser.close()


# The host opened the record's port through a link, as a /dev/serial/by-id name is, and the link
# was then pointed at another device that someone else holds, as after a replug. A method is lent
# the lock of the device the port opened; only a reopen through the link meets the other holder.
LINK_LINE = OPEN_RECORD_LINE + 1


def test_a_claim_follows_the_device_that_is_open_not_where_its_link_points_now(tmp_path):
    with lines_on_boards(tmp_path, LINK_LINE, 2) as ports:
        line = Brennor.GetProductLine().GetLineById(LINK_LINE)
        link = tmp_path / "by-id-link"
        link.symlink_to(ports[0])
        record = Brennor.GetCopyFromPLArgs()
        record.LineId = LINK_LINE
        opened = record.ser = Brennor.Serial(str(link))
        held_elsewhere = Brennor.Serial(ports[1])
        moved = tmp_path / "moved-link"
        moved.symlink_to(ports[-1])
        moved.replace(link)

        assert line.IsLegalAPImage(record) == 0
        assert line.tLineControl.SetDTRSignal(record, opened, True) is None
        assert line.tLineControl.ConfigAgentBaud(record) == Brennor.ComOpenFailErr
        assert not record.ser.is_open and held_elsewhere.is_open
        held_elsewhere.close()
        opened.close()

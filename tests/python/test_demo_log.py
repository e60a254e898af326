"""The demo host's log: the tool's whole run goes to flashtool.log in the scratch folder, the
terminal keeps the progress bars and the summary, and the tool's warnings and errors follow the
bars there, each record whole. A run that fails keeps its scratch folder and names it; so does a
run that Ctrl-Cs or a SIGTERM end, at whatever moment, within seconds, once every line it began
has ended. Its simulated boards end with it, however it ends."""
import contextlib
import os
import pathlib
import re
import signal
import subprocess
import sys
import time

import pytest

SOURCE = pathlib.Path(os.environ.get("FLASHTOOL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("FLASHTOOL_BUILD_DIR", SOURCE / "build"))
SMALL = "agentboot=2K,bootloader=4K,system=64K,cp_system=8K,flexfile0=3K"
FAST = ["--sizes", SMALL, "--no-throttle"]
# Throttled, a line's burn of these takes some 14 s: a line that begins one after the Ctrl-C
# keeps the demo going long after it.
LONG = ["--sizes", "system=1M"]
sys.path.insert(0, str(SOURCE / "examples"))

import production_host  # noqa: E402


def start_host(tmp_path, *options, ctrl_c_at=None):
    """The demo host on 2 lines (unless `options` say otherwise); with `ctrl_c_at`, a moment of
    ctrl_c_host.py's, a Ctrl-C (or the signal the moment names) lands there, and tmp_path/ctrl-c
    says when."""
    env = {name: value for name, value in os.environ.items() if not name.startswith("FLASHTOOL_LOG")}
    host = ([str(SOURCE / "examples" / "production_host.py")] if ctrl_c_at is None
            else [str(pathlib.Path(__file__).with_name("ctrl_c_host.py")), ctrl_c_at, str(tmp_path / "ctrl-c")])
    return subprocess.Popen(
        [sys.executable, *host, "--flashsim", str(BUILD / "bin" / "flashsim"), "--lines", "2", *options],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env={**env, "TMPDIR": str(tmp_path)},
        process_group=0)  # a host that hangs is killed with its flashsim, which holds its stderr


@pytest.mark.parametrize("options, status, shown", [
    (["--keep"], 0, []),
    (["--fault", "0"], 1, ["ERROR [Thread0] Burn Failed(0xe0f1)"]),  # kept without --keep: it failed
])
def test_the_whole_run_is_logged_in_the_scratch_folder_and_only_problems_reach_the_terminal(
        tmp_path, options, status, shown):
    host = start_host(tmp_path, *FAST, *options)
    stdout, stderr = host.communicate(timeout=120)
    assert host.returncode == status, stderr
    folder = next(tmp_path.glob("flashdemo-*"))
    assert f"scratch folder kept: {folder}" in stdout
    log = (folder / "flashtool.log").read_text()
    for line in range(2):
        assert f"do_main: cmd burn, Thread{line}[" in log  # info lines of every line's run
    terminal = stdout + stderr
    assert " INFO [" not in terminal
    assert [text for text in shown if text not in terminal] == []
    assert [text for text in shown if text not in log] == []


def processes_naming(text):
    """The processes whose command line holds `text`."""
    found = []
    for cmdline in pathlib.Path("/proc").glob("[0-9]*/cmdline"):
        with contextlib.suppress(OSError):  # a process that ended meanwhile
            if text.encode() in cmdline.read_bytes():
                found.append(cmdline.parent.name)
    return found


def ended_within_seconds(tmp_path, host, moment):
    """The host's stdout and stderr once it ended, within 5 s of the signal at `moment`."""
    try:  # the pipes close once the host and its flashsim, which holds the host's stderr, ended
        stdout, stderr = host.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(host.pid, signal.SIGKILL)
        pytest.fail(f"the demo still ran 30 s after a signal at {moment}: {host.communicate()}")
    after = time.monotonic() - float((tmp_path / "ctrl-c").read_text())
    assert after < 5, f"the demo ended {after:.1f} s after the signal at {moment}"  # a LONG burn takes some 14 s
    assert processes_naming(str(next(tmp_path.glob("flashdemo-*")))) == []  # flashsim (and a board reset it ran)
    return stdout, stderr


MID_BURN_FAILURES = [f"ERROR [Thread{line}] Burn Failed(" for line in range(2)]


@pytest.mark.parametrize("moment, options, shown, not_begun, ended_by", [
    ("set-up", FAST, [], [0, 1], signal.SIGINT),
    ("bar start", FAST, [], [0, 1], signal.SIGINT),
    ("line 0 start", FAST, [], [], signal.SIGINT),
    ("line 1 start", FAST, [], [], signal.SIGINT),
    ("line 1 start, before the thread is made", FAST, [], [1], signal.SIGINT),
    # Throttled, the system image takes seconds to burn: the interrupt finds both lines in it.
    ("mid-burn", ["--sizes", "agentboot=2K,bootloader=4K,system=512K,cp_system=8K,flexfile0=3K"],
     MID_BURN_FAILURES, [], signal.SIGINT),
    # The kernel may hand the SIGINT to any thread; Python's handler runs on the main thread.
    ("mid-burn, to line 0's thread", LONG, MID_BURN_FAILURES, [], signal.SIGINT),
    ("two Ctrl-Cs at once, at a random moment of the burn", LONG, MID_BURN_FAILURES, [], signal.SIGINT),
    ("a Ctrl-C at every line of the main thread, from mid-burn on", LONG, MID_BURN_FAILURES, [], signal.SIGINT),
    # Line 1's thread is about to begin its burn as the Ctrl-C comes.
    ("just after the first line's command began", LONG, [], [1], signal.SIGINT),
    # Line 3's thread is about to begin its burn as the Ctrl-C comes; the later lines never start.
    ("while eight lines' threads start", [*LONG, "--lines", "8"], [], [3], signal.SIGINT),
    ("just after the last line ended", FAST, [], [], signal.SIGINT),
    ("summary", FAST, [], [], signal.SIGINT),
    ("SIGTERM mid-burn", LONG, MID_BURN_FAILURES, [], signal.SIGTERM),
])
def test_signals_at_any_moment_end_the_demo_within_seconds_in_order_once_every_line_it_began_has_ended(
        tmp_path, moment, options, shown, not_begun, ended_by):
    host = start_host(tmp_path, *options, ctrl_c_at=moment)
    stdout, stderr = ended_within_seconds(tmp_path, host, moment)
    assert host.returncode == -ended_by, stderr  # as a process that the signal ended: a shell sees 130 or 143
    folder = next(tmp_path.glob("flashdemo-*"))
    name = {signal.SIGINT: "Ctrl-C", signal.SIGTERM: "SIGTERM"}[ended_by]
    assert stdout.endswith(f"scratch folder kept: {folder}\ninterrupted by {name}\n"), stdout
    lines = int(options[options.index("--lines") + 1]) if "--lines" in options else 2
    summarised = re.findall(r"^ +(\d+)  /dev/\S+ ", stdout, re.MULTILINE)
    assert summarised == [str(line) for line in range(lines)], stdout
    log = (folder / "flashtool.log").read_text()
    for line in range(8):
        # Every command a line began ended before the log was given back.
        began = re.findall(rf"do_main: cmd \w+, Thread{line}\[", log)
        assert len(began) == log.count(f"INFO [Thread{line}] ProcessEnd["), moment
    for line in not_begun:
        assert re.search(rf"^ +{line}  \S+ +not begun ", stdout, re.MULTILINE), stdout
    assert [text for text in ("Traceback", "Exception in thread") if text in log + stdout + stderr] == []
    assert " INFO [" not in stdout + stderr
    assert [text for text in shown if text not in log] == []
    assert [text for text in shown if text not in stderr] == []


def test_the_simulated_boards_end_with_a_host_killed_mid_burn_and_its_output_pipes_close(tmp_path):
    host = start_host(tmp_path, *LONG, ctrl_c_at="SIGKILL mid-burn")
    ended_within_seconds(tmp_path, host, "SIGKILL mid-burn")
    assert host.returncode == -signal.SIGKILL


def test_the_terminal_lists_each_warning_and_error_whole(tmp_path, capfd):
    # The tool writes a record's text as it is given; a text may start or go on on a new line.
    records = ["2024-05-01 12:00:00.001 CRITICAL [Thread1] \n DownloadBurn excpet",
               "2024-05-01 12:00:00.002 INFO [Thread1] efuse read back\nbit 3 WARNING set",
               "2024-05-01 12:00:00.003 ERROR [Thread1] Burn Failed(0x12)",
               "2024-05-01 12:00:00.004 WARNING [Thread0] two\nlines\n"]
    with production_host.logging_to(tmp_path / "flashtool.log"):
        os.write(2, "\n".join(records).encode())
    listed = capfd.readouterr().err.split("in the scratch folder):\n", 1)[1]
    assert listed.splitlines() == "\n".join(records[:1] + records[2:]).splitlines()

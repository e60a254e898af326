"""The demo host's log: the tool's whole run goes to flashtool.log in the scratch folder, the
terminal keeps the progress bars and the summary, and the tool's warnings and errors follow the
bars there, each record whole. A run that fails keeps its scratch folder and names it."""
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
sys.path.insert(0, str(SOURCE / "examples"))

import production_host  # noqa: E402


def start_host(tmp_path, *options):
    env = {name: value for name, value in os.environ.items() if not name.startswith("FLASHTOOL_LOG")}
    return subprocess.Popen(
        [sys.executable, str(SOURCE / "examples" / "production_host.py"), "--flashsim", str(BUILD / "bin" / "flashsim"),
         "--lines", "2", *options],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env={**env, "TMPDIR": str(tmp_path)})


@pytest.mark.parametrize("options, status, shown", [
    (["--keep"], 0, []),
    (["--fault", "0"], 1, ["ERROR [Thread0] Burn Failed(0xe0f1)"]),  # kept without --keep: it failed
])
def test_the_whole_run_is_logged_in_the_scratch_folder_and_only_problems_reach_the_terminal(
        tmp_path, options, status, shown):
    host = start_host(tmp_path, "--sizes", SMALL, "--no-throttle", *options)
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


def test_a_ctrl_c_waits_for_every_line_so_their_last_lines_reach_the_log_and_the_terminal(tmp_path):
    # Throttled, the system image takes seconds to burn: the interrupt finds both lines in it.
    host = start_host(tmp_path, "--sizes", "agentboot=2K,bootloader=4K,system=512K,cp_system=8K,flexfile0=3K")
    deadline = time.monotonic() + 60
    while not any(all(re.search(rf"\[Thread{line}\] .*/system\.bin", log.read_text()) for line in range(2))
                  for log in tmp_path.glob("flashdemo-*/flashtool.log")):
        assert host.poll() is None and time.monotonic() < deadline, host.communicate()
        time.sleep(0.02)
    host.send_signal(signal.SIGINT)
    stdout, stderr = host.communicate(timeout=60)
    assert host.returncode == -signal.SIGINT, stderr
    folder = next(tmp_path.glob("flashdemo-*"))
    assert f"scratch folder kept: {folder}" in stdout
    log = (folder / "flashtool.log").read_text()
    for line in range(2):
        assert f"INFO [Thread{line}] ProcessEnd[" in log
        assert f"ERROR [Thread{line}] Burn Failed(" in log
        assert f"ERROR [Thread{line}] Burn Failed(" in stderr
    assert " INFO [" not in stdout + stderr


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

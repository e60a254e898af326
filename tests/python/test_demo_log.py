"""The demo host's log: the tool's whole run goes to flashtool.log in the scratch folder, the
terminal keeps the progress bars and the summary, and the tool's warnings and errors follow the
bars there."""
import os
import pathlib
import subprocess
import sys

import pytest

SOURCE = pathlib.Path(os.environ.get("FLASHTOOL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("FLASHTOOL_BUILD_DIR", SOURCE / "build"))
SMALL = "agentboot=2K,bootloader=4K,system=64K,cp_system=8K,flexfile0=3K"


@pytest.mark.parametrize("fault, status, shown", [
    ([], 0, []),
    (["--fault", "0"], 1, ["ERROR [Thread0] Burn Failed(0xe0f1)"]),
])
def test_the_whole_run_is_logged_in_the_scratch_folder_and_only_problems_reach_the_terminal(
        tmp_path, fault, status, shown):
    env = {name: value for name, value in os.environ.items() if not name.startswith("FLASHTOOL_LOG")}
    result = subprocess.run(
        [sys.executable, str(SOURCE / "examples" / "production_host.py"), "--flashsim", str(BUILD / "bin" / "flashsim"),
         "--lines", "2", "--sizes", SMALL, "--no-throttle", "--keep", *fault],
        capture_output=True, text=True, timeout=120, env={**env, "TMPDIR": str(tmp_path)})
    assert result.returncode == status, result.stderr
    log = next(tmp_path.glob("flashdemo-*/flashtool.log")).read_text()
    for line in range(2):
        assert f"do_main: cmd burn, Thread{line}[" in log  # info lines of every line's run
    terminal = result.stdout + result.stderr
    assert " INFO [" not in terminal
    assert [text for text in shown if text not in terminal] == []
    assert [text for text in shown if text not in log] == []

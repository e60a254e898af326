import os
import subprocess

import pytest

BRENNOR = os.path.join(os.environ.get("FLASHTOOL_BUILD_DIR", "build"), "bin", "brennor")


def run(*args):
    return subprocess.run([BRENNOR, *args], capture_output=True, text=True, timeout=30)


@pytest.mark.parametrize("option", ["-h", "--help"])
def test_help_prints_usage_and_succeeds(option):
    result = run(option)
    assert result.returncode == 0
    assert result.stdout.startswith("usage: Brennor ")


def test_no_command_prints_usage_and_fails():
    result = run()
    assert result.returncode == 1
    assert result.stdout.startswith("usage: Brennor ")


@pytest.mark.parametrize("args", [["frobnicate"], ["--no-such-option"], ["%s%n"]])
def test_unknown_input_prints_usage_and_exits_2(args):
    result = run(*args)
    assert result.returncode == 2
    assert result.stderr.startswith("usage: Brennor ")
    assert args[0] in result.stderr
    assert result.stdout == ""


@pytest.mark.parametrize("command", [[], ["efusegen"], ["flasherase"]])
def test_help_gives_an_option_longer_than_the_column_its_own_line(command):
    lines = run(*command, "-h").stdout.splitlines()
    entries = [line for line in lines[lines.index("options:") + 1:] if line.startswith("  -")]
    assert entries
    for entry in entries:
        invocation, _, help_text = entry[2:].partition("  ")
        if len(invocation) > 20:
            assert help_text == "", entry
            assert lines[lines.index(entry) + 1].startswith(" " * 24)
        else:
            assert help_text.strip() and entry[24] != " ", entry

"""No call a host can make ends the interpreter: everything the five modules publish, called
with the argument shapes of a host's mistakes, answers with a result or a Python exception.

The calls run in child interpreters, many per child; a child that dies (by a signal, a
sanitizer report or any other early exit) names the call it was making, and a new child goes
on from the next call. A call that takes longer than CALL_BOUND is only slow: its child is
stopped and the sweep goes on without it. Nothing touches a real port or program: the lines'
ports are names in a temporary folder that do not exist, no reset or extractor program is
configured, and the children work in that folder with it as the tool folder.
"""
import json
import os
import re
import select
import signal
import subprocess
import sys
import time

import pytest

import call_sweep

CALL_BOUND = 10.0
# The first line of an AddressSanitizer report, and UndefinedBehaviorSanitizer's "file:line:column:
# runtime error: ...".
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak)Sanitizer|:\d+:\d+: runtime error: ")


def sweep_config(folder):
    for name, size in (("ag.bin", 64), ("bl.bin", 100), ("sys.bin", 300), ("flex.bin", 20)):
        (folder / name).write_bytes(bytes(range(256)) * (size // 256) + bytes(size % 256))
    ports = "".join(f"line_{i}_com = {folder / f'no-such-tty{i}'}\n" for i in range(2))
    cfg = folder / "config.ini"
    cfg.write_text(f"[config]\nlinenum = 2\n{ports}"
                   f"[agentboot]\nagpath = {folder / 'ag.bin'}\n"
                   f"[bootloader]\nblpath = {folder / 'bl.bin'}\nburnaddr = 0x1000\n"
                   f"[system]\nsyspath = {folder / 'sys.bin'}\nburnaddr = 0x20000\n"
                   f"[flexfile0]\nfilepath = {folder / 'flex.bin'}\nburnaddr = 0x300000\n"
                   f"[security]\nhashtype = 0\n[storage_cfg]\nopt_storage_list =\n[package_info]\npkgflag = 0\n")
    return cfg


def child_environment(folder):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), FLASHTOOL_TOOL_DIR=str(folder), HOME=str(folder))
    env.pop("FLASHTOOL_LOG_FILE", None)
    # Under the sanitizers (LD_PRELOAD and their options come from the environment) the first
    # report ends the child, with its own exit status.
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        env[name] = f"{env.get(name, '')}:halt_on_error=1:exitcode=86".lstrip(":")
    return env


class Child:
    """One child interpreter making calls from `start` on."""

    def __init__(self, folder, cfg, start, refused, run_number):
        self.stderr_path = folder / f"child-{run_number}.err"
        read_end, write_end = os.pipe()
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(
                [sys.executable, call_sweep.__file__, str(start), json.dumps(sorted(refused)), str(write_end), str(cfg)],
                cwd=folder, env=child_environment(folder), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=stderr, pass_fds=(write_end,))
        os.close(write_end)
        self.progress = os.fdopen(read_end, "rb", buffering=0)
        self.pending = b""
        self.last = None  # the last progress line: what the child was doing

    def follow(self):
        """Reads progress until the child ends or one step outlasts CALL_BOUND; True if it ended."""
        deadline = time.monotonic() + CALL_BOUND
        while True:
            ready, _, _ = select.select([self.progress], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                self.process.kill()
                self.process.wait()
                self.progress.close()
                return False
            chunk = self.progress.read(65536)
            if not chunk:
                self.process.wait()
                self.progress.close()
                return True
            *lines, self.pending = (self.pending + chunk).split(b"\n")
            if lines:
                self.last = lines[-1].decode()
                deadline = time.monotonic() + CALL_BOUND

    def ending(self):
        """How the child ended, when not by finishing its calls cleanly: None when it did."""
        report = self.stderr_path.read_text(errors="replace")
        marks = [line for line in report.splitlines() if SANITIZER_REPORT.search(line)]
        code = self.process.returncode
        if self.last == "done" and code == 0 and not marks:
            return None
        if code < 0:
            how = f"signal {signal.Signals(-code).name}"
        else:
            how = f"exit status {code}"
        return how + "".join(f"\n    {line}" for line in marks[:5])


def what_it_was_doing(last, calls):
    if last.startswith("make "):
        _, module_name, class_name, maker = last.split()
        return f"making {module_name}.{class_name} with maker {maker}"
    if last.startswith("call "):
        return call_sweep.describe(calls[int(last.split()[1])])
    return "the interpreter's exit after the last call"


def test_no_call_ends_the_interpreter(tmp_path):
    cfg = sweep_config(tmp_path)
    calls = call_sweep.plan()
    shapes = list(call_sweep.SHAPES)
    failures, slow, refused = [], [], set()
    start, run_number = 0, 0
    while True:
        child = Child(tmp_path, cfg, start, refused, run_number)
        run_number += 1
        ended = child.follow()
        how = child.ending() if ended else None
        if not child.last:
            pytest.fail(f"the sweep's child did not get to its first call ({how or 'it hung'}):\n" +
                        child.stderr_path.read_text(errors="replace")[-3000:])
        if ended and how is None:
            break
        what = what_it_was_doing(child.last, calls)
        if ended:
            failures.append(f"{what}: {how}")
        else:
            slow.append(what)
        kind, *words = child.last.split()
        if kind == "done":
            break
        if kind == "make":
            # The next child skips that maker and makes the same call again.
            refused.add((words[0], words[1], int(words[2])))
            continue
        index = int(words[0])
        kind, owner, name, shape = calls[index]
        if kind == "new":
            cls = getattr(sys.modules[owner], name)
            refused.add((cls.__module__, cls.__name__, shapes.index(shape)))
        start = index + 1
    if slow:
        print(f"{len(slow)} calls outlasted {CALL_BOUND} s: " + "; ".join(slow))
    assert not failures, f"{len(failures)} calls ended the interpreter:\n" + "\n".join(failures)

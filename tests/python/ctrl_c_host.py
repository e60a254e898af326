"""The demo host with a signal at one moment of its run, the same moment every time.

    python3 ctrl_c_host.py MOMENT STAMP HOST-OPTION...

A Ctrl-C is a SIGINT to the host's main thread, as a terminal's reaches it. `signal.raise_signal`
runs the host's handler before it returns, so the signal lands inside the step named; while the
lines burn, the main thread waits and a thread of this script sends the signal, to the main
thread, to a line's thread, or to the process as `kill` sends it. The file STAMP gets the moment
of the (first) signal, as time.monotonic() tells it.
"""
import os
import pathlib
import random
import signal
import subprocess
import sys
import threading
import time
import traceback

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))

import production_host  # noqa: E402


STAMP = pathlib.Path(sys.argv[2])
MAIN = threading.main_thread().ident


def stamp():
    STAMP.write_text(repr(time.monotonic()))


def ctrl_c():
    stamp()
    signal.raise_signal(signal.SIGINT)


def ctrl_c_from_another_thread(to=MAIN):
    """A SIGINT that the kernel hands to the thread `to` (the main thread, unless said)."""
    stamp()
    signal.pthread_kill(to, signal.SIGINT)


def to_the_host(signum):
    """The signal to the host process as `kill` sends it: the kernel hands it to a thread of its
    choice."""
    stamp()
    os.kill(os.getpid(), signum)


def with_ctrl_c(owner, name, thread=None, before=False):
    """Makes `owner.name` press Ctrl-C once it has done its work (`before`: before it begins);
    for Thread.start, only when it starts the thread named `thread`."""
    function = getattr(owner, name)

    def pressing(*args, **kwargs):
        pressed = thread is None or args[0].name == thread
        if pressed and before:
            ctrl_c()
        result = function(*args, **kwargs)
        if pressed and not before:
            ctrl_c()
        return result

    setattr(owner, name, pressing)


def once(burning, send=ctrl_c_from_another_thread):
    """`send()` once `burning(brennor, lines)` holds, while the lines burn: the main thread waits
    (a Ctrl-C to it lands in that wait, unless `send` says otherwise)."""
    run_lines = production_host.run_lines

    def watch(brennor, lines):
        while not burning(brennor, lines):
            time.sleep(0.01)
        send()

    def watched(brennor, lines, *args):
        threading.Thread(target=watch, args=(brennor, lines), daemon=True).start()
        return run_lines(brennor, lines, *args)

    production_host.run_lines = watched


def ctrl_c_to_line_0():
    """Line 0's thread gets the SIGINT: only Python's handler, which runs on the main thread
    alone, tells the lines."""
    ctrl_c_from_another_thread(to=next(thread.ident for thread in threading.enumerate() if thread.name == "line0"))


# Two SIGINTs 0.1 ms apart to the process SENDER's argument names, as a wrapper that passes the
# terminal's Ctrl-C on to its child sends them (the child gets the terminal's own too).
SENDER = """import os, signal, sys, time
host = int(sys.argv[1])
os.kill(host, signal.SIGINT)
sent = time.perf_counter()
while time.perf_counter() - sent < 0.0001:
    pass
os.kill(host, signal.SIGINT)
"""


def two_ctrl_cs_at_a_random_moment():
    """Two SIGINTs at once within the next second of the burn, from another process: a thread of
    the host's own would hold the interpreter between the two."""
    time.sleep(random.uniform(0, 1))
    stamp()
    subprocess.run([sys.executable, "-c", SENDER, str(os.getpid())], check=True)


def ctrl_c_at_every_line_once_the_lines_burn():
    """Once every line burns its system image, a SIGINT at every line of Python that the main
    thread runs, to the end of the process: a Ctrl-C lands in every step of the host's own code
    and of the library code it calls. An exception that one raises there is printed (the first
    one) and dropped, so the tracing goes on: an exception out of a trace function would end it."""
    pressed = threading.Event()
    raised = []

    def pressing(frame, event, arg):
        if event == "line" and pressed.is_set():
            try:
                signal.raise_signal(signal.SIGINT)
            except BaseException as error:  # where a signal's handler raises, the host's code would get it
                if not raised:
                    traceback.print_exception(error)
                raised.append(error)
        return pressing

    def press():
        stamp()
        pressed.set()

    run_lines = production_host.run_lines

    def traced(*args):
        frame = sys._getframe(1)  # the frames under way go on traced too, up to the end of main
        while frame is not None:
            frame.f_trace = pressing
            frame = frame.f_back
        sys.settrace(pressing)
        return run_lines(*args)

    production_host.run_lines = traced
    once(burning_the_system_image, press)


def burning_the_system_image(brennor, lines):
    system = production_host.POLLED_IMAGES.index("system")
    return all(brennor.GetLineDldStat(line.lineid, system) == brennor.gdldstart for line in lines)


def with_a_line_not_begun(held, ctrl_c_at_the_line=False):
    """Line `held`'s thread is about to begin its burn as the Ctrl-C comes (sent from that thread,
    with `ctrl_c_at_the_line`), and goes on only once the host has heard it (at most 10 s
    later): the line whose command would begin just after the Ctrl-C."""
    burn = production_host.Line.burn

    def held_back(self, brennor, flex_images, may_begin):
        if self.lineid == held:
            if ctrl_c_at_the_line:
                ctrl_c_from_another_thread()
            deadline = time.monotonic() + 10
            while may_begin() and time.monotonic() < deadline:
                time.sleep(0.01)
        return burn(self, brennor, flex_images, may_begin)

    production_host.Line.burn = held_back


def first_line_busy(brennor, lines):
    registry = brennor.GetProductLine()
    return registry.IsLineBusy(registry.GetLineById(lines[0].lineid))


def ctrl_c_just_after_the_first_command_began():
    with_a_line_not_begun(1)
    once(first_line_busy)


MOMENTS = {
    "set-up": lambda: with_ctrl_c(production_host, "prepare"),  # once the key pairs are made
    "bar start": lambda: with_ctrl_c(threading.Thread, "start", "progress"),  # inside the start, the thread made
    "line 0 start": lambda: with_ctrl_c(threading.Thread, "start", "line0"),
    "line 1 start": lambda: with_ctrl_c(threading.Thread, "start", "line1"),
    "line 1 start, before the thread is made": lambda: with_ctrl_c(threading.Thread, "start", "line1", before=True),
    "mid-burn": lambda: once(burning_the_system_image),
    "mid-burn, to line 0's thread": lambda: once(burning_the_system_image, ctrl_c_to_line_0),
    "two Ctrl-Cs at once, at a random moment of the burn": lambda: once(burning_the_system_image,
                                                                        two_ctrl_cs_at_a_random_moment),
    "a Ctrl-C at every line of the main thread, from mid-burn on": ctrl_c_at_every_line_once_the_lines_burn,
    "just after the first line's command began": ctrl_c_just_after_the_first_command_began,
    "while eight lines' threads start": lambda: with_a_line_not_begun(3, ctrl_c_at_the_line=True),
    "just after the last line ended": lambda: with_ctrl_c(production_host, "run_lines"),
    "summary": lambda: with_ctrl_c(production_host, "summary"),  # once the table is printed
    "SIGTERM mid-burn": lambda: once(burning_the_system_image, lambda: to_the_host(signal.SIGTERM)),
    "SIGKILL mid-burn": lambda: once(burning_the_system_image, lambda: to_the_host(signal.SIGKILL)),
}

if __name__ == "__main__":
    MOMENTS[sys.argv[1]]()
    sys.exit(production_host.main(sys.argv[3:]))

"""The demo host with a Ctrl-C at one moment of its run, the same moment every time.

    python3 ctrl_c_host.py MOMENT STAMP HOST-OPTION...

The Ctrl-C is a SIGINT to the host's main thread, as a terminal's reaches it: the handler that
Brennor wraps around Python's asks every line to stop, then KeyboardInterrupt is raised where the
main thread is. `signal.raise_signal` runs the handler before it returns, so the interrupt lands
inside the step named; while the lines burn, the main thread waits and a thread of this script
sends the signal. The file STAMP gets the moment of the Ctrl-C, as time.monotonic() tells it.
"""
import pathlib
import signal
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))

import production_host  # noqa: E402


STAMP = pathlib.Path(sys.argv[2])
MAIN = threading.main_thread().ident


def ctrl_c():
    STAMP.write_text(repr(time.monotonic()))
    signal.raise_signal(signal.SIGINT)


def ctrl_c_from_another_thread(to=MAIN):
    """A SIGINT that the kernel hands to the thread `to` (the main thread, unless said)."""
    STAMP.write_text(repr(time.monotonic()))
    signal.pthread_kill(to, signal.SIGINT)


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


def ctrl_c_once(burning, to_line_0=False):
    """A Ctrl-C once `burning(brennor, lines)` holds, while the lines burn: the main thread waits,
    and its wait gets the signal; with `to_line_0`, line 0's thread gets it, and only Python's
    handler, which runs on the main thread alone, tells the lines."""
    run_lines = production_host.run_lines

    def watch(brennor, lines):
        while not burning(brennor, lines):
            time.sleep(0.01)
        if to_line_0:
            ctrl_c_from_another_thread(to=next(thread.ident for thread in threading.enumerate()
                                               if thread.name == "line0"))
        else:
            ctrl_c_from_another_thread()

    def watched(brennor, lines, flex_images):
        threading.Thread(target=watch, args=(brennor, lines), daemon=True).start()
        return run_lines(brennor, lines, flex_images)

    production_host.run_lines = watched


def burning_the_system_image(brennor, lines):
    system = production_host.POLLED_IMAGES.index("system")
    return all(brennor.GetLineDldStat(line.lineid, system) == brennor.gdldstart for line in lines)


def with_a_line_not_begun(held, ctrl_c_at_the_line=False):
    """Line `held`'s thread is about to begin its burn as the Ctrl-C comes (sent from that thread,
    with `ctrl_c_at_the_line`), and goes on only once the host has called it off (at most 10 s
    later): the line whose command would begin just after the Ctrl-C."""
    called_off = threading.Event()
    call_off = production_host.LineBurn.call_off
    burn = production_host.Line.burn

    def calling_off(self):
        if self.thread.name == f"line{held}":
            called_off.set()
        call_off(self)

    def held_back(self, *args):
        if self.lineid == held:
            if ctrl_c_at_the_line:
                ctrl_c_from_another_thread()
            called_off.wait(10)
        return burn(self, *args)

    production_host.LineBurn.call_off = calling_off
    production_host.Line.burn = held_back


def first_line_busy(brennor, lines):
    registry = brennor.GetProductLine()
    return registry.IsLineBusy(registry.GetLineById(lines[0].lineid))


def ctrl_c_just_after_the_first_command_began():
    with_a_line_not_begun(1)
    ctrl_c_once(first_line_busy)


MOMENTS = {
    "set-up": lambda: with_ctrl_c(production_host, "prepare"),  # once the key pairs are made
    "bar start": lambda: with_ctrl_c(threading.Thread, "start", "progress"),  # inside the start, the thread made
    "line 0 start": lambda: with_ctrl_c(threading.Thread, "start", "line0"),
    "line 1 start": lambda: with_ctrl_c(threading.Thread, "start", "line1"),
    "line 1 start, before the thread is made": lambda: with_ctrl_c(threading.Thread, "start", "line1", before=True),
    "mid-burn": lambda: ctrl_c_once(burning_the_system_image),
    "mid-burn, to line 0's thread": lambda: ctrl_c_once(burning_the_system_image, to_line_0=True),
    "just after the first line's command began": ctrl_c_just_after_the_first_command_began,
    "while eight lines' threads start": lambda: with_a_line_not_begun(3, ctrl_c_at_the_line=True),
    "summary": lambda: with_ctrl_c(production_host, "summary"),  # once the table is printed
}

if __name__ == "__main__":
    MOMENTS[sys.argv[1]]()
    sys.exit(production_host.main(sys.argv[3:]))

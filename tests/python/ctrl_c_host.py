"""The demo host with a Ctrl-C at one moment of its run, the same moment every time.

    python3 ctrl_c_host.py MOMENT HOST-OPTION...

The Ctrl-C is a SIGINT to the host's main thread, as a terminal's reaches it: the handler that
Brennor wraps around Python's asks every line to stop, then KeyboardInterrupt is raised where the
main thread is. `signal.raise_signal` runs the handler before it returns, so the interrupt lands
inside the step named; while the lines burn, the main thread waits and a thread of this script
sends the signal.
"""
import pathlib
import signal
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))

import production_host  # noqa: E402


def ctrl_c():
    signal.raise_signal(signal.SIGINT)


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


def ctrl_c_mid_burn():
    """A Ctrl-C once every line is burning the system image."""
    run_lines = production_host.run_lines
    main = threading.main_thread().ident
    system = production_host.POLLED_IMAGES.index("system")

    def watch(brennor, lines):
        while not all(brennor.GetLineDldStat(line.lineid, system) == brennor.gdldstart for line in lines):
            time.sleep(0.01)
        signal.pthread_kill(main, signal.SIGINT)  # the main thread waits: its wait gets the signal

    def watched(brennor, lines, flex_images):
        threading.Thread(target=watch, args=(brennor, lines), daemon=True).start()
        return run_lines(brennor, lines, flex_images)

    production_host.run_lines = watched


MOMENTS = {
    "set-up": lambda: with_ctrl_c(production_host, "prepare"),  # once the key pairs are made
    "bar start": lambda: with_ctrl_c(threading.Thread, "start", "progress"),  # inside the start, the thread made
    "line 0 start": lambda: with_ctrl_c(threading.Thread, "start", "line0"),
    "line 1 start": lambda: with_ctrl_c(threading.Thread, "start", "line1"),
    "line 1 start, before the thread is made": lambda: with_ctrl_c(threading.Thread, "start", "line1", before=True),
    "mid-burn": ctrl_c_mid_burn,
    "summary": lambda: with_ctrl_c(production_host, "summary"),  # once the table is printed
}

if __name__ == "__main__":
    MOMENTS[sys.argv[1]]()
    sys.exit(production_host.main(sys.argv[2:]))

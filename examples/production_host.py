#!/usr/bin/env python3
"""The production host a factory would write, run here against simulated boards.

It drives the line tool through the Brennor module alone: `setcfgfile` and `loadpara`, key
pairs with `genkey`, then one thread per line calling `do_main("burn", ...)` (and "burnone"
for the flexible image) while a poller draws one progress bar per line from `GetDLDProcSize`, `GetDLDTotalSize` and the per-image
download states. A summary table follows (line, port, result, bytes, seconds, KiB/s), then
each board's flash is checked against the images, as flashsim reports it.

Exit status 0 only when every line burnt and every board's flash holds the images. A Ctrl-C
or a SIGTERM, however many come, stops every line's command under way and lets no line begin
another; the host waits for the lines, prints the summary and ends the process as that signal
does (a shell sees 130 or 143).

    bash scripts/demo                       # 4 lines, the default image sizes
    bash scripts/demo --lines 8 --sizes system=3M,flexfile0=256K --fault 2
"""
import argparse
import contextlib
import os
import pathlib
import re
import shutil
import signal
import sys
import tempfile
import threading
import time
import types

import simulated_factory as factory

# The main image table's entries that a host can poll, by index.
POLLED_IMAGES = ("agent", "bootloader", "system", "cp_system")
DEFAULT_FAULT = "burnstatus 0x444B4249 0xE0F1"  # the agent reports the system image's burn as failed
# A log record's first line: "2024-05-01 12:00:00.123 LEVEL [module] text". The text may hold
# line breaks; the lines after the first, up to the next record's first line, are the record's.
RECORD_START = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (DEBUG|INFO|WARNING|ERROR|CRITICAL) \[")
PROBLEM_LEVELS = ("WARNING", "ERROR", "CRITICAL")
# A line's result when a Ctrl-C cut its command short, or came between two of its commands.
INTERRUPTED = "interrupted"
# The signals that stop the demo, as the last line names them.
STOP_SIGNALS = {signal.SIGINT: "Ctrl-C", signal.SIGTERM: "SIGTERM"}


def parse_options(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--lines", type=int, default=4, help="production lines, one simulated board each (default 4)")
    parser.add_argument("--sizes", default="", help="image sizes, e.g. system=3M,cp_system=512K (defaults: "
                        + ", ".join(f"{name}={size >> 10}K" for name, size in factory.DEFAULT_SIZES.items()) + ")")
    parser.add_argument("--fault", type=int, metavar="LINE", help="the board of this line fails (see --fault-script)")
    parser.add_argument("--fault-script", default=DEFAULT_FAULT, help=f"flashsim fault script for --fault "
                        f"(default: \"{DEFAULT_FAULT}\"; see flashsim --help)")
    parser.add_argument("--flashsim", required=True, help="the flashsim program")
    parser.add_argument("--no-throttle", action="store_true", help="boards take bytes as fast as the pty carries them")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder (its path is printed)")
    parser.add_argument("--check-options", action="store_true",
                        help="check the options and exit, printing nothing when they are good "
                        "(scripts/demo does so before it builds)")
    options = parser.parse_args(argv)
    if not 1 <= options.lines <= 32:
        parser.error("--lines takes 1 to 32")
    if options.fault is not None and not 0 <= options.fault < options.lines:
        parser.error(f"--fault takes a line from 0 to {options.lines - 1}")
    try:
        options.sizes = factory.parse_sizes(options.sizes)
    except ValueError as error:
        parser.error(str(error))
    return options


class Line:
    """One production line's commands and what came of them."""

    def __init__(self, lineid, port):
        self.lineid = lineid
        self.port = port
        # None until a command begins; then the last command's result code, the exception that
        # ended it, or INTERRUPTED.
        self.result = None
        self.bytes = 0
        self.seconds = 0.0

    def burn(self, brennor, flex_images=(), may_begin=lambda: True):
        """`burn` (bootloader, system, CP system), then `burnone` for each flexible image, each
        command only where `may_begin()` still lets it begin."""
        start = time.monotonic()
        commands = [("burn", {})] + [("burnone", {"imgtype": imgtype}) for imgtype in flex_images]
        for word, fields in commands:
            if not may_begin():
                if self.result is not None:
                    self.result = INTERRUPTED
                break
            try:
                self.result = brennor.do_main(word, types.SimpleNamespace(lineid=self.lineid, **fields))
            except KeyboardInterrupt:  # the Ctrl-C reached the command: the line's result, not its thread's end
                self.result = INTERRUPTED
            except Exception as error:  # reaches the host in place of a code: report it, do not lose the line
                self.result = error
            if self.result != 0:
                break
        self.seconds = time.monotonic() - start
        self.bytes = brennor.GetDLDProcSize(self.lineid)  # over the line's commands since the load


class ProgressBoard:
    """One bar per line, redrawn in place on a terminal, a line of text now and then elsewhere."""

    def __init__(self, brennor, lines, out=sys.stdout):
        self.brennor = brennor
        self.lines = lines
        self.out = out
        self.tty = out.isatty()
        self.drawn = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, name="progress")
        self.marks = {brennor.gdldidle: ".", brennor.gdldstart: ">", brennor.gdldsuccess: "+",
                      brennor.gdldfail: "x", brennor.gdldskip: "-", brennor.gdldfailsyning: "~",
                      brennor.gdldfailsynsuc: "~", brennor.gdldfailsynfail: "x", None: " "}

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        self._draw()

    def _run(self):
        interval = 0.2 if self.tty else 3.0
        while not self.stop.wait(interval):
            self._draw()

    def _bar(self, line):
        done = self.brennor.GetDLDProcSize(line.lineid)
        total = self.brennor.GetDLDTotalSize(line.lineid)
        states = " ".join(f"{name[:3]}{self.marks.get(self.brennor.GetLineDldStat(line.lineid, idx), '?')}"
                          for idx, name in enumerate(POLLED_IMAGES))
        share = done / total if total else 0.0
        filled = int(share * 30)
        return (f"line {line.lineid:2} [{'#' * filled}{'-' * (30 - filled)}] {share:5.0%} "
                f"{done / 2**20:6.2f}/{total / 2**20:.2f} MiB  {states}")

    def _draw(self):
        bars = [self._bar(line) for line in self.lines]
        if self.tty and self.drawn:
            self.out.write(f"\x1b[{self.drawn}F")
        self.out.write("".join(bar + ("\x1b[K\n" if self.tty else "\n") for bar in bars))
        if not self.tty:
            self.out.write("\n")
        self.out.flush()
        self.drawn = len(bars)


def code_names(brennor):
    names = {}
    for name in dir(brennor):
        value = getattr(brennor, name)
        if isinstance(value, int) and (name.endswith("Err") or name.endswith("Error")):
            names.setdefault(value, name)
    return names


def result_text(result, names):
    if result is None:
        return "not begun"
    if result == INTERRUPTED:
        return result
    if isinstance(result, Exception):
        return f"{type(result).__name__}: {result}"
    if result == 0:
        return "burnt"
    return f"0x{result:x} {names.get(result, '')}".rstrip()


def summary(lines, names, checks):
    print(f"\n{'line':>4}  {'port':<14} {'result':<28} {'bytes':>10} {'seconds':>8} {'KiB/s':>8}  flash")
    for line in lines:
        rate = line.bytes / 1024 / line.seconds if line.seconds else 0.0
        check = checks.get(line.lineid)
        verdict = "verified" if check == [] else "; ".join(check) if check else "-"
        print(f"{line.lineid:>4}  {line.port:<14} {result_text(line.result, names):<28} {line.bytes:>10} "
              f"{line.seconds:>8.2f} {rate:>8.1f}  {verdict}")


def expect_zero(what, code):
    if code != 0:
        raise RuntimeError(f"{what} failed with 0x{code:x}")


def prepare(brennor, config, keys):
    """Configuration and key pairs, through the host entry point as a factory would."""
    expect_zero("setcfgfile", brennor.do_main("setcfgfile", types.SimpleNamespace(cfgfile=str(config))))
    expect_zero("loadpara", brennor.do_main("loadpara", types.SimpleNamespace()))
    for private, public in keys.values():
        expect_zero(f"genkey {private.name}", brennor.do_main(
            "genkey", types.SimpleNamespace(privkeyfile=str(private), pubkeyfile=str(public))))


def log_records(text):
    """The log's records as (level, text), each with every line it spans."""
    records = []
    for line in text.splitlines():
        start = RECORD_START.match(line)
        if start:
            records.append((start[1], [line]))
        elif records:
            records[-1][1].append(line)
    return [(level, "\n".join(lines)) for level, lines in records]


@contextlib.contextmanager
def logging_to(log):
    """Points the process's stderr, where the tool writes its log lines, at the file `log`
    meanwhile; then repeats the log's warnings and errors on the stderr it had before."""
    sys.stderr.flush()
    saved = os.dup(2)
    with open(log, "ab") as file:
        os.dup2(file.fileno(), 2)
    try:
        yield
    finally:
        sys.stderr.flush()
        os.dup2(saved, 2)
        os.close(saved)
        problems = [text for level, text in log_records(log.read_text(errors="replace")) if level in PROBLEM_LEVELS]
        if problems:
            print(f"\nthe tool's warnings and errors (the whole log: {log.name} in the scratch folder):",
                  *problems, sep="\n", file=sys.stderr)


class StopSignals:
    """SIGINT and SIGTERM, from the start of the run to the end of the process: each is recorded,
    never raised, so no signal cuts the host's own code short wherever it lands (a wait's
    clean-up, a `finally`, the summary); the host's loops look at the record instead. Once the
    lines run, each signal also asks every line's command under way to stop, through Brennor's
    Ctrl-C handler, as often as one comes: a second Ctrl-C still ends what the first began."""

    def __init__(self):
        self.received = None  # the first of them that came
        self._brennor_handler = None
        self._ask_the_lines = False
        for signum in STOP_SIGNALS:
            signal.signal(signum, self._record)

    def _record(self, signum, frame):
        if self.received is None:
            self.received = signum
        if self._ask_the_lines:
            try:
                self._brennor_handler(signum, frame)
            except KeyboardInterrupt:  # its way of ending the main thread's work; the record is ours
                pass

    def import_brennor(self):
        """Brennor, which on its import puts its own handler in place of Python's default Ctrl-C
        handler (the default's KeyboardInterrupt, once it has asked every line to stop): that
        one is kept, and the record's put back. The signals wait meanwhile; no other thread runs
        yet to take them."""
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            signal.signal(signal.SIGINT, signal.default_int_handler)
            import Brennor

            self._brennor_handler = signal.getsignal(signal.SIGINT)
        finally:
            signal.signal(signal.SIGINT, self._record)
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        return Brennor

    def ask_the_lines(self):
        """From now on each signal also asks every line's command to stop."""
        self._ask_the_lines = True

    def lines_may_begin(self):
        """Whether a line may begin another command: not once a signal came."""
        return self.received is None


def run_lines(brennor, lines, flex_images, stop):
    """Burns each line from its own thread and returns once every line has ended (the tool runs
    on them), so the lines' last log lines reach the log before the log is given back. After a
    signal no line begins a command: a command does not hear a signal that came before it began.
    Python runs a signal handler on the main thread alone, and only once that thread wakes: the
    wait wakes every 0.1 s, whichever thread the kernel handed the signal to."""
    stop.ask_the_lines()
    threads = []
    for line in lines:
        if stop.received is not None:
            break
        threads.append(threading.Thread(target=line.burn, args=(brennor, flex_images, stop.lines_may_begin),
                                        name=f"line{line.lineid}"))
        threads[-1].start()
    for thread in threads:
        while thread.is_alive():
            thread.join(0.1)


def run(options, folder, stop):
    images = factory.make_images(folder / "images", options.sizes)
    keys = {imgtype: (folder / "keys" / f"{imgtype}_priv.pem", folder / "keys" / f"{imgtype}_pub.pem")
            for imgtype in ("bootloader", "system")}
    (folder / "keys").mkdir()
    faults = {options.fault: options.fault_script} if options.fault is not None else {}
    with factory.Flashsim(options.flashsim, folder, options.lines, not options.no_throttle, faults) as boards:
        config = folder / "config.ini"
        factory.write_config(config, boards.ports, images, keys, boards.externreset)
        # The tool folder (its digest file) and the tool's whole log go to the scratch folder:
        # the log lines, from info up, reach flashtool.log through stderr, so none cuts through
        # the progress bars; its warnings and errors follow them on the terminal.
        os.environ.setdefault("FLASHTOOL_TOOL_DIR", str(folder))
        os.environ.setdefault("FLASHTOOL_LOG_LEVEL", "info")
        log = folder / "flashtool.log"
        with logging_to(log):
            Brennor = stop.import_brennor()
            prepare(Brennor, config, keys)
            lines = [Line(lineid, port) for lineid, port in enumerate(boards.ports)]
            total = sum(image.size for image in images.values() if image.imgtype != "agentboot")
            print(f"burning {total / 2**20:.2f} MiB on each of {len(lines)} lines "
                  f"(agent at {factory.AGENT_BAUD} bit/s, scratch folder {folder})")
            flex = [imgtype for imgtype in images if imgtype.startswith("flexfile")]
            with ProgressBoard(Brennor, lines):
                run_lines(Brennor, lines, flex, stop)
    # The boards' own account of their flash, as flashsim wrote it when it stopped.
    reported = {board["port"]: board for board in boards.report()}
    checks = {line.lineid: factory.verify_board(reported[line.port], images) for line in lines}
    summary(lines, code_names(Brennor), checks)
    good = all(line.result == 0 and checks[line.lineid] == [] for line in lines)
    if stop.received is None:  # else each line's result is in the summary, and the signal is named below
        print("\nevery line burnt and verified" if good else "\nnot every line burnt and verified")
    return 0 if good else 1


def end_as_signalled(signum):
    """Ends the process as the signal `signum` ends a program that does not catch it, so a shell
    sees 128 + its number and a script around the demo can tell; the status is returned only
    where that fails."""
    sys.stdout.flush()
    sys.stderr.flush()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)
    return 128 + signum


def main(argv=None):
    options = parse_options(argv)
    if options.check_options:
        return 0
    stop = StopSignals()
    folder = pathlib.Path(tempfile.mkdtemp(prefix="flashdemo-"))
    status = None  # stays None when the run raises
    try:
        status = run(options, folder, stop)
    finally:
        # A run that failed or was stopped keeps what tells why: the log, the configuration, the images.
        if options.keep or status != 0 or stop.received is not None:
            print(f"scratch folder kept: {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)
    if stop.received is not None:  # every line it began has ended, and the summary is printed
        print(f"interrupted by {STOP_SIGNALS[stop.received]}")
        return end_as_signalled(stop.received)
    return status


if __name__ == "__main__":
    sys.exit(main())

"""Eight production lines at once on flashsim's ptys, each driven through Brennor.do_main from
its own Python thread with a different word, some boards with faults: every line ends as its
board dictates and the others are untouched, the processed size only grows, a second command
on a busy line is refused at once, and an asynchronous reload with the same configuration is
accepted meanwhile."""
import os
import pathlib
import sys
import threading
import time
import types

import pytest

import Brennor

SOURCE = pathlib.Path(os.environ.get("FLASHTOOL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("FLASHTOOL_BUILD_DIR", SOURCE / "build"))
sys.path.insert(0, str(SOURCE / "examples"))

import simulated_factory as factory  # noqa: E402

SIZES = {"agentboot": 2 << 10, "bootloader": 16 << 10, "system": 96 << 10, "cp_system": 16 << 10,
         "flexfile0": 8 << 10}
SYSTEM_ID = factory.IMAGE_IDS["system"]
# Lines the other tests of the process leave alone: a line keeps its state (board reset, agent
# up) from one command to the next.
FIRST_LINE = 8


# The fields that name a file the line writes, taken as names in the test's folder.
READ_BACK_FILES = ("memrbf", "efuserbf")


def record(**fields):
    return types.SimpleNamespace(**fields)


# One line each: the word, its fields, the board's fault script, the result the board dictates
# (a number or a Brennor name), and the images its flash must then hold.
BURNT = ("bootloader", "system", "cp_system")
LINES = [
    ("burn", {}, "", "0", BURNT),
    ("burn", {}, f"agent 0x42 1 nack={Brennor.CrcCheckError}; agent 0x44 1 nack={Brennor.CrcCheckError}", "0", BURNT),
    ("burnone", {"imgtype": "flexfile0"}, "", "0", ("flexfile0",)),
    ("memread", {"memaddr": 0x08000000, "memlen": 0x20000, "memrbf": "soak", "flhstep64k": 1}, "", "0", ()),
    ("flasherase", {"memaddr": 0x08000000, "memlen": 0x10000}, "", "0", ()),
    ("efuseread", {"efuserbf": "efuse.bin"}, "agent any 1 reset-marker", "0", ()),
    ("burn", {}, f"burnstatus {SYSTEM_ID} 0xE0F1", "0xE0F1", ("bootloader",)),
    ("burn", {}, "rom any * silence", "PreambleNoRspErr", ()),
]


@pytest.fixture
def factory_lines(tmp_path):
    images = factory.make_images(tmp_path / "images", SIZES)
    keys = {name: (tmp_path / f"{name}.priv", tmp_path / f"{name}.pub") for name in ("bootloader", "system")}
    faults = {n: script for n, (_, _, script, _, _) in enumerate(LINES) if script}
    with factory.Flashsim(BUILD / "bin" / "flashsim", tmp_path, len(LINES), throttle=False, faults=faults) as boards:
        config = tmp_path / "config.ini"
        # The fewest preamble tries and the shortest answer wait: a silent board fails soon.
        # The lines before them name ports that are never opened.
        ports = [f"/nonexistent/line{n}" for n in range(FIRST_LINE)] + boards.ports
        factory.write_config(config, ports, images, keys, boards.externreset,
                             control=["max_preamble_cnt = 8", "msg_waittime = 2"])
        assert Brennor.do_main("setcfgfile", record(cfgfile=str(config))) == 0
        assert Brennor.do_main("loadpara", record()) == 0
        for private, public in keys.values():
            assert Brennor.do_main("genkey", record(privkeyfile=str(private), pubkeyfile=str(public))) == 0
        yield boards, images


def expected_code(name):
    return int(name, 0) if name[0].isdigit() else getattr(Brennor, name)


def test_eight_lines_end_as_their_boards_dictate(factory_lines, tmp_path):
    boards, images = factory_lines
    silent = len(LINES) - 1  # its board never answers: the line stays busy for seconds
    first, silent_line = FIRST_LINE, FIRST_LINE + silent
    results = {}
    sizes = {n: [] for n, line in enumerate(LINES) if line[0] == "burn"}

    def run(n, word, fields):
        fields = {name: str(tmp_path / value) if name in READ_BACK_FILES else value for name, value in fields.items()}
        results[n] = Brennor.do_main(word, record(lineid=FIRST_LINE + n, **fields))

    threads = [threading.Thread(target=run, args=(n, word, fields)) for n, (word, fields, *_) in enumerate(LINES)]
    for thread in threads:
        thread.start()
    others = threads[:silent]
    while any(thread.is_alive() for thread in others):
        for n, seen in sizes.items():
            seen.append(Brennor.GetDLDProcSize(FIRST_LINE + n))
        time.sleep(0.005)
    for thread in others:
        thread.join()
    assert threads[silent].is_alive()
    assert Brennor.GetDLDTotalSize(first) >= sum(images[name].size for name in BURNT)
    assert Brennor.GetDLDProcSize(first) == Brennor.GetDLDTotalSize(first)

    # The silent line is inside its command: a second one is refused at once, an asynchronous
    # reload of the same configuration goes through (the idle lines start afresh), a plain
    # reload waits for every line to be idle.
    assert Brennor.do_main("burn", record(lineid=silent_line)) == Brennor.LineBusyError
    assert Brennor.do_main("loadpara", record(mului_async_load_en=1)) == 0
    assert Brennor.GetDLDProcSize(first) == 0
    assert Brennor.do_main("loadpara", record()) == Brennor.LineBusyError
    threads[silent].join()
    assert Brennor.do_main("loadpara", record()) == 0

    boards.stop()  # its last report holds every burn
    report = {board["port"]: board for board in boards.report()}
    for n, (word, _, _, expected, burnt) in enumerate(LINES):
        assert results[n] == expected_code(expected), f"line {FIRST_LINE + n} ({word})"
        wanted = {name: images[name] for name in burnt}
        assert factory.verify_board(report[boards.ports[n]], wanted) == [], f"line {FIRST_LINE + n}"
    for n, seen in sizes.items():
        assert seen == sorted(seen), f"line {FIRST_LINE + n}: the processed size went back"
    efuse_line = FIRST_LINE + [word for word, *_ in LINES].index("efuseread")
    assert (tmp_path / "soak").stat().st_size == 0x20000
    assert (tmp_path / f"line{efuse_line}_efuse.bin").exists()  # the line number goes in front

"""The README's example configuration, examples/config.ini: it loads as its comments say, the
wrong values the README warns of do what it says, and a copy with the ports and the reset
program changed (the keys a user changes) burns simulated boards."""
import configparser
import os
import pathlib
import sys
import types

import pytest

import Brennor
import Settwyn

SOURCE = pathlib.Path(os.environ.get("FLASHTOOL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("FLASHTOOL_BUILD_DIR", SOURCE / "build"))
EXAMPLE = SOURCE / "examples" / "config.ini"
sys.path.insert(0, str(SOURCE / "examples"))

import simulated_factory as factory  # noqa: E402
from test_factory_safety import Host  # noqa: E402

SIZES = {"agentboot": 2 << 10, "bootloader": 16 << 10, "system": 96 << 10, "cp_system": 16 << 10}


def load(path):
    args = types.SimpleNamespace(cfgfile=str(path))
    assert Settwyn.LoadParaToArgs(args) == 0
    return args


def test_the_example_loads_as_its_comments_say():
    args = load(EXAMPLE)
    assert [line.port for line in args.lineconfig.tLineList] == ["/dev/ttyUSB0", "/dev/ttyUSB1"]
    assert (args.lineconfig.linenum, args.baud, args.agbaud, args.reset, args.externreset) == (2, 115200, 3200000, 0, "")
    assert (args.blburnaddr, args.sysburnaddr, args.cp_sysburnaddr) == (0x08000000, 0x08040000, 0x18000000)
    assert (args.blskip, args.sysskip, args.cp_sysskip, args.cp_flash_spec_images) == (0, 0, 0, ["cp_system"])


# The README's mistakes: the example's text with one line changed, and what the load makes of it.
@pytest.mark.parametrize("written, wrong, loaded", [
    ("agbaud = 3200000", "agbaud = 3.2M", lambda a: a.agbaud == 1500000),
    ("agbaud = 3200000", "agbaud = 3,200,000", lambda a: a.agbaud == 1500000),
    ("agbaud = 3200000", "agbaud = 4000000", lambda a: a.agbaud == 3200000),
    ("agbaud = 3200000", "agbaud = 9600", lambda a: a.agbaud == 115200),
    ("linenum = 2", "linenum = two",
     lambda a: (a.lineconfig.linenum, [line.port for line in a.lineconfig.tLineList]) == (1, ["/dev/ttyUSB0"])),
    ("linenum = 2", "", lambda a: a.lineconfig.linenum == 16),
    ("line_0_com = /dev/ttyUSB0", "line_2_com = /dev/ttyUSB0",
     lambda a: [line.port for line in a.lineconfig.tLineList] == ["/dev/ttyUSB1"]),
    ("burnaddr = 0x08040000", "burnaddr = 134479872", lambda a: a.sysburnaddr == 0x34479872),
    ("reset = 0", "reset = never", lambda a: a.reset == 0),
])
def test_the_wrong_values_the_readme_names_load_as_it_says(tmp_path, written, wrong, loaded):
    text = EXAMPLE.read_text()
    assert written in text
    config = tmp_path / "config.ini"
    config.write_text(text.replace(written, wrong, 1))
    assert loaded(load(config))


def burn_a_copy(tmp_path, commands, change=lambda config: None):
    """Runs `commands` in a host on a copy of the example whose ports and reset program name
    flashsim's boards (the keys a user changes), with `change` applied to it; returns the
    host, its results, flashsim's report of the boards and the images."""
    written = load(EXAMPLE)
    # The images at the example's relative paths, which the host (whose working folder is not
    # tmp_path) finds beside the configuration file; at the example's burn addresses.
    images = factory.make_images(tmp_path / "images", SIZES)
    for name, burnaddr in (("bootloader", written.blburnaddr), ("system", written.sysburnaddr),
                           ("cp_system", written.cp_sysburnaddr)):
        images[name].burnaddr = burnaddr
    with factory.Flashsim(BUILD / "bin" / "flashsim", tmp_path, boards=2, throttle=False) as boards:
        config = configparser.ConfigParser(interpolation=None)
        config.read(EXAMPLE)
        for n, port in enumerate(boards.ports):
            config["config"][f"line_{n}_com"] = port
        config["control"]["externreset"] = boards.externreset  # a pty has no DTR/RTS
        change(config)
        with open(tmp_path / "config.ini", "w") as out:
            config.write(out)
        host = Host(tmp_path / "config.ini", [], commands)
        results = host.finish()
        boards.stop()
        return host, results, boards.report(), images


def test_a_copy_with_its_ports_and_reset_program_changed_burns_the_boards(tmp_path):
    host, results, report, images = burn_a_copy(tmp_path, [["burn", {"lineid": 0}], ["burn", {"lineid": 1}]])
    assert results and [result["code"] for result in results] == [0, 0], host.log[-3000:]
    assert [factory.verify_board(board, images) for board in report] == [[], []]


def test_a_misspelt_image_key_stops_the_burn_at_that_image_after_the_images_before_it(tmp_path):
    def misspell(config):
        config["system"]["sys_path"] = config["system"].pop("syspath")

    host, results, report, _ = burn_a_copy(tmp_path, [["burn", {"lineid": 0}]], misspell)
    assert results and [result["code"] for result in results] == [Brennor.FileNotExistErr], host.log[-3000:]
    assert "src bin body path:  does not exist" in host.log  # the path the misspelt key left empty
    assert [burn["image_id"] for burn in report[0]["images"]] == [factory.IMAGE_IDS["bootloader"]]

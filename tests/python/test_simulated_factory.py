"""The demo's factory without hardware: generated images, the configuration it writes for the
line tool, flashsim's start and stop, and the check of a board's flash."""
import os
import pathlib
import shlex
import subprocess
import sys
import types

import pytest

import Settwyn

SOURCE = pathlib.Path(os.environ.get("FLASHTOOL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("FLASHTOOL_BUILD_DIR", SOURCE / "build"))
FLASHSIM = BUILD / "bin" / "flashsim"
sys.path.insert(0, str(SOURCE / "examples"))

import simulated_factory as factory  # noqa: E402

SMALL = "agentboot=2K,bootloader=4K,system=100K,cp_system=8K,flexfile0=3K"


@pytest.fixture
def images(tmp_path):
    return factory.make_images(tmp_path / "images", factory.parse_sizes(SMALL))


def test_images_are_random_and_laid_out_in_the_flash_windows(images):
    assert [image.size for image in images.values()] == [2048, 4096, 100 << 10, 8192, 3072]
    assert images["bootloader"].burnaddr == factory.AP_FLASH_BASE
    assert images["system"].burnaddr == factory.AP_FLASH_BASE + 0x10000
    assert images["flexfile0"].burnaddr == factory.AP_FLASH_BASE + 0x30000  # after 100 KiB, 64 KiB aligned
    assert images["cp_system"].burnaddr == factory.CP_FLASH_BASE
    assert len({image.sha256 for image in images.values()}) == len(images)


@pytest.mark.parametrize("sizes, problem", [
    ("system=4M", "AP images need"),
    ("cp_system=2M", "CP system image is larger"),
])
def test_images_that_do_not_fit_the_board_are_refused(tmp_path, sizes, problem):
    with pytest.raises(ValueError, match=problem):
        factory.make_images(tmp_path, factory.parse_sizes(sizes))


@pytest.mark.parametrize("text", ["system=0", "system=2G", "kernel=1M", "system=lots"])
def test_size_options_that_say_nothing_sensible_are_refused(text):
    with pytest.raises(ValueError):
        factory.parse_sizes(text)


def test_the_configuration_loads_as_written(tmp_path, images):
    ports = ["/dev/pts/91", "/dev/pts/92", "/dev/pts/93"]
    keys = {name: (tmp_path / f"{name}.priv", tmp_path / f"{name}.pub") for name in ("bootloader", "system")}
    reset = "/opt/my tools/flashsim reset --control-dir '/tmp/a b'"
    config = tmp_path / "config.ini"
    factory.write_config(config, ports, images, keys, reset)
    args = types.SimpleNamespace(cfgfile=str(config))
    assert Settwyn.LoadParaToArgs(args) == 0
    assert [line.port for line in args.lineconfig.tLineList] == ports
    assert (args.agbaud, args.reset, args.externreset) == (3200000, 0, reset)
    assert args.sys_biname == str(images["system"].path) and args.bl_biname == str(images["bootloader"].path)
    assert args.ag_biname == str(images["agentboot"].path)
    assert args.privkeyfile == str(keys["system"][0]) and args.pubkeyfilebl == str(keys["bootloader"][1])
    assert args.flexlist[0].burnaddr == images["flexfile0"].burnaddr


def board_report(images, changes):
    burns = [{"image_id": image.image_id, "burn_address": image.burnaddr, "size": image.size, "status": 0,
              "programmed": True, "sha256": image.sha256}
             for image in images.values() if image.imgtype != "agentboot"]
    for burn in burns:
        burn.update(changes.get(burn["image_id"], {}))
    return {"images": [burn for burn in burns if burn.get("keep", True)]}


@pytest.mark.parametrize("change, problem", [
    ({}, None),
    ({"sha256": "0" * 64}, "system: flash differs from the image (SHA-256)"),
    ({"status": 9, "programmed": False}, "system: burn status 9"),
    ({"burn_address": 0x08100000}, "system: burnt 102400 bytes at 0x8100000, not 102400 at 0x8010000"),
    ({"keep": False}, "system: never burnt"),
])
def test_a_board_is_verified_image_by_image(images, change, problem):
    report = board_report(images, {factory.IMAGE_IDS["system"]: change})
    assert factory.verify_board(report, images) == ([problem] if problem else [])


def test_flashsim_serves_ptys_resets_through_the_helper_and_stops_on_every_way_out(tmp_path):
    sim = factory.Flashsim(FLASHSIM, tmp_path, boards=2, throttle=True)
    with pytest.raises(KeyError):
        with sim:
            assert len(sim.ports) == 2 and all(os.path.exists(port) for port in sim.ports)
            # The line tool runs the helper with the port appended, as separate words.
            helper = shlex.split(sim.externreset) + ["--portnum", sim.ports[1], "--cfgfile", "/nowhere.ini"]
            assert subprocess.run(helper, timeout=10).returncode == 0
            raise KeyError("the host failed")
    assert sim.process.returncode is not None
    boards = sim.report()  # the last one, written as flashsim ended
    assert [board["mode"] for board in boards] == ["app", "rom"] and boards[1]["resets"] == 1
    assert not any(os.path.exists(port) for port in sim.ports)


def test_flashsim_that_cannot_start_is_reported(tmp_path):
    sim = factory.Flashsim(FLASHSIM, tmp_path, boards=1, faults={0: "rom nonsense"})
    with pytest.raises(RuntimeError, match="flashsim ended with status 1"):
        sim.__enter__()

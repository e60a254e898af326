"""Terminals named where a host expects files: a host run as a service (a session leader with no
controlling terminal) never takes one as its own, and no tool writes into one."""
import dataclasses
import json
import os
import pathlib
import select
import subprocess
import sys
import types

import pytest

import Brennor

SOURCE = pathlib.Path(os.environ.get("FLASHTOOL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
sys.path.insert(0, str(SOURCE / "examples"))

import simulated_factory as factory  # noqa: E402

# Loads each configuration and makes the system image's head from what loads, then prints the results
# (a code, or the name of the exception raised) and what opening the controlling terminal gives.
SERVICE = r"""
import errno, json, os, sys, types
import Brennor
def run(word, **fields):
    try:
        return Brennor.do_main(word, types.SimpleNamespace(**fields))
    except Exception as error:
        return type(error).__name__
results = []
for config in sys.argv[1:]:
    results.append([run("setcfgfile", cfgfile=config), run("loadpara")])
    if results[-1] == [0, 0]:
        results[-1].append(run("genimghd", imgtype="system"))
try:
    os.close(os.open("/dev/tty", os.O_RDWR))
    terminal = "a controlling terminal"
except OSError as error:
    terminal = errno.errorcode[error.errno]
print(json.dumps({"results": results, "terminal": terminal}), flush=True)
"""


def test_a_service_host_given_terminals_as_files_keeps_no_controlling_terminal(tmp_path):
    images = factory.make_images(tmp_path / "images", {"agentboot": 1024, "system": 4096})
    keys = {name: (tmp_path / f"{name}.priv", tmp_path / f"{name}.pub") for name in ("bootloader", "system")}
    for private, public in keys.values():
        assert Brennor.genkey(types.SimpleNamespace(use_key_union=0, curve_type="curve_256",
                                                    gprivkeyfile=str(private), gpubkeyfile=str(public))) == 0
    master, terminal = os.openpty()
    named = os.ttyname(terminal)
    configs = {"configuration": named}
    for case, case_images, case_keys in [
            ("image", dict(images, system=dataclasses.replace(images["system"], path=named)), keys),
            ("key", images, dict(keys, system=(named, keys["system"][1])))]:
        configs[case] = str(tmp_path / f"{case}.ini")
        factory.write_config(configs[case], ["/nonexistent/line0"], case_images, case_keys, "")

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    try:
        service = subprocess.run([sys.executable, "-c", SERVICE, *configs.values()], start_new_session=True,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, timeout=60)
    finally:
        os.close(master)
        os.close(terminal)
    assert service.returncode == 0, service.stderr
    report = json.loads(service.stdout)
    assert report["terminal"] == "ENXIO"
    configuration, image, key = report["results"]
    assert configuration == [0, Brennor.FileNotExistErr]
    assert image == [0, 0, Brennor.FileNotExistErr]
    assert key == [0, 0, "RuntimeError"]  # a key that cannot be loaded is an error


@pytest.mark.parametrize("through_link", [False, True], ids=["terminal", "link to a terminal"])
def test_no_key_is_written_into_a_terminal(tmp_path, through_link):
    master, terminal = os.openpty()
    try:
        named = os.ttyname(terminal)
        if through_link:
            (tmp_path / "port").symlink_to(named)
            named = str(tmp_path / "port")
        record = types.SimpleNamespace(use_key_union=0, curve_type="curve_256", gprivkeyfile=named,
                                       gpubkeyfile=str(tmp_path / "key.pub"))
        assert Brennor.genkey(record) == Brennor.FileNotExistErr
        assert not select.select([master], [], [], 0.1)[0]
        assert not (tmp_path / "key.pub").exists()
        if through_link:
            assert os.readlink(named) == os.ttyname(terminal)
    finally:
        os.close(master)
        os.close(terminal)

import importlib
import os
import subprocess

import pytest

MODULES = ["Image", "Download", "Vossel", "Settwyn", "Brennor"]


@pytest.mark.parametrize("name", MODULES)
def test_module_imports_and_exposes_tarvel_constants(name):
    module = importlib.import_module(name)
    assert module.PreambleNoRspErr == 0x70
    assert module.FileNotExistErr not in (0, 1, 0x70)
    assert (module.StorIdCpFlash, module.StorTpStrAp, module.FilterTypeExplicitCom, module.gMaxLineNum) == (
        2, "ap_flash", 4, 16)


def test_brennor_imports_the_other_four():
    import sys

    importlib.import_module("Brennor")
    for name in ["Image", "Download", "Vossel", "Settwyn"]:
        assert name in sys.modules


@pytest.mark.parametrize("name", MODULES)
def test_module_exports_only_its_initialiser(name):
    path = importlib.import_module(name).__file__
    out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True).stdout
    exported = [line.split()[-1] for line in out.splitlines() if line.split()[1] in "TDBRVWiu"]
    assert exported == [f"PyInit_{name}"], exported


@pytest.mark.parametrize("name, live", [
    ("Download", ["TraceCmdFlag", "TracePreambleDisable", "TestProtocol", "StartTimeRecord"]),
    ("Vossel", ["TraceCmdFlag", "TracePreambleDisable", "TestProtocol", "StartTimeRecord"]),
    ("Settwyn", ["TopCfgFile", "hisdigesetval", "flexflist", "lineconfig"]),
    ("Brennor", ["tProductLine", "plist", "agimginfo", "imglist", "fleximglist", "imgidx_cp_sys", "pkgflag",
                 "arg_pkg_path_val"]),
])
def test_globals_served_live_are_listed_by_dir(name, live):
    module = importlib.import_module(name)
    listed = dir(module)
    assert set(live) <= set(listed) and {"PreambleNoRspErr", "__name__"} <= set(listed)
    assert listed == sorted(listed)
    for global_name in live:
        getattr(module, global_name)

import argparse
import os
import subprocess
import sys
import types

import pytest

import Settwyn

CONFIG = """[config]
linenum = 2
line_0_com = /dev/ttyUSB0
line_1_com = /dev/ttyUSB1
agbaud = 9600
filter_explicitcom0 = 1a86
[security]
hashtype = 1
privkeyfilebl =
pubkeyfilebl =
privkeyfile = keys/priv.pem
pubkeyfile =
[bootloader]
headpath =
blpath = bl.bin
blloadskip = 0
[system]
headpath =
syspath = sys.bin
sysloadskip = 0
[flexfile0]
filepath = extra.bin
burnaddr = 0x10000
[package_info]
pkgflag = 1
arg_pkg_path_val = pkg.bin
"""


@pytest.fixture
def cfgfile(tmp_path):
    (tmp_path / "extra.bin").write_bytes(b"x")
    (tmp_path / "pkg.bin").write_bytes(b"p")
    path = tmp_path / "config.ini"
    path.write_text(CONFIG)
    assert Settwyn.SetTopCfgFile(str(path)) == 0
    return path


def test_load_para_to_args_fills_a_host_namespace(cfgfile, tmp_path):
    args = argparse.Namespace(cfgfile=str(cfgfile), hostonly="mine")
    keyfile = Settwyn.security.keyfile  # not read without use_key_union: kept from earlier loads
    assert Settwyn.LoadParaToArgs(args) == 0
    assert args.hostonly == "mine"
    assert args.agbaud == 115200
    assert args.ghash == 2
    assert args.privkeyfile == str(tmp_path / "keys/priv.pem")
    assert args.keyfile == keyfile
    assert args.filter_explicitcom_list == ["1a86"]
    assert [line.port for line in args.lineconfig.tLineList] == ["/dev/ttyUSB0", "/dev/ttyUSB1"]
    assert args.lineconfig.linenum == 2
    assert args.flexlist[0].flexname == "flexfile0" and args.flexlist[0].burnaddr == 0x10000
    assert args.flexlist[0].valid() == 1
    assert isinstance(args.curdigest, bytes) and len(args.curdigest) == 32
    assert args.burnonetype == "bootloader" and args.burnoneddr == 0x4000
    assert not hasattr(args, "burnaddr")


def test_failed_load_leaves_the_record_and_reports_the_code(tmp_path):
    args = types.SimpleNamespace(cfgfile=str(tmp_path / "missing.ini"))
    assert Settwyn.LoadParaToArgs(args) == Settwyn.FileNotExistErr
    assert vars(args) == {"cfgfile": str(tmp_path / "missing.ini")}
    assert Settwyn.SetTopCfgFile(None) == Settwyn.FileNotExistErr
    assert Settwyn.SetTopCfgFile("") == Settwyn.FileNotExistErr


def test_loads_read_only_the_file_name_of_the_host_record(cfgfile, tmp_path):
    # Fields the load overwrites may hold anything before it: a command line's text, another kind.
    missing = str(tmp_path / "missing.ini")
    for load in (Settwyn.LoadParaToArgs, Settwyn.LoadPara, Settwyn.PreLoadConstPara, Settwyn.LoadPkgInfoTmp):
        stale = argparse.Namespace(cfgfile=missing, baud="115200", flexlist=("other", "kind"), curdigest="text")
        assert load(stale) == Settwyn.FileNotExistErr
        assert vars(stale) == {"cfgfile": missing, "baud": "115200", "flexlist": ("other", "kind"), "curdigest": "text"}
    args = argparse.Namespace(cfgfile=str(cfgfile), baud="115200", flexlist="other kind", hostonly=object())
    assert Settwyn.LoadParaToArgs(args) == 0
    assert args.baud == 115200 and args.flexlist[0].flexname == "flexfile0"


def test_load_para_writes_only_the_digest(cfgfile):
    args = types.SimpleNamespace(cfgfile=str(cfgfile))
    assert Settwyn.LoadPara(args) == 0
    assert set(vars(args)) == {"cfgfile", "curdigest"}


def test_cfg_get_opt_returns_the_default_object_unchanged():
    doc = Settwyn.IniDocument.Parse("[s]\na = -1\nb = ff\nc = 50%\n")
    marker = object()
    assert Settwyn.CfgGetOpt(doc, "s", "a", marker, "int") == 4294967295
    assert Settwyn.CfgGetOpt(doc, "s", "b", marker, "hex") == 255
    assert Settwyn.CfgGetOpt(doc, "s", "a", marker, "bool") == 0
    assert Settwyn.CfgGetOpt(doc, "s", "c", marker, "str") is marker
    assert Settwyn.CfgGetOpt(doc, "x", "a", -1, "int") == -1
    with pytest.raises(ValueError):
        Settwyn.IniDocument.Parse("[s]\na = 1\n[s]\n")


def test_pre_loads(cfgfile, tmp_path):
    args = types.SimpleNamespace(cfgfile=str(cfgfile))
    assert Settwyn.PreLoadConstPara(args) == 0
    assert (args.ap_flash_size, args.cp_flash_size) == (0x400000, 0x100000)
    assert Settwyn.LoadPkgInfoTmp(args) is None
    assert Settwyn.package_info.pkgflag == 1
    assert Settwyn.package_info.pkg_extract_para.startswith("-E -input " + str(tmp_path / "pkg.bin") + " -info ")
    assert Settwyn.trans(b"\x01\xab") == "b'\\x01\\xab'"


def reference_bomb(prefix, bottom, fan_out, levels):
    """A few hundred bytes of references that ask for fan_out ** levels copies of `bottom`."""
    lines = [f"{prefix}0 = {bottom}"]
    for level in range(1, levels + 1):
        lines.append(f"{prefix}{level} = " + f"%({prefix}{level - 1})s" * fan_out)
    return "\n".join(lines) + "\n"


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer reserves more address space than the limit leaves")
def test_an_expansion_bomb_fails_its_value_quickly_in_bounded_memory(tmp_path):
    # 17 GiB asked for by one value: under a 2 GiB address-space limit, a load that tried
    # would end in MemoryError.
    config = tmp_path / "config.ini"
    config.write_text("[DEFAULT]\n" + reference_bomb("big", "x" * 4096, 16, 7) +
                      "[config]\nlinenum = 1\nline_0_com = /dev/ttyUSB0\nagbaud = %(big7)s\n")
    script = (
        "import argparse, resource\n"
        "resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
        "import Settwyn\n"
        f"args = argparse.Namespace(cfgfile={str(config)!r})\n"
        "print('result', Settwyn.LoadParaToArgs(args), args.agbaud)\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert "MemoryError" not in done.stderr
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["result", "0", "1500000"]

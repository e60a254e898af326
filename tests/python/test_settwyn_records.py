"""The configuration module's records as a host sees them, and the command record's way
through the core."""
import os
import subprocess
import sys
import types

import pytest

import Settwyn
import _argsprobe

REALISTIC = """[config]
linenum = 3
line_0_com = /dev/ttyUSB0
line_1_com = /dev/ttyUSB1
line_2_com = /dev/ttyUSB2
baud = 921600
agbaud = 3000000
filter_embedusb = 1
filter_explicitcom0 = 1a86
[storage_cfg]
opt_storage_list = cp_flash
ap_flash_spec_images = bootloader system
ap_flash_size = 0x800000
[package_info]
pkgflag = 0
[security]
hashtype = 1
curve_type = curve_224
generate_package = 1
privkeyfilebl = keys/bl_priv.pem
pubkeyfilebl = keys/bl_pub.pem
privkeyfile = keys/priv.pem
pubkeyfile = keys/pub.pem
[agentboot]
agpath = img/agent.bin
agloadskip = 0
[bootloader]
headpath = img/bl_head.bin
blpath = img/bl.bin
blloadskip = 0
burnaddr = 0x4000
[system]
headpath =
syspath = img/sys.bin
sysloadskip = 1
burnaddr = 0x24000
[cp_system]
cp_syspath = img/cp.bin
cp_sysloadskip = 0
burnaddr = 18000000
[control]
detect = 1
detect_support_tips = press the key
reset = 3
trace = 0x5
trc_ser = 1
atreset = at+qmrst=delay,200
atbaud = 115200
max_preamble_cnt = 4
rom_version = 1a2b
[test]
test_protocol = step
[flexfile0]
filepath = img/f0.bin
burnaddr = 0x100000
[flexfile2]
filepath = img/f2.bin
storage_type = cp_flash
burnaddr = 0x200000
[flexfile3]
filepath = img/missing.bin
burnaddr = 0x300000
"""


@pytest.fixture
def realistic(tmp_path):
    (tmp_path / "img").mkdir()
    for name in ("f0.bin", "f2.bin"):
        (tmp_path / "img" / name).write_bytes(b"flex")
    path = tmp_path / "config.ini"
    path.write_text(REALISTIC)
    assert Settwyn.SetTopCfgFile(str(path)) == 0
    return path


def test_records_before_the_first_load():
    # Module state is process-wide: look at it in a process that has loaded nothing.
    script = """
import Settwyn as S
assert S.config.baud is None and S.config.agbaud is None
assert S.storage_cfg.ap_flash_size == 0x400000 and S.storage_cfg.ap_flash_spec_images == []
assert S.security.ghash is None and S.security.keyfile is None and S.security.curve_type == "curve_256"
assert S.agimg.ag is None and S.blimg.bl is None and S.cp_sysimg.cp_syshead is None
assert S.control.trace is None and S.control.max_preamble_cnt == 16 and S.control.msg_waittime == 5
assert S.package_info.arg_extract_opt == "-E" and S.package_info.arg_info_path_val == "imagedata.json"
assert S.lineconfig.tLineList == [] and S.flexflist == []
assert S.TopCfgFile is None and S.hisdigesetval is None
for record, field in [(S.lineconfig, "linenum"), (S.blimg, "burnaddr"), (S.control, "atbaud"),
                      (S.control, "test_protocol"), (S.package_info, "pkg_extract_para")]:
    assert not hasattr(record, field), field
"""
    result = subprocess.run([sys.executable, "-c", script], env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr


def test_records_after_a_realistic_load(realistic, tmp_path):
    config = Settwyn.config  # held across the load: the module's records are written in place
    keyfile = Settwyn.security.keyfile  # whatever an earlier load of the process left
    args = types.SimpleNamespace(cfgfile=str(realistic))
    assert Settwyn.LoadParaToArgs(args) == 0
    img = tmp_path / "img"

    assert config is Settwyn.config
    assert (config.baud, config.agbaud, config.filter_embedusb) == (921600, 3000000, 1)
    assert config.filter_explicitcom_list == ["1a86"]
    assert Settwyn.lineconfig.linenum == 3
    assert [(line.port, line.valid, line.idx) for line in Settwyn.lineconfig.tLineList] == [
        ("/dev/ttyUSB0", 1, 0), ("/dev/ttyUSB1", 1, 1), ("/dev/ttyUSB2", 1, 2)]

    storage = Settwyn.storage_cfg
    assert storage.opt_storage_list == "cp_flash"
    assert storage.ap_flash_spec_images == ["bootloader", "system"]
    assert storage.cp_flash_spec_images == ["cp_system"]
    assert (storage.ap_flash_size, storage.cp_flash_size) == (0x800000, 0x100000)

    security = Settwyn.security
    assert (security.ghash, security.gpppkg, security.use_key_union) == (1, 1, 0)  # ghash 2 only in args
    assert security.curve_type == "curve_224"
    assert security.privkeyfile == str(tmp_path / "keys" / "priv.pem")
    assert security.keyfile == keyfile  # read only with use_key_union 1

    assert Settwyn.agimg.ag == str(img / "agent.bin") and Settwyn.agimg.agskip == 0
    blimg, sysimg, cp_sysimg = Settwyn.blimg, Settwyn.sysimg, Settwyn.cp_sysimg
    assert (blimg.blhead, blimg.bl, blimg.blskip, blimg.burnaddr) == (
        str(img / "bl_head.bin"), str(img / "bl.bin"), 0, 0x4000)
    assert (sysimg.syshead, sysimg.sys, sysimg.sysskip, sysimg.burnaddr) == ("", str(img / "sys.bin"), 1, 0x24000)
    assert (cp_sysimg.cp_sys, cp_sysimg.cp_sysskip, cp_sysimg.burnaddr) == (str(img / "cp.bin"), 0, 0x18000000)
    assert cp_sysimg.cp_syshead is None and args.cp_syshead_biname == ""

    control = Settwyn.control
    assert (control.detect, control.detect_support_tips, control.reset) == (1, "press the key", 3)
    assert (control.trace, control.trc_ser_int) == ("0x5", 1)
    assert control.atreset == "at+qmrst=delay,200\r\n" * 2
    assert (control.atbaud, control.detcnt, control.premptest, control.prmptime) == (115200, 3, -1, -1)
    assert control.max_preamble_cnt == 8  # clamped
    assert control.rom_version_int == 0x1A2B
    assert control.test_protocol == "step"
    assert (Settwyn.TPreLoadPara().ap_flash_size, Settwyn.TPreLoadPara().cp_flash_size) == (0x400000, 0x100000)

    flexflist = Settwyn.flexflist
    assert [(f.flexname, f.filepath, f.burnaddr, f.opt_storage_type_str) for f in flexflist] == [
        ("flexfile0", str(img / "f0.bin"), 0x100000, ""), ("flexfile2", str(img / "f2.bin"), 0x200000, "cp_flash")]
    assert [f.flexname for f in args.flexlist] == ["flexfile0", "flexfile2"]

    # A second load rebinds the list and rewrites the records in place.
    realistic.write_text("[config]\nline_0_com = COM9\n")
    assert Settwyn.LoadParaToArgs(types.SimpleNamespace(cfgfile=str(realistic))) == 0
    assert config.baud == 115200 and Settwyn.flexflist == []
    assert [f.flexname for f in flexflist] == ["flexfile0", "flexfile2"]
    assert [line.port for line in args.lineconfig.tLineList][0] == "/dev/ttyUSB0"  # the record's own copy


def test_unchanged_file_is_remembered_and_the_digest_stays_in_the_tool_folder(realistic):
    for _ in range(2):
        assert Settwyn.LoadPara(types.SimpleNamespace(cfgfile=str(realistic))) == 0
    assert isinstance(Settwyn.hisdigesetval, bytes) and len(Settwyn.hisdigesetval) == 32
    assert Settwyn.TopCfgFile == str(realistic)
    tool_folder = os.environ["FLASHTOOL_TOOL_DIR"]
    assert Settwyn.GetPyExeScriptDir() == tool_folder
    assert os.path.isfile(os.path.join(tool_folder, "cfg.digest"))
    assert not os.path.exists(os.path.join(os.path.dirname(Settwyn.__file__), "cfg.digest"))


def test_record_fields_take_host_values_and_copies():
    import copy
    control = copy.deepcopy(Settwyn.control)
    control.atbaud = 57600
    control.trace = None
    assert (control.atbaud, control.trace) == (57600, None)
    with pytest.raises(TypeError):
        control.reset = "2"


IN, OUT = _argsprobe.kCmdInField, _argsprobe.kCmdOutField


def test_cmdargs_carries_every_kind_of_field():
    table = _argsprobe.LineConfig()
    line = _argsprobe.LinePara()
    line.port, line.valid, line.idx = "COM3", 1, 0
    table.AddLine(line)
    table.linenum = 1
    source = types.SimpleNamespace(lineid=2, cli_port="COM4", memaddr=0x20000000, wrdata=bytearray(b"\x00\xff"),
                                   imgtype="flexfile1", lineconfig=table, filter_para=(3, ["1a86"]), detect=None,
                                   hostonly="mine")
    target = types.SimpleNamespace()
    _argsprobe.cmdargs_roundtrip(source, target, IN | OUT)
    assert vars(target) == {"lineid": 2, "cli_port": "COM4", "memaddr": 0x20000000, "wrdata": b"\x00\xff",
                            "imgtype": "flexfile1", "lineconfig": table, "filter_para": (3, ["1a86"])}
    assert target.lineconfig is not table  # a copy, not the host's object


def test_cmdargs_writes_back_only_the_fields_asked_for():
    source = types.SimpleNamespace(lineid=1, memaddr=4, detect=1, filter_para=(0, []))
    target = types.SimpleNamespace(memaddr="host's", other=True)
    _argsprobe.cmdargs_roundtrip(source, target, OUT)
    assert vars(target) == {"lineid": 1, "detect": 1, "filter_para": (0, []), "memaddr": "host's", "other": True}


def test_cmdargs_reads_a_duck_typed_line_table():
    line = types.SimpleNamespace(port="/dev/ttyACM0", valid=1, idx=None)
    source = types.SimpleNamespace(lineconfig=types.SimpleNamespace(tLineList=[line], linenum=None))
    target = types.SimpleNamespace()
    _argsprobe.cmdargs_roundtrip(source, target, OUT)
    assert [(entry.port, entry.idx) for entry in target.lineconfig.tLineList] == [("/dev/ttyACM0", None)]
    assert not hasattr(target.lineconfig, "linenum")


@pytest.mark.parametrize("field, value, error", [
    ("memaddr", "0x10", TypeError),
    ("cli_port", 3, TypeError),
    ("wrdata", "text", TypeError),
    ("filter_para", (1, 2, 3), TypeError),
    ("memaddr", 1 << 64, OverflowError),
])
def test_cmdargs_refuses_a_wrong_kind_naming_the_field(field, value, error):
    with pytest.raises(error, match=field):
        _argsprobe.cmdargs_roundtrip(types.SimpleNamespace(**{field: value}), types.SimpleNamespace(), IN)


def test_digest_operations_on_the_tool_folder(tmp_path):
    import hashlib
    empty = tmp_path / "empty.ini"
    empty.write_bytes(b"")
    assert Settwyn.GetCurDigest(str(empty)) == hashlib.sha256(b"").digest()
    assert Settwyn.GetCurDigest(str(tmp_path / "missing.ini")) == b"12345678"
    Settwyn.UpdateNewDigest(b"\x01\xab")
    assert Settwyn.GetHisDigest() == b"\x01\xab"
    assert Settwyn.ChkDgstTmLogNeed() == 0  # just written
    Settwyn.SetTopCfgFile(str(empty))
    assert Settwyn.GetPkgCfgFileAbsDir() == str(tmp_path)

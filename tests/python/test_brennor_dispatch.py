"""Brennor.do_main, the host's polls and the standalone command line, as a host uses them."""
import os
import pathlib
import subprocess
import sys
import types

import pytest

import Brennor

SOURCE = pathlib.Path(os.environ.get("FLASHTOOL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("FLASHTOOL_BUILD_DIR", SOURCE / "build"))
XSD = SOURCE / "tests" / "data" / "efuse" / "efuse.xsd"
SAMPLE = SOURCE / "tests" / "data" / "efuse" / "sample.xml"
BRENNOR = BUILD / "bin" / "brennor"
PKG_EXTRACT = BUILD / "bin" / "pkg_extract"
UNUSED_LINE = 1234567


def config_text(folder, ports, extra="", storage="opt_storage_list =\n", pkg="pkgflag = 0\n"):
    # Every section the tests vary is given each time, [security] for the Settwyn tests: the
    # configuration module keeps the values of a section that a later file leaves out.
    lines = "".join(f"line_{i}_com = {port}\n" for i, port in enumerate(ports))
    return (f"[config]\nlinenum = {len(ports)}\n{lines}"
            f"[agentboot]\nagpath = {folder / 'ag.bin'}\n"
            f"[bootloader]\nblpath = {folder / 'bl.bin'}\nburnaddr = 0x1000\n"
            f"[system]\nsyspath = {folder / 'sys.bin'}\nburnaddr = 0x20000\n"
            f"[flexfile0]\nfilepath = {folder / 'flex.bin'}\nburnaddr = 0x300000\n"
            f"[security]\nhashtype = 0\n[storage_cfg]\n{storage}[package_info]\n{pkg}{extra}")


def write_images(folder):
    for name, size in (("ag.bin", 64), ("bl.bin", 100), ("sys.bin", 300), ("flex.bin", 20)):
        (folder / name).write_bytes(bytes(range(256)) * (size // 256) + bytes(size % 256))


def package(folder, names):
    """A package of our extractor's format holding the named files."""
    with open(folder / "images.pkg", "wb") as out:
        for name in names:
            out.write(f"{name} 3\n".encode() + b"abc")
    return folder / "images.pkg"


def load(folder, ports=("/dev/ttyUSB0", "/dev/ttyUSB1"), extra="", storage="opt_storage_list =\n",
         pkg="pkgflag = 0\n", **fields):
    cfg = folder / "config.ini"
    cfg.write_text(config_text(folder, ports, extra, storage, pkg))
    assert Brennor.do_main("setcfgfile", types.SimpleNamespace(cfgfile=str(cfg))) == 0
    record = types.SimpleNamespace(**fields)
    assert Brennor.do_main("loadpara", record) == 0
    return record


@pytest.fixture
def folder(tmp_path):
    write_images(tmp_path)
    return tmp_path


# ---- the words that need no board, one table -----------------------------------------------

def fields_for(word, folder):
    efuse_bin = folder / "fuse.bin"
    return {
        "loadpara": {},
        "pkg2img": {"skipconnect": 2},
        "chkpkgimg": {},
        "chkoptstor": {"opt_stor_str": "cp_flash"},
        "efusedump": {"lineid": 0, "efusebin": str(efuse_bin)},
        "genkey": {"privkeyfile": str(folder / "priv.pem"), "pubkeyfile": str(folder / "pub.pem")},
        "genkeycsrc": {"input": str(folder / "pub.pem"), "output": str(folder / "key.c")},
        "genimghd": {"imgtype": "system"},
        "efusegen": {"xsdfile": str(XSD), "xmlfile": str(SAMPLE), "outfile": str(efuse_bin)},
        "getimginfo": {"imgtype": "system"},
        "setcfgfile": {"cfgfile": str(folder / "config.ini")},
        "cfgtoxml": {"xsdfile": str(XSD), "xmlfile": str(folder / "template.xml")},
    }[word]


# In an order where each word finds what an earlier one made (keys, e-fuse data).
HOST_WORDS = ["loadpara", "pkg2img", "chkpkgimg", "chkoptstor", "genkey", "genkeycsrc", "genimghd", "efusegen",
              "efusedump", "getimginfo", "setcfgfile", "cfgtoxml"]


def test_every_host_word_succeeds_and_writes_back_what_it_gives(folder):
    package(folder, ["ag.bin", "bl.bin", "sys.bin", "cp.bin"])
    (folder / "cp.bin").write_bytes(b"cp" * 25)
    load(folder, storage="opt_storage_list = cp_flash\n",
         extra=f"[cp_system]\ncp_syspath = {folder / 'cp.bin'}\nburnaddr = 0x3000\n",
         pkg=f"pkgflag = 1\npkg_extract_exe = {PKG_EXTRACT}\n"
                       f"arg_pkg_path_val = {folder / 'images.pkg'}\narg_extract_dir_val = {folder / 'out'}\n")
    for word in HOST_WORDS:
        record = types.SimpleNamespace(**fields_for(word, folder))
        assert Brennor.do_main(word, record) == 0, word
        assert record.lineid == (0 if word == "efusedump" else 0xFFFFFFFF), word
        if word == "loadpara":
            assert record.lineconfig.linenum == 2
            assert record.lineconfig.tLineList[1].port == "/dev/ttyUSB1"
            assert isinstance(record.detect, int)
            flags, explicit = record.filter_para
            assert isinstance(record.filter_para, tuple) and isinstance(flags, int) and explicit == []
        if word == "getimginfo":
            assert record.imginfo is Brennor.imglist[2]
            assert record.imginfo.imgtype == "system"
    assert (folder / "out" / "sys.bin").exists()
    assert (folder / "key.c").exists()
    assert (folder / "sys_head.bin").stat().st_size >= 272


def test_the_line_table_handed_back_is_a_copy(folder):
    record = load(folder)
    record.lineconfig.tLineList[0].port = "changed"
    again = types.SimpleNamespace()
    Brennor.do_main("loadpara", again)
    assert again.lineconfig.tLineList[0].port == "/dev/ttyUSB0"


def test_a_missing_required_field_is_an_attribute_error_after_the_opening_line(folder):
    load(folder)
    for word, fields in (("burnone", {"lineid": 0}), ("memread", {"lineid": 0, "memaddr": 0, "memlen": 4}),
                         ("genkey", {"privkeyfile": "k"}), ("setcfgfile", {})):
        record = types.SimpleNamespace(**fields)
        with pytest.raises(AttributeError):
            Brennor.do_main(word, record)


def test_only_an_attribute_error_means_absent(folder):
    load(folder)

    class Record:
        lineid = 0

        @property
        def imgtype(self):
            raise RuntimeError("broken property")

    with pytest.raises(RuntimeError):
        Brennor.do_main("getimginfo", Record())


def test_an_unknown_word_is_a_parameter_error(folder):
    record = types.SimpleNamespace()
    assert Brennor.do_main("brun", record) == Brennor.ParameterError
    assert record.lineid == 0xFFFFFFFF


def test_cfgtoxml_returns_the_tools_failure(folder):
    load(folder)
    record = types.SimpleNamespace(xsdfile=str(folder / "missing.xsd"), xmlfile=str(folder / "t.xml"))
    assert Brennor.do_main("cfgtoxml", record) == Brennor.FileNotExistErr


def test_package_words(folder):
    package(folder, ["ag.bin", "bl.bin", "sys.bin"])
    pkg = (f"pkgflag = {{flag}}\npkg_extract_exe = {{exe}}\n"
           f"arg_pkg_path_val = {folder / 'images.pkg'}\narg_extract_dir_val = {folder / 'out'}\n")
    load(folder, pkg=pkg.format(flag=0, exe=PKG_EXTRACT))
    assert Brennor.do_main("pkg2img", types.SimpleNamespace()) == Brennor.ParameterError
    assert Brennor.do_main("chkpkgimg", types.SimpleNamespace()) == Brennor.ParameterError
    load(folder, pkg=pkg.format(flag=1, exe=PKG_EXTRACT))
    assert Brennor.do_main("chkpkgimg", types.SimpleNamespace()) == Brennor.FileNotExistErr
    assert Brennor.do_main("pkg2img", types.SimpleNamespace()) == 0
    assert Brennor.do_main("chkpkgimg", types.SimpleNamespace()) == 0
    package(folder, ["ag.bin"])
    (folder / "images.pkg").write_bytes(b"damaged 99\nab")
    assert Brennor.do_main("pkg2img", types.SimpleNamespace()) == Brennor.FileCheckErr
    load(folder, pkg=pkg.format(flag=1, exe=folder / "no_extractor"))
    assert Brennor.do_main("pkg2img", types.SimpleNamespace()) == Brennor.UnknownImageError
    assert Brennor.do_main("chkoptstor", types.SimpleNamespace()) == Brennor.OptStorNotSupErr  # lock is free


# ---- polls -------------------------------------------------------------------------------

def test_polls_for_a_line_without_a_line_give_fixed_answers(capfd):
    assert Brennor.GetLineDldStat(UNUSED_LINE, 1) is None
    assert Brennor.GetLineDldErrV(UNUSED_LINE, 1) is None
    assert Brennor.GetDLDProcSize(UNUSED_LINE) == 0
    assert Brennor.GetDLDTotalSize(UNUSED_LINE) == 0
    assert Brennor.GetBatchDLDTotalSize(UNUSED_LINE) == 0
    assert Brennor.GetLineDetStat(UNUSED_LINE) == -1
    assert Brennor.GetLineATResetRsp(UNUSED_LINE) is None
    assert capfd.readouterr().out == "GetLineATResetRsp fail\n"


def test_get_product_line_is_the_one_registry():
    registry = Brennor.GetProductLine()
    assert registry is Brennor.GetProductLine() is Brennor.tProductLine
    assert registry.GetLineDetStat(UNUSED_LINE) == -1
    assert registry.GetPLStat() in (0, 1)


# ---- the standalone command line ---------------------------------------------------------

def cli_config(folder):
    cfg = folder / "config.ini"
    cfg.write_text(config_text(folder, ["/dev/ttyUSB0"]))
    return str(cfg)


def run_cli(folder, *words):
    return subprocess.run([str(BRENNOR), *words], capture_output=True, text=True, timeout=60, cwd=folder)


def run_main(folder, *words):
    """Brennor._main() on the same words: its SystemExit status."""
    code = ("import sys, Brennor\nsys.argv = ['Brennor'] + sys.argv[1:]\n"
            "try:\n    Brennor._main()\nexcept SystemExit as done:\n    sys.exit(done.code)\nsys.exit(99)\n")
    return subprocess.run([sys.executable, "-c", code, *words], capture_output=True, text=True, timeout=60, cwd=folder)


@pytest.mark.parametrize("runner", [run_cli, run_main], ids=["brennor", "_main"])
@pytest.mark.parametrize(
    "words, status, stream, text",
    [
        ([], 1, "stdout", "usage: Brennor"),
        (["--cfgfile", "{missing}", "burn"], 1, "stderr", "'burn' has no operation"),
        (["--cfgfile", "{missing}", "genkeycsrc"], 1, None, None),
        (["--baud", "0x1c200", "--cfgfile", "{cfg}", "list_com"], 0, None, None),
        (["--baud", "0x1c2z0", "list_com"], 2, "stderr", "invalid arg_auto_int value: '0x1c2z0'"),
        (["flasherase", "0x100000000", "10"], 2, "stderr", "invalid StringToInt value: '0x100000000'"),
        (["--cfgfile", "{cfg}", "genkey", "{folder}/p.pem", "{folder}/q.pem"], 0, None, None),
        (["--cfgfile", "{cfg}", "--skipconnect", "2", "genimghd", "flexfile7"], 1, None, None),
    ],
    ids=["no arguments", "device sub-command", "missing cfgfile", "hex baud", "bad baud", "address above 32 bits",
         "genkey", "failed operation"],
)
def test_command_line(folder, runner, words, status, stream, text):
    cfg = cli_config(folder)
    words = [w.format(missing=folder / "missing.ini", cfg=cfg, folder=folder) for w in words]
    done = runner(folder, *words)
    assert done.returncode == status, done.stderr
    if stream:
        assert text in getattr(done, stream)


def test_genkeycsrc_defaults_write_verify_key_file(folder):
    cfg = cli_config(folder)
    assert run_cli(folder, "--cfgfile", cfg, "genkey", "priv.pem", "pub.pem").returncode == 0
    assert run_cli(folder, "--cfgfile", cfg, "genkeycsrc", "--input", "pub.pem").returncode == 0
    assert (folder / "VerifyKeyFile.c").exists()
    assert run_cli(folder, "--cfgfile", cfg, "genkeycsrc").returncode == 1  # input "" by default


# ---- the line words on simulated boards ----------------------------------------------------

FLASHSIM = BUILD / "bin" / "flashsim"


@pytest.fixture
def boards(tmp_path):
    """Four simulated boards on ptys; yields their ports and the reset program's text."""
    import json
    import signal
    import time
    control = tmp_path / "control"
    ports_file = tmp_path / "ports.json"
    server = subprocess.Popen([str(FLASHSIM), "--boards", "4", "--ports-file", str(ports_file),
                               "--control-dir", str(control)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 20
    while not ports_file.exists():
        assert server.poll() is None and time.monotonic() < deadline, "flashsim did not start"
        time.sleep(0.05)
    ports = json.loads(ports_file.read_text())["ports"]
    yield ports, f"{FLASHSIM} reset --control-dir {control}"
    server.send_signal(signal.SIGTERM)
    server.wait(timeout=20)


def load_boards(folder, boards, first_line=0, **fields):
    """Lines from `first_line` on are the boards: a line object lives as long as the process
    and remembers its board, so each test's fresh boards get lines no other test used."""
    ports, reset = boards
    ports = [f"/dev/ttyUNUSED{i}" for i in range(first_line)] + ports
    return load(folder, ports=ports, extra=f"[control]\nreset = 0\nexternreset = {reset}\n", **fields)


def board_fields(word, folder):
    return {
        "burn": {},
        "burnone": {"imgtype": "flexfile0"},
        "burnag": {},
        "detect": {},
        "efuseread": {"efuserbf": "efuse_rbf.bin"},
        "efuseburn": {"efusebin": str(folder / "fuse.bin")},
        "memread": {"memaddr": 0x1000, "memlen": 64, "memrbf": "memrbf"},
        "memwrite": {"memaddr": 0x1000, "wrdata": b"\x01\x02\x03\x04", "memwrf": None},
        "flasherase": {"memaddr": 0x08010000, "memlen": 0x1000, "erasetype": 1},
        "sysreset": {},
    }[word]


# burnag first, so sysreset finds the agent it needs.
BOARD_WORDS = ["burnag", "sysreset", "burn", "burnone", "detect", "efuseread", "efuseburn", "memread", "memwrite",
               "flasherase"]


def test_every_line_word_succeeds_on_a_simulated_board(folder, boards, monkeypatch):
    monkeypatch.chdir(folder)  # the read-back files land here
    assert Brennor.do_main("efusegen", types.SimpleNamespace(xsdfile=str(XSD), xmlfile=str(SAMPLE),
                                                             outfile=str(folder / "fuse.bin"))) == 0
    load_boards(folder, boards)
    for word in BOARD_WORDS:
        record = types.SimpleNamespace(lineid=2, **board_fields(word, folder))
        assert Brennor.do_main(word, record) == 0, word
        assert Brennor.GetProductLine().GetPLStat() == 0, word
    assert Brennor.GetLineDldStat(2, 1) == Brennor.gdldsuccess
    assert Brennor.GetLineDldErrV(2, 1) == 0
    assert Brennor.GetDLDTotalSize(2) == Brennor.GetBatchDLDTotalSize(2) > 0  # burnone's snapshot
    assert (folder / "line2_efuse_rbf.bin").exists()


def test_four_lines_burn_in_parallel_while_a_fifth_thread_polls(folder, boards):
    import threading
    import time
    load_boards(folder, boards, first_line=4)
    lines = range(4, 8)
    spans, results = {}, {}
    done = threading.Event()
    gaps = []

    def burn(line):
        start = time.monotonic()
        results[line] = Brennor.do_main("burn", types.SimpleNamespace(lineid=line))
        spans[line] = (start, time.monotonic())

    def poll():
        last = time.monotonic()
        while not done.is_set():
            for line in lines:
                Brennor.GetDLDProcSize(line)
                Brennor.GetLineDldStat(line, 2)
                Brennor.GetLineATResetRsp(line)
            now = time.monotonic()
            gaps.append(now - last)
            last = now

    poller = threading.Thread(target=poll)
    poller.start()
    burners = [threading.Thread(target=burn, args=(line,)) for line in lines]
    for thread in burners:
        thread.start()
    for thread in burners:
        thread.join(60)
    done.set()
    poller.join(10)
    assert results == {4: 0, 5: 0, 6: 0, 7: 0}
    # Every burn was still running when the last one started: the lines ran side by side.
    assert max(start for start, _ in spans.values()) < min(end for _, end in spans.values())
    assert len(gaps) > 10 and max(gaps) < 0.5


def test_main_returns_the_operations_result_and_exits_only_for_the_parser(folder, monkeypatch):
    cfg = cli_config(folder)
    monkeypatch.setattr(sys, "argv", ["Brennor", "--cfgfile", cfg, "genkey", str(folder / "a.pem"),
                                      str(folder / "b.pem")])
    assert Brennor.main() == 0
    monkeypatch.setattr(sys, "argv", ["Brennor", "--cfgfile", cfg, "genimghd", "flexfile7"])
    assert Brennor.main() == Brennor.UnknownImageError
    monkeypatch.setattr(sys, "argv", ["Brennor"])
    with pytest.raises(SystemExit) as done:
        Brennor.main()
    assert done.value.code == 1

import argparse
import os
import subprocess
import sys
import threading
import types

import pytest

import Brennor
import Image
from pyserial_fake import FakeSerial

# With a [security] section, so the configuration module's key records stay as the Settwyn
# tests expect them.
CONFIG = """[config]
linenum = 1
line_0_com = /dev/ttyUSB0
[security]
hashtype = 0
[bootloader]
blpath = bl.bin
blloadskip = 0
burnaddr = 0x1000
[system]
syspath = sys.bin
sysloadskip = 0
burnaddr = 0x20000
[package_info]
pkgflag = 1
arg_pkg_path_val = pkg.bin
"""
WITH_CP = """[storage_cfg]
opt_storage_list = cp_flash
[cp_system]
cp_syspath = cp.bin
cp_sysloadskip = 0
burnaddr = 0x3000
[flexfile1]
filepath = f1.bin
burnaddr = 0x400000
"""
WITHOUT_CP = """[storage_cfg]
opt_storage_list =
[flexfile0]
filepath = f0.bin
burnaddr = 0x300000
"""


def run_python(code, tool_dir=None):
    """Runs `code` in a fresh interpreter with the log at debug level (and, when given, a tool
    folder of its own); returns its stderr."""
    env = dict(os.environ, FLASHTOOL_LOG_LEVEL="debug")
    if tool_dir is not None:
        env["FLASHTOOL_TOOL_DIR"] = str(tool_dir)
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stderr


@pytest.fixture
def configs(tmp_path):
    for name in ("f0.bin", "f1.bin", "pkg.bin"):
        (tmp_path / name).write_bytes(b"x")
    with_cp = tmp_path / "with_cp.ini"
    with_cp.write_text(CONFIG + WITH_CP)
    without_cp = tmp_path / "without_cp.ini"
    without_cp.write_text(CONFIG + WITHOUT_CP)
    return str(with_cp), str(without_cp)


def load(cfgfile):
    assert Brennor.SetTopCfgFile(cfgfile) == 0
    args = types.SimpleNamespace()
    assert Brennor.LoadParaToArgs(args) == 0
    return args


def test_start_up_runs_once_per_process():
    err = run_python("import sys, Brennor\n"
                     "del sys.modules['Brennor']\n"
                     "import Brennor as again\n"
                     "assert again.tProductLine is again.tProductLine\n"
                     "assert again.imglist == [] and again.fleximglist == [] and again.agimginfo is None\n"
                     "assert (again.imgidx_cp_sys, again.pkgflag, again.arg_pkg_path_val) == (3, 0, '')\n"
                     "try:\n    again.GetCopyFromPLArgs()\nexcept AttributeError:\n    pass\n"
                     "else:\n    raise SystemExit('copied a record before any load')\n")
    lines = err.splitlines()
    assert sum(line.endswith("[DevivUro] init") for line in lines) == 1
    assert sum("[DevivUro] lib svn rev: " in line for line in lines) == 1


def test_module_values():
    assert Brennor.__version__ == "1.0"
    assert Brennor.DEFAULT_BAUD == "115200" and Brennor.DEFAULT_PORT == "COM1"
    assert Brennor.ModName == "DevivUro" and Brennor.TopCfgFile is None
    assert (Brennor.imgidx_ag, Brennor.imgidx_bl, Brennor.imgidx_sys) == (0, 1, 2)
    assert (Brennor.BoardStatusNotReset, Brennor.BoardStatusReset) == (0, 1)
    assert (Brennor.AgNotDownloadStatus, Brennor.AgDownloadStatus) == (0, 1)
    # The build information, as the start-up's revision line gives it.
    assert Brennor.lib_rev_info and Brennor.lib_build_info.endswith(" UTC")
    assert all(isinstance(port, tuple) and port[0].startswith("/dev/") for port in Brennor.plist)
    with Brennor.tGlobalLock:
        assert not Brennor.tGlobalLock.acquire(False)
    assert Brennor.tProductLine.ModName == "DevivUro"
    with pytest.raises(AttributeError):
        Brennor.no_such_global


def test_test_helpers(capfd):
    Brennor.TestLog("DevivUro", 42)
    assert "[DevivUro]  lineno: 42 " in capfd.readouterr().err
    record = Brennor.TestArgClass()
    record.cfgfile = "x"
    assert vars(record) == {"cfgfile": "x"}


@pytest.mark.parametrize("data, text", [(b"\x00\xab", "b'\\x00\\xab'"), (b"abc", "b'\\x61\\x62\\x63'"), (b"", "b''"),
                                        (bytearray(b"\x10"), "b'\\x10'")])
def test_trans(data, text):
    assert Brennor.trans(data) == text


@pytest.mark.parametrize("result, text", [(26, "Burn failed (result was 0x1a)"), (0, "Burn failed (result was 0x0)"),
                                          (-1, "Burn failed (result was -0x1)"), (-26, "Burn failed (result was -0x1a)")])
def test_with_result(result, text):
    error = Brennor.FatalError.WithResult("Burn failed", result)
    assert isinstance(error, Brennor.FatalError) and isinstance(error, RuntimeError)
    assert str(error) == text
    with pytest.raises(TypeError):
        Brennor.FatalError.WithResult("Burn failed", "26")


@pytest.mark.parametrize("text, value", [("115200", 115200), ("0x1C200", 115200), ("0b101", 5), ("0o17", 15),
                                         (" -12 ", -12), ("1_000", 1000), ("0", 0), ("0115200", None), ("12G", None),
                                         ("1__0", None), ("", None)])
def test_arg_auto_int(text, value):
    if value is None:
        with pytest.raises(ValueError):
            Brennor.arg_auto_int(text)
    else:
        assert Brennor.arg_auto_int(text) == value


@pytest.mark.parametrize("text, value, error", [
    ("FFFFFFFF", 4294967295, None), ("0x400000", 4194304, None), ("0", 0, None),
    ("100000000", None, "100000000 large than int32"), ("-1", None, "-1 is negative"),
    ("-0x400000", None, "-0x400000 is negative"), ("12G", None, "invalid literal for int() with base 16: '12G'")])
def test_string_to_int(text, value, error):
    if error is None:
        assert Brennor.StringToInt(text) == value
    else:
        with pytest.raises(ValueError, match=error.replace("(", r"\(").replace(")", r"\)")):
            Brennor.StringToInt(text)


def test_string_to_int_errors_reach_argparse_as_invalid_values():
    parser = argparse.ArgumentParser(exit_on_error=False)
    parser.add_argument("address", type=Brennor.StringToInt)
    with pytest.raises(argparse.ArgumentError):
        parser.parse_args(["-1"])


def test_top_thread_msg_carries_the_python_thread_ident():
    seen = {}

    def make():
        seen["msg"] = Brennor.TopThreadMsg("DevivUro", 2)
        seen["ident"] = threading.get_ident()

    worker = threading.Thread(target=make)
    worker.start()
    worker.join()
    assert seen["msg"].strid == f", Thread2[{seen['ident']}]"
    assert Brennor.TopThreadMsg("DevivUro", 4294967295).strid == f", Thread4294967295[{threading.get_ident()}]"
    seen["msg"].log("abc")


@pytest.mark.parametrize("name", ["Image", "Download", "Vossel", "Settwyn", "Brennor"])
def test_every_module_has_its_own_log_manager(name):
    module = __import__(name)
    assert isinstance(module.tLogMgr, Brennor.LogMgr)
    assert module.tLogMgr is not Brennor.tLogMgr or name == "Brennor"
    Brennor.tLogMgr.AddMod("Thread7")
    module.tLogMgr.ModLog("Thread7").logDebug("registered through another instance")


def test_load_copies_and_overlay(configs):
    with_cp, _ = configs
    args = argparse.Namespace(baud="115200", flexlist="not a list", hostonly="mine")
    assert Brennor.SetTopCfgFile(with_cp) == 0
    assert Brennor.LoadParaToArgs(args) == 0
    assert args.baud == 115200 and args.hostonly == "mine" and args.cfgfile == with_cp
    assert args.flexlist[0].flexname == "flexfile1"

    copy = Brennor.GetCopyFromPLArgs()
    assert copy.curdigest == args.curdigest and copy.lineconfig.tLineList[0].port == "/dev/ttyUSB0"
    assert not hasattr(copy, "skipconnect")
    Brennor.GetCopyFromCmdArgs(copy, types.SimpleNamespace(skipconnect=1, reset="as given"))
    assert copy.skipconnect == 1 and copy.reset == "as given"
    copy.lineconfig.tLineList[0].port = "changed"
    assert Brennor.GetCopyFromPLArgs().lineconfig.tLineList[0].port == "/dev/ttyUSB0"
    assert Brennor.tProductLine.args.curdigest == args.curdigest

    assert Brennor.CheckOptStorCpFlashSup(copy) == 1
    assert Brennor.CheckOptStorCpFlashSup(types.SimpleNamespace()) == 0
    assert Brennor.GetOptStorSup(copy, types.SimpleNamespace(opt_stor_str=Brennor.StorTpStrCp)) == 0
    assert Brennor.GetOptStorSup(copy, types.SimpleNamespace(opt_stor_str=2)) == Brennor.OptStorNotSupErr
    assert Brennor.GetOptStorSup(copy, types.SimpleNamespace()) == Brennor.OptStorNotSupErr
    assert Brennor.IsLoadedParaChange(copy) == 0
    assert Brennor.IsLoadedParaChange(types.SimpleNamespace(curdigest=b"\0" * 32)) == 1


def test_failed_load_leaves_the_host_record_and_no_usable_record(tmp_path, configs):
    missing = tmp_path / "gone.ini"
    missing.write_text(CONFIG)
    assert Brennor.SetTopCfgFile(str(missing)) == 0
    missing.unlink()
    args = argparse.Namespace(baud="115200")
    assert Brennor.LoadParaToArgs(args) == Brennor.FileNotExistErr
    assert vars(args) == {"baud": "115200"}
    with pytest.raises(AttributeError):
        Brennor.GetCopyFromPLArgs()
    with pytest.raises(AttributeError):
        Brennor.tProductLine.args
    load(configs[0])


def test_image_table_entries_are_the_shared_image_records(configs):
    args = load(configs[0])
    copy = Brennor.GetCopyFromPLArgs()
    assert Brennor.InitLoadImgInfo(copy) == 0
    assert copy.bodypath.endswith("f1.bin")
    assert [entry.imgtype for entry in Brennor.imglist] == ["agentboot", "bootloader", "system", "cp_system"]
    assert Brennor.imgidx_cp_sys == 3 and Brennor.pkgflag == 1 and Brennor.arg_pkg_path_val.endswith("pkg.bin")
    system = Brennor.GetImgInfoByType("system")
    assert isinstance(system, Image.ImageInfo)
    system.SetDLDStart()  # a change through the host's handle is the lines' entry changed
    assert Brennor.imglist[Brennor.imgidx_sys].dldstate == Image.ImageInfo.dldstart
    assert Brennor.GetGLImgInfoByType("flexfile1").imgid == Image.FLEXIDENTIFIER
    assert Brennor.GetImgInfoByIdx(4) is None and Brennor.GetImgInfoByIdx(-1) is None
    assert Brennor.GetIdxByImgInfo(system) == 2 and Brennor.GetFlexIdxByImgInfo(system) is None
    Brennor.InitDldImgInfo(copy)
    assert system.dldstate == Image.ImageInfo.dldidle

    copy.cp_sysskip = 0
    copy.cp_flash_spec_images = []
    assert Brennor.InitLoadImgInfo(copy) == Brennor.ParameterError
    assert Brennor.GetImgInfoByType("system") is system  # a refused build publishes nothing
    assert args.curdigest == Brennor.GetCopyFromPLArgs().curdigest


def test_readers_see_whole_tables_while_another_thread_reloads(configs):
    with_cp, without_cp = configs
    load(with_cp)
    assert Brennor.InitLoadImgInfo(Brennor.GetCopyFromPLArgs()) == 0
    stop = threading.Event()
    failures = []

    def read():
        while not stop.is_set():
            types_ = [entry.imgtype for entry in Brennor.imglist]
            if types_ not in (["agentboot", "bootloader", "system"], ["agentboot", "bootloader", "system", "cp_system"]):
                failures.append(types_)
            if len(Brennor.fleximglist) != 1:
                failures.append("flexible table not whole")
            if Brennor.GetImgInfoByType("system") is None:
                failures.append("no system entry")

    reader = threading.Thread(target=read)
    reader.start()
    try:
        for i in range(200):
            load(with_cp if i % 2 else without_cp)
            assert Brennor.InitLoadImgInfo(Brennor.GetCopyFromPLArgs()) == 0
    finally:
        stop.set()
        reader.join()
    assert failures == []


def test_host_initialisation_entries(tmp_path, configs):
    args = types.SimpleNamespace(cfgfile="ignored")
    assert Brennor.SetTopCfgFile(configs[1]) == 0
    assert Brennor.PreLoadConstPara(args) == 0
    assert (args.cfgfile, args.ap_flash_size, args.cp_flash_size) == (configs[1], 0x400000, 0x100000)

    record = types.SimpleNamespace(cfgfile=str(tmp_path / "missing.ini"), baud="kept")
    assert Brennor.do_LoadParaToArg(record) == Brennor.FileNotExistErr
    assert vars(record) == {"cfgfile": str(tmp_path / "missing.ini"), "baud": "kept"}
    record.cfgfile = configs[1]
    assert Brennor.do_LoadParaToArg(record) == 0 and record.baud == 115200


def test_do_init_ignores_the_host_command_line(tmp_path):
    tool = tmp_path / "tool"
    tool.mkdir()
    code = ("import sys\n"
            "sys.argv = ['host', '-h', '--unknown']\n"
            "import Brennor\n"
            "assert Brennor.do_init() == Brennor.FileNotExistErr and Brennor.imglist == []\n"
            f"open({str(tool / 'config.ini')!r}, 'w').write({CONFIG!r})\n"
            "assert Brennor.do_init() == 0\n"
            "assert [e.imgtype for e in Brennor.imglist] == ['agentboot', 'bootloader', 'system']\n"
            "print('done')\n")
    env = dict(os.environ, FLASHTOOL_TOOL_DIR=str(tool))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "done\n"


def test_loads_called_while_the_host_holds_the_global_lock_return(tmp_path):
    """The asynchronous reload runs under the host's tGlobalLock and the host initialisers may
    be called with it held: each returns, also while other threads load through LoadParaToArgs
    and wait for the lock. Run in an interpreter of its own, which a stuck lock cannot outlive."""
    (tmp_path / "config.ini").write_text(CONFIG)
    code = f"""
import os, threading, types
import Brennor
cfg = {str(tmp_path / "config.ini")!r}
assert Brennor.SetTopCfgFile(cfg) == 0
assert Brennor.LoadParaToArgs(types.SimpleNamespace()) == 0
stop = threading.Event()
def reload():
    while not stop.is_set():
        Brennor.LoadParaToArgs(types.SimpleNamespace())
results = []
def held():
    with Brennor.tGlobalLock:
        for _ in range(5):
            results.append(Brennor.LoadParaToArgs_MuluiAsynLoad(types.SimpleNamespace(mului_async_load_en=1)))
            results.append(Brennor.PreLoadConstPara(types.SimpleNamespace()))
            results.append(Brennor.do_init())
            results.append(Brennor.do_LoadParaToArg(types.SimpleNamespace(cfgfile=cfg)))
loaders = [threading.Thread(target=reload, daemon=True) for _ in range(2)]
for loader in loaders:
    loader.start()
holder = threading.Thread(target=held, daemon=True)
holder.start()
holder.join(20)
if holder.is_alive():
    print("a load waited on the tGlobalLock its caller holds", flush=True)
    os._exit(1)
stop.set()
for loader in loaders:
    loader.join()
assert results == [0] * 20, results
"""
    run_python(code, tool_dir=tmp_path)


def test_the_registry_hands_out_its_lines_and_their_busy_states(configs):
    load(configs[1])
    registry = Brennor.GetProductLine()
    assert Brennor.ProductLine._INSTANCE is registry and Brennor.tProductLine is registry
    line = registry.GetLineById(0)
    assert isinstance(line, Brennor.FlashLineOne) and isinstance(line, Brennor.FlashOperation)
    assert registry.GetLineById(0) is line and registry.FindLineById(0) is line and registry.IsLineExist(0) == 1
    assert registry.FindLineById(15) is None and registry.IsLineExist(15) == 0
    assert (line.LineId, line.ModName) == (0, "Thread0")
    assert (registry.IsLineBusy(line), registry.GetLineStat(line), line.IsBusy()) == (False, 0, False)
    assert registry.TryLockLine(line) == 0
    try:
        assert (registry.IsLineBusy(line), registry.GetLineStat(line), registry.GetPLStat()) == (True, 1, 1)
        assert registry.TryLockLine(line) == Brennor.LineBusyError
    finally:
        assert registry.UnLockLine(line) is None
    assert (registry.IsLineBusy(line), registry.GetPLStat()) == (False, 0)
    registry.ResetDldStat()
    # A host that holds the line-list lock asks under its own hold.
    registry.PLLock()
    try:
        assert registry.IsLineBusy(line) is False and line.GetStat() == 0
    finally:
        registry.PLUnLock()
    assert line.tLineControl.GetBoardStatus() == Brennor.BoardStatusNotReset
    # One line object per number: none is made beside the registry's.
    with pytest.raises(TypeError, match="GetLineById"):
        Brennor.FlashLineOne(registry, 0)
    with pytest.raises(TypeError, match="tLineControl"):
        Brennor.LineControl(line)
    # Making the registry hands back its single instance.
    assert Brennor.ProductLine() is registry is Brennor.ProductLine._INSTANCE


def test_the_size_snapshot_answers_the_total_or_none(tmp_path, configs):
    done = subprocess.run([sys.executable, "-c",
                           "import Brennor\n"
                           "line = Brennor.GetProductLine().GetLineById(0)\n"
                           "assert line.UpdateDldSnap('burn') is None and line.LineOpSnap('burn') is None\n"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    (tmp_path / "bl.bin").write_bytes(bytes(100))
    (tmp_path / "sys.bin").write_bytes(bytes(300))
    load(configs[1])
    assert Brennor.InitLoadImgInfo(Brennor.GetCopyFromPLArgs()) == 0
    line = Brennor.GetProductLine().GetLineById(0)
    burn = line.UpdateDldSnap("burn")
    assert burn > 400 and burn == Brennor.GetDLDTotalSize(0)
    flex = Brennor.GetFlexImgInfoByIdx(0).GetTotalSize()
    # Reached on the flash operation, the snapshot is the line's own.
    assert "CallChildOpSnap" in vars(Brennor.FlashOperation)
    assert line.CallChildOpSnap("burnone") is None
    assert Brennor.GetDLDTotalSize(0) == Brennor.GetBatchDLDTotalSize(0) == burn + flex
    assert line.UpdateDldSnap("burnone") == burn + flex


def test_line_methods_write_back_what_they_change(tmp_path):
    line = Brennor.GetProductLine().GetLineById(0)
    # A ROM-port name with no USB device behind it: tested, and found to be no ROM port.
    acm = tmp_path / "ttyACMtest"
    acm.write_bytes(b"")
    for owner in (line, line.tLineControl):
        record, port = types.SimpleNamespace(port=str(acm)), FakeSerial(str(acm))
        assert owner.UpdateRomVComFlag(record, port) == 0
        assert (record.rom_vcom_flag, port.rom_vcom_flag) == (0, 0)
        # A mark the record holds goes on the port as it stands, without a look-up.
        record, port = types.SimpleNamespace(port="/dev/ttyACM9", rom_vcom_flag=1), FakeSerial("/dev/ttyACM9")
        assert owner.UpdateRomVComFlag(record, port) == 0
        assert (record.rom_vcom_flag, port.rom_vcom_flag) == (1, 1)
        record = types.SimpleNamespace(port=str(tmp_path / "ttyACMmissing"))
        assert owner.UpdateRomVComFlag(record, FakeSerial()) == Brennor.ParameterError
        assert not hasattr(record, "rom_vcom_flag")
    # Any record operation: the port named on the command line becomes the record's.
    port = FakeSerial("/dev/ttyUSB7")
    record = types.SimpleNamespace(port="/dev/ttyUSB7", ser=port, cli_flag=1, cli_port="/dev/ttyUSB9")
    line.tLineControl.ReCfgPortByCli(record)
    assert (record.port, port.port) == ("/dev/ttyUSB9", "/dev/ttyUSB9") and record.ser is port


# Every way a host takes and releases the registry's image lock.
def image_lock_forms():
    registry = Brennor.GetProductLine()
    line = registry.GetLineById(0)
    lock = registry.tImageLock
    takes = {"registry": registry.ImageLock, "line": line.ImageLock, "CallChild": line.CallChildImageLock,
             "tImageLock": lock.acquire}
    releases = {"registry": registry.ImageUnLock, "line": line.ImageUnLock, "CallChild": line.CallChildImageUnLock,
                "tImageLock": lock.release}
    return lock, takes, releases


def taken_elsewhere(lock):
    """Whether another thread finds the lock held (boundedly: a held lock must not hang it)."""
    answer = []
    probe = threading.Thread(target=lambda: answer.append(lock.acquire(False) and (lock.release() or True)),
                             daemon=True)
    probe.start()
    probe.join(10)
    assert answer, "the probe hung"
    return not answer[0]


def test_every_pairing_of_the_image_lock_forms_leaves_it_free():
    lock, takes, releases = image_lock_forms()
    for take_name, take in takes.items():
        for release_name, release in releases.items():
            take()
            assert taken_elsewhere(lock), (take_name, release_name)
            release()
            assert not taken_elsewhere(lock), (take_name, release_name)
    with lock:
        assert taken_elsewhere(lock)
    with pytest.raises(RuntimeError, match="release unlocked lock"):
        lock.release()
    assert not taken_elsewhere(lock)


def test_a_release_from_another_thread_is_refused_and_changes_nothing():
    lock, takes, releases = image_lock_forms()
    for take_name, take in takes.items():
        taken, let_go = threading.Event(), threading.Event()
        holder = threading.Thread(target=lambda: (take(), taken.set(), let_go.wait(10), releases[take_name]()),
                                  daemon=True)
        holder.start()
        assert taken.wait(10)
        for release_name, release in releases.items():
            with pytest.raises(RuntimeError, match="cannot release un-acquired lock"):
                release()
            assert taken_elsewhere(lock), (take_name, release_name)
        let_go.set()
        holder.join(10)
        assert not holder.is_alive() and not taken_elsewhere(lock)


def test_line_steps_on_a_record_without_a_port_answer_as_their_failures(tmp_path):
    (tmp_path / "ag.bin").write_bytes(bytes(64))
    cfg = tmp_path / "config.ini"
    cfg.write_text(CONFIG + WITHOUT_CP + f"[agentboot]\nagpath = {tmp_path / 'ag.bin'}\n")
    load(str(cfg))
    assert Brennor.InitLoadImgInfo(Brennor.GetCopyFromPLArgs()) == 0
    line = Brennor.GetProductLine().GetLineById(0)
    line.SetAgDownloadStatus(Brennor.AgNotDownloadStatus)
    # A record copy has no port: steps that let exceptions pass name it, a guarded close fails.
    for step in (line.DetectTrySync, line.DownloadAgent, lambda args: line.TryAgDldOrSync(args, 0),
                 line.BootATResetResponseCheck):
        with pytest.raises(AttributeError, match="no attribute 'ser'"):
            step(Brennor.GetCopyFromPLArgs())
    assert line.BootATResetCfgBaudClose(Brennor.GetCopyFromPLArgs()) == Brennor.ComOpenFailErr
    for not_a_record in (0, None, "args", b"args"):
        with pytest.raises(TypeError, match="expected a parameter record"):
            line.DetectTrySync(not_a_record)


def test_the_image_table_takes_no_missing_entry(configs):
    load(configs[1])
    assert Brennor.InitLoadImgInfo(Brennor.GetCopyFromPLArgs()) == 0
    before = list(Brennor.imglist)
    with pytest.raises(TypeError):
        Brennor.AddImgInfo(None)
    assert Brennor.imglist == before and Brennor.GetGLImgInfoByType("burn") is None


def test_line_and_registry_operations_wait_without_the_gil():
    """Each waits for a lock the main thread holds; the main thread can only let go of it while
    the waiting call does not hold the GIL."""
    registry = Brennor.GetProductLine()
    line = registry.GetLineById(0)
    for take, release, wait in [(registry.PLLock, registry.PLUnLock, lambda: registry.IsLineBusy(line)),
                                (registry.ImageLock, registry.ImageUnLock,
                                 lambda: (line.ImageLock(), line.ImageUnLock()))]:
        take()
        waiter = threading.Thread(target=wait, daemon=True)
        waiter.start()
        waiter.join(0.2)
        assert waiter.is_alive()
        release()
        waiter.join(10)
        assert not waiter.is_alive()

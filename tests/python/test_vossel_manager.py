import json
import os
import pathlib
import struct
import subprocess
import time
import types
import zlib

import pytest

import Vossel
from pyserial_fake import FakeSerial

SYNC = bytes([0xCD, 0xD3, 0x02, 0x2B])
BUILD = pathlib.Path(os.environ.get("FLASHTOOL_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build"))
AP_FLASH_BASE = 0x08000000


class Line:
    ModName = "Thread4"

    def __init__(self, detect=0):
        self.detect = detect

    def GetDetectPara(self):
        return self.detect


class EchoingAgent(FakeSerial):
    """An agent that echoes one copy of each sync word pair."""

    def __init__(self, echo=True):
        super().__init__(port="/dev/ttyAGENT", baudrate=921600, timeout=1.0, is_open=True, dtr=False, rts=False)
        self.echo = echo

    def answer(self, data):
        return SYNC if self.echo and data == SYNC and len(self.written) % 2 == 1 else b""


def efuse_record(first):
    body = b"EFUS" + b"".join(struct.pack("<I", first + i) for i in range(16))
    return body + struct.pack("<I", zlib.crc32(body) & 0xFFFFFFFF)


def test_manager_takes_the_lines_name_and_detection_mode():
    line = Line(detect=2)
    manager = Vossel.LPCManage(line)
    assert manager.ModName == "Thread4"
    assert manager.tLineParent is line
    assert manager.GetDetectMode() == 1
    line.detect = 3
    assert manager.GetDetectMode() == 0
    assert manager.GetSyncStat() == 0 and manager.max_preamble_cnt == 16


def test_set_lpc_para_keeps_the_count_when_the_record_has_none():
    manager = Vossel.LPCManage(Line())
    manager.SetLPCPara(types.SimpleNamespace())
    assert manager.max_preamble_cnt == 16
    manager.SetLPCPara(types.SimpleNamespace(max_preamble_cnt=9))
    assert manager.max_preamble_cnt == 9


def test_sync_through_a_host_port_restores_its_timeout():
    manager = Vossel.LPCManage(Line())
    port = EchoingAgent()
    assert manager.LPCSyncProcess(types.SimpleNamespace(ser=port)) == 0
    assert port.written == [SYNC, SYNC]
    assert port.timeout == 1.0
    assert manager.GetSyncStat() == 1


def test_failed_sync_also_restores_the_timeout():
    manager = Vossel.LPCManage(Line())
    port = EchoingAgent(echo=False)
    assert manager.LPCSyncProcess(types.SimpleNamespace(ser=port, max_preamble_cnt=0)) == Vossel.PreambleNoRspErr
    assert port.timeout == 1.0
    assert port.written == []


def test_efuse_file_listing_needs_no_port(tmp_path):
    manager = Vossel.LPCManage(Line())
    good = tmp_path / "good.bin"
    good.write_bytes(efuse_record(7))
    bad = tmp_path / "bad.bin"
    bad.write_bytes(efuse_record(7)[:-1] + b"\x00")
    assert manager.LPCEFuseDumpFile(types.SimpleNamespace(efusebin=str(good))) == 0
    assert manager.LPCEFuseDumpFile(types.SimpleNamespace(efusebin=str(bad))) == Vossel.FileCheckErr
    assert manager.LPCEFuseDumpFile(types.SimpleNamespace(efusebin=str(tmp_path / "none"))) == Vossel.FileNotExistErr


def test_a_burn_of_an_undecodable_file_sends_nothing(tmp_path):
    manager = Vossel.LPCManage(Line())
    bad = tmp_path / "bad.bin"
    bad.write_bytes(b"not an e-fuse record")
    port = EchoingAgent()
    assert manager.LPCEFuseBurn(types.SimpleNamespace(ser=port, efusebin=str(bad))) == Vossel.FileCheckErr
    assert port.written == [] and port.timeout == 1.0


def test_a_record_without_a_port_is_refused():
    manager = Vossel.LPCManage(Line())
    with pytest.raises(AttributeError, match="no attribute 'ser'"):
        manager.LPCBurnOneTrig(types.SimpleNamespace(imgid=1))


@pytest.fixture
def agent_port(tmp_path):
    """The port of a simulated board whose agent already runs."""
    ports_file = tmp_path / "ports.json"
    control = tmp_path / "control"
    control.mkdir(mode=0o700)
    sim = subprocess.Popen([str(BUILD / "bin" / "flashsim"), "--start", "agent", "--ports-file", str(ports_file),
                            "--control-dir", str(control)], stdout=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while not ports_file.exists():
            assert sim.poll() is None and time.monotonic() < deadline, "flashsim did not start"
            time.sleep(0.02)
        yield Vossel.Serial(json.loads(ports_file.read_text())["ports"][0], 115200, 1)
    finally:
        sim.terminate()
        sim.wait(10)


def test_exchanges_with_the_simulated_agent(agent_port):
    manager = Vossel.LPCManage(Line())
    assert manager.LPCSyncProcessHandler(agent_port) == 0

    cmd, rsp, info = Vossel.LPCCmd(manager), Vossel.LPCRsp(manager), Vossel.LPCInfo(manager)
    cmd.Command = Vossel.LpcGetBurnStatus
    assert manager.MsgProcess(agent_port, cmd, rsp, info) == 0
    assert (rsp.Command, rsp.Sequence, info.CurCmdSequence) == (Vossel.LpcGetBurnStatus, 0, 1)
    assert info.DldStatus == int.from_bytes(rsp.Data[:4], "little")

    cell = Vossel.LPCMemEraseCell()
    cell.Assign(AP_FLASH_BASE, 0x1000)
    assert manager.LPCFlashEraseStep(types.SimpleNamespace(ser=agent_port), cell) == 0
    cell.Assign(0, 0x1000)  # no flash there: the agent refuses
    assert manager.LPCFlashEraseStep(types.SimpleNamespace(ser=agent_port), cell) != 0

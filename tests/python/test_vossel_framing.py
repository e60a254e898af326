import types
import zlib

import pytest

import Vossel


@pytest.fixture(autouse=True)
def load_time_switches():
    yield
    Vossel.SetTraceInfo(types.SimpleNamespace(trace="30", test_protocol=""))


class AgentLine:
    """A pyserial-like port whose agent answers every command with one scripted answer."""

    def __init__(self, answer):
        self.answer = answer
        self.written = b""
        self.pending = b""
        self.timeout = 1.0

    def write(self, data):
        self.written += data
        self.pending += self.answer(data)
        return len(data)

    def read(self, size):
        data, self.pending = self.pending[:size], self.pending[size:]
        return data

    @property
    def in_waiting(self):
        return len(self.pending)


def answer_frame(command, sequence, data, status=0):
    head = bytes([command, sequence, Vossel.CIDV, Vossel.NCIDV, status, len(data)]) + data
    return head + zlib.crc32(head).to_bytes(4, "little")


def test_trace_switches_are_live_module_attributes():
    assert Vossel.TraceFlag == 1
    Vossel.SetTraceInfo(types.SimpleNamespace(trace="0x3F"))
    assert [Vossel.TraceCmdFlag, Vossel.TraceRspData, Vossel.TraceSendData, Vossel.TraceTimeFlag,
            Vossel.TraceCfgRawData, Vossel.TraceDeltaTimeFlag, Vossel.TraceMsgEnable,
            Vossel.TracePreambleDisable] == [1, 1, 1, 1, 1, 1, 0, 0]
    assert Vossel.TestProtocol == 0  # the record carries no test_protocol
    Vossel.SetTraceInfo(types.SimpleNamespace(trace="zz", test_protocol="x"))
    assert Vossel.TraceCfgRawData == 0 and Vossel.TestProtocol == "x"
    assert Vossel.trans(b"\x2b\x02") == "2b02"  # the form chosen at load stays
    with pytest.raises(AttributeError):
        Vossel.TraceCmdFlag = 1
    with pytest.raises(AttributeError):
        Vossel.NoSuchSwitch


def test_constants():
    assert (Vossel.CIDV ^ Vossel.NCIDV) == 0xFF
    assert Vossel.QmMemHoleList[4] == (0xF0000000, 0x100000000)
    assert [Vossel.LpcFlashErase, Vossel.LpcFlhBlkRead, Vossel.LpcSysReset] == [0x10, 0x24, 0xAA]
    assert Vossel.MaxRspFlhBlkRdDataLen == 65536 and Vossel.FlhBlkRdRspFakeLen == 0xFA


def test_exchange_through_a_host_port_object():
    parent = types.SimpleNamespace(ModName="Thread4")
    line = AgentLine(lambda frame: answer_frame(frame[0], frame[1], b"\x01\x00\x00\x00"))
    cmd, rsp, info = Vossel.LPCCmd(parent), Vossel.LPCRsp(parent), Vossel.LPCInfo(parent)
    for item in (cmd, rsp, info):
        item.Reset()
    cmd.Command = Vossel.LpcGetBurnStatus
    info.CurCmdSequence = 9
    cmd.UpdateSequece(info)
    cmd.Send(line)
    assert line.written[:4] == bytes([0x44, 9, 0x4C, 0xB3])
    assert rsp.RecvRsp(line, cmd) == 0
    assert rsp.CheckRsp(cmd) == 0
    assert (rsp.Data, rsp.Lenth, rsp.readfixlen) == (b"\x01\x00\x00\x00", 4, 6)

    silent = AgentLine(lambda frame: b"")
    assert rsp.RecvRsp(silent, cmd) == Vossel.UartReadWriteTimeOutErr
    assert rsp.readfixlen == 0


def test_frame_and_cell_values_out_of_range_are_refused():
    cmd = Vossel.LPCCmd("Thread0")
    assert cmd.CmdBytes() == bytes.fromhex("00004cb300000000") + cmd.FCS.to_bytes(4, "little")
    cmd.Sequence = 256
    with pytest.raises(OverflowError):
        cmd.CmdBytes()
    cell = Vossel.LPCFlhBlkRdCell()
    cell.SetOptStorage(256)
    cell.Assign(0x10000)
    with pytest.raises(OverflowError):
        cell.to_bytes()
    with pytest.raises(OverflowError):
        Vossel.LPCMemRdCell().Assign(2 ** 64, 1)
    with pytest.raises(ValueError):
        Vossel.LPCMemEraseCell().to_bytes()
    burn = Vossel.LPCBurnOneCell()
    burn.SetOptStorage(2)
    burn.Assign(0x43504249)
    assert burn.to_bytes() == b"IBPC\x01\x02"
    reset = Vossel.LPCResetRspCell()
    reset.from_bytes(b"ZzZz")
    assert reset.to_bytes() == b"ZzZz" and reset.ResetRspBytes == b"rsp.ZZZZ"


def test_address_helpers():
    assert Vossel.RwMemAddrCheck(0x400000 - 240, 240) == Vossel.CmdParaError
    assert Vossel.RwMemAddrCheck(0x400000, 240) == 0
    assert Vossel.RwMemAddrTestMagicCheck(0xFF000000, 0) == 0
    assert Vossel.GetStorStrById(2 ** 40) == ""
    assert Vossel.GetStorIdByStr("no storage") == 0
    assert Vossel.GetOffstFromLNA(Vossel.GetStorIdByStr("legacy"), 0x1234) == 0x1234


def test_hex_dump_helpers():
    assert Vossel.ConvertWord(bytearray(b"\x0d\x0c\x0b\x0a")) == "0a0b0c0d"
    assert Vossel.ConvertLine(b"\x00\x01") == "    0100"
    with pytest.raises(TypeError):
        Vossel.DumpData("Thread0", 0x1000, "not bytes")

import threading
import time
import types
import zlib

import pytest

import Download


class Port:
    """A pyserial-like port object of a host: records writes, answers from a byte queue."""

    def __init__(self, step=0, answer=b""):
        self.step = step
        self.timeout = 2
        self.events = []
        self.pending = bytearray(answer)

    def write(self, data):
        self.events.append(("write", bytes(data)))
        return len(data)

    def flush(self):
        self.events.append(("flush", b""))

    def read(self, size=1):
        data, self.pending = bytes(self.pending[:size]), self.pending[size:]
        return data

    def flushInput(self):
        self.pending.clear()


class Parent:
    ModName = "Thread7"


def record(trace, **fields):
    return types.SimpleNamespace(trace=trace, **fields)


@pytest.fixture(autouse=True)
def switches_off():
    Download.SetTraceInfo(record("0", test_protocol=""))
    yield
    Download.SetTraceInfo(record("0", test_protocol=""))


def command(cmd_id, data=None, sequence=0):
    cmd = Download.ProtocolCmd(Parent())
    cmd.Reset()
    cmd.Command = cmd_id
    cmd.Sequence = sequence
    cmd.Data = data
    cmd.Lenth = len(data) if data is not None else 0
    return cmd


def test_constants_and_command_ids():
    assert (Download.GetVersionCmd, Download.DownloadDataCmd, Download.DoneCmd, Download.DldReadMemCmd) == (
        0x20, 0x32, 0x3A, 0x52)
    assert (Download.CIDV, Download.NCIDV, Download.LPCCIDV, Download.LPCNCIDV) == (0xCD, 0x32, 0x4C, 0xB3)
    assert (Download.RspFixLen, Download.RspCrcLen, Download.MaxRspDataLen, Download.NACK) == (6, 4, 12, 1)
    assert Download.TIMIDENTIFIER == 0x54494D48 and Download.PreambleNoRspErr == 0x70
    assert Download.ModName == ""


def test_trace_switches_are_live_attributes():
    Download.SetTraceInfo(record("11", test_protocol=""))
    assert (Download.TraceCmdFlag, Download.TraceCfgRawData, Download.TraceRspData) == (1, 1, 0)
    Download.SetTraceInfo(record("0xff"))
    assert all(getattr(Download, name) == 1 for name in (
        "TraceCmdFlag", "TraceRspData", "TraceSendData", "TraceTimeFlag", "TraceCfgRawData",
        "TraceDeltaTimeFlag", "TraceMsgEnable", "TracePreambleDisable"))
    assert Download.TestProtocol == 0  # the record had no test_protocol
    assert Download.TraceFlag == 1
    with pytest.raises(AttributeError):
        Download.NoSuchSwitch


def test_set_trace_info_refuses_what_is_not_a_hex_text():
    for value in ("", "0x", "g", "1 2", None, 5):
        Download.SetTraceInfo(record("ff"))
        Download.SetTraceInfo(record(value, test_protocol="x"))
        assert Download.TraceCmdFlag == 0 and Download.TracePreambleDisable == 0, value
        assert Download.TestProtocol == "x"
    Download.SetTraceInfo(record("ff"))
    with pytest.raises(AttributeError):
        Download.SetTraceInfo(types.SimpleNamespace(test_protocol=""))
    assert Download.TraceCmdFlag == 1  # nothing changed


def test_first_time_stamp():
    Download.SetTraceInfo(record("20"))
    Download.TraceTime("Thread7")
    stamp = Download.StartTimeRecord
    assert isinstance(stamp, float)
    assert abs(time.time() - stamp) < 60


def test_trans_crc8_and_length_word():
    assert Download.trans(b"\x2b\x02\xd3\xee") == "2b02d3ee"
    assert Download.trans(b"") == ""
    assert Download.crc8(b"123456789") == 0xA1
    assert Download.crc8(b"") == 0
    assert [Download.CalLenWithCrc8(n) for n in (0, 1, 0x123456, 0x1000000, 2**80 + 4)] == [
        0, 0xAB000001, 0x9D123456, 0, 0x9E000004]
    assert Download.IsGlobalReset("Thread7", b"\x2b\x02\xd3\xee") == 1
    assert Download.IsGlobalReset("Thread7", b"\x2b\x02\xd3") == 0


def test_frames_of_both_variants():
    packet = command(Download.DownloadDataCmd, b"\x01\x02\x03\x04", sequence=1)
    assert packet.CmdBytes(Port(step=0)) == bytes.fromhex("3201cd320400000001020304" "40010000")
    assert packet.FCS == 0x140
    step_frame = packet.CmdBytes(Port(step=1))
    assert step_frame == bytes.fromhex("3201cd320400009e01020304" "5af6fddc")
    head = step_frame[:7] + b"\x00" + step_frame[8:-4]
    assert packet.CalCrcWithOutCrc8(step_frame[:-4]) == zlib.crc32(head)
    assert packet.CmdBytesFix() == bytes.fromhex("3201cd3204000000")


def test_frames_that_cannot_be_built_raise_before_writing():
    port = Port(step=1)
    big = command(Download.DataHeadCmd, b"\x00" * 4)
    big.Lenth = 2**24 + 4
    with pytest.raises(OverflowError):
        big.Send(port)
    wrong = command(Download.DataHeadCmd, b"\x00" * 4)
    wrong.Lenth = 3
    with pytest.raises(ValueError):
        wrong.Send(port)
    no_step = Port()
    del no_step.step
    with pytest.raises(AttributeError):
        command(Download.GetVersionCmd).Send(no_step)
    assert port.events == []


def test_short_write_is_a_port_failure():
    port = Port(step=1)
    port.write = lambda data: len(data) - 1
    with pytest.raises(OSError):
        command(Download.GetVersionCmd).Send(port)


def test_rom_virtual_com_port_pieces():
    port = Port(step=1)
    port.rom_vcom_flag = 1
    command(Download.DownloadDataCmd, bytes(138)).Send(port)
    assert [(kind, len(data)) for kind, data in port.events] == [
        ("write", 64), ("flush", 0), ("write", 64), ("flush", 0), ("write", 22), ("flush", 0)]


def test_injected_faults_in_the_step_variant():
    Download.SetTraceInfo(record("0", test_protocol=Download.TestProtocolMagic))
    port = Port(step=1)
    packet = command(Download.DownloadDataCmd, b"\x01\x02\x03\x04", sequence=1)
    frames = []
    for attempt in range(4):
        packet.ErrCount = attempt
        packet.Send(port)
        frames.append(port.events[-1][1].hex())
    assert frames == ["3201ff320400009e010203045fa4fbb0", "3201cd32040000aa06f148fd",
                      "3201cd320400009e01020304ccddeeff", "3201cd320400009e010203045af6fddc"]


def answer(cmd_id, sequence, status, data, step):
    frame = bytes([cmd_id, sequence, 0xCD, 0x32, status, len(data)]) + data
    return frame + (zlib.crc32(frame).to_bytes(4, "little") if step else b"")


def test_receive_and_check_an_answer():
    cmd = command(Download.SelImageCmd)
    rsp = Download.ProtocolRsp(Parent())
    rsp.Reset()
    port = Port(step=1, answer=answer(0x21, 0, 0, (0x54494D48).to_bytes(4, "little"), step=1))
    assert rsp.RecvRsp(port, cmd) == 0
    assert rsp.CheckRsp(cmd) == 0
    assert rsp.Data == b"HMIT" and rsp.step == 1 and rsp.readfixlen == 6
    refusal = Port(step=0, answer=answer(0x21, 0, 1, (5).to_bytes(4, "little"), step=0))
    rsp.Reset()
    assert rsp.RecvRsp(refusal, cmd) == 0
    assert rsp.CheckRsp(cmd) == Download.NACK and rsp.NackErrorCode == 5
    rsp.Reset()
    assert rsp.RecvRsp(Port(step=0, answer=b"\x2b\x02\xd3\xee"), cmd) == Download.DownloadBreakError
    assert rsp.RecvRsp(Port(step=0), cmd) == Download.UartReadWriteTimeOutErr and rsp.readfixlen == 0


def test_transfer_record():
    info = Download.ProtocolInfo(Parent())
    assert (info.ModName, info.Stat, info.AllSize, info.Remain, info.Version, info.ReadBackData) == (
        "Thread7", 0, 0, 0, None, None)
    info.Reset()
    info.UpdateSize(1000)
    for length in (512, 488):
        info.UpdateRemain(command(Download.DownloadDataCmd, bytes(length)))
    assert (info.AllSize, info.GetRemain()) == (1000, 0)
    info.Version = b"V" * 12
    info.Reset()
    assert info.Version == b"V" * 12 and info.AllSize == 0
    Download.DumpAll("Thread7", Port(), command(Download.GetVersionCmd), Download.ProtocolRsp(Parent()), info)


def test_lines_set_switches_concurrently():
    def line(mask):
        for _ in range(200):
            Download.SetTraceInfo(record(mask, test_protocol=""))
            assert Download.TraceCmdFlag in (0, 1)

    threads = [threading.Thread(target=line, args=(mask,)) for mask in ("0", "1", "0", "1")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert Download.TraceCmdFlag in (0, 1)

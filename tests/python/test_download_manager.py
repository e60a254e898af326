import threading
import types

import pytest

import Download
import Image


class Line:
    """A production line as its download manager sees it."""

    def __init__(self, detect=0):
        self.ModName = "Thread4"
        self.detect = detect
        self.asked = 0

    def GetDetectPara(self):
        self.asked += 1
        return self.detect


def image(imgtype):
    info = Image.ImageInfo()
    info.InitInfo(types.SimpleNamespace(headpath="", bodypath=""), imgtype)
    return info


class EchoPort:
    """A pyserial-like port whose device echoes every second preamble word it is sent."""

    def __init__(self, step=1, echo=True):
        self.step = step
        self.timeout = 2
        self.echo = echo
        self.pending = bytearray()
        self.writes = []
        self.interrupt_at = None

    def write(self, data):
        self.writes.append(bytes(data))
        if self.interrupt_at == len(self.writes):
            raise KeyboardInterrupt
        if self.echo and len(self.writes) % 2 == 1:
            self.pending += data
        return len(data)

    def read(self, size=1):
        data, self.pending = bytes(self.pending[:size]), self.pending[size:]
        return data

    def flush(self):
        pass

    def flushInput(self):
        self.pending.clear()

    @property
    def out_waiting(self):
        return 0


def test_records_follow_the_setters_and_polls_get_copies():
    manager = Download.DLDManage(Line())
    agent, system = image("agentboot"), image("system")
    manager.DLDStatInit(agent)
    manager.DLDStatInit(system)
    manager.SetDLDProcSize(agent, 100)
    manager.SetDLDProcSize(system, 300)
    manager.SetDLDFail(system, Download.MsgMaxCntErr)
    record = manager.GetDLDStat(system)
    assert (record.dldstate, record.dlderrval, record.processize) == (Download.gdldfail, Download.MsgMaxCntErr, 300)
    assert record.imginfo is not None and record.imginfo.imgtype == "system"
    assert manager.GetDLDProcSize() == 300
    assert list(manager.DLDStatDict) == ["agentboot", "system"]
    manager.SetDLDSuccess(system)
    assert record.dldstate == Download.gdldfail  # a copy, not a view a reset could pull away
    manager.DLDStatReset()
    assert manager.GetDLDStat(system) is None
    assert manager.GetDLDProcSize() == 0


def test_resync_detection_surface():
    manager = Download.DLDManage(Line())
    agent = image("agentboot")
    manager.SetDLDSynDetStepStart()
    manager.DLDStatInit(agent)
    info = manager.tReSyncInfo
    assert (info.SynDetEn, info.SynDetStep) == (1, Download.SyncDetInfo.step_sync_doing)
    assert info.IsSyncDetMatch(Download.SyncDetInfo.step_sync_doing, agent) == 1
    assert info.IsSyncDetMatch(Download.SyncDetInfo.step_sync_doing, image("agentboot")) == 0
    manager.SetDLDFail(agent, 5)
    assert (manager.GetDLDStat(agent).dldstate, manager.GetDLDStat(agent).dlderrval) == (Download.gdldfailsyning, 0)
    manager.SetDLDSynDetFail(agent, 9)
    assert (manager.GetDLDStat(agent).dldstate, manager.GetDLDStat(agent).dlderrval) == (Download.gdldfailsynfail, 9)
    fresh = Download.SyncDetInfo()
    assert (fresh.SynDetEn, fresh.SynDetStep, fresh.SyncDetImg) == (0, 1, None)


def test_parameters_a_record_lacks_keep_their_values():
    manager = Download.DLDManage(Line())
    manager.SetDLDPara(types.SimpleNamespace(max_preamble_cnt=8, rom_version_int=2**64 - 1, remap_dld_addr=0x123456))
    assert (manager.max_preamble_cnt, manager.rom_version_int) == (8, 2**64 - 1)
    assert (manager.DldRemapFlag, manager.DldRemapAddr) == (1, 0x123456)
    manager.SetDLDPara(types.SimpleNamespace())
    assert (manager.max_preamble_cnt, manager.DldRemapFlag, manager.DldRemapAddr) == (8, 0, 0x123456)
    for wrong in (-1, 2**64):
        with pytest.raises(OverflowError):
            manager.SetDLDPara(types.SimpleNamespace(rom_version_int=wrong))


def test_detection_mode_is_asked_at_each_update():
    line = Line(detect=2)
    manager = Download.DLDManage(line)
    manager.UpdateBootVagEstPara()
    assert manager.GetBootVagEstPara() == 1
    line.detect = 3
    manager.UpdateBootVagEstPara()
    assert (manager.GetBootVagEstPara(), line.asked) == (0, 2)
    assert manager.tLineParent is line and manager.ModName == "Thread4"


def test_detect_sync_on_a_host_port():
    manager = Download.DLDManage(Line())
    port = EchoPort(step=1)
    assert manager.DetectTrySync(port) == 0
    assert port.step == 0 and port.writes[:2] == [bytes.fromhex("00d3022b")] * 2
    assert port.timeout == 2

    silent = EchoPort(echo=False)
    manager.max_preamble_cnt = 2
    assert manager.DetectTrySync(silent) == Download.PreambleNoRspErr
    assert len(silent.writes) == 6 and silent.timeout == 2

    interrupted = EchoPort(echo=False)
    interrupted.interrupt_at = 3
    assert manager.DetectTrySync(interrupted) == Download.DownloadBreakError
    assert interrupted.timeout == 2


def test_presync_and_image_size_refusal():
    manager = Download.DLDManage(Line())
    port = EchoPort(step=0)
    assert manager.DLDPreSync(port) == 0
    assert port.writes[0] == bytes.fromhex("aad3022b")
    unloaded = image("system")
    manager.DLDStatInit(unloaded)
    assert manager.TryDownloadForm(port, unloaded, Download.DKBIDENTIFIER) == Download.ImageSizeErr
    assert manager.GetDLDStat(unloaded).dlderrval == Download.ImageSizeErr
    with pytest.raises(OverflowError):
        manager.TryDownloadForm(port, unloaded, 2**32)


def test_polls_from_other_threads_while_the_line_works():
    manager = Download.DLDManage(Line())
    system = image("system")
    stop = threading.Event()
    seen = []

    def poll():
        while not stop.is_set():
            record = manager.GetDLDStat(system)
            if record is not None:
                seen.append((record.dldstate, record.dlderrval))
            manager.GetDLDProcSize()

    poller = threading.Thread(target=poll)
    poller.start()
    for _ in range(300):
        manager.DLDStatInit(system)
        manager.SetDLDFail(system, 7)
    stop.set()
    poller.join()
    assert all(pair in ((Download.gdldidle, 0), (Download.gdldfail, 7)) for pair in seen)

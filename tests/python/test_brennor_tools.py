"""Brennor's port filters and host-side tools as a Python host uses them."""
import argparse
import faulthandler
import os
import pathlib
import select
import stat
import threading
import types

import pytest

import Brennor

SOURCE = pathlib.Path(os.environ.get("FLASHTOOL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
XSD = SOURCE / "tests" / "data" / "efuse" / "efuse.xsd"
SAMPLE = SOURCE / "tests" / "data" / "efuse" / "sample.xml"
EFUSE_RECORD_LENGTH = 72

ROM_PORT = "USB VID:PID=1A2B:0001 SER=ABC123"
ADAPTER = "USB VID:PID=0403:6001 SER=FT1"


@pytest.mark.parametrize(
    "hwid, flags, explicit, filtered",
    [
        (ROM_PORT, Brennor.FilterTypeEmbedUsb, [], 1),
        (ADAPTER, Brennor.FilterTypeEmbedUsb, [], 0),
        (ADAPTER, Brennor.FilterTypeExternCom, [], 1),
        (ADAPTER, Brennor.FilterTypeExplicitCom, ["", "SER=FT1"], 1),
        (ADAPTER, 0, ["SER=FT1"], 0),
    ],
)
def test_check_com_filtered(hwid, flags, explicit, filtered):
    assert Brennor.CheckComFiltered(hwid, flags, explicit) == filtered


def test_filter_tests_want_texts():
    assert Brennor.IsEmbedCom(ROM_PORT) == 1 and Brennor.IsExternCom(ROM_PORT) == 0
    assert Brennor.IsExplicitCom(ADAPTER, ["", "0403"]) == 1
    with pytest.raises(TypeError):
        Brennor.IsEmbedCom(ROM_PORT.encode())
    with pytest.raises(TypeError):
        Brennor.IsExplicitCom(ADAPTER, [b"0403"])


def test_filter_flags_and_the_hosts_own_list():
    explicit = ["SER=1"]
    record = argparse.Namespace(filter_embedusb=1, filter_externcom=0, filter_explicitcom_list=explicit, baud="115200")
    assert Brennor.GetComFilterFlags(record) == Brennor.FilterTypeEmbedUsb | Brennor.FilterTypeExplicitCom
    assert Brennor.GetComFilterExpltList(record) is explicit
    empty = types.SimpleNamespace()
    assert Brennor.GetComFilterFlags(empty) == 0
    fresh = Brennor.GetComFilterExpltList(empty)
    assert fresh == [] and fresh is not Brennor.GetComFilterExpltList(empty)


class Record:
    """A host record whose properties may fail: only AttributeError means 'absent'."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    @property
    def curve_type(self):
        failure = self.__dict__.get("curve_failure")
        if failure is not None:
            raise failure
        return self.__dict__.get("curve", "curve_224")


def test_only_attribute_error_counts_as_absent(tmp_path):
    record = Record(use_key_union=1, gkeyfile=str(tmp_path / "k.pem"), curve_failure=AttributeError("none"))
    assert Brennor.genkey(record) == 0  # no curve_type: the default curve
    record.curve_failure = RuntimeError("broken property")
    with pytest.raises(RuntimeError, match="broken property"):
        Brennor.genkey(record)


@pytest.mark.parametrize("as_path", [str, os.fsencode, pathlib.Path], ids=["str", "bytes", "PathLike"])
def test_genkey_pair_union_and_source_take_any_path_form(tmp_path, as_path):
    record = argparse.Namespace(use_key_union=2, curve_type="curve_256", baud="115200",
                                gprivkeyfile=as_path(str(tmp_path / "p.pem")),
                                gpubkeyfile=as_path(str(tmp_path / "p.pub")))
    assert Brennor.genkey(record) == 0  # 2 is not 1: a key pair
    assert stat.S_IMODE((tmp_path / "p.pem").stat().st_mode) == 0o600
    assert b"PUBLIC KEY" in (tmp_path / "p.pub").read_bytes()

    record = types.SimpleNamespace(use_key_union=1, gkeyfile=as_path(str(tmp_path / "u.pem")))
    assert Brennor.genkey(record) == 0
    union = (tmp_path / "u.pem").read_bytes()
    assert b"PRIVATE KEY" in union and b"PUBLIC KEY" in union

    source = types.SimpleNamespace(input=as_path(str(tmp_path / "u.pem")), output=as_path(str(tmp_path / "k.c")))
    assert Brennor.genkeycsrc(source) == 0
    assert "ecc_pubkey_x[32]" in (tmp_path / "k.c").read_text()


def test_genkey_reads_only_the_fields_of_its_branch(tmp_path):
    with pytest.raises(AttributeError):
        Brennor.genkey(types.SimpleNamespace(use_key_union=1, gprivkeyfile="a", gpubkeyfile="b"))
    with pytest.raises(TypeError):
        Brennor.genkey(types.SimpleNamespace(use_key_union=0, gprivkeyfile=3, gpubkeyfile="b"))
    assert not list(tmp_path.iterdir())


# The front end's tools and the e-fuse tool's own class that it takes them from.
@pytest.mark.parametrize("generate, cfgtoxml", [(Brennor.efusegen, Brennor.cfgtoxml),
                                                (Brennor.EFuseGen.Generate, Brennor.EFuseGen.CfgToXml)],
                         ids=["efusegen", "EFuseGen"])
def test_efusegen_and_cfgtoxml(tmp_path, generate, cfgtoxml):
    out = tmp_path / "efuse.bin"
    assert generate(types.SimpleNamespace(xsdfile=XSD, xmlfile=os.fsencode(SAMPLE), outfile=out)) == 0
    assert len(out.read_bytes()) == EFUSE_RECORD_LENGTH and out.read_bytes()[:4] == b"EFUS"

    template = tmp_path / "template.xml"
    assert cfgtoxml(types.SimpleNamespace(xsdfile=XSD, xmlfile=template)) == 0
    assert b"<word15>0x00000001</word15>" in template.read_bytes()
    missing = types.SimpleNamespace(xsdfile=tmp_path / "none.xsd", xmlfile=template)
    assert cfgtoxml(missing) == Brennor.FileNotExistErr
    bad = tmp_path / "bad.xml"
    bad.write_text("<efuse><word00>0xZZ</word00></efuse>\n")
    assert generate(types.SimpleNamespace(xsdfile=XSD, xmlfile=bad, outfile=out)) == Brennor.FileCheckErr
    with pytest.raises(AttributeError):
        generate(types.SimpleNamespace(xsdfile=XSD, xmlfile=SAMPLE))


def test_tools_run_without_the_gil(tmp_path):
    # The tool logs to stderr, here a pipe whose buffer this thread fills first and drains only
    # while the tool runs on another thread: a tool that kept the GIL would never let this thread
    # drain it, and its log line would never be written.
    drained, stderr = os.pipe()
    os.set_blocking(stderr, False)
    try:
        while True:
            os.write(stderr, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(stderr, True)
    record = types.SimpleNamespace(xsdfile=XSD, xmlfile=SAMPLE, outfile=tmp_path / "efuse.bin")
    result = []
    worker = threading.Thread(target=lambda: result.append(Brennor.efusegen(record)))
    saved = os.dup(2)
    os.dup2(stderr, 2)
    faulthandler.dump_traceback_later(60, exit=True, file=saved)
    try:
        worker.start()
        while worker.is_alive():
            if select.select([drained], [], [], 0.05)[0]:
                os.read(drained, 65536)
        worker.join()
    finally:
        faulthandler.cancel_dump_traceback_later()
        os.dup2(saved, 2)
        for fd in (saved, drained, stderr):
            os.close(fd)
    assert result == [0]


def test_genimghd_of_a_type_not_in_the_table(capfd):
    record = types.SimpleNamespace(imgtype="flexfile7", baud="115200")
    assert Brennor.genimghd(record) == Brennor.UnknownImageError
    assert not hasattr(record, "imgid")
    assert "genimghd: GetGLImgInfoByType fail, args.imgtype=flexfile7" in capfd.readouterr().err
    with pytest.raises(TypeError):
        Brennor.genimghd(types.SimpleNamespace(imgtype=b"system"))


def test_list_com_lists_the_start_up_ports(capfd):
    Brennor.list_com(None)
    err = capfd.readouterr().err
    assert "----- useful serial port list ------------------------" in err

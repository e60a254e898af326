import hashlib
import subprocess
from types import SimpleNamespace

import pytest

import Image


def test_identifiers_and_helpers():
    assert Image.TIMIDENTIFIER == 0x54494D48
    assert Image.WTPRESERVEDAREAID == 0x4F505448
    assert Image.ModName == "Image"
    assert Image.trans(b"\x01\xab") == "b'\\x01\\xab'"
    assert Image.trans(b"") == "b''"
    assert Image.getint32(b"\xff\xff\xff\xff") == 4294967295
    assert Image.getint32(b"\x01\x02\x03\x04\x05") == 0x04030201
    with pytest.raises(IndexError):
        Image.getint32(b"\x01\x02")
    assert Image.GetImgName("x.tar.gz") == "x.tar.img"
    assert Image.GetImgName(".profile") == ".profile.img"
    assert Image.GetImgPath("a.img") == "a.bin"


def test_head_bytes_flags_and_round_trip():
    head = Image.ImageHead()
    data = head.to_bytes()
    assert isinstance(data, bytes) and len(data) == 272 == head.lenth()
    assert data[:8] == bytes.fromhex("01000010484d4954")
    head.reserved0.update_dribble_cfg(1, 1)
    head.imgbody.burnaddr = 0x1F000
    assert head.to_bytes()[24] == 0x06
    assert head.reserved0.reserved0 == 0x06

    raw = bytes(range(256)) + bytes(16)
    parsed = Image.ImageHead()
    parsed.from_bytes(raw)
    assert parsed.to_bytes() == raw, "every byte of a parsed head comes back"


def test_short_parse_raises_index_error_and_keeps_the_head():
    head = Image.ImageHead()
    head.imgbody.burnaddr = 0x1234
    before = head.to_bytes()
    for size in (0, 20, 100, 268):
        with pytest.raises(IndexError):
            head.from_bytes(bytes(size))
        assert head.to_bytes() == before


def test_payload_announced_and_missing():
    head = Image.ImageHead()
    head.reservearea.ReservedAreaId = Image.WTPRESERVEDAREAID
    head.reservearea.ReservedAreaSize = 3
    with pytest.raises(ValueError):
        head.to_bytes()
    head.gpppkg = b"abc"
    assert head.lenth() == 275 and head.to_bytes()[-3:] == b"abc"
    again = Image.ImageHead()
    again.from_bytes(head.to_bytes())
    assert again.gpppkg == b"abc"


def test_values_that_do_not_fit_raise_overflow_error():
    head = Image.ImageHead()
    with pytest.raises(OverflowError):
        head.imgbody.burnaddr = 1 << 32
    with pytest.raises(OverflowError):
        head.ctlinfo.hashtype = -1
    with pytest.raises(OverflowError):
        head.ctlinfo.baudratectrl = 0x10000
    assert head.imgbody.burnaddr == 0


def test_digest_widening_errors():
    with pytest.raises(ValueError, match="imghd sha_bytes 32 not match 224"):
        Image.ImageHead().ShaBytesOverWrite(bytes(32), 1)
    with pytest.raises(ValueError, match="imgbd sha_bytes 32 not match 224"):
        Image.ImageInfo().ShaBytesOverWrite(bytes(32), True)
    assert Image.ImageInfo.ShaBytesOverWrite(bytes(28), 1) == bytes(32)


def test_set_baud_and_head_digest():
    head = Image.ImageHead()
    head.SetBaud(115200)
    assert head.GetBaud() == 0x8480
    head.UpdateHashIH(2, True)
    zeroed = bytearray(head.to_bytes())
    zeroed[32:64] = bytes(32)
    assert head.hashih == hashlib.sha224(bytes(zeroed)).digest() + bytes(4)


def test_new_record():
    info = Image.ImageInfo()
    assert info.imgtype == "Normal"
    assert (info.imgid, info.size, info.totalsize, info.loadimgflag, info.genimghdflag) == (0, 0, 0, 0, 0)
    assert info.data is None
    assert info.IsOptStorTypeForAP() == 1 and info.IsOptStorTypeForCP() == 0
    assert info.imghd.to_bytes() == Image.ImageHead().to_bytes()
    assert Image.ImageInfo.dldskip == Image.gdldskip
    info.SetDLDFail(5)
    info.SetDLDSkip()
    assert (info.dldstate, info.dlderrval) == (Image.ImageInfo.dldskip, 5)


def test_head_is_replaced_whole():
    info = Image.ImageInfo()
    copy = info.imghd
    copy.imgbody.burnaddr = 0x8000
    assert info.imghd.imgbody.burnaddr == 0, "a read head is a copy"
    info.imghd = copy
    assert info.imghd.imgbody.burnaddr == 0x8000


def make_key(path, curve):
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", f"ec_paramgen_curve:{curve}",
                    "-out", str(path)], check=True, capture_output=True)


@pytest.mark.parametrize("curve_type,curve", [("curve_256", "P-256"), ("curve_224", "P-224")])
def test_generate_write_and_load_a_signed_system_head(tmp_path, curve_type, curve):
    body = bytes(range(256)) * 40
    (tmp_path / "sys.bin").write_bytes(body)
    make_key(tmp_path / "app.pem", curve)
    args = SimpleNamespace(bodypath=f"  {tmp_path / 'sys.bin'} ", headpath="", curve_type=curve_type,
                           use_key_union=1, keyfile=str(tmp_path / "app.pem"), sysburnaddr=0x21000, ghash=2,
                           imgid=Image.DKBIDENTIFIER)
    info = Image.ImageInfo()
    info.InitInfo(args, "system")
    assert info.bodypath == str(tmp_path / "sys.bin") and info.imgid == Image.DKBIDENTIFIER

    assert info.GenImghdForce(args) == 0
    head_file = tmp_path / "sys_head.bin"
    assert info.headpath == str(head_file)
    head = info.imghd
    assert head_file.read_bytes() == head.to_bytes()
    assert head.imgbody.burnaddr == 0x21000 and head.imgbody.ecdsasign != bytes(64)
    digest = (hashlib.sha224 if curve_type == "curve_224" else hashlib.sha256)(body).digest()
    assert head.imgbody.hashv == digest.ljust(32, b"\0")

    assert info.LoadImage(args) == 0
    assert info.data == head.to_bytes() + body
    assert info.size == info.totalsize == 272 + len(body)
    assert info.loadimgflag == 1

    (tmp_path / "sys.bin").write_bytes(body[:-1] + b"\x00")
    assert info.VerifyImage(args) == 0, "the loaded bytes are kept, not re-read"
    fresh = Image.ImageInfo()
    fresh.InitInfo(args, "system")
    fresh.imghd = head
    assert fresh.LoadImage(args) == Image.InvalidBodyKeyHashError
    assert fresh.data is None


def test_missing_body_and_head_file_codes(tmp_path):
    args = SimpleNamespace(bodypath=str(tmp_path / "none.bin"), headpath=str(tmp_path / "h.bin"),
                           imgid=Image.DKBIDENTIFIER, genhead=1)
    info = Image.ImageInfo()
    info.InitInfo(args, "system")
    assert info.headcfgsrc == 1
    assert info.LoadImage(args) == Image.FileNotExistErr
    assert info.GenImghd(args) == Image.FileNotExistErr
    assert info.GetTotalSize() == 0

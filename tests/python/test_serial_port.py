import os
import threading

import pytest

import Brennor
import _serialprobe as probe
from pyserial_fake import FakeSerial


class EchoingSerial(FakeSerial):
    """Answers every write with b"re:" and the data."""

    def answer(self, data):
        return b"re:" + data


@pytest.fixture
def pty():
    master, slave = os.openpty()
    name = os.ttyname(slave)
    os.close(slave)
    yield master, name
    os.close(master)


def test_host_object_is_driven_through_the_core():
    fake = EchoingSerial()
    probe.open(fake)
    assert probe.exchange(fake, bytes([0, 0xFF]), 5) == b"re:\x00\xff"
    assert fake.written == [b"\x00\xff"] and fake.flushes == 1
    assert not probe.is_native(fake)
    assert probe.same_object(fake)  # handed back as the host's own object


def test_host_object_attributes_are_read_and_written_as_attributes():
    fake = EchoingSerial()
    assert probe.state(fake)["step"] is None and not hasattr(fake, "step")
    probe.configure(fake, timeout=0.5, dtr=False, rts=False, step=1, rom_vcom_flag=0)
    assert (fake.timeout, fake.dtr, fake.rts, fake.step, fake.rom_vcom_flag) == (0.5, False, False, 1, 0)
    state = probe.state(fake)
    assert (state["timeout"], state["dtr"], state["step"], state["rom_vcom_flag"]) == (0.5, False, 1, 0)
    probe.configure(fake, timeout=None, dtr=True, rts=True, step=None, rom_vcom_flag=0)
    assert fake.timeout is None and not hasattr(fake, "step")


def test_python_exception_becomes_a_serial_error_with_its_text():
    class Unplugged(FakeSerial):
        def write(self, data):
            raise ValueError("cable pulled")

    with pytest.raises(OSError, match="cable pulled"):
        probe.exchange(Unplugged(), b"x", 1)


def test_host_objects_are_used_from_many_threads():
    failures = []

    def line(number):
        fake = EchoingSerial()
        for round_ in range(50):
            data = bytes([number, round_])
            if probe.exchange(fake, data, 5) != b"re:" + data:
                failures.append((number, round_))

    threads = [threading.Thread(target=line, args=(n,)) for n in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_own_port_class_on_a_pty(pty):
    master, name = pty
    with Brennor.Serial(name, baudrate=3200000, timeout=1.0) as ser:
        assert ser.is_open and ser.baudrate == 3200000 and ser.port == name
        assert probe.is_native(ser) and probe.same_object(ser)
        os.write(master, bytes(range(256)))
        assert ser.read(256) == bytes(range(256))
        assert ser.write(bytearray(b"abc")) == 3
        ser.flush()
        assert os.read(master, 16) == b"abc"
        assert not hasattr(ser, "step")
        ser.step = 1
        assert ser.step == 1 and probe.state(ser)["step"] == 1
        ser.step = None
        assert not hasattr(ser, "step")
    assert not ser.is_open


def test_own_port_stages_pins_and_refuses_a_held_device(pty):
    _, name = pty
    ser = Brennor.Serial()
    assert not ser.is_open
    ser.dtr = False
    ser.port = name
    ser.open()
    assert ser.dtr is False and ser.rts is True
    with pytest.raises(OSError, match=name):
        Brennor.Serial(name)
    ser.close()


def test_own_port_write_that_cannot_finish_fails_at_its_write_timeout(pty):
    _, name = pty  # nobody reads the other side: the driver's buffer fills up and stays full
    with Brennor.Serial(name, baudrate=3200000) as ser:
        assert ser.write_timeout is None
        ser.write_timeout = 0.2
        with pytest.raises(OSError, match="at the time-out"):
            ser.write(bytes(65536))

class FakeSerial:
    """Just enough of pyserial's Serial for the modules: every write is recorded and may queue
    the device's answer (see answer()); reads take from that queue."""

    def __init__(self, port="/dev/ttyFAKE", baudrate=115200, timeout=None, is_open=False, dtr=True, rts=True):
        self.port = port
        self.baudrate = baudrate
        self.timeout = timeout
        self.is_open = is_open
        self.dtr = dtr
        self.rts = rts
        self.out_waiting = 0
        self.written = []
        self.flushes = 0
        self.incoming = bytearray()

    def answer(self, data):
        """What the device sends back for one write (called after the write is recorded)."""
        return b""

    def open(self):
        self.is_open = True

    def close(self):
        self.is_open = False

    def write(self, data):
        self.written.append(bytes(data))
        self.incoming += self.answer(bytes(data))
        return len(data)

    def read(self, size=1):
        out = bytes(self.incoming[:size])
        del self.incoming[:size]
        return out

    def flush(self):
        self.flushes += 1

    def flushInput(self):
        self.incoming.clear()

    @property
    def in_waiting(self):
        return len(self.incoming)

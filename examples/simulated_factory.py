"""A factory without hardware: generated images, simulated boards on ptys, and the check of
what reached each board's flash.

Standard library only; the line tool itself is reached through Brennor by the host script.
"""
import dataclasses
import hashlib
import json
import os
import pathlib
import shlex
import signal
import subprocess
import time

# Image identifiers as the image heads carry them (four ASCII letters).
IMAGE_IDS = {
    "bootloader": 0x4F424D49,  # OBMI
    "system": 0x444B4249,  # DKBI
    "cp_system": 0x43504249,  # CPBI
    "flexfile0": 0x464C5849,  # FLXI
}
AP_FLASH_BASE = 0x08000000
CP_FLASH_BASE = 0x18000000
AP_FLASH_SIZE = 0x400000  # what the simulated board has
CP_FLASH_SIZE = 0x100000
FLASH_ALIGN = 0x10000  # images start on a 64 KiB boundary
AGENT_BAUD = 3200000

# Default body sizes. The agent travels at the ROM's 115200 bit/s, so it stays small.
DEFAULT_SIZES = {"agentboot": 8 << 10, "bootloader": 256 << 10, "system": 2 << 20, "cp_system": 512 << 10,
                 "flexfile0": 512 << 10}


def parse_size(text):
    """'512K', '2M', '4096' -> bytes."""
    text = text.strip().upper()
    scale = {"K": 1 << 10, "M": 1 << 20}.get(text[-1:], 1)
    number = text[:-1] if scale > 1 else text
    if not number.isdigit() or int(number) == 0:
        raise ValueError(f"not a size: {text!r} (use e.g. 4096, 512K, 2M)")
    return int(number) * scale


def parse_sizes(text):
    """'system=4M,flexfile0=512K' -> the default sizes with those replaced."""
    sizes = dict(DEFAULT_SIZES)
    for item in filter(None, (part.strip() for part in (text or "").split(","))):
        name, _, size = item.partition("=")
        if name not in sizes:
            raise ValueError(f"unknown image {name!r}; images: {', '.join(sizes)}")
        sizes[name] = parse_size(size)
    burn_addresses(sizes)  # sizes the board cannot take are refused here, before any image is made
    return sizes


@dataclasses.dataclass
class Image:
    imgtype: str  # the tool's image-type word
    path: pathlib.Path
    size: int
    sha256: str
    burnaddr: int = 0  # linear address in the flash window (not for the agent)

    @property
    def image_id(self):
        return IMAGE_IDS[self.imgtype]


def _aligned(value):
    return (value + FLASH_ALIGN - 1) // FLASH_ALIGN * FLASH_ALIGN


def burn_addresses(sizes):
    """{imgtype: burn address} for images of these sizes: the AP images one after another from
    the AP flash's start, the CP system image at the CP flash's start, none for the agent.
    Raises ValueError when they do not fit the board's flash."""
    addresses = {}
    ap_next = AP_FLASH_BASE
    for imgtype, size in sizes.items():
        if imgtype == "cp_system":
            addresses[imgtype] = CP_FLASH_BASE
        elif imgtype != "agentboot":
            addresses[imgtype] = ap_next
            ap_next = _aligned(ap_next + size)
    if ap_next - AP_FLASH_BASE > AP_FLASH_SIZE:
        raise ValueError(f"the AP images need {ap_next - AP_FLASH_BASE} bytes; the board's AP flash has {AP_FLASH_SIZE}")
    if sizes.get("cp_system", 0) > CP_FLASH_SIZE:
        raise ValueError(f"the CP system image is larger than the board's CP flash ({CP_FLASH_SIZE} bytes)")
    return addresses


def make_images(folder, sizes):
    """Random bodies of the given sizes at their burn addresses. Returns {imgtype: Image}."""
    addresses = burn_addresses(sizes)
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    images = {}
    for imgtype, size in sizes.items():
        body = os.urandom(size)
        path = folder / f"{imgtype}.bin"
        path.write_bytes(body)
        images[imgtype] = Image(imgtype, path, size, hashlib.sha256(body).hexdigest(), addresses.get(imgtype, 0))
    return images


def write_config(path, ports, images, keys, externreset, control=()):
    """config.ini for one line per port: agent at AGENT_BAUD, each board reset through
    `externreset` before its line's first command, heads generated and signed at burn time. An image missing from `images` is not burnt; `control` adds "key = value"
    lines to [control]."""
    def image_section(section, path_key, skip_key=None):
        image = images.get(section)
        if image is None:
            return [f"[{section}]", f"{skip_key} = 1", ""] if skip_key else []
        return [f"[{section}]", f"{path_key} = {image.path}", f"burnaddr = 0x{image.burnaddr:08x}", ""]

    lines = ["[config]", f"linenum = {len(ports)}"]
    lines += [f"line_{n}_com = {port}" for n, port in enumerate(ports)]
    lines += ["baud = 115200", f"agbaud = {AGENT_BAUD}", ""]
    lines += ["[storage_cfg]", f"ap_flash_size = 0x{AP_FLASH_SIZE:x}", f"cp_flash_size = 0x{CP_FLASH_SIZE:x}"]
    lines += ["opt_storage_list = cp_flash", ""] if "cp_system" in images else [""]
    lines += ["[security]", "hashtype = 1", "curve_type = curve_256",
              f"privkeyfilebl = {keys['bootloader'][0]}", f"pubkeyfilebl = {keys['bootloader'][1]}",
              f"privkeyfile = {keys['system'][0]}", f"pubkeyfile = {keys['system'][1]}", ""]
    # Reset "once": with a reset program, the board is reset before its first command.
    lines += ["[control]", "reset = 0", f"externreset = {externreset}", *control, ""]
    lines += ["[agentboot]", f"agpath = {images['agentboot'].path}", ""]
    lines += image_section("bootloader", "blpath", "blloadskip")
    lines += image_section("system", "syspath", "sysloadskip")
    lines += image_section("cp_system", "cp_syspath")
    lines += image_section("flexfile0", "filepath")
    pathlib.Path(path).write_text("\n".join(lines))


class Flashsim:
    """flashsim serving `boards` simulated boards, as a context manager: stopped on every way
    out (SIGTERM, then SIGKILL when it does not end). Its standard input is a pipe from this
    process, so it also stops once this process is gone, however it ended (SIGKILL, a crash)."""

    def __init__(self, program, folder, boards, throttle=True, faults=None):
        self.program = str(program)
        self.folder = pathlib.Path(folder)
        self.ports_file = self.folder / "ports.json"
        self.report_file = self.folder / "report.json"
        self.control_dir = self.folder / "control"
        self.command = [self.program, "--boards", str(boards), "--ports-file", str(self.ports_file),
                        "--report", str(self.report_file), "--control-dir", str(self.control_dir),
                        "--until-stdin-closes"]
        if throttle:
            self.command.append("--throttle")
        for board, script in (faults or {}).items():
            self.command += ["--faults", f"{board}={script}"]
        self.process = None
        self.ports = []

    @property
    def externreset(self):
        """The reset helper as the configuration names it (split into words as a shell would)."""
        return " ".join(shlex.quote(word) for word in [self.program, "reset", "--control-dir", str(self.control_dir)])

    def __enter__(self):
        self.control_dir.mkdir(mode=0o700, parents=True, exist_ok=True)
        self.ports_file.unlink(missing_ok=True)
        self.process = subprocess.Popen(self.command, stdout=subprocess.DEVNULL, stdin=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 10
            while not self.ports_file.exists():
                if self.process.poll() is not None:
                    raise RuntimeError(f"flashsim ended with status {self.process.returncode}")
                if time.monotonic() > deadline:
                    raise RuntimeError("flashsim wrote no port file within 10 s")
                time.sleep(0.02)
            self.ports = json.loads(self.ports_file.read_text())["ports"]
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdin.close()

    def report(self):
        """The boards as flashsim last reported them."""
        return json.loads(self.report_file.read_text())["boards"]


def verify_board(board, images):
    """What is wrong with one board's flash against the images (agent excluded); [] when every
    image was burnt where its head says, whole, with the same SHA-256."""
    problems = []
    for image in images.values():
        if image.imgtype == "agentboot":
            continue
        burns = [burn for burn in board["images"] if burn["image_id"] == image.image_id]
        if not burns:
            problems.append(f"{image.imgtype}: never burnt")
            continue
        burn = burns[-1]
        if burn["status"] != 0 or not burn["programmed"]:
            problems.append(f"{image.imgtype}: burn status {burn['status']}")
        elif burn["burn_address"] != image.burnaddr or burn["size"] != image.size:
            problems.append(f"{image.imgtype}: burnt {burn['size']} bytes at 0x{burn['burn_address']:x}, "
                            f"not {image.size} at 0x{image.burnaddr:x}")
        elif burn["sha256"] != image.sha256:
            problems.append(f"{image.imgtype}: flash differs from the image (SHA-256)")
    return problems

#!/usr/bin/env python3
"""The line benchmark (not part of the tests): burns through Brennor on flashsim's boards,
throttled to the line rates, and compares with what the wire allows.

1. One line burns a 4 MiB system image: wall time / floor, where the floor is the wire time
   of every byte sent and received at the rates in force (flashsim counts them) plus each
   fixed wait of a burn, each named. Goal: at most 1.01. What is left is shown next to the
   simulated board's own time to answer and the host's turnarounds as the board saw them
   (from an answer handed to the pty to the next command).
2. 16 lines at once against that one line, in one run: per-line time ratio. Goal: at most
   1.05.
3. Peak RSS of this process after the 16 lines against after the one line: each image is
   held once, whatever the number of lines.

    PYTHONPATH=build-release/python python3 bench/line_bench.py --flashsim build-release/bin/flashsim
"""
import argparse
import os
import pathlib
import resource
import shutil
import sys
import tempfile
import threading

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))
import production_host as host  # noqa: E402
import simulated_factory as factory  # noqa: E402

BITS_PER_BYTE = 10  # start, 8 data, stop
PART_BYTES = 65536  # an image goes to the agent in parts of this size
PART_WAIT = 0.15  # the line tool waits this long after each part
RESET_WAIT = 0.5  # and this long after the external reset program


def floor_seconds(board, images):
    """The floor of one line's burn, by its named parts: every byte that crossed the board's
    line each way at the rate it crossed at (as flashsim counted them), and each fixed wait."""
    floor = {
        f"{rate['to_board']} bytes to the board, {rate['to_host']} back at {rate['baud']} bit/s":
            (rate["to_board"] + rate["to_host"]) * BITS_PER_BYTE / rate["baud"]
        for rate in board["wire"]
    }
    burnt = [image for image in images.values() if image.imgtype != "agentboot"]
    parts = sum(-(-image.size // PART_BYTES) for image in burnt)
    floor[f"{PART_WAIT} s after each of {parts} parts"] = parts * PART_WAIT
    floor["after the external reset program"] = RESET_WAIT
    return floor


def mean_us(gaps):
    return f"{gaps['seconds'] / max(gaps['count'], 1) * 1e6:.0f}"


def burn_lines(brennor, boards, lineids):
    lines = [host.Line(lineid, boards.ports[lineid]) for lineid in lineids]
    threads = [threading.Thread(target=line.burn, args=(brennor,)) for line in lines]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    failed = [line for line in lines if line.result != 0]
    if failed:
        raise RuntimeError(f"line {failed[0].lineid} ended with {failed[0].result!r}")
    return lines


def rss_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def run(options, folder):
    images = factory.make_images(folder / "images", {"agentboot": 8 << 10, "system": options.system_size})
    keys = {name: (folder / f"{name}_priv.pem", folder / f"{name}_pub.pem") for name in ("bootloader", "system")}
    # One board more than lines: the single line burns on a board of its own (a board keeps
    # its agent running after a burn, and the next command on it would not start afresh).
    with factory.Flashsim(options.flashsim, folder, options.lines + 1) as boards:
        config = folder / "config.ini"
        factory.write_config(config, boards.ports, images, keys, boards.externreset)
        os.environ.setdefault("FLASHTOOL_TOOL_DIR", str(folder))
        os.environ.setdefault("FLASHTOOL_LOG_LEVEL", "warning")
        import Brennor

        host.prepare(Brennor, config, keys)
        rss_before = rss_mib()
        single = burn_lines(Brennor, boards, [0])[0].seconds
        rss_one = rss_mib()
        many = burn_lines(Brennor, boards, range(1, options.lines + 1))
        rss_many = rss_mib()
    single_board = boards.report()[0]

    parts = floor_seconds(single_board, images)
    floor = sum(parts.values())
    print(f"1 line, {options.system_size / 2**20:.1f} MiB system image: {single:.3f} s")
    for name, seconds in parts.items():
        print(f"  floor: {name}: {seconds:.3f} s")
    lag, turn = single_board["answer_lag"], single_board["turnaround"]
    print(f"  over the floor: {single - floor:.3f} s, of which")
    print(f"    the simulated board's own time to give {lag['count']} answers: {lag['seconds']:.3f} s "
          f"(mean {mean_us(lag)} us)")
    print(f"    the host's turnarounds after {turn['count']} answers, as the board saw them: {turn['seconds']:.3f} s "
          f"(mean {mean_us(turn)} us: the pty's round trip, the host's wake-up and its work on the answer)")
    print(f"  wall / floor = {single / floor:.3f} (goal <= 1.01); "
          f"without the simulated board's own time {single / (floor + lag['seconds']):.3f}")
    mean = sum(line.seconds for line in many) / len(many)
    worst = max(line.seconds for line in many)
    print(f"{options.lines} lines at once: mean {mean:.3f} s, slowest {worst:.3f} s per line; "
          f"ratio to 1 line {mean / single:.3f} (goal <= 1.05)")
    print(f"peak RSS: {rss_before:.1f} MiB loaded, {rss_one:.1f} MiB after 1 line, "
          f"{rss_many:.1f} MiB after {options.lines} lines (image {options.system_size / 2**20:.1f} MiB)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--flashsim", required=True)
    parser.add_argument("--lines", type=int, default=16)
    parser.add_argument("--system-size", type=factory.parse_size, default=4 << 20)
    options = parser.parse_args()
    folder = pathlib.Path(tempfile.mkdtemp(prefix="linebench-"))
    try:
        run(options, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

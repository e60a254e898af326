"""The project's scripts as a newcomer meets them: the demo answers options before it sets up or
builds, JOBS caps the jobs, scripts/test closes on a verdict, and a configure with nothing
changed leaves nothing to compile."""
import os
import pathlib
import shutil
import subprocess
import time

import pytest

SOURCE = pathlib.Path(os.environ.get("FLASHTOOL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
# The sanitizer run preloads its runtime into the interpreter; the programs started here are
# not built with it.
ENV = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


class Stubs:
    """Stand-ins on PATH for the programs the scripts set up and build with: each notes its
    name and arguments in a log, then runs a line of its own."""

    def __init__(self, folder):
        self.folder = folder / "stubs"
        self.folder.mkdir()
        self.log = folder / "calls.log"
        self.log.touch()

    def add(self, name, then="exit 0"):
        stub = self.folder / name
        stub.write_text(f'#!/bin/sh\necho "{name} $*" >> "{self.log}"\n{then}\n')
        stub.chmod(0o755)

    def calls(self):
        return self.log.read_text().splitlines()

    def run(self, script, *args, root=SOURCE, **env):
        return subprocess.run(["bash", str(root / "scripts" / script), *args], capture_output=True, text=True,
                              timeout=60, env={**ENV, "PATH": f"{self.folder}:{ENV['PATH']}", **env})


@pytest.fixture
def stubs(tmp_path):
    stubs = Stubs(tmp_path)
    stubs.add("dpkg-query", "echo 'install ok installed'")  # every package is there
    stubs.add("apt-get", "exit 1")
    stubs.add("cmake")
    return stubs


@pytest.mark.parametrize("args, status, answer", [
    (["--help"], 0, "usage: production_host.py"),
    (["--no-such-option"], 2, "unrecognized arguments: --no-such-option"),
    (["--sizes", "system=5M"], 2, "error: the AP images need 6029312 bytes; the board's AP flash has 4194304"),
    (["--sizes", "cp_system=2M"], 2, "error: the CP system image is larger than the board's CP flash"),
    (["--lines", "2", "--fault", "2"], 2, "error: --fault takes a line from 0 to 1"),
])
def test_the_demo_answers_help_and_wrong_options_before_any_set_up_or_build(stubs, tmp_path, args, status, answer):
    build = tmp_path / "build-release"
    result = stubs.run("demo", *args, DEMO_BUILD_DIR=str(build))
    assert result.returncode == status, result.stderr
    assert answer in result.stdout + result.stderr
    assert "Traceback" not in result.stderr
    assert stubs.calls() == [] and not build.exists()


def test_the_demo_with_good_options_sets_up_then_builds_with_jobs_capped(stubs, tmp_path):
    stubs.add("cmake", 'case "$1" in --build) exit 1;; esac')
    build = tmp_path / "build-release"
    result = stubs.run("demo", "--lines", "2", DEMO_BUILD_DIR=str(build), JOBS="2")
    assert result.returncode == 1 and "demo: the build failed" in result.stderr
    calls = stubs.calls()
    assert calls[0].startswith("dpkg-query ")
    assert calls[-1] == f"cmake --build {build} -j 2"


def test_scripts_test_names_the_stage_that_failed_and_ends_with_its_status(stubs, tmp_path):
    stubs.add("ctest", "exit 8")
    build = tmp_path / "build"
    result = stubs.run("test", BUILD_DIR=str(build), JOBS="2")
    assert result.returncode == 8
    assert result.stdout.splitlines()[-1] == "scripts/test: FAILED at GoogleTest and pytest (ctest) (exit 8)"
    assert f"cmake --build {build} -j 2" in stubs.calls()
    assert stubs.calls()[-1] == f"ctest --test-dir {build} --output-on-failure --no-tests=error -j 2"


def checkout_without_fuzz_targets(tmp_path):
    root = tmp_path / "checkout"
    (root / "fuzz" / "corpus").mkdir(parents=True)
    (root / "scripts").mkdir()
    shutil.copy(SOURCE / "scripts" / "fuzz", root / "scripts")
    return root


# ctest is the real one, on a build folder without tests; the GoogleTest binaries there have
# every test filtered out.
@pytest.mark.parametrize("script, says", [
    ("test", "scripts/test: FAILED at GoogleTest and pytest (ctest) (exit 8)"),
    ("asan", "a test that fails under the sanitizers), or none ran"),
    ("tsan", "ran no test"),
    ("fuzz", "fuzz: no fuzz target"),
])
def test_a_stage_that_runs_no_test_fails(stubs, tmp_path, script, says):
    build = tmp_path / "build"
    (build / "bin").mkdir(parents=True)
    for unit in (SOURCE / "tests" / "unit").iterdir():
        binary = build / "bin" / f"test_{unit.name}"
        binary.write_text("#!/bin/sh\necho '[==========] 0 tests from 0 test suites ran. (0 ms total)'\n")
        binary.chmod(0o755)
    root = checkout_without_fuzz_targets(tmp_path) if script == "fuzz" else SOURCE
    folders = {name: str(build) for name in ("BUILD_DIR", "ASAN_BUILD_DIR", "TSAN_BUILD_DIR", "FUZZ_BUILD_DIR")}
    result = stubs.run(script, root=root, **folders)
    assert result.returncode != 0
    assert says in result.stdout + result.stderr
    assert "all stages passed" not in result.stdout


def test_a_configure_with_nothing_changed_leaves_nothing_to_compile(tmp_path):
    build = tmp_path / "build"
    configure = ["cmake", "-S", str(SOURCE), "-B", str(build), "-G", "Ninja", "-DBUILD_TESTING=OFF"]
    # The file that holds the revision texts, and one that does not.
    objects = ["src/CMakeFiles/flashcore.dir/siblings/wexley.cpp.o", "src/CMakeFiles/flashcore.dir/siblings/gannick.cpp.o"]

    def run(*command):
        return subprocess.run(command, capture_output=True, text=True, check=True, env=ENV, timeout=300).stdout

    def compiled():
        return [line.rsplit(" ", 1)[-1] for line in run("ninja", "-C", str(build), *objects).splitlines()
                if "Building CXX object" in line]

    run(*configure)
    assert sorted(compiled()) == sorted(objects)
    time.sleep(1.1)  # a build time taken at every configure would differ by now
    run(*configure)
    assert compiled() == []
    # A revision this build folder has not seen: only the file that holds the texts compiles.
    run(*configure, "-UFLASHTOOL_TIMED_REVISION")
    assert compiled() == [objects[0]]

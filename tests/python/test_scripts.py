"""The project's scripts as a newcomer meets them: a configure with nothing changed leaves
nothing to compile."""
import os
import pathlib
import subprocess
import time

import pytest

SOURCE = pathlib.Path(os.environ.get("FLASHTOOL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
# The sanitizer run preloads its runtime into the interpreter; the programs started here are
# not built with it.
ENV = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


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

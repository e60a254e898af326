import atexit
import os
import shutil
import sys
import tempfile

# The modules are built into the build tree's python/ folder; ctest puts it on PYTHONPATH,
# and a developer running pytest by hand can point FLASHTOOL_BUILD_DIR at a build.
build = os.environ.get("FLASHTOOL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
sys.path.insert(0, os.path.join(build, "python"))
sys.path.insert(0, os.path.join(build, "tests", "python"))  # test-only helper modules

# The tool folder (where a load writes cfg.digest and looks for config.ini) is a fresh
# folder for the run, never the build's module folder; set before any module is imported,
# and inherited by the command-line runs.
if not os.environ.get("FLASHTOOL_TOOL_DIR"):
    _tool_dir = tempfile.mkdtemp(prefix="flashtool-")
    atexit.register(shutil.rmtree, _tool_dir, ignore_errors=True)
    os.environ["FLASHTOOL_TOOL_DIR"] = _tool_dir

import os
import sys

# The modules are built into the build tree's python/ folder; ctest puts it on PYTHONPATH,
# and a developer running pytest by hand can point FLASHTOOL_BUILD_DIR at a build.
build = os.environ.get("FLASHTOOL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
sys.path.insert(0, os.path.join(build, "python"))
sys.path.insert(0, os.path.join(build, "tests", "python"))  # test-only helper modules

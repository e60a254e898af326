#pragma once
// The command entry point over the front end's parts, with scripted lines made on first use
// and a two-line configuration loaded by the test.
#include <gtest/gtest.h>

#include "frontend/dispatch.h"
#include "frontend_fixture.h"

namespace flash::frontend::testing {

class DispatchFixture : public FrontEndFixture {
 protected:
  DispatchFixture() : dispatch_(registry_, images_, params_, locks_) {
    registry_.SetLineFactory([](int64_t id) { return std::make_shared<ScriptedLine>(id); });
  }

  // A configuration of two lines whose images exist; loaded through the entry point.
  void LoadTwoLines(const std::string& extra = "") {
    Write("ag.bin", "agent");
    Write("bl.bin", "bootloader");
    Write("sys.bin", "system");
    UseConfig("[config]\nlinenum = 2\nline_0_com = /dev/ttyUSB0\nline_1_com = /dev/ttyUSB1\n"
              "[agentboot]\nagpath = " + Path("ag.bin") + "\n"
              "[bootloader]\nblpath = " + Path("bl.bin") + "\nburnaddr = 0x1000\n"
              "[system]\nsyspath = " + Path("sys.bin") + "\nburnaddr = 0x20000\n" + extra);
    CmdArgs cmdargs;
    ASSERT_EQ(Run("loadpara", cmdargs), 0);
  }

  int64_t Run(const std::string& cmd, CmdArgs& cmdargs) {
    reply_ = {};
    return dispatch_.do_main(cmd, cmdargs, reply_);
  }
  std::shared_ptr<ScriptedLine> Line(int64_t id) {
    return std::static_pointer_cast<ScriptedLine>(registry_.GetLineById(id));
  }
  bool HasLine(int64_t id) {
    std::lock_guard lock(registry_.tPLLock);
    return registry_.IsLineExist(id) == 1;
  }

  Dispatcher dispatch_;
  CommandReply reply_;
};

}  // namespace flash::frontend::testing

// Memory reads and flash block reads through the simulated agent, and their read-back files.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "agent_fixture.h"
#include "agentcmd/lpc_constants.h"
#include "agentcmd/readback_files.h"
#include "common/format.h"
#include "common/tarvel.h"
#include "support/pty.h"

namespace flash::testing {
namespace {

namespace fs = std::filesystem;
using agentcmd::LpcFlhBlkRead;
using agentcmd::LpcMemRead;

class MemoryRead : public AgentTest {
 protected:
  MemoryRead() { args.memrbf = "memrbf"; }
};

TEST_F(MemoryRead, FileHoldsExactlyTheChipsBytes) {
  struct Case {
    int64_t len;
    std::vector<uint32_t> steps;
  };
  const uint32_t addr = 0x2000;
  agent.chip.WriteMemory(addr + 100, ToBytes("written before"));
  for (const auto& c : {Case{0, {}}, Case{1, {1}}, Case{240, {240}}, Case{241, {240, 1}}, Case{480, {240, 240}}}) {
    SCOPED_TRACE(c.len);
    agent.commands.received.clear();
    args.memaddr = addr;
    args.memlen = c.len;
    ASSERT_EQ(manager.LPCMemRd(args), 0);
    std::vector<uint32_t> steps;
    for (const auto& cmd : Received(LpcMemRead)) steps.push_back(ReadLe32(cmd.Data, 0));
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(FileBytes(Format("Thread1_memrbf_0x2000_%s.bin", HexName(c.len).c_str())),
              *agent.chip.ReadMemory(addr, size_t(c.len)));
  }
}

// Refused before the read-back file is made: the host's earlier dump of that name stays as it
// was, and no other file appears.
TEST_F(MemoryRead, ARangeThatNoMemoryHoldsIsRefusedBeforeTheFirstRead) {
  struct Case {
    int64_t addr, len;
    const char* logged;
  };
  const Case cases[] = {
      {0x100000 - 240, 480, "Read error, invalid mem addr:0xfff10, mem len:0x1e0."},
      {0x2000, int64_t(1) << 40, "Read error, invalid mem addr:0x2000, mem len:0x10000000000."},
      {0x2000, -1, "Read error, invalid mem addr:0x2000, mem len:0x-1."},
      {0xFF000000, -16, "Read error, invalid mem addr:0xff000000, mem len:0x-10."},
  };
  WriteFile("dump.bin", ToBytes("earlier dump"));
  for (const std::string memrbf : {"memrbf", "dump.bin"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(memrbf + ": " + c.logged);
      logs.Clear();
      args.memrbf = memrbf;
      args.memaddr = c.addr;
      args.memlen = c.len;
      EXPECT_EQ(manager.LPCMemRd(args), tarvel::CmdParaError);
      EXPECT_TRUE(logs.Contains(c.logged));
      EXPECT_TRUE(Received(LpcMemRead).empty());
      EXPECT_EQ(FileBytes("dump.bin"), ToBytes("earlier dump"));
      EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
    }
  }
}

TEST_F(MemoryRead, AnAnswerOfAnotherLengthIsRefusedAndNeverAppended) {
  for (const size_t answered : {200u, 250u}) {
    SCOPED_TRACE(answered);
    agent.faults.Clear();
    agent.faults.At(LpcMemRead, 2, Fault::Data(Bytes(answered, 0xEE)));
    args.memaddr = 0x3000;
    args.memlen = 720;
    EXPECT_EQ(manager.LPCMemRd(args), tarvel::RspDataLenErr);
    EXPECT_EQ(agent.faults.Tries(LpcMemRead), 2);
    // The file stays aligned: only the whole first step is in it.
    EXPECT_EQ(FileBytes("Thread1_memrbf_0x3000_0x2d0.bin"), *agent.chip.ReadMemory(0x3000, 240));
  }
}

TEST_F(MemoryRead, ATestAddressWritesOnlyItsOwnFile) {
  for (const std::string memrbf : {"memrbf", "", "dump.bin"}) {
    SCOPED_TRACE(memrbf);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    logs.Clear();
    args.memrbf = memrbf;
    args.memaddr = 0xFF000000;
    args.memlen = 0x200;
    EXPECT_EQ(manager.LPCMemRd(args), 0);
    const std::string name = "1" + memrbf + "_0xff000000_0x200.bin";
    EXPECT_EQ(FileBytes(name), *agent.chip.ReadMemory(0xFF000000, 255));
    // Nothing else: no empty file of the plain read beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
    EXPECT_EQ(logs.Texts("Thread1")[0], "Read start, mem addr:0xff000000, mem len:0x200 ");
  }
}

TEST_F(MemoryRead, FastLinksHandFlashRangesToTheBlockRead) {
  args.memaddr = tarvel::APFlashBaseAddr;
  args.memlen = 0x100;
  args.flhstep64k = 1;
  args.agbaud = 115200;
  EXPECT_EQ(manager.LPCMemRd(args), 0);
  EXPECT_TRUE(logs.Contains("FlhBlk64KRead not allowed as agbuad(115200) too slow, pass to normal read "));
  EXPECT_EQ(Received(LpcFlhBlkRead).size(), 0u);
  args.agbaud = 921600;
  EXPECT_EQ(manager.LPCMemRd(args), 0);
  EXPECT_EQ(Received(LpcFlhBlkRead).size(), 1u);
}

// The read-back file is replaced whole: a reader of the old file (here a second name for it)
// never sees it emptied or half written.
TEST_F(MemoryRead, TheReadBackReplacesTheOldFile) {
  WriteFile("dump.bin", ToBytes("old"));
  fs::create_hard_link("dump.bin", "seen.bin");
  args.memrbf = "dump.bin";
  args.memaddr = 0x3000;
  args.memlen = 0x100;
  EXPECT_EQ(manager.LPCMemRd(args), 0);
  EXPECT_EQ(FileBytes("dump.bin"), *agent.chip.ReadMemory(0x3000, 0x100));
  EXPECT_EQ(FileBytes("seen.bin"), ToBytes("old"));
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
}

TEST_F(MemoryRead, MissingFolderIsFileNotExistWithNothingSent) {
  args.memrbf = "missing/dump.bin";
  args.memaddr = 0x1000;
  args.memlen = 16;
  EXPECT_EQ(manager.LPCMemRd(args), tarvel::FileNotExistErr);
  EXPECT_TRUE(port->Writes().empty());
}

// A terminal is another line's port (here a pty), named itself or through a link: never a
// read-back file, the link stays, and nothing is asked of the agent for it.
TEST_F(MemoryRead, ATerminalIsNoReadBackFile) {
  Pty pty;
  fs::create_symlink(pty.slave(), "port");
  const std::pair<std::string, std::string> cases[] = {
      {pty.slave(), pty.slave() + ": it is a terminal, which is never written"},
      {"port", "port: it is a symbolic link to " + pty.slave() + ": it is a terminal, which is never written"},
  };
  for (const auto& [memrbf, logged] : cases) {
    SCOPED_TRACE(memrbf);
    logs.Clear();
    args.memrbf = memrbf;
    args.memaddr = 0x1000;
    args.memlen = 16;
    EXPECT_EQ(manager.LPCMemRd(args), tarvel::FileNotExistErr);
    EXPECT_TRUE(port->Writes().empty());
    EXPECT_TRUE(pty.Quiet());
    const auto texts = logs.Texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
      return text.find(logged) != std::string::npos;
    })) << ::testing::PrintToString(texts);
  }
  EXPECT_EQ(fs::read_symlink("port"), pty.slave());
}

class FlashBlockRead : public AgentTest {
 protected:
  FlashBlockRead() {
    args.memrbf = "memrbf";
    args.flhstep64k = 1;
    args.agbaud = 921600;
  }
};

TEST_F(FlashBlockRead, ReadsWholeBlocksOfEitherFlash) {
  struct Case {
    const char* name;
    uint32_t base;
    uint32_t offset;
    int64_t len;
    int storage;
    size_t blocks;
  };
  const auto windows = tarvel::CurrentFlashWindows();
  const Case cases[] = {
      {"AP, one block", windows.APFlashBaseAddr, 0, 0x10000, tarvel::StorIdApFlash, 1},
      {"AP, two blocks", windows.APFlashBaseAddr, 0x10000, 0x10001, tarvel::StorIdApFlash, 2},
      {"CP, one block", windows.CPFlashBaseAddr, 0x20000, 0x8000, tarvel::StorIdCpFlash, 1},
      {"CP, two blocks", windows.CPFlashBaseAddr, 0, 0x20000, tarvel::StorIdCpFlash, 2},
      {"end of the AP window", windows.APFlashBaseAddr, windows.APFlashMaxSize, 0, tarvel::StorIdApFlash, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent.commands.received.clear();
    args.memaddr = c.base + c.offset;
    args.memlen = c.len;
    ASSERT_EQ(manager.LPCMemRd(args), 0);
    const auto blocks = Received(LpcFlhBlkRead);
    ASSERT_EQ(blocks.size(), c.blocks);
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(ReadLe32(blocks[i].Data, 4), c.offset + 0x10000 * i);
      EXPECT_EQ(blocks[i].Data[9], c.storage);
    }
    const SimFlash* flash = agent.chip.FlashById(c.storage);
    EXPECT_EQ(FileBytes("Thread1_memrbf_" + HexName(c.offset) + "_" + HexName(c.len) + ".bin"),
              flash->Read(c.offset, 0x10000 * c.blocks));
  }
  EXPECT_TRUE(logs.Contains("FlhBlk64KRead success, mem addr:0x0, mem len:0x10000 "));
}

TEST_F(FlashBlockRead, RangesOutsideBothWindowsAreRefusedWithoutAFile) {
  const auto windows = tarvel::CurrentFlashWindows();
  for (const int64_t addr : {int64_t(0x1000), int64_t(windows.APFlashBaseAddr + windows.APFlashMaxSize - 0x100)}) {
    args.memaddr = addr;
    args.memlen = 0x200;
    EXPECT_EQ(manager.LPCMemRd(args), tarvel::ParameterError);
  }
  EXPECT_TRUE(fs::is_empty("."));
  EXPECT_TRUE(port->Writes().empty());
}

// A window grown at run time up to a memory hole: the second block lies in the hole, although
// the read's start is fine. The range is refused before the first block and before the file is
// made, so the host's earlier dump stays as it was.
TEST_F(FlashBlockRead, ARangeThatRunsIntoAHoleIsRefusedBeforeTheFirstBlock) {
  const auto windows = tarvel::CurrentFlashWindows();
  const int64_t hole = 0x20000000;
  ASSERT_NE(tarvel::ConstUpdateFromCfg(hole + 0x10000 - windows.APFlashBaseAddr, windows.CPFlashMaxSize), 0);
  agent.chip = SimChip();  // a chip with the grown window
  const std::string dump = "Thread1_memrbf_" + HexName(hole - 0x10000 - windows.APFlashBaseAddr) + "_0x20000.bin";
  WriteFile(dump, ToBytes("earlier dump"));
  args.memaddr = hole - 0x10000;
  args.memlen = 0x20000;
  const int result = manager.LPCMemRd(args);
  tarvel::ConstUpdateFromCfg(windows.APFlashMaxSize, windows.CPFlashMaxSize);
  EXPECT_EQ(result, tarvel::CmdParaError);
  EXPECT_TRUE(logs.Contains(Format("FlhBlk64KRead error, invalid mem addr:0x%x, mem len:0x20000.",
                                   uint32_t(hole - 0x10000 - windows.APFlashBaseAddr))));
  EXPECT_TRUE(Received(LpcFlhBlkRead).empty());
  EXPECT_EQ(FileBytes(dump), ToBytes("earlier dump"));
}

// An answer with a status that is neither success nor refusal passes the answer checks with
// whatever length it carries: such a block is refused, the file keeps the whole blocks before.
TEST_F(FlashBlockRead, ABlockOfAnotherLengthEndsTheReadAndKeepsTheFileAligned) {
  const auto windows = tarvel::CurrentFlashWindows();
  Fault odd = Fault::Status(2);
  odd.data = Bytes(agentcmd::FlhBlkRdRspFakeLen, 0xAB);  // what the length byte 0xFA then announces
  agent.faults.At(LpcFlhBlkRead, 2, odd);
  args.memaddr = windows.APFlashBaseAddr;
  args.memlen = 0x30000;
  EXPECT_EQ(manager.LPCMemRd(args), tarvel::RspDataLenErr);
  EXPECT_TRUE(logs.Contains("FlhBlk64KRead error, mem addr:0x10000, mem len:0x10000, rsp data len:0xfa."));
  EXPECT_EQ(Received(LpcFlhBlkRead).size(), 2u);
  EXPECT_EQ(FileBytes("Thread1_memrbf_0x0_0x30000.bin"), agent.chip.FlashById(tarvel::StorIdApFlash)->Read(0, 0x10000));
}

}  // namespace
}  // namespace flash::testing

// Memory write through the simulated agent: the bytes read back equal what was written.
#include <vector>

#include "agent_fixture.h"
#include "agentcmd/lpc_constants.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

using agentcmd::LpcMemWrite;

// Fixture over AgentTest whose Steps() lists the writes the simulated agent received, so a case
// can check how a write was split into chunks.
class MemoryWrite : public AgentTest {
 protected:
  // The LpcMemWrite payload holds the length at byte 0 and the address at byte 4. Each pair is
  // therefore built as (ReadLe32 at 4, ReadLe32 at 0), so it reads as (address, length), the same
  // order as each case's expected steps.
  std::vector<std::pair<uint32_t, uint32_t>> Steps() const {
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    for (const auto& cmd : Received(LpcMemWrite)) steps.emplace_back(ReadLe32(cmd.Data, 4), ReadLe32(cmd.Data, 0));
    return steps;
  }
};

// Writes go out in chunks of at most 128 bytes, each starting where the last one ended. For
// example, 300 bytes at 0x6000 become 128 at 0x6000, 128 at 0x6080 and the remaining 44 at 0x6100.
TEST_F(MemoryWrite, GivenBytesAndFileContentLandInTheChip) {
  const Bytes given = PatternBytes(0x777, 129);
  const Bytes from_file = PatternBytes(0x999, 300);
  WriteFile("source.bin", from_file);
  struct Case {
    const char* name;
    std::optional<std::string> memwrf;
    uint32_t addr;
    // This is a reference to `given` or `from_file`, which both outlive the `cases` array.
    const Bytes& data;
    std::vector<std::pair<uint32_t, uint32_t>> steps;
  };
  const Case cases[] = {
      {"129 given bytes", std::nullopt, 0x5000, given, {{0x5000, 128}, {0x5080, 1}}},
      {"empty file name, given bytes", "", 0x5400, given, {{0x5400, 128}, {0x5480, 1}}},
      {"300 bytes from a file", "source.bin", 0x6000, from_file, {{0x6000, 128}, {0x6080, 128}, {0x6100, 44}}},
      {"a test address", std::nullopt, 0xFF000000, given, {{0xFF000000, 128}, {0xFF000080, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the received commands means Steps() sees only this case's commands, not those of
    // earlier iterations.
    agent.commands.received.clear();
    args.memaddr = c.addr;
    args.memwrf = c.memwrf;
    // `wrdata` is always `given`. The file case still reads back `from_file`, so a named file
    // takes priority over `wrdata`, while an empty name ("") falls back to `given`.
    args.wrdata = given;
    ASSERT_EQ(manager.LPCMemWr(args), 0);
    EXPECT_EQ(Steps(), c.steps);
    EXPECT_EQ(*agent.chip.ReadMemory(c.addr, c.data.size()), c.data);
  }
  // With no file name, the start log reads "file = None".
  EXPECT_TRUE(logs.Contains("Write start, mem addr:0x5000, file = None."));
  EXPECT_TRUE(logs.Contains("Write start, mem addr:0x6000, data source from file source.bin:"));
}

// Each refused case returns its error code before anything reaches the port. A bad address gives
// CmdParaError, and both a missing file and a folder give FileNotExistErr.
TEST_F(MemoryWrite, RefusalsSendNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> memwrf;
    uint32_t addr;
    int result;
  };
  std::filesystem::create_directory("folder");
  const Case cases[] = {
      {"a memory hole", std::nullopt, 0x100000, tarvel::CmdParaError},
      {"a missing file", "missing.bin", 0x5000, tarvel::FileNotExistErr},
      {"a folder in place of the file", "folder", 0x5000, tarvel::FileNotExistErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    args.memaddr = c.addr;
    args.memwrf = c.memwrf;
    args.wrdata = Bytes(16, 0xAB);
    EXPECT_EQ(manager.LPCMemWr(args), c.result);
    EXPECT_TRUE(port->Writes().empty());
  }
  // The logged length 0x10 is the 16 bytes of `wrdata`.
  EXPECT_TRUE(logs.Contains("Write error, invalid mem addr:0x100000, mem len:0x10."));
}

// An empty write still succeeds with 0 and logs length 0x0, but sends no command.
TEST_F(MemoryWrite, NothingToWriteSendsNothing) {
  args.memaddr = 0x5000;
  args.wrdata = {};
  EXPECT_EQ(manager.LPCMemWr(args), 0);
  EXPECT_TRUE(logs.Contains("Write start, mem addr:0x5000, mem len:0x0 "));
  EXPECT_TRUE(port->Writes().empty());
}

}  // namespace
}  // namespace flash::testing

// E-fuse burn, read and listing through the simulated agent.
#include <unistd.h>

#include <filesystem>

#include "agent_fixture.h"
#include "agentcmd/lpc_constants.h"
#include "siblings/cormish.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

namespace fs = std::filesystem;
using agentcmd::LpcEFuseBurn;
using agentcmd::LpcEFuseRead;

// The manager writes the read-back as line1_efuse_rbf.bin, with the line's prefix on this name.
class EFuse : public AgentTest {
 protected:
  EFuse() {
    args.efusebin = "fuses.bin";
    args.efuserbf = "efuse_rbf.bin";
  }
  // Consecutive words from first_word go through LPCEFuseRWCell, so the record's own check is
  // valid; tests break it by flipping one byte.
  static Bytes Cell(uint32_t first_word) {
    cormish::LPCEFuseRWCell cell("Thread1");
    for (size_t i = 0; i < cell.Words.size(); ++i) cell.Words[i] = first_word + uint32_t(i);
    return cell.to_bytes();
  }
};

TEST_F(EFuse, BurnThenReadGivesBackTheSameCell) {
  const Bytes cell = Cell(0xC0DE0000);
  WriteFile("fuses.bin", cell);
  EXPECT_EQ(manager.LPCEFuseBurn(args), 0);
  // The burn sets a 10 s wait and then puts the port's 1 s back.
  EXPECT_EQ(port->Timeouts(), (std::vector<std::optional<double>>{10.0, 1.0}));
  EXPECT_EQ(agent.chip.efuse, cell);
  EXPECT_EQ(manager.LPCEFuseRead(args), 0);
  EXPECT_EQ(FileBytes("line1_efuse_rbf.bin"), cell);
  EXPECT_TRUE(logs.Contains("LPCEFuseRead  efuserbf(line1_efuse_rbf.bin) success"));
  EXPECT_EQ(manager.LPCEFuseDumpFile(args), 0);
}

TEST_F(EFuse, ReadBackNamePutsTheLineOnTheFileNameNotTheFolder) {
  fs::create_directory("sub");
  args.efuserbf = "sub/x.bin";
  EXPECT_EQ(manager.LPCEFuseRead(args), 0);
  // The prefix goes on the file name: sub/x.bin becomes sub/line1_x.bin, and no line1_sub folder
  // is made.
  EXPECT_EQ(FileBytes("sub/line1_x.bin"), agent.chip.efuse);
  EXPECT_FALSE(fs::exists("line1_sub"));
}

// Whoever can write to the folder cannot steer the read-back elsewhere by placing a link under
// a name the writer might use, such as the file's name with the process id.
TEST_F(EFuse, ReadBackIsNeverWrittenThroughANamePlacedBeside) {
  WriteFile("victim.bin", ToBytes("keep"));
  fs::create_symlink("victim.bin", "line1_efuse_rbf.bin." + std::to_string(getpid()) + ".tmp");
  EXPECT_EQ(manager.LPCEFuseRead(args), 0);
  EXPECT_EQ(FileBytes("victim.bin"), ToBytes("keep"));
  EXPECT_EQ(FileBytes("line1_efuse_rbf.bin"), agent.chip.efuse);
}

TEST_F(EFuse, MalformedFileIsRefusedWithNothingSentAndTheOldReadBackIntact) {
  const Bytes old = Cell(1);
  WriteFile("line1_efuse_rbf.bin", old);
  Bytes broken = Cell(2);
  broken[10] ^= 0xFF;  // the record's check no longer matches
  WriteFile("fuses.bin", broken);
  EXPECT_EQ(manager.LPCEFuseBurn(args), tarvel::FileCheckErr);
  EXPECT_EQ(manager.LPCEFuseDumpFile(args), tarvel::FileCheckErr);
  EXPECT_TRUE(logs.Contains("LPCEFuseBurn EFuseBurnCell get data failed from efusebin(fuses.bin). "));
  EXPECT_TRUE(port->Writes().empty());
  // Refused before the wait is raised, so the port's timeout is never changed.
  EXPECT_EQ(port->timeout(), 1.0);
  EXPECT_EQ(FileBytes("line1_efuse_rbf.bin"), old);
}

TEST_F(EFuse, MissingFileIsFileNotExistWithNothingSent) {
  args.efusebin = "none.bin";
  EXPECT_EQ(manager.LPCEFuseBurn(args), tarvel::FileNotExistErr);
  EXPECT_EQ(manager.LPCEFuseDumpFile(args), tarvel::FileNotExistErr);
  EXPECT_TRUE(logs.Contains("LPCEFuseBurn  efusebin(none.bin) does not exist, burn fail. "));
  EXPECT_TRUE(logs.Contains("LPCEFuseBurnDumpFile efusebin(none.bin) does not exist, dump fail. "));
  EXPECT_TRUE(port->Writes().empty());
  EXPECT_EQ(port->timeout(), 1.0);
}

TEST_F(EFuse, BadReadAnswersNeverTouchTheLastGoodFile) {
  const Bytes old = Cell(3);
  WriteFile("line1_efuse_rbf.bin", old);
  Bytes damaged = agent.chip.efuse;
  damaged[5] ^= 0x01;
  // Every read answer is a damaged copy of the chip's record, so the retries run out with
  // MsgMaxCntErr and the last good file stays.
  agent.faults.Always(LpcEFuseRead, Fault::Data(damaged));
  EXPECT_EQ(manager.LPCEFuseRead(args), tarvel::MsgMaxCntErr);
  EXPECT_EQ(FileBytes("line1_efuse_rbf.bin"), old);
  agent.faults.Clear();
  agent.faults.Always(LpcEFuseBurn, Fault::Silence());
  WriteFile("fuses.bin", Cell(4));
  // A burn that is never answered ends in a timeout and still puts the 1 s wait back.
  EXPECT_EQ(manager.LPCEFuseBurn(args), tarvel::UartReadWriteTimeOutErr);
  EXPECT_EQ(port->timeout(), 1.0);
}

}  // namespace
}  // namespace flash::testing

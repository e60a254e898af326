// What the board's agent burns: each image downloaded after a burn-one trigger lands in the
// flash the trigger named, at its burn address, and the burn status tells how it went. Driven
// by the line's own download and agent command managers, as a burn does.
#include <gtest/gtest.h>

#include "agentcmd/lpc_constants.h"
#include "agentcmd/lpc_manage.h"
#include "agentcmd/payload_cells.h"
#include "download/dld_manage.h"
#include "download/download_constants.h"
#include "image/image_ids.h"
#include "common/tarvel.h"
#include "sim/flash_board.h"
#include "support/fake_line.h"
#include "support/temp_dir.h"
#include "support/test_images.h"
#include "support/virtual_timing.h"

namespace flash::testing {
namespace {

using flash::CPBIDENTIFIER;
using download::DKBIDENTIFIER;
using download::OBMIDENTIFIER;

// The board starts in Agent mode behind a fake serial port. The download and agent command
// managers share one FakeLine, and args.ser is set to the port, so LPC commands travel over the
// same port as the downloads.
class FlashBurn : public ::testing::Test {
 protected:
  FlashBurn() {
    port->SetPeer(&board);
    port->open();
    port->set_timeout(1.0);
    args.ser = port;
    // Silences stderr for the test, and the destructor turns it back on.
    pelisk::SetStderrOutput(false);
  }
  ~FlashBurn() override {
    port->SetPeer(nullptr);
    pelisk::SetStderrOutput(true);
  }

  // The per-image steps of a burn: trigger, pre-sync, transfer, burn status.
  int64_t Burn(const std::shared_ptr<ImageInfo>& image, uint32_t trigger_id, uint32_t sent_id, int storage = 0) {
    args.imgid = trigger_id;
    agentcmd::LPCOptPara option;
    option.SetOptStorage(storage);
    if (lpc.LPCBurnOneExtTrig(args, option) != 0) return -1;
    if (dld.DLDPreSync(*port) != 0) return -2;
    if (dld.TryDownloadForm(*port, image, sent_id) != 0) return -3;
    return lpc.LPCGetBurnStat(args);
  }
  // Reads the chip's flash directly by storage id, bypassing the protocol.
  Bytes Flash(int storage, uint32_t offset, size_t size) { return board.chip().FlashById(storage)->Read(offset, size); }

  ScopedVirtualTiming timing;
  FlashBoard board{BoardMode::Agent};
  std::shared_ptr<FakeSerialPort> port = std::make_shared<FakeSerialPort>();
  FakeLine line{"Thread1", 0};
  download::DLDManage dld{line};
  agentcmd::LPCManage lpc{line};
  TestImages images;
  Args args;
};

TEST_F(FlashBurn, EachImageLandsInItsFlashAtItsBurnAddress) {
  // A CP burn address is linear: cp_base + 0x4000 must land at offset 0x4000 of the CP flash.
  const uint32_t cp_base = tarvel::CurrentFlashWindows().CPFlashBaseAddr;
  struct Case {
    const char* name;
    const char* type;
    uint32_t id;
    size_t size;
    TestImages::Options options;
    int storage;       // of the trigger (0: plain)
    int flash;         // where the body must land
    uint32_t offset;   // and at which offset
  };
  const Case cases[] = {
      {"bootloader, AP offset", "bootloader", OBMIDENTIFIER, 3000, TestImages::Options().BurnAddr(0), 0,
       tarvel::StorIdApFlash, 0},
      {"system over 64 KiB with a dribble part", "system", DKBIDENTIFIER, 70000,
       TestImages::Options().Dribble(0x21000), 0, tarvel::StorIdApFlash, 0x21000},
      {"CP system, linear CP address", "cp_system", CPBIDENTIFIER, 5000,
       TestImages::Options().BurnAddr(cp_base + 0x4000), tarvel::StorIdCpFlash, tarvel::StorIdCpFlash, 0x4000},
      {"CP system into the AP flash", "cp_system", CPBIDENTIFIER, 5000, TestImages::Options().BurnAddr(0x300000), 0,
       tarvel::StorIdApFlash, 0x300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes body = PatternBytes(c.size, uint8_t(c.id));
    // Copies the case's options and adds the id, so the header announces c.id.
    auto image = images.Loaded(c.type, body, TestImages::Options(c.options).Id(c.id));
    ASSERT_EQ(Burn(image, c.id, c.id, c.storage), 0);
    // Compares against the body file, which holds the bytes actually sent.
    EXPECT_EQ(Flash(c.flash, c.offset, c.size), ReadFileBytes(image->bodypath()));
    const auto& burnt = board.chip().burnt.back();
    EXPECT_EQ(burnt.image_id, c.id);
    EXPECT_EQ(burnt.storage_id, c.flash);
    EXPECT_EQ(burnt.offset, c.offset);
    EXPECT_EQ(burnt.size, c.size);
    EXPECT_TRUE(burnt.programmed);
  }
  // The bootloader at offset 0 was not touched by the later burns.
  EXPECT_EQ(Flash(tarvel::StorIdApFlash, 0, 3000), PatternBytes(3000, uint8_t(OBMIDENTIFIER)));
  // Each burn adds one record, so four cases give four records.
  EXPECT_EQ(board.chip().burnt.size(), 4u);
}

TEST_F(FlashBurn, BurnsThatGoWrongReportTheirStatusAndLeaveTheFlash) {
  const uint32_t ap_size = tarvel::CurrentFlashWindows().APFlashMaxSize;
  struct Case {
    const char* name;
    uint32_t trigger_id;
    uint32_t burn_address;
    int storage;
    uint32_t status;
  };
  // The cases: the trigger names OBM but DKB is sent; a 1000-byte body is placed 100 bytes before
  // the end of the flash; storage 7 names no flash. Each case expects its status back and the
  // flash unchanged.
  const Case cases[] = {
      {"another image than announced", OBMIDENTIFIER, 0x1000, 0, kBurnWrongImage},
      {"past the end of the flash", DKBIDENTIFIER, ap_size - 100, 0, kBurnOutsideFlash},
      {"no such flash", DKBIDENTIFIER, 0x1000, 7, kBurnNoSuchFlash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = images.Loaded("system", PatternBytes(1000), TestImages::Options().BurnAddr(c.burn_address));
    const Bytes before = Flash(tarvel::StorIdApFlash, c.burn_address, 1000);
    // The unsigned status is widened to int64 for comparison with Burn's result.
    EXPECT_EQ(Burn(image, c.trigger_id, DKBIDENTIFIER, c.storage), int64_t(c.status));
    EXPECT_EQ(Flash(tarvel::StorIdApFlash, c.burn_address, 1000), before);
    EXPECT_FALSE(board.chip().burnt.back().programmed);
  }
}

TEST_F(FlashBurn, StatusBeforeTheImageArrivedIsAFailure) {
  args.imgid = DKBIDENTIFIER;
  // A plain trigger with no download afterwards gives kBurnNoImage and leaves no burn record.
  ASSERT_EQ(lpc.LPCBurnOneTrig(args), 0);
  EXPECT_EQ(lpc.LPCGetBurnStat(args), int64_t(kBurnNoImage));
  EXPECT_TRUE(board.chip().burnt.empty());
}

TEST_F(FlashBurn, ScriptedStatusIsReportedUnsignedAndTheImageIsBurntAnyway) {
  auto image = images.Loaded("system", PatternBytes(2000), TestImages::Options().BurnAddr(0x10000));
  // Statuses with the top bit set come back as non-negative int64 values, and the flash is
  // programmed whatever status is scripted.
  for (const uint32_t status : {0u, 1u, 7u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(status);
    board.chip().burn_status[DKBIDENTIFIER] = status;
    EXPECT_EQ(Burn(image, DKBIDENTIFIER, DKBIDENTIFIER), int64_t(status));
    EXPECT_EQ(Flash(tarvel::StorIdApFlash, 0x10000, 2000), PatternBytes(2000));
  }
}

TEST_F(FlashBurn, AnImageWithoutTriggerIsReceivedButNotBurnt) {
  auto image = images.Loaded("system", PatternBytes(2000), TestImages::Options().BurnAddr(0x10000));
  const Bytes before = Flash(tarvel::StorIdApFlash, 0x10000, 2000);
  ASSERT_EQ(dld.DLDPreSync(*port), 0);
  ASSERT_EQ(dld.TryDownloadForm(*port, image, DKBIDENTIFIER), 0);
  EXPECT_EQ(board.agent.Images().size(), 1u);
  EXPECT_TRUE(board.chip().burnt.empty());
  EXPECT_EQ(Flash(tarvel::StorIdApFlash, 0x10000, 2000), before);
}

TEST_F(FlashBurn, AResetMidTransferLeavesNothingOfTheAgentForTheNextBurn) {
  auto image = images.Loaded("system", PatternBytes(70000), TestImages::Options().BurnAddr(0x10000));
  board.InterruptAtWrite(12);  // Ctrl-C while the body is on its way
  // The interrupted write makes the transfer step fail, so Burn returns -3, and the agent keeps an
  // incomplete image.
  EXPECT_EQ(Burn(image, DKBIDENTIFIER, DKBIDENTIFIER), -3);
  ASSERT_FALSE(board.agent.Images().empty());
  ASSERT_FALSE(board.agent.Images().back().complete());

  board.Restart(BoardMode::Agent);  // the next command resets the board and loads the agent again
  EXPECT_EQ(lpc.LPCGetBurnStat(args), int64_t(kBurnNoImage));  // the old trigger went with the reset
  EXPECT_EQ(Burn(image, DKBIDENTIFIER, DKBIDENTIFIER), 0);
  // After the restart the whole 70000-byte body is burnt.
  EXPECT_EQ(Flash(tarvel::StorIdApFlash, 0x10000, 70000), PatternBytes(70000));
}

TEST_F(FlashBurn, TheChipsOwnRestartAfterASystemResetForgetsTheTrigger) {
  args.imgid = DKBIDENTIFIER;
  ASSERT_EQ(lpc.LPCBurnOneTrig(args), 0);
  // After the system reset the mode history ends with Reset then App, and the announced image has
  // been cleared.
  ASSERT_EQ(lpc.LPCSysReset(args), 0);
  const auto& history = board.ModeHistory();
  ASSERT_GE(history.size(), 2u);
  EXPECT_EQ(std::vector<BoardMode>(history.end() - 2, history.end()),
            (std::vector<BoardMode>{BoardMode::Reset, BoardMode::App}));
  EXPECT_FALSE(board.sim_agent.commands.announced_image.has_value());
}

}  // namespace
}  // namespace flash::testing

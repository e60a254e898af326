// Flash erase through the simulated agent: pieces, time-outs and the erased flash.
#include <vector>

#include "agent_fixture.h"
#include "agentcmd/lpc_constants.h"
#include "common/format.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

using agentcmd::LpcFlashErase;

// One erase command as the agent got it: its data holds the length at offset 0 and the address at
// offset 4, both little-endian.
struct Piece {
  uint32_t addr, len;
  bool operator==(const Piece&) const = default;
};

class FlashErase : public AgentTest {
 protected:
  std::vector<Piece> Pieces() const {
    std::vector<Piece> pieces;
    for (const auto& cmd : Received(LpcFlashErase)) pieces.push_back({ReadLe32(cmd.Data, 4), ReadLe32(cmd.Data, 0)});
    return pieces;
  }
  static constexpr uint32_t kAp = tarvel::APFlashBaseAddr;
};

TEST_F(FlashErase, SplitsOnSixtyFourKiBBoundariesUnlessOneEraseIsAsked) {
  struct Case {
    const char* name;
    uint32_t addr, len;
    std::optional<int64_t> erasetype;
    std::vector<Piece> pieces;
    std::vector<std::optional<double>> timeouts;  // as set, the last one the restore
  };
  const uint32_t d = 0x100;
  // With d = 0x100 and three blocks from kAp + d, the first piece runs up to kAp + 0x10000
  // (0x10000 - d bytes), two whole blocks follow and d bytes are left. Erase type 1 sends the
  // range as one piece; type 0 splits the same way but never sets the 40 s wait; a zero length
  // sends nothing when aligned and one empty piece when not.
  const Case cases[] = {
      {"d above a boundary, three blocks", kAp + d, 3 * 0x10000, std::nullopt,
       {{kAp + d, 0x10000 - d}, {kAp + 0x10000, 0x10000}, {kAp + 0x20000, 0x10000}, {kAp + 0x30000, d}},
       {2.0, 40.0, 1.0}},
      {"aligned, two blocks", kAp + 0x10000, 0x20000, std::nullopt,
       {{kAp + 0x10000, 0x10000}, {kAp + 0x20000, 0x10000}}, {2.0, 40.0, 1.0}},
      {"straddling one boundary", kAp + 0x10000 - 16, 32, std::nullopt,
       {{kAp + 0x10000 - 16, 16}, {kAp + 0x10000, 16}}, {2.0, 40.0, 1.0}},
      {"distance above the length", kAp + 0x1FFFF, 1, std::nullopt, {{kAp + 0x1FFFF, 1}}, {2.0, 40.0, 1.0}},
      {"single erase", kAp + d, 3 * 0x10000, 1, {{kAp + d, 3 * 0x10000}}, {2.0, 40.0, 1.0}},
      {"erase type 0 keeps the minimum", kAp + d, 0x10000, 0, {{kAp + d, 0x10000 - d}, {kAp + 0x10000, d}},
       {2.0, 1.0}},
      {"aligned, nothing to erase", kAp, 0, std::nullopt, {}, {2.0, 40.0, 1.0}},
      {"unaligned, nothing to erase", kAp + d, 0, std::nullopt, {{kAp + d, 0}}, {2.0, 40.0, 1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent.commands.received.clear();
    port->set_timeout(1.0);
    port->ClearRecord();
    logs.Clear();
    args.memaddr = c.addr;
    args.memlen = c.len;
    args.erasetype = c.erasetype;
    EXPECT_EQ(manager.LPCFlashErase(args), 0);
    EXPECT_EQ(Pieces(), c.pieces);
    // The timeouts as set: 2 s at the start, 40 s for the pieces, then the 1 s put back.
    EXPECT_EQ(port->Timeouts(), c.timeouts);
    EXPECT_TRUE(logs.Contains(Format("Erase OK, [0x%x, 0x%x]", c.addr, c.len)));
    // The erased range reads back as all 0xFF on the simulated AP flash.
    EXPECT_EQ(agent.chip.ApFlash().Read(c.addr - kAp, c.len), Bytes(c.len, 0xFF));
  }
  EXPECT_TRUE(logs.Contains("Erase start, set wait time to :0x2 "));
}

TEST_F(FlashErase, AFailingPieceStopsTheEraseAndRestoresTheTimeout) {
  // The second piece is refused: no third piece is sent, NACK comes back and the log names that
  // piece at kAp + 0x10000.
  agent.faults.At(LpcFlashErase, 2, Fault::Nack(0x77));
  args.memaddr = kAp + 0x100;
  args.memlen = 3 * 0x10000;
  EXPECT_EQ(manager.LPCFlashErase(args), agentcmd::NACK);
  EXPECT_EQ(agent.faults.Tries(LpcFlashErase), 2);
  EXPECT_EQ(port->timeout(), 1.0);
  EXPECT_TRUE(logs.Contains(Format("Erase fail, mem addr:0x%x, mem len:0x10000 ", kAp + 0x10000)));
  EXPECT_FALSE(logs.Contains(Format("Erase OK, [0x%x, 0x30000]", kAp + 0x100)));
}

TEST_F(FlashErase, ANegativeLengthIsRefusedWithNothingSent) {
  for (const std::optional<int64_t> erasetype : {std::optional<int64_t>(), std::optional<int64_t>(1)}) {
    SCOPED_TRACE(erasetype.value_or(-1));
    logs.Clear();
    args.memaddr = kAp + 0x100;
    // A negative length is refused with or without an erase type, and logged in signed hex as
    // 0x-100.
    args.memlen = -0x100;
    args.erasetype = erasetype;
    EXPECT_EQ(manager.LPCFlashErase(args), tarvel::CmdParaError);
    EXPECT_TRUE(logs.Contains(Format("Erase error, invalid mem addr:0x%x, mem len:0x-100.", kAp + 0x100)));
    EXPECT_TRUE(Pieces().empty());
    EXPECT_FALSE(logs.Contains("Erase OK"));
  }
}

}  // namespace
}  // namespace flash::testing

/*
 * Tests FaultScript and the download codec used by the simulated device. A rule At(key, first try,
 * fault, count) fires on numbered tries of one command, or, with kAnyCommand, on tries counted
 * across all commands. Take counts a try and returns the fault due on it, if any. ShapeAnswer
 * turns a fault into the bytes actually sent. The decoder and encoder are checked in both the
 * Bootloader and Step variants.
 */
#include <gtest/gtest.h>

#include "download/download_constants.h"
#include "sim/download_codec.h"
#include "sim/fault_script.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

TEST(FaultScript, RulesApplyToTheirTriesOfTheirCommand) {
  FaultScript script;
  // Tries 2 and 3 of command 0x20 get Nack(5); try 6 counted over all commands is silent.
  script.At(0x20, 2, Fault::Nack(5), 2).At(FaultScript::kAnyCommand, 6, Fault::Silence());
  std::vector<std::optional<uint32_t>> nacks;
  for (int i = 0; i < 4; ++i) {
    const auto fault = script.Take(0x20);
    nacks.push_back(fault ? fault->nack : std::nullopt);
  }
  EXPECT_EQ(nacks, (std::vector<std::optional<uint32_t>>{std::nullopt, 5u, 5u, std::nullopt}));
  // The four takes of 0x20 plus this one make the fifth try overall, which has no rule; the next
  // one is the sixth.
  EXPECT_FALSE(script.Take(0x21));          // the 5th command overall
  EXPECT_TRUE(script.Take(0x21)->silent);   // the 6th
  EXPECT_EQ(script.Tries(0x20), 4);
  EXPECT_EQ(script.Tries(FaultScript::kAnyCommand), 6);

  script.Always(0x21, Fault::Delay(3));
  EXPECT_EQ(script.Take(0x21)->delay, 3);
  EXPECT_EQ(script.Take(0x21)->delay, 3);
  // Clear drops both the rules and the try counts, so the take just after it counts as try 1 of
  // 0x21.
  script.Clear();
  EXPECT_FALSE(script.Take(0x21));
  EXPECT_EQ(script.Tries(0x21), 1);
}

TEST(FaultScript, WireFaultsShapeTheAnswer) {
  const Bytes answer{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ShapeAnswer(answer, std::nullopt), answer);
  EXPECT_TRUE(ShapeAnswer(answer, Fault::Silence()).empty());
  EXPECT_EQ(ShapeAnswer(answer, Fault::ShortFrame(2)), (Bytes{1, 2}));
  // ResetMarker sends a fixed four-byte marker whatever the answer was.
  EXPECT_EQ(ShapeAnswer(answer, Fault::ResetMarker()), (Bytes{0x2B, 0x02, 0xD3, 0xEE}));
}

// The device's decoder, fed by hand-built frames and in pieces.
TEST(DownloadCommandDecoder, ReassemblesAndChecksFrames) {
  using download::DownloadDataCmd;
  DownloadFrame packet{DownloadDataCmd, 3, download::CIDV, download::NCIDV, 5, {1, 2, 3, 4, 5}};
  for (auto variant : {DownloadVariant::Bootloader, DownloadVariant::Step}) {
    DownloadCommandDecoder decoder(variant);
    const Bytes frame = EncodeCommand(packet, variant);
    // Nine bytes never complete a frame in either variant, so the decoder waits for the rest.
    EXPECT_TRUE(decoder.Push(ByteView(frame).first(9)).empty());
    auto decoded = decoder.Push(ByteView(frame).subspan(9));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].error, 0);
    EXPECT_EQ(decoded[0].frame.data, packet.data);

    Bytes bad_sum = frame;
    bad_sum.back() ^= 1;
    // Each refused frame is discarded whole, which leaves the buffer empty.
    EXPECT_EQ(decoder.Push(bad_sum).at(0).error, tarvel::CrcCheckError);
    DownloadFrame bad_ids = packet;
    bad_ids.ncid = 0x33;
    EXPECT_EQ(decoder.Push(EncodeCommand(bad_ids, variant)).at(0).error, tarvel::CommandIDError);
    EXPECT_EQ(decoder.Buffered(), 0u);
  }
}

TEST(DownloadAnswers, SequenceAndRefusal) {
  DownloadFrame packet{download::DownloadDataCmd, 0xFF, download::CIDV, download::NCIDV, 0, {}};
  // A data packet's answer does not repeat the command's sequence (0xFF is answered as 0x00),
  // while a version request's 7 is answered as 7.
  EXPECT_EQ(Ack(packet).sequence, 0x00);
  DownloadFrame version{download::GetVersionCmd, 7, download::CIDV, download::NCIDV, 0, {}};
  EXPECT_EQ(Ack(version).sequence, 7);
  const DownloadAnswer refusal = Nack(version, 5);
  // The Bootloader refusal is 10 bytes, with status 1, length 4 and code 5 as little-endian. The
  // Step variant adds four bytes, for 14 in total.
  EXPECT_EQ(EncodeAnswer(refusal, DownloadVariant::Bootloader),
            (Bytes{0x20, 7, download::CIDV, download::NCIDV, 1, 4, 5, 0, 0, 0}));
  EXPECT_EQ(EncodeAnswer(refusal, DownloadVariant::Step).size(), 14u);
}

}  // namespace
}  // namespace flash::testing

// Image download to the simulated agent: head, dribble part and 64 KiB parts.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "download/download_constants.h"
#include "sim_line.h"
#include "support/log_capture.h"
#include "support/test_images.h"
#include "support/row_names.h"

namespace flash::download {
namespace {

using testing::BoardMode;
using testing::PatternBytes;
using testing::DownloadSide;
using testing::Fault;
using testing::LogCapture;
using testing::SimLine;
using testing::TestImages;

// Head length of the test images. The logged size 65809 for a 65537-byte body is 65537 + 272.
constexpr int64_t kHead = 272;

// One image size and the body transfers and sleeps its download should produce.
struct SizeRow {
  const char* name;
  size_t body;
  TestImages::Options options;
  std::vector<size_t> parts;  // body transfer sizes
  // Virtual sleeps in order: one 0.15 per body part, with a 0.5 first when the dribble option is
  // set.
  std::vector<double> sleeps;
};

const std::vector<SizeRow>& SizeRows() {
  // With the dribble option at 0x1F000, the first part is 0x1000 bytes, the distance to the
  // 0x20000 boundary. Then come 65536 bytes, then the 368 left of 70000. A 3000-byte body is
  // shorter than the dribble, so it goes whole, and a body of exactly 65536 goes in one part.
  static const std::vector<SizeRow> rows = {
      {"one byte", 1, TestImages::Options(), {1}, {0.15}},
      {"exactly 64 KiB: one part", 65536, TestImages::Options(), {65536}, {0.15}},
      {"64 KiB and one byte", 65537, TestImages::Options(), {65536, 1}, {0.15, 0.15}},
      {"dribble up to the next 64 KiB boundary", 70000, TestImages::Options().Dribble(0x1F000),
       {0x1000, 65536, 70000 - 0x1000 - 65536}, {0.5, 0.15, 0.15, 0.15}},
      {"dribble of a short body is the whole body", 3000, TestImages::Options().Dribble(0x1F000), {3000}, {0.5, 0.15}},
      {"dribble bit off: no dribble part", 70000, TestImages::Options().BurnAddr(0x1F000), {65536, 70000 - 65536}, {0.15, 0.15}},
  };
  return rows;
}

class ImageSizes : public ::testing::TestWithParam<SizeRow> {};

// Downloads one image to a running agent under the DKB id. It checks the assembled bytes, each
// transfer's size and id, the preambles, the sleeps, the record and the logged progress.
TEST_P(ImageSizes, TheAgentReceivesTheImageAndTheRecordEndsInSuccess) {
  const SizeRow& row = GetParam();
  TestImages images;
  SimLine sim(BoardMode::Agent);
  auto image = images.Loaded("system", PatternBytes(row.body), row.options);
  sim.manager.DLDStatInit(image);
  sim.port.set_step(0);
  LogCapture capture;

  ASSERT_EQ(sim.manager.TryDownloadForm(sim.port, image, DKBIDENTIFIER), 0);

  // After an image download the port's step marking is 1.
  EXPECT_EQ(sim.port.step(), 1);
  const auto& received = sim.board.agent.Images();
  ASSERT_EQ(received.size(), 1u);
  const ByteView sent = image->loaded()->data();
  EXPECT_EQ(received[0].Assembled(), Bytes(sent.begin(), sent.end()));
  EXPECT_TRUE(received[0].complete());
  const auto& transfers = sim.board.agent.Transfers();
  // One transfer for the head, plus one per expected body part.
  ASSERT_EQ(transfers.size(), row.parts.size() + 1);
  EXPECT_EQ(transfers[0].image_id, TIMIDENTIFIER);
  for (size_t i = 0; i < row.parts.size(); ++i) {
    EXPECT_EQ(transfers[i + 1].received, row.parts[i]) << i;
    EXPECT_EQ(transfers[i + 1].image_id, DKBIDENTIFIER) << i;
  }
  // Every transfer, the head's included, begins with an echoed preamble.
  EXPECT_EQ(sim.board.agent.PreamblesEchoed(), int(row.parts.size() + 1));
  EXPECT_EQ(sim.timing->Sleeps(), row.sleeps);
  const auto record = sim.manager.GetDLDStat(*image);
  EXPECT_EQ(record->dldstate, tarvel::gdldsuccess);
  EXPECT_EQ(record->processize, image->size());
  EXPECT_EQ(sim.manager.GetDLDProcSize(), image->size());
  // Progress runs from 0 % before the head to 100 % after the last part, and never back.
  std::vector<long> percents;
  for (const auto& text : capture.Texts("Thread1")) {
    const auto at = text.find("transferred   ");
    // The number starts 14 characters after the match: "transferred" is 11 characters, followed by
    // three spaces.
    if (at != std::string::npos) percents.push_back(std::stol(text.substr(at + 14)));
  }
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

INSTANTIATE_TEST_SUITE_P(Image, ImageSizes, ::testing::ValuesIn(SizeRows()), testing::RowName());

// For a 65537-byte body, the log before the head shows all 65809 bytes left at offset 0. After the
// head, 65537 are left at offset 272. After the first 65536-byte part, 1 byte is left at offset
// 65808.
TEST(ImageDownload, ProcessedSizeGrowsPartByPart) {
  TestImages images;
  SimLine sim(BoardMode::Agent);
  auto image = images.Loaded("system", PatternBytes(65537));
  sim.manager.DLDStatInit(image);
  LogCapture capture;
  ASSERT_EQ(sim.manager.TryDownloadForm(sim.port, image, DKBIDENTIFIER), 0);
  std::vector<std::string> lines;
  for (const auto& text : capture.Texts("Thread1")) {
    if (text.rfind("imginfo.size=", 0) == 0) lines.push_back(text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"imginfo.size=65809, RemainLen=65809, Offset=0",
                                             "imginfo.size=65809, RemainLen=65537, Offset=272",
                                             "imginfo.size=65809, RemainLen=1, Offset=65808",
                                             "imginfo.size=65809, RemainLen=0, Offset=65808"}));
}

// A body of 2 * 65536 + 10 bytes goes in three parts. The third select is the second part's, so
// only the head and the first part are counted.
TEST(ImageDownload, FailureInTheSecondOfThreePartsStopsThere) {
  TestImages images;
  SimLine sim(BoardMode::Agent);
  auto image = images.Loaded("system", PatternBytes(2 * 65536 + 10));
  sim.manager.DLDStatInit(image);
  // Select is answered once for the head and once per part: the third fails.
  sim.board.agent.Faults().At(SelImageCmd, 3, Fault::Nack(0x66));
  EXPECT_EQ(sim.manager.TryDownloadForm(sim.port, image, DKBIDENTIFIER), NACK);
  const auto record = sim.manager.GetDLDStat(*image);
  EXPECT_EQ(record->dldstate, tarvel::gdldfail);
  EXPECT_EQ(record->dlderrval, NACK);
  EXPECT_EQ(record->processize, kHead + 65536);
  EXPECT_EQ(sim.board.agent.Transfers().size(), 3u);  // the third part never started
}

// Without an answered preamble the head fails, so no bytes are counted.
TEST(ImageDownload, HeadFailureIsRecordedWithItsCode) {
  TestImages images;
  SimLine sim(BoardMode::Agent);
  auto image = images.Loaded("bootloader", PatternBytes(100), TestImages::Options().Id(OBMIDENTIFIER));
  sim.manager.DLDStatInit(image);
  sim.board.agent.Faults().Always(DownloadSide::kPreamble, Fault::Silence());
  EXPECT_EQ(sim.manager.TryDownloadForm(sim.port, image, OBMIDENTIFIER), PreambleNoRspErr);
  EXPECT_EQ(sim.manager.GetDLDStat(*image)->dlderrval, PreambleNoRspErr);
  EXPECT_EQ(sim.manager.GetDLDStat(*image)->processize, 0);
}

TEST(ImageDownload, DribblePartFailureKeepsTheHeadCounted) {
  TestImages images;
  SimLine sim(BoardMode::Agent);
  auto image = images.Loaded("system", PatternBytes(70000), TestImages::Options().Dribble(0x1F000));
  sim.manager.DLDStatInit(image);
  // The head's run answers the first data head, so the second belongs to the dribble part. Only
  // the head's 272 bytes stay counted.
  sim.board.agent.Faults().At(DataHeadCmd, 2, Fault::Nack(0x31));
  EXPECT_EQ(sim.manager.TryDownloadForm(sim.port, image, DKBIDENTIFIER), NACK);
  EXPECT_EQ(sim.manager.GetDLDStat(*image)->processize, kHead);
}

// Both size refusals reach the record: the host sees a failure, not an image left at start.
TEST(ImageDownload, SizeRefusalsAreRecordedAsFailures) {
  TestImages images;
  {
    SimLine sim(BoardMode::Agent);
    // The unloaded image has size 0 and is refused before any port write.
    auto image = images.Unloaded("system");
    sim.manager.DLDStatInit(image);
    LogCapture capture;
    EXPECT_EQ(sim.manager.TryDownloadForm(sim.port, image, DKBIDENTIFIER), tarvel::ImageSizeErr);
    EXPECT_TRUE(capture.Contains("imginfo.size=0 too small"));
    EXPECT_TRUE(sim.port.Writes().empty());
    EXPECT_EQ(sim.manager.GetDLDStat(*image)->dldstate, tarvel::gdldfail);
    EXPECT_EQ(sim.manager.GetDLDStat(*image)->dlderrval, tarvel::ImageSizeErr);
  }
  {
    // A head that announces more body than the image holds asks for a dribble part longer
    // than the body: refused after the head went out.
    SimLine sim(BoardMode::Agent);
    // The head claims 5000 body bytes while the image holds 100. The 5000-byte dribble is checked
    // against the 100 bytes left after the head, so only the head's transfer reaches the agent.
    auto image = images.Loaded("system", PatternBytes(100), TestImages::Options().Dribble(0x1F000).HeadImageSize(5000));
    sim.manager.DLDStatInit(image);
    LogCapture capture;
    EXPECT_EQ(sim.manager.TryDownloadForm(sim.port, image, DKBIDENTIFIER), tarvel::ImageSizeErr);
    EXPECT_TRUE(capture.Contains("DldDribbleLen 5000 large then RemainLen 100"));
    EXPECT_EQ(sim.board.agent.Transfers().size(), 1u);
    const auto record = sim.manager.GetDLDStat(*image);
    EXPECT_EQ(record->dldstate, tarvel::gdldfail);
    EXPECT_EQ(record->dlderrval, tarvel::ImageSizeErr);
    EXPECT_EQ(record->processize, kHead);
  }
}

// A port whose first step marking runs a callback: the moment a download has begun and not
// yet taken its bytes.
class StepHookPort : public testing::FakeSerialPort {
 public:
  // Called once, just before the first set_step.
  std::function<void()> on_step;
  void set_step(std::optional<int> value) override {
    // std::exchange clears the callback before calling it. It therefore runs only on the first
    // set_step, even if the callback itself marks a step.
    if (on_step) std::exchange(on_step, nullptr)();
    FakeSerialPort::set_step(value);
  }
};

// The sizes of one load never split the bytes of another: a reload with a longer head as the
// download begins is refused whole, where sizing the parts by the earlier load sent bytes from
// past the end of the image.
TEST(ImageDownload, ReloadAsTheDownloadBeginsIsNeverSentMixed) {
  // The hook reloads the image with a head 40 bytes longer, 312 in all, just as the download marks
  // its step. The download is refused with ImageSizeErr, and the agent assembles no image.
  TestImages images;
  SimLine sim(BoardMode::Agent);
  const Bytes body = PatternBytes(70000);
  auto image = images.Loaded("system", body);
  sim.manager.DLDStatInit(image);
  StepHookPort port;
  // A separate port wired to the same board, opened with the line's time-out, because the hook
  // lives on StepHookPort rather than sim.port.
  port.SetPeer(&sim.board);
  port.open();
  port.set_timeout(SimLine::kPortTimeout);
  port.on_step = [&] {
    ImageHead longer = *image->imghd();
    // 40 bytes in gpppkg with a matching reserved area id and size lengthen the head by 40, which
    // the check below confirms after the reload.
    longer.gpppkg = Bytes(40, 0xEE);
    longer.reservearea.ReservedAreaId = WTPRESERVEDAREAID;
    longer.reservearea.ReservedAreaSize = 40;
    image->SetImghd(longer);
    ASSERT_EQ(image->LoadImage(Args()), 0);
    ASSERT_EQ(image->loaded()->head_length(), size_t(kHead + 40));
  };
  LogCapture capture;

  EXPECT_EQ(sim.manager.TryDownloadForm(port, image, DKBIDENTIFIER), tarvel::ImageSizeErr);
  EXPECT_TRUE(sim.board.agent.Images().empty());
  EXPECT_EQ(sim.manager.GetDLDStat(*image)->dlderrval, tarvel::ImageSizeErr);
  port.SetPeer(nullptr);
}

}  // namespace
}  // namespace flash::download

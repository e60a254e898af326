// Re-sync detection: every transition of the detection state, as one table.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "download/dld_manage.h"
#include "image/image_info.h"
#include "support/test_images.h"
#include "support/fake_line.h"
#include "support/log_capture.h"
#include "support/row_names.h"

namespace flash::download {
namespace {

using testing::FakeLine;
using testing::LogCapture;

// Det names the four detection states the fixture can build before an event. WatchX means the
// agentboot image x is the watched one.
enum class Det { Off, Armed, WatchX, Finished };
enum class Ev { StepStart, StepEnd, InitX, InitY, FailX, FailY, SucX, SucY, SynFailX, SynFailY, DetingY };
enum class Img { None, X, Y };

// The detection info expected after the event: SynDetEn, SynDetStep and which image, if any, is
// watched.
struct Expected {
  int en;
  int step;
  Img img;
};

struct Row {
  const char* name;
  Det from;
  Ev event;
  // State and error the event's image must read afterwards; nullopt: unchanged.
  std::optional<std::pair<int, int>> record;
  Expected next;
  const char* warning;  // expected warning line, or nullptr for none
};

// Every failure event carries this code. The four step aliases shorten the table rows.
constexpr int kErr = tarvel::MsgMaxCntErr;
constexpr int None = SyncDetInfo::step_sync_none;
constexpr int Idle = SyncDetInfo::step_sync_idle;
constexpr int Doing = SyncDetInfo::step_sync_doing;
constexpr int Finish = SyncDetInfo::step_sync_finish;

// Read, for example, "watching X, fail X": a failure of the watched image turns its record into
// gdldfailsyning with error 0, while a failure of y stays plain fail with kErr. Success or failure
// outcomes are accepted only while the step is Doing and the image is the watched one. Otherwise a
// warning is logged and the record is untouched. An init picks a watched image only when armed
// with none picked.
const Row kRows[] = {
    {"any, arm: armed, image kept", Det::WatchX, Ev::StepStart, std::nullopt, {1, Idle, Img::X}, nullptr},
    {"off, arm", Det::Off, Ev::StepStart, std::nullopt, {1, Idle, Img::None}, nullptr},
    {"any, end: off", Det::WatchX, Ev::StepEnd, std::nullopt, {0, None, Img::X}, nullptr},
    {"armed, init Y: watching Y", Det::Armed, Ev::InitY, {{tarvel::gdldidle, 0}}, {1, Doing, Img::Y}, nullptr},
    {"armed, fail Y: plain fail", Det::Armed, Ev::FailY, {{tarvel::gdldfail, kErr}}, {1, Idle, Img::None}, nullptr},
    {"watching X, init Y", Det::WatchX, Ev::InitY, {{tarvel::gdldidle, 0}}, {1, Doing, Img::X}, nullptr},
    {"watching X, init X again", Det::WatchX, Ev::InitX, {{tarvel::gdldidle, 0}}, {1, Doing, Img::X}, nullptr},
    {"watching X, fail X: re-syncing", Det::WatchX, Ev::FailX, {{tarvel::gdldfailsyning, 0}}, {1, Doing, Img::X},
     nullptr},
    {"watching X, fail Y: plain fail", Det::WatchX, Ev::FailY, {{tarvel::gdldfail, kErr}}, {1, Doing, Img::X}, nullptr},
    {"watching X, success X", Det::WatchX, Ev::SucX, {{tarvel::gdldfailsynsuc, 0}}, {1, Finish, Img::X}, nullptr},
    {"watching X, failure X", Det::WatchX, Ev::SynFailX, {{tarvel::gdldfailsynfail, kErr}}, {1, Finish, Img::X},
     nullptr},
    {"watching X, success Y refused", Det::WatchX, Ev::SucY, std::nullopt, {1, Doing, Img::X},
     "ImageInfo bootloader SetDLDSynDetSuc sync step not match"},
    {"watching X, failure Y refused", Det::WatchX, Ev::SynFailY, std::nullopt, {1, Doing, Img::X},
     "ImageInfo bootloader SetDLDSynDetFail sync step not match"},
    {"off, success refused", Det::Off, Ev::SucX, std::nullopt, {0, Idle, Img::None},
     "ImageInfo agentboot SetDLDSynDetSuc sync step not match"},
    {"armed, failure refused", Det::Armed, Ev::SynFailX, std::nullopt, {1, Idle, Img::None},
     "ImageInfo agentboot SetDLDSynDetFail sync step not match"},
    {"finished, success refused", Det::Finished, Ev::SucX, std::nullopt, {1, Finish, Img::X},
     "ImageInfo agentboot SetDLDSynDetSuc sync step not match"},
    {"off, init: no pick", Det::Off, Ev::InitY, {{tarvel::gdldidle, 0}}, {0, Idle, Img::None}, nullptr},
    {"off, fail: plain fail", Det::Off, Ev::FailY, {{tarvel::gdldfail, kErr}}, {0, Idle, Img::None}, nullptr},
    {"finished, fail X: plain fail", Det::Finished, Ev::FailX, {{tarvel::gdldfail, kErr}}, {1, Finish, Img::X},
     nullptr},
    {"finished, init Y: no pick", Det::Finished, Ev::InitY, {{tarvel::gdldidle, 0}}, {1, Finish, Img::X}, nullptr},
    {"off, deting Y", Det::Off, Ev::DetingY, {{tarvel::gdldfailsyning, 0}}, {0, Doing, Img::None}, nullptr},
    {"finished, deting Y", Det::Finished, Ev::DetingY, {{tarvel::gdldfailsyning, 0}}, {1, Doing, Img::X}, nullptr},
};

// Same pattern as in the records tests: one shared TestImages, and a new ImageInfo per call.
std::shared_ptr<ImageInfo> MakeImage(const std::string& type) {
  static testing::TestImages images;
  return images.Unloaded(type);
}

class ResyncTable : public ::testing::TestWithParam<Row> {
 protected:
  // Both images have records in every state, so no event meets a missing record.
  void Enter(Det det) {
    // Armed initialises the records before arming, so no image is picked. WatchX arms first, so
    // the init of x picks it. Finished also reports success for x, which moves the step to Finish.
    switch (det) {
      case Det::Off:
        manager.DLDStatInit(x);
        manager.DLDStatInit(y);
        break;
      case Det::Armed:
        manager.DLDStatInit(x);
        manager.DLDStatInit(y);
        manager.SetDLDSynDetStepStart();
        break;
      case Det::WatchX:
      case Det::Finished:
        manager.SetDLDSynDetStepStart();
        manager.DLDStatInit(x);
        manager.DLDStatInit(y);
        if (det == Det::Finished) manager.SetDLDSynDetSuc(*x);
        break;
    }
    // Leave a state the events' effects can be told from.
    manager.SetDLDStart(*x);
    // start with error 0 differs from idle, fail and every re-sync outcome a row can expect.
    manager.SetDLDStart(*y);
  }

  // Each event maps to exactly one manager call.
  void Apply(Ev event) {
    switch (event) {
      case Ev::StepStart: return manager.SetDLDSynDetStepStart();
      case Ev::StepEnd: return manager.SetDLDSynDetStepEnd();
      case Ev::InitX: return manager.DLDStatInit(x);
      case Ev::InitY: return manager.DLDStatInit(y);
      case Ev::FailX: return manager.SetDLDFail(*x, kErr);
      case Ev::FailY: return manager.SetDLDFail(*y, kErr);
      case Ev::SucX: return manager.SetDLDSynDetSuc(*x);
      case Ev::SucY: return manager.SetDLDSynDetSuc(*y);
      case Ev::SynFailX: return manager.SetDLDSynDetFail(*x, kErr);
      case Ev::SynFailY: return manager.SetDLDSynDetFail(*y, kErr);
      case Ev::DetingY: return manager.SetDLDSynDeting(*y);
    }
  }

  // Picks the record the row's state check reads. Events on y and the two step events read y,
  // whose record the step events leave as it was.
  static bool TouchesX(Ev event) {
    return event == Ev::InitX || event == Ev::FailX || event == Ev::SucX || event == Ev::SynFailX;
  }

  FakeLine line{"Thread1", 0};
  DLDManage manager{line};
  std::shared_ptr<ImageInfo> x = MakeImage("agentboot");
  std::shared_ptr<ImageInfo> y = MakeImage("bootloader");
};

TEST_P(ResyncTable, Transition) {
  const Row& row = GetParam();
  Enter(row.from);
  const ImageInfo& target = TouchesX(row.event) ? *x : *y;
  // Copied before the event, so rows with nullopt compare against the pre-event state.
  const DLDStat before = *manager.GetDLDStat(target);
  LogCapture capture;

  Apply(row.event);

  const DLDStat after = *manager.GetDLDStat(target);
  const auto expected = row.record.value_or(std::pair{before.dldstate, before.dlderrval});
  EXPECT_EQ(after.dldstate, expected.first);
  EXPECT_EQ(after.dlderrval, expected.second);
  const SyncDetInfo info = manager.ReSyncInfo();
  EXPECT_EQ(info.SynDetEn, row.next.en);
  EXPECT_EQ(info.SynDetStep, row.next.step);
  const ImageInfo* watched = row.next.img == Img::X ? x.get() : row.next.img == Img::Y ? y.get() : nullptr;
  EXPECT_EQ(info.SyncDetImg.get(), watched);
  // Every warning must equal the row's text, and a row expecting one must see at least one.
  // Records at other levels are ignored.
  bool warned = false;
  for (const auto& record : capture.Records()) {
    if (record.level == pelisk::Level::Warning) {
      warned = true;
      EXPECT_NE(row.warning, nullptr) << record.text;
      if (row.warning != nullptr) {
        EXPECT_EQ(record.text, row.warning);
      }
    }
  }
  EXPECT_EQ(warned, row.warning != nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transitions, ResyncTable, ::testing::ValuesIn(kRows), testing::RowName());

TEST(Resync, OutcomeForAnImageTypeWithoutRecordLogsTheMismatchAndNoWarning) {
  FakeLine line{"Thread1", 0};
  DLDManage manager(line);
  auto agent = MakeImage("agentboot");
  manager.SetDLDSynDetStepStart();
  // DLDStatReset drops the record but keeps the step at Doing. The outcome calls then log only
  // mismatch lines.
  manager.DLDStatInit(agent);
  manager.DLDStatReset();
  LogCapture capture;
  manager.SetDLDSynDetSuc(*agent);
  manager.SetDLDSynDeting(*agent);
  EXPECT_EQ(capture.Texts("Thread1"),
            (std::vector<std::string>{"ImageInfo agentboot mismatch when SetDLDSynDetSuc ",
                                      "ImageInfo agentboot mismatch when SetDLDSynDetingl "}));
  EXPECT_EQ(manager.ReSyncInfo().SynDetStep, SyncDetInfo::step_sync_doing);
}

TEST(Resync, AnotherRecordOfTheSameTypeIsNotTheWatchedImage) {
  FakeLine line{"Thread1", 0};
  DLDManage manager(line);
  auto agent = MakeImage("agentboot");
  // rebuilt shares agent's type but is a different object. SetDLDFail finds agent's record by type
  // yet leaves a plain fail, because rebuilt is not the watched image. The success report is
  // refused for the same reason.
  auto rebuilt = MakeImage("agentboot");
  manager.SetDLDSynDetStepStart();
  manager.DLDStatInit(agent);
  LogCapture capture;
  manager.SetDLDFail(*rebuilt, kErr);
  EXPECT_EQ(manager.GetDLDStat(*agent)->dldstate, tarvel::gdldfail);
  manager.SetDLDSynDetSuc(*rebuilt);
  EXPECT_TRUE(capture.Contains("ImageInfo agentboot SetDLDSynDetSuc sync step not match"));
}

TEST(Resync, ArmingTwiceMakesTheNextRecordTheWatchedOneWhateverItsType) {
  FakeLine line{"Thread1", 0};
  DLDManage manager(line);
  auto bootloader = MakeImage("bootloader");
  auto system = MakeImage("system");
  manager.SetDLDSynDetStepStart();
  // Arming twice leaves no picked image. The first init afterwards, bootloader, becomes the
  // watched one even though it is not agentboot, so system's failure stays plain.
  manager.SetDLDSynDetStepStart();
  manager.DLDStatInit(bootloader);
  manager.SetDLDSkip(*bootloader);
  manager.DLDStatInit(system);
  manager.SetDLDFail(*system, kErr);
  EXPECT_EQ(manager.GetDLDStat(*system)->dldstate, tarvel::gdldfail);
  EXPECT_EQ(manager.GetDLDStat(*system)->dlderrval, kErr);
  EXPECT_EQ(manager.ReSyncInfo().SyncDetImg.get(), bootloader.get());
}

}  // namespace
}  // namespace flash::download

/*
 * Checks the module logger through a fixture that sends output to a per-test file and not to
 * stderr. Named modules write through any LogMgr instance, each line carrying a time stamp, a
 * level name and the module in brackets. Lines from many threads must arrive whole and in order
 * per thread, and texts are printed byte for byte. Per-module on/off switches and registrations
 * are shared across instances, and an embed format prints bare text to stderr. LogCapture records
 * each text with its module alongside the file.
 */
#include "common/pelisk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/open_descriptors.h"

namespace {

namespace fs = std::filesystem;
using flash::testing::LogCapture;

// Routes log output to a fresh file (and away from stderr) for one test.
class PeliskOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name make the file unique, so parallel runs and earlier tests do not
    // share a log.
    path_ = fs::temp_directory_path() /
            ("pelisk_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
    // A stale file from an earlier run is removed first, so FileLines sees only this test's
    // output.
    fs::remove(path_);
    ASSERT_TRUE(pelisk::SetLogFile(path_.string()));
    pelisk::SetStderrOutput(false);
  }
  void TearDown() override {
    // The empty name detaches the file before it is removed, and stderr is switched back on for
    // tests outside the fixture.
    pelisk::SetLogFile("");
    pelisk::SetStderrOutput(true);
    fs::remove(path_);
  }
  std::vector<std::string> FileLines() const {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path path_;
};

TEST_F(PeliskOutput, SixteenThreadsLoseNoLineAndInterleaveNone) {
  LogCapture capture;
  constexpr int kThreads = 16, kLines = 400;
  pelisk::LogMgr manager;
  for (int t = 0; t < kThreads; ++t) manager.AddMod("Thread" + std::to_string(t));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      pelisk::LogMgr own;  // every module has its own instance
      const std::string name = "Thread" + std::to_string(t);
      // A long text makes a torn write likely if lines were not written whole.
      const std::string padding(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        own.ModLog(name).log("line " + std::to_string(i) + " " + padding);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // This matches one whole line: the time stamp with milliseconds, INFO, the module, the line
  // number and the thread's letter repeated 200 times (one match plus 199 back-references). A torn
  // or interleaved write fails the match.
  const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO \[Thread(\d+)\] line (\d+) ([a-p])\3{199})");
  std::map<int, int> next_line;  // per thread, its lines arrive in order
  const auto lines = FileLines();
  // With 16 threads writing 400 lines each, the file must hold exactly 6400 lines.
  ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
  for (const auto& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
    const int thread = std::stoi(match[1]);
    EXPECT_EQ(match[3].str()[0], 'a' + thread) << line;
    // next_line starts at 0 for each thread, so each thread's line numbers must appear as 0, 1, 2
    // and so on without gaps.
    EXPECT_EQ(std::stoi(match[2]), next_line[thread]++) << line;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next_line[t], kLines) << t;

  // The captured text has no time stamp, level or module prefix, only the message itself.
  const std::regex captured_text(R"(line \d+ ([a-p])\1{199})");
  std::map<std::string, int> captured;
  for (const auto& record : capture.Records()) {
    EXPECT_TRUE(std::regex_match(record.text, captured_text)) << record.text;
    ++captured[record.module];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(captured["Thread" + std::to_string(t)], kLines) << t;
}

TEST_F(PeliskOutput, PercentSignsAndDeviceBytesArePrintedVerbatim) {
  LogCapture capture;
  // The explicit length 16 keeps the two raw bytes at the end of the format-like text. The whole
  // string must reach both the capture and the file unchanged, with no printf-style expansion.
  const std::string text = std::string("100% %s %n %x \x01\xff", 16) + "end";
  pelisk::LogMgr().ModLog("Board0").logError(text);
  ASSERT_EQ(capture.Texts("Board0"), std::vector<std::string>{text});
  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" ERROR [Board0] " + text));
}

TEST_F(PeliskOutput, TheLogFileIsNotInheritedByProgramsTheProcessStarts) {
  // The file is looked up by its canonical path among the process's open descriptors; exactly one
  // must be open, and it must be marked close-on-exec.
  const auto open = flash::testing::DescriptorsOpenOn(fs::canonical(path_).string());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_TRUE(open[0].close_on_exec);
}

TEST_F(PeliskOutput, EveryLevelHasItsNameAndDebugNeedsTheDebugLevel) {
  const auto previous = pelisk::MinLevel();
  pelisk::SetMinLevel(pelisk::Level::Info);
  // The reference is used after the temporary manager is gone, because modules are shared across
  // instances, as the test at the end of this file shows.
  auto& logger = pelisk::LogMgr().ModLog("Para");
  logger.logDebug("hidden");
  logger.log("i");
  logger.logWarn("w");
  logger.logError("e");
  logger.logCritical("c");
  pelisk::SetMinLevel(pelisk::Level::Debug);
  logger.logDebug("d");
  pelisk::SetMinLevel(previous);
  std::vector<std::string> tails;
  // The stamp "YYYY-MM-DD HH:MM:SS.mmm" is 23 characters, and with its space the text after it
  // starts at offset 24.
  for (const auto& line : FileLines()) tails.push_back(line.substr(24));  // after the time stamp
  // "hidden" is absent because debug was below the Info minimum when it was logged; "d" appears
  // once the minimum is Debug.
  EXPECT_THAT(tails, ::testing::ElementsAre("INFO [Para] i", "WARNING [Para] w", "ERROR [Para] e",
                                            "CRITICAL [Para] c", "DEBUG [Para] d"));
}

TEST(Pelisk, SetOffSilencesOneModuleUntilSetOn) {
  LogCapture capture;
  pelisk::LogMgr manager;
  auto& para = manager.ModLog("Para");
  para.setOff();
  para.log("while off");
  manager.ModLog("Image").log("other module");
  para.setOn();
  para.log("while on");
  EXPECT_THAT(capture.Texts("Para"), ::testing::ElementsAre("while on"));
  EXPECT_THAT(capture.Texts("Image"), ::testing::ElementsAre("other module"));
}

TEST(Pelisk, ANameRegisteredThroughOneInstanceIsTheSameModuleThroughAnother) {
  LogCapture capture;
  pelisk::LogMgr front_end, settings;
  front_end.AddMod("DevivUro");
  auto& seen_elsewhere = settings.ModLog("DevivUro");
  // Both instances hand back the same object for one name, so a switch set through one is seen
  // through the other.
  EXPECT_EQ(&seen_elsewhere, &front_end.ModLog("DevivUro"));
  front_end.ModLog("DevivUro").setOff();
  seen_elsewhere.log("dropped");
  EXPECT_FALSE(settings.ModLog("DevivUro").isOn());
  front_end.ModLog("DevivUro").setOn();
  settings.ModLog("DevivUro").log("kept");
  EXPECT_THAT(capture.Texts("DevivUro"), ::testing::ElementsAre("kept"));
}

TEST(Pelisk, EmbedFormatPrintsBareTextsAndVerboseShowsDebug) {
  const auto previous = pelisk::MinLevel();
  pelisk::SetMinLevel(pelisk::Level::Info);
  // In this format stderr gets only the message and a newline. Debug lines are printed even with
  // Info as the minimum, and the text keeps its leading newline and percent sign.
  pelisk::LogMgr::SetEmbedExeFormat(1);
  ::testing::internal::CaptureStderr();
  pelisk::LogMgr().ModLog("DevivUro").logDebug("\n A fatal error occurred: 50%");
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // Turns the bare stderr format back off so later tests see the usual prefixed lines.
  pelisk::SetBareStderrFormat(false);
  pelisk::SetMinLevel(previous);
  EXPECT_EQ(printed, "\n A fatal error occurred: 50%\n");
}

}  // namespace

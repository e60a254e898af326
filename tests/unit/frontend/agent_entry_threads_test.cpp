// Two lines bring up their agents at once: the shared agent entry is prepared under the image
// lock one line at a time, read whole by everyone else, and the lock is free again after a
// preparation that throws.
#include <atomic>
#include <thread>

#include "board_lines.h"
#include "flash_line_fixture.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

class SharedAgentEntry : public ::testing::Test {
 protected:
  SharedAgentEntry() { pelisk::SetStderrOutput(false); }
  ~SharedAgentEntry() override { pelisk::SetStderrOutput(true); }

  // Publishes image tables whose agent body is `bodypath`; gives the agent's entry.
  std::shared_ptr<ImageInfo> AgentEntry(const std::string& bodypath) {
    Args table_args;
    table_args.ag_biname = bodypath;
    return tables.Publish(table_args);
  }

  LineTables tables;
  ScopedVirtualTiming timing;
  LogCapture logs;
  TempDir files;
};

TEST_F(SharedAgentEntry, TwoLinesPrepareItOneAtATimeAndSendTheSameAgent) {
  const Bytes body = PatternBytes(5000);
  auto entry = AgentEntry(files.Write("agent.bin", body));
  BoardLine a(tables, "Thread1"), b(tables, "Thread2");

  std::atomic<bool> done{false};
  std::atomic<int> partial_heads{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto head = entry->imghd();
      if (head && head->imgbody.imagesize != 0 && head->imgbody.imagesize != body.size()) partial_heads.fetch_add(1);
    }
  });
  RunTogether(a, b, [](BoardLine& l) { l.result = l.line.DownloadAgent(l.args); });
  done.store(true);
  reader.join();

  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(b.result, 0);
  EXPECT_EQ(partial_heads.load(), 0);
  ASSERT_TRUE(tables.tImageLock.try_lock());
  tables.tImageLock.unlock();
  // Both ROMs took the same head and body: the one the entry holds.
  const auto loaded = entry->loaded();
  ASSERT_NE(loaded, nullptr);
  const Bytes head(loaded->HeadBytes().begin(), loaded->HeadBytes().end());
  for (BoardLine* l : {&a, &b}) {
    ASSERT_EQ(l->board.rom.Transfers().size(), 2u);
    EXPECT_EQ(l->board.rom.Transfers()[0].data, head);
    EXPECT_EQ(l->board.rom.Transfers()[1].data, body);
    EXPECT_EQ(l->board.mode(), BoardMode::Agent);
  }
  EXPECT_EQ(tables.agimginfo.Get(), entry);
}

TEST_F(SharedAgentEntry, ImageLockIsFreeAfterPreparationsThatThrow) {
  // A body that reports 0 bytes yet holds more: reading it throws inside the head generation,
  // then inside the load.
  auto entry = AgentEntry("/proc/self/status");
  BoardLine a(tables, "Thread1"), b(tables, "Thread2");
  RunTogether(a, b, [](BoardLine& l) { l.result = l.line.DownloadAgent(l.args); });
  EXPECT_EQ(a.result, tarvel::UnknownExceptError);
  EXPECT_EQ(b.result, tarvel::UnknownExceptError);
  for (const char* line : {"Thread1", "Thread2"}) {
    const std::vector<std::string> texts = logs.Texts(line);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "TryDownload GenAgImghd except");
    EXPECT_EQ(texts.back().rfind("exception std::runtime_error: /proc/self/status ", 0), 0u) << texts.back();
  }

  entry->SetGenImgHdFlag(1);  // straight to the body load, whose exception passes on
  std::atomic<int> thrown{0};
  RunTogether(a, b, [&](BoardLine& l) {
    try {
      l.line.DownloadAgent(l.args);
    } catch (const std::exception&) {
      thrown.fetch_add(1);
    }
  });
  EXPECT_EQ(thrown.load(), 2);
  ASSERT_TRUE(tables.tImageLock.try_lock());
  tables.tImageLock.unlock();
  EXPECT_EQ(a.line.GetAgDownloadStatus(), 0);
  EXPECT_EQ(a.board.rom.Transfers().size(), 0u);
}

}  // namespace
}  // namespace flash::testing

// Two lines burn the same image at once: one of them prepares the shared entry under the image
// lock, the other finds it ready, and both boards get the same image.
#include <algorithm>

#include "board_lines.h"
#include "image/image_ids.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

TEST(BurnThreads, TwoLinesBurnOneImagePreparedOnce) {
  pelisk::SetStderrOutput(false);
  ScopedVirtualTiming timing;
  LogCapture logs;
  TempDir files;
  const Bytes body = PatternBytes(size_t(20000), uint8_t(5));
  Args table;
  table.ag_biname = files.Write("agent.bin", PatternBytes(3000));
  table.sys_biname = files.Write("sys.bin", body);
  table.sysburnaddr = 0x20000;
  table.cp_sysskip = 1;
  LineTables tables;
  ASSERT_EQ(tables.images.InitLoadImgInfo(table), 0);
  const auto system = tables.images.GetImgInfoByIdx(frontend::imgidx_sys);

  {
    BoardLine a(tables, "Thread1", BoardMode::Agent), b(tables, "Thread2", BoardMode::Agent);
    for (BoardLine* l : {&a, &b}) l->args.genhead = 1;  // a written head counts as generated
    RunTogether(a, b, [&](BoardLine& l) {
      l.result = l.line.DldBurnImage(l.args, system, DKBIDENTIFIER, frontend::FlashOperation::BurnTrigger::Plain, 0,
                                     {"TryDownload sys failed(0x%x)", "TryDownload sys failed(0x%x)"});
    });
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(b.result, 0);
    const auto image_lines = logs.Texts("Image");
    EXPECT_EQ(std::count(image_lines.begin(), image_lines.end(), "GenImghd Branch2"), 1);
    for (BoardLine* l : {&a, &b}) {
      EXPECT_EQ(l->board.chip().ApFlash().Read(0x20000, body.size()), body);
      EXPECT_EQ(l->line.tDLDMgr.GetDLDStat(*system)->dldstate, tarvel::gdldsuccess);
    }
    ASSERT_TRUE(tables.tImageLock.try_lock());
    tables.tImageLock.unlock();
  }
  pelisk::SetStderrOutput(true);
}

}  // namespace
}  // namespace flash::testing

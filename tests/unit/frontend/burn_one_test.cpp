// The burn of one image by its type on the simulated board: skipped images, the flash each
// type may go to, the second size snapshot, and the agent's entry left to the agent download.
#include <algorithm>
#include <functional>

#include "burn_fixture.h"
#include "common/sha.h"
#include "download/download_constants.h"
#include "common/format.h"
#include "image/image_ids.h"

namespace flash::testing {
namespace {

using BurnOneImage = BurnTest;

// Each row burns one type by BurnOne on a fresh line. A skip value marks only its own image
// skipped, and flexible images ignore all three skip values.
TEST_F(BurnOneImage, SkippedImagesAreOnlyMarkedOthersBurnt) {
  struct Row {
    const char* imgtype;
    int64_t blskip;
    int64_t sysskip;
    int64_t cp_sysskip;
    bool skipped;
    bool cp_flash;    // burnt into the CP flash
    uint32_t offset;  // at this offset of its flash
  };
  // blskip 1 and 2 both skip the bootloader. A skip set for the other types does not stop the
  // named one.
  const Row rows[] = {
      {"bootloader", 1, 0, 0, true, false, 0},
      {"bootloader", 2, 0, 0, true, false, 0},
      {"bootloader", 0, 1, 1, false, false, kBlAddr},
      {"system", 0, 1, 0, true, false, 0},
      {"system", 1, 0, 1, false, false, kSysAddr},
      {"cp_system", 0, 0, 1, true, false, 0},
      {"cp_system", 1, 1, 0, false, true, kCpSysOffset},
      {"flexfile1", 1, 1, 1, false, false, kFlexApAddr},
      {"flexfile2", 1, 1, 1, false, true, kFlexCpOffset},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Format("%s %lld %lld %lld", row.imgtype, (long long)row.blskip, (long long)row.sysskip,
                        (long long)row.cp_sysskip));
    TestLine fresh(tables);
    Args call = args;
    call.imgtype = row.imgtype;
    call.blskip = row.blskip;
    call.sysskip = row.sysskip;
    call.cp_sysskip = row.cp_sysskip;
    // Counts taken before the call: a skipped image must add no board reset and open none of the
    // new ports.
    const size_t resets = board.ModeHistory().size();
    const size_t ports_before = ports.Made().size();
    logs.Clear();
    EXPECT_EQ(fresh.BurnOne(call), 0);
    const auto record = fresh.tDLDMgr.GetDLDStat(*Entry(row.imgtype));
    ASSERT_TRUE(record);
    // One snapshot per BurnOne, named "burnone".
    EXPECT_EQ(fresh.snapshots, std::vector<std::string>{"burnone"});
    EXPECT_EQ(ports.OpenPorts(), 0);
    if (row.skipped) {
      EXPECT_EQ(record->dldstate, tarvel::gdldskip);
      EXPECT_EQ(record->dlderrval, 0);
      EXPECT_EQ(logs.Texts("Thread0").back(), "TryDownload skip");
      EXPECT_EQ(board.ModeHistory().size(), resets);
      // Port objects may be made for the skipped burn, but none of them is opened.
      for (size_t i = ports_before; i < ports.Made().size(); ++i) EXPECT_EQ(ports.Made()[i]->OpenCount(), 0);
    } else {
      EXPECT_EQ(record->dldstate, tarvel::gdldsuccess);
      EXPECT_EQ(logs.Texts("Thread0").back(), "Burn OK!");
      ExpectBurnt(row.imgtype, row.cp_flash, row.offset);
      EXPECT_EQ(board.chip().burnt.back().storage_id, row.cp_flash ? tarvel::StorIdCpFlash : tarvel::StorIdApFlash);
      // Only CP flash burns log this line.
      EXPECT_EQ(logs.Contains("TryDownload CP Image."), row.cp_flash);
    }
  }
}

// A skip does not hide a missing entry: the lookup fails first with the "sys" message. The board
// sees no reset beyond its starting App mode.
TEST_F(BurnOneImage, SkippedImageWithoutEntry) {
  args.cp_sys_biname = "";
  Publish();
  args.imgtype = "cp_system";
  args.cp_sysskip = 1;
  EXPECT_EQ(line.BurnOne(args), tarvel::FileNotExistErr);
  EXPECT_TRUE(logs.Contains(Format("TryDownload sys failed(0x%x)", tarvel::FileNotExistErr)));
  EXPECT_EQ(board.ModeHistory(), std::vector<BoardMode>{BoardMode::App});
}

// A type goes only to a flash its lists and the CP flash allow. A refused one is still prepared,
// but no trigger is sent.
TEST_F(BurnOneImage, EachTypeGoesOnlyWhereItIsLegal) {
  struct Row {
    const char* name;
    const char* imgtype;
    std::string opt_storage_list;
    TextList ap;
    TextList cp;
    int64_t result;
    int storage;  // of the burn-one trigger; 0 when none was sent
  };
  const int64_t unknown = tarvel::UnknownImageError;
  // flexfile2 needs a CP flash. The CP system must be named exactly once across both lists, and
  // flexfile9 has no entry at all.
  const Row rows[] = {
      {"bootloader: AP", "bootloader", "cp_flash", {}, {"cp_system"}, 0, tarvel::StorIdApFlash},
      {"CP flex with a CP flash", "flexfile2", "cp_flash", {}, {"cp_system"}, 0, tarvel::StorIdCpFlash},
      {"CP flex without a CP flash", "flexfile2", "", {}, {"cp_system"}, unknown, 0},
      {"cp_system in neither list", "cp_system", "cp_flash", {}, {}, unknown, 0},
      {"cp_system twice in the CP list", "cp_system", "cp_flash", {}, {"cp_system", "cp_system"}, unknown, 0},
      {"no such image", "flexfile9", "cp_flash", {}, {"cp_system"}, unknown, 0},
  };
  // One shared line for all rows, so burnt and trigger counts are compared with their values
  // before each call.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Args call = args;
    call.imgtype = row.imgtype;
    call.opt_storage_list = row.opt_storage_list;
    call.ap_flash_spec_images = row.ap;
    call.cp_flash_spec_images = row.cp;
    const size_t burnt = board.chip().burnt.size();
    const int triggers = TriggersSent();
    logs.Clear();
    EXPECT_EQ(line.BurnOne(call), row.result);
    EXPECT_EQ(ports.OpenPorts(), 0);
    if (row.storage != 0) {
      ASSERT_EQ(board.chip().burnt.size(), burnt + 1);
      EXPECT_EQ(board.chip().burnt.back().storage_id, row.storage);
      continue;
    }
    // A refused image sends no burn-one trigger and adds nothing to burnt.
    EXPECT_EQ(TriggersSent(), triggers);
    EXPECT_EQ(board.chip().burnt.size(), burnt);
    EXPECT_TRUE(logs.Contains(Format("Burn Failed(0x%llx)", (unsigned long long)row.result)));
    const auto entry = Entry(row.imgtype);
    // With no entry there is no record to mark, only the lookup line naming the type.
    if (!entry) {
      EXPECT_TRUE(logs.Contains(Format("DownloadBurnOne: GetGLImgInfoByType fail, args.imgtype=%s", row.imgtype)));
      continue;
    }
    EXPECT_TRUE(logs.Contains("DownloadBurnOne: IsLegalAPImage 0"));
    const auto record = line.tDLDMgr.GetDLDStat(*entry);
    EXPECT_EQ(record->dldstate, tarvel::gdldfail);
    // The refusal marks the record failed with UnknownImageError.
    EXPECT_EQ(record->dlderrval, unknown);
    // Prepared all the same: the checks come after head and body.
    EXPECT_EQ(entry->GetLoadImgFlag(), 1);
  }

  // The CP system image listed for the AP flash only goes there with the plain trigger.
  args.opt_storage_list = "";
  args.cp_flash_spec_images = {};
  args.ap_flash_spec_images = {"cp_system"};
  args.cp_sysburnaddr = kCpSysInApAddr;
  // The CP system gets its AP address and no CP list.
  Publish();
  args.imgtype = "cp_system";
  EXPECT_EQ(line.BurnOne(args), 0);
  ExpectBurnt("cp_system", false, kCpSysInApAddr);
  EXPECT_EQ(board.chip().burnt.back().storage_id, tarvel::StorIdApFlash);
}

TEST_F(BurnOneImage, HeadFileIdentifierIsTheOneBurnt) {
  // A head file that names the image as a flexible one: the trigger and the transfer use it,
  // the first line still shows the identifier of the entry's type.
  const Bytes body = FileBytes(args.sys_biname);
  // The head carries the real hash and size of sys.bin, so the load succeeds with the flexible
  // identifier.
  ImageHead head;
  head.imgbody.SetIdentifier(FLEXIDENTIFIER);
  head.imgbody.SetBurnAddr(kSysAddr);
  head.imgbody.imagesize = uint32_t(body.size());
  head.imgbody.SetHashValue(Sha256(body));
  args.syshead_biname = files.Write("sys_head.bin", head.to_bytes());
  Publish();
  args.imgtype = "system";
  EXPECT_EQ(line.BurnOne(args), 0);
  EXPECT_EQ(board.chip().burnt.back().image_id, FLEXIDENTIFIER);
  // BurnOne writes the head's identifier back into its argument.
  EXPECT_EQ(args.imgid, FLEXIDENTIFIER);
  EXPECT_TRUE(logs.Contains(
      Format("DownloadBurnOne imgtype(system), burnaddr(0x%x), imgid(0x%x)", kSysAddr, DKBIDENTIFIER)));
  ExpectBurnt("system", false, kSysAddr);
}

// After the trigger, a refused transfer or a burn status above 0x80000000 marks the record with
// the result. An exception returns LineExceptError and its record is not checked.
TEST_F(BurnOneImage, FailuresAfterTheTriggerAreMarkedAndThePortClosed) {
  struct Row {
    const char* name;
    std::function<void()> setup;
    int64_t result;
    const char* line;
  };
  const Row rows[] = {
      {"transfer refused", [this] { board.agent.Faults().At(download::SelImageCmd, 1, Fault::Nack(0x66)); },
       download::NACK, "TryDownload failed(0x%llx)"},
      {"burn status above 0x80000000", [this] { board.chip().burn_status[DKBIDENTIFIER] = 0xFFFFFFF0; }, 0xFFFFFFF0,
       "TryDownload failed(0x%llx)"},
      {"exception", [this] { board.InterruptAtWrite(3); }, tarvel::LineExceptError, "DownloadBurnOne except 0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Args call = args;
    call.imgtype = "system";
    Args agent_only = args;
    ASSERT_EQ(line.BurnAg(agent_only), 0);  // a fresh agent, whatever the row before left
    // Cleared after BurnAg so the agent download runs without them, and before setup so only this
    // row's fault acts.
    board.agent.Faults().Clear();
    board.chip().burn_status.clear();
    row.setup();
    logs.Clear();
    EXPECT_EQ(line.BurnOne(call), row.result);
    EXPECT_TRUE(logs.Contains(Format(row.line, (unsigned long long)row.result)));
    EXPECT_EQ(ports.OpenPorts(), 0);
    // The exception row only checks its line and the port; the record is not compared.
    if (row.result == tarvel::LineExceptError) continue;
    const auto record = Record("system");
    EXPECT_EQ(record->dldstate, tarvel::gdldfail);
    EXPECT_EQ(record->dlderrval, row.result);
    EXPECT_TRUE(logs.Contains(Format("Burn Failed(0x%llx)", (unsigned long long)row.result)));
    // The failure's line comes first, then the record is marked.
    const auto texts = logs.Texts();
    // The search for the mark starts at the failure line. If the failure line is missing, both
    // finds end at texts.end() and the check fails.
    const auto failed = std::find(texts.begin(), texts.end(), Format(row.line, (unsigned long long)row.result));
    EXPECT_NE(std::find(failed, texts.end(), "ImageInfo system SetDLDFail"), texts.end());
  }
}

// Only a burnt bootloader with gpppkg 1 takes a second "burnone" snapshot; gpppkg 0 or another
// type takes one.
TEST_F(BurnOneImage, SecondSnapshotOnlyForABurntBootloaderWithThePatchPackage) {
  struct Row {
    const char* imgtype;
    int64_t gpppkg;
    size_t snapshots;
  };
  for (const Row& row : {Row{"bootloader", 1, 2}, Row{"bootloader", 0, 1}, Row{"system", 1, 1}}) {
    SCOPED_TRACE(Format("%s gpppkg %lld", row.imgtype, (long long)row.gpppkg));
    TestLine fresh(tables);
    Args call = args;
    call.imgtype = row.imgtype;
    call.gpppkg = row.gpppkg;
    EXPECT_EQ(fresh.BurnOne(call), 0);
    EXPECT_EQ(fresh.snapshots, std::vector<std::string>(row.snapshots, "burnone"));
  }
}

TEST_F(BurnOneImage, AgentBurntFromItsOwnRecordLeavesTheAgentEntryToTheAgentDownload) {
  Args agent_only = args;
  // The agent must run on the board before it can burn itself as an image.
  ASSERT_EQ(line.BurnAg(agent_only), 0);
  Publish();  // fresh entries, nothing prepared yet; the agent keeps running on the board
  // The head before the burn, to show BurnOne leaves it as it was.
  const auto agent_head = agent->imghd();
  args.imgtype = "agentboot";
  ASSERT_EQ(line.BurnOne(args), 0);
  ExpectBurnt("agentboot", false, 0);
  EXPECT_EQ(board.chip().burnt.back().image_id, OBMIDENTIFIER);
  EXPECT_EQ(Record("agentboot")->dldstate, tarvel::gdldsuccess);
  // Both flags stay 0 and the head unchanged: BurnOne burnt the agent from its own record and did
  // not prepare its entry.
  EXPECT_EQ(agent->GetGenImgHdFlag(), 0);
  EXPECT_EQ(agent->GetLoadImgFlag(), 0);
  EXPECT_EQ(agent->imghd(), agent_head);

  // Another line's agent download still makes and sends the agent's own head.
  TestLine other(tables, "Thread1");
  Args other_call = args;
  ASSERT_EQ(other.BurnAg(other_call), 0);
  // The agent download on the other line still makes the agent's head. Its baud field is 0x8000 +
  // agbaud / 100, e.g. 0x8000 + 1152 = 0x8480 for 115200.
  EXPECT_EQ(agent->imghd()->GetBaud(), 0x8000 + args.agbaud / 100);
  // The head sent to the ROM is the agent's own, with OBMIDENTIFIER.
  EXPECT_EQ(board.rom.Transfers().back().image_id, OBMIDENTIFIER);
}

}  // namespace
}  // namespace flash::testing

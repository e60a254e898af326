// The burn of all images end to end on the simulated board, the checks of the flash-specific
// lists, and what each failing step leaves in the image's record.
#include <functional>

#include "burn_fixture.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "common/sha.h"
#include "download/download_constants.h"
#include "image/image_ids.h"

namespace flash::testing {
namespace {

using Burning = BurnTest;

// A user interrupt while the port opens leaves Burn as the exception itself, not as a result code.
// The fatal-error line is never logged, and every port object is closed again.
TEST_F(Burning, AUserInterruptWhileThePortOpensEndsTheCommand) {
  // The pin reset opens the port object first; the burn's own open is its second.
  ports.PrepareNext({[](FakeSerialPort& port) { port.InterruptOpenAt(2); }});
  // Burn writes into its argument (it sets the port, for one), so each call gets a copy and the
  // fixture's args stay as published.
  Args burn = args;
  EXPECT_THROW(line.Burn(burn), UserInterrupt);
  EXPECT_FALSE(logs.Contains("\n A fatal error occurred"));
  EXPECT_EQ(ports.OpenPorts(), 0);
}

// On a fresh board the first burn downloads the agent from the ROM. The second burn on the same
// line finds the agent still running.
TEST_F(Burning, FreshBoardThenASecondBurnOnTheSameLine) {
  Args first = args;
  ASSERT_EQ(line.Burn(first), 0);
  ExpectBurnt("bootloader", false, kBlAddr);
  ExpectBurnt("system", false, kSysAddr);
  ExpectBurnt("cp_system", true, kCpSysOffset);
  for (const char* type : {"bootloader", "system", "cp_system"}) {
    const auto record = Record(type);
    ASSERT_TRUE(record) << type;
    EXPECT_EQ(record->dldstate, tarvel::gdldsuccess) << type;
    // A finished image's record has processed the entry's whole size, not a part of it.
    EXPECT_EQ(record->processize, Entry(type)->GetTotalSize()) << type;
  }
  // The CP system image goes into the CP flash. The flash holds it at kCpSysOffset, not at
  // CpBase() + kCpSysOffset.
  EXPECT_EQ(board.chip().burnt.back().storage_id, tarvel::StorIdCpFlash);
  EXPECT_EQ(board.rom.Transfers().size(), 2u);  // the agent's head and body
  // Each Burn call takes one size snapshot under its own name.
  EXPECT_EQ(line.snapshots, std::vector<std::string>{"burn"});
  EXPECT_TRUE(logs.Contains("GetAgDownloadStatus 1"));
  EXPECT_EQ(logs.Texts("Thread0").back(), "Burn OK!");
  EXPECT_EQ(ports.OpenPorts(), 0);

  // Second burn, the CP system image now listed for the AP flash. The agent still runs: no
  // download, and a line in sync sends the sync word 4 times before it gives up; the agent
  // answers the 4th.
  args.opt_storage_list = "";
  args.cp_flash_spec_images = {};
  args.ap_flash_spec_images = {"cp_system"};
  // In the AP flash the CP system takes a plain AP address, not an offset added to CpBase().
  args.cp_sysburnaddr = kCpSysInApAddr;
  // The entries are built again so they carry the new lists and address. The second burn below
  // would use the old ones without it.
  Publish();
  auto& faults = board.sim_agent.faults;
  // The window starts at the next sync try. With N tries so far, tries N+1 to N+3 get silence and
  // try N+4 is answered.
  faults.At(SimAgent::kSyncWordKey, faults.Tries(SimAgent::kSyncWordKey) + 1, Fault::Silence(), 3);
  logs.Clear();
  Args second = args;
  ASSERT_EQ(line.Burn(second), 0);
  // Still two ROM transfers, from the first burn only: the running agent is not downloaded again.
  EXPECT_EQ(board.rom.Transfers().size(), 2u);
  ExpectBurnt("cp_system", false, kCpSysInApAddr);
  EXPECT_EQ(board.chip().burnt.back().storage_id, tarvel::StorIdApFlash);
  EXPECT_EQ(Record("cp_system")->dldstate, tarvel::gdldsuccess);
  EXPECT_EQ(Record("cp_system")->processize, Entry("cp_system")->GetTotalSize());
  // burnt is never cleared between the two runs, so this count covers both of them.
  EXPECT_EQ(board.chip().burnt.size(), 6u);
  EXPECT_EQ(logs.Texts("Thread0").back(), "Burn OK!");
  EXPECT_EQ(ports.OpenPorts(), 0);
}

// DldBurnFlashSpecIMGS is called alone on a fresh line each row. Only its own error line and the
// CP system record are checked.
TEST_F(Burning, FlashSpecificListChecks) {
  struct Row {
    const char* name;
    TextList ap;
    TextList cp;
    int64_t cp_sysskip;
    bool cp_flash;
    int64_t result;
    const char* why;      // of the error line; nullptr: none
    int cp_system_state;  // of the CP system image's record afterwards; -1: none
  };
  // Stands for "no record", so a missing record and an expected none compare equal.
  const int none = -1;
  // The first shared word is reported in AP order, e.g. flexfile1 though the CP list names system
  // first. The empty word gives two spaces in the line. Skipping the CP system lets both lists be
  // empty and even lets a CP list stand without a CP flash. Only rows that list the CP system and
  // skip it leave a record, marked skip.
  const Row rows[] = {
      {"a word in both lists", {"system"}, {"system", "cp_system"}, 1, true, tarvel::ParameterError,
       "AP/CP FLASH spec system twice", none},
      {"cp_system in both", {"cp_system"}, {"cp_system"}, 0, true, tarvel::ParameterError,
       "AP/CP FLASH spec cp_system twice", none},
      {"two shared words: the first in AP order", {"flexfile1", "system"}, {"system", "flexfile1"}, 1, true,
       tarvel::ParameterError, "AP/CP FLASH spec flexfile1 twice", none},
      {"an empty word in both", {""}, {""}, 1, true, tarvel::ParameterError, "AP/CP FLASH spec  twice", none},
      {"cp_system in neither", {"flexfile1"}, {}, 0, true, tarvel::ParameterError,
       "AP/CP FLASH spec cp_system not exist ", none},
      {"both empty, to be burnt", {}, {}, 0, true, tarvel::ParameterError, "AP/CP FLASH spec cp_system not exist ",
       none},
      {"both empty, skipped", {}, {}, 1, true, 0, nullptr, none},
      {"CP list without a CP flash", {}, {"cp_system"}, 0, false, tarvel::ParameterError,
       "cp_flash not sup, but cp_flash_spec_images inc cp_system", none},
      {"twice in the CP list", {}, {"cp_system", "cp_system"}, 0, true, tarvel::ParameterError,
       "cp_system named more than once in the AP/CP flash lists", none},
      {"twice in the AP list", {"cp_system", "cp_system"}, {}, 0, false, tarvel::ParameterError,
       "cp_system named more than once in the AP/CP flash lists", none},
      {"CP list without a CP flash, skipped", {}, {"cp_system"}, 1, false, 0, nullptr, none},
      {"AP list, skipped", {"cp_system"}, {}, 1, false, 0, nullptr, tarvel::gdldskip},
      {"CP list, skipped", {}, {"cp_system"}, 1, true, 0, nullptr, tarvel::gdldskip},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh line per row, so no record from an earlier row is found. The image tables stay
    // shared.
    TestLine fresh(tables);
    Args call = args;
    call.ap_flash_spec_images = row.ap;
    call.cp_flash_spec_images = row.cp;
    call.cp_sysskip = row.cp_sysskip;
    call.opt_storage_list = row.cp_flash ? "cp_flash" : "";
    logs.Clear();
    EXPECT_EQ(fresh.DldBurnFlashSpecIMGS(call), row.result);
    std::vector<std::string> errors;
    // Only lines of this method are kept, so other log lines of the call do not matter.
    for (const auto& text : logs.Texts("Thread0")) {
      if (text.starts_with("DldFlashSpecIMGS")) errors.push_back(text);
    }
    if (row.why == nullptr) {
      EXPECT_TRUE(errors.empty());
    } else {
      // The row's reason is wrapped with ParameterError in hex, and exactly one such line is
      // expected.
      EXPECT_EQ(errors, std::vector<std::string>{Format("DldFlashSpecIMGS failed(0x%x), %s", tarvel::ParameterError,
                                                        row.why)});
    }
    // The record is looked up on the fresh line; a row that leaves none compares as -1.
    const auto record = fresh.tDLDMgr.GetDLDStat(*Entry("cp_system"));
    EXPECT_EQ(record ? record->dldstate : none, row.cp_system_state);
  }
  // Nothing of it reached a device.
  EXPECT_TRUE(ports.Made().empty());
}

// Each method first decides from the lists, the CP flash and the skip whether the CP system
// concerns it. Only then does it look the entry up, so without an entry a row that decides "not
// mine" still returns 0.
TEST_F(Burning, CpSystemMethodsDecideBeforeTheyLookTheImageUp) {
  using Method = int64_t (frontend::FlashOperation::*)(Args&);
  struct Row {
    const char* name;
    Method method;
    TextList ap;
    TextList cp;
    bool cp_flash;
    bool entry;
    int64_t cp_sysskip;
    int64_t result;
    const char* line;
  };
  const Method cp_list = &frontend::FlashOperation::DldBurnCpFlhSpecIMGS;
  const Method ap_list = &frontend::FlashOperation::DldBurnApFlhSpecIMGS;
  const Method sub_ost = &frontend::FlashOperation::DownloadBurnSubOST;
  // The result when the CP system image has no entry to look up.
  const int missing = tarvel::FileNotExistErr;
  // Two texts: most lookups report "cp sys", but the skipped CP-list row and the sub-OST rows
  // report "sys".
  const std::string cp_sys_failed = Format("TryDownload cp sys failed(0x%x)", missing);
  const std::string sys_failed = Format("TryDownload sys failed(0x%x)", missing);
  // With a CP flash and no CP list, the AP-list method logs that the CP system is missing yet
  // returns 0. The skipped sub-OST row ends on the skip line, which goes on with the head path.
  const Row rows[] = {
      {"CP list without a CP flash", cp_list, {}, {"cp_system"}, false, true, 0, 0, nullptr},
      {"twice in the CP list", cp_list, {}, {"cp_system", "cp_system"}, true, true, 0, 0, nullptr},
      {"AP list without it", ap_list, {"system"}, {}, true, true, 0, 0,
       "DldBurnApFlhSpecIMGS AP FLASH spec cp_system not exist "},
      {"sub-OST without a CP flash", sub_ost, {}, {}, false, false, 0, 0, nullptr},
      {"CP list, no entry", cp_list, {}, {"cp_system"}, true, false, 0, missing, cp_sys_failed.c_str()},
      {"AP list, no entry", ap_list, {"cp_system"}, {}, false, false, 0, missing, cp_sys_failed.c_str()},
      {"sub-OST, no entry", sub_ost, {}, {}, true, false, 0, missing, sys_failed.c_str()},
      {"CP list, no entry, skipped", cp_list, {}, {"cp_system"}, true, false, 1, missing, sys_failed.c_str()},
      {"sub-OST, skipped", sub_ost, {"cp_system"}, {}, true, true, 1, 0, "TryDownload skip:headpath="},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty file name leaves no CP system entry after Publish. The change stays in args, so
    // each row sets it anew.
    args.cp_sys_biname = row.entry ? files.File("cp_sys.bin") : "";
    Publish();
    // Made after Publish, so the line sees this row's entries.
    TestLine fresh(tables);
    Args call = args;
    call.ap_flash_spec_images = row.ap;
    call.cp_flash_spec_images = row.cp;
    call.opt_storage_list = row.cp_flash ? "cp_flash" : "";
    call.cp_sysskip = row.cp_sysskip;
    logs.Clear();
    EXPECT_EQ((fresh.*row.method)(call), row.result);
    const auto texts = logs.Texts("Thread0");
    if (row.line == nullptr) {
      EXPECT_TRUE(texts.empty());
    } else {
      ASSERT_FALSE(texts.empty());
      // Only the last line is compared, and by prefix, since the skip line goes on past the given
      // text.
      EXPECT_TRUE(texts.back().starts_with(row.line)) << texts.back();
    }
    // None of these methods changes burnaddr in the caller's copy.
    EXPECT_EQ(call.burnaddr, args.burnaddr);
  }
  // Every row ends before a device is touched.
  EXPECT_TRUE(ports.Made().empty());
}

// For each failure on the way of one image, the test checks what Burn returns and whether the
// record is marked. It also checks which error lines show, whether the burn status was asked, and
// that port and image lock are free.
TEST_F(Burning, EachFailingStepMarksTheRecordOrNotAndClosesThePort) {
  struct Row {
    const char* name;
    std::function<void(Args&)> setup;
    const char* imgtype;
    int64_t result;
    std::optional<int64_t> marked;  // the record's error value; nullopt: the record unchanged
    const char* line;               // this step's error line, "%llx" for the result
    // True only where the failure is the burn status itself, which is then asked exactly once.
    bool burn_status_asked;
  };
  // The system body names a file that is never written, so making the head fails.
  const auto missing_file = [this](Args& a) {
    a.sys_biname = files.File("none.bin");
    Publish();
  };
  // Writes the given bytes as the system head file and rebuilds the tables with it.
  const auto head_file = [this](const Bytes& head) {
    return [this, head](Args& a) {
      a.syshead_biname = files.Write("sys_head.bin", head);
      Publish();
    };
  };
  // Identifier, address and size are right, but the hash is of a body with seed 99 while sys.bin
  // has seed 22. The load fails on the digest.
  ImageHead wrong_digest;
  wrong_digest.imgbody.SetIdentifier(DKBIDENTIFIER);
  wrong_digest.imgbody.SetBurnAddr(kSysAddr);
  wrong_digest.imgbody.imagesize = 70000;
  wrong_digest.imgbody.SetHashValue(Sha256(Body(70000, 99)));
  // A ten-byte head file makes head generation throw, which comes back as LineExceptError. A burn
  // status above 0x80000000 is returned as it is, e.g. 0x80000001.
  const Row rows[] = {
      {"missing entry",
       [this](Args& a) {
         // The system is skipped and the CP system goes to the CP flash with no file, so its entry
         // is missing.
         a.sysskip = 1;
         a.cp_sysskip = 0;
         a.opt_storage_list = "cp_flash";
         a.cp_flash_spec_images = {"cp_system"};
         a.cp_sys_biname = "";
         Publish();
       },
       "cp_system", tarvel::FileNotExistErr, std::nullopt, "TryDownload cp sys failed(0x%llx)", false},
      {"head generation failure", missing_file, "system", tarvel::FileNotExistErr, std::nullopt, nullptr, false},
      {"load failure (digest mismatch)", head_file(wrong_digest.to_bytes()), "system",
       tarvel::InvalidBodyKeyHashError, std::nullopt, nullptr, false},
      {"trigger refused",
       [this](Args&) { board.sim_agent.faults.Always(agentcmd::LpcBurnOne, Fault::Nack(0x77)); },
       "system", agentcmd::NACK, agentcmd::NACK, "LPCBurnOneTrig failed(0x%llx)", false},
      {"pre-sync silence",
       [this](Args&) { board.agent.Faults().Always(DownloadSide::kPreamble, Fault::Silence()); },
       "system", tarvel::PreambleNoRspErr, tarvel::PreambleNoRspErr, "DLDPreSync failed(0x%llx)", false},
      {"burn status nonzero", [this](Args&) { board.chip().burn_status[DKBIDENTIFIER] = 7; }, "system", 7,
       7, "TryDownload LPCGetBurnStat failed(0x%llx)", true},
      {"burn status above 0x80000000",
       [this](Args&) { board.chip().burn_status[DKBIDENTIFIER] = 0x80000001; }, "system", 0x80000001,
       0x80000001, "TryDownload LPCGetBurnStat failed(0x%llx)", true},
      {"head generation raises", head_file(Bytes(10)), "system", tarvel::LineExceptError, std::nullopt,
       "\n DownloadBurn excpet", false},
      // Last: the board's agent stays in the middle of this image afterwards.
      // Select is answered once for the head and once per part: the third is the second part.
      {"transfer fault at part 2 of the body",
       [this](Args&) { board.agent.Faults().At(download::SelImageCmd, 3, Fault::Nack(0x66)); },
       "system", download::NACK, download::NACK, "TryDownload failed(0x%llx)", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Restored at the end of the row with a fresh Publish, so each row starts from the fixture's
    // table.
    const Args base = args;
    // The baseline burns the system but not the bootloader or the CP system, so the step that
    // fails is mostly the system's.
    args.blskip = 1;
    args.cp_sysskip = 1;
    args.opt_storage_list = "";
    args.cp_flash_spec_images = {};
    // Faults and burn status of the row before are cleared, so only this row's setup acts.
    board.sim_agent.faults.Clear();
    board.agent.Faults().Clear();
    board.chip().burn_status.clear();
    row.setup(args);
    // Taken after setup, whose Publish may change the entries, and before the burn, for rows that
    // must leave the record as it was.
    const auto before = line.tDLDMgr.DLDStatSnapshot();
    // Snapshots are searched by image type. A type with no record gives nullopt.
    const auto find = [](const auto& records, const std::string& type) -> std::optional<download::DLDStat> {
      for (const auto& [imgtype, record] : records) {
        if (imgtype == type) return record;
      }
      return std::nullopt;
    };
    logs.Clear();
    Args call = args;
    EXPECT_EQ(line.Burn(call), row.result);

    const auto record = find(line.tDLDMgr.DLDStatSnapshot(), row.imgtype);
    if (row.marked) {
      ASSERT_TRUE(record);
      EXPECT_EQ(record->dldstate, tarvel::gdldfail);
      EXPECT_EQ(record->dlderrval, *row.marked);
    } else {
      const auto earlier = find(before, row.imgtype);
      EXPECT_EQ(record.has_value(), earlier.has_value());
      if (record && earlier) {
        EXPECT_EQ(record->dldstate, earlier->dldstate);
        EXPECT_EQ(record->dlderrval, earlier->dlderrval);
      }
    }
    if (row.line != nullptr) {
      // The row's format gets the result in hex, e.g. "LPCBurnOneTrig failed(0x...)" with the NACK
      // value.
      EXPECT_TRUE(logs.Contains(Format(row.line, static_cast<unsigned long long>(row.result))));
    }
    EXPECT_TRUE(logs.Contains(Format("Burn Failed(0x%llx)", static_cast<unsigned long long>(row.result))));
    // Only the two burn-status rows reach the status request. Every earlier failure stops before
    // it.
    EXPECT_EQ(board.sim_agent.faults.Tries(agentcmd::LpcGetBurnStatus), row.burn_status_asked ? 1 : 0);
    EXPECT_EQ(ports.OpenPorts(), 0);
    EXPECT_FALSE(logs.Contains("Burn OK!"));
    // The image lock is free again for the other lines.
    ASSERT_TRUE(tables.tImageLock.try_lock());
    tables.tImageLock.unlock();
    args = base;
    Publish();
  }
}

}  // namespace
}  // namespace flash::testing

namespace flash::testing {
namespace {

// With every image skipped, DownloadBurn marks the records skip and returns 0 without any
// exchange.
TEST_F(Burning, NothingToBurnTouchesNoDevice) {
  args.blskip = 1;
  args.sysskip = 1;
  args.cp_sysskip = 1;
  args.opt_storage_list = "";
  args.cp_flash_spec_images = {};
  Publish();
  // A value no step sets, so any write to burnaddr would show.
  args.burnaddr = 0x1234;
  EXPECT_EQ(line.DownloadBurn(args), 0);  // no port: any exchange would fail
  EXPECT_EQ(Record("bootloader")->dldstate, tarvel::gdldskip);
  EXPECT_EQ(Record("system")->dldstate, tarvel::gdldskip);
  EXPECT_EQ(args.burnaddr, 0x1234);
}

// The road to the agent, as the burn commands share it: where each failure stops, what it
// logs and that no port stays open.
TEST_F(Burning, RoadFailuresOfBothBurnCommands) {
  using Command = int64_t (frontend::FlashOperation::*)(Args&);
  // Each row fails one step before the agent is reached, and both commands run every row.
  struct Row {
    const char* name;
    std::function<void(Args&)> setup;
    int64_t result;
    std::vector<std::string> lines;  // the command's own error lines
    bool snapshot;
  };
  const int no_port = tarvel::ComOpenFailErr;
  const int no_answer = tarvel::PreambleNoRspErr;
  // A line id outside the table fails before the snapshot is taken, and so does the only row with
  // none. When the burn's own open fails, or the agent download fails with no recovery, the
  // command logs no line of its own.
  const Row rows[] = {
      {"line id outside the table", [](Args& a) { a.LineId = 1; }, no_port, {Format("Burn Failed(0x%x)", no_port)},
       false},
      {"reset fails", [this](Args&) { ports.FailNextOpens(1); }, no_port, {Format("Burn Failed(0x%x)", no_port)},
       true},
      {"port does not open", [this](Args& a) { a.reset = 2; ports.FailNextOpens(1); }, no_port, {}, true},
      {"boot selection fails", [](Args& a) { a.detect = 2; }, no_answer,
       {"BootSyncDetSelProc Failed", Format("Burn Failed(0x%x)", no_answer)}, true},
      {"agent download fails, no recovery",
       [this](Args& a) {
         a.mului_norecovery = 1;
         board.rom.Faults().Always(DownloadSide::kPreamble, Fault::Silence());
       },
       no_answer, {}, true},
  };
  // Every row runs for Burn and for BurnOne, with a fresh line and the board back in App mode.
  for (const Command command : {&frontend::FlashOperation::Burn, &frontend::FlashOperation::BurnOne}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      board.rom.Faults().Clear();
      board.SetMode(BoardMode::App);
      TestLine fresh(tables);
      Args call = args;
      // Only BurnOne needs a type; both commands get the same copy.
      call.imgtype = "system";
      row.setup(call);
      logs.Clear();
      EXPECT_EQ((fresh.*command)(call), row.result);
      // Only the "BootSyncDetSelProc Failed" and "Burn ..." lines are compared, in order.
      EXPECT_EQ(CommandLines(), row.lines);
      EXPECT_EQ(fresh.snapshots.size(), row.snapshot ? 1u : 0u);
      EXPECT_EQ(ports.OpenPorts(), 0);
      EXPECT_TRUE(board.chip().burnt.empty());
    }
  }
  // No count of failing opens is left past this test.
  ports.FailNextOpens(0);
}

// With cli_flag set, the command-line port is used instead of the line table's. It is written back
// into the caller's copy, and every port object made opens it.
TEST_F(Burning, CommandLinePortReplacesTheLineTablePort) {
  args.cli_flag = 1;
  args.cli_port = "/dev/ttySIM7";
  Args call = args;
  ASSERT_EQ(line.Burn(call), 0);
  EXPECT_EQ(call.port, "/dev/ttySIM7");
  for (const auto& port : ports.Made()) EXPECT_EQ(port->port(), "/dev/ttySIM7");
}

}  // namespace
}  // namespace flash::testing

#pragma once
// A line with a whole image table on disk (agent, bootloader, system, CP system, one flexible
// image for each flash) against the simulated board, for the burn commands.
#include <fstream>
#include <iterator>

#include "agentcmd/lpc_constants.h"
#include "flash_line_fixture.h"
#include "frontend/module_values.h"
#include "common/tarvel.h"

namespace flash::testing {

inline Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BurnTest : public LineTest {
 protected:
  static constexpr uint32_t kBlAddr = 0;
  static constexpr uint32_t kSysAddr = 0x20000;
  static constexpr uint32_t kCpSysInApAddr = 0x300000;
  static constexpr uint32_t kFlexApAddr = 0x380000;
  static constexpr uint32_t kCpSysOffset = 0x4000;
  static constexpr uint32_t kFlexCpOffset = 0x40000;
  static uint32_t CpBase() { return tarvel::CurrentFlashWindows().CPFlashBaseAddr; }
  static Bytes Body(size_t size, uint8_t seed) { return PatternBytes(size, seed); }

  BurnTest() {
    args.ag_biname = files.Write("agent.bin", PatternBytes(3000));
    args.bl_biname = files.Write("bl.bin", Body(6000, 11));
    args.blburnaddr = kBlAddr;
    // Over 64 KiB, so the body goes in two parts.
    args.sys_biname = files.Write("sys.bin", Body(70000, 22));
    args.sysburnaddr = kSysAddr;
    args.cp_sys_biname = files.Write("cp_sys.bin", Body(9000, 33));
    args.cp_sysburnaddr = CpBase() + kCpSysOffset;
    args.opt_storage_list = "cp_flash";
    args.cp_flash_spec_images = {"cp_system"};
    args.flexlist = {Flex("flexfile1", "flex1.bin", 4000, kFlexApAddr, "ap_flash"),
                     Flex("flexfile2", "flex2.bin", 5000, CpBase() + kFlexCpOffset, "cp_flash")};
    Publish();
  }

  TFleximg Flex(const std::string& name, const std::string& file, size_t size, uint32_t addr, const std::string& storage) {
    TFleximg flex;
    flex.flexname = name;
    flex.filepath = files.Write(file, Body(size, uint8_t(size)));
    flex.burnaddr = addr;
    flex.opt_storage_type_str = storage;
    return flex;
  }

  // The image tables anew from `args`, as a parameter load builds them.
  void Publish() {
    Args table = args;
    ASSERT_EQ(tables.images.InitLoadImgInfo(table), 0);
    tables.agimginfo.Set(nullptr);
    agent = Entry("agentboot");
  }
  std::shared_ptr<ImageInfo> Entry(const std::string& imgtype) const {
    return tables.images.GetGLImgInfoByType(imgtype);
  }
  std::optional<download::DLDStat> Record(const std::string& imgtype) {
    return line.tDLDMgr.GetDLDStat(*Entry(imgtype));
  }
  Bytes ApFlash(uint32_t offset, size_t size) { return board.chip().ApFlash().Read(offset, size); }
  Bytes CpFlash(uint32_t offset, size_t size) { return board.chip().CpFlash().Read(offset, size); }
  // The flash holds the image's body file at `offset`.
  void ExpectBurnt(const std::string& imgtype, bool cp_flash, uint32_t offset) {
    const Bytes body = FileBytes(Entry(imgtype)->bodypath());
    EXPECT_EQ(cp_flash ? CpFlash(offset, body.size()) : ApFlash(offset, body.size()), body) << imgtype;
  }
  int TriggersSent() { return board.sim_agent.faults.Tries(agentcmd::LpcBurnOne); }
  // The burn commands' own failure and success lines, in order.
  std::vector<std::string> CommandLines() const {
    std::vector<std::string> lines;
    for (const auto& text : logs.Texts("Thread0")) {
      if (text == "BootSyncDetSelProc Failed" || text.starts_with("Burn ")) lines.push_back(text);
    }
    return lines;
  }
};

}  // namespace flash::testing

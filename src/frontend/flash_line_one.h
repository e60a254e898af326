#pragma once
// The production line of the front end: the flash operation of one serial port and its board,
// held by the registry under its line number, working with the registry's image tables, image
// lock, agent entry and active record.
#include <cstdint>
#include <string>

#include "frontend/flash_operation.h"
#include "frontend/line_registry.h"
#include "frontend/production_line.h"

namespace flash::frontend {

// The concrete line ("the flash line"): a registered line that drives its port and board
// through its flash operation.
class FlashLineOne : public FlashOperation, public ProductionLine {
 public:
  // Registers the line's log module "Thread<LineId>" before the flash operation's parts,
  // which copy the name, are made; the line shares what the registry's lines share.
  FlashLineOne(ProductLine& tProductLine, int64_t LineId);

  // The registry's image lock, the one the line's steps hold while they prepare a shared entry.
  void ImageLock() { tProductLine.ImageLock(); }
  void ImageUnLock() { tProductLine.ImageUnLock(); }

  // The active record's detection mode (not the command copy's).
  int GetDetectPara() const override;
  // Recomputes TotalSize and BatchTotalSize from the active record and the image tables;
  // without an active record TotalSize becomes 0 (logged). The new TotalSize, or nullopt.
  std::optional<int64_t> UpdateDldSnap(const std::string& cmd);

  void ResetDldStat() override { FlashOperation::ResetDldStat(); }
  std::optional<download::DLDStat> GetDLDStat(const ImageInfo& imginfo) const override {
    return tDLDMgr.GetDLDStat(imginfo);
  }
  int64_t GetDLDProcSize() const override { return tDLDMgr.GetDLDProcSize(); }
  int BootDetGetStat() const override { return tBootDetMgr.BootDetGetStat(); }
  std::optional<Bytes> ATResetRsp() const override { return FlashOperation::ATResetRsp(); }

  int64_t Burn(Args& args) override { return FlashOperation::Burn(args); }
  int64_t BurnOne(Args& args) override { return FlashOperation::BurnOne(args); }
  int64_t BurnAg(Args& args) override { return FlashOperation::BurnAg(args); }
  int64_t IdleSyncDetect(Args& args) override { return FlashOperation::IdleSyncDetect(args); }
  int64_t EfuseRead(Args& args) override { return FlashOperation::EfuseRead(args); }
  int64_t EfuseBurn(Args& args) override { return FlashOperation::EfuseBurn(args); }
  int64_t EfuseDump(Args& args) override { return FlashOperation::EfuseDump(args); }
  int64_t SysReset(Args& args) override { return FlashOperation::SysReset(args); }
  int64_t MemRead(Args& args) override { return FlashOperation::MemRead(args); }
  int64_t MemWrite(Args& args) override { return FlashOperation::MemWrite(args); }
  int64_t FlashErase(Args& args) override { return FlashOperation::FlashErase(args); }

 protected:
  void LineOpSnap(const std::string& op) override { UpdateDldSnap(op); }

 private:
  ProductLine& tProductLine;
};

}  // namespace flash::frontend

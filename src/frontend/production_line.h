#pragma once
// A production line as the registry, the host's polls and the command dispatcher see it: its
// number, its busy state, the size snapshot of its current burn, the values the host polls and
// the line commands. The line object of the front end implements it over its flash operation;
// tests supply scripted lines.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "common/args.h"
#include "common/bytes.h"
#include "download/dld_stat.h"
#include "frontend/image_table.h"

namespace flash::frontend {

// One line as the registry sees it ("a registered line"): what the registry, the host's polls
// and the dispatcher may ask of any line, scripted or real.
class ProductionLine {
 public:
  static constexpr int StatTypeEnd = 0;    // idle
  static constexpr int StatTypeStart = 1;  // busy

  // `ModName` is the line's log module ("Thread" and the line number).
  ProductionLine(int64_t LineId, std::string ModName);
  virtual ~ProductionLine() = default;
  ProductionLine(const ProductionLine&) = delete;
  ProductionLine& operator=(const ProductionLine&) = delete;

  const int64_t LineId;
  const std::string& LineModName() const { return ModName_; }

  // The busy state; read and written only under the registry's tPLLock. The two setters log
  // "ProcessStart[<thread>]" / "ProcessEnd[<thread>]" on the line's log module.
  void SetStatStart();
  void SetStatEnd();
  int GetStat() const { return Stat; }
  bool IsBusy() const { return Stat == StatTypeStart; }

  // Bytes of the current burn and of all images, as the last snapshot counted them; whole
  // values from any thread.
  int64_t TotalSize() const { return TotalSize_.load(); }
  int64_t BatchTotalSize() const { return BatchTotalSize_.load(); }

  // Forgets the line's per-image download records.
  virtual void ResetDldStat() = 0;

  // What the host polls, from any thread while the line works.
  virtual std::optional<download::DLDStat> GetDLDStat(const ImageInfo& imginfo) const = 0;
  virtual int64_t GetDLDProcSize() const = 0;
  virtual int BootDetGetStat() const = 0;
  virtual std::optional<Bytes> ATResetRsp() const = 0;

  // The line commands, each on the command's own parameter copy: 0 or a result code (a burn
  // can end with the agent's unsigned 32-bit burn status).
  virtual int64_t Burn(Args& args) = 0;
  virtual int64_t BurnOne(Args& args) = 0;
  virtual int64_t BurnAg(Args& args) = 0;
  virtual int64_t IdleSyncDetect(Args& args) = 0;
  virtual int64_t EfuseRead(Args& args) = 0;
  virtual int64_t EfuseBurn(Args& args) = 0;
  virtual int64_t EfuseDump(Args& args) = 0;
  virtual int64_t SysReset(Args& args) = 0;
  virtual int64_t MemRead(Args& args) = 0;
  virtual int64_t MemWrite(Args& args) = 0;
  virtual int64_t FlashErase(Args& args) = 0;

 protected:
  void SetSnapSizes(int64_t total, int64_t batch) {
    TotalSize_.store(total);
    BatchTotalSize_.store(batch);
  }
  void SetTotalSize(int64_t total) { TotalSize_.store(total); }

 private:
  const std::string ModName_;
  int Stat = StatTypeEnd;
  std::atomic<int64_t> TotalSize_{0};
  std::atomic<int64_t> BatchTotalSize_{0};
};

// The sizes a burn starts from. `total` counts the main image table without the agent and
// without the images the active record skips (blskip, sysskip, and cp_sysskip where the CP
// flash is supported: each only when exactly 1); `batch` adds every flexible image. A
// "burnone" counts the flexible images in `total` too; any other word counts as "burn".
struct DldSnap {
  int64_t total = 0;
  int64_t batch = 0;
};
DldSnap ComputeDldSnap(const Args& active, const ImageTables& tables, const std::string& cmd);

}  // namespace flash::frontend

#pragma once
// The production-line registry: the lines (made on first use, kept for the process), their
// busy states with the claim and release of a line around each line command, the host's
// status queries, the package commands, and the active parameter record that every command
// copies.
//
// Locks: tGlobalLock (the front end's) is taken before tPLLock, never the other way round;
// tImageLock is taken alone. The active record has a short lock of its own, so a reader never
// sees a record while it is replaced.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/bytes.h"
#include "common/owned_lock.h"
#include "common/shared_slot.h"
#include "frontend/image_table.h"
#include "frontend/line_shared.h"
#include "frontend/production_line.h"
#include "common/pelisk.h"
#include "siblings/yarrin.h"

namespace flash::frontend {

using LineRef = std::shared_ptr<ProductionLine>;
// Makes the line object for a line number; called with tPLLock held.
using LineFactory = std::function<LineRef(int64_t LineId)>;

// The registry of all production lines ("the line registry"), one per process.
class ProductLine {
 public:
  // Logs "init" to the front end's log module. `images` are the tables the image polls index
  // and the lines burn from; `TopCfgFile` gives the top configuration file for the lines'
  // external resets (none without it).
  ProductLine(pelisk::LogMgr& log_mgr, const ImageTable& images,
              std::function<std::optional<std::string>()> TopCfgFile = nullptr);
  ProductLine(const ProductLine&) = delete;
  ProductLine& operator=(const ProductLine&) = delete;

  // The line list and the busy states.
  OwnedLock tPLLock;
  // Serialises head generation and body loading of the shared image-table entries.
  OwnedLock tImageLock;

  // How GetLineById makes a line; without one no line can be made.
  void SetLineFactory(LineFactory factory);
  // Appends a line made elsewhere; takes tPLLock.
  void AddLine(LineRef line);
  // The lines, in the order they were added; takes tPLLock.
  std::vector<LineRef> FlashLineList();

  // The line list, for a caller that holds tPLLock.
  int IsLineExist(int64_t LineId) const;
  // 0, or CreateLineFailError for a number already present or a line that cannot be made.
  int CreateOneLine(int64_t LineId);
  LineRef FindLineById(int64_t LineId) const;
  // The line, made on first use; nullptr when it cannot be made. Takes tPLLock.
  LineRef GetLineById(int64_t LineId);

  // Busy-state forwarders, for a caller that holds tPLLock.
  void SetLineStart(ProductionLine& line) { line.SetStatStart(); }
  void SetLineEnd(ProductionLine& line) { line.SetStatEnd(); }
  int GetLineStat(const ProductionLine& line) const { return line.GetStat(); }
  bool IsLineBusy(const ProductionLine& line) const { return line.IsBusy(); }

  void ImageLock() { tImageLock.lock(); }
  void ImageUnLock() { tImageLock.unlock(); }
  void PLLock() { tPLLock.lock(); }
  void PLUnLock() { tPLLock.unlock(); }

  // Claim and release of a line. A claim never waits: 0, or LineBusyError for a busy line,
  // for any claim while the registry's state and a line's disagree, and for a claim that
  // fails (logged). The *Func forms let a failure pass.
  int TryLockLine(ProductionLine& line);
  int TryLockLineFunc(ProductionLine& line);
  // nullopt, or LineBusyError when the release failed (logged).
  std::optional<int> UnLockLine(ProductionLine& line);
  void UnLockLineFunc(ProductionLine& line);
  // 1 while at least one line is claimed, else 0; takes tPLLock.
  int GetPLStat();
  // The same, for a caller that holds tPLLock.
  int Stat() const { return Stat_; }

  // Resets every line's download records, unless a line is busy (then nothing, with an
  // error line); takes tPLLock.
  void ResetDldStat();
  // Resets the download records of the lines that are not busy; takes tPLLock.
  void ResetDldStatIdleLines();

  // The host's status queries; each takes tPLLock to find the line and never makes one. A
  // line number without a line gives nullopt, 0, 0, 0, -1 and nullopt (the last after a line
  // on standard output). `idx` counts in the main image table.
  std::optional<int> GetLineDldStat(int64_t lineid, int64_t idx);
  std::optional<int> GetLineDldErrV(int64_t lineid, int64_t idx);
  int64_t GetLineDldProcSize(int64_t lineid);
  int64_t GetLineDldTotalSize(int64_t lineid);
  int64_t GetLineBatchDldTotalSize(int64_t lineid);
  int GetLineDetStat(int64_t lineid);
  std::optional<Bytes> GetLineATResetRsp(int64_t lineid);

  // The package commands on a command's record: ParameterError (logged) unless
  // args.pkgflag is 1, else the package tool's result; its exceptions pass.
  int Pkg2Img(const Args& args);
  int ChkPkgImg(const Args& args);
  // Replaces the package tool (tests record what reaches it).
  void SetPackageTool(std::unique_ptr<yarrin::CYarrin> tool) { tYarrin = std::move(tool); }

  // The active parameter record: nullptr before the first successful load and after a failed
  // one ("no usable record"). The record is never changed once installed.
  std::shared_ptr<const Args> args() const;
  void InstallArgs(std::shared_ptr<const Args> args);
  void ClearArgs();

  const char* ModName() const;
  const ImageTable& images() const { return images_; }
  // What every line of the registry shares: the image tables, tImageLock, the agent's entry
  // as the last agent download named it, and the top configuration file.
  LineShared ForLines();
  ImageEntry agimginfo() const { return agimginfo_.Get(); }

 private:
  int AnyBusyLocked() const;
  pelisk::Logger& Log();
  // The download record of image `idx` on `lineid`, under tPLLock.
  std::optional<download::DLDStat> LineImageRecord(int64_t lineid, int64_t idx);
  // One value read from line `lineid` under tPLLock; `missing` when there is no such line.
  template <typename Value, typename Read>
  Value ReadLine(int64_t lineid, Value missing, Read read) {
    std::lock_guard lock(tPLLock);
    const LineRef line = FindLineById(lineid);
    return line ? Value(read(line)) : missing;
  }

  pelisk::LogMgr& log_mgr_;
  const ImageTable& images_;
  const std::function<std::optional<std::string>()> TopCfgFile_;
  SharedSlot<ImageInfo> agimginfo_;
  LineFactory factory_;             // under tPLLock
  std::vector<LineRef> lines_;      // under tPLLock
  int Stat_ = 0;                    // under tPLLock
  std::unique_ptr<yarrin::CYarrin> tYarrin = std::make_unique<yarrin::CYarrin>();
  SharedSlot<const Args> args_;
};

}  // namespace flash::frontend

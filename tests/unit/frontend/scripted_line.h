/*
 * Stands in for a production line in frontend tests. Every line command goes through Run, which
 * logs the method name and a copy of its Args under the mutex. Run then calls the action that
 * Script set for that name, or returns 0 when none is set. Download state lives in a real
 * DLDManage built over a FakeLine parent, so stat and processed-size queries answer from real
 * records. The test sets boot-detect status, the AT reset reply and snap sizes directly.
 */
#pragma once
// A production line whose line commands are scripted: each answers 0 unless the test sets an
// action for it (return a code, throw, wait). It keeps real download records, so the polls
// and the reloads see a line as they would a real one.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/dld_manage.h"
#include "frontend/production_line.h"
#include "support/fake_line.h"

namespace flash::frontend::testing {

class ScriptedLine : public ProductionLine {
 public:
  using Action = std::function<int64_t(Args&)>;

  // parent_ is declared before dld_, so it is built first and dld_ is constructed over an
  // already-built FakeLine. Swapping the two field declarations would hand dld_ an unconstructed
  // parent.
  explicit ScriptedLine(int64_t id)
      : ProductionLine(id, "Thread" + std::to_string(id)), parent_(LineModName(), 0), dld_(parent_) {}

  void Script(const std::string& method, Action action) {
    std::lock_guard lock(mutex_);
    // A later Script for the same method replaces the earlier action; a Run already in progress
    // keeps the copy it took.
    actions_[method] = std::move(action);
  }
  // The methods called, in order, with the record each got.
  std::vector<std::pair<std::string, Args>> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void SetSizes(int64_t total, int64_t batch) { SetSnapSizes(total, batch); }
  // det_stat_ is atomic, so it is written without the mutex; BootDetGetStat reads -1 until a test
  // sets it.
  void SetDetStat(int stat) { det_stat_ = stat; }
  void SetATResetRsp(std::optional<Bytes> rsp) {
    std::lock_guard lock(mutex_);
    at_rsp_ = std::move(rsp);
  }
  download::DLDManage& dld() { return dld_; }

  void ResetDldStat() override { dld_.DLDStatReset(); }
  std::optional<download::DLDStat> GetDLDStat(const ImageInfo& imginfo) const override {
    return dld_.GetDLDStat(imginfo);
  }
  int64_t GetDLDProcSize() const override { return dld_.GetDLDProcSize(); }
  int BootDetGetStat() const override { return det_stat_; }
  std::optional<Bytes> ATResetRsp() const override {
    std::lock_guard lock(mutex_);
    return at_rsp_;
  }

  int64_t Burn(Args& args) override { return Run("Burn", args); }
  int64_t BurnOne(Args& args) override { return Run("BurnOne", args); }
  int64_t BurnAg(Args& args) override { return Run("BurnAg", args); }
  int64_t IdleSyncDetect(Args& args) override { return Run("IdleSyncDetect", args); }
  int64_t EfuseRead(Args& args) override { return Run("EfuseRead", args); }
  int64_t EfuseBurn(Args& args) override { return Run("EfuseBurn", args); }
  int64_t EfuseDump(Args& args) override { return Run("EfuseDump", args); }
  int64_t SysReset(Args& args) override { return Run("SysReset", args); }
  int64_t MemRead(Args& args) override { return Run("MemRead", args); }
  int64_t MemWrite(Args& args) override { return Run("MemWrite", args); }
  int64_t FlashErase(Args& args) override { return Run("FlashErase", args); }

 protected:
  flash::testing::FakeLine parent_;
  download::DLDManage dld_;

 private:
  // The call is logged before the action runs, so it is recorded even when no action exists or the
  // action throws. The action is copied out and called after the lock is released, so it may
  // block, or call Script or Calls, without deadlocking.
  int64_t Run(const std::string& method, Args& args) {
    Action action;
    {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(method, args);
      if (auto found = actions_.find(method); found != actions_.end()) action = found->second;
    }
    // A method never scripted has an empty action and answers 0.
    return action ? action(args) : 0;
  }

  mutable std::mutex mutex_;
  std::map<std::string, Action> actions_;
  std::vector<std::pair<std::string, Args>> calls_;
  std::optional<Bytes> at_rsp_;
  std::atomic<int> det_stat_{-1};
};

}  // namespace flash::frontend::testing

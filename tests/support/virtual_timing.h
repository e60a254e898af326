#pragma once
// A clock where sleeps and read time-outs cost no real time and are recorded, installed for
// the lifetime of the object.
#include <memory>
#include <mutex>
#include <vector>

#include "common/timing.h"

namespace flash::testing {

class VirtualTiming : public Timing {
 public:
  enum class Kind { Sleep, IdleWait };
  struct Wait {
    Kind kind;
    double seconds;
    double at;  // virtual time when the wait began
    bool operator==(const Wait&) const = default;
  };

  double Now() override;
  double WallTime() override;
  void Sleep(double seconds) override;
  void IdleWait(double seconds) override;

  void Advance(double seconds);
  void SetWallTime(double seconds_since_epoch);
  std::vector<Wait> Waits() const;
  std::vector<double> Sleeps() const;  // only the deliberate sleeps
  void ClearWaits();

 private:
  void Record(Kind kind, double seconds);
  mutable std::mutex mutex_;
  double now_ = 1000.0;
  double wall_offset_ = 1.7e9;
  std::vector<Wait> waits_;
};

// Installs a VirtualTiming for a test's scope and restores the previous clock afterwards.
class ScopedVirtualTiming {
 public:
  ScopedVirtualTiming();
  ~ScopedVirtualTiming();
  VirtualTiming& operator*() { return *timing_; }
  VirtualTiming* operator->() { return timing_.get(); }

 private:
  std::shared_ptr<VirtualTiming> timing_;
  std::shared_ptr<Timing> previous_;
};

}  // namespace flash::testing

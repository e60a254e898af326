#pragma once
// Every sleep and clock read of the system goes through this process-wide seam, so tests can
// run on a virtual clock where waits cost no real time and are recorded.
#include <memory>

namespace flash {

class Timing {
 public:
  virtual ~Timing() = default;
  // Monotonic seconds, for durations and time-outs.
  virtual double Now() = 0;
  // Seconds since the epoch, for time stamps and file ages.
  virtual double WallTime() = 0;
  // A deliberate pause of the protocol (for example the wait between two retries).
  virtual void Sleep(double seconds) = 0;
  // Time spent waiting for bytes that did not come (a read time-out).
  virtual void IdleWait(double seconds) = 0;
};

// The real clock; Sleep and IdleWait wake early with UserInterrupt when an interrupt is asked.
class SystemTiming final : public Timing {
 public:
  double Now() override;
  double WallTime() override;
  void Sleep(double seconds) override;
  void IdleWait(double seconds) override;
};

Timing& GetTiming();
// Installs a replacement (nullptr restores the real clock); returns the previous one.
std::shared_ptr<Timing> SetTiming(std::shared_ptr<Timing> timing);

}  // namespace flash

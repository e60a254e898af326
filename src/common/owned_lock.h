#pragma once
// A plain lock (not re-entrant, no time-out) that knows which thread holds it. Only that
// thread may release it: a release from any other thread, or of a free lock, is refused with
// std::runtime_error and leaves the lock as it was. So however a holder takes it and however it
// lets go (a scope, a host's separate calls, several handles on the same lock), no thread can
// unlock it for another. A holder that takes it again waits for ever, as with any plain lock.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace flash {

class OwnedLock {
 public:
  OwnedLock() = default;
  OwnedLock(const OwnedLock&) = delete;
  OwnedLock& operator=(const OwnedLock&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  bool HeldByCaller() const;

 private:
  mutable std::mutex state_mutex_;
  std::condition_variable freed_;
  std::thread::id holder_;  // none while free
};

}  // namespace flash

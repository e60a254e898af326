#pragma once
// A shared object that is replaced whole, never changed in place: a reader takes a snapshot
// that stays valid and unchanged however often the slot is refilled after.
#include <memory>
#include <mutex>

namespace flash {

template <class T>
class SharedSlot {
 public:
  explicit SharedSlot(std::shared_ptr<T> value = nullptr) : value_(std::move(value)) {}

  std::shared_ptr<T> Get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void Set(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    value_.swap(value);
    // The previous object, if this was its last holder, goes after the lock is released.
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace flash

#pragma once
// A value that threads read and replace whole under a mutex; a reader gets a copy. Process-wide
// ones are made with `static auto& value = *new GuardedValue<T>()` and never destroyed: a line
// the host left running at exit may still read them while the exit runs.
#include <mutex>
#include <utility>

namespace flash {

template <class T>
class GuardedValue {
 public:
  T Get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Puts `value` in place and hands back the one it replaced.
  T Exchange(T value) {
    std::lock_guard lock(mutex_);
    std::swap(value_, value);
    return value;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace flash

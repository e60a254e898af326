/*
 * Tracks the holder's thread id under an inner mutex, with a default id meaning the lock is free.
 * lock waits on a condition variable until that id is free, and try_lock only checks it. unlock
 * clears the id and wakes one waiter.
 */
#include "common/owned_lock.h"

#include <stdexcept>

namespace flash {

void OwnedLock::lock() {
  std::unique_lock state(state_mutex_);
  freed_.wait(state, [this] { return holder_ == std::thread::id(); });
  holder_ = std::this_thread::get_id();
}

bool OwnedLock::try_lock() {
  std::lock_guard state(state_mutex_);
  if (holder_ != std::thread::id()) return false;
  holder_ = std::this_thread::get_id();
  return true;
}

void OwnedLock::unlock() {
  {
    std::lock_guard state(state_mutex_);
    // The texts of Python's own locks for the same two mistakes.
    if (holder_ == std::thread::id()) throw std::runtime_error("release unlocked lock");
    if (holder_ != std::this_thread::get_id()) throw std::runtime_error("cannot release un-acquired lock");
    holder_ = std::thread::id();
  }
  // The notify comes after the inner mutex is released, so the woken waiter can take it at once. A
  // throw above skips the notify.
  freed_.notify_one();
}

bool OwnedLock::HeldByCaller() const {
  std::lock_guard state(state_mutex_);
  return holder_ == std::this_thread::get_id();
}

}  // namespace flash

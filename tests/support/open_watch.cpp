/*
 * Watches `path` with inotify for IN_OPEN events raised while `action` runs, then reads the queued
 * events afterwards.
 */
#include "support/open_watch.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

namespace flash::testing {

bool OpenedWhile(const std::string& path, const std::function<void()>& action) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // A failed watch reports "opened", so a test asserting no open fails too.
  if (watch < 0 || inotify_add_watch(watch, path.c_str(), IN_OPEN) < 0) {
    ADD_FAILURE() << "cannot watch " << path;
    if (watch >= 0) close(watch);
    return true;
  }
  action();
  char events[4096];
  // The non-blocking read returns -1 when nothing opened the file.
  const bool opened = read(watch, events, sizeof events) > 0;
  close(watch);
  return opened;
}

}  // namespace flash::testing

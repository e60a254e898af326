#pragma once
// Watching a path for opens, to show that code under test never opened it.
#include <functional>
#include <string>

namespace flash::testing {

// Whether anything opened the file at `path` while `action` ran.
bool OpenedWhile(const std::string& path, const std::function<void()>& action);

}  // namespace flash::testing

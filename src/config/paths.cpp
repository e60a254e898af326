/*
 * Handles file names by POSIX rules, mostly as plain text: IsAbsPath, JoinPath, NormPath and
 * DirName never touch the file system. AbsPath adds the current working folder and then
 * normalises. Only PathExists and LibraryFolder ask the system, and LibraryFolder chains dladdr,
 * AbsPath and DirName.
 */
#include "config/paths.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace flash::config {

bool IsAbsPath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string JoinPath(const std::string& base, const std::string& name) {
  // For example, JoinPath("a", "/b") gives "/b", JoinPath("a/", "b") gives "a/b", and an empty
  // base returns the name unchanged.
  if (IsAbsPath(name) || base.empty()) return name;
  return base.back() == '/' ? base + name : base + "/" + name;
}

// Works purely on text, so ".." can step out of a symbolic link. For example, "//a/./b/../c/"
// gives "//a/c", "../x/.." gives "..", and "/.." gives "/".
std::string NormPath(const std::string& path) {
  if (path.empty()) return ".";
  // POSIX keeps exactly two leading separators; one or three and more become one.
  size_t leading = 0;
  while (leading < path.size() && path[leading] == '/') ++leading;
  const std::string root = leading == 0 ? "" : leading == 2 ? "//" : "/";
  std::vector<std::string> parts;
  size_t start = leading;
  // Using <= visits the text after the last separator too, so the final component is kept and a
  // trailing separator gives an empty part that is dropped.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // dropped
    } else if (part == "..") {
      // In a relative path, leading ".." items pile up because nothing is left to cancel them;
      // under a root, a ".." above the root is dropped.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (root.empty()) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string joined = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '/';
    joined += parts[i];
  }
  return joined.empty() ? "." : joined;
}

std::string AbsPath(const std::string& path) {
  if (IsAbsPath(path)) return NormPath(path);
  std::error_code error;
  const auto cwd = std::filesystem::current_path(error);
  // If the working folder cannot be read, the base is empty and the result stays relative.
  return NormPath(JoinPath(error ? std::string() : cwd.string(), path));
}

std::string DirName(const std::string& path) {
  // For example, "/a/b" gives "/a", "/a" gives "/", "a//b" gives "a", and "a" gives "".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  std::string head = path.substr(0, slash + 1);
  // Trailing separators go, unless the folder is the root itself.
  if (head.find_first_not_of('/') != std::string::npos) {
    while (!head.empty() && head.back() == '/') head.pop_back();
  }
  return head;
}

bool PathExists(const std::string& path) {
  if (path.empty()) return false;
  return access(path.c_str(), F_OK) == 0;
}

std::string LibraryFolder() {
  Dl_info info{};
  // dladdr with this function's own address reports the loaded file that contains it; if it fails,
  // the current folder is used instead.
  if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) != 0 && info.dli_fname != nullptr) {
    return DirName(AbsPath(info.dli_fname));
  }
  return AbsPath(".");
}

}  // namespace flash::config

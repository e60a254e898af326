#pragma once
// File names of the configuration, by this platform's (POSIX) rules.
#include <string>

namespace flash::config {

bool IsAbsPath(const std::string& path);
// `base` and `name` with one separator between them; an absolute `name` replaces `base`.
std::string JoinPath(const std::string& base, const std::string& name);
// Removes empty and "." components and resolves ".." textually; "" becomes ".".
std::string NormPath(const std::string& path);
// The name joined to the current working folder when relative, normalised.
std::string AbsPath(const std::string& path);
// Everything before the last separator; the root keeps its separator.
std::string DirName(const std::string& path);
// A file-system entry of that name exists (a folder counts); "" never exists.
bool PathExists(const std::string& path);
// The folder of the core library's own file: the tool folder.
std::string LibraryFolder();

}  // namespace flash::config

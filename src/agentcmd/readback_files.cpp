/*
 * Builds the names of the read-back files from a line number, the user's name and hex forms of
 * address and length. It also writes those files through an AtomicFileWriter. Open refuses an
 * empty name or a folder before anything is created. Append writes each block, and Close or the
 * destructor commits the file. A write or commit failure in Append or Close becomes
 * std::runtime_error naming the path.
 */
#include "agentcmd/readback_files.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/format.h"

namespace flash {

std::string HexDigits(int64_t value) {
  // Negating value+1 and adding 1 afterwards keeps the most negative int64 from overflowing; -16
  // gives 15+1 = 16, printed "-10".
  if (value < 0) return Format("-%llx", static_cast<unsigned long long>(-(value + 1)) + 1);
  return Format("%llx", static_cast<unsigned long long>(value));
}

std::string HexName(int64_t value) {
  // The "-" of HexDigits is dropped and put before "0x", so -16 gives "-0x10".
  if (value < 0) return "-0x" + HexDigits(value).substr(1);
  return "0x" + HexDigits(value);
}

std::string PrefixFileName(const std::string& path, const std::string& prefix) {
  // Only '/' counts as a folder separator: "a/b/c.bin" with prefix "3" gives "a/b/3c.bin", and
  // "c.bin" gives "3c.bin".
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return prefix + path;
  return path.substr(0, slash + 1) + prefix + path.substr(slash + 1);
}

std::string MemReadFileName(int line_id, const std::string& memrbf, int64_t addr, int64_t len) {
  const std::string thread = "Thread" + std::to_string(line_id) + "_";
  if (memrbf == "memrbf") return thread + memrbf + "_" + HexName(addr) + "_" + HexName(len) + ".bin";
  if (memrbf.empty()) return thread + "memrbf";
  return memrbf;
}

std::string TestAddrReadFileName(int line_id, const std::string& memrbf, int64_t addr, int64_t len) {
  return PrefixFileName(memrbf, std::to_string(line_id)) + "_" + HexName(addr) + "_" + HexName(len) + ".bin";
}

std::string EFuseReadFileName(int line_id, const std::string& efuserbf) {
  return PrefixFileName(efuserbf, "line" + std::to_string(line_id) + "_");
}

bool ReadBackFile::Open(const std::string& path, pelisk::Logger& log) {
  path_ = path;
  // Refused at once, not when the file is installed after every command was sent. A link to a
  // folder counts as the folder.
  std::error_code error;
  // The error_code form of is_directory does not throw; a path it cannot inspect counts as no
  // folder and goes on to out_.Open, which reports its own error.
  const char* refused = path.empty()                                 ? "no file name is given"
                        : std::filesystem::is_directory(path, error) ? "it is a folder"
                                                                     : nullptr;
  if (!refused && out_.Open(path)) return true;
  // The logged reason is the refusal text when there is one, else the writer's error.
  log.logError(Format("cannot write the read-back file %s: %s", path.c_str(), refused ? refused : out_.error().c_str()));
  return false;
}

void ReadBackFile::Append(ByteView data) {
  if (!out_.Write(data)) throw std::runtime_error("cannot write the read-back file " + path_);
}

void ReadBackFile::Close() {
  if (!out_.Commit()) throw std::runtime_error("cannot write the read-back file " + path_);
}

// A read that ends early keeps the blocks it read; a failure here has no one left to tell.
ReadBackFile::~ReadBackFile() {
  if (out_.is_open()) out_.Commit();
}

}  // namespace flash

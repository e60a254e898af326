#include "agentcmd/readback_files.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "common/format.h"

namespace flash {

std::string HexDigits(int64_t value) {
  if (value < 0) return Format("-%llx", static_cast<unsigned long long>(-(value + 1)) + 1);
  return Format("%llx", static_cast<unsigned long long>(value));
}

std::string HexName(int64_t value) {
  if (value < 0) return "-0x" + HexDigits(value).substr(1);
  return "0x" + HexDigits(value);
}

std::string PrefixFileName(const std::string& path, const std::string& prefix) {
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

std::optional<Bytes> ReadWholeFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read the file " + path);
  return data;
}

bool ReadBackFile::Open(const std::string& path) {
  path_ = path;
  std::error_code error;
  if (path.empty() || std::filesystem::is_directory(path, error)) return false;
  out_.open(path, std::ios::binary | std::ios::trunc);
  return out_.is_open();
}

void ReadBackFile::Append(ByteView data) {
  out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out_.flush();
  if (!out_) throw std::runtime_error("cannot write the read-back file " + path_);
}

bool ReplaceFile(const std::string& path, ByteView data) {
  std::error_code error;
  if (path.empty() || std::filesystem::is_directory(path, error)) return false;
  const std::string temporary = path + Format(".%d.tmp", static_cast<int>(::getpid()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, error);
      return false;
    }
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

}  // namespace flash

/*
 * Holds the process-wide configuration module's paths and the digest logic that switches the
 * parameter log. DecideParaLog compares a given digest with the one stored in the tool folder's
 * digest file: when they differ it rewrites the file and turns the log on; on the first match in
 * the process it asks ChkDgstTmLogNeed, which answers from the file's age and refreshes its
 * modification time; later matches turn the log off.
 */
#include "config/config_module.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "common/atomic_file.h"
#include "common/format.h"
#include "common/sha.h"
#include "common/timing.h"
#include "config/paths.h"
#include "common/tarvel.h"

namespace flash::config {

namespace {

// Stands in for the digest of a file that cannot be read.
constexpr std::string_view kUnreadableDigest = "12345678";
// The digest file's age decides: older than 10 s it is touched to now, older than 100 s the log is
// needed as well. With mtime 1000, a check at 1050 only touches; one at 1200 asks for the log.
constexpr double kDigestTouchInterval = 10.0;
constexpr double kDigestLogAge = 100.0;

std::string LocalTimeText(double seconds) {
  const time_t whole = static_cast<time_t>(std::floor(seconds));
  struct tm parts {};
  localtime_r(&whole, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

}  // namespace

std::string trans(const Bytes& bytes) {
  std::string text = "b'";
  for (uint8_t byte : bytes) text += Format("\\x%02x", byte);
  return text + "'";
}

ConfigModule::ConfigModule(std::string tool_folder)
    : tool_folder_(tool_folder.empty() ? LibraryFolder() : std::move(tool_folder)) {}

pelisk::Logger& ConfigModule::Log() { return tLogMgr.ModLog(ModName); }

std::optional<std::string> ConfigModule::GetTopCfgFile() const {
  std::lock_guard lock(top_mutex_);
  return TopCfgFile;
}

std::string ConfigModule::GetPkgCfgFileAbsDir() const {
  const auto top = GetTopCfgFile();
  // A load that names its own file before any file was recorded resolves against the
  // working folder, as the name itself would be.
  return top ? DirName(*top) : AbsPath(".");
}

// A missing or empty name and a path that does not exist both give FileNotExistErr and leave the
// recorded file unchanged.
int ConfigModule::SetTopCfgFile(const std::optional<std::string>& cfgfile) {
  if (!cfgfile || cfgfile->empty()) {
    Log().logError("SetTopCfgFile failed, cfgfile is empty' or None");
    return tarvel::FileNotExistErr;
  }
  if (!PathExists(*cfgfile)) {
    Log().logError(Format("SetTopCfgFile failed, cfgfile(%s) not exist", cfgfile->c_str()));
    return tarvel::FileNotExistErr;
  }
  // Made absolute before locking, so relative image names resolve from its folder even if the
  // working folder changes later.
  const std::string absolute = AbsPath(*cfgfile);
  std::lock_guard lock(top_mutex_);
  TopCfgFile = absolute;
  return 0;
}

std::string ConfigModule::GetImageAbsFile(const std::string& fname) const {
  // An absolute or empty name passes through; "../img/a.bin" under a top file in /x/cfg becomes
  // /x/img/a.bin.
  if (IsAbsPath(fname) || fname.empty()) return fname;
  return NormPath(JoinPath(GetPkgCfgFileAbsDir(), fname));
}

std::string ConfigModule::GetDefaultAbsFile(const std::string& fname) const {
  if (IsAbsPath(fname) || fname.empty()) return fname;
  return NormPath(JoinPath(tool_folder_, fname));
}

std::optional<Bytes> ConfigModule::ReadableContent(const std::string& path) {
  try {
    // No size bound applies; FileReadError, from a read that fails after opening, becomes nullopt
    // like any refusal.
    return read_file_(path, nullptr, SIZE_MAX);
  } catch (const FileReadError&) {
    return std::nullopt;
  }
}

std::optional<Bytes> ConfigModule::GetHisDigest() {
  const std::string path = GetDefaultAbsFile(hisdigestname);
  // A missing digest file is no error and logs nothing; an unreadable one is logged.
  if (!PathExists(path)) return std::nullopt;
  auto digest = ReadableContent(path);
  if (!digest) Log().log(Format("GetHisDigest failed, file :%s", path.c_str()));
  return digest;
}

Bytes ConfigModule::GetCurDigest(const std::string& cfgfile) {
  const auto content = PathExists(cfgfile) ? ReadableContent(cfgfile) : std::nullopt;
  // A missing or unreadable file still gets a digest, the fixed placeholder bytes, so
  // DecideParaLog has a value to compare.
  return content ? Sha256(*content) : Bytes(kUnreadableDigest.begin(), kUnreadableDigest.end());
}

void ConfigModule::UpdateNewDigest(const Bytes& digest) {
  const std::string path = GetDefaultAbsFile(hisdigestname);
  if (std::string why; !WriteFileAtomically(path, digest, &why)) {
    Log().log(Format("UpdateNewDigest fail,  file :%s", path.c_str()));
    Log().logDebug(why);
    return;
  }
  Log().logDebug(Format("update digest file :%s, digest:%s ", path.c_str(), trans(digest).c_str()));
}

int ConfigModule::ChkDgstTmLogNeed() {
  const std::string path = GetDefaultAbsFile(hisdigestname);
  // A missing file, a failed stat or a failed touch all answer 1, so any doubt turns the log on.
  if (!PathExists(path)) return 1;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    Log().logError("ChkDgstUpdateNeed except");
    return 1;
  }
  const double modified = double(info.st_mtim.tv_sec);
  const double now = GetTiming().WallTime();
  const auto touch = [&] {
    const double whole = std::floor(now);
    // Access and modification time are both set to now, split into seconds and nanoseconds: 50.25
    // gives {50, 250000000}.
    const timespec times[2] = {{time_t(whole), long((now - whole) * 1e9)}, {time_t(whole), long((now - whole) * 1e9)}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
  };
  int need = 0;
  if (now > modified + kDigestLogAge) {
    Log().logDebug(Format("Chk digest file mtime %s, ctime %s ", LocalTimeText(modified).c_str(),
                          LocalTimeText(now).c_str()));
    need = 1;
    if (!touch()) {
      Log().logError("ChkDgstUpdateNeed except");
      return 1;
    }
  } else if (now > modified + kDigestTouchInterval) {
    if (!touch()) {
      Log().logError("ChkDgstUpdateNeed except");
      return 1;
    }
  }
  return need;
}

void ConfigModule::DecideParaLog(const Bytes& curdigest) {
  const auto hisdigest = GetHisDigest();
  if (!hisdigest || *hisdigest != curdigest) {
    UpdateNewDigest(curdigest);
    Log().setOn();
    return;
  }
  // Only the first match in the process consults the file's age; the digest kept in hisdigesetval_
  // marks that it happened, and every later matching digest turns the log off.
  if (!hisdigesetval_) {
    hisdigesetval_ = curdigest;
    if (ChkDgstTmLogNeed() == 1) {
      Log().setOn();
      Log().log("Log para need");
    } else {
      Log().log("Log para no need");
      Log().setOff();
    }
    return;
  }
  Log().setOff();
}

ConfigModule& Settwyn() {
  // FLASHTOOL_TOOL_DIR puts the tool folder (default configuration file, digest file, default
  // agent and extractor) elsewhere than beside the library, as test runs need.
  // Never destroyed: a line thread the host left running at exit may still read it.
  static auto& module = *new ConfigModule([] {
    // An unset or empty variable leaves the folder empty, which the constructor turns into the
    // library folder.
    const char* folder = std::getenv("FLASHTOOL_TOOL_DIR");
    return folder != nullptr && *folder != '\0' ? AbsPath(folder) : std::string();
  }());
  return module;
}

}  // namespace flash::config

/*
 * Keeps the line list, making a line through the installed factory the first time GetLineById asks
 * for its number. The lookups below take no lock and rely on a caller holding tPLLock, while the
 * public entry points take it themselves. The active record lives in its own slot and is read and
 * replaced without tPLLock.
 */
#include "frontend/line_registry.h"

#include "common/format.h"
#include "frontend/module_values.h"
#include "common/tarvel.h"

namespace flash::frontend {

ProductLine::ProductLine(pelisk::LogMgr& log_mgr, const ImageTable& images,
                         std::function<std::optional<std::string>()> TopCfgFile)
    : log_mgr_(log_mgr), images_(images), TopCfgFile_(std::move(TopCfgFile)) {
  Log().log("init");
}

LineShared ProductLine::ForLines() {
  // The bundle holds its own copy of the function rather than a link to this registry. An empty
  // function gives nullopt instead of throwing std::bad_function_call.
  const auto top = TopCfgFile_;
  return {images_, tImageLock, agimginfo_, [top]() -> std::optional<std::string> {
            return top ? top() : std::nullopt;
          }};
}

pelisk::Logger& ProductLine::Log() { return log_mgr_.ModLog(frontend::ModName); }

const char* ProductLine::ModName() const { return frontend::ModName; }

void ProductLine::SetLineFactory(LineFactory factory) {
  std::lock_guard lock(tPLLock);
  factory_ = std::move(factory);
}

void ProductLine::AddLine(LineRef line) {
  std::lock_guard lock(tPLLock);
  lines_.push_back(std::move(line));
}

std::vector<LineRef> ProductLine::FlashLineList() {
  std::lock_guard lock(tPLLock);
  return lines_;
}

int ProductLine::IsLineExist(int64_t LineId) const { return FindLineById(LineId) ? 1 : 0; }

LineRef ProductLine::FindLineById(int64_t LineId) const {
  for (const LineRef& line : lines_) {
    if (line->LineId == LineId) return line;
  }
  return nullptr;
}

// A duplicate number, a missing factory or a factory that returns nullptr each give
// CreateLineFailError and leave lines_ unchanged.
int ProductLine::CreateOneLine(int64_t LineId) {
  if (IsLineExist(LineId) == 1 || !factory_) return tarvel::CreateLineFailError;
  LineRef line = factory_(LineId);
  if (!line) return tarvel::CreateLineFailError;
  lines_.push_back(std::move(line));
  return 0;
}

LineRef ProductLine::GetLineById(int64_t LineId) {
  std::lock_guard lock(tPLLock);
  // The first call for number 7 creates the line and appends it, and later calls find that same
  // object.
  if (IsLineExist(LineId) == 0 && CreateOneLine(LineId) != 0) return nullptr;
  return FindLineById(LineId);
}

// Lets a release set Stat_ back to 0 only once no line is busy.
int ProductLine::AnyBusyLocked() const {
  for (const LineRef& line : lines_) {
    if (IsLineBusy(*line)) return 1;
  }
  return 0;
}

void ProductLine::ResetDldStat() {
  std::lock_guard lock(tPLLock);
  // Stat_ 1 means some line is claimed, so no line is reset at all.
  if (Stat_ == 1) {
    Log().logError("Can not reset download statwhen process is not idle");
    return;
  }
  for (const LineRef& line : lines_) line->ResetDldStat();
}

void ProductLine::ResetDldStatIdleLines() {
  std::lock_guard lock(tPLLock);
  Log().log("ResetDldStat Idle Lines");
  for (const LineRef& line : lines_) {
    if (!IsLineBusy(*line)) line->ResetDldStat();
  }
}

int ProductLine::Pkg2Img(const Args& args) {
  if (args.pkgflag != 1) {
    Log().logError(Format("Pkg2Img failed, pkgflag not configured, ret = 0x%x", tarvel::ParameterError));
    return tarvel::ParameterError;
  }
  return tYarrin->PkgExtract(args);
}

int ProductLine::ChkPkgImg(const Args& args) {
  if (args.pkgflag != 1) {
    Log().logError(Format("ChkPkgImg failed, pkgflag not configured, ret = 0x%x", tarvel::ParameterError));
    return tarvel::ParameterError;
  }
  return tYarrin->PkgChkExtOnly(args);
}

// The slot has its own lock, so neither access takes tPLLock.
std::shared_ptr<const Args> ProductLine::args() const { return args_.Get(); }

void ProductLine::InstallArgs(std::shared_ptr<const Args> args) { args_.Set(std::move(args)); }

void ProductLine::ClearArgs() { InstallArgs(nullptr); }

}  // namespace flash::frontend

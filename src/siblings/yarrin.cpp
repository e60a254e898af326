/*
 * Runs the configured package extractor, then confirms that each configured image body file is in
 * the extraction folder. PkgExtract builds the argument list, starts the program and, when the
 * status is 0, hands off to PkgChkExtOnly, which can also be called alone.
 */
#include "siblings/yarrin.h"

#include <filesystem>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/format.h"
#include "common/process_runner.h"
#include "common/pelisk.h"
#include "common/tarvel.h"

namespace yarrin {
namespace {

pelisk::Logger& Log() { return pelisk::LogMgr().ModLog("DevivUro"); }

// The body files the images of the configuration come from.
std::vector<std::string> ConfiguredImages(const flash::Args& args) {
  std::vector<std::string> names;
  // Only the file name part is kept, because bodies are looked for directly in the extraction
  // folder.
  for (const std::string* body : {&args.ag_biname, &args.bl_biname, &args.sys_biname, &args.cp_sys_biname}) {
    if (!body->empty()) names.push_back(std::filesystem::path(*body).filename().string());
  }
  return names;
}

}  // namespace

int CYarrin::PkgExtract(const flash::Args& args) {
  std::vector<std::string> argv{args.pkg_extract_exe};
  // Options the configuration leaves empty are not passed as empty words.
  for (const std::string& word : args.pkg_extract_para_list) {
    if (!word.empty()) argv.push_back(word);
  }
  const flash::ProgramResult result = flash::RunProgram(argv);
  // A failure to start throws, while a program that ran and failed returns a code.
  if (result.status == flash::kProgramNotStarted && !result.start_error.empty()) {
    throw PackageToolError("cannot start the package extractor " + args.pkg_extract_exe + ": " + result.start_error);
  }
  if (result.status != 0) {
    Log().logError(flash::Format("PkgExtract: extractor %s ended with status %d", args.pkg_extract_exe.c_str(),
                                 result.status));
    return tarvel::FileCheckErr;
  }
  return PkgChkExtOnly(args);
}

int CYarrin::PkgChkExtOnly(const flash::Args& args) {
  const std::filesystem::path folder(args.pkg_extract_dir);
  for (const std::string& name : ConfiguredImages(args)) {
    std::error_code error;
    // The error_code form does not throw, so an unstatable path counts as missing. With no bodies
    // configured, the check returns 0.
    if (!std::filesystem::is_regular_file(folder / name, error)) {
      Log().logError(flash::Format("PkgChkExtOnly: %s not found in %s", name.c_str(), folder.string().c_str()));
      return tarvel::FileNotExistErr;
    }
  }
  return 0;
}

}  // namespace yarrin

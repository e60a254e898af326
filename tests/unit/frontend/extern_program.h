#pragma once
// The stand-in reset program of the tests: where it records its arguments, and how it is
// told to end.
#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace flash::testing {

class ExternProgram {
 public:
  ExternProgram() {
    setenv("RECORD_ARGS_FILE", record_.c_str(), 1);
    unsetenv("RECORD_ARGS_STATUS");
    unsetenv("RECORD_ARGS_SIGNAL");
    unsetenv("RECORD_ARGS_FDS");
    unsetenv("RECORD_ARGS_SLEEP");
  }
  ~ExternProgram() { unsetenv("RECORD_ARGS_FILE"); }

  static std::string Path() { return RECORD_ARGS_PROGRAM; }
  void ExitWith(int status) const { setenv("RECORD_ARGS_STATUS", std::to_string(status).c_str(), 1); }
  void EndBySignal(int signal) const { setenv("RECORD_ARGS_SIGNAL", std::to_string(signal).c_str(), 1); }

  void SleepFor(double seconds) const { setenv("RECORD_ARGS_SLEEP", std::to_string(seconds).c_str(), 1); }
  // Where it lists its open descriptors.
  std::string RecordDescriptors() const {
    const std::string path = dir_.File("fds.txt");
    setenv("RECORD_ARGS_FDS", path.c_str(), 1);
    return path;
  }

  bool Ran() const { return std::filesystem::exists(record_); }
  // The arguments of its last run, after the program name.
  std::vector<std::string> Arguments() const {
    const Bytes bytes = ReadFileBytes(record_);
    std::vector<std::string> words;
    std::string word;
    for (uint8_t byte : bytes) {
      if (byte == 0) {
        words.push_back(word);
        word.clear();
      } else {
        word += char(byte);
      }
    }
    return words;
  }
  // What the line control appends after the configured words for `port`, on a line whose
  // owner has no top configuration file.
  static std::vector<std::string> Appended(const std::string& port) { return {"--portnum", port}; }
  // The command line as the log shows it, for the configured words `shown_words`.
  static std::string Shown(const std::string& port, const std::string& shown_words = Path()) {
    std::string line = shown_words;
    for (const auto& word : Appended(port)) line += " " + word;
    return line;
  }

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string record_ = dir_.File("args.bin");
};

}  // namespace flash::testing

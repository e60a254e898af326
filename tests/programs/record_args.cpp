// A stand-in for an outside program that tests start: it records the arguments it was given
// and the descriptors it holds, then ends as told.
//
//   RECORD_ARGS_FILE    file that receives every argument after the program name, each
//                       ended by a NUL byte (so blanks and line feeds stay visible)
//   RECORD_ARGS_FDS     file that receives the numbers of the open descriptors, one a line
//   RECORD_ARGS_STATUS  exit status (0 when unset)
//   RECORD_ARGS_SIGNAL  a signal number to end by instead
//   RECORD_ARGS_SLEEP   seconds to wait before ending
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void RecordArguments(const char* path, int argc, char** argv) {
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) std::exit(90);
  for (int i = 1; i < argc; ++i) std::fwrite(argv[i], 1, std::string(argv[i]).size() + 1, out);
  std::fclose(out);
}

void RecordDescriptors(const char* path) {
  FILE* out = std::fopen(path, "w");
  DIR* fds = opendir("/proc/self/fd");
  if (out == nullptr || fds == nullptr) std::exit(91);
  const int own[] = {fileno(out), dirfd(fds)};
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own[0] && fd != own[1]) std::fprintf(out, "%d\n", fd);
  }
  closedir(fds);
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("RECORD_ARGS_FILE")) RecordArguments(path, argc, argv);
  if (const char* path = std::getenv("RECORD_ARGS_FDS")) RecordDescriptors(path);
  if (const char* seconds = std::getenv("RECORD_ARGS_SLEEP")) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(seconds)));
  }
  if (const char* signal = std::getenv("RECORD_ARGS_SIGNAL")) raise(std::atoi(signal));
  const char* status = std::getenv("RECORD_ARGS_STATUS");
  return status ? std::atoi(status) : 0;
}

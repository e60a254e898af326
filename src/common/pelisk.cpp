/*
 * Keeps every logger and all output settings in one process-wide registry, made on first use.
 * Logger::Emit filters by the shared minimum level and the logger's own switch. It then formats
 * the line, and under the output lock writes it to stderr, the log file and each sink. ModLog
 * makes loggers on demand under a separate modules lock. The routing setters change their fields
 * under the output lock, but the minimum level is an atomic that is read without any lock.
 */
#include "common/pelisk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <strings.h>
#include <vector>

#include "common/timing.h"

namespace pelisk {
namespace {

struct Registry {
  std::mutex modules_mutex;
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> modules;

  std::mutex output_mutex;  // one record written at a time, so lines never interleave
  std::vector<std::shared_ptr<LogSink>> sinks;
  FILE* file = nullptr;
  bool to_stderr = true;
  bool bare_stderr = false;
  // Held as the level's int, so SetMinLevel(Level::Warning) stores 30 and Emit then drops Info
  // (20) and Debug (10).
  std::atomic<int> min_level{static_cast<int>(Level::Info)};
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // never destroyed: loggers are used until exit
  return *registry;
}

void WriteLine(FILE* stream, const std::string& line) {
  // fwrite, not a format: the text may hold any byte, '%' and NUL included.
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
}

}  // namespace

const char* LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warning: return "WARNING";
    case Level::Error: return "ERROR";
    case Level::Critical: return "CRITICAL";
  }
  return "?";
}

std::string FormatLine(const LogRecord& record) {
  const auto seconds = static_cast<time_t>(record.wall_time);
  // The fraction of the second in milliseconds: 1700000000.1234 gives 123. The clamp keeps the
  // text at three digits even for a negative wall time.
  const int millis = static_cast<int>((record.wall_time - static_cast<double>(seconds)) * 1000.0);
  struct tm parts {};
  localtime_r(&seconds, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
  char millis_text[8];
  std::snprintf(millis_text, sizeof millis_text, ".%03d", std::clamp(millis, 0, 999));
  return std::string(stamp) + millis_text + " " + LevelName(record.level) + " [" + record.module + "] " +
         record.text;
}

void Logger::Emit(Level level, std::string_view text) {
  auto& registry = TheRegistry();
  // Both filters run before the timestamp is read, so a suppressed record costs only two atomic
  // loads.
  if (static_cast<int>(level) < registry.min_level.load() || !isOn()) return;
  const LogRecord record{flash::GetTiming().WallTime(), level, name_, std::string(text)};
  // Formatted before the output lock is taken, so the locked section holds only the writes.
  const std::string line = FormatLine(record);
  std::lock_guard lock(registry.output_mutex);
  // Only stderr gets the bare text; the file gets the whole line and sinks get the record.
  if (registry.to_stderr) WriteLine(stderr, registry.bare_stderr ? record.text : line);
  if (registry.file) {
    WriteLine(registry.file, line);
    // Flushed after each record, so every line written reaches the file at once.
    std::fflush(registry.file);
  }
  for (const auto& sink : registry.sinks) sink->Write(record);
}

void LogMgr::loadconfig() {
  static std::once_flag once;
  // call_once reads the environment once, even when several threads call at the same time.
  std::call_once(once, [] {
    if (const char* level = std::getenv("FLASHTOOL_LOG_LEVEL")) {
      static const std::pair<const char*, Level> kLevels[] = {{"debug", Level::Debug},
                                                              {"info", Level::Info},
                                                              {"warning", Level::Warning},
                                                              {"error", Level::Error},
                                                              {"critical", Level::Critical}};
      for (const auto& [name, value] : kLevels) {
        // Matched without regard to case, so "DEBUG" selects Debug. An unknown text leaves the
        // level unchanged.
        if (strcasecmp(level, name) == 0) SetMinLevel(value);
      }
    }
    if (const char* file = std::getenv("FLASHTOOL_LOG_FILE"); file && *file) {
      // The failure goes straight to stderr, not through a logger.
      if (!SetLogFile(file)) std::fprintf(stderr, "log file %s cannot be opened for appending\n", file);
    }
  });
}

void LogMgr::SetEmbedExeFormat(int verbose) {
  SetBareStderrFormat(true);
  if (verbose > 0) SetMinLevel(Level::Debug);
}

void LogMgr::AddMod(const std::string& name) { ModLog(name); }

Logger& LogMgr::ModLog(const std::string& name) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.modules_mutex);
  auto found = registry.modules.find(name);
  // Lookup and creation share one lock, so two threads asking for a new name get the same logger.
  if (found == registry.modules.end()) {
    found = registry.modules.emplace(name, std::make_unique<Logger>(name)).first;
  }
  return *found->second;  // loggers are never removed, so the reference stays valid
}

void SetMinLevel(Level level) { TheRegistry().min_level = static_cast<int>(level); }
Level MinLevel() { return static_cast<Level>(TheRegistry().min_level.load()); }

void SetStderrOutput(bool enabled) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.output_mutex);
  registry.to_stderr = enabled;
}

void SetBareStderrFormat(bool bare) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.output_mutex);
  registry.bare_stderr = bare;
}

bool SetLogFile(const std::string& path) {
  auto& registry = TheRegistry();
  // "e": closed on exec, so a program a line starts (an external reset) never holds the log.
  FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "ae");
  // The open happens outside the output lock. A failed open still closes the old file and leaves
  // file output off.
  std::lock_guard lock(registry.output_mutex);
  if (registry.file) std::fclose(registry.file);
  registry.file = file;
  return path.empty() || file != nullptr;
}

void AddSink(std::shared_ptr<LogSink> sink) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.output_mutex);
  registry.sinks.push_back(std::move(sink));
}

void RemoveSink(const std::shared_ptr<LogSink>& sink) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.output_mutex);
  // Erases every entry equal to this pointer, so a sink added twice is removed in one call.
  std::erase(registry.sinks, sink);
}

}  // namespace pelisk

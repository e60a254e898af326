#pragma once
// Logging: one process-wide registry of log modules, reached through any LogMgr instance.
// Callers hand in the finished text; device bytes are always values inside that text, never
// a format, and the logger adds only the time, the level and the module name.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace pelisk {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };
const char* LevelName(Level level);

struct LogRecord {
  double wall_time;  // seconds since the epoch
  Level level;
  std::string module;
  std::string text;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Called with the registry's output lock held: one record at a time.
  virtual void Write(const LogRecord& record) = 0;
};

// "2026-12-14 05:39:05.123 INFO [Board0] text": one line per message.
std::string FormatLine(const LogRecord& record);

// The logger of one log module. The registry owns exactly one per name, so switching it
// through one LogMgr instance switches it for every module of the process.
class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const { return name_; }
  void log(std::string_view text) { Emit(Level::Info, text); }
  void logDebug(std::string_view text) { Emit(Level::Debug, text); }
  void logWarn(std::string_view text) { Emit(Level::Warning, text); }
  void logError(std::string_view text) { Emit(Level::Error, text); }
  void logCritical(std::string_view text) { Emit(Level::Critical, text); }
  void setOn() { on_.store(true); }
  void setOff() { on_.store(false); }
  bool isOn() const { return on_.load(); }

 private:
  void Emit(Level level, std::string_view text);
  const std::string name_;
  std::atomic<bool> on_{true};
};

class LogMgr {
 public:
  // Reads the log settings once per process from the environment: the level
  // ("FLASHTOOL_LOG_LEVEL": debug, info, warning, error, critical) and a log file
  // ("FLASHTOOL_LOG_FILE", appended to). Later calls change nothing.
  static void loadconfig();
  // The standalone command line's console form: bare texts on stderr, without time, level or
  // module (a log file keeps whole lines); a verbose level above 0 also shows debug lines.
  static void SetEmbedExeFormat(int verbose);

  void AddMod(const std::string& name);
  // The logger registered under `name`; a name nobody registered is registered on first use.
  Logger& ModLog(const std::string& name);
};

// Output routing, shared by all instances.
void SetMinLevel(Level level);
Level MinLevel();
void SetStderrOutput(bool enabled);
// Switches between the console form of SetEmbedExeFormat and whole lines on stderr.
void SetBareStderrFormat(bool bare);
// Appends to `path`; an empty path stops file output. Returns false when it cannot be opened.
bool SetLogFile(const std::string& path);
void AddSink(std::shared_ptr<LogSink> sink);
void RemoveSink(const std::shared_ptr<LogSink>& sink);

}  // namespace pelisk

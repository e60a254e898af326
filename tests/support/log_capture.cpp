/*
 * Collects log records in memory while the object lives. The constructor saves the current minimum
 * level, lowers it to Debug and registers a shared Sink with pelisk. The destructor removes the
 * sink before restoring the saved level. The Sink appends each record under its own mutex, so
 * writes from any thread are kept in arrival order. Records copies the list under that mutex, and
 * the text queries filter the copy.
 */
#include "support/log_capture.h"

#include <algorithm>

namespace flash::testing {

class LogCapture::Sink : public pelisk::LogSink {
 public:
  void Write(const pelisk::LogRecord& record) override {
    std::lock_guard lock(mutex);
    records.push_back(record);
  }
  mutable std::mutex mutex;
  std::vector<pelisk::LogRecord> records;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_level_(pelisk::MinLevel()) {
  pelisk::SetMinLevel(pelisk::Level::Debug);
  pelisk::AddSink(sink_);
}

LogCapture::~LogCapture() {
  pelisk::RemoveSink(sink_);
  pelisk::SetMinLevel(previous_level_);
}

// Returns a copy, so a caller can iterate it while other threads keep logging.
std::vector<pelisk::LogRecord> LogCapture::Records() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->records;
}

std::vector<std::string> LogCapture::Texts() const {
  std::vector<std::string> texts;
  for (const auto& record : Records()) texts.push_back(record.text);
  return texts;
}

std::vector<std::string> LogCapture::Texts(const std::string& module) const {
  std::vector<std::string> texts;
  for (const auto& record : Records()) {
    if (record.module == module) texts.push_back(record.text);
  }
  return texts;
}

// Matches a whole text exactly, not a substring.
bool LogCapture::Contains(const std::string& text) const {
  const auto texts = Texts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

void LogCapture::Clear() {
  std::lock_guard lock(sink_->mutex);
  sink_->records.clear();
}

}  // namespace flash::testing

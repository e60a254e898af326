#pragma once
// What every fuzz target needs: no log output (it would drown the fuzzer), no real sleeps,
// and a serial port that plays back the fuzzer's bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/timing.h"
#include "serial/serial_port.h"
#include "common/pelisk.h"
#include "common/tarvel.h"

namespace flash::fuzz {

class InstantTiming final : public Timing {
 public:
  double Now() override { return now_; }
  double WallTime() override { return now_; }
  void Sleep(double seconds) override { now_ += seconds; }
  void IdleWait(double seconds) override { now_ += seconds; }

 private:
  double now_ = 0;
};

inline void QuietAndInstant() {
  pelisk::SetStderrOutput(false);
  pelisk::SetMinLevel(pelisk::Level::Critical);
  SetTiming(std::make_shared<InstantTiming>());
}

// Reads hand out the bytes in order and come back short once they run out.
class PlaybackPort final : public SerialPort {
 public:
  explicit PlaybackPort(ByteView input) : input_(input) {}
  void open() override {}
  void close() override {}
  bool is_open() const override { return true; }
  std::string port() const override { return "playback"; }
  void set_port(const std::string&) override {}
  int baudrate() const override { return 115200; }
  void set_baudrate(int) override {}
  std::optional<double> timeout() const override { return 1.0; }
  void set_timeout(std::optional<double>) override {}
  size_t write(ByteView data) override { return data.size(); }
  Bytes read(size_t size) override {
    const size_t count = std::min(size, input_.size() - offset_);
    Bytes out(input_.begin() + offset_, input_.begin() + offset_ + count);
    offset_ += count;
    return out;
  }
  void flush() override {}
  void flushInput() override { offset_ = input_.size(); }
  size_t in_waiting() override { return input_.size() - offset_; }
  size_t out_waiting() override { return 0; }
  bool dtr() const override { return false; }
  void set_dtr(bool) override {}
  bool rts() const override { return false; }
  void set_rts(bool) override {}

 private:
  ByteView input_;
  size_t offset_ = 0;
};

// What an answer check may return, in both protocols: 0, the refusal status `nack`, or the
// code of the check that failed.
inline bool IsAnswerCheckResult(int code, int nack) {
  switch (code) {
    case tarvel::CrcCheckError:
    case tarvel::CommandMissMatchErr:
    case tarvel::SequenceCheckError:
    case tarvel::CommandIDError:
    case tarvel::RspDataLenErr:
      return true;
    default:
      return code == 0 || code == nack;
  }
}

// A broken promise of the code under test: report it as a crash.
#define FUZZ_REQUIRE(condition)                                            \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

}  // namespace flash::fuzz

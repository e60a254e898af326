#pragma once
// A step-variant FakeSerialPort whose device answers every write with one acceptance of a data
// packet, prepared once, so a run measures the host side alone. The port forgets each write as
// it goes out: keeping them is the fake's cost, not the framing's.
#include <cstdint>

#include "download/download_constants.h"
#include "sim/download_codec.h"
#include "support/fake_serial_port.h"

namespace flash::bench {

class CannedAnswerPort : private testing::SerialPeer {
 public:
  explicit CannedAnswerPort(uint8_t sequence)
      : answer_(testing::EncodeAnswer(
            testing::Ack(testing::DownloadFrame{download::DownloadDataCmd, sequence, download::CIDV, download::NCIDV, 0, {}}),
            testing::DownloadVariant::Step)) {
    port_.open();
    port_.set_timeout(2.0);
    port_.set_step(1);
    port_.SetPeer(this);
  }
  ~CannedAnswerPort() override { port_.SetPeer(nullptr); }
  CannedAnswerPort(const CannedAnswerPort&) = delete;
  CannedAnswerPort& operator=(const CannedAnswerPort&) = delete;

  testing::FakeSerialPort& port() { return port_; }

 private:
  void OnWrite(ByteView, testing::FakeSerialPort& port) override {
    port.ClearRecord();
    port.Feed(answer_);
  }

  Bytes answer_;
  testing::FakeSerialPort port_;
};

}  // namespace flash::bench

#pragma once
// A board that speaks the download protocol behind a FakeSerialPort: it decodes what the host
// writes, refuses damaged frames with the matching NACK code, answers the rest through an
// overridable Answer(), and spoils answers as its fault script says. The ROM and agent models
// build on it.
#include <mutex>
#include <vector>

#include "sim/download_codec.h"
#include "sim/fault_script.h"
#include "support/fake_serial_port.h"

namespace flash::testing {

class DownloadDevice : public SerialPeer {
 public:
  explicit DownloadDevice(DownloadVariant variant = DownloadVariant::Bootloader);

  void SetVariant(DownloadVariant variant);
  DownloadVariant Variant() const;
  FaultScript& Faults() { return faults_; }
  // Every command received, damaged ones included, in order.
  std::vector<DecodedCommand> Received() const;
  // Off for long runs: commands are then answered but not kept.
  void SetKeepReceived(bool keep);
  // Bytes of a command not yet complete.
  size_t Buffered() const;

  // What a plain device answers: 12 version bytes, the selected image id, the buffer length,
  // the memory value; an empty acceptance for the rest.
  Bytes version = ToBytes("SIMBOARD0100");
  uint32_t selected_image = download::TIMIDENTIFIER;
  uint32_t buffer_length = 0x2000;
  uint32_t memory_value = 0;

  void OnWrite(ByteView data, FakeSerialPort& port) override;

 protected:
  // The answer to an intact command.
  virtual DownloadAnswer Answer(const DownloadFrame& frame);

 private:
  mutable std::mutex mutex_;
  DownloadCommandDecoder decoder_;
  std::vector<DecodedCommand> received_;
  bool keep_received_ = true;
  FaultScript faults_;
};

}  // namespace flash::testing

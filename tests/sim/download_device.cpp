/*
 * Plays the board for the download protocol. OnWrite feeds the host's bytes to the decoder under
 * the mutex, records the completed commands when asked, and then answers each one. Each command
 * takes one receipt from the fault script, keyed by its command id. A silent fault drops the
 * answer; otherwise a damaged frame is refused with its decoder error and an intact one goes to
 * the overridable Answer(). The fault then changes fields, check field, bytes and timing, in that
 * order.
 */
#include "sim/download_device.h"

namespace flash::testing {

using namespace flash::download;

DownloadDevice::DownloadDevice(DownloadVariant variant) : decoder_(variant) {}

// The buffer is cleared so that bytes of a frame half-read under the old variant are never decoded
// under the new one.
void DownloadDevice::SetVariant(DownloadVariant variant) {
  std::lock_guard lock(mutex_);
  decoder_.SetVariant(variant);
  decoder_.Clear();
}

DownloadVariant DownloadDevice::Variant() const {
  std::lock_guard lock(mutex_);
  return decoder_.Variant();
}

std::vector<DecodedCommand> DownloadDevice::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void DownloadDevice::SetKeepReceived(bool keep) {
  std::lock_guard lock(mutex_);
  keep_received_ = keep;
}

size_t DownloadDevice::Buffered() const {
  std::lock_guard lock(mutex_);
  return decoder_.Buffered();
}

void DownloadDevice::OnWrite(ByteView data, FakeSerialPort& port) {
  std::vector<DecodedCommand> commands;
  DownloadVariant variant;
  {
    // The lock covers only decoding and recording; answers are built and fed to the port after it
    // is released, so Answer() overrides run without the device mutex held.
    std::lock_guard lock(mutex_);
    commands = decoder_.Push(data);
    if (keep_received_) received_.insert(received_.end(), commands.begin(), commands.end());
    variant = decoder_.Variant();
  }
  for (const auto& command : commands) {
    // Every completed command counts as one try, damaged ones included, so try numbers follow
    // receipts rather than accepted commands.
    const auto fault = faults_.Take(command.frame.command);
    if (fault && fault->silent) continue;
    DownloadAnswer answer = command.error ? Nack(command.frame, uint32_t(command.error)) : Answer(command.frame);
    if (fault) ApplyFieldFaults(answer, *fault);
    Deliver(port, ShapeAnswer(EncodeAnswer(answer, variant, fault && fault->bad_crc), fault), fault);
  }
}

DownloadAnswer DownloadDevice::Answer(const DownloadFrame& frame) {
  Bytes data;
  // The values come from the public fields as they stand when the answer is built.
  switch (frame.command) {
    case GetVersionCmd: data = version; break;
    case SelImageCmd: AppendLe32(data, selected_image); break;
    case DataHeadCmd: AppendLe32(data, buffer_length); break;
    case DldReadMemCmd: AppendLe32(data, memory_value); break;
    default: break;
  }
  return Ack(frame, std::move(data));
}

}  // namespace flash::testing

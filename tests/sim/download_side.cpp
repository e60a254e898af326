/*
 * Models one board mode's download protocol on top of DownloadDevice. OnInput decides which input
 * belongs to this side, answers preamble words itself, and hands frames to a private Device whose
 * Answer() calls back into DownloadSide::Answer. That Answer tracks transfers: select opens a
 * Transfer with NextImage's id, data heads record what is left and grant packet sizes, packets are
 * gathered once per sequence number, and done passes the transfer to OnTransferDone. RomSide moves
 * the board to agent mode after the body it selects once the head is done; AgentDownloadSide reads
 * image heads and assembles bodies image by image.
 */
#include "sim/download_side.h"

#include <algorithm>

#include "download/download_constants.h"

namespace flash::testing {

using namespace flash::download;

namespace {

Bytes Le32(uint32_t value) {
  Bytes out;
  AppendLe32(out, value);
  return out;
}

// Gives 0 when fewer than four bytes remain, so a short data field or head yields 0 instead of a
// read past the end.
uint32_t Le32At(ByteView data, size_t offset) { return offset + 4 <= data.size() ? ReadLe32(data, offset) : 0; }

constexpr size_t kImageIdOffset = 64;      // imgbody.imageid in an image head
constexpr size_t kBurnAddressOffset = 68;  // imgbody.burnaddr
constexpr size_t kImageSizeOffset = 76;    // imgbody.imagesize

}  // namespace

// The codec device, answering through its side.
class DownloadSide::Device : public DownloadDevice {
 public:
  Device(DownloadSide& side, DownloadVariant variant) : DownloadDevice(variant), side_(side) {}

 protected:
  DownloadAnswer Answer(const DownloadFrame& frame) override { return side_.Answer(frame); }

 private:
  DownloadSide& side_;
};

// The preamble is kept as its four little-endian bytes, e.g. 0x2B02D300 becomes 00 D3 02 2B, and
// OnInput compares raw input against them.
DownloadSide::DownloadSide(DownloadVariant variant, uint32_t preamble, bool claim_all)
    : device_(std::make_unique<Device>(*this, variant)), preamble_(Le32(preamble)), claim_all_(claim_all) {}

DownloadSide::~DownloadSide() = default;

FaultScript& DownloadSide::Faults() { return device_->Faults(); }

std::vector<DecodedCommand> DownloadSide::Received() const { return device_->Received(); }

// Both kinds of kept data follow this one switch: transfer bytes here and received commands in the
// device.
void DownloadSide::SetKeepData(bool keep) {
  keep_data_ = keep;
  device_->SetKeepReceived(keep);
}

Claim DownloadSide::OnInput(ByteView input, Board& board) {
  // The board is remembered because Answer later passes *board_ to OnTransferDone while handling a
  // done command.
  board_ = &board;
  // Claims are judged only at a frame boundary; once the decoder holds part of a frame, every
  // following byte goes straight to it.
  if (device_->Buffered() == 0) {
    const size_t n = std::min(input.size(), preamble_.size());
    if (std::equal(input.begin(), input.begin() + std::ptrdiff_t(n), preamble_.begin())) {
      // A matching prefix asks for more, e.g. two of the four bytes give NeedMore; longer input
      // starting with the preamble has only the preamble's bytes taken.
      return n < preamble_.size() ? Claim::NeedMore() : OnPreamble(board.port());
    }
    // Any input other than a preamble ends the wait for the host's second copy.
    swallow_copy_ = false;
    if (!claim_all_) {
      // Both check bytes, at offsets 2 and 3, must be present before the frame can be judged.
      if (input.size() < 4) return Claim::NeedMore();
      // The host's fault injection may spoil byte 2 of a frame within a transfer, never byte 3;
      // anything else belongs to the mode's other protocol and ends a transfer left open.
      const bool ours = input[3] == NCIDV && (input[2] == CIDV || in_transfer_);
      if (!ours) {
        in_transfer_ = false;
        return Claim::NotMine();
      }
    }
  }
  device_->OnWrite(input, board.port());
  return Claim::Took(input.size());
}

Claim DownloadSide::OnPreamble(FakeSerialPort& port) {
  if (swallow_copy_) {
    swallow_copy_ = false;
    return Claim::Took(preamble_.size());
  }
  swallow_copy_ = true;
  in_transfer_ = true;
  // Preamble receipts count under their own key, kPreamble; the swallowed second copy returns
  // above and takes no try.
  const auto fault = Faults().Take(kPreamble);
  Bytes echo = fault && fault->echo ? *fault->echo : preamble_;
  if (fault && fault->double_echo) Append(echo, preamble_);
  echo = ShapeAnswer(std::move(echo), fault);
  // Only echoes that actually go out are counted; a silent fault leaves the echo empty.
  if (!echo.empty()) ++echoes_;
  Deliver(port, echo, fault);
  return Claim::Took(preamble_.size());
}

void DownloadSide::OnModeChange(BoardMode /*mode*/, Board& /*board*/) {
  device_->SetVariant(device_->Variant());  // drops a half-received frame
  in_transfer_ = false;
  swallow_copy_ = false;
  open_ = false;
}

void DownloadSide::ResetTransfers() { transfers_.clear(); }

std::optional<DownloadAnswer> DownloadSide::OtherAnswer(const DownloadFrame& /*frame*/) { return std::nullopt; }

DownloadAnswer DownloadSide::DoneAnswer(const DownloadFrame& frame) { return Ack(frame); }

DownloadAnswer DownloadSide::Answer(const DownloadFrame& frame) {
  switch (frame.command) {
    case GetVersionCmd:
      return Ack(frame, version);
    case SelImageCmd: {
      // A select answered again (its answer was lost) keeps the transfer it opened.
      if (!open_ || !transfers_.back().announced.empty()) {
        Transfer transfer;
        transfer.image_id = NextImage();
        transfers_.push_back(std::move(transfer));
        open_ = true;
        // Packet grants restart at the first buffer length, and duplicate detection restarts with
        // each new transfer.
        data_heads_ = 0;
        last_sequence_.reset();
      }
      return Ack(frame, Le32(transfers_.back().image_id));
    }
    case DataHeadCmd: {
      if (open_) transfers_.back().announced.push_back(Le32At(frame.data, 0));
      // The n-th head of a transfer is granted buffer_lengths[n], clamped to the last entry: with
      // {0x1000, 0x800} the heads get 0x1000, 0x800, 0x800.
      const uint32_t granted = buffer_lengths[std::min(data_heads_++, buffer_lengths.size() - 1)];
      return Ack(frame, Le32(granted));
    }
    case DownloadDataCmd: {
      // A resent packet carries the number of the one already stored.
      if (open_ && frame.sequence != last_sequence_) {
        Transfer& transfer = transfers_.back();
        // Head transfers keep their bytes even with keeping off, since the agent side reads its
        // image fields from them; received counts every byte either way.
        if (keep_data_ || transfer.image_id == TIMIDENTIFIER) Append(transfer.data, frame.data);
        transfer.received += frame.data.size();
        ++transfer.packets;
        last_sequence_ = frame.sequence;
      }
      return Ack(frame);
    }
    case DoneCmd: {
      const bool finishing = open_;
      open_ = false;
      in_transfer_ = false;
      // The done answer is built before OnTransferDone runs, and RomSide's OnTransferDone switches
      // the board's mode.
      const DownloadAnswer answer = DoneAnswer(frame);
      if (finishing) {
        transfers_.back().done = true;
        OnTransferDone(transfers_.back(), *board_);
      }
      return answer;
    }
    case DisconnectCmd:
      open_ = false;
      in_transfer_ = false;
      return Ack(frame);
    default:
      // Commands that neither this class nor OtherAnswer knows are accepted with an empty answer.
      if (auto answer = OtherAnswer(frame)) return *answer;
      return Ack(frame);
  }
}

RomSide::RomSide() : DownloadSide(DownloadVariant::Bootloader, 0x2B02D300, true) {}

void RomSide::SetRomVersion(uint64_t rom_version) {
  version.clear();
  // The eight version bytes go out least significant first and are followed by ROM1, making 12
  // bytes; e.g. 0x0102 gives 02 01 00 00 00 00 00 00.
  for (int shift = 0; shift < 64; shift += 8) version.push_back(uint8_t(rom_version >> shift));
  Append(version, ToBytes("ROM1"));
}

// Until a head transfer is done, every select reports the head image; from then on it reports the
// body image.
uint32_t RomSide::NextImage() const { return head_done_ ? OBMIDENTIFIER : TIMIDENTIFIER; }

void RomSide::OnTransferDone(const Transfer& transfer, Board& board) {
  if (transfer.image_id == TIMIDENTIFIER) head_done_ = true;
  if (transfer.image_id == OBMIDENTIFIER) {
    agent_started_ = true;
    board.SetMode(BoardMode::Agent);
  }
}

std::optional<DownloadAnswer> RomSide::OtherAnswer(const DownloadFrame& frame) {
  if (frame.command == DldAssMemAddrCmd) {
    remaps_.emplace_back();
    remaps_.back().address = Le32At(frame.data, 0);
    return Ack(frame);
  }
  if (frame.command == DldWriteMemCmd) {
    // A write value joins the last remap if that remap has only an address; a write with no remap,
    // or after one already holding a value, starts a remap without an address.
    if (remaps_.empty() || remaps_.back().value) remaps_.emplace_back();
    remaps_.back().value = Le32At(frame.data, 0);
    return Ack(frame);
  }
  return std::nullopt;
}

void RomSide::OnModeChange(BoardMode mode, Board& board) {
  DownloadSide::OnModeChange(mode, board);
  // Only a reset forgets the head and the agent start; other mode changes just drop a partial
  // frame and close the transfer.
  if (mode == BoardMode::Reset) {
    head_done_ = false;
    agent_started_ = false;
  }
}

// Step framing and a preamble word of its own; as it shares its mode with another protocol, it
// claims only its own frames, and every data head is granted 0x2000.
AgentDownloadSide::AgentDownloadSide() : DownloadSide(DownloadVariant::Step, 0x2B02D3AA, false) {
  buffer_lengths = {0x2000};
}

Bytes AgentDownloadSide::Image::Assembled() const {
  Bytes out = head;
  Append(out, body);
  return out;
}

// A head is expected before the first image and after each complete one.
bool AgentDownloadSide::ExpectingHead() const { return images_.empty() || images_.back().complete(); }

uint32_t AgentDownloadSide::NextImage() const {
  if (select_override) return *select_override;
  return ExpectingHead() ? TIMIDENTIFIER : images_.back().image_id;
}

void AgentDownloadSide::OnTransferDone(const Transfer& transfer, Board& /*board*/) {
  // A head starts an image only when none is pending; a head-id transfer arriving mid-body falls
  // through and is appended to that body.
  if (transfer.image_id == TIMIDENTIFIER && ExpectingHead()) {
    Image image;
    image.head = transfer.data;
    image.image_id = Le32At(transfer.data, kImageIdOffset);
    image.burn_address = Le32At(transfer.data, kBurnAddressOffset);
    image.body_size = Le32At(transfer.data, kImageSizeOffset);
    images_.push_back(std::move(image));
    // A head naming a body size of 0 is complete at once and is reported straight away.
    if (images_.back().complete() && on_image) on_image(images_.back());
    return;
  }
  if (images_.empty()) return;
  Image& image = images_.back();
  // on_image fires only on the transfer that first makes the image complete, so later data for the
  // same image does not report it again.
  const bool was_complete = image.complete();
  Append(image.body, transfer.data);
  // Completeness follows the bytes received, not those kept, so it still holds when data keeping
  // is off.
  image.body_received += transfer.received;
  if (!was_complete && image.complete() && on_image) on_image(image);
}

void AgentDownloadSide::OnModeChange(BoardMode mode, Board& board) {
  DownloadSide::OnModeChange(mode, board);
  // An image cut off by a reset is lost with the agent: the next agent starts with a head.
  if (mode == BoardMode::Reset && !images_.empty() && !images_.back().complete()) images_.pop_back();
}

DownloadAnswer AgentDownloadSide::DoneAnswer(const DownloadFrame& frame) {
  DownloadAnswer answer = Ack(frame);
  if (done_with_agent_ids) {
    answer.cid = LPCCIDV;
    answer.ncid = LPCNCIDV;
  }
  return answer;
}

}  // namespace flash::testing

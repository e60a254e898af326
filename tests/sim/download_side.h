#pragma once
// One mode's side of the download protocol on the simulated board: the preamble echo, then
// transfers (version, select, verify, data heads and packets, done, disconnect) whose bytes
// are gathered per transfer. The ROM bootloader and the agent differ only in what they
// select next and what a finished transfer does; see RomSide and AgentDownloadSide.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/board.h"
#include "sim/download_device.h"

namespace flash::testing {

class DownloadSide : public BoardHandler {
 public:
  // The fault script's key for receipts of a preamble word.
  static constexpr int kPreamble = 0x100;

  struct Transfer {
    uint32_t image_id = 0;
    std::vector<uint32_t> announced;  // what each data head said was left
    Bytes data;                       // data packets in order, a resent one kept once
    size_t received = 0;              // data bytes taken, kept or not
    size_t packets = 0;
    bool done = false;
  };

  // `claim_all`: every byte at this mode is the download protocol's (the ROM speaks nothing
  // else); otherwise only preambles and frames with this protocol's check bytes (the first
  // one spoilt by the host's fault injection too, within a transfer).
  DownloadSide(DownloadVariant variant, uint32_t preamble, bool claim_all);
  ~DownloadSide() override;

  FaultScript& Faults();
  // Every command received, damaged ones included.
  std::vector<DecodedCommand> Received() const;
  const std::vector<Transfer>& Transfers() const { return transfers_; }
  int PreamblesEchoed() const { return echoes_; }

  // Packet sizes granted at successive data heads; the last one repeats.
  std::vector<uint32_t> buffer_lengths = {0x1000};
  // The 12 bytes of the version answer.
  Bytes version = ToBytes("SIMBOARD0100");
  // Keep the commands received and the data of body transfers; off for long runs that only
  // count bytes (heads are kept).
  void SetKeepData(bool keep);

  Claim OnInput(ByteView input, Board& board) override;
  void OnModeChange(BoardMode mode, Board& board) override;

 protected:
  // The image the next select reports.
  virtual uint32_t NextImage() const = 0;
  // A transfer was acknowledged as done.
  virtual void OnTransferDone(const Transfer& transfer, Board& board) = 0;
  // Answer to a command this side knows beyond the transfer's own.
  virtual std::optional<DownloadAnswer> OtherAnswer(const DownloadFrame& frame);
  // The answer to a done command (the agent answers with its own check bytes).
  virtual DownloadAnswer DoneAnswer(const DownloadFrame& frame);
  Board* board() const { return board_; }
  void ResetTransfers();

 private:
  class Device;
  DownloadAnswer Answer(const DownloadFrame& frame);
  Claim OnPreamble(FakeSerialPort& port);

  std::unique_ptr<Device> device_;
  const Bytes preamble_;
  const bool claim_all_;
  Board* board_ = nullptr;
  FakeSerialPort* port_ = nullptr;
  bool in_transfer_ = false;   // synced: until done, disconnect or another protocol's bytes
  bool swallow_copy_ = false;  // the host writes every preamble twice; one echo answers both
  int echoes_ = 0;
  bool keep_data_ = true;
  size_t data_heads_ = 0;
  std::optional<uint8_t> last_sequence_;  // of the last data packet stored
  std::vector<Transfer> transfers_;
  bool open_ = false;  // the last transfer is selected and not yet done
};

// The ROM bootloader: takes the agent's head (TIMH) and body (OBMI), optionally a remap value
// first, compares nothing itself, and starts the agent once the body is done.
class RomSide : public DownloadSide {
 public:
  RomSide();
  void SetRomVersion(uint64_t rom_version);
  struct Remap {
    std::optional<uint32_t> address;  // from DldAssMemAddrCmd
    std::optional<uint32_t> value;    // from DldWriteMemCmd
  };
  const std::vector<Remap>& Remaps() const { return remaps_; }
  bool AgentStarted() const { return agent_started_; }

 protected:
  uint32_t NextImage() const override;
  void OnTransferDone(const Transfer& transfer, Board& board) override;
  std::optional<DownloadAnswer> OtherAnswer(const DownloadFrame& frame) override;
  void OnModeChange(BoardMode mode, Board& board) override;

 private:
  bool head_done_ = false;
  bool agent_started_ = false;
  std::vector<Remap> remaps_;
};

// The agent's download side: takes an image head under TIMH, then the body in parts under the
// identifier the head names, and assembles what it received image by image.
class AgentDownloadSide : public DownloadSide {
 public:
  AgentDownloadSide();
  struct Image {
    Bytes head;
    Bytes body;                // empty when data is not kept
    size_t body_received = 0;
    uint32_t image_id = 0;      // as the head says
    uint32_t burn_address = 0;  // as the head says
    uint32_t body_size = 0;     // as the head says
    bool complete() const { return body_received >= body_size; }
    Bytes Assembled() const;   // head then body as far as it arrived
  };
  const std::vector<Image>& Images() const { return images_; }
  // Answer done with the agent's own check bytes (as the real agent does).
  bool done_with_agent_ids = true;
  // Selected in place of the head's identifier, for a board that expects another image.
  std::optional<uint32_t> select_override;
  // Called once an image has arrived whole.
  std::function<void(const Image&)> on_image;

 protected:
  uint32_t NextImage() const override;
  void OnTransferDone(const Transfer& transfer, Board& board) override;
  DownloadAnswer DoneAnswer(const DownloadFrame& frame) override;
  void OnModeChange(BoardMode mode, Board& board) override;

 private:
  bool ExpectingHead() const;
  std::vector<Image> images_;
};

}  // namespace flash::testing

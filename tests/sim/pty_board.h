#pragma once
// One simulated board behind a pseudo-terminal, in real time: the line tool opens the pty's
// slave path as it would a serial port. A pty carries no modem lines, so the board is reset
// into its ROM through its control socket (control_socket.h) instead of DTR/RTS. With pacing
// on, each byte reaches the other end only after its wire time at the rate of the board's
// mode: the ROM's rate, the agent's rate from the agent's head, the firmware's AT rate.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/flash_board.h"
#include "sim/wire_pacing.h"
#include "support/fake_serial_port.h"

namespace flash::testing {

struct PtyBoardOptions {
  BoardMode start = BoardMode::App;
  bool pacing = false;
  int rom_baud = 115200;
  int at_baud = 9600;
  std::string faults;       // fault_text.h form
  std::string control_dir;  // made ready by the caller
};

// What the report shows of one board.
struct BoardSnapshot {
  std::string port;
  BoardMode mode = BoardMode::App;
  int resets = 0;  // through the control socket
  // Bytes that crossed the line each way, by the rate they crossed at (0: unpaced).
  std::map<int, uint64_t> to_board, to_host;
  struct Gaps {
    uint64_t count = 0;
    double seconds = 0;
  };
  // From the last byte of the host's bytes arriving to the board's answer going on the line:
  // the simulation's own time to answer.
  Gaps answer_lag;
  // From each answer handed whole to the pty to the host's next bytes, when that took less
  // than 10 ms (a longer gap is the host waiting on purpose): the line's round trip through
  // the pty and the host's own work on the answer.
  Gaps turnaround;
  struct Image {
    SimChip::BurntImage burn;
    std::string sha256;  // hex, of the flash at the burnt range now ("" when not programmed)
    Bytes contents;      // that range, when asked for
  };
  std::vector<Image> images;
};

class PtyBoard {
 public:
  // Opens the pty and the control socket; throws std::runtime_error (or std::invalid_argument
  // for a fault script it cannot read).
  explicit PtyBoard(const PtyBoardOptions& options);
  ~PtyBoard();
  PtyBoard(const PtyBoard&) = delete;
  PtyBoard& operator=(const PtyBoard&) = delete;

  const std::string& port() const { return port_; }
  // Serves the line until `stop_fd` becomes readable.
  void Run(int stop_fd);
  // Safe from any thread while Run goes on.
  BoardSnapshot Snapshot(bool with_contents);
  size_t BurnCount();

 private:
  int ModeBaud() const;       // with mutex_ held
  int AgentBaud() const;      // with mutex_ held
  void FromHost(double now);  // with mutex_ held: reads the master
  void Exchange(double now);  // with mutex_ held: board input and output
  std::string Control(const std::string& request);
  int NextWakeUs(double now);  // with mutex_ held; -1: nothing due
  void WriteToHost();          // with mutex_ held

  PtyBoardOptions options_;
  std::mutex mutex_;
  FlashBoard board_;
  FakeSerialPort link_;  // the board's side of the line
  WirePacing to_board_;
  WirePacing to_host_;
  Bytes host_out_;  // arrived at the host's end, not yet taken by the pty
  // What the host wrote, read from the master; made once, as the board reads at every byte's
  // arrival when paced.
  Bytes read_buffer_ = Bytes(65536);
  int master_ = -1;
  int slave_ = -1;  // held open, so the pty keeps its settings and its master never hangs up
  int control_ = -1;
  std::string port_;
  std::string control_path_;
  int resets_ = 0;
  std::optional<double> answered_at_;  // the last answer went whole to the pty then
  BoardSnapshot::Gaps answer_lag_;
  BoardSnapshot::Gaps turnaround_;
};

}  // namespace flash::testing

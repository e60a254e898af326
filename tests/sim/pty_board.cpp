#include "sim/pty_board.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/sha.h"
#include "common/timing.h"
#include "common/trace_switches.h"
#include "download/download_constants.h"
#include "serial/serial_port.h"
#include "serial/termios2.h"
#include "sim/control_socket.h"
#include "sim/fault_text.h"

namespace flash::testing {
namespace {

constexpr size_t kAgentHeadBaudOffset = 22;  // ctlinfo.baudratectrl in the agent's head
constexpr uint16_t kHeadBaudGiven = 0x8000;  // set: bits 0-14 hold the rate / 100
constexpr double kPollForArrival = 0.0005;   // answers the board delays, restarts it waits for
constexpr double kLongestTurnaround = 0.010;  // a longer gap after an answer is a wait of the host's

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

PtyBoard::PtyBoard(const PtyBoardOptions& options) : options_(options), board_(options.start) {
  ApplyFaultText(options.faults, board_);  // before anything is opened: a bad script leaves nothing behind
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  try {
    char name[PATH_MAX] = {};
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof(name)) != 0) {
      Fail("preparing the pty");
    }
    port_ = name;
    if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) Fail("pty master " + port_);
    slave_ = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) Fail("opening " + port_);
    // Raw from the start: no echo of the board's bytes before the host sets its own mode.
    termios2::ConfigureRaw(slave_, options.rom_baud, port_.c_str());
    control_path_ = ControlSocketPath(options.control_dir, port_);
    control_ = ListenControl(control_path_);
  } catch (...) {
    CloseFd(control_);
    CloseFd(slave_);
    CloseFd(master_);
    throw;
  }
  board_.firmware.baud = options.at_baud;
  board_.ForgetHostWrites(true);
  link_.SetPeer(&board_);
  link_.open();
  link_.set_timeout(0.0);
}

PtyBoard::~PtyBoard() {
  link_.SetPeer(nullptr);
  if (control_ >= 0) ::unlink(control_path_.c_str());
  CloseFd(control_);
  CloseFd(slave_);
  CloseFd(master_);
}

int PtyBoard::AgentBaud() const {
  const auto& transfers = board_.rom.Transfers();
  for (auto it = transfers.rbegin(); it != transfers.rend(); ++it) {
    if (it->image_id != download::TIMIDENTIFIER || it->data.size() < kAgentHeadBaudOffset + 2) continue;
    const uint16_t control = ReadLe16(it->data, kAgentHeadBaudOffset);
    if ((control & kHeadBaudGiven) != 0) return (control & ~kHeadBaudGiven) * 100;
    break;
  }
  return options_.rom_baud;
}

int PtyBoard::ModeBaud() const {
  if (!options_.pacing) return 0;
  switch (board_.mode()) {
    case BoardMode::App: return options_.at_baud;
    case BoardMode::Agent: return AgentBaud();
    default: return options_.rom_baud;
  }
}

void PtyBoard::FromHost(double now) {
  for (;;) {
    const ssize_t got = ::read(master_, read_buffer_.data(), read_buffer_.size());
    if (got <= 0) return;  // nothing more now (EAGAIN), or no host on the line
    if (answered_at_ && now - *answered_at_ < kLongestTurnaround) {
      ++turnaround_.count;
      turnaround_.seconds += now - *answered_at_;
    }
    answered_at_.reset();
    to_board_.Push(ByteView(read_buffer_).first(size_t(got)), now, ModeBaud());
  }
}

void PtyBoard::Exchange(double now) {
  const Bytes arrived = to_board_.TakeDue(now);
  if (!arrived.empty()) {
    // The firmware hears the rate the host set on the line.
    try {
      const int host_baud = termios2::ReadBaud(master_, port_.c_str());
      if (host_baud > 0 && host_baud != link_.baudrate()) link_.set_baudrate(host_baud);
    } catch (const SerialError&) {
    }
    try {
      link_.write(arrived);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "flashsim: board on %s: %s\n", port_.c_str(), error.what());
    }
  }
  board_.Settle();
  if (const size_t ready = link_.in_waiting(); ready > 0) {
    // An answer to bytes that have all arrived: how long the simulation took to give it.
    if (!arrived.empty() && !to_board_.NextDue()) {
      ++answer_lag_.count;
      answer_lag_.seconds += GetTiming().Now() - *to_board_.LastArrival();
    }
    to_host_.Push(link_.read(ready), now, ModeBaud());
  }
  Append(host_out_, to_host_.TakeDue(now));
}

int PtyBoard::NextWakeUs(double now) {
  std::optional<double> wake;
  auto consider = [&](std::optional<double> at) {
    if (at && (!wake || *at < *wake)) wake = at;
  };
  consider(to_board_.NextDue());
  consider(to_host_.NextDue());
  if (link_.Pending() > link_.in_waiting() || board_.RestartPending()) consider(now + kPollForArrival);
  if (!wake) return -1;
  return int(std::ceil(std::max(0.0, *wake - now) * 1e6));  // microseconds
}

void PtyBoard::WriteToHost() {
  bool wrote = false;
  while (!host_out_.empty()) {
    const ssize_t put = ::write(master_, host_out_.data(), host_out_.size());
    if (put <= 0) return;  // the pty is full: the rest waits for the host to read
    host_out_.erase(host_out_.begin(), host_out_.begin() + put);
    wrote = true;
  }
  if (wrote && !to_host_.NextDue()) answered_at_ = GetTiming().Now();
}

std::string PtyBoard::Control(const std::string& request) {
  if (request != "reset") return "error: unknown request \"" + request + "\"";
  std::lock_guard lock(mutex_);
  board_.Restart(BoardMode::Rom);
  // Bytes on the wire and answers of the chip before the reset are lost with it.
  to_board_.Clear();
  to_host_.Clear();
  host_out_.clear();
  answered_at_.reset();
  link_.flushInput();
  ++resets_;
  return "ok";
}

void PtyBoard::Run(int stop_fd) {
  // Waits end when a byte is due, not up to the default 50 us later.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  for (;;) {
    int wait_us;
    {
      std::lock_guard lock(mutex_);
      wait_us = NextWakeUs(GetTiming().Now());
    }
    pollfd fds[] = {
        {stop_fd, POLLIN, 0},
        {master_, short(POLLIN | (host_out_.empty() ? 0 : POLLOUT)), 0},
        {control_, POLLIN, 0},
    };
    timespec wait{wait_us / 1000000, long(wait_us % 1000000) * 1000};
    if (::ppoll(fds, 3, wait_us < 0 ? nullptr : &wait, nullptr) < 0 && errno != EINTR) Fail("poll");
    if (fds[0].revents != 0) return;
    if ((fds[2].revents & POLLIN) != 0) ServeControl(control_, [this](const std::string& request) { return Control(request); });
    {
      std::lock_guard lock(mutex_);
      const double now = GetTiming().Now();
      FromHost(now);
      Exchange(now);
      WriteToHost();
    }
  }
}

size_t PtyBoard::BurnCount() {
  std::lock_guard lock(mutex_);
  return board_.chip().burnt.size();
}

BoardSnapshot PtyBoard::Snapshot(bool with_contents) {
  std::lock_guard lock(mutex_);
  BoardSnapshot snapshot;
  snapshot.port = port_;
  snapshot.mode = board_.mode();
  snapshot.resets = resets_;
  snapshot.to_board = to_board_.Carried();
  snapshot.to_host = to_host_.Carried();
  snapshot.answer_lag = answer_lag_;
  snapshot.turnaround = turnaround_;
  for (const auto& burn : board_.chip().burnt) {
    BoardSnapshot::Image image{burn, "", {}};
    if (burn.programmed) {
      Bytes contents = board_.chip().FlashById(burn.storage_id)->Read(burn.offset, burn.size);
      image.sha256 = HexText(Sha256(contents));
      if (with_contents) image.contents = std::move(contents);
    }
    snapshot.images.push_back(std::move(image));
  }
  return snapshot;
}

}  // namespace flash::testing

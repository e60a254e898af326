// flashsim: simulated boards on pseudo-terminals, for runs of the line tool without hardware;
// and `flashsim reset`, the external reset program that sends one of them into its ROM.
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/atomic_file.h"
#include "sim/board_report.h"
#include "sim/control_socket.h"
#include "sim/pty_board.h"

using namespace flash;
using namespace flash::testing;

namespace {

constexpr const char* kUsage = R"(Usage:
  flashsim [options]
      Serves simulated boards, one pseudo-terminal each, until SIGINT or SIGTERM. Prints
      "board <i>: <port>" per board; open the port as a serial port. Each board boots
      normally (its firmware takes AT commands), runs the ROM bootloader after a reset, and
      burns the images its agent receives into its simulated flash.
  flashsim reset --portnum <port> [--cfgfile <path>] [--control-dir <dir>]
      Resets the board on <port> into its ROM download mode and exits 0 once it runs
      there, or 1 with a message. A pty has no DTR/RTS, so this is how the line tool resets
      a simulated board: name it as the configuration's external reset program, e.g.
      externreset = /path/to/flashsim reset
      The line tool adds --portnum and --cfgfile (the latter is not needed here).

Options of the server:
  --boards N          boards to serve (default 1)
  --ports-file PATH   writes {"ports": [...], "control_dir": "..."} once all boards run
  --report PATH       writes the report (JSON) at the start, after each burn and at the end:
                      per board its port, mode, resets, the bytes that crossed its line
                      each way at each rate, its own time to answer and the host's
                      turnarounds after the answers (count and seconds), and each image
                      burnt (image id, flash, burn address, offset, size, burn status,
                      SHA-256 of the flash)
  --flash-dir DIR     with --report: each burnt flash range also as a file in DIR
  --faults I=SCRIPT   fault script of board I (from 0), or I=@FILE; may be repeated.
                      Rules as "<side> <key> <tries> <fault>...", separated by ';' or lines:
                        side rom|agentdl|agent|at; key a command id, preamble, sync, reset
                        or any; tries N, N-M, N+ or *; faults silence, delay=S, short=N,
                        reset-marker, bad-crc, command=ID, sequence=N, ids=C,N, nack=CODE,
                        status=N, data=HEX, echo=HEX, double-echo;
                      and "burnstatus <image id> <status>".
                      Example: "agent 0x44 1 nack=0x80000001; rom preamble 1-2 silence"
  --throttle          each byte reaches the other end after its wire time, at the rate of
                      the board's mode: the ROM rate, the agent's rate from its head, the AT rate
  --rom-baud B        the ROM bootloader's rate (default 115200)
  --at-baud B         the firmware's AT rate (default 9600); text at another rate is garbage
  --start MODE        app (default), rom or agent: what each board runs at the start
  --control-dir DIR   folder of the boards' control sockets, for `flashsim reset` (default
                      $FLASHSIM_CONTROL_DIR, else /tmp/flashsim-<uid>); private to the user
  --until-stdin-closes
                      stops as on SIGTERM, too, once no process has its standard input open
                      for writing: started with a pipe as its input, it ends with the program
                      that started it, however that program ends
)";

// Prints the problem and the whole usage text to standard error, then exits with status 2, so a
// bad command line can be told apart from a runtime failure, which ends with 1.
[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "flashsim: %s\n\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

// strtol with base 0 reads decimal, 0x hex and leading-0 octal, so "0x10" gives 16, but "08" stops
// at the 8 and is refused. Empty text, trailing characters, negatives and anything above 100000000
// also end in Usage, so the int cast never overflows.
int Integer(const char* text, const char* option) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 0);
  if (end == text || *end != '\0' || value < 0 || value > 100000000) {
    Usage(std::string("--") + option + " takes a number, not \"" + text + "\"");
  }
  return int(value);
}

// Reads the whole file as one string; an unopenable path throws std::runtime_error, which main
// turns into exit status 1.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// argv arrives shifted so that argv[0] is "reset", and getopt_long starts after it. --cfgfile is
// accepted and ignored. The board on the port gets "reset" over its control socket with a limit of
// 5.0, and any answer but "ok", or any exception on the way, becomes exit status 1.
int ResetCommand(int argc, char** argv) {
  std::optional<std::string> port;
  std::optional<std::string> control_dir;
  static const option kOptions[] = {
      {"portnum", required_argument, nullptr, 'p'},
      {"cfgfile", required_argument, nullptr, 'c'},
      {"control-dir", required_argument, nullptr, 'd'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  for (int opt; (opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    if (opt == 'p') port = optarg;
    if (opt == 'd') control_dir = optarg;
    if (opt == 'h') {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // getopt_long returns '?' both for an unknown option and for a missing argument, and both exit
    // with status 2.
    if (opt == '?') Usage("unknown option of reset");
  }
  if (!port) Usage("reset needs --portnum <port>");
  try {
    const std::string path = ControlSocketPath(ControlDir(control_dir), *port);
    const std::string answer = SendControl(path, "reset", 5.0);
    if (answer != "ok") throw std::runtime_error("the board on " + *port + " answered: " + answer);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "flashsim reset: %s\n", error.what());
    return 1;
  }
  return 0;
}

// faults maps a board index to its script text; an @FILE script has already been replaced by the
// file's contents here.
struct ServerOptions {
  int boards = 1;
  std::string ports_file;
  std::string report;
  std::string flash_dir;
  std::map<int, std::string> faults;
  PtyBoardOptions board;
  std::optional<std::string> control_dir;
  bool until_stdin_closes = false;
};

ServerOptions ParseServer(int argc, char** argv) {
  ServerOptions options;
  static const option kOptions[] = {
      {"boards", required_argument, nullptr, 'n'},   {"ports-file", required_argument, nullptr, 'p'},
      {"report", required_argument, nullptr, 'r'},   {"flash-dir", required_argument, nullptr, 'f'},
      {"faults", required_argument, nullptr, 'F'},   {"throttle", no_argument, nullptr, 't'},
      {"rom-baud", required_argument, nullptr, 'b'}, {"at-baud", required_argument, nullptr, 'a'},
      {"start", required_argument, nullptr, 's'},    {"control-dir", required_argument, nullptr, 'd'},
      {"until-stdin-closes", no_argument, nullptr, 'u'}, {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  for (int opt; (opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    switch (opt) {
      case 'n': options.boards = Integer(optarg, "boards"); break;
      case 'p': options.ports_file = optarg; break;
      case 'r': options.report = optarg; break;
      case 'f': options.flash_dir = optarg; break;
      case 't': options.board.pacing = true; break;
      case 'b': options.board.rom_baud = Integer(optarg, "rom-baud"); break;
      case 'a': options.board.at_baud = Integer(optarg, "at-baud"); break;
      case 'd': options.control_dir = optarg; break;
      case 'u': options.until_stdin_closes = true; break;
      // The text is split at the first '=', so the script itself may contain '='. For
      // "1=@rules.txt" board 1 gets the contents of rules.txt. A later --faults for the same index
      // replaces the earlier one.
      case 'F': {
        const std::string text = optarg;
        const size_t eq = text.find('=');
        if (eq == std::string::npos) Usage("--faults takes I=SCRIPT");
        const std::string script = text.substr(eq + 1);
        options.faults[Integer(text.substr(0, eq).c_str(), "faults")] =
            !script.empty() && script[0] == '@' ? FileText(script.substr(1)) : script;
        break;
      }
      case 's': {
        const std::string mode = optarg;
        if (mode == "app") {
          options.board.start = BoardMode::App;
        } else if (mode == "rom") {
          options.board.start = BoardMode::Rom;
        } else if (mode == "agent") {
          options.board.start = BoardMode::Agent;
        } else {
          Usage("--start takes app, rom or agent");
        }
        break;
      }
      case 'h': std::fputs(kUsage, stdout); std::exit(0);
      default: Usage("unknown option");
    }
  }
  // The server takes no positional arguments; only the leading "reset" word selects the other
  // command.
  if (optind < argc) Usage(std::string("unexpected argument \"") + argv[optind] + "\"");
  if (options.boards < 1) Usage("--boards must be at least 1");
  if (!options.flash_dir.empty() && options.report.empty()) Usage("--flash-dir needs --report");
  // The map is ordered, so the smallest index beyond the served boards is the one reported.
  for (const auto& [index, script] : options.faults) {
    if (index >= options.boards) Usage("--faults names board " + std::to_string(index) + ", which is not served");
  }
  return options;
}

// Goes through WriteFileAtomically, so the file is written as a whole and a failure throws
// std::runtime_error naming the path.
void WriteText(const std::string& path, const std::string& text) {
  if (!WriteFileAtomically(path, ToBytes(text))) throw std::runtime_error("cannot write " + path);
}

// Does nothing without --report. Each board copies its flash contents into the snapshot only when
// --flash-dir is set; otherwise only hashes are taken.
void WriteReport(const ServerOptions& options, std::vector<std::unique_ptr<PtyBoard>>& boards) {
  if (options.report.empty()) return;
  std::vector<BoardSnapshot> snapshots;
  for (auto& board : boards) snapshots.push_back(board->Snapshot(!options.flash_dir.empty()));
  WriteText(options.report, ReportJson(snapshots, options.flash_dir));
}

// Whether the standard input has hung up: a pipe whose every writer has gone.
bool StdinHungUp() {
  // No events are requested, yet poll still reports POLLHUP, POLLERR and POLLNVAL. The zero
  // timeout makes this a check that never waits.
  pollfd input{STDIN_FILENO, 0, 0};
  return poll(&input, 1, 0) == 1 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int Serve(const ServerOptions& options) {
  // Signals reach only the main thread's wait; the boards' threads never see them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The mask is set before any board thread exists, so every thread inherits it, and only
  // sigtimedwait below takes SIGINT and SIGTERM.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // With SIGPIPE ignored, a write to a peer that has gone fails with an error instead of ending
  // the whole process.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::unique_ptr<PtyBoard>> boards;
  std::vector<std::string> ports;
  std::string control_dir;
  // A failure while making the control folder, any board, the first report or the ports file ends
  // with 1 before any thread starts; boards made so far are destroyed with the vector.
  try {
    control_dir = ControlDir(options.control_dir);
    PrepareControlDir(control_dir);
    for (int i = 0; i < options.boards; ++i) {
      PtyBoardOptions board_options = options.board;
      board_options.control_dir = control_dir;
      const auto faults = options.faults.find(i);
      if (faults != options.faults.end()) board_options.faults = faults->second;
      boards.push_back(std::make_unique<PtyBoard>(board_options));
      ports.push_back(boards.back()->port());
    }
    // The first report is written before the ports file, so whoever waits for the ports file finds
    // the report already there.
    WriteReport(options, boards);
    if (!options.ports_file.empty()) WriteText(options.ports_file, PortsJson(ports, control_dir));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "flashsim: %s\n", error.what());
    return 1;
  }
  for (size_t i = 0; i < ports.size(); ++i) std::printf("board %zu: %s\n", i, ports[i].c_str());
  std::fflush(stdout);

  // A single eventfd stops all boards: once 1 is written to it, it stays readable for every
  // board's poll, because no board reads it.
  const int stop = eventfd(0, EFD_CLOEXEC);
  std::vector<std::thread> threads;
  // Each lambda holds a reference into boards, which is valid because the vector is never resized
  // while the threads run.
  for (auto& board : boards) threads.emplace_back([&board, stop] { board->Run(stop); });

  int result = 0;
  std::vector<size_t> burns(boards.size(), 0);
  const timespec tick{0, 200 * 1000 * 1000};
  // Each 200 ms tick either takes a stop signal, which ends the loop, or compares each board's
  // burn count with the last one seen. Counts going from {0, 0} to {0, 1} cause exactly one
  // rewrite of the report.
  while (sigtimedwait(&stop_signals, nullptr, &tick) < 0 && !(options.until_stdin_closes && StdinHungUp())) {
    bool burnt = false;
    for (size_t i = 0; i < boards.size(); ++i) {
      const size_t now = boards[i]->BurnCount();
      burnt = burnt || now != burns[i];
      burns[i] = now;
    }
    // A failed rewrite of the report marks the run as failed but keeps the boards serving.
    try {
      if (burnt) WriteReport(options, boards);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "flashsim: %s\n", error.what());
      result = 1;
    }
  }
  const uint64_t one = 1;
  // The stop is signalled, and all threads are joined, before the final report, so it reads the
  // boards after they have stopped.
  if (write(stop, &one, sizeof(one)) != sizeof(one)) std::perror("flashsim: stopping the boards");
  for (auto& thread : threads) thread.join();
  try {
    WriteReport(options, boards);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "flashsim: %s\n", error.what());
    result = 1;
  }
  close(stop);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Only an exact "reset" as the first argument selects the reset command; argv + 1 hands it argv
  // from "reset" on.
  if (argc > 1 && std::string(argv[1]) == "reset") return ResetCommand(argc - 1, argv + 1);
  try {
    // Exceptions thrown by ParseServer, such as an unreadable @FILE, end here with status 1.
    return Serve(ParseServer(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "flashsim: %s\n", error.what());
    return 1;
  }
}

#pragma once
// Lines on boards of their own, driven from threads started together.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "flash_line_fixture.h"

namespace flash::testing {

// One line on its own board, its port open at the line's rate and no agent rate to switch to.
struct BoardLine {
  BoardLine(LineTables& tables, const std::string& name, BoardMode start = BoardMode::Rom)
      : board(start), line(tables, name) {
    port->SetPeer(&board);
    port->set_dtr(false);  // both pins released
    port->set_rts(false);
    port->open();
    port->set_timeout(2.0);
    args.ser = port;
    args.agbaud = 0;
  }
  ~BoardLine() { port->SetPeer(nullptr); }
  SimBoard board;
  std::shared_ptr<FakeSerialPort> port = std::make_shared<FakeSerialPort>();
  TestLine line;
  Args args;
  int64_t result = -1;
};

// Runs `body` for both lines on two threads started together.
template <class Body>
void RunTogether(BoardLine& a, BoardLine& b, Body body) {
  std::atomic<int> ready{0};
  auto run = [&](BoardLine& l) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    body(l);
  };
  std::thread first(run, std::ref(a));
  std::thread second(run, std::ref(b));
  first.join();
  second.join();
}

}  // namespace flash::testing

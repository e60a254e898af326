// The AT-command reset against the board's normal-boot firmware, and the detection pass that
// finds the ROM the firmware restarted into.
#include "common/format.h"
#include "common/interrupt.h"
#include "flash_line_fixture.h"
#include "siblings/hovrel.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

// The AT port must have written exactly these bytes, and the log shows them in repr form.
constexpr const char* kAtReset = "at+qmrst=delay,200\r\n";

class AtReset : public LineTest {
 protected:
  // detect 1 with a non-empty atreset is the case in which BootDetATResetSel sends the reset.
  AtReset() {
    args.detect = 1;
    args.atreset = kAtReset;
    args.trc_ser_int = 1;
    OpenLinePort();
    ports.PrepareNext({});
    // Clearing the log here makes Count see only lines from the call under test.
    logs.Clear();
  }
  // Counts only exact matches among Thread0's log texts, so a prefix match does not count.
  int Count(const std::string& text) const {
    const auto texts = logs.Texts("Thread0");
    return int(std::count(texts.begin(), texts.end(), text));
  }
  // The port objects the step made (the line's own was made before it).
  std::vector<std::shared_ptr<FakeSerialPort>> StepPorts() const {
    // The first port made is the line's own, opened in the constructor, so it is dropped.
    auto made = ports.Made();
    made.erase(made.begin());
    return made;
  }
};

// In every row the raw answer is kept, even when it is empty. The log shows its byte count and a
// repr line only when bytes came back.
TEST_F(AtReset, BoardAnswersAreKeptForTheHost) {
  struct Row {
    const char* name;
    std::optional<Fault> fault;
    Bytes answer;
    const char* answer_line;  // nullptr: none
  };
  // The quote among these bytes makes the repr use double quotes, as the third row's expected line
  // shows.
  Fault binary = Fault::Data({0x00, 0xFF, '\'', 'a'});
  const Row rows[] = {
      {"OK", std::nullopt, ToBytes("OK\r\n"), "AT Reset Response  str b'OK\\r\\n' "},
      {"silence", Fault::Silence(), {}, nullptr},
      {"binary bytes", binary, {0x00, 0xFF, '\'', 'a'}, "AT Reset Response  str b\"\\x00\\xff'a\" "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    board.firmware.faults.Clear();
    if (row.fault) board.firmware.faults.Always(AtFirmware::kResetCommand, *row.fault);
    // Each row puts the board back in App mode, because the previous row's reset may have moved it
    // elsewhere.
    board.SetMode(BoardMode::App);
    logs.Clear();
    // made_before lets a row check only the two ports its own call made.
    const size_t made_before = ports.Made().size();

    EXPECT_EQ(line.BootDetATResetSel(args), 0);
    ASSERT_TRUE(line.ATResetRsp().has_value());
    EXPECT_EQ(*line.ATResetRsp(), row.answer);
    EXPECT_EQ(Count("AT Reset Response check"), 1);
    EXPECT_EQ(Count(Format("AT Reset Response %zu bytes ", row.answer.size())), row.answer_line ? 1 : 0);
    if (row.answer_line) {
      EXPECT_EQ(Count(row.answer_line), 1);
    }
    EXPECT_EQ(Count("b'at+qmrst=delay,200\\r\\n'"), 1);
    EXPECT_EQ(Count("ATReset finish"), 1);
    // The AT port at the AT rate, closed once; the line's port reopened at its own rate.
    const auto made = ports.Made();
    // The AT port comes first, then the reopened line port.
    ASSERT_EQ(made.size(), made_before + 2);
    // The AT port runs at 9600, apart from the line's 115200.
    EXPECT_EQ(made[made_before]->baudrate(), 9600);
    EXPECT_EQ(made[made_before]->Written(), ToBytes(kAtReset));
    EXPECT_EQ(made[made_before]->CloseCount(), 1);
    EXPECT_EQ(args.ser, made[made_before + 1]);
    EXPECT_TRUE(args.ser->is_open());
    EXPECT_EQ(args.ser->baudrate(), 115200);
    EXPECT_EQ(args.ser->port(), kPortName);
    EXPECT_EQ(ports.OpenPorts(), 1);
  }
  EXPECT_EQ(board.firmware.Resets(), 2);  // the silent one lost the line
}

// detect 3 or 0 skips the reset without a word, while detect 1 with an empty atreset logs one
// cancel line. Every case keeps the same open port object and makes no port beyond the line's own.
TEST_F(AtReset, NoATResetDueMeansNoPortActivity) {
  for (const auto& [detect, atreset, lines] : {std::tuple{int64_t(3), kAtReset, 0}, std::tuple{int64_t(0), kAtReset, 0},
                                               std::tuple{int64_t(1), "", 1}}) {
    SCOPED_TRACE(detect);
    args.detect = detect;
    args.atreset = atreset;
    logs.Clear();
    const auto port = args.ser;
    EXPECT_EQ(line.BootDetATResetSel(args), 0);
    EXPECT_EQ(args.ser, port);
    EXPECT_TRUE(port->is_open());
    EXPECT_FALSE(line.ATResetRsp().has_value());
    EXPECT_EQ(logs.Texts("Thread0").size(), size_t(lines));
    if (lines) {
      EXPECT_EQ(Count("BootSyncDetATReset args.atreset empty, cancel atreset"), 1);
    }
  }
  EXPECT_EQ(ports.Made().size(), 1u);
}

// The AT port's open fails, so the call returns ComOpenFailErr. The line port stays closed at its
// old rate and name, and no finish line is logged.
TEST_F(AtReset, PortThatWillNotOpenAtTheATRate) {
  ports.FailNextOpens(1);
  EXPECT_EQ(line.BootDetATResetSel(args), tarvel::ComOpenFailErr);
  EXPECT_FALSE(line.ATResetRsp().has_value());
  EXPECT_FALSE(args.ser->is_open());
  EXPECT_EQ(args.ser->baudrate(), 115200);
  EXPECT_EQ(args.ser->port(), kPortName);
  EXPECT_EQ(Count("ATReset finish"), 0);
  EXPECT_EQ(ports.OpenPorts(), 0);
}

// A throwing write is caught and logged. The AT port is closed once, the line port is reopened,
// and the call still returns 0 with no answer kept.
TEST_F(AtReset, WriteThatThrowsClosesOnceAndReopens) {
  ports.PrepareNext({[](FakeSerialPort& port) { port.FailWriteAt(1); }});
  EXPECT_EQ(line.BootDetATResetSel(args), 0);
  EXPECT_EQ(Count("\n ATReset except"), 1);
  const auto at_port = StepPorts().at(0);
  EXPECT_EQ(at_port->CloseCount(), 1);
  EXPECT_EQ(Count(Format("FlhOP,SerClose->ATResetClose :%s", kPortName)), 1);
  EXPECT_FALSE(line.ATResetRsp().has_value());
  EXPECT_TRUE(args.ser->is_open());
  EXPECT_EQ(Count("ATReset finish"), 1);
}

// The interrupt passes out of the call. The AT port is closed once, but nothing is reopened, so no
// port stays open.
TEST_F(AtReset, UserInterruptEndsTheCommandWithTheATPortClosed) {
  board.InterruptAtWrite(1);  // the user stops the line while the AT text goes out
  EXPECT_THROW(line.BootDetATResetSel(args), UserInterrupt);
  EXPECT_EQ(StepPorts().size(), 1u);  // nothing reopened
  EXPECT_EQ(StepPorts().at(0)->CloseCount(), 1);
  EXPECT_EQ(ports.OpenPorts(), 0);
  EXPECT_EQ(Count("ATReset finish"), 0);
}

// Here the second prepared port, the reopened line port, fails to open. The error is returned, yet
// the finish line is still logged.
TEST_F(AtReset, ReopeningThatFailsIsStillFinished) {
  ports.PrepareNext({{}, [](FakeSerialPort& port) { port.FailOpenAt(1); }});
  EXPECT_EQ(line.BootDetATResetSel(args), tarvel::ComOpenFailErr);
  EXPECT_EQ(Count("ATReset finish"), 1);
  EXPECT_EQ(ports.OpenPorts(), 0);
}

// The reset sends the board into the ROM, so with detcnt 3 the first pass succeeds and pass 1
// never runs.
TEST_F(AtReset, BoardRestartsIntoTheRomAndTheFirstPassDetectsIt) {
  args.detcnt = 3;
  EXPECT_EQ(line.BootSyncDetSelProc(args), 0);
  EXPECT_EQ(board.mode(), BoardMode::Rom);
  EXPECT_EQ(board.firmware.Resets(), 1);
  EXPECT_EQ(line.tBootDetMgr.BootDetGetStat(), hovrel::HovrelMgr::tDetSuccessStat);
  EXPECT_EQ(Count("BootSyncDetLoop 0"), 1);
  EXPECT_EQ(Count("BootSyncDetLoop 1"), 0);
}

}  // namespace
}  // namespace flash::testing

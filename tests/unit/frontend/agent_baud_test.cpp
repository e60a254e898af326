/*
 * Tests how the line control moves its port to the agent's rate and how it takes a port name the
 * client gives. AgentBaud installs a port factory that keeps every port it makes and can make the
 * next one fail its first open. Each test can then check which object args.ser points to
 * afterwards and which ports are still open; the destructor puts the earlier factory back.
 * CommandLinePort runs ReCfgPortByCli over a table of flag, port-name and port-object states,
 * checking the resulting names, the log lines and that the port stays closed.
 */
#include <gtest/gtest.h>

#include "line_fixture.h"
#include "common/tarvel.h"
#include "support/row_names.h"

namespace flash::testing {
namespace {

// The line's port open at the ROM's rate; new port objects are fakes that the test keeps.
class AgentBaud : public LineControlTest {
 protected:
  // The lambda reads fail_next_open each time it makes a port, so a test must set the flag before
  // calling ConfigAgentBaud.
  AgentBaud() {
    previous_ = SetSerialPortFactory([this] {
      made.push_back(std::make_shared<FakeSerialPort>());
      if (fail_next_open) made.back()->FailOpenAt(1);
      return made.back();
    });
    // These are the rate and wait time a reopened port must carry: 921600 baud and a 7.0 timeout.
    args.agbaud = 921600;
    args.msg_waittime = 7;
    // The line's port starts open at 115200, and the log is cleared so each test sees only what
    // its own call writes.
    port->set_baudrate(115200);
    port->open();
    log.Clear();
  }
  // Restoring the factory keeps later tests from getting these fakes.
  ~AgentBaud() override { SetSerialPortFactory(previous_); }

  std::vector<std::shared_ptr<FakeSerialPort>> made;
  bool fail_next_open = false;

 private:
  SerialPortFactory previous_;
};

// A zero agent rate is a no-op: the call returns 0, keeps the same port object open, makes no port
// and writes no log line.
TEST_F(AgentBaud, ZeroRateChangesNothing) {
  args.agbaud = 0;
  EXPECT_EQ(control.ConfigAgentBaud(args), 0);
  EXPECT_EQ(args.ser, port);
  EXPECT_TRUE(port->is_open());
  EXPECT_TRUE(made.empty());
  EXPECT_TRUE(log.Texts().empty());
}

TEST_F(AgentBaud, ReopensAsANewPortAtTheAgentRateWithThePresetMadeFirst) {
  args.trc_ser_int = 1;
  args.port = "/dev/ttyUSB8";  // the line's port name is the one reopened
  EXPECT_EQ(control.ConfigAgentBaud(args), 0);
  // The old object is closed but not replaced in place; args.ser is moved to the factory's new
  // object.
  EXPECT_FALSE(port->is_open());
  ASSERT_EQ(made.size(), 1u);
  const auto& fresh = made[0];
  EXPECT_EQ(args.ser, fresh);
  EXPECT_TRUE(fresh->is_open());
  EXPECT_EQ(fresh->port(), "/dev/ttyUSB8");
  EXPECT_EQ(fresh->baudrate(), 921600);
  EXPECT_EQ(fresh->timeout(), 7.0);
  // Both pins preset at their high level while still closed; no flush on this opening.
  EXPECT_EQ(fresh->PinChanges(), (std::vector<FakeSerialPort::PinChange>{{false, true, false}, {false, false, false}}));
  EXPECT_EQ(fresh->FlushCount() + fresh->FlushInputCount(), 0);
  // The close line names the old object (/dev/ttyUSB7), while the open line names args.port. The
  // pin assignments and the rate are logged between the two.
  EXPECT_EQ(log.Texts("Thread1"),
            (std::vector<std::string>{"SerClose->ConfigAgentBaud:/dev/ttyUSB7", "DtrConditionAssign  0",
                                      "RtsConditionAssign  0", "agbaud: 921600",
                                      "SerOpen->ConfigAgentBaud:/dev/ttyUSB8"}));

  // A second switch closes the first one's port and opens yet another.
  EXPECT_EQ(control.ConfigAgentBaud(args), 0);
  // Every switch goes through the factory, so a second call makes a second object and closes the
  // first.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_FALSE(made[0]->is_open());
  EXPECT_TRUE(made[1]->is_open());
}

// When the new port's first open fails, args.ser still points at that closed object and the old
// port stays closed too, so no port is open after the error.
TEST_F(AgentBaud, PortThatCannotBeReopenedGivesComOpenFailErrAndStaysClosed) {
  fail_next_open = true;
  EXPECT_EQ(control.ConfigAgentBaud(args), tarvel::ComOpenFailErr);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(args.ser, made[0]);
  EXPECT_FALSE(made[0]->is_open());
  EXPECT_FALSE(port->is_open());
  const auto texts = log.Texts("Thread1");
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "args.ser.port :/dev/ttyUSB7");
  EXPECT_EQ(texts.back(), "\n A fatal error occurred: could not open port /dev/ttyUSB7: injected failure of open call 1");
}

// With rom_vcom_flag set and rom_vcom_port equal to args.port, the flag is copied onto the new
// port object.
TEST_F(AgentBaud, StoredRomPortMarkGoesOnTheNewPort) {
  args.port = "/dev/ttyACM3";
  args.rom_vcom_flag = 1;
  args.rom_vcom_port = "/dev/ttyACM3";
  EXPECT_EQ(control.ConfigAgentBaud(args), 0);
  EXPECT_EQ(args.ser->rom_vcom_flag(), 1);
}

// A name that fails the ROM-port test gives ParameterError, and the object made for it ends up
// closed.
TEST_F(AgentBaud, PortThatFailsTheRomPortTestIsNotLeftOpen) {
  args.port = "/dev/ttyACM_nosuchdevice";
  EXPECT_EQ(control.ConfigAgentBaud(args), tarvel::ParameterError);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_FALSE(made[0]->is_open());
}

// cli_flag and cli_port as the client gives them, with nullopt meaning absent; has_ser false
// clears args.ser.
struct CliRow {
  const char* name;
  std::optional<int64_t> cli_flag;
  std::optional<std::string> cli_port;
  bool has_ser;
  std::string ser_port;  // the port object's name before; args.port is "/dev/ttyUSB7"
  std::string port;      // expected afterwards: args.port, and the object's name when it changed
  std::vector<std::string> lines;
};

class CommandLinePort : public LineControlTest, public ::testing::WithParamInterface<CliRow> {};

TEST_P(CommandLinePort, TakesTheClientsPortAsTheTableSays) {
  const auto& row = GetParam();
  args.port = "/dev/ttyUSB7";
  port->set_port(row.ser_port);
  args.cli_flag = row.cli_flag;
  args.cli_port = row.cli_port;
  // With args.ser null the call cannot reach the fixture's port, so that object keeps its ser_port
  // name.
  if (!row.has_ser) args.ser = nullptr;

  control.ReCfgPortByCli(args);
  EXPECT_EQ(args.port, row.port);
  // Only a changed args.port also renames the port object; otherwise the object keeps ser_port.
  const bool changed = row.port != "/dev/ttyUSB7";
  EXPECT_EQ(port->port(), changed ? row.port : row.ser_port);
  EXPECT_EQ(log.Texts("Thread1"), row.lines);
  EXPECT_FALSE(port->is_open());
}

// Only flag 1 with a non-empty port different from args.port takes effect. Flag absent, 0 or 2, an
// empty name or the same name change nothing and log nothing. A missing name or port object logs
// the error line.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLinePort,
    ::testing::Values(
        CliRow{"no_flag", {}, "/dev/ttyS3", true, "/dev/ttyUSB7", "/dev/ttyUSB7", {}},
        CliRow{"flag_0", 0, "/dev/ttyS3", true, "/dev/ttyUSB7", "/dev/ttyUSB7", {}},
        CliRow{"flag_2", 2, "/dev/ttyS3", true, "/dev/ttyUSB7", "/dev/ttyUSB7", {}},
        CliRow{"empty_port", 1, "", true, "/dev/ttyUSB7", "/dev/ttyUSB7", {}},
        CliRow{"same_port", 1, "/dev/ttyUSB7", true, "/dev/ttyUSB7", "/dev/ttyUSB7", {}},
        CliRow{"other_port", 1, "/dev/ttyS3", true, "/dev/ttyUSB7", "/dev/ttyS3",
               {"ReCfgPortByCli args.ser.port :/dev/ttyS3"}},
        // Compared with the line's port, not with the port object's name.
        CliRow{"object_already_named", 1, "/dev/ttyS3", true, "/dev/ttyS3", "/dev/ttyS3",
               {"ReCfgPortByCli args.ser.port :/dev/ttyS3"}},
        CliRow{"no_cli_port", 1, {}, true, "/dev/ttyUSB7", "/dev/ttyUSB7", {"ReCfgPortByCli error, ser not valid "}},
        CliRow{"no_port_object", 1, "/dev/ttyS3", false, "/dev/ttyUSB7", "/dev/ttyUSB7",
               {"ReCfgPortByCli error, ser not valid "}}),
    RowName());

}  // namespace
}  // namespace flash::testing

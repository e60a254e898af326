#pragma once
// A host port wired to a simulated download device, with virtual time, captured log lines
// and the module's trace switches all off (restored after each test).
#include <gtest/gtest.h>

#include "download/download_trace.h"
#include "download/protocol_cmd.h"
#include "download/protocol_rsp.h"
#include "sim/download_device.h"
#include "support/fake_serial_port.h"
#include "support/log_capture.h"
#include "support/virtual_timing.h"

namespace flash::download {

class FramingTest : public ::testing::Test {
 protected:
  static constexpr double kReadTimeout = 2.0;

  void SetUp() override {
    Trace().SetTraceInfo("0", std::string());
    port.open();
    port.set_timeout(kReadTimeout);
    port.SetPeer(&device);
    UseStep(0);
  }
  void TearDown() override {
    port.SetPeer(nullptr);
    Trace().SetTraceInfo("0", std::string());
  }

  void UseStep(int step) {
    port.set_step(step);
    device.SetVariant(step ? testing::DownloadVariant::Step : testing::DownloadVariant::Bootloader);
  }

  ProtocolCmd MakeCmd(int command, int sequence = 0, std::optional<Bytes> data = std::nullopt) {
    ProtocolCmd cmd("Thread1");
    cmd.Reset();
    cmd.Command = command;
    cmd.Sequence = sequence;
    cmd.Lenth = data ? int64_t(data->size()) : 0;
    cmd.Data = std::move(data);
    return cmd;
  }

  // One attempt as the exchange loop makes it: send, receive, and check what was received.
  int Exchange(ProtocolCmd& cmd, ProtocolRsp& rsp) {
    rsp.Reset();
    port.flushInput();
    cmd.Send(port);
    const int received = rsp.RecvRsp(port, cmd);
    return received ? received : rsp.CheckRsp(cmd);
  }

  testing::ScopedVirtualTiming timing;
  testing::LogCapture log;
  testing::DownloadDevice device;
  testing::FakeSerialPort port;
};

}  // namespace flash::download

// Port filters as tables of cases; the port listing against ports that lines hold open.
#include "frontend/port_filters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "serial/posix_serial_port.h"
#include "common/tarvel.h"
#include "support/log_capture.h"
#include "support/pty.h"
#include "support/row_names.h"
#include "support/temp_dir.h"

namespace flash::frontend {
namespace {

namespace fs = std::filesystem;
using tarvel::FilterTypeEmbedUsb;
using tarvel::FilterTypeExplicitCom;
using tarvel::FilterTypeExternCom;

// Hardware-id texts: the ROM port, the same vendor with product 0002, the vendor id in lower case,
// an adapter from another vendor, and a PNP id without VID:PID.
constexpr const char* kRomPort = "USB VID:PID=1A2B:0001 SER=ABC123 LOCATION=1-1.2:1.0";
constexpr const char* kOtherProduct = "USB VID:PID=1A2B:0002 SER=ABC124 LOCATION=1-1.3";
constexpr const char* kLowerCaseVendor = "USB VID:PID=1a2b:0001";
constexpr const char* kAdapter = "USB VID:PID=0403:6001 SER=FT1 LOCATION=1-3";
constexpr const char* kPnp = "PNP0501";

// Only an hwid containing this exact upper-case text counts as embedded.
TEST(PortFilters, EmbeddedFragmentIsTheRomVendorIdWithProductOne) {
  EXPECT_EQ(EmbeddedPortFragment(), "VID:PID=1A2B:0001");
}

// Expected results of IsEmbedCom, IsExternCom, IsExplicitCom and CheckComFiltered for one hwid;
// flags is a bitmask of the FilterType values.
struct FilterRow {
  const char* name;
  const char* hwid;
  int64_t flags;
  TextList explicit_list;
  int embed, extern_com, explicit_com, filtered;
};

class PortFilterTable : public ::testing::TestWithParam<FilterRow> {};

// Each test is checked alone, then the combined check under the row's flags.
TEST_P(PortFilterTable, EachTestAndTheCombinedCheck) {
  const FilterRow& row = GetParam();
  EXPECT_EQ(IsEmbedCom(row.hwid), row.embed);
  EXPECT_EQ(IsExternCom(row.hwid), row.extern_com);
  EXPECT_EQ(IsExplicitCom(row.hwid, row.explicit_list), row.explicit_com);
  EXPECT_EQ(CheckComFiltered(row.hwid, row.flags, row.explicit_list), row.filtered);
}

constexpr int64_t kEmbed = FilterTypeEmbedUsb, kExtern = FilterTypeExternCom, kExplicit = FilterTypeExplicitCom;

// Every port that is not embedded counts as external, including the PNP port, product 0002 and the
// lower-case vendor. A port is selected when any flag that is set has a passing test, so with no
// flags nothing is selected even when the explicit list matches. Explicit entries match as
// case-sensitive substrings, and empty entries are skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortFilterTable,
    ::testing::Values(
        FilterRow{"rom port, embedded filter", kRomPort, kEmbed, {}, 1, 0, 0, 1},
        FilterRow{"rom port, external filter", kRomPort, kExtern, {}, 1, 0, 0, 0},
        FilterRow{"adapter, external filter", kAdapter, kExtern, {}, 0, 1, 0, 1},
        FilterRow{"adapter, embedded filter", kAdapter, kEmbed, {}, 0, 1, 0, 0},
        FilterRow{"other product id is external", kOtherProduct, kEmbed, {}, 0, 1, 0, 0},
        FilterRow{"lower-case vendor is external", kLowerCaseVendor, kExtern, {}, 0, 1, 0, 1},
        FilterRow{"no flags select nothing", kRomPort, 0, {"ABC123"}, 1, 0, 1, 0},
        FilterRow{"both flags select every port", kPnp, kEmbed | kExtern, {}, 0, 1, 0, 1},
        FilterRow{"explicit serial-number fragment", kAdapter, kExplicit, {"nothing", "SER=FT1"}, 0, 1, 1, 1},
        FilterRow{"explicit is by occurrence, case-sensitive", kAdapter, kExplicit, {"ser=ft1"}, 0, 1, 0, 0},
        FilterRow{"explicit bit with an empty list", kAdapter, kExplicit, {}, 0, 1, 0, 0},
        FilterRow{"explicit list unused without its bit", kAdapter, kEmbed, {"0403"}, 0, 1, 1, 0},
        FilterRow{"empty entries are skipped", kPnp, kExplicit, {"", "PNP05"}, 0, 1, 1, 1},
        FilterRow{"only empty entries select nothing", kPnp, kExplicit, {"", ""}, 0, 1, 0, 0},
        FilterRow{"embedded before explicit", kRomPort, kEmbed | kExplicit, {"no match"}, 1, 0, 0, 1}),
    testing::RowName());

struct FlagsRow {
  const char* name;
  int64_t embedusb, externcom;
  TextList explicit_list;
  int64_t flags;
};

class FilterFlagsTable : public ::testing::TestWithParam<FlagsRow> {};

// Each nonzero switch sets its bit, so 7 counts like 1, and a nonempty list sets the explicit bit.
// The list comes back unchanged.
TEST_P(FilterFlagsTable, FlagsAndListFromTheRecord) {
  const FlagsRow& row = GetParam();
  Args args;
  args.filter_embedusb = row.embedusb;
  args.filter_externcom = row.externcom;
  args.filter_explicitcom_list = row.explicit_list;
  EXPECT_EQ(GetComFilterFlags(args), row.flags);
  EXPECT_EQ(GetComFilterExpltList(args), row.explicit_list);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterFlagsTable,
                         ::testing::Values(FlagsRow{"none", 0, 0, {}, 0},
                                           FlagsRow{"embedded", 1, 0, {}, kEmbed},
                                           FlagsRow{"external", 0, 1, {}, kExtern},
                                           FlagsRow{"any nonzero value", 7, 0, {}, kEmbed},
                                           FlagsRow{"explicit list", 0, 0, {"SER=1"}, kExplicit},
                                           FlagsRow{"all", 1, 1, {"a", "b"}, kEmbed | kExtern | kExplicit}),
                         testing::RowName());

// Builds a PortInfo with only the device path set.
PortInfo Port(const std::string& device) {
  PortInfo info;
  info.device = device;
  return info;
}

// The port a line holds is reported busy and never opened: its DTR/RTS never move, while the
// free port beside it is opened and closed again.
TEST(ListCom, AHeldPortIsBusyAndItsPinsNeverChange) {
  // One pty is held open by a line, one is free, and one path gets "-gone" appended so that no
  // device exists there.
  testing::Pty held_pty, free_pty, absent_pty;
  const std::string absent = absent_pty.slave() + "-gone";
  PosixSerialPort holder(held_pty.slave(), 115200, 1.0);
  // The pins are set before the open, so the held port has DTR low and RTS high for the final
  // checks.
  holder.set_dtr(false);
  holder.set_rts(true);
  holder.open();

  std::vector<std::string> pin_events;
  // The observer records each device whose modem lines are set. The previous observer is restored
  // after the listing.
  const auto previous = SetModemLineObserver([&](const std::string& device, bool, bool) { pin_events.push_back(device); });
  testing::LogCapture logs;
  list_com({Port(held_pty.slave()), Port(free_pty.slave()), Port(absent)});
  SetModemLineObserver(previous);

  // The held port and the nonexistent path are both reported busy, while the free port is listed
  // plain; a header line and a closing blank line frame the list.
  EXPECT_EQ(logs.Texts("DevivUro"), (std::vector<std::string>{
                                        "----- useful serial port list ------------------------",
                                        "- Port : " + held_pty.slave() + ", busy",
                                        "- Port : " + free_pty.slave(),
                                        "- Port : " + absent + ", busy",
                                        "",
                                    }));
  // Only the free port's pins moved, so only it was opened.
  EXPECT_EQ(pin_events, std::vector<std::string>{free_pty.slave()});
  EXPECT_TRUE(holder.is_open());
  EXPECT_FALSE(holder.dtr());
  EXPECT_TRUE(holder.rts());
  // Opening the free port again succeeds after the listing.
  PosixSerialPort again(free_pty.slave());  // the listing let the free port go
  EXPECT_NO_THROW(again.open());
}

TEST(ListCom, EmptyStartUpList) {
  testing::LogCapture logs;
  list_com({});
  EXPECT_EQ(logs.Texts("DevivUro"), (std::vector<std::string>{
                                        "----- useful serial port list ------------------------",
                                        "No useful port!",
                                        "",
                                    }));
}

// FindCom enumerates at the call: a port that appears later is found; names match exactly.
TEST(FindCom, EnumeratesNowAndMatchesExactly) {
  // sys points into an empty temporary tree while dev stays /dev, so the first search finds
  // nothing.
  testing::TempDir root;
  SysfsRoots roots{.sys = root.File("sys"), .dev = "/dev"};
  testing::LogCapture logs;
  Args args;
  args.port = "/dev/ttyS0";
  EXPECT_EQ(FindCom(args, roots), 0);
  EXPECT_EQ(logs.Texts("DevivUro"), std::vector<std::string>{"No useful port!"});

  // Builds a minimal sysfs shape for a PNP UART: a device directory with an id, a subsystem link
  // to bus/pnp, and class/tty/ttyS0/device linking back to it.
  const fs::path uart = root.path() / "sys/devices/pnp0/00:01";
  fs::create_directories(uart);
  std::ofstream(uart / "id") << "PNP0501\n";
  fs::create_directories(root.path() / "sys/bus/pnp");
  fs::create_directory_symlink(root.path() / "sys/bus/pnp", uart / "subsystem");
  fs::create_directories(root.path() / "sys/class/tty/ttyS0");
  fs::create_directory_symlink(uart, root.path() / "sys/class/tty/ttyS0/device");
  // The same call now finds the port, so FindCom enumerates on every call.
  EXPECT_EQ(FindCom(args, roots), 1);
  // /dev/ttys0 differs only in letter case and is not matched.
  args.port = "/dev/ttys0";
  EXPECT_EQ(FindCom(args, roots), 0);
}

}  // namespace
}  // namespace flash::frontend

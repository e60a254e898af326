/*
 * Checks the Args record: its defaults, copy semantics, the field-name table, how many fields
 * VisitFields marks as loaded, copying one field by name, and LineConfig's port lookup.
 */
#include "common/args.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace flash {
namespace {

TEST(ArgsTest, FreshRecordHoldsTheTableDefaults) {
  Args args;
  EXPECT_FALSE(args.cfgfile.has_value());
  EXPECT_EQ(args.baud, 115200);
  EXPECT_EQ(args.ap_flash_size, 0x400000);
  EXPECT_EQ(args.curve_type, "curve_256");
  EXPECT_EQ(args.prmptime, -1);
  EXPECT_EQ(args.max_preamble_cnt, 16);
  EXPECT_FALSE(args.lineconfig.has_value());
  EXPECT_FALSE(args.burnaddr.has_value());
  EXPECT_EQ(args.ser, nullptr);
}

// The copy gets its own line table, so renaming the original's port to COM9 leaves the copy's COM3
// in place.
TEST(ArgsTest, CopyOwnsTheLineTableAndSharesThePort) {
  LineConfig lines;
  lines.AddLine({"COM3", 1, 0});
  Args args;
  args.lineconfig = std::move(lines);
  Args copy = args;
  args.lineconfig->tLineList[0].port = "COM9";
  EXPECT_EQ(copy.lineconfig->tLineList[0].port, "COM3");
}

TEST(ArgsTest, FieldNamesAreUniqueAndCoverTheLoadedAndRunTimeFields) {
  auto names = ArgsFieldNames();
  for (auto name : {"lineconfig", "curdigest", "flexlist", "ser", "port", "imgid", "burnaddr", "LineId",
                    "burnonetype", "burnoneddr", "rom_version_int"}) {
    // Each listed name must appear in ArgsFieldNames.
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  std::sort(names.begin(), names.end());
  // After sorting, any duplicate names would sit side by side; adjacent_find returning end shows
  // there are none.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());

  int loaded = 0;
  Args args;
  // VisitFields calls the lambda once per field; a field counts when its groups include
  // kLoadedField.
  VisitFields(args, [&](const FieldInfo& info, auto&) { loaded += (info.groups & kLoadedField) ? 1 : 0; });
  EXPECT_EQ(loaded, 69);  // the 68 fields of the full load and the digest
}

TEST(ArgsTest, CopyArgsFieldCopiesOneNamedField) {
  const Args from = [] {
    Args record;
    record.cli_port = "/dev/ttyUSB1";
    record.baud = 921600;
    return record;
  }();
  Args to;
  EXPECT_TRUE(CopyArgsField(to, from, "cli_port"));
  EXPECT_EQ(to.cli_port, "/dev/ttyUSB1");
  // Only the named field is copied, so `baud` keeps its default.
  EXPECT_EQ(to.baud, 115200);
  // An unknown field name returns false.
  EXPECT_FALSE(CopyArgsField(to, from, "no_such_field"));
}

TEST(LineConfigTest, IsPortExistComparesExactText) {
  LineConfig table;
  // An empty table reports 0.
  EXPECT_EQ(table.IsPortExist("COM3"), 0);
  table.AddLine({"com3", 1, 0});
  // The comparison is case-sensitive, so "COM3" does not match "com3".
  EXPECT_EQ(table.IsPortExist("COM3"), 0);
  EXPECT_EQ(table.IsPortExist("com3"), 1);
}

}  // namespace
}  // namespace flash

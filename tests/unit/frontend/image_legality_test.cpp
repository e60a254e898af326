// Into which flash an image type may go, from the flash-specific lists and the flexible
// entries' storage types.
#include "flash_line_fixture.h"

namespace flash::testing {
namespace {

// Image tables of its own with flexible images of these types and storage types.
class FlexTable {
 public:
  using Images = std::vector<std::pair<std::string, std::string>>;
  // Writes a 64-byte pattern file for each entry into this table's own temporary directory. Every
  // entry gets the same nonzero burn address, so only the type and storage type differ between
  // entries. The list is then published once as a whole.
  explicit FlexTable(const Images& images) {
    Args args;
    for (const auto& [imgtype, storage] : images) {
      TFleximg flex;
      flex.flexname = imgtype;
      flex.filepath = files_.Write(imgtype + ".bin", PatternBytes(64));
      flex.burnaddr = 0x10000;
      flex.opt_storage_type_str = storage;
      args.flexlist.push_back(flex);
    }
    tables.Publish(args);
  }

  // The published tables that TestLine reads, so each test sees exactly these flexible entries.
  LineTables tables;

 private:
  // Keeps the written files on disk for as long as the table object lives.
  TempDir files_;
};

TEST(ImageLegality, ApAndCpAnswersPerTypeAndConfiguration) {
  LogCapture logs;
  // One flexible entry per storage case: AP flash, CP flash, no storage type, and a storage type
  // that is neither flash.
  FlexTable table({{"flexfile1", "ap_flash"}, {"flexfile2", "cp_flash"}, {"flexfile3", ""}, {"flexfile4", "nand"}});
  struct Row {
    const char* imgtype;
    TextList ap_list;
    TextList cp_list;
    bool cp_flash;  // opt_storage_list names the CP flash
    // Expected return values of IsLegalAPImage and IsLegalCPImage, compared as ints.
    int ap;
    int cp;
  };
  const TextList once = {"cp_system"};
  const TextList twice = {"cp_system", "cp_system"};
  // For cp_system, the answer depends on the two lists and on whether CP flash is configured; with
  // both lists empty it is legal on neither. A flexfileN type follows its entry's storage type: an
  // empty type counts as AP, nand as neither, and cp_flash is CP only when CP flash is configured.
  // Any other non-empty type, even an unknown one, is an AP image.
  const Row rows[] = {
      {"cp_system", once, {}, true, 1, 0},
      {"cp_system", twice, once, true, 0, 1},
      {"cp_system", {}, once, false, 0, 0},
      {"cp_system", {}, {}, true, 0, 0},
      {"flexfile", {}, {}, true, 1, 0},       // exactly the prefix: not a flexible type
      {"FlexFile1", {}, {}, true, 1, 0},      // the prefix is case-sensitive
      {"flexfile1", {}, {}, true, 1, 0},
      {"flexfile2", {}, {}, true, 0, 1},
      {"flexfile2", {}, {}, false, 0, 0},
      {"flexfile3", {}, {}, true, 1, 0},
      {"flexfile4", {}, {}, true, 0, 0},
      {"flexfile9", {}, {}, true, 0, 0},      // no entry: neither flash
      {"bootloader", {}, {}, true, 1, 0},
      {"agentboot", {}, {}, true, 1, 0},
      {"nosuchimage", {}, {}, true, 1, 0},
      {"", {}, {}, true, 0, 0},
  };
  TestLine line(table.tables);
  for (const auto& row : rows) {
    // Labels each failure with the row's type, list sizes and flash setting.
    SCOPED_TRACE(::testing::Message() << "'" << row.imgtype << "' ap " << row.ap_list.size() << " cp "
                                      << row.cp_list.size() << " cp_flash " << row.cp_flash);
    Args args;
    args.imgtype = row.imgtype;
    args.ap_flash_spec_images = row.ap_list;
    args.cp_flash_spec_images = row.cp_list;
    // Only the presence of the word cp_flash matters to these rows.
    args.opt_storage_list = row.cp_flash ? "cp_flash" : "";
    EXPECT_EQ(line.IsLegalAPImage(args), row.ap);
    EXPECT_EQ(line.IsLegalCPImage(args), row.cp);
  }
}

TEST(ImageLegality, LogLinesNameTheTypeAndTheStorage) {
  LogCapture logs;
  // A single entry stored on CP flash.
  FlexTable table(FlexTable::Images{{"flexfile2", "cp_flash"}});
  TestLine line(table.tables);
  Args args;
  args.imgtype = "flexfile2";
  // The AP check refuses a CP-stored flexible image and logs the refusal with the type.
  EXPECT_EQ(line.IsLegalAPImage(args), 0);
  EXPECT_EQ(line.IsLegalCPImage(args), 0);  // no CP flash configured: no line
  // A space-separated list that contains cp_flash enables the CP check.
  args.opt_storage_list = "ap_flash cp_flash";
  // Acceptance first logs the entry's storage type, then the true line.
  EXPECT_EQ(line.IsLegalCPImage(args), 1);
  args.imgtype = "cp_system";
  EXPECT_EQ(line.IsLegalAPImage(args), 0);
  EXPECT_EQ(logs.Texts("Thread0"), (std::vector<std::string>{"IsLegalAPImage False-> imgtype flexfile2,",
                                                             "GetOptStorTypeStr ->cp_flash",
                                                             "IsLegalCPImage True-> flexfile2",
                                                             "IsLegalAPImage False-> cp_system"}));
}

}  // namespace
}  // namespace flash::testing

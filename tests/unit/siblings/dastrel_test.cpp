// The e-fuse tool: configurations checked against their schema become e-fuse records that the
// e-fuse commands read; templates come from the schema and validate against it.
#include "siblings/dastrel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/format.h"
#include "siblings/cormish.h"
#include "siblings/tarvel.h"
#include "support/log_capture.h"
#include "support/source_files.h"
#include "support/temp_dir.h"

namespace flash {
namespace {

namespace fs = std::filesystem;
using dastrel::EFuseGen;

class DastrelTest : public ::testing::Test {
 protected:
  DastrelTest() {
    args.xsdfile = testing::SourceFile("tests/data/efuse/efuse.xsd");
    args.xmlfile = testing::SourceFile("tests/data/efuse/sample.xml");
    args.outfile = dir.File("efuse.bin");
  }
  std::array<uint32_t, cormish::EFuseWordCount> WordsOf(const std::string& path) const {
    cormish::LPCEFuseRWCell cell("Thread0");
    cell.from_bytes(testing::ReadFileBytes(path));
    return cell.Words;
  }
  std::string Xml(const std::string& name, const std::string& text) const { return dir.Write(name, ToBytes(text)); }

  testing::TempDir dir;
  testing::LogCapture logs;
  Args args;
};

TEST_F(DastrelTest, SampleBecomesARecordWithSchemaDefaultsForEmptyWords) {
  ASSERT_EQ(EFuseGen::Generate(args), 0);
  std::array<uint32_t, cormish::EFuseWordCount> expected{};
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = 0x11110000u + uint32_t(i);
  expected[1] = 0x0000A5A5;  // <word01/> takes the schema's default
  EXPECT_EQ(WordsOf(args.outfile), expected);
}

TEST_F(DastrelTest, TemplateValidatesAndGeneratesEveryDefault) {
  args.xmlfile = dir.File("template.xml");
  ASSERT_EQ(EFuseGen::CfgToXml(args), 0);
  ASSERT_EQ(EFuseGen::Generate(args), 0);
  std::array<uint32_t, cormish::EFuseWordCount> expected{};
  expected[1] = 0x0000A5A5;
  expected[15] = 0x00000001;
  EXPECT_EQ(WordsOf(args.outfile), expected);
}

TEST_F(DastrelTest, TemplateFollowsATargetNamespaceAndANamedType) {
  const std::string xsd = Xml("ns.xsd", R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:f="urn:fuses" targetNamespace="urn:fuses"
           elementFormDefault="qualified">
  <xs:complexType name="Words"><xs:sequence>)" + [] {
    std::string words;
    for (int i = 0; i < 16; ++i) words += Format(R"(<xs:element name="w%d" type="xs:string" default="%d"/>)", i, i);
    return words;
  }() + R"(</xs:sequence></xs:complexType>
  <xs:element name="fuses" type="f:Words"/>
</xs:schema>
)");
  args.xsdfile = xsd;
  args.xmlfile = dir.File("ns.xml");
  ASSERT_EQ(EFuseGen::CfgToXml(args), 0);
  ASSERT_EQ(EFuseGen::Generate(args), 0);
  EXPECT_EQ(WordsOf(args.outfile)[15], 15u);
}

// Each refusal: its code, a log line naming the file and line, and no output file.
TEST_F(DastrelTest, RefusalsNameTheLineAndWriteNothing) {
  std::string words;
  for (int i = 0; i < 16; ++i) words += Format("  <word%02d>0x%08X</word%02d>\n", i, i, i);
  struct Case {
    const char* what;
    std::string xml;  // "" keeps the sample
    std::string xsd;  // "" keeps the shipped schema
    int code;
    std::string logged;  // a regular expression over one log line
  };
  const std::vector<Case> cases = {
      {"schema violation", "<?xml version=\"1.0\"?>\n<efuse>\n" +
                               std::regex_replace(words, std::regex("0x00000003"), "0xZZ") + "</efuse>\n",
       "", tarvel::FileCheckErr, R"(.*bad\.xml:6: .*word03.*)"},
      {"not well formed", "<?xml version=\"1.0\"?>\n<efuse>\n  <word00>\n</efuse>\n", "", tarvel::FileCheckErr,
       R"(.*bad\.xml:4: .*)"},
      {"too few words for the schema", "<?xml version=\"1.0\"?>\n<efuse>\n  <word00/>\n</efuse>\n", "",
       tarvel::FileCheckErr, R"(.*bad\.xml:2: .*Missing child.*)"},
      {"not a schema", "", "<?xml version=\"1.0\"?>\n<nothing/>\n", tarvel::FileCheckErr, R"(.*bad\.xsd:[0-9]+: .*not a schema document.*)"},
      {"missing xml", "none.xml", "", tarvel::FileNotExistErr, ".*xmlfile '.*none.xml' does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logs.Clear();
    Args run = args;
    if (c.xml == "none.xml") {
      run.xmlfile = dir.File("none.xml");
    } else if (!c.xml.empty()) {
      run.xmlfile = Xml("bad.xml", c.xml);
    }
    if (!c.xsd.empty()) run.xsdfile = Xml("bad.xsd", c.xsd);
    EXPECT_EQ(EFuseGen::Generate(run), c.code);
    const auto texts = logs.Texts("Dastrel");
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [&](const std::string& text) { return std::regex_match(text, std::regex(c.logged)); }))
        << ::testing::PrintToString(texts);
    EXPECT_FALSE(fs::exists(args.outfile));
  }
}

TEST_F(DastrelTest, ExternalEntitiesAreNotRead) {
  const std::string secret = dir.Write("secret.txt", ToBytes("0x12345678"));
  std::string words;
  for (int i = 1; i < 16; ++i) words += Format("<word%02d/>", i);
  args.xmlfile = Xml("entity.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE efuse [<!ENTITY s SYSTEM \"" + secret +
                                       "\">]>\n<efuse><word00>&s;</word00>" + words + "</efuse>\n");
  EXPECT_EQ(EFuseGen::Generate(args), tarvel::FileCheckErr);
  EXPECT_FALSE(fs::exists(args.outfile));
}

TEST_F(DastrelTest, TemplateRefusals) {
  args.xmlfile = dir.File("template.xml");
  args.xsdfile = Xml("nodefault.xsd", R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="efuse"><xs:complexType><xs:sequence>
    <xs:element name="word00" type="xs:string"/>
  </xs:sequence></xs:complexType></xs:element>
</xs:schema>
)");
  EXPECT_EQ(EFuseGen::CfgToXml(args), tarvel::FileCheckErr);
  EXPECT_TRUE(logs.Contains(Format("EFuseGen: %s:4: every e-fuse word needs a name and a default", args.xsdfile.c_str())));
  args.xsdfile = dir.File("none.xsd");
  EXPECT_EQ(EFuseGen::CfgToXml(args), tarvel::FileNotExistErr);
  args.xsdfile = testing::SourceFile("tests/data/efuse/efuse.xsd");
  args.xmlfile = dir.File("none/template.xml");
  EXPECT_EQ(EFuseGen::CfgToXml(args), tarvel::FileNotExistErr);
  EXPECT_FALSE(fs::exists(dir.File("template.xml")));
}

}  // namespace
}  // namespace flash

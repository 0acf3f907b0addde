// The INI rules the programs rely on. The same table runs in the Windows build under Wine,
// where the system's own profile functions answer: the Linux reader must agree with them.
#include "common/ini_mod.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/support/sandbox.h"

namespace ferrow {
namespace {

// One row of the read table: expected is the exact ReadIni result, and the empty string stands for
// every not-found case.
struct ReadCase {
  const char* name;
  const char* file;  // content of the INI file; nullptr: no file at all
  const char* section;
  const char* key;
  const char* expected;
};

// A duplicate key yields its first value, a section ends at the next header, and only the first =
// splits key from value.
const ReadCase kReadCases[] = {
    {"plain value", "[SYSTEM]\r\nSERVERIP=10.0.0.1\r\n", "SYSTEM", "SERVERIP", "10.0.0.1"},
    {"section and key in any case", "[System]\r\nServerIp=a\r\n", "SYSTEM", "SERVERIP", "a"},
    {"blanks around key and value", "[S]\r\n  k  =  v w  \r\n", "S", "k", "v w"},
    {"quotes removed", "[S]\r\nk=\"quoted\"\r\n", "S", "k", "quoted"},
    {"value equal to key reads empty", "[SYSTEM]\r\nSERVERIP=SERVERIP\r\n", "SYSTEM", "SERVERIP",
     ""},
    {"missing key", "[S]\r\na=1\r\n", "S", "b", ""},
    {"missing section", "[S]\r\na=1\r\n", "T", "a", ""},
    {"missing file", nullptr, "S", "a", ""},
    {"first of two keys wins", "[S]\r\na=1\r\na=2\r\n", "S", "a", "1"},
    {"key in the next section not seen", "[S]\r\n[T]\r\na=1\r\n", "S", "a", ""},
    {"LF line ends", "[S]\na=1\nb=2\n", "S", "b", "2"},
    {"further = stay in value", "[S]\r\na=b=c\r\n", "S", "a", "b=c"},
    {"empty value", "[S]\r\na=\r\n", "S", "a", ""},
    {"text in the ANSI code page", "[S]\r\nname=Caf\xC3\xA9\r\n", "S", "name",
     "Caf\xC3\xA9"},
};

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, MatchesProfileRules) {
  testing::Sandbox box;
  const ReadCase& c = GetParam();
  // INI files are written in the system's ANSI code page.
  if (c.file != nullptr) box.WriteFile("t.ini", platform::ToAnsi(c.file));
  EXPECT_EQ(ReadIni(box.PathOf("t.ini"), c.section, c.key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& param_info) {
                           std::string name = param_info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(IniRead, LongValueIsCutAtTheArea) {
  testing::Sandbox box;
  box.WriteFile("t.ini", "[S]\r\nk=" + std::string(70000, 'x') + "\r\n");
  // A 70000-character value comes back cut to 65535 characters.
  EXPECT_EQ(ReadIni(box.PathOf("t.ini"), "S", "k").size(), 65535u);
}

TEST(IniWrite, CreatesFileAndSectionAndReadsBack) {
  testing::Sandbox box;
  const std::string file = box.PathOf("new.ini");
  WriteIni(file, "Error", "2026-12-13 10:00:00", "ID:5 Description:x Path:T");
  WriteIni(file, "Other", "k", "v");
  EXPECT_EQ(ReadIni(file, "Error", "2026-12-13 10:00:00"), "ID:5 Description:x Path:T");
  EXPECT_EQ(ReadIni(file, "Other", "k"), "v");
}

TEST(IniWrite, ReplacesValueAndKeepsOtherLines) {
  testing::Sandbox box;
  box.WriteFile("t.ini", "[A]\r\nx=1\r\ny=2\r\n[B]\r\nx=3\r\n");
  const std::string file = box.PathOf("t.ini");
  // Section and key match regardless of case, so this replaces x in the existing [A] in place
  // instead of adding a section.
  WriteIni(file, "a", "X", "9");
  // A new key goes into the existing section B; x in B is left alone.
  WriteIni(file, "B", "z", "4");
  EXPECT_EQ(ReadIni(file, "A", "x"), "9");
  EXPECT_EQ(ReadIni(file, "A", "y"), "2");
  EXPECT_EQ(ReadIni(file, "B", "x"), "3");
  EXPECT_EQ(ReadIni(file, "B", "z"), "4");
  std::vector<std::string> keys, values;
  ASSERT_TRUE(ReadIniSection(file, "A", keys, values));
  // The order shows the replaced key kept its line ahead of y.
  EXPECT_EQ(keys, (std::vector<std::string>{"x", "y"}));
}

TEST(IniWrite, RefusesWhatWouldNotReadBack) {
  testing::Sandbox box;
  const std::string file = box.PathOf("t.ini");
  box.WriteFile("t.ini", "[S]\r\nk=old\r\n");
  struct Case {
    const char* section;
    const char* key;
    std::string value;
  };
  // Each row would not read back as written. It either breaks the line, holds a NUL, or has blanks
  // or enclosing quotes that reading strips. Some rows carry invalid text or exceed 65535
  // characters. Others put =, brackets or a line break into the key or section.
  const Case refused[] = {
      {"S", "k", "two\r\nlines"},
      {"S", "k", "x\ny=injected"},
      {"S", "k", std::string("a\0b", 3)},
      {"S", "k", " padded"},
      {"S", "k", "padded\t"},
      {"S", "k", "\"quoted\""},
      {"S", "k", "'quoted'"},
      {"S", "k", "\xff\xfe bad UTF-8"},
      {"S", "k", std::string(65536, 'v')},
      {"S", "k=v", "x"},
      {"S", "[k]", "x"},
      {"S", " ", "x"},
      {"S\r\n[T]", "k", "x"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.value);
    EXPECT_FALSE(WriteIni(file, c.section, c.key, c.value));
  }
  // The file is unchanged, so every refusal happened before anything was written.
  EXPECT_EQ(box.ReadFile("t.ini"), "[S]\r\nk=old\r\n");
  for (const std::string& value :
       std::vector<std::string>{"a \"b\" c", "'half", "x=y", "Ä ü", std::string(65535, 'v')}) {
    ASSERT_TRUE(WriteIni(file, "S", "k", value));
    EXPECT_EQ(ReadIni(file, "S", "k"), value);
  }
}

TEST(IniSection, SplitsEntriesAtTheFirstEquals) {
  testing::Sandbox box;
  box.WriteFile("t.ini", "[LIST]\r\n1=a\r\n2=b=c\r\n");
  std::vector<std::string> keys, values;
  ASSERT_TRUE(ReadIniSection(box.PathOf("t.ini"), "LIST", keys, values));
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(values, (std::vector<std::string>{"a", "b=c"}));
}

TEST(IniSection, EntryWithoutEqualsFailsAndEmptySectionLeavesListsAlone) {
  testing::Sandbox box;
  box.WriteFile("t.ini", "[LIST]\r\n1=a\r\nbroken\r\n[EMPTY]\r\n");
  // The lists start non-empty to show that reads of an empty section, a missing section or a
  // missing file return false and leave them untouched.
  std::vector<std::string> keys{"kept"}, values{"kept"};
  EXPECT_FALSE(ReadIniSection(box.PathOf("t.ini"), "EMPTY", keys, values));
  EXPECT_FALSE(ReadIniSection(box.PathOf("t.ini"), "MISSING", keys, values));
  EXPECT_FALSE(ReadIniSection(box.PathOf("none.ini"), "LIST", keys, values));
  EXPECT_EQ(keys, std::vector<std::string>{"kept"});
  // The entry without = makes this read fail. Yet the entries before it were already stored, so
  // keys now starts with 1.
  EXPECT_FALSE(ReadIniSection(box.PathOf("t.ini"), "LIST", keys, values));
  EXPECT_EQ(keys.front(), "1");
}

}  // namespace
}  // namespace ferrow

/*
 * Checks that ReadIniSectionNames returns false for a missing file or one without sections, and
 * leaves the vector as it was. For a file written by WriteIni it fills the vector with the section
 * names in file order.
 */
#include "service_host/ini_section_names.h"

#include <gtest/gtest.h>

#include "common/ini_mod.h"
#include "tests/support/sandbox.h"

namespace ferrow {
namespace {

TEST(ReadIniSectionNamesTest, NamesInFileOrderOrFalse) {
  testing::Sandbox sandbox;
  // A sentinel value shows that the calls returning false leave the vector alone.
  std::vector<std::string> names{"untouched"};
  EXPECT_FALSE(ReadIniSectionNames(sandbox.PathOf("none.ini"), names));
  sandbox.WriteFile("empty.ini", "; nothing\r\n");
  EXPECT_FALSE(ReadIniSectionNames(sandbox.PathOf("empty.ini"), names));
  EXPECT_EQ(names, std::vector<std::string>{"untouched"});

  // Written through the profile functions, so the file has the system's own encoding.
  for (const char* section : {"SYSTEM", "Client", "Spiel Ä"}) {
    // Each call adds a new section, so the file holds three sections in this order.
    WriteIni(sandbox.PathOf("list.ini"), section, "PATH", "a.exe");
  }
  ASSERT_TRUE(ReadIniSectionNames(sandbox.PathOf("list.ini"), names));
  EXPECT_EQ(names, (std::vector<std::string>{"SYSTEM", "Client", "Spiel Ä"}));
}

}  // namespace
}  // namespace ferrow

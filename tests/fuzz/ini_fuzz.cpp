// INI write-then-read over any existing file: a value that WriteIni takes reads back
// exactly (a value equal to its key reads as empty, as ReadIni says), and the write changes
// no other key of the section.
// Input: file content, section, key, value, another key (parts, see fuzz_support.h).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "common/ini_mod.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ferrow;

namespace {

bool SameKey(const std::string& a, const std::string& b) {
  const auto trim = [](const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(" \t\r\n\v\f") - first + 1);
  };
  return platform::UpperCase(trim(a)) == platform::UpperCase(trim(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::Parts(data, size, 5);
  const std::string& section = parts[1];
  const std::string& key = parts[2];
  const std::string& value = parts[3];
  const std::string& other = parts[4];
  const std::string native = fuzz::ScratchFolder() + "/t.ini";
  std::ofstream(native, std::ios::binary | std::ios::trunc) << parts[0];
  const std::string file = platform::ProgramPath(native);

  const std::string other_before = ReadIni(file, section, other);
  if (!WriteIni(file, section, key, value)) return 0;
  const std::string expected = value == key ? std::string() : value;
  FUZZ_EXPECT(ReadIni(file, section, key) == expected, "the value did not read back");
  if (!SameKey(other, key)) {
    FUZZ_EXPECT(ReadIni(file, section, other) == other_before, "the write changed another key");
  }
  return 0;
}

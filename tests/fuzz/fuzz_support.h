// What the fuzz harnesses share: splitting one input into parts, a scratch folder made once
// per run, and the oracle's failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow::fuzz {

// The separator between the parts of an input: a line of four "=".
inline constexpr std::string_view kPartSeparator = "\n====\n";

// The input cut at the separator into exactly `count` parts: missing parts are empty, the
// last one keeps any further separators.
std::vector<std::string> Parts(const std::uint8_t* data, std::size_t size, std::size_t count);

// A folder of this run below the system's temporary folder, empty when first asked for and
// deleted with its content when the run ends (native path).
const std::string& ScratchFolder();

// Reports a broken property of the code under test and aborts, so that libFuzzer keeps the
// input as a crash.
[[noreturn]] void Broken(const std::string& what);

}  // namespace ferrow::fuzz

#define FUZZ_EXPECT(condition, what)                \
  do {                                              \
    if (!(condition)) ::ferrow::fuzz::Broken(what); \
  } while (false)

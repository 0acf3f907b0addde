/*
 * Splits an input into a fixed number of parts, provides a per-process scratch folder made on
 * first request and deleted at exit, and aborts on a broken property.
 */
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace ferrow::fuzz {
namespace fs = std::filesystem;

std::vector<std::string> Parts(const std::uint8_t* data, std::size_t size, std::size_t count) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Stopping one part short lets the last part keep any further separators.
  while (parts.size() + 1 < count && start <= input.size()) {
    const std::size_t end = input.find(kPartSeparator, start);
    if (end == std::string_view::npos) break;
    parts.emplace_back(input.substr(start, end - start));
    start = end + kPartSeparator.size();
  }
  if (start <= input.size()) parts.emplace_back(input.substr(start));
  // Pads with empty parts when the input had too few separators.
  parts.resize(count);
  return parts;
}

namespace {

struct Scratch {
  std::string path;
  Scratch() {
    // The process id keeps concurrent runs apart; remove_all clears what an earlier run with the
    // same id left.
    const fs::path base = fs::temp_directory_path() / ("ferrow-fuzz-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    path = base.string();
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(path, ec);
  }
};

}  // namespace

const std::string& ScratchFolder() {
  static Scratch scratch;
  return scratch.path;
}

void Broken(const std::string& what) {
  std::fprintf(stderr, "broken: %s\n", what.c_str());
  // abort flushes no stdio streams.
  std::fflush(stderr);
  std::abort();
}

}  // namespace ferrow::fuzz

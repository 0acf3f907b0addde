/*
 * Creates a fresh directory under the system temp folder's "ferrow-tests", derives its
 * program-form path and installs that as the app path; file helpers resolve names through PathOf
 * then NativePath, and the destructor deletes the tree.
 */
#include "tests/support/sandbox.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/app_helpers.h"
#include "platform/fs.h"

namespace ferrow::testing {
namespace fs = std::filesystem;

namespace {
std::atomic<int> sequence{0};
}

Sandbox::Sandbox() {
  const auto base = fs::temp_directory_path() / "ferrow-tests";
  fs::create_directories(base);
  // Retries until create_directory reports a new directory, so an existing name is never reused.
  for (;;) {
    // The atomic counter keeps names distinct even when rand repeats.
    auto candidate = base / ("t" + std::to_string(std::rand()) + "-" + std::to_string(++sequence));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      native_ = candidate.string();
      break;
    }
  }
  path_ = platform::ProgramPath(native_);
  SetAppPathForTesting(path_);
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(native_, ec);
}

std::string Sandbox::NativeOf(const std::string& relative) const {
  return platform::NativePath(PathOf(relative));
}

void Sandbox::WriteFile(const std::string& relative, const std::string& bytes) const {
  const fs::path target = NativeOf(relative);
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Sandbox::ReadFile(const std::string& relative) const {
  std::ifstream in(NativeOf(relative), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace ferrow::testing

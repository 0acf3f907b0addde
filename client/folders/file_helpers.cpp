/*
 * Wraps the platform's file, disk and shell calls with the failure handling the client wants: most
 * catch any exception and give a neutral result (false, empty text, size 0 and "0*0"), while
 * DoFolder turns one into a Failure. The folder-deletion library is loaded on first use and kept
 * in a static; DelFolder calls it and polls its state through the caller's wait function. File
 * time texts go through a fast plain-decimal path first and fall back to the general number
 * reading.
 */
#include "client/folders/file_helpers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>

#include "common/app_helpers.h"
#include "common/failure.h"
#include "common/text_helpers.h"
#include "platform/dynlib.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace ferrow::client {
namespace {

// The folder-deletion library's exports.
using DeleteFolderFn = void(const char16_t* const* path_address);
using DeleteFolderStateFn = std::int32_t();
// The state the library reports while a deletion is still going; any other value ends the poll,
// and 0 then means failure.
constexpr std::int32_t kDeletionRunning = 2;

// The library, loaded from the executable's folder on first use and kept for the run.
const platform::DynamicLibrary* Dravik() {
  // A failed Open leaves the pointer empty, so the next call tries to load the library again.
  static std::unique_ptr<platform::DynamicLibrary> library;
  if (!library) {
    const std::string exe = platform::ExecutablePath();
    // Everything before the last backslash; a path without one gives npos, and substr(0, npos)
    // keeps the whole path.
    const std::string folder = exe.substr(0, exe.rfind('\\'));
    library = platform::DynamicLibrary::Open(folder + "\\" + platform::LibraryFileName("Dravik"));
  }
  return library.get();
}

}  // namespace

namespace {

// A half of a file time text written as a plain decimal of 32 bits, as indexes write them;
// nothing for any other form, which the general reading of numbers takes.
std::optional<std::int32_t> PlainHalf(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end) return std::nullopt;
  // A value that parses but does not fit 32 signed bits, such as 4294967295, sends both halves to
  // the general reading in ParseFileTimeText.
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<std::uint64_t> ParseFileTimeText(std::string_view text) {
  const auto star = text.find('*');
  if (star == std::string_view::npos) return std::nullopt;
  const auto plain_low = PlainHalf(text.substr(0, star));
  const auto plain_high = PlainHalf(text.substr(star + 1));
  // Example: "-1*30000000" gives low 0xFFFFFFFF and high 30000000, so the time is (30000000 << 32)
  // | 0xFFFFFFFF.
  if (plain_low && plain_high) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*plain_high)) << 32) |
           static_cast<std::uint32_t>(*plain_low);
  }
  // Any half not in plain form sends both halves through TextToInt32; an exception from it gives
  // nothing.
  try {
    const auto low = static_cast<std::uint32_t>(TextToInt32(text.substr(0, star)));
    const auto high = static_cast<std::uint32_t>(TextToInt32(text.substr(star + 1)));
    return (static_cast<std::uint64_t>(high) << 32) | low;
  } catch (...) {
    return std::nullopt;  // a half beyond 32 bits
  }
}

std::string DiskSpaceText(std::uint64_t total_bytes, std::uint64_t free_bytes, std::int16_t kind) {
  double bytes = 0;
  switch (kind) {
    case 1:
      bytes = static_cast<double>(total_bytes);
      break;
    case 2:
      bytes = static_cast<double>(free_bytes);
      break;
    case 3:
      bytes = static_cast<double>(total_bytes) - static_cast<double>(free_bytes);
      break;
    default:
      return {};
  }
  // Three divisions by 1024 give GiB: 402653184000 bytes give "375.00".
  return FormatFixed2(bytes / 1024 / 1024 / 1024);
}

std::string GetDiskSpace(const std::string& path, std::int16_t kind) {
  try {
    if (kind < 1 || kind > 3) return {};
    // Only the letter and colon plus a backslash name the drive: "D:\Games\x" asks about "D:\".
    const auto figures = platform::QueryDiskSpace(path.substr(0, 2) + "\\");
    // A drive that cannot be reported counts as zero bytes, so every valid kind gives "0.00".
    if (!figures) return DiskSpaceText(0, 0, kind);
    return DiskSpaceText(figures->total_bytes, figures->free_bytes, kind);
  } catch (...) {
    return {};
  }
}

bool DelFolder(const std::string& path, void (*wait)(std::uint32_t ms)) {
  try {
    const platform::DynamicLibrary* library = Dravik();
    if (library == nullptr) return false;
    auto* remove = library->Function<DeleteFolderFn>("DeleteFolder");
    auto* state = library->Function<DeleteFolderStateFn>("DeleteFolderState");
    if (remove == nullptr || state == nullptr) return false;
    // The library may go on reading the text after the call returns: it stays alive until
    // the wait below has ended.
    const std::u16string text = platform::Utf8ToUtf16(path);
    const char16_t* address = text.c_str();
    remove(&address);
    // Starting in the running state makes the loop wait and poll at least once, even if the
    // library has already finished.
    std::int32_t result = kDeletionRunning;
    while (result == kDeletionRunning) {
      wait(1);
      result = state();
    }
    return result != 0;
  } catch (...) {
    return false;
  }
}

bool ShellDeleteFolder(const std::string& path) {
  try {
    std::string folder = path;
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    return DoFolder(folder, "", platform::kShellDelete);
  } catch (...) {
    return false;
  }
}

bool DoFolder(const std::string& source, const std::string& destination, std::int32_t operation) {
  try {
    return platform::ShellFileOperation(operation, source, destination) == 0;
  } catch (...) {
    const FailureInfo failure = CurrentFailure();
    throw Failure(failure.number, failure.description, "DoFolder");
  }
}

void DelFile(const std::string& path) {
  try {
    platform::RemoveFileOrLink(path);
  } catch (...) {
  }
}

void DelTaskTemp(std::int32_t id) {
  try {
    // Each name shares the id's stem (id 7 gives 7.torrent, 7.log and 7.idx); DelFile ignores
    // failures, so a missing first file does not stop the rest.
    const std::string stem = AppPath() + "\\SyncTemp\\" + std::to_string(id);
    DelFile(stem + ".torrent");
    DelFile(stem + ".log");
    DelFile(stem + ".idx");
  } catch (...) {
  }
}

bool CopyOneFile(const std::string& source, const std::string& destination) {
  try {
    return platform::CopyFileOver(source, destination);
  } catch (...) {
    return false;
  }
}

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
  try {
    return platform::ReadWholeFile(path, bytes);
  } catch (...) {
    // Cleared here so the caller never sees bytes left from a read that threw.
    bytes.clear();
    return false;
  }
}

bool SameFileBytes(const std::string& first, const std::string& second) {
  std::ifstream a(platform::NativePath(first), std::ios::binary | std::ios::ate);
  std::ifstream b(platform::NativePath(second), std::ios::binary | std::ios::ate);
  // Opened at the end, tellg gives each size, so files of different length are told apart without
  // reading either.
  if (!a || !b || a.tellg() != b.tellg()) return false;
  std::streamoff left = a.tellg();
  a.seekg(0);
  b.seekg(0);
  constexpr std::streamsize kPiece = 64 * 1024;
  std::vector<char> piece_a(kPiece), piece_b(kPiece);
  while (left > 0) {
    // The last piece is shorter: 150 KiB are compared as 64, 64 and 22 KiB.
    const std::streamsize n = std::min<std::streamoff>(left, kPiece);
    if (!a.read(piece_a.data(), n) || !b.read(piece_b.data(), n)) return false;
    if (std::memcmp(piece_a.data(), piece_b.data(), static_cast<std::size_t>(n)) != 0) {
      return false;
    }
    left -= n;
  }
  return true;
}

void CreateEmptyFile(const std::string& path) {
  try {
    platform::CreateOrTruncateFile(path);
  } catch (...) {
  }
}

void GetFileInfo(const std::string& path, std::uint64_t& size, std::string& time) {
  // The neutral values are set before the query and again in the catch, so a file without facts
  // and a query that throws give the same result.
  size = 0;
  time = "0*0";
  try {
    if (const auto facts = platform::QueryFileFacts(path)) {
      size = facts->size;
      time = FileTimeText(facts->last_write);
    }
  } catch (...) {
    size = 0;
    time = "0*0";
  }
}

void SetFileTimes(const std::string& path, const std::string& time_text) {
  try {
    if (const auto time = ParseFileTimeText(time_text)) platform::SetAllFileTimes(path, *time);
  } catch (...) {
  }
}

void SetFileLength(const std::string& path, std::uint64_t length) {
  try {
    platform::SetFileLengthTo(path, length);
  } catch (...) {
  }
}

}  // namespace ferrow::client

// How the Windows side opens an entry below a game folder for each use: the access it asks
// for and the sharing it grants others. The values are the system's (kept here as numbers so
// that the table is checked on every platform; the Windows side checks them against its own
// headers).
//
// A pin asks for listing and traversal: Windows applies sharing checks only to handles that
// ask for data or deletion access, so a pin with attribute access alone would let the folder
// be renamed under it. Not sharing deletion, it keeps the folder from being renamed or
// removed while it is held.
#pragma once

#include <cstdint>

namespace ferrow::platform {

namespace win_access {
inline constexpr std::uint32_t kListDirectory = 0x0001;  // FILE_LIST_DIRECTORY, FILE_READ_DATA
inline constexpr std::uint32_t kReadData = 0x0001;
inline constexpr std::uint32_t kWriteData = 0x0002;
inline constexpr std::uint32_t kAppendData = 0x0004;
inline constexpr std::uint32_t kReadEa = 0x0008;
inline constexpr std::uint32_t kWriteEa = 0x0010;
inline constexpr std::uint32_t kTraverse = 0x0020;  // FILE_TRAVERSE, FILE_EXECUTE
inline constexpr std::uint32_t kReadAttributes = 0x0080;
inline constexpr std::uint32_t kWriteAttributes = 0x0100;
inline constexpr std::uint32_t kDelete = 0x00010000;
inline constexpr std::uint32_t kReadControl = 0x00020000;
inline constexpr std::uint32_t kSynchronize = 0x00100000;
inline constexpr std::uint32_t kShareRead = 0x1;
inline constexpr std::uint32_t kShareWrite = 0x2;
inline constexpr std::uint32_t kShareDelete = 0x4;
}  // namespace win_access

enum class EntryUse {
  kPin,          // a folder held, listed and opened below
  kPinToRemove,  // a folder held while it is emptied, then deleted through the same handle
  kFacts,        // size and times read
  kTimes,        // times set
  kRemove,       // a file or a link deleted itself
  kRead,         // data read
  kReadWrite,    // data read and written, length set
  kNewFile,      // a file written under a temporary name, then renamed into place
};

struct EntryAccess {
  std::uint32_t access;
  std::uint32_t share;
};

constexpr EntryAccess AccessFor(EntryUse use) {
  using namespace win_access;
  constexpr std::uint32_t kShareAll = kShareRead | kShareWrite | kShareDelete;
  constexpr std::uint32_t kPinAccess = kListDirectory | kTraverse | kReadAttributes | kSynchronize;
  constexpr std::uint32_t kReadAccess =
      kReadData | kReadEa | kReadAttributes | kReadControl | kSynchronize;
  switch (use) {
    case EntryUse::kPin:
      return {kPinAccess, kShareRead | kShareWrite};
    case EntryUse::kPinToRemove:
      return {kPinAccess | kDelete | kWriteAttributes, kShareRead | kShareWrite};
    case EntryUse::kFacts:
      return {kReadAttributes | kSynchronize, kShareAll};
    case EntryUse::kTimes:
      return {kReadAttributes | kWriteAttributes | kSynchronize, kShareAll};
    case EntryUse::kRemove:
      return {kDelete | kReadAttributes | kWriteAttributes | kSynchronize, kShareAll};
    case EntryUse::kRead:
      return {kReadAccess, kShareAll};
    case EntryUse::kReadWrite:
      return {kReadAccess | kWriteData | kAppendData | kWriteEa | kWriteAttributes, kShareAll};
    case EntryUse::kNewFile:
      return {kReadAccess | kWriteData | kAppendData | kWriteAttributes | kDelete, kShareRead};
  }
  return {0, 0};
}

}  // namespace ferrow::platform

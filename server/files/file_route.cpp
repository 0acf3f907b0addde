/*
 * Maps a request target to the file it names: either the exact sync-list path, or a slash followed
 * by a game id and one of two suffixes. GameId checks every character by hand before parsing, so
 * only plain digits with no leading zero reach from_chars. RouteFileTarget tries the suffixes in
 * turn and answers from the first one that matches.
 */
#include "server/files/file_route.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace ferrow::server {
namespace {

constexpr std::string_view kSyncList = "/SyncList.ini";
constexpr std::string_view kTorrentSuffix = ".torrent";
constexpr std::string_view kIndexSuffix = ".idx";

// A game id: decimal digits only, the first not 0, at most the largest 32-bit signed value.
std::optional<int> GameId(std::string_view text) {
  if (text.empty() || text.front() == '0') return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing into 32-bit unsigned still fails on overflow, such as "4294967296". Values from
  // 2147483648 to 4294967295 parse, but they exceed the int range and are refused here.
  if (error != std::errc() || end != text.data() + text.size() ||
      value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

}  // namespace

std::optional<FileTarget> RouteFileTarget(std::string_view target) {
  if (target == kSyncList) return FileTarget{FileTarget::Kind::kSyncList, 0};
  if (!target.starts_with('/')) return std::nullopt;
  const std::string_view name = target.substr(1);
  for (const auto& [suffix, kind] : {std::pair{kTorrentSuffix, FileTarget::Kind::kTorrent},
                                     std::pair{kIndexSuffix, FileTarget::Kind::kIndex}}) {
    if (!name.ends_with(suffix)) continue;
    // For "/12.torrent" the stem is "12", which gives game 12. For "/.idx" the stem is empty, so
    // GameId refuses it.
    const auto game = GameId(name.substr(0, name.size() - suffix.size()));
    if (!game) return std::nullopt;
    return FileTarget{kind, *game};
  }
  return std::nullopt;
}

}  // namespace ferrow::server

/*
 * Derives the expected verdict of each piece from the two package indexes and each file's state
 * before and after the check. ExpectedPieces walks the server FILELIST in order, placing each file
 * at the running byte offset of the files before it, and marks its byte ranges on a Pieces
 * accumulator; Tags and Blocks supply the local change tags and both block lists by upper-cased
 * path.
 */
#include "tests/fuzz/piece_map_oracle.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "protocol/package_index.h"

namespace ferrow::fuzz {
namespace {

using protocol::mLanguage;
// Byte offsets with room above 64 bits.
__extension__ typedef unsigned __int128 Wide;

// Files above 10 x 2^20 bytes are judged block by block.
constexpr std::uint64_t kBig = 10u << 20;
// Offsets past this are not judged: the check's own sums would wrap first.
constexpr Wide kMaxOffset = std::uint64_t{1} << 63;

// Always yields at least one part ("a,b," gives "a", "b", ""), so callers may take [0] or
// pop_back.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The size field: spaces, then the leading decimal digits; no digits is 0. Nothing past
// 63 bits.
std::optional<std::uint64_t> SizeOf(std::string_view text) {
  // An empty or all-space field leaves at as npos, giving size 0.
  std::size_t at = text.find_first_not_of(' ');
  Wide value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<unsigned>(text[at] - '0');
    // Checked per digit, so value stays below 10 x 2^63.
    if (value >= kMaxOffset) return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

const std::vector<std::string_view>& Section(const mLanguage& index, const char* name) {
  static const std::vector<std::string_view> none;
  const auto* values = index.Values(name);
  return values ? *values : none;
}

// A section's entries by upper-cased path: the FILELIST tags or the BIGFILELIST lists.
std::map<std::string, std::string_view> Tags(const mLanguage& index) {
  std::map<std::string, std::string_view> tags;
  for (const std::string_view value : Section(index, protocol::kFileListSection)) {
    const auto fields = Split(value, '|');
    // Short entries are skipped; emplace keeps the first of duplicate paths.
    if (fields.size() >= 4) tags.emplace(protocol::UpperPath(fields[0]), fields[3]);
  }
  return tags;
}
std::map<std::string, std::vector<std::string_view>> Blocks(const mLanguage& index) {
  std::map<std::string, std::vector<std::string_view>> blocks;
  const auto* keys = index.Keys(protocol::kBigFileListSection);
  const auto& values = Section(index, protocol::kBigFileListSection);
  // Keys and values pair by position; any surplus on either side is ignored.
  for (std::size_t k = 0; keys && k < keys->size() && k < values.size(); ++k) {
    auto list = Split(values[k], ',');
    list.pop_back();  // the last element is not a block
    blocks.emplace(protocol::UpperPath((*keys)[k]), std::move(list));
  }
  return blocks;
}

// The verdicts, built up range by range.
class Pieces {
 public:
  Pieces(std::int64_t count, std::int64_t size)
      : verdicts_(static_cast<std::size_t>(count), PieceVerdict::kKeep),
        size_(static_cast<std::uint64_t>(size)) {}
  // Bytes [from, to) may be missing.
  void Fetch(Wide from, Wide to) {
    // to - 1 is the last byte: 8 bytes from 0 with piece size 4 mark pieces 0 and 1, not 2.
    if (to > from) Mark(from / size_, (to - 1) / size_, PieceVerdict::kFetch);
  }
  // Bytes [from, to] may be fetched or not.
  void Allow(Wide from, Wide to) { Mark(from / size_, to / size_, PieceVerdict::kEither); }
  // Moves the verdicts out, so it is called once, after the last mark.
  std::vector<PieceVerdict> Take() { return std::move(verdicts_); }

 private:
  void Mark(Wide first, Wide last, PieceVerdict verdict) {
    // Pieces past the count are dropped and kFetch is never overwritten, so Fetch wins over Allow
    // in any order.
    const Wide end = std::min<Wide>(last + 1, verdicts_.size());
    for (Wide k = first; k < end; ++k) {
      PieceVerdict& piece = verdicts_[static_cast<std::size_t>(k)];
      if (piece != PieceVerdict::kFetch) piece = verdict;
    }
  }
  std::vector<PieceVerdict> verdicts_;
  std::uint64_t size_;
};

}  // namespace

std::vector<std::string> ServerPaths(const mLanguage& server) {
  std::vector<std::string> paths;
  for (const std::string_view value : Section(server, protocol::kFileListSection)) {
    paths.emplace_back(Split(value, '|')[0]);
  }
  return paths;
}

std::optional<std::vector<PieceVerdict>> ExpectedPieces(const OracleInput& input) {
  // A positive piece size keeps Pieces from dividing by zero.
  if (input.piece_size <= 0 || input.piece_count < 0) return std::nullopt;
  const auto& list = Section(*input.server, protocol::kFileListSection);
  if (list.size() != input.before.size() || list.size() != input.after.size()) return std::nullopt;
  const auto local_tags = Tags(*input.local);
  const auto server_blocks = Blocks(*input.server);
  const auto local_blocks = Blocks(*input.local);
  const auto piece = static_cast<std::uint64_t>(input.piece_size);

  Pieces pieces(input.piece_count, input.piece_size);
  Wide offset = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto fields = Split(list[i], '|');
    if (fields.size() < 4) return std::nullopt;
    const auto size = SizeOf(fields[1]);
    if (!size || offset + *size >= kMaxOffset) return std::nullopt;
    const Wide end = offset + *size;
    const FileState& disk = input.before[i];
    const FileState& now = input.after[i];
    const bool big = *size > kBig;
    // Longer on disk before, the server's size after: cut back by the check, so not a changed
    // size.
    const bool cut = big && disk.size > *size && now.size == *size;
    const std::string upper = protocol::UpperPath(fields[0]);

    if (*size == 0) {
      // Offset 8, piece size 4: only piece 2 may be touched.
      pieces.Allow(offset, offset);
    } else if ((disk.time == "0*0") != (now.time == "0*0") || (disk.size != now.size && !cut)) {
      pieces.Allow(offset, end);  // the check created something here first
    } else if (!big) {
      const auto tag = local_tags.find(upper);
      const bool same_tag = fields[3] == (tag == local_tags.end() ? "" : tag->second);
      if (!same_tag || (disk.time != fields[2] && disk.size != *size)) {
        pieces.Fetch(offset, end);
        // Size 8 at offset 0, piece size 4: pieces 0 and 1 fetched, piece 2 kEither.
        pieces.Allow(end, end);
      }
    } else {
      const auto theirs = server_blocks.find(upper);
      // A big file without a server block list is one the check must refuse.
      if (theirs == server_blocks.end()) return std::nullopt;
      const auto ours = local_blocks.find(upper);
      if (ours == local_blocks.end() || disk.size == 0) {
        pieces.Fetch(offset, end);
        pieces.Allow(end, end);
      } else {
        const std::uint64_t held = std::min(disk.size, *size);
        for (std::size_t k = 0; k < theirs->second.size(); ++k) {
          const Wide from = offset + Wide{k} * piece;
          const Wide to = from + piece;
          const bool differs = k >= ours->second.size() || ours->second[k] != theirs->second[k];
          // Size 10, piece size 4, 9 held: block 1 ends at 8, on disk; block 2 ends at min(12, 10)
          // = 10, fetched.
          const bool on_disk = std::min<Wide>((k + 1) * Wide{piece}, *size) <= held;
          if (differs || !on_disk) pieces.Fetch(from, to);
        }
      }
    }
    offset = end;
  }
  return pieces.Take();
}

}  // namespace ferrow::fuzz

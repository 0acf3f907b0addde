#include "client/p2p/fast_scan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "client/folders/event_yield.h"
#include "client/folders/facts_ahead.h"
#include "client/folders/file_helpers.h"
#include "client/p2p/lumora_engine.h"
#include "client/p2p/package_index.h"
#include "common/app_helpers.h"
#include "common/error_log.h"
#include "common/failure.h"
#include "common/path_authority.h"
#include "common/position_index.h"
#include "common/text_helpers.h"
#include "platform/beneath.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "protocol/m_language.h"
#include "protocol/package_index.h"

namespace ferrow::client {
namespace {

void DoEvents() {
  YieldToEvents();
}

// One file of the server's FILELIST, as views of the server's index text.
struct ServerFile {
  std::string_view name;
  std::uint64_t size = 0;
  std::string_view time;
  std::string_view tag;
};

// The server's files in the torrent's order. Each keeps its name, time and tag as places in
// the index text that this list holds: half the room of views, for a list that stays for
// the whole check (a few megabytes in a game of 200,000 files). The text is at most
// kMaxUnpackedTextBytes long, so 32 bits place every part.
class ServerFiles {
 public:
  // `count` files of `text`, each to be Set.
  void Reset(std::shared_ptr<const std::string> text, std::size_t count) {
    text_ = std::move(text);
    entries_.assign(count, Entry());
  }

  void Set(std::size_t k, const ServerFile& file) {
    entries_[k] = {file.size, PlaceOf(file.name), PlaceOf(file.time), PlaceOf(file.tag)};
  }
  ServerFile operator[](std::size_t k) const {
    const Entry& entry = entries_[k];
    return {ViewOf(entry.name), entry.size, ViewOf(entry.time), ViewOf(entry.tag)};
  }
  std::string_view Name(std::size_t k) const { return ViewOf(entries_[k].name); }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Place {
    std::uint32_t at = 0;
    std::uint32_t length = 0;
  };
  struct Entry {
    std::uint64_t size = 0;
    Place name, time, tag;
  };
  Place PlaceOf(std::string_view part) const {
    return {static_cast<std::uint32_t>(part.data() - text_->data()),
            static_cast<std::uint32_t>(part.size())};
  }
  std::string_view ViewOf(Place place) const {
    return std::string_view(*text_).substr(place.at, place.length);
  }

  std::shared_ptr<const std::string> text_;
  std::vector<Entry> entries_;
};
static_assert(protocol::kMaxUnpackedTextBytes <= UINT32_MAX);

// A server file's tag against the local index's: equal texts; a file the local index does
// not list counts as an empty tag.
bool SameTag(std::string_view server_tag, std::optional<std::string_view> local_tag) {
  return server_tag == local_tag.value_or(std::string_view());
}

// Size and time text of a file below the game folder, as read ahead through an open folder;
// by its path where that found nothing (a link on the way), as GetFileInfo has always read
// them.
void LocalFacts(const std::optional<platform::FileFacts>& facts, const std::string& folder,
                std::string_view name, std::uint64_t& size, std::string& time) {
  if (facts) {
    size = facts->size;
    time = FileTimeText(facts->last_write);
    return;
  }
  GetFileInfo(folder + "\\" + std::string(name), size, time);
}

[[noreturn]] void RaiseCaseTwin(const std::string& upper_path) {
  throw Failure(kDuplicateKey, "Two package index paths differ only in case: " + upper_path);
}

// The FILELIST paths of one index by their upper case, each kept as its position in a list
// held elsewhere (`path_at` gives the path of a position): finds a path, and refuses two
// that are equal but for case as PathTable does.
template <typename PathAt>
class UpperPaths {
 public:
  UpperPaths(PathAt path_at, std::size_t count) : path_at_(path_at) { index_.Reserve(count); }

  // Enters the path at `position`.
  void Add(std::string_view path, std::size_t position) {
    const std::string upper = protocol::UpperPath(path);
    if (index_.Insert(upper, PositionIndex::Hash(upper), position, KeyAt()) != position) {
      RaiseCaseTwin(upper);
    }
  }
  std::size_t Find(std::string_view upper) const {
    return index_.Find(upper, PositionIndex::Hash(upper), KeyAt());
  }

 private:
  // The upper case of a position's path, kept until the next call.
  auto KeyAt() const {
    return [this](std::size_t at) -> std::string_view {
      scratch_ = protocol::UpperPath(path_at_(at));
      return scratch_;
    };
  }
  PathAt path_at_;
  PositionIndex index_;
  mutable std::string scratch_;
};

// A size field: a decimal byte count. A negative count is refused; text without digits is 0.
std::uint64_t SizeField(std::string_view text) {
  std::size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range || value < 0) Raise(kOverflow);
  return error == std::errc() ? static_cast<std::uint64_t>(value) : 0;
}

// The block hashes all big files of one index may list together: far above the largest
// game (a few hundred thousand blocks), and what bounds the memory of a hostile list.
constexpr std::size_t kMaxBlockHashes = 4'000'000;

// The first four "|" fields of a FILELIST entry, fewer when it has fewer. The rest of a
// longer entry is not taken apart, so that an entry costs no more than its text.
struct EntryFields {
  explicit EntryFields(std::string_view value) {
    std::size_t start = 0;
    while (count < 4) {
      const std::size_t bar = value.find('|', start);
      fields[count++] = value.substr(start, bar == std::string_view::npos ? bar : bar - start);
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
  }
  std::size_t size() const { return count; }
  std::string_view operator[](std::size_t k) const { return fields[k]; }

  std::array<std::string_view, 4> fields;
  std::size_t count = 0;
};

// Reads a packed index; a file that cannot be read, is damaged or cut, or lacks FILELIST or
// BIGFILELIST fails.
void ReadIndex(protocol::mLanguage& index, const std::string& path) {
  if (!index.InputLanguage(path)) Raise(kFileNotFound);
  if (!index.Complete()) throw Failure(kInvalidCall, "Package index damaged or cut: " + path);
  const std::vector<std::string> names = index.GetBigNameList();
  const auto has = [&names](const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (!has(protocol::kFileListSection) || !has(protocol::kBigFileListSection)) {
    throw Failure(kInvalidCall, "Package index without FILELIST or BIGFILELIST: " + path);
  }
}

// The local index's FILELIST against the server's files: one Boolean per server file, true
// when the local index holds the same tag for its path (see SameTag). Entries with fewer
// than four fields are skipped; two local paths equal but for case fail.
template <typename ServerPaths>
std::vector<bool> CompareLocalTags(const protocol::mLanguage& index, const ServerPaths& server,
                                   const ServerFiles& files) {
  const std::vector<std::string_view>& values = *index.Values(protocol::kFileListSection);
  std::vector<bool> same(files.size(), false);
  std::vector<bool> listed(files.size(), false);
  // Two paths that name the same server file are caught by its position; the others, few
  // in a folder in step, by their own table.
  const auto path_at = [&values](std::size_t at) { return EntryFields(values[at])[0]; };
  UpperPaths<decltype(path_at)> others(path_at, 0);
  for (std::size_t k = 0; k < values.size(); ++k) {
    const EntryFields fields(values[k]);
    if (fields.size() >= 4) {
      std::string upper = protocol::UpperPath(fields[0]);
      const std::size_t at = server.Find(upper);
      if (at == PositionIndex::kNone) {
        others.Add(fields[0], k);
      } else if (listed[at]) {
        RaiseCaseTwin(upper);
      } else {
        listed[at] = true;
        same[at] = SameTag(files[at].tag, fields[3]);
      }
    }
    DoEvents();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!listed[i]) same[i] = SameTag(files[i].tag, std::nullopt);
    DoEvents();
  }
  return same;
}

void FillBlocks(const protocol::mLanguage& index, BlockTable& blocks) {
  const std::vector<std::string_view>* keys = index.Keys(protocol::kBigFileListSection);
  const std::vector<std::string_view>* values = index.Values(protocol::kBigFileListSection);
  std::size_t hashes = 0;
  for (std::size_t k = 0; k < keys->size() && k < values->size(); ++k) {
    const std::string_view value = (*values)[k];
    hashes += static_cast<std::size_t>(std::count(value.begin(), value.end(), ',')) + 1;
    if (hashes > kMaxBlockHashes) {
      throw Failure(kOutOfRange, "BIGFILELIST holds more than " + std::to_string(kMaxBlockHashes) +
                                     " block hashes");
    }
    blocks.Add(protocol::UpperPath((*keys)[k]), SplitText(value, ","));
    DoEvents();
  }
}

// The piece map with bounds: an index that reaches past the last piece fails.
class PieceMap {
 public:
  PieceMap(std::vector<std::uint8_t>& map, std::uint64_t pieces) : map_(map) {
    map_.assign(static_cast<std::size_t>(pieces), 1);
  }
  void Fetch(std::uint64_t piece) {
    if (piece >= map_.size()) Raise(kOutOfRange);
    map_[static_cast<std::size_t>(piece)] = 0;
  }
  std::uint64_t Size() const { return map_.size(); }

 private:
  std::vector<std::uint8_t>& map_;
};

// Every piece the file touches, and the piece after it unless that is past the last one.
void MarkWholeFile(PieceMap& map, std::uint64_t offset, std::uint64_t size, std::uint64_t piece) {
  const auto first = static_cast<std::int64_t>(offset / piece);
  auto last = static_cast<std::int64_t>((offset + size) / piece);
  if (last >= static_cast<std::int64_t>(map.Size())) last -= 1;
  for (std::int64_t k = first; k <= last; ++k) map.Fetch(static_cast<std::uint64_t>(k));
}

std::int32_t Scan(const std::string& torrent_path, std::vector<std::uint8_t>& piece_map,
                  std::string folder, std::int32_t game_id,
                  const TorrentFiguresReader& read_figures) {
  const GameFolderCheck checked = CheckGameFolder(folder);
  if (!checked) {
    throw Failure(kInvalidCall, "Game folder refused: " + folder + ": " + checked.reason);
  }
  folder = *checked.folder;
  if (!FileExists(folder + protocol::kLocalIndexName)) return 0;

  const std::optional<TorrentFigures> figures = read_figures(torrent_path);
  if (!figures) throw Failure(kFileNotFound, "Torrent cannot be read: " + torrent_path);
  if (figures->piece_size <= 0) Raise(kInvalidCall);
  if (figures->file_count < 0 || figures->piece_count < 0) Raise(kOutOfRange);
  const auto file_count = static_cast<std::size_t>(figures->file_count);
  const auto piece = static_cast<std::uint64_t>(figures->piece_size);

  // The server's index text stays for the whole check: its files point into it. The
  // local index is read, compared and dropped before the folder is looked at.
  const std::string server_index =
      torrent_path.substr(0, torrent_path.rfind('\\') + 1) + std::to_string(game_id) + ".idx";
  ServerFiles files;
  const auto name_at = [&files](std::size_t at) { return files.Name(at); };
  UpperPaths<decltype(name_at)> server_paths(name_at, file_count);
  BlockTable server_blocks;
  {
    protocol::mLanguage server;
    ReadIndex(server, server_index);
    const std::vector<std::string_view>& server_list = *server.Values(protocol::kFileListSection);
    if (server_list.size() != file_count) {
      throw Failure(kOutOfRange, "FILELIST holds " + std::to_string(server_list.size()) +
                                     " entries, the torrent " + std::to_string(file_count) +
                                     " files");
    }
    files.Reset(server.Text(), file_count);
    for (std::size_t i = 0; i < file_count; ++i) {
      const EntryFields fields(server_list[i]);
      // Every entry of the server's list stands for the torrent's file at its position; one
      // that cannot be read leaves the positions unknown.
      if (fields.size() < 4) {
        throw Failure(kInvalidCall, "Short FILELIST entry: " + std::string(fields[0]));
      }
      if (!IsSafeRelativePath(fields[0])) RefuseIndexPath(fields[0]);
      files.Set(i, {fields[0], SizeField(fields[1]), fields[2], fields[3]});
      server_paths.Add(fields[0], i);
      DoEvents();
    }
    FillBlocks(server, server_blocks);
  }

  std::vector<bool> same;
  BlockTable local_blocks;
  const BlockTable* local_lists = &local_blocks;
  if (SameFileBytes(server_index, folder + protocol::kLocalIndexName)) {
    // The folder's copy is the server's index itself, as a completed sync leaves it and as
    // it stays while the game is unchanged: read again, it would give every file the same
    // tag and every big file the same block list.
    same.assign(file_count, true);
    local_lists = &server_blocks;
  } else {
    protocol::mLanguage local;
    ReadIndex(local, folder + protocol::kLocalIndexName);
    same = CompareLocalTags(local, server_paths, files);
    FillBlocks(local, local_blocks);
  }

  PieceMap map(piece_map, static_cast<std::uint64_t>(figures->piece_count));
  // Files are created, dated and cut through the open folder, never through a link.
  const auto game = platform::Beneath::Open(folder);
  if (!game) throw Failure(kFileNotFound, "Game folder cannot be opened: " + folder);
  // The sizes and times are read ahead on other threads; this one takes them in order.
  FactsAhead ahead(folder, file_count, [&files](std::size_t k) { return files.Name(k); });

  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < file_count; ++i) {
    const ServerFile file = files[i];
    const bool big = file.size > protocol::kBigFileSize;
    bool whole = false;
    if (file.size == 0 && !FileExists(folder + "\\" + std::string(file.name))) {
      const std::size_t slash = file.name.find_last_of("\\/");
      if (slash != std::string_view::npos) game->MakeFolders(file.name.substr(0, slash));
      game->SetLength(file.name, 0);
    } else if (same[i] && !big) {
      std::uint64_t local_size = 0;
      std::string local_time;
      LocalFacts(ahead.Take(i), folder, file.name, local_size, local_time);
      if (local_time != file.time) {
        if (local_size == file.size) {
          if (const auto time = ParseFileTimeText(file.time)) game->SetTimes(file.name, *time);
        } else {
          whole = true;
        }
      }
    } else if (!big) {
      whole = true;
    } else {
      std::uint64_t local_size = 0;
      std::string local_time;
      LocalFacts(ahead.Take(i), folder, file.name, local_size, local_time);
      if (local_size > file.size) game->SetLength(file.name, file.size);
      BlockComparison blocks =
          CompareBlocks(protocol::UpperPath(file.name), server_blocks, *local_lists);
      if (blocks.kind == BlockComparison::Kind::kNoLocalList || local_size == 0) {
        whole = true;
      } else {
        if (local_size < file.size) {
          // A file shorter on disk than in the index lacks the blocks from its end on, whatever
          // its own index says; the engine would take them as present.
          if (blocks.kind == BlockComparison::Kind::kUnchanged) {
            const auto* list = server_blocks.Find(protocol::UpperPath(file.name));
            blocks.same.assign(list->size() - 1, true);
            blocks.kind = BlockComparison::Kind::kBlocks;
          }
          for (std::size_t j = static_cast<std::size_t>(local_size / piece); j < blocks.same.size();
               ++j) {
            blocks.same[j] = false;
          }
        }
        if (blocks.kind == BlockComparison::Kind::kBlocks) {
          const std::uint64_t first = offset / piece;
          const bool mid = offset % piece != 0;
          for (std::size_t j = 0; j < blocks.same.size(); ++j) {
            if (blocks.same[j]) continue;
            map.Fetch(first + j);
            if (mid && first + j + 1 < map.Size()) map.Fetch(first + j + 1);
          }
        }
      }
    }
    if (whole) MarkWholeFile(map, offset, file.size, piece);
    offset += file.size;
    DoEvents();
  }
  return 1;
}

}  // namespace

std::optional<TorrentFigures> EngineTorrentFigures(const std::string& torrent_path) {
  const TorrentInfo info = OpenTorrentInfo(torrent_path);
  return TorrentFigures{info.file_count, info.piece_count, info.piece_size};
}

template <typename Value>
void PathTable<Value>::Add(std::string upper_path, Value value) {
  if (index_.count(upper_path)) RaiseCaseTwin(upper_path);
  entries_.emplace_back(std::move(upper_path), std::move(value));
  index_.emplace(entries_.back().first, entries_.size() - 1);
}

template <typename Value>
const Value* PathTable<Value>::Find(const std::string& upper_path) const {
  const auto found = index_.find(upper_path);
  return found == index_.end() ? nullptr : &entries_[found->second].second;
}

template class PathTable<std::string>;
template class PathTable<std::vector<std::string>>;

std::vector<bool> CompareTags(const TagTable& server, const TagTable& local) {
  std::vector<bool> same;
  same.reserve(server.Size());
  for (const auto& [path, tag] : server.Entries()) {
    const std::string* local_tag = local.Find(path);
    same.push_back(
        SameTag(tag, local_tag ? std::optional<std::string_view>(*local_tag) : std::nullopt));
    DoEvents();
  }
  return same;
}

BlockComparison CompareBlocks(const std::string& upper_path, const BlockTable& server,
                              const BlockTable& local) {
  const std::vector<std::string>* theirs = server.Find(upper_path);
  if (theirs == nullptr) throw Failure(kInvalidCall, "No block list for big file: " + upper_path);
  const std::vector<std::string>* ours = local.Find(upper_path);
  if (ours == nullptr) return {BlockComparison::Kind::kNoLocalList, {}};
  const auto n = static_cast<std::int64_t>(theirs->size());
  const auto m = static_cast<std::int64_t>(ours->size());
  BlockComparison result{BlockComparison::Kind::kBlocks,
                         std::vector<bool>(static_cast<std::size_t>(n > 0 ? n - 1 : 0), false)};
  std::int64_t last = n - 2;
  bool different = false;
  if (m - 2 < n - 2) {
    last = m - 2;
    different = true;  // the local list is short
  }
  for (std::int64_t j = 0; j <= last; ++j) {
    const auto k = static_cast<std::size_t>(j);
    if ((*theirs)[k] == (*ours)[k]) {
      result.same[k] = true;
    } else {
      different = true;
    }
  }
  if (!different) return {BlockComparison::Kind::kUnchanged, {}};
  return result;
}

std::int32_t FastSCan(const std::string& torrent_path, std::vector<std::uint8_t>& piece_map,
                      const std::string& game_folder, std::int32_t game_id,
                      const TorrentFiguresReader& read_figures) {
  try {
    return Scan(torrent_path, piece_map, game_folder, game_id, read_figures);
  } catch (...) {
    const FailureInfo failure = CurrentFailure();
    WriteErrorLog("GameId:" + std::to_string(game_id) + " FastSCan", failure.number,
                  failure.description);
    return 0;
  }
}

std::int32_t FastSCan(const std::string& torrent_path, std::vector<std::uint8_t>& piece_map,
                      const std::string& game_folder, std::int32_t game_id) {
  return FastSCan(torrent_path, piece_map, game_folder, game_id, EngineTorrentFigures);
}

}  // namespace ferrow::client

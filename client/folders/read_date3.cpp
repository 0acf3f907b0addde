#include "client/folders/read_date3.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "client/folders/event_yield.h"
#include "client/folders/facts_ahead.h"
#include "client/folders/file_helpers.h"
#include "client/folders/game_index.h"
#include "client/folders/keep_list.h"
#include "client/folders/unmatched_keep_lines.h"
#include "client/p2p/package_index.h"
#include "common/app_helpers.h"
#include "common/error_log.h"
#include "common/failure.h"
#include "common/path_authority.h"
#include "common/position_index.h"
#include "common/text_helpers.h"
#include "platform/beneath.h"
#include "platform/event_loop.h"
#include "platform/file_ops.h"
#include "platform/folder_delete.h"
#include "platform/text.h"
#include "protocol/m_language.h"
#include "protocol/package_index.h"

namespace ferrow::client {
namespace {

void DoEvents() {
  YieldToEvents();
}

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The keep-file lines: those of the café's list, then the package's empty folders, each as
// a folder line ("\" at the end). A folder line keeps that folder and, as any kept folder,
// its parents, so the package's empty folders survive even where nothing else is kept
// around them; and the two sources never run together nor collide (repeats are skipped).
std::vector<std::string> KeepFileLines(std::vector<std::string> kill_file_lines,
                                       const std::vector<std::string>& empty_dirs) {
  for (const std::string& entry : empty_dirs) {
    if (!entry.empty()) kill_file_lines.push_back(EndsWith(entry, "\\") ? entry : entry + "\\");
  }
  return kill_file_lines;
}

std::string TempPath(std::int32_t id, const char* extension) {
  return AppPath() + "\\SyncTemp\\" + std::to_string(id) + extension;
}

void CleanUp(std::int32_t id, const std::string& folder, const TorrentFiguresReader& read_figures) {
  // The index's text stays; its paths and times are views of it. Only an index read
  // completely, with one entry for every file of the torrent, may decide what goes.
  std::shared_ptr<const std::string> text;
  std::vector<std::string_view> paths;
  std::vector<std::string_view> times;
  std::vector<std::string> empty_dirs;
  {
    const std::string index_path = TempPath(id, ".idx");
    protocol::mLanguage index;
    if (!index.InputLanguage(index_path)) Raise(kFileNotFound);
    if (!index.Complete()) {
      throw Failure(kInvalidCall, "Package index damaged or cut: " + index_path);
    }
    const std::vector<std::string_view>* records = index.Values(protocol::kFileListSection);
    if (!records) throw Failure(kInvalidCall, "Package index without FILELIST");
    const std::string torrent = TempPath(id, ".torrent");
    const std::optional<TorrentFigures> figures = read_figures(torrent);
    if (!figures) throw Failure(kFileNotFound, "Torrent cannot be read: " + torrent);
    if (records->size() != static_cast<std::size_t>(figures->file_count)) {
      throw Failure(kOutOfRange, "FILELIST holds " + std::to_string(records->size()) +
                                     " entries, the torrent " +
                                     std::to_string(figures->file_count) + " files");
    }
    paths.reserve(records->size());
    times.reserve(records->size());
    for (const std::string_view record : *records) {
      paths.push_back(FieldOf(record, 1, '|'));
      times.push_back(FieldOf(record, 3, '|'));
      if (!IsSafeRelativePath(paths.back())) RefuseIndexPath(paths.back());
      DoEvents();
    }
    // As many empty folders as the index may have lines: a hostile list of separators
    // would otherwise cost far more memory than its text.
    const std::string empty_list =
        index.GetLang(protocol::kEmptyDirSection, protocol::kEmptyDirKey);
    if (static_cast<std::size_t>(std::count(empty_list.begin(), empty_list.end(), '|')) >=
        protocol::kMaxEntryLines) {
      throw Failure(kOutOfRange, "Package index with too many empty folders");
    }
    empty_dirs = SplitText(empty_list, "|");
    text = index.Text();
  }
  for (const std::string& entry : empty_dirs) {
    if (!entry.empty() && !IsSafeRelativePath(entry)) RefuseIndexPath(entry);
  }

  // Every write and deletion goes through the open folder, never through a link.
  auto game = platform::Beneath::Open(folder);
  if (!game) throw Failure(kFileNotFound, "Game folder cannot be opened: " + folder);
  {
    // Most files of a game have their times already, within what their volume keeps
    // (HasAllFileTimes). Other threads read the times ahead, only reading, and a file found
    // with its times is spared the call; the rest are set here, the call judging the file
    // again.
    FactsAhead ahead(folder, paths.size(), [&paths](std::size_t k) { return paths[k]; });
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (const auto time = ParseFileTimeText(times[i])) {
        const auto facts = ahead.Take(i);
        if (!facts || !platform::HasAllFileTimes(*facts, *time)) game->SetTimes(paths[i], *time);
      }
      DoEvents();
    }
  }
  for (const std::string& entry : empty_dirs) game->MakeFolders(entry);

  const std::vector<std::string> keep_folders = ReadKeepList(AppPath() + "\\NoKillDir.dat");
  const std::vector<std::string> cafe_keep_files = ReadKeepList(AppPath() + "\\NoKillFile.dat");
  const std::vector<std::string> keep_files = KeepFileLines(cafe_keep_files, empty_dirs);

  std::vector<std::string> extra_folders;
  std::vector<std::string> extra_files;
  KeepLinesNamed named;
  ScanFolder(folder, paths, keep_files, keep_folders, extra_folders, extra_files, &named);
  NoteKeepLines("NoKillDir.dat", keep_folders, named.folder_lines);
  NoteKeepLines("NoKillFile.dat", cafe_keep_files, named.file_lines);  // the café's come first

  // Nothing kept at all (the walk gives the game folder first): the folder itself goes with
  // everything in it. The open folder is let go first: Windows holds it against deletion.
  // The deletion goes by the folder's path, so the path is judged again right before it:
  // the walk took a while, and a folder on the way may have become a link meanwhile.
  if (!extra_folders.empty() && extra_folders.front().size() == folder.size()) {
    game.reset();
    const GameFolderCheck checked = CheckGameFolder(folder);
    if (!checked) {
      throw Failure(kInvalidCall, "Game folder refused: " + folder + ": " + checked.reason);
    }
    platform::DeleteFolderTree(*checked.folder);
    return;
  }
  for (const std::string& extra : extra_folders) {
    game->RemoveTree(std::string_view(extra).substr(folder.size()));
    DoEvents();
  }
  for (const std::string& extra : extra_files) {
    game->RemoveFile(std::string_view(extra).substr(folder.size()));
    DoEvents();
  }
}

// A folder met in the walk.
struct Visited {
  std::string path;      // full path as on disk, ending with "\"
  std::string relative;  // upper-cased, ending with "\"; empty for the game folder
  std::size_t parent;    // position of the parent folder; the game folder's is its own
  bool kept = false;
};

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A set of views without a node per key: the views in insertion order, found through a
// flat index of their positions.
class ViewSet {
  // The key of a position, for the index.
  auto KeyAt() const {
    return [this](std::size_t at) { return keys_[at]; };
  }

 public:
  explicit ViewSet(std::size_t expected = 0) {
    keys_.reserve(expected);
    index_.Reserve(expected);
  }

  // The key's position, and false when the key was there already.
  std::pair<std::size_t, bool> Insert(std::string_view key) {
    const std::size_t position = keys_.size();
    const std::size_t found = index_.Insert(key, PositionIndex::Hash(key), position, KeyAt());
    if (found != position) return {found, false};
    keys_.push_back(key);
    asked_.push_back(false);
    return {position, true};
  }

  // Notes that the key was asked for when it is there.
  bool Contains(std::string_view key) const {
    const std::size_t found = index_.Find(key, PositionIndex::Hash(key), KeyAt());
    if (found == PositionIndex::kNone) return false;
    asked_[found] = true;
    return true;
  }

  // True when Contains found the key at this position.
  bool Asked(std::size_t position) const { return asked_[position]; }

 private:
  std::vector<std::string_view> keys_;
  mutable std::vector<bool> asked_;
  PositionIndex index_;
};

// The upper-cased paths that the sets of the walk look up, held for the views the sets hold:
// plain ASCII ones in one block reserved up front, which therefore never moves, any other in
// a string of its own.
class UpperKeys {
 public:
  explicit UpperKeys(std::size_t ascii_bytes) { block_.reserve(ascii_bytes); }

  // UpperPath(path), with `end` appended.
  std::string_view Add(std::string_view path, std::string_view end = {}) {
    if (!IsAscii(path) || block_.size() + path.size() + end.size() > block_.capacity()) {
      others_.push_back(protocol::UpperPath(path) + std::string(end));
      return others_.back();
    }
    const std::size_t at = block_.size();
    protocol::AppendUpperPath(block_, path);
    block_ += end;
    return std::string_view(block_).substr(at);
  }

 private:
  std::string block_;
  std::deque<std::string> others_;
};

}  // namespace

void ScanFolder(const std::string& game_folder, const std::vector<std::string_view>& file_paths,
                const std::vector<std::string>& keep_file_lines,
                const std::vector<std::string>& keep_folder_lines,
                std::vector<std::string>& extra_folders, std::vector<std::string>& extra_files,
                KeepLinesNamed* named) {
  extra_folders.clear();
  extra_files.clear();
  std::string root = game_folder;
  if (!EndsWith(root, "\\")) root += '\\';

  std::size_t key_bytes = 0;
  for (const std::string_view path : file_paths) key_bytes += path.size();
  for (const std::string& line : keep_folder_lines) key_bytes += line.size() + 1;
  for (const std::string& line : keep_file_lines) key_bytes += line.size();
  UpperKeys upper(key_bytes);

  ViewSet keep_files(file_paths.size() + keep_file_lines.size());
  for (const std::string_view path : file_paths) {
    if (!keep_files.Insert(upper.Add(path)).second) {
      throw Failure(kDuplicateKey,
                    "Two package index paths differ only in case: " + std::string(path));
    }
  }
  ViewSet whole_keep;
  ViewSet keep_folders;
  // Where each line's key is: its set, and its position there.
  std::vector<std::pair<const ViewSet*, std::size_t>> folder_line_keys;
  std::vector<std::pair<const ViewSet*, std::size_t>> file_line_keys;
  for (const std::string& line : keep_folder_lines) {
    const bool whole = EndsWith(line, "*.*");
    const std::string_view folder =
        whole ? upper.Add(std::string_view(line).substr(0, line.rfind('\\') + 1))
              : upper.Add(line, EndsWith(line, "\\") ? "" : "\\");
    ViewSet& set = whole ? whole_keep : keep_folders;
    const auto [position, inserted] = set.Insert(folder);
    if (!inserted) throw Failure(kDuplicateKey, "Keep-folder line repeated: " + line);
    folder_line_keys.emplace_back(&set, position);
  }
  for (const std::string& line : keep_file_lines) {
    if (line.empty()) {
      file_line_keys.emplace_back(nullptr, 0);
    } else {
      file_line_keys.emplace_back(&keep_files, keep_files.Insert(upper.Add(line)).first);
    }
  }

  // Listed through the open folder: a subfolder swapped for a link while events are handled
  // is not walked into.
  const auto game = platform::Beneath::Open(root);
  if (!game) throw Failure(kFileNotFound, "Game folder cannot be opened: " + root);
  std::vector<Visited> visited;
  std::deque<Visited> queue;
  queue.push_back({root, "", 0});
  std::vector<platform::FolderEntry> entries;
  std::string relative;  // of the entry at hand, upper-cased; with "\" at the end for a folder
  while (!queue.empty()) {
    visited.push_back(std::move(queue.front()));
    queue.pop_front();
    const std::size_t at = visited.size() - 1;
    if (at == 0) visited[at].parent = 0;
    bool kept_content = false;
    const std::string folder_path = visited[at].path;
    const std::string folder_relative = visited[at].relative;
    if (game->List(std::string_view(folder_path).substr(root.size()), entries)) {
      for (const platform::FolderEntry& entry : entries) {
        relative = folder_relative;
        protocol::AppendUpperPath(relative, entry.name);
        switch (entry.kind) {
          case platform::EntryKind::kFolder:
            relative += '\\';
            if (whole_keep.Contains(relative)) {
              kept_content = true;
            } else {
              queue.push_back({folder_path + entry.name + "\\", relative, at});
            }
            break;
          case platform::EntryKind::kLink: {
            // Judged by its name, never walked: it goes itself when nothing keeps it. Every
            // set is asked, so that each line naming it counts as naming something.
            const bool kept_file = keep_files.Contains(relative);
            relative += '\\';
            const bool kept_whole = whole_keep.Contains(relative);
            const bool kept_folder = keep_files.Contains(relative);
            const bool kept_itself = keep_folders.Contains(relative);
            if (kept_file || kept_whole) {
              kept_content = true;
            } else if (!kept_folder && !kept_itself) {
              extra_files.push_back(folder_path + entry.name);
            }
            break;
          }
          case platform::EntryKind::kFile:
            if (keep_files.Contains(relative)) {
              kept_content = true;
            } else {
              extra_files.push_back(folder_path + entry.name);
            }
            break;
        }
        DoEvents();
      }
    }
    const bool kept_itself = keep_files.Contains(folder_relative);
    visited[at].kept = kept_content || kept_itself;
  }

  // A kept folder keeps its parents, up to the game folder. Parents come before children, so
  // one pass from the end sees every child before its parent.
  for (std::size_t k = visited.size(); k-- > 1;) {
    if (visited[k].kept) visited[visited[k].parent].kept = true;
  }
  for (const Visited& folder : visited) {
    const bool kept_itself = keep_folders.Contains(folder.relative);
    if (!folder.kept && !keep_files.Contains(folder.relative) && !kept_itself) {
      extra_folders.push_back(folder.path);
    }
  }
  if (named) {
    const auto asked = [](const std::pair<const ViewSet*, std::size_t>& key) {
      return key.first != nullptr && key.first->Asked(key.second);
    };
    named->file_lines.clear();
    named->folder_lines.clear();
    for (const auto& key : file_line_keys) named->file_lines.push_back(asked(key));
    for (const auto& key : folder_line_keys) named->folder_lines.push_back(asked(key));
  }
}

bool ReadDate3(std::int32_t id, const std::string& game_folder) {
  return ReadDate3(id, game_folder, &EngineTorrentFigures);
}

bool ReadDate3(std::int32_t id, const std::string& game_folder,
               const TorrentFiguresReader& read_figures) {
  const GameFolderCheck checked = CheckGameFolder(game_folder);
  if (!checked) {
    WriteErrorLog("ReadDate3", kInvalidCall,
                  "Game folder refused for the clean-up: " + game_folder + ": " + checked.reason);
    return false;
  }
  try {
    CleanUp(id, *checked.folder + "\\", read_figures);
    return true;
  } catch (...) {
    const FailureInfo failure = CurrentFailure();
    WriteErrorLog("ReadDate3", failure.number, failure.description);
  }
  // The folder's own index no longer tells its state: the next sync checks it fully.
  DropGameIndex(*checked.folder);
  return false;
}

}  // namespace ferrow::client

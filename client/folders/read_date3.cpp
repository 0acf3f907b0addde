#include "client/folders/read_date3.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>

#include "client/folders/event_yield.h"
#include "client/folders/facts_ahead.h"
#include "client/folders/file_helpers.h"
#include "client/p2p/m_language.h"
#include "client/p2p/package_index.h"
#include "client/p2p/position_index.h"
#include "common/app_helpers.h"
#include "common/error_log.h"
#include "common/failure.h"
#include "common/path_authority.h"
#include "common/text_helpers.h"
#include "platform/beneath.h"
#include "platform/event_loop.h"
#include "platform/file_ops.h"
#include "platform/folder_delete.h"
#include "platform/text.h"

namespace ferrow::client {
namespace {

void DoEvents() {
  YieldToEvents();
}

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The lines of a keep list: ANSI text, CR LF between lines; none when it cannot be read.
std::vector<std::string> KeepListLines(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFileBytes(path, bytes)) return {};
  const std::string text = platform::FromAnsi(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return SplitText(text, "\r\n");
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

// The keep-folder lines: those of the café's list; empty lines name nothing and are dropped.
std::vector<std::string> KeepFolderLines(const std::vector<std::string>& kill_dir_lines) {
  std::vector<std::string> lines;
  for (const std::string& line : kill_dir_lines) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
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
    mLanguage index;
    if (!index.InputLanguage(index_path)) Raise(kFileNotFound);
    if (!index.Complete()) {
      throw Failure(kInvalidCall, "Package index damaged or cut: " + index_path);
    }
    const std::vector<std::string_view>* records = index.Values(kFileListSection);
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
    const std::string empty_list = index.GetLang(kEmptyDirSection, kEmptyDirKey);
    if (static_cast<std::size_t>(std::count(empty_list.begin(), empty_list.end(), '|')) >=
        kMaxEntryLines) {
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

  const std::vector<std::string> keep_folders =
      KeepFolderLines(KeepListLines(AppPath() + "\\NoKillDir.dat"));
  const std::vector<std::string> keep_files =
      KeepFileLines(KeepListLines(AppPath() + "\\NoKillFile.dat"), empty_dirs);

  std::vector<std::string> extra_folders;
  std::vector<std::string> extra_files;
  ScanFolder(folder, paths, keep_files, keep_folders, extra_folders, extra_files);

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

  // False when the key is there already.
  bool Insert(std::string_view key) {
    const std::size_t position = keys_.size();
    if (index_.Insert(key, PositionIndex::Hash(key), position, KeyAt()) != position) return false;
    keys_.push_back(key);
    return true;
  }

  bool Contains(std::string_view key) const {
    return index_.Find(key, PositionIndex::Hash(key), KeyAt()) != PositionIndex::kNone;
  }

 private:
  std::vector<std::string_view> keys_;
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
      others_.push_back(UpperPath(path) + std::string(end));
      return others_.back();
    }
    const std::size_t at = block_.size();
    AppendUpperPath(block_, path);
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
                std::vector<std::string>& extra_folders, std::vector<std::string>& extra_files) {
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
    if (!keep_files.Insert(upper.Add(path))) {
      throw Failure(kDuplicateKey,
                    "Two package index paths differ only in case: " + std::string(path));
    }
  }
  ViewSet whole_keep;
  ViewSet keep_folders;
  for (const std::string& line : keep_folder_lines) {
    const bool whole = EndsWith(line, "*.*");
    const std::string_view folder =
        whole ? upper.Add(std::string_view(line).substr(0, line.rfind('\\') + 1))
              : upper.Add(line, EndsWith(line, "\\") ? "" : "\\");
    if (!(whole ? whole_keep : keep_folders).Insert(folder)) {
      throw Failure(kDuplicateKey, "Keep-folder line repeated: " + line);
    }
  }
  for (const std::string& line : keep_file_lines) {
    if (!line.empty()) keep_files.Insert(upper.Add(line));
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
        AppendUpperPath(relative, entry.name);
        switch (entry.kind) {
          case platform::EntryKind::kFolder:
            relative += '\\';
            if (whole_keep.Contains(relative)) {
              kept_content = true;
            } else {
              queue.push_back({folder_path + entry.name + "\\", relative, at});
            }
            break;
          case platform::EntryKind::kLink:
            // Judged by its name, never walked: it goes itself when nothing keeps it.
            if (keep_files.Contains(relative)) {
              kept_content = true;
              break;
            }
            relative += '\\';
            if (whole_keep.Contains(relative)) {
              kept_content = true;
            } else if (!keep_files.Contains(relative) && !keep_folders.Contains(relative)) {
              extra_files.push_back(folder_path + entry.name);
            }
            break;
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
    visited[at].kept = kept_content || keep_files.Contains(folder_relative);
  }

  // A kept folder keeps its parents, up to the game folder. Parents come before children, so
  // one pass from the end sees every child before its parent.
  for (std::size_t k = visited.size(); k-- > 1;) {
    if (visited[k].kept) visited[visited[k].parent].kept = true;
  }
  for (const Visited& folder : visited) {
    if (!folder.kept && !keep_files.Contains(folder.relative) &&
        !keep_folders.Contains(folder.relative)) {
      extra_folders.push_back(folder.path);
    }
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
  platform::RemoveFileOrLink(*checked.folder + kLocalIndexName);
  return false;
}

}  // namespace ferrow::client

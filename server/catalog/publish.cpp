// Publishing a folder as a game's next version. One pass reads each new or changed file once
// and takes from the same bytes its change tag, its block hashes, the torrent's pieces and
// its copy in the content store; unchanged files (same size and time as when last hashed)
// are not read, except for the parts of pieces that must be hashed again around a change.
// Everything is built in a temporary folder and enters the store and the versions folder by
// renames just before its rows are committed, so a failure or a cancel leaves nothing.
#include <libtorrent/torrent_info.hpp>

#include <chrono>
#include <future>
#include <map>
#include <set>

#include "platform/content_hash.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "protocol/package_builder.h"
#include "protocol/torrent_writer.h"
#include "server/catalog/catalog.h"
#include "server/catalog/content_store.h"
#include "server/catalog/hash_cache.h"
#include "server/catalog/object_writer.h"
#include "server/catalog/piece_plan.h"
#include "server/catalog/staged_file.h"
#include "server/catalog/tables.h"
#include "server/store/unix_time.h"

namespace ferrow::server {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = 4 << 20;
constexpr std::size_t kSplitChunk = 1 << 16;           // a chunk worth a second thread
constexpr std::size_t kQueuedCopies = 64 << 20;        // bytes read ahead of the store copies
constexpr std::uint32_t kSmallestAutoPiece = 1 << 18;  // 256 KiB
constexpr std::uint32_t kLargestPiece = 1 << 26;
constexpr std::uint64_t kAimPieces = 1 << 17;  // a new piece size aims below this count ...
constexpr std::uint64_t kMaxPieces = 1 << 19;  // ... and the last one is kept up to this
// A file written within this many seconds of the publish may change again within the same
// tick of a coarse clock (a network share's 2 s), unseen: its hashes are not kept.
constexpr std::uint64_t kFreshSeconds = 3;
constexpr std::uint64_t kFileTicksPerSecond = 10'000'000;
constexpr std::uint64_t kFileTimeEpochSeconds = 11'644'473'600;  // 1601 to 1970

std::uint64_t PieceCount(std::uint64_t total, std::uint32_t piece_size) {
  return (total + piece_size - 1) / piece_size;
}

// The last version's piece size while it gives a sane piece count (keeping it keeps its
// pieces and block hashes reusable), else the smallest that gives few enough pieces.
std::uint32_t ChoosePieceSize(std::uint64_t total, std::uint32_t last) {
  if (last != 0 && PieceCount(total, last) <= kMaxPieces) return last;
  std::uint32_t size = kSmallestAutoPiece;
  while (PieceCount(total, size) > kAimPieces && size < kLargestPiece) size <<= 1;
  return size;
}

struct LastVersion {
  std::uint32_t piece_size = 0;
  std::vector<std::string> paths;
  std::vector<LaidFile> files;
  std::string pieces;
};

std::optional<LastVersion> LoadLast(Database& db, int game) {
  Statement version = db.Prepare(
      "SELECT id, piece_size, pieces FROM versions WHERE game = ?1 ORDER BY number DESC "
      "LIMIT 1");
  version.Bind(1, game);
  if (!version.Step()) return std::nullopt;
  LastVersion last;
  last.piece_size = static_cast<std::uint32_t>(version.Int(1));
  last.pieces = version.Text(2);
  Statement files =
      db.Prepare("SELECT path, size, tag FROM version_files WHERE version = ?1 ORDER BY ordinal");
  files.Bind(1, version.Int(0));
  while (files.Step()) {
    last.paths.push_back(files.Text(0));
    last.files.push_back({static_cast<std::uint64_t>(files.Int(1)), files.Text(2)});
  }
  return last;
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string Sha256Of(const void* data, std::size_t size) {
  platform::Sha256 hash;
  hash.Update(data, size);
  return hash.FinishHex();
}

void WriteReadOnly(const fs::path& path, const void* data, std::size_t size) {
  NewObject file(path);
  file.Write(static_cast<const char*>(data), size);
  file.Close();
}

// "a\b.txt" as a path below `root`.
fs::path Below(const fs::path& root, const std::string& package_path) {
  fs::path path = root;
  std::size_t start = 0;
  while (start <= package_path.size()) {
    const std::size_t end = std::min(package_path.find('\\', start), package_path.size());
    const std::string part = package_path.substr(start, end - start);
    path /= fs::path(std::u8string(part.begin(), part.end()));
    start = end + 1;
  }
  return path;
}

class Publisher {
 public:
  Publisher(Database& db, fs::path data, int game, const fs::path& folder,
            const PublishOptions& options)
      : db_(db), data_(std::move(data)), game_(game), options_(options), staged_(folder) {
    package_ = protocol::ListPackage(folder.string(), 16384);
    last_ = LoadLast(db_, game_);
    const std::uint64_t total = package_.TotalSize();
    package_.piece_size = options_.piece_size != 0
                              ? options_.piece_size
                              : ChoosePieceSize(total, last_ ? last_->piece_size : 0);
    if (package_.piece_size < 16384 || (package_.piece_size & (package_.piece_size - 1)) != 0) {
      throw CatalogError("the piece size must be a power of two of at least 16384");
    }
    progress_.bytes_total = total;
    const auto now = UnixSeconds();
    fresh_after_ = (static_cast<std::uint64_t>(now) + kFileTimeEpochSeconds - kFreshSeconds) *
                   kFileTicksPerSecond;
  }

  VersionInfo Run() {
    fs::create_directories(data_ / "versions");
    fs::create_directories(StoreFolder(data_));
    temp_ = data_ / "versions" / (".publish-" + std::to_string(game_) + "-" + RandomName());
    fs::create_directory(temp_);
    try {
      Hash();
      BuildTree();
      return Commit();
    } catch (...) {
      RemoveTree(temp_);
      throw;
    }
  }

  const PublishProgress& Figures() const { return progress_; }

 private:
  static std::string RandomName() {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(ticks);
  }

  CacheKey KeyOf(const protocol::PackageFile& file) const {
    return {fs::absolute(fs::path(file.native)).string(), file.size, file.time,
            package_.piece_size};
  }

  void Step() {
    if (options_.cancel && options_.cancel->load()) throw CatalogError("publish cancelled");
    progress_.bytes_read = staged_.BytesRead();
    if (options_.progress) options_.progress(progress_);
  }

  void Hash() {
    // Files whose hashes the cache holds (and whose content the store has) are known.
    std::vector<LaidFile> laid;
    std::vector<bool> known;
    for (protocol::PackageFile& file : package_.files) {
      const auto cached = options_.rehash ? std::nullopt : LookUpHashes(db_, game_, KeyOf(file));
      const bool hit = cached && HasObject(data_, cached->tag);
      if (hit) {
        file.tag = cached->tag;
        file.blocks = cached->blocks;
      }
      known.push_back(hit);
      laid.push_back({file.size, hit ? file.tag : std::string()});
    }
    protocol::PieceHasher pieces(package_.TotalSize(), package_.piece_size);
    if (last_ && last_->piece_size == package_.piece_size) {
      const auto reusable = ReusablePieces(last_->files, last_->pieces, laid, package_.piece_size,
                                           protocol::kPieceHashSize);
      for (std::uint32_t piece = 0; piece < reusable.size(); ++piece) {
        if (reusable[piece]) pieces.Set(piece, *reusable[piece]);
      }
    }
    const std::vector<std::uint64_t> offsets = package_.Offsets();
    std::vector<char> buffer(kChunk);
    fs::create_directories(temp_ / "objects");
    ObjectWriter writer(kQueuedCopies);
    for (std::size_t i = 0; i < package_.files.size(); ++i) {
      Step();
      if (known[i]) {
        ReadForPieces(package_.files[i], offsets[i], pieces, buffer);
      } else {
        ReadWhole(package_.files[i], i, offsets[i], pieces, writer);
      }
      progress_.bytes_done += package_.files[i].size;
    }
    writer.Finish();
    Step();
    piece_hashes_ = pieces.Finish();
  }

  // An unchanged file: only its bytes in pieces that are still to hash, read back from its
  // copy in the store, so that the torrent's pieces come from the very bytes the version's
  // tree holds (the staging file may have changed since, keeping its size and time).
  void ReadForPieces(const protocol::PackageFile& file, std::uint64_t offset,
                     protocol::PieceHasher& pieces, std::vector<char>& buffer) {
    if (file.size == 0) return;
    const std::uint32_t size = package_.piece_size;
    std::optional<StagedFolder> store;
    std::optional<StagedFile> in;
    for (std::uint64_t piece = offset / size; piece <= (offset + file.size - 1) / size; ++piece) {
      if (pieces.Has(static_cast<std::uint32_t>(piece))) continue;
      if (!in) {
        store.emplace(ObjectPath(data_, file.tag).parent_path());
        in.emplace(*store, file.tag);
      }
      const std::uint64_t from = std::max(offset, piece * size);
      const std::uint64_t to = std::min(offset + file.size, (piece + 1) * size);
      for (std::uint64_t at = from; at < to;) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, kChunk));
        in->ReadAt(at - offset, buffer.data(), take);
        pieces.Add(at, buffer.data(), take);
        progress_.bytes_reread += take;
        at += take;
        Step();
      }
    }
  }

  // A new or changed file: read whole once for its hashes, its pieces and its store copy.
  void ReadWhole(protocol::PackageFile& file, std::size_t index, std::uint64_t offset,
                 protocol::PieceHasher& pieces, ObjectWriter& writer) {
    StagedFile in(staged_, file.path);
    writer.Begin(temp_ / "objects" / ("new-" + std::to_string(index)));
    protocol::FileHasher hasher(file.size, package_.piece_size);
    for (std::uint64_t at = 0; at < file.size;) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(file.size - at, kChunk));
      const ObjectWriter::Chunk chunk{std::make_shared_for_overwrite<char[]>(take), take};
      in.ReadAt(at, chunk.bytes.get(), take);
      writer.Write(chunk);
      const char* bytes = chunk.bytes.get();
      if (take >= kSplitChunk) {
        // The pieces' SHA-1 and the block hashes on other threads beside the change tag, so
        // that both cores share the work (the futures wait for them also on a throw).
        auto piece_hashes = std::async(std::launch::async, [&pieces, bytes, take, at, offset] {
          pieces.Add(offset + at, bytes, take);
        });
        std::future<void> block_hashes;
        if (hasher.Big()) {
          block_hashes = std::async(std::launch::async,
                                    [&hasher, bytes, take] { hasher.UpdateBlocks(bytes, take); });
        }
        hasher.UpdateTag(bytes, take);
        piece_hashes.get();
        if (block_hashes.valid()) block_hashes.get();
      } else {
        pieces.Add(offset + at, bytes, take);
        hasher.Update(bytes, take);
      }
      at += take;
      progress_.bytes_hashed += take;
      Step();
    }
    hasher.Finish(file);
    ++progress_.files_read;
    // A file written meanwhile could mix old and new bytes: the publish must start again.
    const auto facts = platform::QueryFileFacts(platform::ProgramPath(file.native));
    if (!facts || facts->size != file.size || facts->last_write != file.write_time) {
      throw CatalogError("file changed while reading: " + file.path);
    }
    const bool stored = HasObject(data_, file.tag) || new_objects_.count(file.tag);
    writer.End(stored ? std::nullopt : std::optional(temp_ / "objects" / file.tag));
    if (!stored) new_objects_.insert(file.tag);
  }

  void BuildTree() {
    const fs::path root =
        temp_ / kTreeName /
        fs::path(std::u8string(package_.root_name.begin(), package_.root_name.end()));
    fs::create_directories(root);
    for (const protocol::PackageFile& file : package_.files) {
      const fs::path link = Below(root, file.path);
      fs::create_directories(link.parent_path());
      const fs::path object =
          new_objects_.count(file.tag) ? temp_ / "objects" / file.tag : ObjectPath(data_, file.tag);
      std::error_code error;
      fs::create_hard_link(object, link, error);
      if (error == std::errc::too_many_links) {
        // A content linked more often than the file system allows gets a copy of its own.
        fs::copy_file(object, link);
        fs::permissions(link,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      } else if (error) {
        throw CatalogError("cannot link " + file.path + ": " + error.message());
      }
    }
    for (const std::string& folder : package_.empty_dirs) {
      fs::create_directories(Below(root, folder));
    }
    MakeTreeReadOnly(temp_ / kTreeName);

    const std::vector<std::uint8_t> index = protocol::PackedIndex(package_);
    const std::vector<char> torrent = protocol::MakeTorrent(package_, piece_hashes_);
    WriteReadOnly(temp_ / IndexName(game_), index.data(), index.size());
    WriteReadOnly(temp_ / TorrentName(game_), torrent.data(), torrent.size());
    index_sha256_ = Sha256Of(index.data(), index.size());
    torrent_sha256_ = Sha256Of(torrent.data(), torrent.size());
    const lt::torrent_info info(lt::span<char const>(torrent.data(), std::ssize(torrent)),
                                lt::from_span);
    const lt::sha1_hash v1 = info.info_hashes().v1;
    info_hash_ = Hex(reinterpret_cast<const unsigned char*>(v1.data()), v1.size());
  }

  VersionInfo Commit() {
    // The bytes on the disk first, outside the transaction: the network thread's writes
    // need not wait for the flush.
    FlushToDisk(data_);
    Transaction transaction(db_);
    Statement next =
        db_.Prepare("SELECT COALESCE(MAX(number), 0) + 1 FROM versions WHERE game = ?1");
    next.Bind(1, game_);
    next.Step();
    const std::int64_t number = next.Int(0);
    next.Reset();
    const auto published_at = UnixSeconds();
    db_.Prepare(
           "INSERT INTO versions (game, number, size, files, published_at, info_hash, "
           "piece_size, root_name, torrent_sha256, index_sha256, pieces) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
        .Bind(1, game_)
        .Bind(2, number)
        .Bind(3, static_cast<std::int64_t>(package_.TotalSize()))
        .Bind(4, static_cast<std::int64_t>(package_.files.size()))
        .Bind(5, static_cast<std::int64_t>(published_at))
        .Bind(6, info_hash_)
        .Bind(7, static_cast<std::int64_t>(package_.piece_size))
        .Bind(8, package_.root_name)
        .Bind(9, torrent_sha256_)
        .Bind(10, index_sha256_)
        .BindBlob(11, piece_hashes_.data(), piece_hashes_.size())
        .Run();
    const std::int64_t id = db_.LastInsertId();
    Statement file_row = db_.Prepare(
        "INSERT INTO version_files (version, ordinal, path, size, tag) VALUES (?1, ?2, ?3, ?4, "
        "?5)");
    ForgetHashes(db_, game_);
    for (std::size_t i = 0; i < package_.files.size(); ++i) {
      const protocol::PackageFile& file = package_.files[i];
      file_row.Bind(1, id)
          .Bind(2, static_cast<std::int64_t>(i))
          .Bind(3, file.path)
          .Bind(4, static_cast<std::int64_t>(file.size))
          .Bind(5, file.tag);
      file_row.Run();
      file_row.Reset();
      if (file.write_time < fresh_after_) {
        RememberHashes(db_, game_, KeyOf(file), {file.tag, file.blocks});
      }
    }

    const fs::path final_folder = VersionFolder(data_, id);
    std::vector<fs::path> moved;
    bool renamed = false;
    try {
      // A folder of this id can only be what a crash left before its rows were committed.
      RemoveTree(final_folder);
      for (const std::string& tag : new_objects_) {
        const fs::path target = ObjectPath(data_, tag);
        fs::create_directories(target.parent_path());
        fs::rename(temp_ / "objects" / tag, target);
        moved.push_back(target);
      }
      fs::remove(temp_ / "objects");
      fs::rename(temp_, final_folder);
      renamed = true;
      transaction.Commit();
    } catch (...) {
      std::error_code error;
      if (renamed) fs::rename(final_folder, temp_, error);
      RemoveTree(temp_);
      for (const fs::path& object : moved) {
        if (fs::hard_link_count(object, error) == 1) fs::remove(object, error);
      }
      throw;
    }
    std::error_code error;
    fs::permissions(final_folder,
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace, error);
    progress_.bytes_read = staged_.BytesRead();
    Statement row =
        db_.Prepare(std::string("SELECT ") + kVersionColumns + " FROM versions WHERE id = ?1");
    row.Bind(1, id);
    row.Step();
    return ReadVersion(row, data_);
  }

  Database& db_;
  fs::path data_;
  int game_;
  const PublishOptions& options_;
  StagedFolder staged_;
  protocol::Package package_;
  std::optional<LastVersion> last_;
  PublishProgress progress_;
  std::uint64_t fresh_after_ = 0;
  fs::path temp_;
  std::set<std::string> new_objects_;
  std::string piece_hashes_;
  std::string torrent_sha256_, index_sha256_, info_hash_;
};

}  // namespace

VersionInfo Publish(Database& db, const fs::path& data, int game, const fs::path& folder,
                    const PublishOptions& options) {
  const std::lock_guard<std::mutex> lock(StoreLock());
  CreateCatalogTables(db);
  Statement known = db.Prepare("SELECT 1 FROM games WHERE id = ?1");
  known.Bind(1, game);
  if (!known.Step()) throw CatalogError("no such game: " + std::to_string(game));
  try {
    // The operator's path may pass through links; below it, nothing may be one.
    Publisher publisher(db, data, game, fs::canonical(folder), options);
    VersionInfo version = publisher.Run();
    if (options.figures) *options.figures = publisher.Figures();
    return version;
  } catch (const protocol::PackageError& failure) {
    throw CatalogError(failure.what());
  } catch (const fs::filesystem_error& failure) {
    throw CatalogError(failure.what());
  }
}

VersionInfo Publish(Database& db, const fs::path& data, int game, const fs::path& folder,
                    const std::function<void(const PublishProgress&)>& progress,
                    const std::atomic<bool>* cancel) {
  PublishOptions options;
  options.progress = progress;
  options.cancel = cancel;
  return Publish(db, data, game, folder, options);
}

}  // namespace ferrow::server

/*
 * Turns a folder into a Package and writes its packed index. ListPackage walks the tree, sorts
 * files and empty folders as component vectors, refuses bad names, links and case clashes, and
 * reads each file's size and time without opening it. HashPackage then reads every file once in
 * package order through HashFile, which feeds a FileHasher and the optional sink at running
 * package offsets. IndexText renders the tags and blocks that hashing filled in, so they are empty
 * when it has not run; PackedIndex and WriteIndexFile compress that text and store it.
 */
#include "protocol/package_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "protocol/package_index.h"
#include "protocol/packet_codec.h"

namespace ferrow::protocol {
namespace {
namespace fs = std::filesystem;

using Components = std::vector<std::string>;

// Paths in UTF-8 on both systems (a plain string() is the ANSI code page on Windows).
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// A backslash goes only between components: {"a", "b", "c"} gives "a\b\c", and an empty list gives
// an empty string.
std::string Join(const Components& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "\\") + part;
  return out;
}

// Refuses bytes below 0x20, the listed characters, and a trailing dot or space. `where` only fills
// the error text. The name must not be empty, since back() is read.
void CheckName(const std::string& name, const std::string& where) {
  const bool bad_char = std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 ||
           std::string_view("|\\:*?\"<>").find(c) != std::string_view::npos;
  });
  if (bad_char || name.back() == '.' || name.back() == ' ') {
    throw PackageError("name not allowed in a package: " + where);
  }
}

// Collects the files and the empty folders below `folder`.
void Walk(const fs::path& folder, Components& prefix, std::vector<Components>& files,
          std::vector<Components>& empty_dirs) {
  // Stays true only when the iterator yields no entry. The root itself (empty prefix) is never
  // listed as an empty folder.
  bool empty = true;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    empty = false;
    const std::string name = Utf8(entry.path().filename());
    // `prefix` holds the components from the root down to this entry; pop_back below restores it
    // for the next sibling.
    prefix.push_back(name);
    CheckName(name, Utf8(entry.path()));
    // Tested before is_directory, which follows links, so a link to a folder is refused rather
    // than walked.
    if (entry.is_symlink())
      throw PackageError("symbolic links are not supported: " + Utf8(entry.path()));
    if (entry.is_directory()) {
      Walk(entry.path(), prefix, files, empty_dirs);
    } else if (entry.is_regular_file()) {
      files.push_back(prefix);
    } else {
      throw PackageError("not a file or folder: " + Utf8(entry.path()));
    }
    prefix.pop_back();
  }
  if (empty && !prefix.empty()) empty_dirs.push_back(prefix);
}

// Reads and hashes the file, handing its bytes on to `sink` from `offset` of the package.
void HashFile(PackageFile& file, std::uint32_t piece_size, std::uint64_t offset,
              const ByteSink& sink) {
  std::ifstream in(PathOf(file.native), std::ios::binary);
  if (!in) throw PackageError("cannot read " + file.native);
  FileHasher hasher(file.size, piece_size);
  // One piece-sized buffer: reads of at most piece_size bytes, the last one shorter.
  std::vector<char> buffer(piece_size);
  std::uint64_t left = file.size;
  while (left > 0) {
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, piece_size));
    in.read(buffer.data(), want);
    // Only file.size bytes are read, so a file that shrank since listing fails here.
    if (in.gcount() != want) throw PackageError("file changed while reading: " + file.native);
    hasher.Update(buffer.data(), static_cast<std::size_t>(want));
    // `offset` is the package offset: the second file's first byte goes out at the first file's
    // size.
    if (sink) sink(offset, buffer.data(), static_cast<std::size_t>(want));
    offset += static_cast<std::uint64_t>(want);
    left -= static_cast<std::uint64_t>(want);
  }
  hasher.Finish(file);
}

}  // namespace

std::uint64_t Package::TotalSize() const {
  std::uint64_t total = 0;
  for (const PackageFile& file : files) total += file.size;
  return total;
}

// Sizes 5, 3 and 7 give the offsets 0, 5 and 8.
std::vector<std::uint64_t> Package::Offsets() const {
  std::vector<std::uint64_t> offsets;
  std::uint64_t offset = 0;
  for (const PackageFile& file : files) {
    offsets.push_back(offset);
    offset += file.size;
  }
  return offsets;
}

// Exactly kBigFileSize bytes is not big; one more byte is.
FileHasher::FileHasher(std::uint64_t size, std::uint32_t piece_size)
    : size_(size), piece_size_(piece_size), big_(size > protocol::kBigFileSize) {}

void FileHasher::UpdateTag(const char* data, std::size_t size) {
  // Written as a subtraction so it cannot overflow; tag_done_ never exceeds size_.
  if (size > size_ - tag_done_) throw PackageError("file longer than listed");
  whole_.Update(data, size);
  tag_done_ += size;
}

void FileHasher::UpdateBlocks(const char* data, std::size_t size) {
  if (!big_) return;
  if (size > size_ - blocks_done_) throw PackageError("file longer than listed");
  while (size > 0) {
    // Blocks end at multiples of the piece size from the file's first byte.
    const std::uint64_t room = piece_size_ - blocks_done_ % piece_size_;
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(room, size));
    block_.Update(data, take);
    blocks_done_ += take;
    data += take;
    size -= take;
    // A block closes at each piece boundary or at the file's end. A file of 10485761 bytes with
    // 16384-byte pieces gives 640 full blocks and one 1-byte block.
    if (blocks_done_ % piece_size_ == 0 || blocks_done_ == size_) {
      blocks_.push_back(block_.FinishHex());
    }
  }
}

void FileHasher::Finish(PackageFile& file) {
  // For a file that is not big, blocks_done_ stays 0, so only the tag count is checked.
  if (tag_done_ != size_ || (big_ && blocks_done_ != size_)) {
    throw PackageError("file shorter than listed: " + file.native);
  }
  file.tag = whole_.FinishHex();
  file.blocks = std::move(blocks_);
}

std::uint32_t Package::PieceCount() const {
  // Ceiling division: 40000 bytes in 16384-byte pieces is 3 pieces.
  return static_cast<std::uint32_t>((TotalSize() + piece_size - 1) / piece_size);
}

Package ListPackage(const std::string& native_folder, std::uint32_t piece_size) {
  // x & (x - 1) clears the lowest set bit, so it is zero only for powers of two. The lower bound
  // also excludes 0.
  if (piece_size < 16384 || (piece_size & (piece_size - 1)) != 0) {
    throw PackageError("the piece size must be a power of two of at least 16384");
  }
  fs::path root = PathOf(native_folder).lexically_normal();
  // A trailing separator leaves an empty filename after normalising; parent_path drops it, so
  // root_name is the folder's own name.
  if (!root.has_filename()) root = root.parent_path();
  std::error_code error;
  // The error_code overload keeps a missing path from throwing; the false result becomes a
  // PackageError instead.
  if (!fs::is_directory(root, error)) throw PackageError("not a folder: " + native_folder);

  Package package;
  package.root_name = Utf8(root.filename());
  package.piece_size = piece_size;
  std::vector<Components> files;
  std::vector<Components> empty_dirs;
  Components prefix;
  try {
    Walk(root, prefix, files, empty_dirs);
  } catch (const fs::filesystem_error& failure) {
    // The directory iterator throws filesystem_error; it is rewrapped so callers see only
    // PackageError.
    throw PackageError(failure.what());
  }
  // Component by component, each by its bytes: the order of std::vector's comparison.
  std::sort(files.begin(), files.end());
  std::sort(empty_dirs.begin(), empty_dirs.end());

  // Upper-cased path -> the path as written and whether it is a folder: on Windows two
  // entries equal but for case are one, so a second spelling or kind is refused.
  std::unordered_map<std::string, std::string> seen;
  // Each file claims all its parent folders, so the same folder spelling may come again. A second
  // file claim, or any other spelling or kind, throws: "A\x" then "a\y" claims folder "A", then
  // "a", which clash.
  const auto claim = [&seen](const std::string& path, bool folder) {
    const std::string entry = (folder ? "folder " : "file ") + path;
    const auto [at, added] = seen.emplace(platform::UpperCase(path), entry);
    if (!added && (!folder || at->second != entry)) {
      throw PackageError("two paths differ only in case: " + at->second + ", " + entry);
    }
  };
  for (const Components& parts : files) {
    PackageFile file;
    file.path = Join(parts);
    // The native path joins the root with the relative path in this system's separators.
    file.native = Utf8(root / PathOf(platform::NativePath(file.path)));
    for (std::size_t n = 1; n < parts.size(); ++n) {
      // n runs over the proper prefixes: for a\b\c.txt, the folders "a" and "a\b".
      claim(Join({parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(n)}), true);
    }
    claim(file.path, false);
    const auto facts = platform::QueryFileFacts(platform::ProgramPath(file.native));
    if (!facts) throw PackageError("cannot read " + file.native);
    file.size = facts->size;
    file.time = FileTimeText(facts->last_write);
    file.write_time = facts->last_write;
    // IndexText writes a big file's path as the key before "=" in BIGFILELIST, so only files above
    // kBigFileSize face this rule.
    if (file.size > protocol::kBigFileSize &&
        (file.path.find('=') != std::string::npos || file.path.front() == '[')) {
      throw PackageError("a big file's path may not hold \"=\" or begin with \"[\": " + file.path);
    }
    package.files.push_back(std::move(file));
  }
  for (const Components& parts : empty_dirs) {
    package.empty_dirs.push_back(Join(parts));
    // Empty folders are claimed after all files, so a folder whose name clashes with a file by
    // case is refused too.
    claim(package.empty_dirs.back(), true);
  }
  // Also refuses a folder whose files are all empty.
  if (package.files.empty() || package.TotalSize() == 0) {
    throw PackageError("the folder holds no data: " + native_folder);
  }
  return package;
}

Package ReadPackage(const std::string& native_folder, std::uint32_t piece_size,
                    const ByteSink& sink) {
  Package package = ListPackage(native_folder, piece_size);
  HashPackage(package, sink);
  return package;
}

void HashPackage(Package& package, const ByteSink& sink) {
  // The running offset matches Offsets(), so the sink sees the files laid end to end.
  std::uint64_t offset = 0;
  for (PackageFile& file : package.files) {
    HashFile(file, package.piece_size, offset, sink);
    offset += file.size;
  }
}

std::string IndexText(const Package& package) {
  std::string text = "[FILELIST]\r\n";
  for (std::size_t i = 0; i < package.files.size(); ++i) {
    const PackageFile& file = package.files[i];
    // FILELIST keys are 1-based positions in package order.
    text += std::to_string(i + 1) + "=" + file.path + "|" + std::to_string(file.size) + "|" +
            file.time + "|" + file.tag + "\r\n";
  }
  text += "[BIGFILELIST]\r\n";
  for (const PackageFile& file : package.files) {
    // Only big files get a BIGFILELIST line, in package order.
    if (file.size <= protocol::kBigFileSize) continue;
    text += file.path + "=";
    // A trailing "," ends the list: its last element is not a block.
    for (const std::string& hash : file.blocks) text += hash + ",";
    text += "\r\n";
  }
  // The EMPDIR key is written even with no empty folders, its value then empty.
  text += "[EMPTYDIR]\r\nEMPDIR=";
  for (std::size_t i = 0; i < package.empty_dirs.size(); ++i) {
    text += (i ? "|" : "") + package.empty_dirs[i];
  }
  text += "\r\n";
  return text;
}

std::vector<std::uint8_t> PackedIndex(const Package& package) {
  protocol::Bytes bytes = protocol::UTF8Encode(IndexText(package));
  if (!protocol::CompressPacket(bytes)) throw PackageError("the index cannot be compressed");
  return bytes;
}

void WriteIndexFile(const Package& package, const std::string& native_path) {
  const std::vector<std::uint8_t> bytes = PackedIndex(package);
  std::ofstream out(PathOf(native_path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream failed, so one check covers both the open and the write.
  if (!out) throw PackageError("cannot write " + native_path);
}

}  // namespace ferrow::protocol

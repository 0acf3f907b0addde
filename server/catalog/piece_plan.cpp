#include "server/catalog/piece_plan.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace ferrow::server {

namespace {

// Calls `piece` for every piece with the text that names its bytes: per file it touches,
// the file's tag, the offset in the file and the length. Empty text when a file it touches
// has no tag. Empty files hold no bytes and name nothing.
void NamePieces(const std::vector<LaidFile>& files, std::uint32_t piece_size,
                const std::function<void(std::uint32_t, const std::string&)>& piece) {
  std::string name;
  bool known = true;
  std::uint64_t filled = 0;  // bytes of the current piece
  std::uint32_t index = 0;
  for (const LaidFile& file : files) {
    std::uint64_t at = 0;
    while (at < file.size) {
      const std::uint64_t take = std::min<std::uint64_t>(piece_size - filled, file.size - at);
      if (file.tag.empty()) known = false;
      if (known) {
        name += file.tag + ":" + std::to_string(at) + ":" + std::to_string(take) + ";";
      }
      at += take;
      filled += take;
      if (filled == piece_size) {
        piece(index++, known ? name : std::string());
        name.clear();
        known = true;
        filled = 0;
      }
    }
  }
  if (filled > 0) piece(index, known ? name : std::string());
}

}  // namespace

std::vector<std::optional<std::string>> ReusablePieces(const std::vector<LaidFile>& before,
                                                       std::string_view before_hashes,
                                                       const std::vector<LaidFile>& now,
                                                       std::uint32_t piece_size,
                                                       std::size_t hash_size) {
  std::unordered_map<std::string, std::string_view> old;
  NamePieces(before, piece_size, [&](std::uint32_t index, const std::string& name) {
    const std::size_t at = std::size_t{index} * hash_size;
    if (!name.empty() && at + hash_size <= before_hashes.size()) {
      old.emplace(name, before_hashes.substr(at, hash_size));
    }
  });
  std::vector<std::optional<std::string>> reused;
  NamePieces(now, piece_size, [&](std::uint32_t index, const std::string& name) {
    reused.resize(index + 1);
    if (name.empty()) return;
    const auto hit = old.find(name);
    if (hit != old.end()) reused[index] = std::string(hit->second);
  });
  return reused;
}

}  // namespace ferrow::server

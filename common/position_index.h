// An index from a text key to a position in a list held elsewhere: an open-addressing table
// of 8 bytes a slot (the key's hash and the position), where a map of strings would copy
// every key and allocate a node for it. The list gives the key of a position when asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ferrow {

class PositionIndex {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Room for `count` keys without growing.
  void Reserve(std::size_t count) {
    if (Full(count)) Grow(count + count / 4 + 1);
  }

  // Gives back the room reserved for keys that did not come.
  void Fit() {
    const std::size_t wanted = count_ + count_ / 4 + 1;
    if (slots_.size() > 2 * wanted) Grow(wanted);
  }

  // The position of `key`, kNone when it is not there. `key_at(position)` gives the key of
  // a position of the list.
  template <typename KeyAt>
  std::size_t Find(std::string_view key, std::uint32_t hash, const KeyAt& key_at) const {
    if (slots_.empty()) return kNone;
    for (std::size_t at = hash & Mask();; at = (at + 1) & Mask()) {
      const std::uint64_t slot = slots_[at];
      if (slot == 0) return kNone;
      if (static_cast<std::uint32_t>(slot >> 32) == hash) {
        const std::size_t position = static_cast<std::uint32_t>(slot) - 1;
        if (key_at(position) == key) return position;
      }
    }
  }

  // Enters `position` under `key` unless the key is there already; the position the key
  // has afterwards (the earlier one for a repeated key).
  template <typename KeyAt>
  std::size_t Insert(std::string_view key, std::uint32_t hash, std::size_t position,
                     const KeyAt& key_at) {
    const std::size_t found = Find(key, hash, key_at);
    if (found != kNone) return found;
    if (Full(count_ + 1)) Grow(slots_.empty() ? 16 : slots_.size() * 2);
    Place(hash, position);
    ++count_;
    return position;
  }

  std::size_t Size() const { return count_; }

  // The hash of a key as this index uses it.
  static std::uint32_t Hash(std::string_view key) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a, folded
    for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

 private:
  std::size_t Mask() const { return slots_.size() - 1; }
  // The table is filled to at most four fifths: a tenth of the memory of a map, few probes.
  bool Full(std::size_t count) const { return count * 5 > slots_.size() * 4; }

  void Place(std::uint32_t hash, std::size_t position) {
    std::size_t at = hash & Mask();
    while (slots_[at] != 0) at = (at + 1) & Mask();
    slots_[at] = std::uint64_t{hash} << 32 | static_cast<std::uint32_t>(position + 1);
  }

  // Rebuilds the table with room for `wanted` slots (larger or smaller than now).
  void Grow(std::size_t wanted) {
    std::size_t size = 16;
    while (size < wanted) size *= 2;
    std::vector<std::uint64_t> old(size, 0);
    old.swap(slots_);
    for (const std::uint64_t slot : old) {
      if (slot != 0)
        Place(static_cast<std::uint32_t>(slot >> 32), static_cast<std::uint32_t>(slot) - 1);
    }
  }

  std::vector<std::uint64_t> slots_;  // 0: empty; else hash << 32 | position + 1
  std::size_t count_ = 0;
};

}  // namespace ferrow

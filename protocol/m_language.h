// The sectioned text parser (class mLanguage): reads a packed file of "[name]" section lines
// and "key=value" entry lines into memory and answers lookups by section and key. Names and
// keys are compared exactly; the first of two equal sections or keys wins. A damaged file
// gives fewer entries, never an error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/position_index.h"
#include "protocol/fetch_limits.h"

namespace ferrow::protocol {

// What one file may cost the reader, far above the package index of the largest game
// (some tens of megabytes of text, a few hundred thousand entries): the bytes read, the
// text they unpack to, and the entry lines kept.
inline constexpr std::int64_t kMaxPackedFileBytes = kIndexFetch.max_body_bytes;
inline constexpr std::int64_t kMaxUnpackedTextBytes = std::int64_t{128} << 20;
inline constexpr std::size_t kMaxEntryLines = 2'000'000;

class mLanguage {
 public:
  // Reads the packed file; the previous content is dropped first. False when the file is
  // missing, empty or unreadable, or over one of the limits above (nothing is kept then).
  bool InputLanguage(const std::string& path);
  // The same for bytes already in memory (the file's content); false over a limit.
  bool InputBytes(std::vector<std::uint8_t> bytes);

  // The value, or empty when the section or the key is missing.
  std::string GetLang(std::string_view section, std::string_view key) const;
  // The section's values / keys in line order; nothing when the section is missing.
  std::optional<std::vector<std::string>> GetAllLang(std::string_view section) const;
  std::optional<std::vector<std::string>> GetSmallNameList(std::string_view section) const;
  std::int32_t GetBigNu() const;
  std::int32_t GetSmallNu(std::string_view section) const;
  std::vector<std::string> GetBigNameList() const;
  // The section's values / keys in line order as views of the content, valid as long as
  // this instance keeps it; null when the section is missing. No copy is made.
  const std::vector<std::string_view>* Values(std::string_view section) const;
  const std::vector<std::string_view>* Keys(std::string_view section) const;
  // The decoded text that the views above point into; it stays valid as long as it is held,
  // also after this instance is gone or reads another file.
  std::shared_ptr<const std::string> Text() const { return mText; }
  // True when the last input unpacked completely; a damaged or cut file still gives the
  // entries that could be read, but nothing may be deleted on their strength.
  bool Complete() const { return mComplete; }

 private:
  // Keys and values are views into mText, the decoded file. It is shared and never changed,
  // so the views stay valid when the instance is copied or moved.
  struct Section {
    PositionIndex index;                 // key -> position
    std::vector<std::string_view> keys;  // in line order
    std::vector<std::string_view> values;
  };
  // Parses the decoded text of a file; `complete` when it unpacked whole.
  bool Parse(std::shared_ptr<std::string> decoded, bool complete);
  const Section* Find(std::string_view section) const;
  void Clear();
  static void Fit(Section& section);

  std::shared_ptr<const std::string> mText;               // the decoded file
  std::vector<std::string> mNames;                        // section lines in order
  std::unordered_map<std::string, std::size_t> mNumbers;  // name -> first section's number-1
  std::vector<Section> mSections;                         // by number - 1
  bool mComplete = false;
};

}  // namespace ferrow::protocol

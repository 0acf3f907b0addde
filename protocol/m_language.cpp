#include "protocol/m_language.h"

#include <algorithm>
#include <fstream>

#include "platform/fs.h"
#include "protocol/packet_codec.h"

namespace ferrow::protocol {
namespace {

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The number of CR LF line ends of a text.
std::size_t LineCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string_view::npos;
       at = text.find("\r\n", at + 2)) {
    ++count;
  }
  return count + 1;
}

}  // namespace

// A section's tables lose the room reserved for lines that turned out to be elsewhere.
void mLanguage::Fit(Section& section) {
  if (section.keys.capacity() > section.keys.size() + section.keys.size() / 8 + 16) {
    section.keys.shrink_to_fit();
    section.values.shrink_to_fit();
  }
  section.index.Fit();
}

void mLanguage::Clear() {
  mText.reset();
  mNames.clear();
  mNumbers.clear();
  mSections.clear();
  mComplete = false;
}

bool mLanguage::InputLanguage(const std::string& path) {
  Clear();
  // The packed bytes are inflated as they are read, never held whole.
  std::ifstream in(platform::NativePath(path), std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size <= 0 || size > kMaxPackedFileBytes) return false;
  std::uint8_t header[8] = {};
  in.seekg(0);
  in.read(reinterpret_cast<char*>(header), std::min<std::streamoff>(size, sizeof header));
  if (!in) return false;
  const auto length = PacketLength(header, static_cast<std::size_t>(size));
  if (PacketCapacity(length) > kMaxUnpackedTextBytes) return false;
  auto decoded = std::make_shared<std::string>();
  const bool complete = UnpackTextFrom(in, size, kMaxUnpackedTextBytes, *decoded);
  if (in.bad()) return false;
  return Parse(std::move(decoded), complete);
}

bool mLanguage::InputBytes(std::vector<std::uint8_t> bytes) {
  Clear();
  if (PacketCapacity(PacketLength(bytes)) > kMaxUnpackedTextBytes) return false;
  auto decoded = std::make_shared<std::string>();
  const bool complete = UnpackText(bytes, kMaxUnpackedTextBytes, *decoded);
  Bytes().swap(bytes);
  return Parse(std::move(decoded), complete);
}

bool mLanguage::Parse(std::shared_ptr<std::string> decoded, bool complete) {
  // Whatever the unpacking leaves is parsed, as a damaged file gives less; only a complete
  // one may decide what is deleted (Complete).
  mComplete = complete;
  if (static_cast<std::int64_t>(decoded->size()) >= kMaxUnpackedTextBytes) {
    Clear();
    return false;
  }
  mText = std::move(decoded);
  const std::string_view text = *mText;

  Section* current = nullptr;  // entries before the first section line go nowhere
  std::size_t kept = 0;        // section and entry lines
  std::size_t start = 0;
  while (start <= text.size() && kept <= kMaxEntryLines) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 2;

    if (!line.empty() && line.front() == '[') {
      if (line.back() != ']' || line.size() < 2) continue;
      ++kept;
      std::string name(line.substr(1, line.size() - 2));
      mNumbers.try_emplace(name, mSections.size());
      mNames.push_back(std::move(name));
      if (current != nullptr) Fit(*current);
      mSections.emplace_back();
      current = &mSections.back();
      if (mSections.size() == 1) {
        // The first section gets room for every line to come: an index opens with its long
        // FILELIST, whose tables and key index then neither grow nor keep spare room (Fit
        // gives back what the section did not use).
        const std::size_t rest =
            std::min(LineCount(text.substr(std::min(start, text.size()))), kMaxEntryLines);
        current->keys.reserve(rest);
        current->values.reserve(rest);
        current->index.Reserve(rest);
      }
      continue;
    }
    if (TrimSpaces(line).size() <= 2 || current == nullptr) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::size_t position = current->keys.size();
    const auto key_at = [current](std::size_t at) { return current->keys[at]; };
    if (current->index.Insert(key, PositionIndex::Hash(key), position, key_at) != position) {
      continue;  // the first of two equal keys wins
    }
    current->keys.push_back(key);
    current->values.push_back(line.substr(eq + 1));
    ++kept;
  }
  if (current != nullptr) Fit(*current);
  if (kept <= kMaxEntryLines) return true;
  Clear();
  return false;
}

const mLanguage::Section* mLanguage::Find(std::string_view section) const {
  const auto it = mNumbers.find(std::string(section));
  return it == mNumbers.end() ? nullptr : &mSections[it->second];
}

std::string mLanguage::GetLang(std::string_view section, std::string_view key) const {
  const Section* found = Find(section);
  if (found == nullptr) return {};
  const std::size_t at = found->index.Find(key, PositionIndex::Hash(key),
                                           [found](std::size_t k) { return found->keys[k]; });
  return at == PositionIndex::kNone ? std::string() : std::string(found->values[at]);
}

const std::vector<std::string_view>* mLanguage::Values(std::string_view section) const {
  const Section* found = Find(section);
  return found == nullptr ? nullptr : &found->values;
}

const std::vector<std::string_view>* mLanguage::Keys(std::string_view section) const {
  const Section* found = Find(section);
  return found == nullptr ? nullptr : &found->keys;
}

std::optional<std::vector<std::string>> mLanguage::GetAllLang(std::string_view section) const {
  const Section* found = Find(section);
  if (found == nullptr) return std::nullopt;
  return std::vector<std::string>(found->values.begin(), found->values.end());
}

std::optional<std::vector<std::string>> mLanguage::GetSmallNameList(
    std::string_view section) const {
  const Section* found = Find(section);
  if (found == nullptr) return std::nullopt;
  return std::vector<std::string>(found->keys.begin(), found->keys.end());
}

std::int32_t mLanguage::GetBigNu() const {
  return static_cast<std::int32_t>(mSections.size());
}

std::int32_t mLanguage::GetSmallNu(std::string_view section) const {
  const Section* found = Find(section);
  return found == nullptr ? 0 : static_cast<std::int32_t>(found->values.size());
}

std::vector<std::string> mLanguage::GetBigNameList() const {
  return mNames;
}

}  // namespace ferrow::protocol

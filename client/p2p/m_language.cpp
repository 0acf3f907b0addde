/*
 * Parses a packed language file into named sections of key=value entries that callers look up by
 * section name and key. InputLanguage reads the file under a size cap and passes the bytes to
 * InputBytes. InputBytes unpacks them, decodes them into one shared text and splits that text on
 * CRLF. Keys and values are views into that text, so mText must live as long as the sections. Each
 * input call first empties all state, and a parse over the line cap leaves the object empty. The
 * getters only read and return copies.
 */
#include "client/p2p/m_language.h"

#include <fstream>

#include "client/link/packet_codec.h"
#include "platform/fs.h"

namespace ferrow::client {
namespace {

bool LoadFile(const std::string& path, Bytes& bytes) {
  // Opening at the end makes tellg give the size; empty files and files above kMaxPackedFileBytes
  // fail before anything is allocated.
  std::ifstream in(platform::NativePath(path), std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size <= 0 || size > kMaxPackedFileBytes) return false;
  bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

bool mLanguage::InputLanguage(const std::string& path) {
  // Cleared before the read, so a file that cannot be opened leaves the object empty rather than
  // holding the previous language.
  mText.reset();
  mNames.clear();
  mNumbers.clear();
  mSections.clear();
  mComplete = false;
  Bytes bytes;
  if (!LoadFile(path, bytes)) return false;
  return InputBytes(std::move(bytes));
}

bool mLanguage::InputBytes(std::vector<std::uint8_t> bytes) {
  mText.reset();
  mNames.clear();
  mNumbers.clear();
  mSections.clear();
  mComplete = false;
  // The capacity reported for the packet's length is checked against the text cap before anything
  // is unpacked.
  if (PacketCapacity(PacketLength(bytes)) > kMaxUnpackedTextBytes) return false;
  // Whatever the unpacking leaves is decoded, as a damaged file gives less; only a complete
  // one may decide what is deleted (Complete).
  mComplete = UncompressPacket(bytes, kMaxUnpackedTextBytes);
  if (static_cast<std::int64_t>(bytes.size()) > kMaxUnpackedTextBytes) return false;
  mText = std::make_shared<const std::string>(UTF8Decode(bytes));
  // Swapping with an empty vector frees the unpacked bytes now that mText holds the decoded copy.
  Bytes().swap(bytes);
  const std::string_view text = *mText;

  Section* current = nullptr;  // entries before the first section line go nowhere
  std::size_t kept = 0;        // section and entry lines
  std::size_t start = 0;
  // A text ending in CRLF yields a final empty line. For "[A]\r\nk=v" (8 bytes) the lines are
  // "[A]" and "k=v", after which start is 10 and the loop ends. Going past kMaxEntryLines also
  // stops the loop.
  while (start <= text.size() && kept <= kMaxEntryLines) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 2;

    if (!line.empty() && line.front() == '[') {
      // A line that starts with "[" but does not end with "]" starts no section, so the entries
      // after it stay in the previous section.
      if (line.back() != ']' || line.size() < 2) continue;
      ++kept;
      std::string name(line.substr(1, line.size() - 2));
      // try_emplace keeps the first number for a repeated name, so Find returns the first section
      // of that name, while mNames and GetBigNu count every one.
      mNumbers.try_emplace(name, mSections.size());
      mNames.push_back(std::move(name));
      mSections.emplace_back();
      current = &mSections.back();
      continue;
    }
    // Only the length test uses the trimmed line: "a=" is skipped and "a=b" is kept. Key and value
    // are cut from the untrimmed line, so surrounding spaces stay part of them.
    if (TrimSpaces(line).size() <= 2 || current == nullptr) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    if (!current->index.try_emplace(key, current->values.size()).second) {
      continue;  // the first of two equal keys wins
    }
    current->keys.push_back(key);
    // The value is everything after the first "=": "k=a=b" gives key "k" and value "a=b".
    current->values.push_back(line.substr(eq + 1));
    ++kept;
  }
  // More than kMaxEntryLines section and entry lines rejects the whole text and empties the
  // object.
  if (kept <= kMaxEntryLines) return true;
  mText.reset();
  mNames.clear();
  mNumbers.clear();
  mSections.clear();
  mComplete = false;
  return false;
}

const mLanguage::Section* mLanguage::Find(std::string_view section) const {
  // mNumbers is keyed by std::string, so the view is copied for the lookup.
  const auto it = mNumbers.find(std::string(section));
  return it == mNumbers.end() ? nullptr : &mSections[it->second];
}

std::string mLanguage::GetLang(std::string_view section, std::string_view key) const {
  const Section* found = Find(section);
  if (found == nullptr) return {};
  const auto it = found->index.find(key);
  // A missing section and a missing key both give an empty text, the same as a key whose value is
  // empty.
  return it == found->index.end() ? std::string() : std::string(found->values[it->second]);
}

std::optional<std::vector<std::string>> mLanguage::GetAllLang(std::string_view section) const {
  const Section* found = Find(section);
  // nullopt separates a missing section from an existing section with no entries.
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

}  // namespace ferrow::client

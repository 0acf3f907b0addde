// The sectioned text parser given any file: every section answers consistently through
// GetAllLang, GetSmallNameList, GetSmallNu and GetLang, and no value spans a line end.
// The first input byte chooses whether the rest is packed first (a well-formed file of that
// text) or read as the file's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/m_language.h"
#include "protocol/packet_codec.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ferrow::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool pack = (data[0] & 1) == 0;
  Bytes bytes(data + 1, data + size);
  if (pack) {
    bytes = UTF8Encode(std::string(bytes.begin(), bytes.end()));
    FUZZ_EXPECT(CompressPacket(bytes), "a small text was not packed");
  }
  mLanguage language;
  const bool read = language.InputBytes(bytes);
  if (pack) FUZZ_EXPECT(read && language.Complete(), "a packed text did not read completely");
  if (!read) {
    FUZZ_EXPECT(language.GetBigNu() == 0, "a refused file left sections");
    return 0;
  }

  const auto names = language.GetBigNameList();
  FUZZ_EXPECT(static_cast<std::int32_t>(names.size()) == language.GetBigNu(),
              "section count and names differ");
  for (const std::string& name : names) {
    const auto values = language.GetAllLang(name);
    const auto keys = language.GetSmallNameList(name);
    FUZZ_EXPECT(values && keys, "a listed section is missing");
    FUZZ_EXPECT(values->size() == keys->size(), "keys and values differ in number");
    FUZZ_EXPECT(static_cast<std::int32_t>(keys->size()) == language.GetSmallNu(name),
                "GetSmallNu differs from the key list");
    for (std::size_t i = 0; i < keys->size(); ++i) {
      FUZZ_EXPECT((*keys)[i].find('=') == std::string::npos, "a key holds \"=\"");
      FUZZ_EXPECT((*values)[i].find("\r\n") == std::string::npos, "a value spans lines");
      FUZZ_EXPECT(language.GetLang(name, (*keys)[i]) == (*values)[i],
                  "GetLang differs from GetAllLang");
    }
  }
  return 0;
}

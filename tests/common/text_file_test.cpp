// The bytes of a text file become the program's text in one place: a byte-order mark
// decides, the caller's choice applies without one, and a text that is not well-formed is
// refused whole.
#include "common/text_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/text.h"

namespace ferrow {
namespace {

using namespace std::string_literals;

TEST(TextFile, DecodesByTheMarkOrAsAsked) {
  struct Case {
    const char* name;
    std::string bytes;
    TextEncoding unmarked;
    std::optional<std::string> text;  // nothing: refused
    TextEncoding read_as;
  };
  const auto K = TextEncoding::kAnsi;
  const auto U8 = TextEncoding::kUtf8;
  const auto LE = TextEncoding::kUtf16Le;
  const auto BE = TextEncoding::kUtf16Be;
  const auto UA = TextEncoding::kUtf8OrAnsi;
  // "游戏\r\n" in each form.
  const std::string game = "\u6E38\u620F\r\n";
  const std::vector<Case> cases = {
      {"UTF-8 mark", "\xEF\xBB\xBF" + game, K, game, U8},
      {"UTF-16LE mark", "\xFF\xFE\x38\x6E\x0F\x62\r\0\n\0"s, K, game, LE},
      {"UTF-16BE mark", "\xFE\xFF\x6E\x38\x62\x0F\0\r\0\n"s, K, game, BE},
      {"the mark wins over the caller",
       "\xFF\xFE"
       "a\0"s,
       U8, "a", LE},
      {"a pair of surrogates", "\xFF\xFE\x3C\xD8\xAE\xDF"s, K, "\U0001F3AE", LE},
      {"a mark alone", "\xFF\xFE", K, "", LE},
      {"nothing at all", "", U8, "", U8},
      {"unmarked, read as UTF-8", game, U8, game, U8},
      {"unmarked, read as UTF-16LE", "a\0b\0"s, LE, "ab", LE},
      {"unmarked ASCII in the ANSI code page", "[LIST]\r\n", K, "[LIST]\r\n", K},
      {"a mark only at the start", "a\xEF\xBB\xBF", U8, "a\uFEFF", U8},
      {"unmarked well-formed UTF-8, UTF-8 or ANSI", game, UA, game, U8},
      {"unmarked ASCII, UTF-8 or ANSI", "Save\\*.*\r\n", UA, "Save\\*.*\r\n", U8},
      {"a mark decides before UTF-8 or ANSI", "\xFE\xFF\0a"s, UA, "a", BE},
      // Refused whole.
      {"UTF-16 of an odd byte count",
       "\xFF\xFE"
       "a\0b"s,
       K, std::nullopt, LE},
      {"a lone high surrogate",
       "\xFF\xFE\x3C\xD8"
       "a\0"s,
       K, std::nullopt, LE},
      {"a lone low surrogate", "\xFE\xFF\xDF\xAE"s, K, std::nullopt, BE},
      {"a high surrogate at the end",
       "\xFF\xFE"
       "a\0\x3C\xD8"s,
       K, std::nullopt, LE},
      {"a NUL in UTF-16",
       "\xFF\xFE"
       "a\0\0\0"s,
       K, std::nullopt, LE},
      {"a NUL in UTF-8",
       "\xEF\xBB\xBF"
       "a\0b"s,
       K, std::nullopt, U8},
      {"invalid UTF-8 after the mark", "\xEF\xBB\xBF\xFF", K, std::nullopt, U8},
      {"overlong UTF-8", "\xC0\xAF", U8, std::nullopt, U8},
      {"an encoded surrogate", "\xED\xA0\x80", U8, std::nullopt, U8},
      {"UTF-16LE read with the UTF-8 mark's rules", "\xEF\xBB\xBF\xFF\xFE", K, std::nullopt, U8},
  };
  for (const Case& c : cases) {
    const DecodedText decoded = DecodeTextFile(c.bytes, c.unmarked);
    EXPECT_EQ(decoded.text, c.text) << c.name;
    EXPECT_EQ(decoded.encoding, c.read_as) << c.name;
    EXPECT_EQ(decoded.reason.empty(), c.text.has_value()) << c.name << ": " << decoded.reason;
  }
}

// Without a mark, bytes that are no UTF-8 (here "游戏" in code page 936) are the ANSI code
// page's: taken where it holds them, refused whole where it does not (UTF-8 on Linux).
TEST(TextFile, UnmarkedBytesThatAreNoUtf8AreReadInTheAnsiCodePage) {
  const std::string bytes = "\xD3\xCE\xCF\xB7\r\n";
  const DecodedText decoded = DecodeTextFile(bytes, TextEncoding::kUtf8OrAnsi);
  EXPECT_EQ(decoded.encoding, TextEncoding::kAnsi);
  EXPECT_EQ(decoded.text, platform::FromAnsiExact(bytes));
  EXPECT_EQ(decoded.text.has_value(), platform::kWindows);
}

TEST(TextFile, Utf16LeBytesDecodeToTheSameText) {
  const std::string text = "[LIST]\r\n1=\u6E38\u620F|a|b|c|E:\\\u6E38\u620F\\\U0001F3AE\r\n";
  const std::string bytes = Utf16LeFileBytes(text);
  EXPECT_EQ(bytes.substr(0, 4), "\xFF\xFE[\0"s);
  EXPECT_EQ(DecodeTextFile(bytes, TextEncoding::kUtf8).text, text);
}

}  // namespace
}  // namespace ferrow

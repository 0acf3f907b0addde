// Conversions to code pages never turn a character into a look-alike: an exact conversion
// refuses what the code page cannot hold character for character. The code pages are given
// as arguments, so that the table runs under Wine whatever its own ANSI code page; natively
// the same table runs through iconv.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/config.h"

namespace ferrow::platform {
namespace {

// "E:\Games\X＼..＼＼＼？＼C：＼Windows\System32": with best fit, on 1250/1251/1252/1258, a
// device path of the system folder.
constexpr char kDevicePathLookAlike[] =
    "E:\\Games\\X\uFF3C..\uFF3C\uFF3C\uFF3C\uFF1F\uFF3CC\uFF1A\uFF3CWindows\\System32";
// "Ｓｙｓｔｅｍ３２" in full-width letters and digits.
constexpr char kFullWidthSystem32[] = "\uFF33\uFF59\uFF53\uFF54\uFF45\uFF4D\uFF13\uFF12";

TEST(ExactCodePage, LookAlikesAreRefusedNeverBestFitted) {
  struct Case {
    unsigned code_page;
    const char* text;
    std::optional<std::string> bytes;  // nothing: refused
  };
  const std::vector<Case> cases = {
      // Western: every full-width look-alike of a path character, and full-width letters.
      {1252, "\uFF3C", std::nullopt},  // ＼
      {1252, "\uFF1F", std::nullopt},  // ？
      {1252, "\uFF1A", std::nullopt},  // ：
      {1252, "\uFF0F", std::nullopt},  // ／
      {1252, "\uFF0A", std::nullopt},  // ＊
      {1252, "\uFF1C", std::nullopt},  // ＜
      {1252, "\uFF1E", std::nullopt},  // ＞
      {1252, "\uFF5C", std::nullopt},  // ｜
      {1252, "\uFF02", std::nullopt},  // ＂
      {1252, kFullWidthSystem32, std::nullopt},
      {1252, kDevicePathLookAlike, std::nullopt},
      {1252, "\u20A9", std::nullopt},        // ₩
      {1252, "\u6E38\u620F", std::nullopt},  // 游戏
      {1252, "E:\\Games\\Caf\u00E9 \u00A5", "E:\\Games\\Caf\xE9 \xA5"},
      {1250, kDevicePathLookAlike, std::nullopt},
      {1251, kDevicePathLookAlike, std::nullopt},
      {1258, kDevicePathLookAlike, std::nullopt},
      {1251, "\u0418\u0433\u0440\u044B", "\xC8\xE3\xF0\xFB"},  // Игры
      // Japanese: the yen sign is no backslash; full-width forms are characters of their own
      // (two bytes, read back as the same character), and a trail byte may be 0x5C.
      {932, "\u00A5", std::nullopt},
      {932, "\uFF3C", "\x81\x5F"},
      {932, "\uFF1F", "\x81\x48"},
      {932, "\u8868", "\x95\x5C"},  // 表
      // Korean: the won sign is no backslash.
      {949, "\u20A9", std::nullopt},
      // UTF-8 holds everything; text that is not well-formed is refused everywhere.
      {65001, kDevicePathLookAlike, kDevicePathLookAlike},
      {65001, "\xC0\xAF", std::nullopt},
      {1252, "a\xFF", std::nullopt},
      {1252, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToCodePageExact(c.text, c.code_page), c.bytes) << c.code_page << ": " << c.text;
    if (c.bytes) {
      EXPECT_EQ(FromCodePageExact(*c.bytes, c.code_page), std::string(c.text))
          << c.code_page << ": " << c.text;
    }
  }
}

// The lossy form writes '?' for what the code page lacks, never the look-alike.
TEST(ExactCodePage, LossyFormWritesAQuestionMark) {
  EXPECT_EQ(ToCodePage("a\uFF3Cb", 1252), "a?b");
  EXPECT_EQ(ToCodePage("\u00A5", 932), "?");
}

TEST(ExactCodePage, BytesThatAreNoTextAreRefused) {
  struct Case {
    unsigned code_page;
    const char* bytes;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {932, "\x81", std::nullopt},  // a lead byte without its trail byte
      {932, "\x81\x5F", "\uFF3C"},
      {65001, "\xED\xA0\x80", std::nullopt},  // a surrogate
      {65001, "\xF0\x9F\x8E\xAE", "\U0001F3AE"},
      {1252, "\xE9", "\u00E9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromCodePageExact(c.bytes, c.code_page), c.text) << c.code_page;
  }
}

// The system's ANSI code page, whichever it is (UTF-8 on Linux; under Wine 1252, and 932 in
// the second run of these tests): a look-alike either converts to bytes that read back as
// the same character, or is refused, and the lossy form then writes '?'.
TEST(ExactCodePage, SystemAnsiCodePageNeverGivesALookAlike) {
  const std::vector<std::string> look_alikes = {"\uFF3C", "\uFF1F", "\uFF1A", "\uFF0F", "\uFF0A",
                                                "\uFF1C", "\uFF1E", "\uFF5C", "\uFF02", "\uFF33",
                                                "\uFF13", "\u00A5", "\u20A9"};
  int refused = 0;
  for (const std::string& text : look_alikes) {
    const std::optional<std::string> bytes = ToAnsiExact(text);
    if (bytes) {
      EXPECT_EQ(FromAnsiExact(*bytes), text);
      EXPECT_EQ(ToAnsi(text), *bytes);
    } else {
      ++refused;
      EXPECT_EQ(ToAnsi(text), "?") << text;
    }
  }
  // Only UTF-8 holds them all; any other code page lacks some of them.
  EXPECT_EQ(refused == 0, ToAnsiExact("\u6E38\u00A5\u20A9\u0418").has_value());
  if (!kWindows) {
    EXPECT_EQ(ToAnsiExact(kDevicePathLookAlike), std::string(kDevicePathLookAlike));
    EXPECT_EQ(ToAnsiExact("a\xFF"), std::nullopt);
  }
  EXPECT_EQ(FromAnsiExact("E:\\Games"), std::string("E:\\Games"));
}

}  // namespace
}  // namespace ferrow::platform

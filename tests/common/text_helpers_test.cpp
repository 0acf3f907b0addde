/*
 * Pins down the text helpers by example. Fields are counted from 1 on a separator, and a missing
 * field is empty. Text is cut at its first NUL. A leading number is read from text, rounded half
 * to even, and refused with a Failure once it leaves the int32 or int16 range. Numbers format with
 * two decimals, and splitting keeps empty pieces.
 */
#include "common/text_helpers.h"

#include <gtest/gtest.h>

#include "common/failure.h"

namespace ferrow {
namespace {

// Positions start at 1. A position past the last field, an empty field between separators, and
// field 1 of empty text all give an empty string. Text without a separator is field 1 whole.
TEST(GetField, FieldsByPosition) {
  struct Case {
    const char* text;
    int n;
    const char* expected;
  } const cases[] = {
      {"a|b|c|d|e", 5, "e"}, {"a|b|c|d|e", 6, ""}, {"a|b", 3, ""},     {"abc", 1, "abc"},
      {"a||c", 2, ""},       {"a||c", 3, "c"},     {"a||c", 4, ""},    {"", 1, ""},
      {"a|b|", 2, "b"},      {"a|b|", 3, ""},      {"downlist", 1, "downlist"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetField(c.text, c.n, '|'), c.expected) << c.text << " field " << c.n;
  }
}

TEST(CutAtNul, CutsAtTheFirstNul) {
  EXPECT_EQ(CutAtNul(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(CutAtNul("abc"), "abc");
}

// Leading blanks are skipped and an exponent is read, but reading stops at the first character
// that cannot continue the number: "7e" gives 7, "0x10" gives 0.
TEST(Numbers, LeadingNumberRoundedHalfToEven) {
  struct Case {
    const char* text;
    std::int32_t expected;
  } const cases[] = {
      {"12abc", 12}, {"abc", 0},   {"", 0},       {"  42", 42}, {"-5", -5},  {"2.5", 2},
      {"3.5", 4},    {"-2.5", -2}, {"1e3", 1000}, {"7e", 7},    {"0x10", 0}, {".5", 0},
      {"11442", 11442},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToInt32(c.text), c.expected) << c.text;
}

TEST(Numbers, OutOfRangeIsOverflow) {
  EXPECT_THROW(TextToInt32("3000000000"), Failure);
  EXPECT_THROW(RoundToInt16(32768), Failure);
  EXPECT_EQ(RoundToInt16(32767), 32767);
  try {
    TextToInt32("1e20");
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Number(), 6);
  }
}

TEST(Numbers, FixedTwoDecimals) {
  EXPECT_EQ(FormatFixed2(375), "375.00");
  EXPECT_EQ(FormatFixed2(1234.567), "1234.57");
  EXPECT_EQ(FormatFixed2(0), "0.00");
  EXPECT_DOUBLE_EQ(DecimalTextValue("12.50"), 12.5);
}

TEST(SplitText, KeepsEmptyPieces) {
  EXPECT_EQ(SplitText("a\r\nb\r\n", "\r\n"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(SplitText("", "|"), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace ferrow

#include "protocol/m_language.h"

#include <gtest/gtest.h>

#include "platform/file_ops.h"
#include "protocol/packet_codec.h"
#include "tests/support/sandbox.h"

namespace ferrow::protocol {
namespace {

mLanguage Parse(const std::string& text) {
  Bytes bytes = UTF8Encode(text);
  EXPECT_TRUE(CompressPacket(bytes));
  mLanguage parser;
  parser.InputBytes(bytes);
  return parser;
}

TEST(SectionedText, LookupsBySectionAndKey) {
  const mLanguage p = Parse("[A]\r\nk=v\r\n[B]\r\nk=w\r\n");
  EXPECT_EQ(p.GetLang("A", "k"), "v");
  EXPECT_EQ(p.GetLang("B", "k"), "w");
  EXPECT_EQ(p.GetLang("a", "k"), "");  // exact case
  EXPECT_EQ(p.GetBigNu(), 2);
  EXPECT_EQ(p.GetBigNameList(), (std::vector<std::string>{"A", "B"}));
}

TEST(SectionedText, EntryLineRules) {
  const mLanguage p =
      Parse("top=ignored\r\n[A]\r\nx=\r\n=y\r\nab=\r\n a=b \r\nnoequals\r\n[bad\r\n");
  EXPECT_EQ(p.GetSmallNameList("A"), (std::vector<std::string>{"ab", " a"}));
  EXPECT_EQ(p.GetLang("A", " a"), "b ");
  EXPECT_EQ(p.GetLang("A", "ab"), "");
  EXPECT_EQ(p.GetSmallNu("A"), 2);
}

TEST(SectionedText, FirstKeyAndFirstSectionWin) {
  const mLanguage p = Parse("[A]\r\nk=1\r\nk=2\r\n[A]\r\nj=2\r\n");
  EXPECT_EQ(p.GetLang("A", "k"), "1");
  EXPECT_EQ(p.GetSmallNameList("A"), std::vector<std::string>{"k"});
  EXPECT_EQ(p.GetAllLang("A"), std::vector<std::string>{"1"});
  EXPECT_FALSE(p.GetAllLang("Z").has_value());
  EXPECT_FALSE(p.GetSmallNameList("Z").has_value());
}

TEST(SectionedText, UnreadableFileEmptiesTheInstance) {
  testing::Sandbox box;
  mLanguage p = Parse("[A]\r\nk=v\r\n");
  EXPECT_FALSE(p.InputLanguage(box.PathOf("missing.idx")));
  EXPECT_EQ(p.GetLang("A", "k"), "");
  box.WriteFile("empty.idx", "");
  EXPECT_FALSE(p.InputLanguage(box.PathOf("empty.idx")));
  box.WriteFile("junk.idx", "\x01\x02\x03");
  EXPECT_TRUE(p.InputLanguage(box.PathOf("junk.idx")));  // read, but holds nothing
  EXPECT_EQ(p.GetBigNu(), 0);
}

TEST(SectionedText, ReadsAPackedFile) {
  testing::Sandbox box;
  Bytes bytes = UTF8Encode("[FILELIST]\r\n0=a\\b.dat|10|1*2|t\r\n");
  ASSERT_TRUE(CompressPacket(bytes));
  box.WriteFile("1.idx", std::string(bytes.begin(), bytes.end()));
  mLanguage p;
  ASSERT_TRUE(p.InputLanguage(box.PathOf("1.idx")));
  EXPECT_EQ(p.GetLang("FILELIST", "0"), "a\\b.dat|10|1*2|t");
}

// A file over the reader's limits is refused whole, as if unreadable: nothing of it is
// kept, so that no caller acts on a part of it.
TEST(SectionedText, FilesOverTheLimitsAreRefusedWhole) {
  testing::Sandbox box;
  mLanguage p = Parse("[A]\r\nk=v\r\n");
  // A packed file larger than any index: refused by its size, before it is read.
  box.WriteFile("huge.idx", "");
  platform::SetFileLengthTo(box.PathOf("huge.idx"),
                            static_cast<std::uint64_t>(kMaxPackedFileBytes) + 1);
  EXPECT_FALSE(p.InputLanguage(box.PathOf("huge.idx")));
  EXPECT_EQ(p.GetBigNu(), 0);

  // A packet that claims more text than the limit: refused before anything is inflated.
  Bytes claims = UTF8Encode("[A]\r\nk=v\r\n");
  ASSERT_TRUE(CompressPacket(claims));
  const auto length = static_cast<std::uint32_t>(kMaxUnpackedTextBytes);
  for (int i = 0; i < 4; ++i) claims[i] = static_cast<std::uint8_t>(length >> (8 * i));
  EXPECT_FALSE(p.InputBytes(claims));
  EXPECT_EQ(p.GetBigNu(), 0);

  // Exactly as many lines as the limit are read; one more, and nothing is kept.
  std::string text = "[A]\r\n";
  text.reserve(kMaxEntryLines * 12);
  for (std::size_t i = 1; i < kMaxEntryLines; ++i) text += std::to_string(i) + "=v\r\n";
  for (const bool over : {false, true}) {
    if (over) text += "last=v\r\n";
    Bytes bytes = UTF8Encode(text);
    ASSERT_TRUE(CompressPacket(bytes));
    EXPECT_EQ(p.InputBytes(bytes), !over);
    EXPECT_EQ(p.GetSmallNu("A"), over ? 0 : static_cast<std::int32_t>(kMaxEntryLines - 1));
  }
}

}  // namespace
}  // namespace ferrow::protocol

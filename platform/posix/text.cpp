/*
 * Converts text between UTF-8, UTF-16 and named code pages, and maps letter case one code point at
 * a time. Every conversion decodes with NextCodePoint and re-encodes with AppendUtf8, so malformed
 * UTF-8 comes out as U+FFFD. Case mapping goes through a lazily created UTF-8 C locale that is
 * shared by all callers. Code-page output goes through iconv, and characters the code page cannot
 * hold become '?'.
 */
#include "platform/text.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>

namespace ferrow::platform {
namespace {

// Decodes one code point; malformed input yields U+FFFD and advances by one byte.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  // The cast to unsigned char keeps the comparisons with 0x80 and above correct where char is
  // signed.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  int extra = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    // A sequence cut short by the end of the input or by a non-continuation byte advances only one
    // byte, so the following bytes are decoded on their own; for example, "\xE2A" yields U+FFFD
    // and then 'A'.
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += static_cast<std::size_t>(extra) + 1;
  // The whole sequence has already been consumed here, so an overlong form such as C0 80 (which
  // decodes to 0 with one extra byte) yields a single U+FFFD for both bytes.
  const bool overlong = (extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
                        (extra == 3 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

// Expects cp to be at most 0x10FFFF; for example, U+20AC gives E2, then 0x80|0x02 = 82, then
// 0x80|0x2C = AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

locale_t Utf8Locale() {
  // The static is initialised once, and the "C" locale is the fallback when C.UTF-8 cannot be
  // created.
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

template <typename Map>
std::string MapCase(std::string_view utf8, Map map) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = NextCodePoint(utf8, i);
    // A mapped code point may need a different number of bytes, so the output length can differ
    // from the input length.
    AppendUtf8(out, static_cast<char32_t>(map(static_cast<wint_t>(cp), Utf8Locale())));
  }
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Each input byte yields at most one UTF-16 unit, so the input size is enough to reserve.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = NextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      // For example, U+1F600 gives 0xF600; 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF =
      // 0x200 gives DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string ToAnsi(std::string_view utf8) { return std::string(utf8); }
// The round trip replaces malformed UTF-8 with U+FFFD.
std::string FromAnsi(std::string_view ansi) { return Utf16ToUtf8(Utf8ToUtf16(ansi)); }

std::string ToCodePage(std::string_view utf8, unsigned code_page) {
  if (code_page == 65001) return std::string(utf8);
  const std::string name = code_page == 936 ? "GBK" : "CP" + std::to_string(code_page);
  // If iconv_open rejects the derived name, the input is returned unchanged.
  iconv_t cd = iconv_open((name + "//TRANSLIT").c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string out;
  std::string in(utf8);
  char* src = in.data();
  std::size_t src_left = in.size();
  char buffer[256];
  while (src_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    const std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    // Bytes converted before an E2BIG stop are kept, and the loop continues with a fresh buffer.
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A character the code page cannot hold: write '?' and skip it.
      std::size_t i = static_cast<std::size_t>(src - in.data());
      // Steps over the whole unconvertible sequence, or one byte if it is malformed, so the loop
      // always advances; src_left is then reduced by the same count to stay in step with src.
      NextCodePoint(in, i);
      out += '?';
      src_left -= i - static_cast<std::size_t>(src - in.data());
      src = in.data() + i;
    }
  }
  iconv_close(cd);
  return out;
}

std::string UpperCase(std::string_view utf8) { return MapCase(utf8, towupper_l); }
std::string LowerCase(std::string_view utf8) { return MapCase(utf8, towlower_l); }

char DecimalSeparator() { return '.'; }

}  // namespace ferrow::platform

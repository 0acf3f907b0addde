/*
 * Turns raw file bytes into UTF-8 text and back. DecodeTextFile strips a byte-order mark, or
 * resolves kUtf8OrAnsi by testing for well-formed UTF-8, and hands the rest to Decode. Decode
 * checks UTF-8, rebuilds UTF-16 units in either byte order through FromUtf16, or converts exact
 * ANSI. Any failure leaves the text empty with a reason.
 */
#include "common/text_file.h"

#include "platform/text.h"

namespace ferrow {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// UTF-16 of either byte order; nothing for an odd byte count or a lone surrogate.
std::optional<std::string> FromUtf16(std::string_view bytes, bool little_endian,
                                     std::string& reason) {
  if (bytes.size() % 2 != 0) {
    reason = "UTF-16 text of an odd number of bytes";
    return std::nullopt;
  }
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    // Two bytes make one unit in the chosen order: 41 00 gives 0x0041 little-endian and 0x4100
    // big-endian.
    units[i] = static_cast<char16_t>(little_endian ? first | (second << 8) : (first << 8) | second);
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    // A high surrogate followed by a low one is a pair, and both units are skipped. Any other
    // surrogate, such as a lone DC00, is refused with its unit index.
    if (IsHighSurrogate(units[i]) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(units[i]) || IsLowSurrogate(units[i])) {
      reason = "UTF-16 text with a broken surrogate pair at unit " + std::to_string(i);
      return std::nullopt;
    }
  }
  return platform::Utf16ToUtf8(units);
}

std::optional<std::string> Decode(std::string_view bytes, TextEncoding encoding,
                                  std::string& reason) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      if (platform::IsUtf8(bytes)) return std::string(bytes);
      reason = "not well-formed UTF-8";
      return std::nullopt;
    case TextEncoding::kUtf16Le:
      return FromUtf16(bytes, true, reason);
    case TextEncoding::kUtf16Be:
      return FromUtf16(bytes, false, reason);
    case TextEncoding::kAnsi:
    // DecodeTextFile has already replaced kUtf8OrAnsi with kUtf8 or kAnsi, so both cases fall
    // through to the ANSI conversion below.
    case TextEncoding::kUtf8OrAnsi:  // decided by the caller before
      break;
  }
  std::optional<std::string> text = platform::FromAnsiExact(bytes);
  if (!text) reason = "bytes that are no text of the ANSI code page";
  return text;
}

}  // namespace

DecodedText DecodeTextFile(std::string_view bytes, TextEncoding unmarked) {
  DecodedText result;
  result.encoding = unmarked;
  // The marks are tested before the caller's choice, so a marked file ignores `unmarked`. The mark
  // bytes are removed before decoding.
  if (bytes.starts_with(kUtf8Mark)) {
    result.encoding = TextEncoding::kUtf8;
    bytes.remove_prefix(kUtf8Mark.size());
  } else if (bytes.starts_with(kUtf16LeMark)) {
    result.encoding = TextEncoding::kUtf16Le;
    bytes.remove_prefix(kUtf16LeMark.size());
  } else if (bytes.starts_with(kUtf16BeMark)) {
    result.encoding = TextEncoding::kUtf16Be;
    bytes.remove_prefix(kUtf16BeMark.size());
  } else if (unmarked == TextEncoding::kUtf8OrAnsi) {
    result.encoding = platform::IsUtf8(bytes) ? TextEncoding::kUtf8 : TextEncoding::kAnsi;
  }
  result.text = Decode(bytes, result.encoding, result.reason);
  // NUL is refused after decoding, so the rule holds in every encoding: the UTF-16LE bytes 00 00
  // decode but are still refused.
  if (result.text && result.text->find('\0') != std::string::npos) {
    result.text.reset();
    result.reason = "a NUL character in the text";
  }
  return result;
}

std::string Utf16LeFileBytes(std::string_view utf8) {
  std::string bytes(kUtf16LeMark);
  for (const char16_t unit : platform::Utf8ToUtf16(utf8)) {
    // Each unit is written low byte first, so U+00E9 becomes E9 00 after the FF FE mark.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

}  // namespace ferrow

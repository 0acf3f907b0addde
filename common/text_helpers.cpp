/*
 * Reads fields and numbers out of texts and writes numbers back to text. LeadingNumber is the one
 * parser. TextToInt32 and DecimalTextValue feed it, and the rounding helpers turn its double into
 * a checked integer. Decimal texts use the system's separator both ways, so DecimalTextValue reads
 * a FormatFixed2 text back to two places.
 */
#include "common/text_helpers.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/failure.h"
#include "platform/text.h"

namespace ferrow {

std::string GetField(std::string_view text, std::int32_t n, char delimiter) {
  return std::string(FieldOf(text, n, delimiter));
}

std::string_view FieldOf(std::string_view text, std::int32_t n, char delimiter) {
  if (n < 1) return {};
  std::size_t start = 0;
  // Skips n - 1 delimiters. For "a;b;c" and n = 3, start ends at 4; a text with only two fields
  // returns empty at the second find.
  for (std::int32_t field = 1; field < n; ++field) {
    const std::size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
  // With no later delimiter, find gives npos, and npos - start exceeds the rest; substr clamps it,
  // so the last field runs to the end of the text.
  return text.substr(start, text.find(delimiter, start) - start);
}

std::string CutAtNul(std::string_view text) {
  return std::string(text.substr(0, text.find('\0')));
}

std::vector<std::string> SplitText(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, end - start));
    start = end + separator.size();
  }
}

double LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
    ++i;
  }
  std::string number;
  // Blanks are skipped only before the sign, so " -3" reads -3 but "- 3" reads 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
  const auto digits = [&] {
    bool any = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      number += text[i++];
      any = true;
    }
    return any;
  };
  bool any = digits();
  if (i < text.size() && text[i] == '.') {
    number += text[i++];
    // A fraction alone counts, so ".5" reads 0.5, while "." or "-." has no digit and reads 0.
    any = digits() || any;
  }
  if (!any) return 0.0;
  // An exponent is taken only when a digit follows its optional sign, so "2e" and "2e+" read 2 and
  // "2e3" reads 2000.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::string exponent = "e";
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
    if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
      i = j;
      number += exponent;
      digits();
    }
  }
  const double value = std::strtod(number.c_str(), nullptr);
  // An exponent too large for a double, as in "1e999", makes strtod give infinity, which is read
  // as 0.
  return std::isfinite(value) ? value : 0.0;
}

namespace {
template <typename Int>
Int RoundTo(double value) {
  const double rounded = std::nearbyint(value);  // the default mode rounds halves to even
  // NaN and infinities fail isfinite. The bounds are exact as doubles, and 2147483647.5 rounds to
  // the even 2147483648, which is refused before the cast, whose result would be undefined.
  if (!std::isfinite(rounded) || rounded < static_cast<double>(std::numeric_limits<Int>::min()) ||
      rounded > static_cast<double>(std::numeric_limits<Int>::max())) {
    Raise(kOverflow);
  }
  return static_cast<Int>(rounded);
}
}  // namespace

std::int32_t RoundToInt32(double value) {
  return RoundTo<std::int32_t>(value);
}
std::int16_t RoundToInt16(double value) {
  return RoundTo<std::int16_t>(value);
}

std::int32_t TextToInt32(std::string_view text) {
  return RoundToInt32(LeadingNumber(text));
}

std::string FormatFixed2(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string out = text;
  // A negative value that rounds to zero, such as -0.004, prints as "-0.00" and is written without
  // the sign.
  if (out == "-0.00") out = "0.00";
  const char separator = platform::DecimalSeparator();
  for (char& c : out) {
    if (c == '.') c = separator;
  }
  return out;
}

double DecimalTextValue(std::string_view text) {
  std::string normal(text);
  const char separator = platform::DecimalSeparator();
  for (char& c : normal) {
    // With a comma separator, "1,5" becomes "1.5" and reads 1.5.
    if (c == separator) c = '.';
  }
  return LeadingNumber(normal);
}

}  // namespace ferrow

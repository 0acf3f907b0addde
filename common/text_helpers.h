// Small text helpers shared by both programs: fields, NUL cuts, numbers read from and
// written to texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

// Field n (from 1) of a text whose fields are separated by `delimiter`; empty when the text
// has fewer fields. A missing final delimiter is implied.
std::string GetField(std::string_view text, std::int32_t n, char delimiter);
// The same as a view of `text`.
std::string_view FieldOf(std::string_view text, std::int32_t n, char delimiter);

// The text up to its first NUL character, or the whole text.
std::string CutAtNul(std::string_view text);

// Splits at every occurrence of `separator` (which must not be empty); n separators give
// n + 1 pieces, so an empty text gives one empty piece.
std::vector<std::string> SplitText(std::string_view text, std::string_view separator);

// The leading numeric part of a text (blanks skipped, an optional sign, digits, an optional
// fraction and exponent); 0 when there is none.
double LeadingNumber(std::string_view text);

// Rounds to the nearest integer, halves to even; a result outside the type is the failure
// 6 "Overflow".
std::int32_t RoundToInt32(double value);
std::int16_t RoundToInt16(double value);

// A text's number as the programs read it: RoundToInt32(LeadingNumber(text)).
std::int32_t TextToInt32(std::string_view text);

// A number with exactly two decimals ("0.00"), with the system's decimal separator.
std::string FormatFixed2(double value);

// A value read back from a decimal text written with the system's decimal separator.
double DecimalTextValue(std::string_view text);

}  // namespace ferrow

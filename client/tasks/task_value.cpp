/*
 * Reads a task field value (empty, 64-bit integer, text or Boolean) as the type a caller asks for.
 * Texts become numbers only through NumberOfText, and both integer readers share AsInteger, which
 * range-checks stored integers and rounds numbers taken from texts or Booleans.
 */
#include "client/tasks/task_value.h"

#include <cmath>
#include <limits>

#include "common/failure.h"
#include "common/text_helpers.h"

namespace ferrow::client {
namespace {

// A text converts to a number only when it is one (blanks around it allowed).
double NumberOfText(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  // Empty or all-blank text holds no number, so "" and "   " both raise Type mismatch.
  if (begin == std::string::npos) Raise(kTypeMismatch);
  std::size_t end = text.find_last_not_of(" \t") + 1;
  const std::string body = text.substr(begin, end - begin);
  char* stop = nullptr;
  const double value = std::strtod(body.c_str(), &stop);
  // The whole trimmed body must be consumed and finite: " 12 " gives 12, "12abc" stops early and
  // "inf" parses but is not finite, so both raise.
  if (stop != body.c_str() + body.size() || !std::isfinite(value)) Raise(kTypeMismatch);
  return value;
}

template <typename Int>
Int AsInteger(const std::variant<std::monostate, std::int64_t, std::string, bool>& value) {
  double number = 0;
  if (const auto* n = std::get_if<std::int64_t>(&value)) {
    // A stored integer is range-checked before the cast: 70000 read as int16 raises Overflow.
    if (*n < std::numeric_limits<Int>::min() || *n > std::numeric_limits<Int>::max()) {
      Raise(kOverflow);
    }
    return static_cast<Int>(*n);
  } else if (const auto* t = std::get_if<std::string>(&value)) {
    number = NumberOfText(*t);
  } else if (const auto* b = std::get_if<bool>(&value)) {
    number = *b ? -1 : 0;  // true reads as -1, as the original Booleans do
  }
  // The empty value leaves number at 0; Int's size picks the rounding helper.
  return sizeof(Int) == 2 ? static_cast<Int>(RoundToInt16(number))
                          : static_cast<Int>(RoundToInt32(number));
}

}  // namespace

std::int32_t TaskValue::AsInt32() const {
  return AsInteger<std::int32_t>(value_);
}
std::int16_t TaskValue::AsInt16() const {
  return AsInteger<std::int16_t>(value_);
}

std::string TaskValue::AsText() const {
  if (const auto* n = std::get_if<std::int64_t>(&value_)) return std::to_string(*n);
  if (const auto* t = std::get_if<std::string>(&value_)) return *t;
  if (const auto* b = std::get_if<bool>(&value_)) return *b ? "True" : "False";
  return {};
}

bool TaskValue::AsBool() const {
  if (const auto* n = std::get_if<std::int64_t>(&value_)) return *n != 0;
  if (const auto* b = std::get_if<bool>(&value_)) return *b;
  if (const auto* t = std::get_if<std::string>(&value_)) {
    if (t->empty()) return false;
    std::string upper;
    for (const char c : *t) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "TRUE") return true;
    if (upper == "FALSE") return false;
    // Any other text must be a number: "2" reads true, "0" false, "yes" raises Type mismatch.
    return NumberOfText(*t) != 0;
  }
  return false;
}

}  // namespace ferrow::client

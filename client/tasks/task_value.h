// A field value of a task record as the task list hands it out: a number, a text, a Boolean,
// or the empty value (a position or a select code that does not exist). Every caller reads it
// as the type it needs; the empty value reads as 0, an empty text or false.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ferrow::client {

class TaskValue {
 public:
  TaskValue() = default;
  TaskValue(std::int64_t number) : value_(number) {}
  TaskValue(std::int32_t number) : value_(std::int64_t{number}) {}
  TaskValue(std::int16_t number) : value_(std::int64_t{number}) {}
  TaskValue(std::string text) : value_(std::move(text)) {}
  TaskValue(const char* text) : value_(std::string(text)) {}
  TaskValue(bool flag) : value_(flag) {}

  bool IsEmpty() const { return std::holds_alternative<std::monostate>(value_); }

  // Conversions; a text that is not a number, or a number beyond the type, is a Failure
  // (13 "Type mismatch", 6 "Overflow").
  std::int32_t AsInt32() const;
  std::int16_t AsInt16() const;
  std::string AsText() const;
  bool AsBool() const;

  bool operator==(const TaskValue&) const = default;

 private:
  std::variant<std::monostate, std::int64_t, std::string, bool> value_;
};

}  // namespace ferrow::client

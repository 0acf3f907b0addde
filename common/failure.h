// The failure that operations raise to their caller: a number, a source and a description,
// like a runtime error of the original programs. Handlers catch it (and any other
// exception) and turn it into an error-log record; no failure leaves an event handler.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ferrow {

// Numbers of the failures the programs raise themselves.
enum FailureNumber : std::int32_t {
  kInvalidCall = 5,      // "Invalid procedure call or argument"
  kOverflow = 6,         // "Overflow"
  kOutOfMemory = 7,      // "Out of memory"
  kOutOfRange = 9,       // "Subscript out of range"
  kTypeMismatch = 13,    // "Type mismatch"
  kFileNotFound = 53,    // "File not found"
  kDuplicateKey = 457,   // "This key is already associated with an element of this collection"
};

class Failure : public std::runtime_error {
 public:
  Failure(std::int32_t number, const std::string& description, std::string source = {})
      : std::runtime_error(description), number_(number), source_(std::move(source)) {}

  std::int32_t Number() const { return number_; }
  std::string Description() const { return what(); }
  const std::string& Source() const { return source_; }

 private:
  std::int32_t number_;
  std::string source_;
};

// Raises the failure with one of the numbers above and its standard text.
[[noreturn]] void Raise(FailureNumber number, std::string source = {});

struct FailureInfo {
  std::int32_t number;
  std::string description;
};

// Describes the exception being handled; call only inside a catch block. A Failure gives its
// own number and text, std::bad_alloc 7 "Out of memory", anything else 5 with its text.
FailureInfo CurrentFailure();

}  // namespace ferrow

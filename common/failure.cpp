/*
 * Raises Failures with their standard texts and, inside a catch block, maps the exception in
 * flight to a number and a description.
 */
#include "common/failure.h"

#include <new>

namespace ferrow {
namespace {

const char* StandardText(FailureNumber number) {
  switch (number) {
    case kInvalidCall: return "Invalid procedure call or argument";
    case kOverflow: return "Overflow";
    case kOutOfMemory: return "Out of memory";
    case kOutOfRange: return "Subscript out of range";
    case kTypeMismatch: return "Type mismatch";
    case kFileNotFound: return "File not found";
    case kDuplicateKey: return "This key is already associated with an element of this collection";
  }
  // A number outside the listed cases gets the generic application-defined text.
  return "Application-defined or object-defined error";
}

}  // namespace

void Raise(FailureNumber number, std::string source) {
  throw Failure(number, StandardText(number), std::move(source));
}

FailureInfo CurrentFailure() {
  try {
    // Rethrowing the exception in flight lets the clauses below classify it. Failure and
    // std::bad_alloc must be caught before std::exception, which they derive from.
    throw;
  } catch (const Failure& failure) {
    return {failure.Number(), failure.Description()};
  } catch (const std::bad_alloc&) {
    return {kOutOfMemory, StandardText(kOutOfMemory)};
  } catch (const std::exception& e) {
    return {kInvalidCall, e.what()};
  } catch (...) {
    return {kInvalidCall, StandardText(kInvalidCall)};
  }
}

}  // namespace ferrow

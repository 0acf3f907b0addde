// SHA-256 of byte streams, from the system's cryptographic library (OpenSSL's libcrypto on
// Linux, CNG's bcrypt on Windows). The package index uses it for its change tags and block
// hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ferrow::platform {

class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  // Adds bytes to the message.
  void Update(const void* data, std::size_t size);
  // The digest of everything added since construction or the last Finish, as 64 lower-case
  // hexadecimal digits; the object then starts a new message.
  std::string FinishHex();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrow::platform

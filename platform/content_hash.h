// SHA-256 of byte streams and HMAC-SHA256, from the system's cryptographic library
// (OpenSSL's libcrypto on Linux, CNG's bcrypt on Windows). The package index uses SHA-256 for
// its change tags and block hashes; the command channel signs its datagrams with HMAC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

inline constexpr std::size_t kHmacSha256Size = 32;
using HmacSha256Tag = std::array<std::uint8_t, kHmacSha256Size>;

// HMAC-SHA256 of `data` under `key` (RFC 2104). Throws std::bad_alloc when the system's
// library cannot be used.
HmacSha256Tag HmacSha256(std::string_view key, const void* data, std::size_t size);

}  // namespace ferrow::platform

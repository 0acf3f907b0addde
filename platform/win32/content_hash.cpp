/*
 * Computes SHA-256 digests and HMAC-SHA-256 tags with the Windows CNG (BCrypt) API. Sha256 keeps
 * an algorithm provider and a hash object open for its whole life. Update feeds data into the
 * hash, and FinishHex ends it, returns lowercase hex and opens a fresh hash, so one object can
 * digest several inputs in turn. HmacSha256 opens and closes its own HMAC provider on each call. A
 * provider or hash that cannot be created is reported by throwing std::bad_alloc.
 */
#include "platform/content_hash.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <bcrypt.h>

#include <new>

namespace ferrow::platform {

struct Sha256::Impl {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;

  // NTSTATUS success codes are non-negative, so >= 0 means the call succeeded.
  bool Begin() { return BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0; }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (BCryptOpenAlgorithmProvider(&impl_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
    throw std::bad_alloc();
  }
  if (!impl_->Begin()) {
    BCryptCloseAlgorithmProvider(impl_->algorithm, 0);
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() {
  if (impl_->hash) BCryptDestroyHash(impl_->hash);
  BCryptCloseAlgorithmProvider(impl_->algorithm, 0);
}

void Sha256::Update(const void* data, std::size_t size) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    // BCryptHashData takes a ULONG length, so the data goes in at most 0x40000000 bytes (1 GiB) at
    // a time: 3 GiB takes three calls.
    const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    BCryptHashData(impl_->hash, bytes, chunk, 0);
    bytes += chunk;
    size -= chunk;
  }
}

std::string Sha256::FinishHex() {
  unsigned char digest[32] = {};
  BCryptFinishHash(impl_->hash, digest, sizeof digest, 0);
  // A finished hash handle cannot take more data, so it is destroyed and a new one is begun for
  // the next digest.
  BCryptDestroyHash(impl_->hash);
  impl_->hash = nullptr;
  if (!impl_->Begin()) throw std::bad_alloc();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    // Each byte gives two digits, high nibble first: 0xa5 becomes "a5", so 32 bytes give 64
    // characters.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

HmacSha256Tag HmacSha256(std::string_view key, const void* data, std::size_t size) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                  BCRYPT_ALG_HANDLE_HMAC_FLAG) < 0) {
    throw std::bad_alloc();
  }
  HmacSha256Tag tag{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The key becomes the HMAC secret. The cast is there only because BCrypt takes non-const
  // pointers.
  auto* secret = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
  bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, secret, static_cast<ULONG>(key.size()),
                             0) >= 0;
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (ok && size > 0) {
    const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    ok = BCryptHashData(hash, bytes, chunk, 0) >= 0;
    bytes += chunk;
    size -= chunk;
  }
  ok = ok && BCryptFinishHash(hash, tag.data(), static_cast<ULONG>(tag.size()), 0) >= 0;
  // The hash and the provider are released on both the success and the failure path before any
  // throw.
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) throw std::bad_alloc();
  return tag;
}

}  // namespace ferrow::platform

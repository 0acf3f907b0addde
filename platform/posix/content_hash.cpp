/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, fed in pieces by Update and returned
 * as lowercase hex, plus a one-shot HMAC-SHA-256 tag; setup or tag failures surface as
 * std::bad_alloc.
 */
#include "platform/content_hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <new>

namespace ferrow::platform {

struct Sha256::Impl {
  EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->context = EVP_MD_CTX_new();
  if (impl_->context == nullptr || EVP_DigestInit_ex(impl_->context, EVP_sha256(), nullptr) != 1) {
    // EVP_MD_CTX_free does nothing with null, so this one call covers both a failed allocation and
    // a failed init.
    EVP_MD_CTX_free(impl_->context);
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(impl_->context);
}

void Sha256::Update(const void* data, std::size_t size) {
  EVP_DigestUpdate(impl_->context, data, size);
}

std::string Sha256::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(impl_->context, digest, &length);
  // Re-initialising after the final step lets the same object hash a new stream.
  EVP_DigestInit_ex(impl_->context, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble comes first: byte 0xa5 gives "a5".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

HmacSha256Tag HmacSha256(std::string_view key, const void* data, std::size_t size) {
  HmacSha256Tag tag{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           static_cast<const unsigned char*>(data), size, tag.data(), &length) == nullptr ||
      length != tag.size()) {
    throw std::bad_alloc();
  }
  return tag;
}

}  // namespace ferrow::platform

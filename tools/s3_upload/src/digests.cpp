/*
 * Computes digests with OpenSSL's one-shot calls and turns bytes into header text. Digests and
 * HMACs come back as raw bytes in a std::string, so they can key a further HMAC or go through
 * lowerHex() or base64(). A failed digest or HMAC throws std::runtime_error.
 */
#include "digests.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace vorlan::s3 {
namespace {

std::string digest(const EVP_MD* kind, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out, &size, kind, nullptr) != 1)
    throw std::runtime_error("digest failed");
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace

std::string md5(std::string_view data) { return digest(EVP_md5(), data); }
std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &size))
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string lowerHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes from 0x80 up from becoming negative table indexes.
  for (const unsigned char c : bytes) {
    text += kHex[c >> 4];
    text += kHex[c & 15];
  }
  return text;
}

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte: a 16-byte MD5 needs 25 bytes
  // and is cut back to 24 characters.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                   reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(size));
  return text;
}

}  // namespace vorlan::s3

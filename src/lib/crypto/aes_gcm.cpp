/*
 * Seals and opens messages with AES-256-GCM through OpenSSL's EVP interface. Both directions check
 * sizes, build a context with start, then run update and final. Sealing appends the tag after the
 * ciphertext; opening splits it off and has the library verify it before the plaintext is
 * accepted.
 */
#include "lib/crypto/aes_gcm.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace zz::crypto {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

unsigned char* bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

// OpenSSL takes lengths as int, so a message must leave room for the 16-byte tag below INT_MAX: a
// length of INT_MAX - 15 is refused.
Status checkSizes(std::string_view key, std::string_view nonce, std::size_t length) {
  if (key.size() != kAesKeySize) return fail(ErrorKind::invalid, "cipher: invalid key size");
  if (nonce.size() != kGcmNonceSize) return fail(ErrorKind::invalid, "cipher: invalid nonce size");
  if (length > INT_MAX - kGcmTagSize) return fail(ErrorKind::invalid, "cipher: message too large");
  return {};
}

Result<Ctx> start(std::string_view key, std::string_view nonce, bool encrypt) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail(ErrorKind::io, "cipher: out of memory");
  // The cipher is chosen first and the key and nonce are given in a second call, because the nonce
  // length must be set before the nonce itself.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce), encrypt) != 1)
    return fail(ErrorKind::io, "cipher: cannot initialise AES-256-GCM");
  return ctx;
}

}  // namespace

Result<std::string> gcmSeal(std::string_view key, std::string_view nonce,
                            std::string_view plaintext) {
  if (auto ok = checkSizes(key, nonce, plaintext.size()); !ok) return fail(ok.error());
  auto ctx = start(key, nonce, true);
  if (!ctx) return fail(ctx.error());
  // GCM adds no padding, so the ciphertext is as long as the plaintext; the buffer leaves the
  // tag's 16 bytes at the end.
  std::string out(plaintext.size() + kGcmTagSize, '\0');
  int n = 0, last = 0;
  if (EVP_EncryptUpdate(ctx->get(), bytes(out), &n, bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx->get(), bytes(out) + n, &last) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                          bytes(out) + n + last) != 1)
    return fail(ErrorKind::io, "cipher: encryption failed");
  out.resize(static_cast<std::size_t>(n + last) + kGcmTagSize);
  return out;
}

Result<std::string> gcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed) {
  if (auto ok = checkSizes(key, nonce, sealed.size()); !ok) return fail(ok.error());
  // A message shorter than the tag is reported like a forged one, with the same error kind and
  // text.
  if (sealed.size() < kGcmTagSize)
    return fail(ErrorKind::corrupt, "cipher: message authentication failed");
  auto ctx = start(key, nonce, false);
  if (!ctx) return fail(ctx.error());
  std::string_view body = sealed.substr(0, sealed.size() - kGcmTagSize);
  // The tag is copied because the control call takes a writable pointer.
  std::string tag(sealed.substr(body.size()));
  std::string out(body.size(), '\0');
  int n = 0, last = 0;
  if (EVP_DecryptUpdate(ctx->get(), bytes(out), &n, bytes(body), static_cast<int>(body.size())) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                          tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx->get(), bytes(out) + n, &last) != 1)
    return fail(ErrorKind::corrupt, "cipher: message authentication failed");
  out.resize(static_cast<std::size_t>(n) + static_cast<std::size_t>(last));
  return out;
}

}  // namespace zz::crypto

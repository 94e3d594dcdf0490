/*
 * Computes one-shot MD5 or SHA-256 digests with algorithms fetched once per process and a digest
 * context reused per thread.
 */
#include "lib/crypto/digest.h"

#include <openssl/evp.h>

#include <memory>

namespace zz::crypto {
namespace {

struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct CtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdPtr = std::unique_ptr<EVP_MD, MdFree>;
using CtxPtr = std::unique_ptr<EVP_MD_CTX, CtxFree>;

const EVP_MD* algorithm(DigestKind kind) {
  // Static locals are initialised once even when first calls race; a failed fetch stays null and
  // makes every later digest of that kind fail.
  static const MdPtr md5(EVP_MD_fetch(nullptr, "MD5", nullptr));
  static const MdPtr sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return (kind == DigestKind::md5 ? md5 : sha256).get();
}

// Re-initialised for each digest; a context keeps the algorithm's state
// allocated between uses.
EVP_MD_CTX* threadContext() {
  thread_local CtxPtr ctx(EVP_MD_CTX_new());
  return ctx.get();
}

}  // namespace

bool digestInto(DigestKind kind, std::string_view data, std::span<unsigned char> out) {
  const EVP_MD* md = algorithm(kind);
  EVP_MD_CTX* ctx = threadContext();
  if (md == nullptr || ctx == nullptr) return false;
  // The caller's buffer must hold the full digest: 16 bytes for MD5, 32 for SHA-256.
  if (out.size() < static_cast<std::size_t>(EVP_MD_get_size(md))) return false;
  unsigned int size = 0;
  // Init_ex2 resets the reused context, so an earlier digest on this thread leaves nothing behind.
  return EVP_DigestInit_ex2(ctx, md, nullptr) == 1 &&
         EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 &&
         EVP_DigestFinal_ex(ctx, out.data(), &size) == 1;
}

}  // namespace zz::crypto

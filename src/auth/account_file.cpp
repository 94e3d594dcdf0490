/*
 * Seals an account's JSON with AES-GCM under a fresh random nonce and opens it again; the stored
 * content is the nonce followed by the cipher's output.
 */
#include "auth/account_file.h"

#include "lib/crypto/aes_gcm.h"
#include "lib/crypto/random.h"

namespace zz::auth {

Result<std::string> sealAccount(std::string_view key, const Account& account) {
  auto nonce = crypto::randomBytes(crypto::kGcmNonceSize);
  if (!nonce) return fail(nonce.error());
  auto sealed = crypto::gcmSeal(key, *nonce, encodeAccount(account));
  if (!sealed) return fail(sealed.error());
  // The nonce is prepended so openAccount can split it off the front.
  return *nonce + *sealed;
}

Result<Account> openAccount(std::string_view key, std::string_view content) {
  // Without a full nonce there is nothing to split, so the content is refused before decryption.
  if (content.size() < crypto::kGcmNonceSize) return fail(ErrorKind::corrupt, "invalid account");
  auto text = crypto::gcmOpen(key, content.substr(0, crypto::kGcmNonceSize),
                              content.substr(crypto::kGcmNonceSize));
  if (!text) return fail(text.error());
  return decodeAccount(*text);
}

}  // namespace zz::auth

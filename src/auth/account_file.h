#pragma once
// The encrypted account file: a 12-byte nonce, then the AES-256-GCM
// ciphertext of the account's JSON text, then the 16-byte tag.
#include <string>
#include <string_view>

#include "auth/account.h"
#include "util/result.h"

namespace zz::auth {

// The file content for `account` under `key`, with a fresh random nonce.
Result<std::string> sealAccount(std::string_view key, const Account& account);

// The account in `content`: "invalid account" when it is too short to hold
// a nonce, the cipher's error when it fails authentication, the decoding
// error when the JSON text is not an account.
Result<Account> openAccount(std::string_view key, std::string_view content);

}  // namespace zz::auth

/*
 * Checks a salted token: the MD5 hex of the stored password followed by the salt, compared
 * case-insensitively, together with the user name.
 */
#include "auth/token.h"

#include <string>

#include "auth/equal.h"
#include "auth/limits.h"
#include "lib/crypto/md5.h"

namespace zz::auth {

bool tokenMatches(const Account& account, std::string_view user, std::string_view token,
                  std::string_view salt) {
  if (!account.exists() || salt.empty() || salt.size() > kMaxSaltBytes ||
      token.size() != kTokenBytes)
    return false;
  auto digest = crypto::md5Hex(account.Password + std::string(salt));
  if (!digest) return false;
  std::string lower(token);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Both comparisons run before the results are combined, so neither is skipped.
  bool userOK = equal(user, account.Username);
  bool tokenOK = equal(lower, *digest);
  return userOK && tokenOK;
}

}  // namespace zz::auth

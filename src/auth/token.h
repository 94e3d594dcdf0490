#pragma once
// The salted token of the Subsonic API: the MD5 of the password followed by
// the salt, as 32 hexadecimal digits of either case.
#include <string_view>

#include "auth/account.h"

namespace zz::auth {

bool tokenMatches(const Account& account, std::string_view user, std::string_view token,
                  std::string_view salt);

}  // namespace zz::auth

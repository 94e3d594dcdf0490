#pragma once
// The account as stored in the account file, and its JSON text.
#include <map>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/time.h"

namespace zz::auth {

// Remembered sessions: session hash to wall-clock expiry, in ascending key
// order as they are written.
using RememberedTable = std::map<std::string, Time>;

struct Account {
  std::string Username;  // empty while no account exists
  std::string Password;  // in the clear: the Subsonic token check needs it
  RememberedTable Remembered;

  bool exists() const { return !Username.empty(); }
};

// {"Username":..,"Password":..,"Remembered":{hash: local RFC 3339 time}};
// "Remembered" is left out when empty.
std::string encodeAccount(const Account& account);

// Member names match without regard to case, unknown members are ignored,
// values of the wrong type are refused.
Result<Account> decodeAccount(std::string_view json);

}  // namespace zz::auth

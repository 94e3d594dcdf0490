#pragma once
// Upkeep of the remembered sessions, done whenever the account file is
// rewritten for them.
#include "auth/account.h"

namespace zz::auth {

// The entries of `table` whose expiry is after `now`.
RememberedTable liveRemembered(const RememberedTable& table, Time now);

// When `table` holds 100 or more entries, drops the one that expires first
// (on equal expiries the first in key order).
void makeRoom(RememberedTable& table);

}  // namespace zz::auth

#pragma once
// The account store: the one account in an encrypted file of the data
// directory, first-run setup with a setup code, sign-in sessions (in memory,
// and remembered ones that survive restarts), throttling of failed sign-ins
// per client address, and the Subsonic token check. One mutex is held for
// each whole operation, file writes included; the store calls nothing
// outside itself while holding it.
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account.h"
#include "auth/clock.h"
#include "auth/sessions.h"
#include "auth/throttle.h"
#include "util/result.h"

namespace zz::auth {

// Why a credential check did not let the client in.
enum class Denial {
  wrong,      // wrong or invalid credentials; counted against the address
  throttled,  // the address is over its limit; nothing was compared
  unsaved,    // right credentials, but the account file could not be written
};
using Check = std::expected<void, Denial>;

class Store {
 public:
  // Creates `dir` (0700) when missing, reads or creates "auth.key", and
  // reads "account.enc" or, while there is no account, reads or creates
  // "setup-code". `clock` defaults to the system's clocks.
  static Result<std::unique_ptr<Store>> Open(const std::string& dir,
                                             std::shared_ptr<const Clock> clock = nullptr);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // True while no account exists.
  bool NeedsSetup() const;

  // The credential checks below are attempts of the client address `ip`:
  // one from an address over its limit is refused as `throttled` without
  // being compared, and a wrong one is recorded against the address in the
  // same step, so attempts sent together can't all pass a check made
  // earlier.
  //
  // Creates the account when `code` is the setup code and the name and
  // password are valid.
  Check Setup(std::string_view ip, std::string_view code, std::string_view user,
              std::string_view password);
  // Both match the account exactly.
  Check Password(std::string_view ip, std::string_view user, std::string_view password);
  // On success every earlier session, in memory or remembered, has ended; a
  // new password of the wrong length is `wrong`.
  Check ChangePassword(std::string_view ip, std::string_view oldPassword,
                       std::string_view newPassword);
  // `token` is the Subsonic token of the account's password and `salt`, and
  // `user` is the account name.
  Check Token(std::string_view ip, std::string_view user, std::string_view token,
              std::string_view salt);
  // How long `ip` must wait before its next attempt; nullopt when it may try
  // now. Checked before reading a request body, so a throttled client's body
  // is never read.
  std::optional<std::chrono::seconds> Throttled(std::string_view ip) const;

  // A new in-memory session of 24 hours.
  std::string NewSession();
  // A new session of 30 days that survives restarts; on error no session
  // was made.
  Result<std::string> RememberSession();
  // True when `id` names a live session or a live remembered session.
  bool Session(std::string_view id) const;
  // Ends the session `id`; an error only when the account file could not be
  // rewritten.
  Status Logout(std::string_view id);
  // The stable identifier of the account, 64 hexadecimal digits.
  std::string AccountID() const;

 private:
  Store(std::string dir, std::shared_ptr<const Clock> clock);
  Status openFiles();
  // Writes `next` to the account file and, only once it is in place, makes
  // it the account in memory. The caller holds mu_.
  Status save(Account next);
  // Runs `check` for `ip` under the held lock unless `ip` is throttled, and
  // records a `wrong` outcome.
  template <class F>
  Check attempt(std::string_view ip, F&& check);
  std::string path(std::string_view name) const;

  mutable std::mutex mu_;
  std::string dir_;
  std::string key_;
  Account user_;
  std::string bootstrap_;
  SessionTable sessions_;
  Throttle attempts_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace zz::auth

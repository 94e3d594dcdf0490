#pragma once
// The account store: the one account in an encrypted file of the data
// directory, first-run setup with a setup code, sign-in sessions (in memory,
// and remembered ones that survive restarts), throttling of failed sign-ins
// per client address, and the Subsonic token check. One mutex is held for
// each whole operation, file writes included; the store calls nothing
// outside itself while holding it.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "auth/account.h"
#include "auth/clock.h"
#include "auth/sessions.h"
#include "auth/throttle.h"
#include "util/result.h"

namespace zz::auth {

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
  // Errors: "setup unavailable", "invalid account", or a file error.
  Status Setup(std::string_view code, std::string_view user, std::string_view password);
  // True when an account exists and both match it exactly.
  bool Password(std::string_view user, std::string_view password) const;
  // Errors: "invalid password" or a file error. On success every earlier
  // session, in memory or remembered, has ended.
  Status ChangePassword(std::string_view oldPassword, std::string_view newPassword);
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
  // True when a sign-in attempt from the client address `ip` may be tried.
  bool Allow(std::string_view ip) const;
  // Records a failed sign-in attempt from `ip`.
  void Failed(std::string_view ip);
  // True when `token` is the Subsonic token of the account's password and
  // `salt`, and `user` is the account name.
  bool Token(std::string_view user, std::string_view token, std::string_view salt) const;
  // The stable identifier of the account, 64 hexadecimal digits.
  std::string AccountID() const;

 private:
  Store(std::string dir, std::shared_ptr<const Clock> clock);
  Status openFiles();
  // Writes `next` to the account file and, only once it is in place, makes
  // it the account in memory. The caller holds mu_.
  Status save(Account next);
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

/*
 * Implements the single-account store. Open creates the data directory and loads or creates the
 * AES key. It then either decrypts the account file or, while no account exists, loads or creates
 * the setup code. Every public operation holds mu_ for its whole run. Credential checks go through
 * attempt, which reads and updates the per-address throttle around the comparison. Every change to
 * the account is built as a new Account and passed to save, which writes the sealed file before
 * replacing user_, so a failed write leaves memory matching disk.
 */
#include "auth/store.h"

#include "auth/account_file.h"
#include "auth/equal.h"
#include "auth/identifiers.h"
#include "auth/limits.h"
#include "auth/remembered.h"
#include "auth/token.h"
#include "lib/crypto/aes_gcm.h"
#include "lib/crypto/random.h"
#include "lib/fs/file_io.h"
#include "util/utf8.h"

namespace zz::auth {
namespace {

// These names are joined to dir_; account.tmp is the temporary name handed to writeFileAtomic for
// rewriting account.enc.
constexpr std::string_view kKeyFile = "auth.key";
constexpr std::string_view kAccountFile = "account.enc";
constexpr std::string_view kAccountTemp = "account.tmp";
constexpr std::string_view kSetupCodeFile = "setup-code";

// The JSON text of the account file can only carry valid UTF-8; anything
// else would be stored altered and no longer match after a restart.
bool validPassword(std::string_view password) {
  return password.size() >= kMinPasswordBytes && password.size() <= kMaxPasswordBytes &&
         utf8::valid(password);
}

// The explicit length 3 is needed because a plain literal would end at its embedded NUL, and NUL
// would then not be refused.
bool validName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameBytes &&
         name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
         utf8::valid(name);
}

}  // namespace

Store::Store(std::string dir, std::shared_ptr<const Clock> clock)
    : dir_(std::move(dir)), clock_(clock ? std::move(clock) : systemClock()) {}

Store::~Store() = default;

std::string Store::path(std::string_view name) const {
  return dir_ + "/" + std::string(name);
}

Result<std::unique_ptr<Store>> Store::Open(const std::string& dir,
                                           std::shared_ptr<const Clock> clock) {
  if (auto ok = fs::makeDirs(dir); !ok) return fail(ok.error());
  // Plain new because the constructor is private and make_unique could not reach it.
  std::unique_ptr<Store> store(new Store(dir, std::move(clock)));
  if (auto ok = store->openFiles(); !ok) return fail(ok.error());
  return store;
}

Status Store::openFiles() {
  auto key = fs::readFile(path(kKeyFile));
  if (!key) return fail(key.error());
  // An empty inner value means the file is absent, which here just means a key has to be made.
  if (!*key) {
    auto fresh = crypto::randomBytes(crypto::kAesKeySize);
    if (!fresh) return fail(fresh.error());
    if (auto ok = fs::writeFile(path(kKeyFile), *fresh); !ok) return ok;
    *key = std::move(*fresh);
  }
  // A stored key of any other length stops the store from opening; it is never replaced.
  if ((*key)->size() != crypto::kAesKeySize) return fail(ErrorKind::corrupt, "invalid auth key");
  key_ = std::move(**key);

  auto content = fs::readFile(path(kAccountFile));
  if (!content) return fail(content.error());
  // Once an account file exists, the setup code file is not read at all.
  if (*content) {
    auto account = openAccount(key_, **content);
    if (!account) return fail(account.error());
    user_ = std::move(*account);
    return {};
  }

  auto code = fs::readFile(path(kSetupCodeFile));
  if (!code) return fail(code.error());
  // Trimming lets a code saved with a trailing newline still match.
  if (*code) bootstrap_ = utf8::trimSpace(**code);
  // A missing or blank file gets a new code: an empty code would let anyone
  // create the account.
  if (bootstrap_.empty()) {
    bootstrap_ = Random();
    if (auto ok = fs::writeFile(path(kSetupCodeFile), bootstrap_); !ok) return ok;
  }
  return {};
}

Status Store::save(Account next) {
  auto content = sealAccount(key_, next);
  if (!content) return fail(content.error());
  if (auto ok = fs::writeFileAtomic(path(kAccountFile), kAccountTemp, *content); !ok) return ok;
  user_ = std::move(next);
  return {};
}

bool Store::NeedsSetup() const {
  std::lock_guard lock(mu_);
  return !user_.exists();
}

template <class F>
Check Store::attempt(std::string_view ip, F&& check) {
  // One reading of the clock serves both the throttle check and the failure record.
  auto now = clock_->monotonic();
  if (attempts_.wait(ip, now)) return std::unexpected(Denial::throttled);
  Check out = check();
  // Only wrong is counted: throttled never reached a comparison, and unsaved had correct
  // credentials.
  if (!out && out.error() == Denial::wrong) attempts_.failed(ip, now);
  return out;
}

Check Store::Setup(std::string_view ip, std::string_view code, std::string_view user,
                   std::string_view password) {
  std::lock_guard lock(mu_);
  return attempt(ip, [&]() -> Check {
    // Every refusal returns the same wrong, so an existing account cannot be told apart from a bad
    // code.
    if (user_.exists() || bootstrap_.empty() || !equal(code, bootstrap_))
      return std::unexpected(Denial::wrong);
    // Surrounding spaces are trimmed from the name that gets stored; the password is kept exactly
    // as sent.
    std::string_view name = utf8::trimSpace(user);
    if (!validName(name) || !validPassword(password)) return std::unexpected(Denial::wrong);
    if (!save(Account{std::string(name), std::string(password), {}}))
      return std::unexpected(Denial::unsaved);
    // If removing the file fails, no harm follows: after a restart the account file exists, so
    // openFiles never reads the code.
    bootstrap_.clear();
    (void)fs::removeFile(path(kSetupCodeFile));
    return {};
  });
}

Check Store::Password(std::string_view ip, std::string_view user, std::string_view password) {
  std::lock_guard lock(mu_);
  return attempt(ip, [&]() -> Check {
    if (!user_.exists()) return std::unexpected(Denial::wrong);
    // Both comparisons always run, so the time taken does not show which of them failed.
    bool userOK = equal(user, user_.Username);
    bool passwordOK = equal(password, user_.Password);
    if (userOK && passwordOK) return {};
    return std::unexpected(Denial::wrong);
  });
}

Check Store::ChangePassword(std::string_view ip, std::string_view oldPassword,
                            std::string_view newPassword) {
  std::lock_guard lock(mu_);
  return attempt(ip, [&]() -> Check {
    if (!user_.exists() || !equal(oldPassword, user_.Password) || !validPassword(newPassword))
      return std::unexpected(Denial::wrong);
    // An empty Remembered table ends every remembered session; clearing sessions_ after the save
    // ends the in-memory ones.
    if (!save(Account{user_.Username, std::string(newPassword), {}}))
      return std::unexpected(Denial::unsaved);
    sessions_.clear();
    return {};
  });
}

Check Store::Token(std::string_view ip, std::string_view user, std::string_view token,
                   std::string_view salt) {
  std::lock_guard lock(mu_);
  return attempt(ip, [&]() -> Check {
    if (tokenMatches(user_, user, token, salt)) return {};
    return std::unexpected(Denial::wrong);
  });
}

std::optional<std::chrono::seconds> Store::Throttled(std::string_view ip) const {
  std::lock_guard lock(mu_);
  auto wait = attempts_.wait(ip, clock_->monotonic());
  // Example: with 12.4 s left, the floor gives 12 and the result is 13, so a client that waits
  // that long arrives after the last refusing instant.
  if (!wait) return std::nullopt;
  // The window's last instant still refuses: a client that waits this long
  // is let in.
  return std::chrono::floor<std::chrono::seconds>(*wait) + std::chrono::seconds(1);
}

std::string Store::NewSession() {
  std::lock_guard lock(mu_);
  return sessions_.add(clock_->monotonic());
}

Result<std::string> Store::RememberSession() {
  std::lock_guard lock(mu_);
  // Saving without an account would leave an account file with no name,
  // after which setup could never run again.
  if (!user_.exists()) return fail(ErrorKind::notFound, "no account");
  // Remembered expiries are stored on disk, so they use wall time rather than the monotonic clock.
  Time now = clock_->wall();
  // Expired entries are pruned before makeRoom counts, so it evicts only when 100 live entries
  // remain, leaving 99 before the new one.
  RememberedTable next = liveRemembered(user_.Remembered, now);
  makeRoom(next);
  std::string id = Random();
  // Only the hash is stored; the raw identifier goes back to the caller alone.
  next[sessionHash(id)] = now.plusSeconds(kRememberedLifetimeSeconds);
  if (auto ok = save(Account{user_.Username, user_.Password, std::move(next)}); !ok)
    return fail(ok.error());
  return id;
}

bool Store::Session(std::string_view id) const {
  std::lock_guard lock(mu_);
  std::string key(id);
  // In-memory sessions are checked first on the monotonic clock, then remembered ones on the wall
  // clock.
  if (sessions_.live(key, clock_->monotonic())) return true;
  auto it = user_.Remembered.find(sessionHash(id));
  return it != user_.Remembered.end() && clock_->wall() < it->second;
}

Status Store::Logout(std::string_view id) {
  std::lock_guard lock(mu_);
  sessions_.remove(std::string(id));
  std::string hash = sessionHash(id);
  // A session held only in memory ends without rewriting the file.
  if (!user_.Remembered.contains(hash)) return {};
  // The rewrite also drops any remembered sessions that have expired.
  RememberedTable next = liveRemembered(user_.Remembered, clock_->wall());
  next.erase(hash);
  return save(Account{user_.Username, user_.Password, std::move(next)});
}

std::string Store::AccountID() const {
  std::lock_guard lock(mu_);
  return accountID(user_.Username);
}

}  // namespace zz::auth

// Sessions in memory and remembered, sign-out, password change, throttling
// and the Subsonic token, driven by a hand-moved clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "auth/account_file.h"
#include "auth/identifiers.h"
#include "auth/store.h"
#include "auth/support.h"

namespace zz::auth {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using testing::FakeClock;
using testing::TempDir;

constexpr std::string_view kPassword = "correct horse battery";
// One day, the lifetime of a session that is not remembered, as the tests below show.
constexpr seconds kDay = hours(24);

class SessionsTest : public ::testing::Test {
 protected:
  // Every test starts with the account already set up, using the code Store::Open wrote to
  // setup-code.
  void SetUp() override {
    store_ = reopen();
    ASSERT_TRUE(store_);
    auto code = fs::readFile(tmp_.at("setup-code"));
    ASSERT_TRUE(code && *code);
    ASSERT_TRUE(store_->Setup("192.0.2.1", **code, "alice", kPassword));
  }

  // Drops the current store before opening a new one on the same directory; this is how the tests
  // stand in for a restart.
  std::unique_ptr<Store> reopen() {
    store_.reset();
    auto s = Store::Open(tmp_.path, clock_);
    EXPECT_TRUE(s) << s.error();
    return s ? std::move(*s) : nullptr;
  }
  // Decrypts account.enc with auth.key directly, bypassing the store, to see what was actually
  // saved.
  Account stored() const {
    auto a = openAccount(tmp_.read("auth.key"), tmp_.read("account.enc"));
    EXPECT_TRUE(a) << a.error();
    return a.value_or(Account{});
  }
  std::string remember() {
    auto id = store_->RememberSession();
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }

  TempDir tmp_;
  // Shared with every Store opened here. Tests move its monotonic time with advance and its wall
  // time with setWall.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::unique_ptr<Store> store_;
};

// Jumping the wall clock ahead 400 days, then resetting it to time zero, leaves the session alive.
// 86399 s of monotonic time keeps it, and the 86400th second ends it.
TEST_F(SessionsTest, SessionLastsADayOnTheMonotonicClock) {
  std::string id = store_->NewSession();
  EXPECT_EQ(id.size(), 48u);
  EXPECT_TRUE(store_->Session(id));
  EXPECT_FALSE(store_->Session(id.substr(1)));
  EXPECT_FALSE(store_->Session(""));

  clock_->setWall(clock_->wall().plusSeconds(400 * 86400));
  EXPECT_TRUE(store_->Session(id)) << "setting the system time does not end sessions";
  clock_->setWall(Time{0, 0});
  EXPECT_TRUE(store_->Session(id));

  clock_->advance(kDay - seconds(1));
  EXPECT_TRUE(store_->Session(id));
  clock_->advance(seconds(1));
  EXPECT_FALSE(store_->Session(id));
}

TEST_F(SessionsTest, SessionsDoNotSurviveRestart) {
  std::string id = store_->NewSession();
  std::string file = tmp_.read("account.enc");
  store_ = reopen();
  EXPECT_FALSE(store_->Session(id));
  EXPECT_EQ(tmp_.read("account.enc"), file) << "in-memory sessions never touch the file";
}

// After 101 sessions the newest is live and 99 of the first 100 are, so exactly one was evicted.
TEST_F(SessionsTest, HundredthSessionEvictsExactlyOne) {
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(store_->NewSession());
  std::string extra = store_->NewSession();
  EXPECT_TRUE(store_->Session(extra));
  auto live = std::ranges::count_if(ids, [&](const auto& id) { return store_->Session(id); });
  EXPECT_EQ(live, 99);

  // Expired sessions are swept first, so nothing live is evicted for them.
  clock_->advance(kDay);
  std::vector<std::string> fresh;
  for (int i = 0; i < 100; ++i) fresh.push_back(store_->NewSession());
  EXPECT_TRUE(std::ranges::all_of(fresh, [&](const auto& id) { return store_->Session(id); }));
}

// The file stores the wall time plus 2592000 s, which is 30 days. After a restart, 30 days less
// one second of monotonic time keeps the session, and one more second ends it.
TEST_F(SessionsTest, RememberedSessionSurvivesRestartForThirtyDays) {
  std::string id = remember();
  EXPECT_EQ(id.size(), 48u);
  EXPECT_TRUE(store_->Session(id));

  Account a = stored();
  ASSERT_EQ(a.Remembered.size(), 1u);
  EXPECT_EQ(a.Remembered.begin()->first, sessionHash(id)) << "only the hash is filed";
  EXPECT_EQ(tmp_.read("account.enc").find(id), std::string::npos);
  EXPECT_EQ(a.Remembered.begin()->second, clock_->wall().plusSeconds(2592000));

  store_ = reopen();
  EXPECT_TRUE(store_->Session(id));
  clock_->advance(30 * kDay - seconds(1));
  EXPECT_TRUE(store_->Session(id));
  clock_->advance(seconds(1));
  EXPECT_FALSE(store_->Session(id));
}

// Made one second apart, the 100 IDs expire in order. The 101st drops ids[0], which has the
// earliest expiry, and the file keeps 100.
TEST_F(SessionsTest, RememberedLimitDropsTheEarliestExpiry) {
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    ids.push_back(remember());
    clock_->advance(seconds(1));
  }
  std::string extra = remember();
  EXPECT_FALSE(store_->Session(ids[0]));
  EXPECT_TRUE(store_->Session(ids[1]));
  EXPECT_TRUE(store_->Session(ids[99]));
  EXPECT_TRUE(store_->Session(extra));
  EXPECT_EQ(stored().Remembered.size(), 100u);
}

TEST_F(SessionsTest, LogoutOfRememberedSessionRewritesTheFile) {
  // Timeline: old expires at day 30, mine and other at day 59. At day 31 only old is stale, yet
  // all three are still in the file.
  std::string old = remember();
  clock_->advance(29 * kDay);
  std::string mine = remember(), other = remember();
  clock_->advance(2 * kDay);  // `old` has now expired
  ASSERT_EQ(stored().Remembered.size(), 3u);

  // Logout rewrites the file, dropping the signed-out entry and sweeping out the expired one.
  ASSERT_TRUE(store_->Logout(mine));
  EXPECT_FALSE(store_->Session(mine));
  EXPECT_TRUE(store_->Session(other));
  Account a = stored();
  ASSERT_EQ(a.Remembered.size(), 1u) << "the signed-out and the expired entries are gone";
  EXPECT_TRUE(a.Remembered.contains(sessionHash(other)));
}

TEST_F(SessionsTest, LogoutOfOtherSessionsLeavesTheFileAlone) {
  std::string remembered = remember();
  std::string session = store_->NewSession();
  std::string file = tmp_.read("account.enc");

  EXPECT_TRUE(store_->Logout(session));
  EXPECT_FALSE(store_->Session(session));
  EXPECT_TRUE(store_->Logout("unknown"));
  EXPECT_TRUE(store_->Logout(""));
  EXPECT_EQ(tmp_.read("account.enc"), file);
  EXPECT_TRUE(store_->Session(remembered));
}

TEST_F(SessionsTest, PasswordChangeEndsEverySession) {
  std::string remembered = remember();
  std::string session = store_->NewSession();
  std::string file = tmp_.read("account.enc");

  // A wrong old password, an 11-byte new one and a 257-byte new one are all refused as
  // Denial::wrong, without writing the file or ending any session.
  for (auto [oldPassword, newPassword] : {
           std::pair<std::string, std::string>{"wrong password", "new long password"},
           {std::string(kPassword), std::string(11, 'x')},
           {std::string(kPassword), std::string(257, 'x')},
       }) {
    auto ok = store_->ChangePassword("192.0.2.1", oldPassword, newPassword);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(), Denial::wrong);
  }
  EXPECT_EQ(tmp_.read("account.enc"), file);
  EXPECT_TRUE(store_->Session(session));
  EXPECT_TRUE(store_->Session(remembered));

  // A stored change ends both kinds of session, empties Remembered and still holds after
  // reopening.
  ASSERT_TRUE(store_->ChangePassword("192.0.2.1", kPassword, "new long password"));
  EXPECT_FALSE(store_->Session(session));
  EXPECT_FALSE(store_->Session(remembered));
  EXPECT_FALSE(store_->Password("192.0.2.1", "alice", kPassword));
  EXPECT_TRUE(store_->Password("192.0.2.1", "alice", "new long password"));
  EXPECT_TRUE(stored().Remembered.empty());

  store_ = reopen();
  EXPECT_FALSE(store_->Session(remembered));
  EXPECT_TRUE(store_->Password("192.0.2.1", "alice", "new long password"));
}

TEST_F(SessionsTest, ThrottlingUsesTheMonotonicClock) {
  // Fifteen wrong passwords, one a second from t=0 to t=14, each pass the throttle check first. At
  // t=15 the address is throttled with 46 s left, so the limit lifts at t=61.
  for (int i = 0; i < 15; ++i) {
    ASSERT_FALSE(store_->Throttled("192.0.2.1"));
    EXPECT_EQ(store_->Password("192.0.2.1", "alice", "wrong").error(), Denial::wrong);
    clock_->advance(seconds(1));
  }
  EXPECT_EQ(store_->Throttled("192.0.2.1"), seconds(46)) << "the rest of the window";
  // Failure counts are kept per address.
  EXPECT_FALSE(store_->Throttled("192.0.2.2"));
  clock_->setWall(clock_->wall().plusSeconds(3600));
  EXPECT_TRUE(store_->Throttled("192.0.2.1")) << "setting the system time does not lift the limit";
  clock_->advance(seconds(46));
  EXPECT_FALSE(store_->Throttled("192.0.2.1"));
}

// Every kind of credential check is refused unchecked once its address is
// over the limit, whatever was checked before the request's body was read;
// and every wrong one counts towards the limit.
TEST_F(SessionsTest, ThrottledChecksAreNotCompared) {
  const std::string ip = "192.0.2.7";
  const std::string token = "b435709bc7fcaaacfab6a5d873567383";  // of kPassword and "a1b2c3"
  // Five rounds of three kinds of check make 15 wrong checks, all on one shared count.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(store_->Password(ip, "alice", "wrong").error(), Denial::wrong);
    EXPECT_EQ(store_->Token(ip, "alice", std::string(32, '0'), "a1b2c3").error(), Denial::wrong);
    EXPECT_EQ(store_->ChangePassword(ip, "wrong", "new long password").error(), Denial::wrong);
  }
  // Even correct credentials are now refused as throttled, while another address is still
  // accepted.
  EXPECT_EQ(store_->Password(ip, "alice", kPassword).error(), Denial::throttled);
  EXPECT_EQ(store_->Token(ip, "alice", token, "a1b2c3").error(), Denial::throttled);
  EXPECT_EQ(store_->ChangePassword(ip, kPassword, "new long password").error(), Denial::throttled);
  EXPECT_TRUE(store_->Password("192.0.2.8", "alice", kPassword));
  // Waiting 61 s, as in ThrottlingUsesTheMonotonicClock, lifts the limit.
  clock_->advance(seconds(61));
  EXPECT_TRUE(store_->Password(ip, "alice", kPassword));
  EXPECT_TRUE(store_->Token(ip, "alice", token, "a1b2c3"));
}

TEST_F(SessionsTest, TokenAndAccountID) {
  // MD5 of "correct horse battery" followed by "a1b2c3".
  const std::string token = "b435709bc7fcaaacfab6a5d873567383";
  // The token's hex is accepted in either case, but the name and the salt must match exactly.
  EXPECT_TRUE(store_->Token("192.0.2.1", "alice", token, "a1b2c3"));
  std::string upper = token;
  std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
  EXPECT_TRUE(store_->Token("192.0.2.1", "alice", upper, "a1b2c3"));
  EXPECT_FALSE(store_->Token("192.0.2.1", "ALICE", token, "a1b2c3"));
  EXPECT_FALSE(store_->Token("192.0.2.1", "alice", token, "a1b2c4"));

  ASSERT_TRUE(store_->ChangePassword("192.0.2.1", kPassword, "new long password"));
  EXPECT_FALSE(store_->Token("192.0.2.1", "alice", token, "a1b2c3"))
      << "the token follows the password";

  // The same digest primitives_test expects from accountID of the account name.
  EXPECT_EQ(store_->AccountID(),
            "dabd1db8d35ab13106274f61f1bf977812cce4f477b15014cf38fb796c50a4c4");
}

}  // namespace
}  // namespace zz::auth

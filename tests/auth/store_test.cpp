// Setup, the files of the data directory and how the store survives damage
// and failed writes.
#include "auth/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "auth/account_file.h"
#include "auth/support.h"
#include "lib/crypto/aes_gcm.h"
#include "util/utf8.h"

namespace zz::auth {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeClock;
using testing::TempDir;

constexpr std::string_view kPassword = "correct horse battery";

// Returns s with the mask bit XORed into byte i, to damage a file at a known offset.
std::string flipped(std::string s, std::size_t i, char bit) {
  s[i] ^= bit;
  return s;
}

class StoreTest : public ::testing::Test {
 protected:
  // Below a missing parent, so that Open has to create both.
  std::string dir() const { return tmp_.at("var/data"); }
  std::string at(std::string_view name) const { return dir() + "/" + std::string(name); }
  // Paths are relative to the temp directory, under var/data like dir().
  std::string read(std::string_view name) const {
    return tmp_.read(std::string("var/data/") += name);
  }

  Result<std::unique_ptr<Store>> tryOpen() const { return Store::Open(dir(), clock_); }
  std::unique_ptr<Store> open() const {
    auto s = tryOpen();
    EXPECT_TRUE(s) << s.error();
    return s ? std::move(*s) : nullptr;
  }
  // Opens a store and completes Setup with the code it wrote, or returns null if opening failed.
  std::unique_ptr<Store> openWithAccount() const {
    auto s = open();
    if (!s) return s;
    auto ok = s->Setup("192.0.2.1", read("setup-code"), "alice", kPassword);
    EXPECT_TRUE(ok);
    return s;
  }
  Account decrypt() const {
    auto a = openAccount(read("auth.key"), read("account.enc"));
    EXPECT_TRUE(a) << a.error();
    return a.value_or(Account{});
  }
  // Masks with 07777 so file-type bits are dropped and only the permission, setuid, setgid and
  // sticky bits are compared.
  static unsigned mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  TempDir tmp_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

// Open creates var and var/data with mode 0700, plus a 32-byte auth.key and a 48-character
// lowercase hex setup-code, both 0600, but no account.enc. A second Open reuses the key and code
// unchanged.
TEST_F(StoreTest, FirstStartCreatesKeyAndCodeAndReusesThem) {
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->NeedsSetup());
  EXPECT_EQ(mode(dir()), 0700u);
  EXPECT_EQ(mode(tmp_.at("var")), 0700u);
  EXPECT_EQ(mode(at("auth.key")), 0600u);
  EXPECT_EQ(mode(at("setup-code")), 0600u);
  std::string key = read("auth.key"), code = read("setup-code");
  EXPECT_EQ(key.size(), 32u);
  ASSERT_EQ(code.size(), 48u);
  EXPECT_EQ(code.find_first_not_of("0123456789abcdef"), std::string::npos) << code;
  EXPECT_FALSE(stdfs::exists(at("account.enc")));
  // Before setup, Password and Token fail even for empty credentials.
  EXPECT_FALSE(s->Password("192.0.2.1", "", ""));
  EXPECT_FALSE(s->Token("192.0.2.1", "", "d41d8cd98f00b204e9800998ecf8427e", "x"));

  s.reset();
  s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(read("auth.key"), key);
  EXPECT_EQ(read("setup-code"), code);
  EXPECT_TRUE(s->Setup("192.0.2.1", code, "alice", kPassword));
}

TEST_F(StoreTest, HandWrittenSetupCodeIsTrimmed) {
  ASSERT_TRUE(fs::makeDirs(dir()));
  // Blanks and the CRLF around the file's code are trimmed when it is read, but a submitted code
  // is compared untrimmed, so a trailing space is refused.
  ASSERT_TRUE(fs::writeFile(at("setup-code"), "  my-own-code \r\n"));
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Setup("192.0.2.1", "my-own-code ", "alice", kPassword).error(), Denial::wrong);
  EXPECT_TRUE(s->Setup("192.0.2.1", "my-own-code", "alice", kPassword));
}

TEST_F(StoreTest, BlankSetupCodeIsReplaced) {
  ASSERT_TRUE(fs::makeDirs(dir()));
  // A file holding only blanks is replaced on Open with a new 48-character code, so an empty
  // submission cannot match it.
  ASSERT_TRUE(fs::writeFile(at("setup-code"), " \n"));
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Setup("192.0.2.1", "", "alice", kPassword).error(), Denial::wrong);
  EXPECT_EQ(read("setup-code").size(), 48u);
  EXPECT_TRUE(s->Setup("192.0.2.1", read("setup-code"), "alice", kPassword));
}

TEST_F(StoreTest, SetupStoresTrimmedNameAndHappensOnce) {
  auto s = open();
  ASSERT_TRUE(s);
  std::string code = read("setup-code");
  // Wrong codes neither complete setup nor replace the code file.
  for (std::string_view wrong : {std::string_view(""), std::string_view("0123")}) {
    EXPECT_EQ(s->Setup("192.0.2.1", wrong, "alice", kPassword).error(), Denial::wrong);
    EXPECT_TRUE(s->NeedsSetup());
    EXPECT_EQ(read("setup-code"), code);
  }

  // The leading non-breaking space and the trailing tab are trimmed from the name. Success deletes
  // setup-code and leaves account.enc at 0600, with no account.tmp behind.
  ASSERT_TRUE(s->Setup("192.0.2.1", code, " \u00a0alice\t ", kPassword));
  EXPECT_FALSE(s->NeedsSetup());
  EXPECT_FALSE(stdfs::exists(at("setup-code")));
  EXPECT_EQ(mode(at("account.enc")), 0600u);
  EXPECT_FALSE(stdfs::exists(at("account.tmp")));
  // Name and password must match exactly: no extra space and no change of case.
  EXPECT_TRUE(s->Password("192.0.2.1", "alice", kPassword));
  EXPECT_FALSE(s->Password("192.0.2.1", " alice", kPassword));
  EXPECT_FALSE(s->Password("192.0.2.1", "Alice", kPassword));
  EXPECT_FALSE(s->Password("192.0.2.1", "alice", std::string(kPassword) + " "));
  // Once an account exists, Setup is refused even with the old code.
  EXPECT_EQ(s->Setup("192.0.2.1", code, "bob", kPassword).error(), Denial::wrong);
  EXPECT_EQ(s->Setup("192.0.2.1", "", "bob", kPassword).error(), Denial::wrong);

  Account stored = decrypt();
  EXPECT_EQ(stored.Username, "alice");
  EXPECT_EQ(stored.Password, kPassword);
  EXPECT_TRUE(stored.Remembered.empty());

  s.reset();
  s = open();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->NeedsSetup());
  EXPECT_TRUE(s->Password("192.0.2.1", "alice", kPassword));
  EXPECT_FALSE(stdfs::exists(at("setup-code"))) << "no code is made once an account exists";
  EXPECT_EQ(s->AccountID(), "dabd1db8d35ab13106274f61f1bf977812cce4f477b15014cf38fb796c50a4c4");
}

// Limits are in bytes, after trimming the name. A name is 1 to 64 bytes, so 32 two-byte Cyrillic
// letters fit and 33 do not. A password is 12 to 256 bytes, so six Cyrillic letters at 12 bytes
// pass. Names containing CR, LF or NUL are refused, as is either field when it is not UTF-8. The
// password keeps its blanks.
TEST_F(StoreTest, SetupLimits) {
  const std::string cyrillic32 = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "ж";
    return s;
  }();
  struct Case {
    std::string name, user, password;
    bool ok;
  } cases[] = {
      {"64-byte name", std::string(64, 'n'), std::string(kPassword), true},
      {"65-byte name", std::string(65, 'n'), std::string(kPassword), false},
      {"32 Cyrillic letters", cyrillic32, std::string(kPassword), true},
      {"33 Cyrillic letters", cyrillic32 + "ж", std::string(kPassword), false},
      {"64 bytes after trimming", "  " + std::string(64, 'n') + "  ", std::string(kPassword), true},
      {"empty name", "", std::string(kPassword), false},
      {"blank name", " \t ", std::string(kPassword), false},
      {"line feed", "al\nice", std::string(kPassword), false},
      {"carriage return", "al\rice", std::string(kPassword), false},
      {"NUL", std::string("al\0ice", 6), std::string(kPassword), false},
      {"name not UTF-8", "al\xffice", std::string(kPassword), false},
      {"11-byte password", "alice", std::string(11, 'p'), false},
      {"12-byte password", "alice", std::string(12, 'p'), true},
      {"six Cyrillic letters", "alice", "пароль", true},
      {"256-byte password", "alice", std::string(256, 'p'), true},
      {"257-byte password", "alice", std::string(257, 'p'), false},
      {"password not UTF-8", "alice", "password\xc3\x28xyz", false},
      {"password kept untrimmed", "alice", "  padded pass  ", true},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each case gets its own data directory, so a refused case cannot affect the next.
    std::string d = tmp_.at("case" + std::to_string(i++));
    auto s = Store::Open(d, clock_);
    ASSERT_TRUE(s) << s.error();
    auto code = fs::readFile(d + "/setup-code");
    ASSERT_TRUE(code && *code);
    auto ok = (*s)->Setup("192.0.2.1", **code, c.user, c.password);
    if (!c.ok) {
      ASSERT_FALSE(ok) << c.name;
      EXPECT_EQ(ok.error(), Denial::wrong) << c.name;
      EXPECT_TRUE((*s)->NeedsSetup()) << c.name;
      EXPECT_FALSE(stdfs::exists(d + "/account.enc")) << c.name;
      continue;
    }
    ASSERT_TRUE(ok) << c.name;
    EXPECT_TRUE((*s)->Password("192.0.2.1", utf8::trimSpace(c.user), c.password)) << c.name;
    // What is read back after a restart is what was accepted.
    s->reset();
    // The Store held in the Result is destroyed first, so the reopen starts from the files alone.
    auto again = Store::Open(d, clock_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE((*again)->Password("192.0.2.1", utf8::trimSpace(c.user), c.password)) << c.name;
  }
}

// Each kind of damage makes Open fail with ErrorKind::corrupt. Both files stay byte-identical, and
// no setup-code or account.tmp appears.
TEST_F(StoreTest, DamagedFilesStopOpenAndStayUntouched) {
  struct Case {
    std::string name;
    std::string file;
    std::function<std::string(std::string)> damage;
    std::string error;  // empty: any error
  } cases[] = {
      {"31-byte key", "auth.key", [](std::string s) { return s.substr(0, 31); },
       "invalid auth key"},
      {"33-byte key", "auth.key", [](std::string s) { return s + "x"; }, "invalid auth key"},
      {"empty key", "auth.key", [](std::string) { return std::string(); }, "invalid auth key"},
      {"11-byte account", "account.enc", [](std::string s) { return s.substr(0, 11); },
       "invalid account"},
      {"empty account", "account.enc", [](std::string) { return std::string(); },
       "invalid account"},
      {"truncated account", "account.enc", [](std::string s) { return s.substr(0, s.size() - 1); },
       "cipher: message authentication failed"},
      {"bit flipped in nonce", "account.enc", [](std::string s) { return flipped(s, 3, 0x10); },
       "cipher: message authentication failed"},
      {"bit flipped in ciphertext", "account.enc",
       [](std::string s) { return flipped(s, 20, 0x01); }, "cipher: message authentication failed"},
      {"bit flipped in tag", "account.enc",
       [](std::string s) { return flipped(s, s.size() - 1, 0x40); },
       "cipher: message authentication failed"},
      {"other key", "auth.key", [](std::string s) { return flipped(s, 0, 0x01); },
       "cipher: message authentication failed"},
      {"sealed text not JSON", "account.enc",
       [this](std::string) {
         // A valid seal of cut-off JSON under the real key, so that only decoding can fail.
         std::string nonce(12, '\x07');
         return nonce + crypto::gcmSeal(read("auth.key"), nonce, "{\"Username\":").value();
       },
       ""},
  };
  for (const auto& c : cases) {
    // Every case starts from a clean directory with a freshly set-up account.
    stdfs::remove_all(dir());
    ASSERT_TRUE(openWithAccount()) << c.name;
    // A one-bit change to auth.key shows up as an authentication failure of account.enc, not as an
    // invalid key.
    std::string damaged = c.damage(read(c.file));
    ASSERT_TRUE(fs::writeFile(at(c.file), damaged));
    std::string key = read("auth.key"), account = read("account.enc");

    auto s = tryOpen();
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().kind, ErrorKind::corrupt) << c.name << ": " << s.error();
    if (!c.error.empty()) {
      EXPECT_EQ(s.error().text, c.error) << c.name;
    }
    EXPECT_EQ(read("auth.key"), key) << c.name;
    EXPECT_EQ(read("account.enc"), account) << c.name;
    EXPECT_FALSE(stdfs::exists(at("setup-code"))) << c.name;
    EXPECT_FALSE(stdfs::exists(at("account.tmp"))) << c.name;
  }
}

// A directory in place of any of the three files makes Open fail, and Open leaves the directory in
// place.
TEST_F(StoreTest, UnreadableFilesStopOpen) {
  for (std::string name : {"auth.key", "account.enc", "setup-code"}) {
    stdfs::remove_all(dir());
    ASSERT_TRUE(stdfs::create_directories(at(name))) << name;
    EXPECT_FALSE(tryOpen()) << name << " is a directory";
    EXPECT_TRUE(stdfs::is_directory(at(name)));
  }
}

// Changing the password to the same value still rewrites the file under a new nonce, with the same
// length and the same decrypted content.
TEST_F(StoreTest, EverySaveWritesAFreshFile) {
  auto s = openWithAccount();
  ASSERT_TRUE(s);
  std::string first = read("account.enc");
  ASSERT_TRUE(s->ChangePassword("192.0.2.1", kPassword, kPassword));
  std::string second = read("account.enc");
  EXPECT_NE(first, second);
  EXPECT_NE(first.substr(0, 12), second.substr(0, 12));
  EXPECT_EQ(first.size(), second.size());
  EXPECT_EQ(decrypt().Password, kPassword);
}

// Tests run as root, which ignores permissions, so a directory in the way
// of "account.tmp" stands in for a data directory that can't be written.
TEST_F(StoreTest, FailedSavesChangeNothing) {
  // With account.tmp blocked, ChangePassword reports unsaved and keeps the old password and both
  // sessions. RememberSession fails, and Logout of the remembered session fails and leaves it
  // live. account.enc is unchanged throughout.
  auto s = openWithAccount();
  ASSERT_TRUE(s);
  auto remembered = s->RememberSession();
  ASSERT_TRUE(remembered);
  std::string session = s->NewSession();
  std::string before = read("account.enc");
  ASSERT_TRUE(stdfs::create_directory(at("account.tmp")));

  EXPECT_EQ(s->ChangePassword("192.0.2.1", kPassword, "another long password").error(),
            Denial::unsaved);
  EXPECT_TRUE(s->Password("192.0.2.1", "alice", kPassword));
  EXPECT_FALSE(s->Password("192.0.2.1", "alice", "another long password"));
  EXPECT_TRUE(s->Session(session)) << "sessions end only when the change is stored";
  EXPECT_TRUE(s->Session(*remembered));

  auto failed = s->RememberSession();
  ASSERT_FALSE(failed);

  EXPECT_FALSE(s->Logout(*remembered));
  EXPECT_TRUE(s->Session(*remembered)) << "still on disk, so still in memory";

  EXPECT_EQ(read("account.enc"), before);
  // Removing the obstacle and reopening shows that the one remembered entry is still on disk.
  stdfs::remove(at("account.tmp"));
  s.reset();
  s = open();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Password("192.0.2.1", "alice", kPassword));
  EXPECT_TRUE(s->Session(*remembered));
  EXPECT_EQ(decrypt().Remembered.size(), 1u);
}

// A setup that cannot be saved keeps setup-code, creates no account, and can be retried with the
// same code.
TEST_F(StoreTest, FailedSetupKeepsTheCode) {
  auto s = open();
  ASSERT_TRUE(s);
  std::string code = read("setup-code");
  ASSERT_TRUE(stdfs::create_directory(at("account.tmp")));
  EXPECT_EQ(s->Setup("192.0.2.1", code, "alice", kPassword).error(), Denial::unsaved);
  EXPECT_TRUE(s->NeedsSetup());
  EXPECT_FALSE(s->Password("192.0.2.1", "alice", kPassword));
  EXPECT_EQ(read("setup-code"), code);
  EXPECT_FALSE(stdfs::exists(at("account.enc")));

  stdfs::remove(at("account.tmp"));
  EXPECT_TRUE(s->Setup("192.0.2.1", code, "alice", kPassword));
}

}  // namespace
}  // namespace zz::auth

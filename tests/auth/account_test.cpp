/*
 * Tests the account's JSON form and its sealed file form. encodeAccount writes fields in a fixed
 * order, sorts remembered keys and prints times with trimmed nanoseconds. decodeAccount accepts
 * field names in any case and skips extra keys, but refuses wrong types. sealAccount writes a
 * 12-byte nonce, the ciphertext and a 16-byte tag, with a fresh nonce on each call. openAccount
 * refuses content that is short, altered or opened with the wrong key.
 */
#include "auth/account.h"

#include <gtest/gtest.h>

#include "auth/account_file.h"
#include "lib/crypto/aes_gcm.h"

namespace zz::auth {
namespace {

TEST(AccountJSON, EncodesFieldsInOrderAndLeavesOutEmptyTable) {
  Account a{"alice", "pa\"ss<word>", {}};
  EXPECT_EQ(encodeAccount(a), R"({"Username":"alice","Password":"pa\"ss\u003cword\u003e"})");
}

TEST(AccountJSON, EncodesRememberedInKeyOrderWithLocalNanoTimes) {
  Time later{1700000100, 120000000}, earlier{1700000000, 0};
  Account a{"alice", "password1234", {{"bbbb", earlier}, {"aaaa", later}}};
  // Keys come out sorted, aaaa before bbbb, even though bbbb was given first.
  EXPECT_EQ(encodeAccount(a), R"({"Username":"alice","Password":"password1234","Remembered":{)"
                              R"("aaaa":")" +
                                  formatLocal(later) + R"(","bbbb":")" + formatLocal(earlier) +
                                  R"("}})");
  // A fraction of 120000000 ns prints as .12, because trailing zeros are trimmed.
  EXPECT_NE(formatLocal(later).find(".12"), std::string::npos);
  EXPECT_EQ(formatLocal(later).find(".120"), std::string::npos);
}

TEST(AccountJSON, RoundTripKeepsNanoseconds) {
  Account a{"алиса", "пароль-длинный", {{"h1", Time{1700000000, 1}}, {"h2", Time{1800000000, 0}}}};
  auto back = decodeAccount(encodeAccount(a));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->Username, a.Username);
  EXPECT_EQ(back->Password, a.Password);
  EXPECT_EQ(back->Remembered, a.Remembered);
}

TEST(AccountJSON, DecodesLeniently) {
  // Field names match in any case, the extra array is skipped and the null entry is dropped,
  // leaving one time. 03:04:05.5 at +03:00 is the same instant as 00:04:05.5 UTC.
  auto a = decodeAccount(R"({"username":"alice","PASSWORD":"password1234","extra":[1,2],)"
                         R"("remembered":{"h":"2030-01-02T03:04:05.5+03:00","gone":null}})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->Username, "alice");
  EXPECT_EQ(a->Password, "password1234");
  ASSERT_EQ(a->Remembered.size(), 1u);
  EXPECT_EQ(a->Remembered.at("h"), parseRFC3339("2030-01-02T00:04:05.5Z").value());

  auto empty = decodeAccount(R"({"Username":"alice","Password":"p","Remembered":null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Remembered.empty());
}

TEST(AccountJSON, RefusesWrongTypesAndBadText) {
  // Each text has a wrongly typed field, a non-object top level, is cut short, or is empty.
  for (std::string_view text : {
           R"({"Username":5,"Password":"p"})",
           R"({"Username":"a","Password":true})",
           R"({"Username":"a","Password":"p","Remembered":[]})",
           R"({"Username":"a","Password":"p","Remembered":{"h":5}})",
           R"({"Username":"a","Password":"p","Remembered":{"h":"yesterday"}})",
           R"(["Username","a"])",
           R"({"Username":"a")",
           "",
       })
    EXPECT_FALSE(decodeAccount(text)) << text;
}

TEST(AccountFile, LayoutIsNonceCiphertextTag) {
  std::string key(crypto::kAesKeySize, '\x42');
  Account a{"alice", "password1234", {}};
  auto content = sealAccount(key, a);
  ASSERT_TRUE(content) << content.error();
  std::string json = encodeAccount(a);
  // The ciphertext is as long as the JSON, so the file is 12 nonce bytes, then the JSON's length,
  // then a 16-byte tag.
  ASSERT_EQ(content->size(), 12 + json.size() + 16);
  auto plain = crypto::gcmOpen(key, content->substr(0, 12), content->substr(12));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, json);

  auto again = sealAccount(key, a);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *content) << "every seal takes a fresh nonce";
  EXPECT_NE(again->substr(0, 12), content->substr(0, 12));
}

TEST(AccountFile, OpenRefusesDamage) {
  std::string key(crypto::kAesKeySize, '\x42');
  auto content = sealAccount(key, Account{"alice", "password1234", {}}).value();

  // Only content shorter than the 12-byte nonce gives invalid account. At 20 bytes the content
  // reaches decryption and fails authentication instead.
  EXPECT_EQ(openAccount(key, content.substr(0, 11)).error().text, "invalid account");
  EXPECT_EQ(openAccount(key, "").error().text, "invalid account");
  EXPECT_EQ(openAccount(key, content.substr(0, 20)).error().text,
            "cipher: message authentication failed");
  // Byte 0 is in the nonce, byte 12 is the first ciphertext byte, and the last byte is in the tag.
  for (std::size_t i : {std::size_t{0}, std::size_t{12}, content.size() - 1}) {
    std::string bad = content;
    bad[i] ^= 0x04;
    auto opened = openAccount(key, bad);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, "cipher: message authentication failed");
  }
  std::string otherKey(crypto::kAesKeySize, '\x43');
  EXPECT_FALSE(openAccount(otherKey, content));

  std::string nonce(12, '\x01');
  std::string notJSON = nonce + crypto::gcmSeal(key, nonce, "not json").value();
  auto decoded = openAccount(key, notJSON);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().text.rfind("json:", 0), 0u) << decoded.error();
}

}  // namespace
}  // namespace zz::auth

/*
 * Checks the crypto helpers against fixed digests and published GCM vectors, then their behaviour
 * under reuse, tampering and wrong sizes. MD5 and SHA-256 digests are computed once on the main
 * thread and compared with repeated calls from four threads. randomBytes supplies the key and
 * nonce for an AES-GCM round trip, where gcmSeal returns ciphertext followed by the tag. gcmOpen
 * must refuse any changed byte, key, nonce or length with one authentication error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lib/crypto/aes_gcm.h"
#include "lib/crypto/md5.h"
#include "lib/crypto/random.h"
#include "lib/crypto/sha256.h"

namespace zz::crypto {
namespace {

// Turns each pair of hex digits into one byte, so the expected ciphertext and tag can be written
// as text.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(Md5, KnownDigests) {
  EXPECT_EQ(md5Hex("").value(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("abc").value(), "900150983cd24fb0d6963f7d28e17f72");
  // The Subsonic token of password "sesame" with salt "c19b2d".
  EXPECT_EQ(md5Hex("sesamec19b2d").value(), "26719a1196d2a940705a59634eb18eab");
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Each thread reuses one digest context for both algorithms: a digest must
// not depend on what the context computed before it, nor on other threads.
TEST(Digests, AlternatingAlgorithmsOnManyThreads) {
  std::vector<std::string> inputs;
  // Forty inputs of lengths 0, 7, 14 up to 273, each a run of one letter, so the first one is the
  // empty string.
  for (int i = 0; i < 40; ++i)
    inputs.push_back(std::string(static_cast<std::size_t>(i * 7), 'a' + i % 26));
  std::vector<std::string> md5s, shas;
  for (const auto& in : inputs) {
    md5s.push_back(md5Hex(in).value());
    shas.push_back(sha256Hex(in));
  }
  // One counter per thread, so no two threads write the same slot.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // Each thread walks the inputs in its own order. For example, thread 1 in round 3 takes
        // (39 + 1) mod 40 = 0, and MD5 and SHA-256 calls keep alternating on every input.
        std::size_t i = static_cast<std::size_t>(round * 13 + t) % inputs.size();
        if (md5Hex(inputs[i]).value() != md5s[i]) ++mismatches[t];
        if (sha256Hex(inputs[i]) != shas[i]) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  // Ties the precomputed table to a known digest, so a wrong table can't pass the comparison on
  // its own.
  EXPECT_EQ(md5s[0], "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Random, SizeAndFreshness) {
  auto a = randomBytes(24), b = randomBytes(24);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 24u);
  EXPECT_NE(*a, *b);
  // A zero-length request succeeds with an empty string.
  EXPECT_EQ(randomBytes(0).value(), "");
}

TEST(AesGcm, MatchesPublishedVectors) {
  // Test cases 13 and 14 of the GCM specification: all-zero key and nonce.
  std::string key(32, '\0'), nonce(12, '\0');
  EXPECT_EQ(gcmSeal(key, nonce, "").value(), unhex("530f8afbc74536b9a963b4f1c4cb738b"));
  EXPECT_EQ(gcmSeal(key, nonce, std::string(16, '\0')).value(),
            unhex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));
}

TEST(AesGcm, RoundTripAndTamperingRefused) {
  std::string key = randomBytes(kAesKeySize).value();
  std::string nonce = randomBytes(kGcmNonceSize).value();
  std::string plain = "{\"Username\":\"alice\"}";
  auto sealed = gcmSeal(key, nonce, plain);
  ASSERT_TRUE(sealed) << sealed.error();
  // The sealed result is only the ciphertext plus the tag; the nonce is passed separately to open
  // it.
  EXPECT_EQ(sealed->size(), plain.size() + kGcmTagSize);
  EXPECT_EQ(gcmOpen(key, nonce, *sealed).value(), plain);

  const std::string authFailed = "cipher: message authentication failed";
  // Flips the first and last byte of the ciphertext and the first and last byte of the tag.
  for (std::size_t i : {std::size_t{0}, plain.size() - 1, plain.size(), sealed->size() - 1}) {
    std::string bad = *sealed;
    bad[i] ^= 0x01;
    auto opened = gcmOpen(key, nonce, bad);
    ASSERT_FALSE(opened) << "bit flipped at " << i;
    EXPECT_EQ(opened.error().text, authFailed);
  }
  std::string otherKey = key;
  otherKey[5] ^= 0x80;
  EXPECT_EQ(gcmOpen(otherKey, nonce, *sealed).error().text, authFailed);
  std::string otherNonce = nonce;
  otherNonce[11] ^= 0x01;
  EXPECT_EQ(gcmOpen(key, otherNonce, *sealed).error().text, authFailed);
  // Cutting off one byte, or leaving less than a whole tag, gives the same authentication error as
  // tampering.
  EXPECT_EQ(gcmOpen(key, nonce, sealed->substr(0, sealed->size() - 1)).error().text, authFailed);
  EXPECT_EQ(gcmOpen(key, nonce, sealed->substr(0, kGcmTagSize - 1)).error().text, authFailed);
}

TEST(AesGcm, WrongSizesRefused) {
  std::string nonce(12, '\0');
  // Among the sizes tried, only a 32-byte key and a 12-byte nonce are accepted, and a 16-byte key
  // is refused on open as well.
  EXPECT_FALSE(gcmSeal(std::string(31, 'k'), nonce, "x"));
  EXPECT_FALSE(gcmSeal(std::string(33, 'k'), nonce, "x"));
  EXPECT_FALSE(gcmSeal(std::string(32, 'k'), std::string(16, '\0'), "x"));
  EXPECT_FALSE(gcmOpen(std::string(16, 'k'), nonce, std::string(32, '\0')));
}

}  // namespace
}  // namespace zz::crypto

/*
 * Fixed limits of the account store: lifetimes and table sizes for sessions, the failure window
 * for throttling, and byte bounds on names, passwords, salts and tokens.
 */
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zz::auth {

inline constexpr std::chrono::hours kSessionLifetime{24};
// Thirty days in seconds: 2,592,000.
inline constexpr std::int64_t kRememberedLifetimeSeconds = 30 * 24 * 60 * 60;
inline constexpr std::size_t kMaxSessions = 100;
inline constexpr std::size_t kMaxRemembered = 100;

inline constexpr std::chrono::seconds kFailureWindow{60};
// Fifteen wrong attempts within one 60-second window throttle a key until that window ends.
inline constexpr int kMaxFailures = 15;
inline constexpr std::size_t kMaxTrackedAddresses = 2048;

inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMinPasswordBytes = 12;
inline constexpr std::size_t kMaxPasswordBytes = 256;
inline constexpr std::size_t kMaxSaltBytes = 256;
inline constexpr std::size_t kTokenBytes = 32;

}  // namespace zz::auth

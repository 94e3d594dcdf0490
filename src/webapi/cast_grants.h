#pragma once
// Media grants: short-lived permissions, each under a random ticket, for a
// Cast receiver to fetch exactly the songs and pictures of one queue
// without the user's cookie. The table lives in memory only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/time.h"

namespace zz::webapi {

inline constexpr std::int64_t kGrantLifetimeSeconds = 86400;
// A session that makes a new grant keeps at most this many minus one older
// ones.
inline constexpr std::size_t kGrantsPerSession = 32;
// A new grant is refused while this many remain after clean-up.
inline constexpr std::size_t kGrantTableLimit = 128;

struct MediaGrant {
  std::string session;  // the zm_session value of the request that made it
  Time expires;
  std::unordered_set<std::string> songs;   // song identifiers of the queue
  std::unordered_set<std::string> covers;  // their non-empty coverArt identifiers
};

enum class MediaKind { Audio, Cover };

// What one ticket lookup found, copied out so that the session can be
// checked after the table's lock is released.
struct GrantMatch {
  std::string session;
  bool current = false;  // now is not after the grant's expiry
  bool listed = false;   // the identifier is among the grant's songs or covers
};

// Safe for concurrent use: every call holds the table's own mutex. add()
// and cleanUp() ask `live` (the account store) with it held, so its lock
// comes first and the store's second; the store never calls back.
class GrantTable {
 public:
  using Clock = std::function<Time()>;
  // True while the account store accepts `session` as a live sign-in.
  using SessionLive = std::function<bool(std::string_view session)>;

  explicit GrantTable(Clock clock = &Time::now);

  Time now() const { return clock_(); }

  // Removes expired and orphaned grants, trims the grant's session to its
  // newest older grants, then stores `grant` under `ticket` unless the table
  // is full. The trimming stands even when the grant is refused.
  bool add(std::string_view ticket, MediaGrant grant, const SessionLive& live);

  // Removes every grant whose expiry lies before now or whose session is no
  // longer live.
  void cleanUp(const SessionLive& live);

  // The table keys of the grants of `session`, oldest expiry first (of two
  // equal expiries, the one stored first).
  std::vector<std::string> sessionGrants(std::string_view session) const;

  // The grant under `ticket`, with whether it is current and lists `id` for
  // `kind`.
  std::optional<GrantMatch> find(std::string_view ticket, MediaKind kind,
                                 std::string_view id) const;

  // True when `match` lets a request through: current, listing the
  // identifier, and its session live.
  static bool admits(const GrantMatch& match, const SessionLive& live);

  std::size_t size() const;

 private:
  // Grants are kept under the SHA-256 digest of their ticket, so a lookup
  // compares digests rather than the secret itself.
  static std::string key(std::string_view ticket);

  struct Entry {
    MediaGrant grant;
    std::uint64_t order;  // insertion order: the older of two equal expiries
  };

  void cleanUpLocked(const SessionLive& live);
  std::vector<std::string> sessionGrantsLocked(std::string_view session) const;

  const Clock clock_;
  mutable std::mutex mu_;  // guards the members below
  std::uint64_t added_ = 0;
  std::unordered_map<std::string, Entry> grants_;
};

}  // namespace zz::webapi

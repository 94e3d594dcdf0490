/*
 * Keeps media grants in one map keyed by the SHA-256 digest of their ticket, guarded by a single
 * mutex. Each public method takes the lock; the Locked helpers let add() clean up, list the
 * session's grants and trim them within one hold of the lock. An insertion counter orders grants
 * of equal expiry.
 */
#include "webapi/cast_grants.h"

#include <algorithm>
#include <utility>

#include "lib/crypto/sha256.h"

namespace zz::webapi {

GrantTable::GrantTable(Clock clock) : clock_(std::move(clock)) {}

std::string GrantTable::key(std::string_view ticket) {
  const auto digest = crypto::sha256(ticket);
  // The raw digest bytes become the map key.
  return std::string(digest.begin(), digest.end());
}

void GrantTable::cleanUp(const SessionLive& live) {
  std::lock_guard lock(mu_);
  cleanUpLocked(live);
}

void GrantTable::cleanUpLocked(const SessionLive& live) {
  // Now is read once, so every grant is compared with the same instant; a grant expiring exactly
  // at t is kept.
  const Time t = now();
  std::erase_if(grants_, [&](const auto& item) {
    const MediaGrant& g = item.second.grant;
    return g.expires < t || !live(g.session);
  });
}

std::vector<std::string> GrantTable::sessionGrants(std::string_view session) const {
  std::lock_guard lock(mu_);
  return sessionGrantsLocked(session);
}

std::vector<std::string> GrantTable::sessionGrantsLocked(std::string_view session) const {
  std::vector<std::pair<const std::string*, const Entry*>> found;
  for (const auto& [k, entry] : grants_)
    if (entry.grant.session == session) found.emplace_back(&k, &entry);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::pair(a.second->grant.expires, a.second->order) <
           std::pair(b.second->grant.expires, b.second->order);
  });
  std::vector<std::string> keys;
  keys.reserve(found.size());
  for (const auto& [k, entry] : found) keys.push_back(*k);
  return keys;
}

bool GrantTable::add(std::string_view ticket, MediaGrant grant, const SessionLive& live) {
  std::lock_guard lock(mu_);
  cleanUpLocked(live);
  const auto own = sessionGrantsLocked(grant.session);
  // own is sorted oldest first, so with n own grants the n-31 oldest are erased. For example, 40
  // grants lose indexes 0 through 8, leaving 31, and the new grant makes 32.
  for (std::size_t i = 0; i + kGrantsPerSession <= own.size(); ++i) grants_.erase(own[i]);
  // The limit is checked after clean-up and trimming, so those removals stand even when this
  // returns false.
  if (grants_.size() >= kGrantTableLimit) return false;
  // A ticket already present has its grant replaced.
  grants_.insert_or_assign(key(ticket), Entry{std::move(grant), added_++});
  return true;
}

std::optional<GrantMatch> GrantTable::find(std::string_view ticket, MediaKind kind,
                                           std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = grants_.find(key(ticket));
  if (it == grants_.end()) return std::nullopt;
  const MediaGrant& g = it->second.grant;
  const auto& set = kind == MediaKind::Cover ? g.covers : g.songs;
  // current is true up to and including the expiry instant, matching what cleanUp keeps.
  return GrantMatch{g.session, !(now() > g.expires), set.contains(std::string(id))};
}

std::size_t GrantTable::size() const {
  std::lock_guard lock(mu_);
  return grants_.size();
}

bool GrantTable::admits(const GrantMatch& match, const SessionLive& live) {
  return match.current && match.listed && live(match.session);
}

}  // namespace zz::webapi

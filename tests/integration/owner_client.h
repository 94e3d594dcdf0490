#pragma once
// What most tests of the real binary do as its owner: read and write files
// beside it, set the account up, carry the session cookie, and wait for
// scans through the system information.
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "integration/server_process.h"

namespace zz::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);

// The catalog identifier of kind "s", "a", "d", "p"... for `value`.
std::string catalogID(const std::string& kind, const std::string& value);
inline std::string songID(const std::string& path) {
  return catalogID("s", path);
}

// The headers of a state-changing browser request.
extern const Headers kMutation;
// The session identifier of a Set-Cookie answer; empty without one.
std::string sessionOf(const HttpReply& r);
Headers withCookie(const std::string& id, Headers h = kMutation);
// A sign-in body; `remember` is "true", "false" or "" (absent).
std::string signInBody(const std::string& user, const std::string& password,
                       const std::string& remember = "");

// Sets the account up with the code of the data directory; the session of
// the answer, or "" on failure.
std::string setUpAccount(ServerProcess& s, const std::string& dataDir, const std::string& user,
                         const std::string& password);

// GET /api/v1/system/info parsed; nullopt unless answered 200 with JSON.
std::optional<boost::json::object> systemInfo(ServerProcess& s, const std::string& session);
// Polls until no scan runs; the last server state, or nullopt on timeout.
std::optional<boost::json::object> waitScanEnd(ServerProcess& s, const std::string& session,
                                               std::chrono::seconds limit);
// Polls until the published catalog holds `count` songs.
bool waitForSongs(ServerProcess& s, const std::string& session, std::int64_t count,
                  std::chrono::seconds limit = std::chrono::seconds(60));
// Waits for a running pass, asks for a new one and waits for it to end.
std::optional<boost::json::object> rescan(ServerProcess& s, const std::string& session,
                                          std::chrono::seconds limit);
std::int64_t songCount(const boost::json::object& info);
std::string lastError(const boost::json::object& info);

}  // namespace zz::testing

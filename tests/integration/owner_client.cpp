/*
 * Helpers for tests that act as the server's owner: raw file reads and writes, the session cookie
 * taken from Set-Cookie, account setup from the data directory's setup code, and polling of
 * /api/v1/system/info. systemInfo is the one reader that waitScanEnd, waitForSongs and rescan
 * build on, each retrying every 50 ms until a deadline. Those calls need a session obtained first,
 * for instance from setUpAccount.
 */
#include "integration/owner_client.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "lib/crypto/sha256.h"

namespace zz::testing {

// Every state-changing request carries both headers; withCookie adds the session cookie to them by
// default.
const Headers kMutation = {{"X-ZerezOdize-Request", "1"}, {"Content-Type", "application/json"}};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// For example kind "s" and value "a.flac" give "s-" followed by the first 32 hex digits of the
// SHA-256 of "s:a.flac".
std::string catalogID(const std::string& kind, const std::string& value) {
  return kind + "-" + crypto::sha256Hex(kind + ":" + value).substr(0, 32);
}

std::string sessionOf(const HttpReply& r) {
  auto c = r.header("Set-Cookie");
  // A prefix test: a Set-Cookie that sets any other cookie, or none, yields "".
  if (c.rfind("zm_session=", 0) != 0) return {};
  // The value runs from the first '=' to the first ';', or to the end when no ';' follows.
  auto eq = c.find('='), semi = c.find(';');
  return c.substr(eq + 1, semi - eq - 1);
}

Headers withCookie(const std::string& id, Headers h) {
  h.emplace_back("Cookie", "zm_session=" + id);
  return h;
}

std::string signInBody(const std::string& user, const std::string& password,
                       const std::string& remember) {
  boost::json::object o{{"username", user}, {"password", password}};
  // An empty `remember` leaves the field out; any other value than "true" sends false.
  if (!remember.empty()) o["remember"] = remember == "true";
  return boost::json::serialize(o);
}

std::string setUpAccount(ServerProcess& s, const std::string& dataDir, const std::string& user,
                         const std::string& password) {
  // The setup code is sent exactly as the file holds it, with no trimming.
  boost::json::object o{
      {"code", readFile(dataDir + "/setup-code")}, {"username", user}, {"password", password}};
  auto r = s.request("POST", "/api/v1/setup", kMutation, boost::json::serialize(o));
  // A 200 without a session cookie also yields "", as any other status does.
  return r.status == 200 ? sessionOf(r) : std::string();
}

std::optional<boost::json::object> systemInfo(ServerProcess& s, const std::string& session) {
  HttpReply r;
  try {
    // A refused connection makes request throw; catching it lets the polling loops keep trying.
    r = s.request("GET", "/api/v1/system/info", withCookie(session, {}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (r.status != 200) return std::nullopt;
  boost::system::error_code ec;
  auto v = boost::json::parse(r.body, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return v.as_object();
}

std::optional<boost::json::object> waitScanEnd(ServerProcess& s, const std::string& session,
                                               std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto info = systemInfo(s, session);
    // The answer must hold scan.scanning, or at() throws out of the loop.
    if (info && !info->at("scan").as_object().at("scanning").as_bool()) return info;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::optional<boost::json::object> rescan(ServerProcess& s, const std::string& session,
                                          std::chrono::seconds limit) {
  // Waiting first keeps the new request from meeting a pass already running; the reply must be
  // exactly 202 with this body, trailing newline included.
  if (!waitScanEnd(s, session, limit)) return std::nullopt;
  auto r = s.request("POST", "/api/v1/scan", withCookie(session));
  if (r.status != 202 || r.body != "{\"started\":true}\n") return std::nullopt;
  return waitScanEnd(s, session, limit);
}

bool waitForSongs(ServerProcess& s, const std::string& session, std::int64_t count,
                  std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto info = systemInfo(s, session);
    // The count must match exactly, not merely be reached.
    if (info && songCount(*info) == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::int64_t songCount(const boost::json::object& info) {
  return info.at("songs").to_number<std::int64_t>();
}

std::string lastError(const boost::json::object& info) {
  const auto& scan = info.at("scan").as_object();
  auto it = scan.find("lastError");
  // A missing lastError reads as "".
  return it == scan.end() ? std::string() : std::string(it->value().as_string());
}

}  // namespace zz::testing

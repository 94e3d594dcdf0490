// The request functions shared by all handlers: proxy trust, the mutation
// rule, cookies and the layer in front of the router.
#include <gtest/gtest.h>

#include "server/cookies.h"
#include "service/front_door.h"
#include "service/mutation.h"
#include "service/proxy_trust.h"

namespace zz::service {
namespace {

// Builds a GET of "/" from the given "host:port" peer, adding headers in order so repeated names
// stay separate entries.
http::Request request(std::string peer,
                      std::initializer_list<std::pair<const char*, const char*>> headers = {}) {
  http::Request r;
  r.method = "GET";
  r.path = "/";
  r.peer = std::move(peer);
  for (auto [k, v] : headers) r.headers.add(k, v);
  return r;
}

// X-Real-IP and X-Forwarded-Proto count only when the peer's host is the configured proxy. Any
// other peer's own host is its client address.
TEST(ProxyTrust, ForwardedHeadersCountOnlyFromTheConfiguredProxy) {
  ProxyTrust trust("10.0.0.1");
  auto viaProxy =
      request("10.0.0.1:5555", {{"X-Real-IP", "192.0.2.7"}, {"X-Forwarded-Proto", "https"}});
  EXPECT_TRUE(trust.fromTrustedProxy(viaProxy));
  EXPECT_EQ(trust.clientIP(viaProxy), "192.0.2.7");
  EXPECT_TRUE(trust.secureRequest(viaProxy));

  auto other =
      request("10.0.0.2:5555", {{"X-Real-IP", "192.0.2.7"}, {"X-Forwarded-Proto", "https"}});
  EXPECT_EQ(trust.clientIP(other), "10.0.0.2");
  EXPECT_FALSE(trust.secureRequest(other));

  // From the proxy, an X-Real-IP that is not an address falls back to the peer host, and
  // X-Forwarded-For is not used in its place. Without a Forwarded-Proto header the request is not
  // secure.
  auto junk =
      request("10.0.0.1:5555", {{"X-Real-IP", "not an address"}, {"X-Forwarded-For", "1.1.1.1"}});
  EXPECT_EQ(trust.clientIP(junk), "10.0.0.1");
  EXPECT_FALSE(trust.secureRequest(junk));

  // IPv4-mapped IPv6 is reported in dotted form, and other IPv6 in its compressed form (0db8
  // becomes db8, zero groups become ::).
  auto mapped = request("10.0.0.1:1", {{"X-Real-IP", "::ffff:192.0.2.9"}});
  EXPECT_EQ(trust.clientIP(mapped), "192.0.2.9");
  auto v6 = request("10.0.0.1:1", {{"X-Real-IP", "2001:0db8:0000::0001"}});
  EXPECT_EQ(trust.clientIP(v6), "2001:db8::1");
}

// A mapped-IPv6 form on either side and brackets around a peer still match. An empty setting, a
// host name, a range or an address with a port matches no peer.
TEST(ProxyTrust, AddressFormsAndBadSettings) {
  EXPECT_TRUE(ProxyTrust("::ffff:10.0.0.1").fromTrustedProxy(request("10.0.0.1:80")));
  EXPECT_TRUE(ProxyTrust("10.0.0.1").fromTrustedProxy(request("[::ffff:10.0.0.1]:80")));
  EXPECT_TRUE(ProxyTrust("::1").fromTrustedProxy(request("[::1]:80")));
  for (auto bad : {"", "proxy.local", "10.0.0.0/8", "10.0.0.1:80"})
    EXPECT_FALSE(ProxyTrust(bad).fromTrustedProxy(request("10.0.0.1:80"))) << bad;
  // With no proxy set, clientIP is the peer host without brackets or port.
  EXPECT_EQ(ProxyTrust("").clientIP(request("[::1]:4000")), "::1");
  // An address with no port comes back unchanged.
  EXPECT_EQ(hostOf("192.0.2.1"), "192.0.2.1");
}

// A mutation needs the X-ZerezOdize-Request header equal to "1". An Origin that is absent or empty
// is allowed; any other Origin must be exactly http or https, any case, plus the Host header's
// host and port.
TEST(MutationAllowed, NeedsTheMarkerAndASameHostOrigin) {
  struct Case {
    const char* marker;  // nullptr: header absent
    const char* origin;
    bool allowed;
  } cases[] = {
      {nullptr, nullptr, false},
      {"0", nullptr, false},
      {"1", nullptr, true},
      {"1", "", true},
      {"1", "http://music.local:4534", true},
      {"1", "HTTPS://music.local:4534", true},
      {"1", "http://music.local:4535", false},
      {"1", "http://music.local", false},
      {"1", "http://evil.example", false},
      {"1", "ftp://music.local:4534", false},
      {"1", "null", false},
      {"1", "://", false},
      // Not origins at all, though their start is the server's.
      {"1", "http://music.local:4534.evil.example", false},
      {"1", "http://music.local:4534evil", false},
      {"1", "http://music.local:4534:80", false},
      {"1", "http://music.local:4534%2e", false},
      {"1", "http://music.local:4534/", false},
      {"1", "http://user@music.local:4534", false},
      {"1", "http://music.local:", false},
      {"1", "http:/music.local:4534", false},
  };
  for (const auto& c : cases) {
    // Every case runs against Host music.local:4534.
    auto r = request("127.0.0.1:1", {{"Host", "music.local:4534"}});
    if (c.marker) r.headers.add("X-ZerezOdize-Request", c.marker);
    if (c.origin) r.headers.add("Origin", c.origin);
    EXPECT_EQ(mutationAllowed(r), c.allowed)
        << (c.marker ? c.marker : "-") << " " << (c.origin ? c.origin : "-");
  }
}

// cookie scans all Cookie headers in order and returns the first well-formed value of the name,
// unquoting "abc". A value holding a backslash is skipped, so "ok" wins.
TEST(Cookies, FirstValidCookieOfTheNameAndSetCookieOrder) {
  auto r = request("1.2.3.4:1", {{"Cookie", "a=1; zm_session=\"abc\"; zm_session=def"},
                                 {"Cookie", "zm_session=ghi"}});
  EXPECT_EQ(http::cookie(r, "zm_session"), "abc");
  EXPECT_EQ(http::cookie(r, "missing"), std::nullopt);
  auto bad = request("1.2.3.4:1", {{"Cookie", "zm_session=a\\b; zm_session=ok"}});
  EXPECT_EQ(http::cookie(bad, "zm_session"), "ok");

  // Attributes come in a fixed order: Path=/, then Max-Age only when set, then HttpOnly always,
  // Secure when asked, and SameSite=Strict.
  EXPECT_EQ(http::formatSetCookie(
                {.name = "zm_session", .value = "id", .maxAge = 2592000, .secure = true}),
            "zm_session=id; Path=/; Max-Age=2592000; HttpOnly; Secure; SameSite=Strict");
  EXPECT_EQ(http::formatSetCookie({.name = "zm_session", .value = "id"}),
            "zm_session=id; Path=/; HttpOnly; SameSite=Strict");
}

// frontDoor accepts a query of 8192 bytes and answers 414 to 8193 bytes without calling the
// handler. It sets Cache-Control to no-store, replacing the handler's value, and adds the content
// security policy.
TEST(FrontDoor, HeadersQueryLimitAndMediaCors) {
  int reached = 0;
  http::Handler next = [&](http::Request&) {
    ++reached;
    http::Response r;
    r.headers.set("Cache-Control", "max-age=60");  // the layer's value wins
    r.headers.set("Content-Type", "text/plain");
    return r;
  };
  auto r = request("1.2.3.4:1");
  r.rawQuery = std::string(8192, 'a');
  auto ok = frontDoor(r, next);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers.get("Cache-Control"), "no-store");
  EXPECT_EQ(ok.headers.getAll("Cache-Control").size(), 1u);
  EXPECT_EQ(ok.headers.get("Content-Security-Policy"), kContentSecurityPolicy);
  EXPECT_FALSE(ok.headers.has("Access-Control-Allow-Origin"));

  r.rawQuery += 'a';
  auto tooLong = frontDoor(r, next);
  EXPECT_EQ(tooLong.status, 414);
  EXPECT_EQ(tooLong.body, "Request too large\n");
  EXPECT_EQ(reached, 1);

  // OPTIONS to these media paths gets 204 and open CORS headers from the layer itself, so
  // `reached` stays at 1.
  for (auto path :
       {"/rest/stream.view", "/rest/getCoverArt", "/api/v1/cast/media", "/rest/download"}) {
    auto pre = request("1.2.3.4:1");
    pre.method = "OPTIONS";
    pre.path = path;
    auto answer = frontDoor(pre, next);
    EXPECT_EQ(answer.status, 204) << path;
    EXPECT_EQ(answer.headers.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(answer.headers.get("Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS");
    EXPECT_EQ(answer.headers.get("Access-Control-Allow-Headers"), "Range, Content-Type");
    EXPECT_TRUE(answer.headers.has("Access-Control-Expose-Headers"));
  }
  EXPECT_EQ(reached, 1);
  // OPTIONS on a non-media path reaches the handler and gets no CORS headers.
  auto notMedia = request("1.2.3.4:1");
  notMedia.method = "OPTIONS";
  notMedia.path = "/api/v1/stream";
  EXPECT_FALSE(frontDoor(notMedia, next).headers.has("Access-Control-Allow-Origin"));
  EXPECT_EQ(reached, 2);
  EXPECT_FALSE(isMediaPath("/rest/ping"));
}

TEST(FrontDoor, PolicyHasItsTenDirectivesInOrder) {
  std::string policy = kContentSecurityPolicy;
  std::vector<std::string> names;
  // Splits the policy on "; " and keeps each directive's first word. The last directive has no
  // separator, so npos ends the loop.
  for (std::size_t start = 0; start < policy.size();) {
    auto end = policy.find("; ", start);
    auto directive = policy.substr(start, end - start);
    names.push_back(directive.substr(0, directive.find(' ')));
    start = end == std::string::npos ? policy.size() : end + 2;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "img-src", "media-src", "style-src",
                                             "script-src", "connect-src", "frame-src",
                                             "frame-ancestors", "base-uri", "form-action"}));
}

}  // namespace
}  // namespace zz::service

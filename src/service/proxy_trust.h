#pragma once
// Which forwarding headers to believe: only those of the one configured
// reverse proxy, recognised by the peer address of the connection.
#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/http.h"

namespace zz::service {

class ProxyTrust {
 public:
  // An address literal (IPv4 or IPv6); anything else, or empty, trusts no one.
  explicit ProxyTrust(std::string_view trustedProxy);

  bool fromTrustedProxy(const http::Request& req) const;
  // True when the browser reached us over HTTPS through the trusted proxy.
  bool secureRequest(const http::Request& req) const;
  // The address that sign-in attempts are throttled under.
  std::string clientIP(const http::Request& req) const;

 private:
  std::optional<boost::asio::ip::address> proxy_;
};

// The peer text without its port ("[::1]:80" -> "::1", "1.2.3.4:5" -> "1.2.3.4").
std::string_view hostOf(std::string_view peer);
// Parses an address literal; IPv4-mapped IPv6 addresses become IPv4.
std::optional<boost::asio::ip::address> parseAddress(std::string_view text);

}  // namespace zz::service

/*
 * Decides whether a request came through the one configured reverse proxy, and only then believes
 * its X-Forwarded-Proto and X-Real-IP headers. hostOf strips the port from the peer text and
 * parseAddress normalises it. The configured proxy and the connection's peer are therefore
 * compared as addresses, not as strings. Requests from anyone else fall back to the TLS flag and
 * the raw peer host.
 */
#include "service/proxy_trust.h"

namespace zz::service {

std::string_view hostOf(std::string_view peer) {
  if (!peer.empty() && peer.front() == '[') {
    auto close = peer.find(']');
    // For "[::1]:80" close is 4, so substr(1, 3) gives "::1"; a missing ']' leaves the text as it
    // is.
    if (close != std::string_view::npos) return peer.substr(1, close - 1);
    return peer;
  }
  auto colon = peer.rfind(':');
  // More than one colon without brackets is a bare IPv6 address.
  if (colon == std::string_view::npos || peer.find(':') != colon) return peer;
  return peer.substr(0, colon);
}

std::optional<boost::asio::ip::address> parseAddress(std::string_view text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  // Zone identifiers are not part of an address comparison.
  if (a.is_v6() && a.to_v6().scope_id() != 0) {
    auto v6 = a.to_v6();
    v6.scope_id(0);
    return v6;
  }
  return a;
}

ProxyTrust::ProxyTrust(std::string_view trustedProxy) {
  if (!trustedProxy.empty()) proxy_ = parseAddress(trustedProxy);
}

bool ProxyTrust::fromTrustedProxy(const http::Request& req) const {
  // An empty or unparseable proxy setting leaves proxy_ empty, and then no peer is trusted.
  if (!proxy_) return false;
  auto peer = parseAddress(hostOf(req.peer));
  return peer && *peer == *proxy_;
}

bool ProxyTrust::secureRequest(const http::Request& req) const {
  if (req.tls) return true;
  auto proto = req.header("X-Forwarded-Proto");
  return proto && *proto == "https" && fromTrustedProxy(req);
}

std::string ProxyTrust::clientIP(const http::Request& req) const {
  if (fromTrustedProxy(req)) {
    if (auto real = req.header("X-Real-IP")) {
      // A header that is not an address literal is ignored, and the peer host is used instead.
      if (auto a = parseAddress(*real)) return a->to_string();
    }
  }
  return std::string(hostOf(req.peer));
}

}  // namespace zz::service

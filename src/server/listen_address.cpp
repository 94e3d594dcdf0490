/*
 * Turns host:port text into a listening TCP socket and turns socket addresses back into text.
 * splitHostPort checks the syntax only. listenTcp then resolves the host, or for an empty host
 * uses the dual-stack IPv6 wildcard, falling back to the IPv4 wildcard when no IPv6 socket can be
 * made. It then binds and listens. Every listenTcp error carries the "listen tcp <address>: "
 * prefix.
 */
#include "server/listen_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstring>

namespace zz::http {

namespace {

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  // Lowercases only the first letter so the strerror text reads well mid-sentence, e.g. "Address
  // already in use" becomes "address already in use".
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

Result<HostPort> splitHostPort(std::string_view address) {
  auto err = [&](std::string_view why) {
    return fail(ErrorKind::invalid, "address " + std::string(address) + ": " + std::string(why));
  };
  // The last colon splits, so [::1]:80 gives host [::1] and port 80; an unbracketed ::1:80 is
  // refused below because its host still holds colons.
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return err("missing port in address");
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return err("missing ']' in address");
    // The brackets are stripped, so [::1] becomes ::1, and [] leaves an empty host, which
    // listenTcp takes as every local address.
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return err("too many colons in address");
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars must consume the whole port, so 80x, an empty port, -1 and 70000 all fail here.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
    return err("invalid port");
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

Result<UniqueFd> listenTcp(std::string_view address) {
  std::string prefix = "listen tcp " + std::string(address) + ": ";
  auto hp = splitHostPort(address);
  if (!hp) return fail(prefix, std::move(hp.error()));

  sockaddr_storage ss{};
  socklen_t len = 0;
  bool dualStack = false;
  if (hp->host.empty()) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_any;
    a6->sin6_port = htons(hp->port);
    len = sizeof(sockaddr_in6);
    dualStack = true;
  } else {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    // No service is passed to the lookup, so only the family and address bytes are used and the
    // port is filled in afterwards.
    if (int rc = getaddrinfo(hp->host.c_str(), nullptr, &hints, &list); rc != 0)
      return fail(ErrorKind::notFound, prefix + "lookup " + hp->host + ": " + gai_strerror(rc));
    // Like most servers, prefer the IPv4 address of a name that has both.
    const addrinfo* pick = list;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next)
      if (ai->ai_family == AF_INET) {
        pick = ai;
        break;
      }
    // The chosen address is copied into ss before freeaddrinfo releases the list it points into.
    std::memcpy(&ss, pick->ai_addr, pick->ai_addrlen);
    len = pick->ai_addrlen;
    freeaddrinfo(list);
    if (ss.ss_family == AF_INET)
      reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(hp->port);
    else
      reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(hp->port);
  }

  UniqueFd fd(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Only the wildcard case retries; a resolved IPv6 address that cannot get a socket fails
  // straight away.
  if (!fd && dualStack) {
    // No IPv6 on this machine: every IPv4 address instead.
    auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
    std::memset(&ss, 0, sizeof ss);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_ANY);
    a4->sin_port = htons(hp->port);
    len = sizeof(sockaddr_in);
    dualStack = false;
    fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  }
  if (!fd) return fail(ErrorKind::io, prefix + "socket: " + errnoText(errno));
  int one = 1, zero = 0;
  // SO_REUSEADDR lets a restarted server bind the port while old connections linger in TIME_WAIT.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // IPV6_V6ONLY is cleared so the IPv6 wildcard socket also accepts IPv4 clients, which then
  // arrive as IPv4-mapped addresses.
  if (dualStack) setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0)
    return fail(ErrorKind::io, prefix + "bind: " + errnoText(errno));
  if (::listen(fd.get(), SOMAXCONN) != 0)
    return fail(ErrorKind::io, prefix + "listen: " + errnoText(errno));
  return fd;
}

std::uint16_t localPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // A failed getsockname and an unknown address family both give 0.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

std::string formatPeer(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a4 = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &a4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a4.sin_port));
  }
  if (addr.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(addr);
    std::string port = std::to_string(ntohs(a6.sin6_port));
    // An IPv4 client on the dual-stack socket arrives as ::ffff:a.b.c.d, and its last four bytes
    // are printed as plain IPv4.
    if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
      inet_ntop(AF_INET, &a6.sin6_addr.s6_addr[12], text, sizeof text);
      return std::string(text) + ":" + port;
    }
    inet_ntop(AF_INET6, &a6.sin6_addr, text, sizeof text);
    std::string out = "[";
    out += text;
    out += "]:";
    out += port;
    return out;
  }
  // Any other address family gives an empty string.
  return "";
}

}  // namespace zz::http

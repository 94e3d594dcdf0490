#pragma once
// TCP listening addresses as "host:port": an IPv4 literal, a bracketed IPv6
// literal ("[::1]:4534"), a host name, or nothing before the colon for every
// local address.
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/fs/unique_fd.h"
#include "util/result.h"

namespace zz::http {

struct HostPort {
  std::string host;  // without brackets
  std::uint16_t port = 0;
};

Result<HostPort> splitHostPort(std::string_view address);

// A bound, listening socket. Errors read like
// "listen tcp 127.0.0.1:4534: bind: address already in use".
Result<UniqueFd> listenTcp(std::string_view address);

std::uint16_t localPort(int fd);

// "192.0.2.1:5000" or "[2001:db8::1]:5000"; IPv4-mapped IPv6 addresses are
// written as IPv4.
std::string formatPeer(const sockaddr_storage& addr);

}  // namespace zz::http

/*
 * Decides whether a state-changing request may go on: the marker header must be "1", and any
 * non-empty Origin must be an http or https URL whose host and port equal the Host header exactly.
 */
#include "httpapi/mutation.h"

#include <boost/url/parse.hpp>

namespace zz::httpapi {

bool mutationAllowed(const http::Request& req) {
  auto marker = req.header("X-ZerezOdize-Request");
  if (!marker || *marker != "1") return false;
  auto origin = req.header("Origin");
  if (!origin || origin->empty()) return true;
  auto url = boost::urls::parse_uri(*origin);
  if (!url) return false;
  std::string scheme(url->scheme());
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return false;
  auto host = req.header("Host");
  return host && url->encoded_host_and_port() == *host;
}

}  // namespace zz::httpapi

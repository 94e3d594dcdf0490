#include "subsonic/frame.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "auth/store.h"
#include "library/library.h"
#include "service/handler.h"
#include "subsonic/dispatch.h"
#include "subsonic/endpoints.h"
#include "subsonic/envelope.h"

namespace zz::subsonic {
namespace {

constexpr std::string_view kViewSuffix = ".view";
constexpr std::string_view kExtensions = "getOpenSubsonicExtensions";

std::string_view endpointName(const http::Request& req) {
  std::string_view name = req.pathValue("endpoint");
  if (name.ends_with(kViewSuffix)) name.remove_suffix(kViewSuffix.size());
  return name;
}

// The one place where endpoint outcomes become answers.
http::Response answer(const Envelope& env, Outcome out) {
  if (!out) return subError(env, out.error().code, out.error().message);
  if (auto* raw = std::get_if<http::Response>(&*out)) return std::move(*raw);
  return subOK(env, std::move(std::get<Object>(*out)));
}

// Steps 6 to 9 of the frame: nothing when the caller is let in.
std::optional<subFailure> checkCredentials(const Params& params,
                                           const std::optional<auth::Check>& checked) {
  auto user = params.get("u");
  if (!user) return failure(kMissingParameter, kMissingUser);
  if (checked) {
    if (*checked) return std::nullopt;
    return failure(kWrongCredentials, kBadCredentials);
  }
  // A clear-text password is refused without being looked at.
  if (params.get("p")) return failure(kTokenRequired, kPasswordRefused);
  return failure(kMissingParameter, kMissingToken);
}

}  // namespace

http::Response subsonic(service::Handler& h, http::Request& req) {
  const std::string_view name = endpointName(req);
  const std::string ip = h.trust.clientIP(req);
  // Before the parameters, which may be a body: a throttled client's body
  // is never read.
  if (name != kExtensions && h.auth.Throttled(ip))
    return service::tooManyAttempts(h.auth, ip, "Too many attempts");
  auto params = readParams(req);
  if (!params) return http::plainError(400, "Invalid request");
  const Envelope env{h.version, params->text("f")};

  if (name == kExtensions) return subOK(env, openSubsonicExtensions());

  // A token is compared only here, together with the throttle's count.
  std::optional<auth::Check> checked;
  auto user = params->get("u"), token = params->get("t"), salt = params->get("s");
  if (user && token && salt) {
    checked = h.auth.Token(ip, *user, *token, *salt);
    if (!*checked && checked->error() == auth::Denial::throttled)
      return service::tooManyAttempts(h.auth, ip, "Too many attempts");
  }
  if (auto refused = checkCredentials(*params, checked))
    return answer(env, std::unexpected(std::move(*refused)));

  if (auto missing = missingParameter(name, *params))
    return answer(env, std::unexpected(failure(kMissingParameter, std::string(kMissingPrefix) +
                                                                      std::string(*missing))));

  // Never null: the library holds an empty generation before any catalog.
  const library::SnapshotPtr snapshot = h.lib.Snapshot();
  Endpoint endpoint = findEndpoint(name);
  if (!endpoint) return answer(env, std::unexpected(failure(kGeneric, kUnknownEndpoint)));
  return answer(env, endpoint(Call{h, req, *params, *snapshot, snapshot, name}));
}

void registerRoutes(service::Handler& h) {
  for (std::string_view method : {"GET", "POST"}) {
    auto added = h.router.add(method, "/rest/{endpoint}",
                              [&h](http::Request& req) { return subsonic(h, req); });
    // The pattern is fixed: a refusal is a programming error.
    if (!added) {
      std::fprintf(stderr, "route /rest/{endpoint}: %s\n", added.error().text.c_str());
      std::abort();
    }
  }
}

}  // namespace zz::subsonic

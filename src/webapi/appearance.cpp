// Reading and saving the per-account appearance choices. The endpoint is not
// behind the session guard: it takes a session cookie or the token
// credentials of the other API, and throttles failed token checks.
#include "webapi/appearance.h"

#include <algorithm>
#include <array>
#include <utility>

#include "auth/store.h"
#include "library/library.h"
#include "server/cookies.h"
#include "server/json_response.h"
#include "server/query.h"
#include "service/mutation.h"
#include "util/json_read.h"
#include "util/json_writer.h"
#include "util/log.h"
#include "util/utf8.h"
#include "webapi/api.h"

namespace zz::webapi {
namespace {

constexpr std::array<std::string_view, 3> kChoiceMembers = {"kind", "target", "theme"};

}  // namespace

Result<library::AppearanceChoice> decodeChoice(std::string_view body) {
  auto value = json::parseFirst(body);
  if (!value) return fail(std::move(value.error()));
  if (!value->is_object()) return fail(ErrorKind::invalid, "choice: not an object");
  const auto& obj = value->get_object();
  // Names are matched as the member readers match them.
  for (const auto& member : obj) {
    if (std::ranges::find(kChoiceMembers, utf8::toLower(member.key())) == kChoiceMembers.end())
      return fail(ErrorKind::invalid, "choice: unknown member");
    // Checked here as well: the readers look only at the last of repeated
    // names, so an earlier one of another type would slip through.
    if (!member.value().is_string() && !member.value().is_null())
      return fail(ErrorKind::invalid, "choice: member is not a text");
  }
  library::AppearanceChoice choice;
  for (auto r : {json::read(obj, "kind", choice.Kind), json::read(obj, "target", choice.Target),
                 json::read(obj, "theme", choice.Theme)})
    if (!r) return fail(std::move(r.error()));
  return choice;
}

std::string appearanceAnswer(const std::vector<library::AppearanceChoice>& choices,
                             const library::Snapshot* snapshot) {
  std::vector<std::pair<std::string_view, std::int64_t>> years;
  if (snapshot) {
    for (const auto& song : snapshot->Songs)
      if (song->OriginalYear > 0) years.emplace_back(song->ID, song->OriginalYear);
  }
  std::ranges::sort(years);

  json::Writer w;
  w.beginObject().key("choices").beginArray();
  for (const auto& c : choices)
    w.beginObject()
        .member("kind", c.Kind)
        .member("target", c.Target)
        .member("theme", c.Theme)
        .endObject();
  w.endArray().key("originalYears").beginObject();
  for (const auto& [id, year] : years) w.member(id, year);
  w.endObject().endObject();
  return w.take();
}

http::Response Api::appearance(http::Request& req) {
  auto session = http::cookie(req, "zm_session");
  if (!session || !core_.auth.Session(*session)) {
    std::string ip = core_.trust.clientIP(req);
    if (core_.auth.Throttled(ip))
      return service::tooManyAttempts(core_.auth, ip, "Too many attempts");
    auto query = http::queryValues(req);
    if (auto checked = core_.auth.Token(ip, query.get("u"), query.get("t"), query.get("s"));
        !checked) {
      if (checked.error() == auth::Denial::throttled)
        return service::tooManyAttempts(core_.auth, ip, "Too many attempts");
      return http::plainError(401, "Unauthorized");
    }
  }

  std::string user = core_.auth.AccountID();
  if (req.method == "POST") {
    if (!service::mutationAllowed(req)) return http::plainError(403, "Forbidden");
    if (!req.readBody) return http::plainError(400, "Invalid choice");
    auto body = req.readBody(kAppearanceBodyLimit);
    if (!body || body->truncated) return http::plainError(400, "Invalid choice");
    auto choice = decodeChoice(body->data);
    if (!choice) return http::plainError(400, "Invalid choice");
    if (auto saved = library::SetAppearance(core_.lib, req.ctx, user, *choice); !saved) {
      // A refused choice is the client's; a failed write is the server's,
      // with the same text for the client.
      if (saved.error().kind == ErrorKind::invalid)
        return http::plainError(400, "Could not save appearance");
      log::error("cannot save appearance", {{"error", saved.error().text}});
      return http::plainError(500, "Could not save appearance");
    }
  }

  auto choices = library::Appearances(core_.lib, req.ctx, user);
  if (!choices) return http::plainError(500, "Could not load appearance");
  auto snapshot = core_.lib.Snapshot();
  return http::jsonResponse(200, appearanceAnswer(*choices, snapshot.get()));
}

}  // namespace zz::webapi

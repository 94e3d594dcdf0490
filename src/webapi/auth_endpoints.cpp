// Setup, sign-in, password change and sign-out.
#include "auth/store.h"
#include "server/cookies.h"
#include "server/json_response.h"
#include "service/mutation.h"
#include "util/json_read.h"
#include "webapi/api.h"

namespace zz::webapi {
namespace {

constexpr std::size_t kSignInBodyLimit = 4096;
constexpr std::size_t kPasswordBodyLimit = 2048;
// 2592000 seconds is 30 days, the cookie lifetime of a remembered sign-in.
constexpr long kRememberedMaxAge = 2592000;
// 86400 seconds is one day, the lifetime of an ordinary session cookie.
constexpr long kDayMaxAge = 86400;
constexpr char kSessionCookie[] = "zm_session";

struct SignIn {
  std::string username, password, code;
  // Three states matter: true gives a remembered 30-day session, absent gives a one-day cookie,
  // and an explicit false gives a cookie without Max-Age.
  std::optional<bool> remember;
};

struct PasswordChange {
  std::string oldPassword, newPassword;
};

// Only the first JSON value of the body counts; it must fit in the limit.
Result<boost::json::object> readObject(http::Request& req, std::size_t limit) {
  // A request without a body reader counts as having no body.
  if (!req.readBody) return fail(ErrorKind::invalid, "no body");
  auto body = req.readBody(limit);
  if (!body) return fail(body.error());
  auto value = json::parseFirst(body->data);
  if (!value) return fail(value.error());
  // A JSON null reads as an empty object, so every field stays empty.
  if (value->is_null()) return boost::json::object{};
  if (!value->is_object()) return fail(ErrorKind::invalid, "not an object");
  return std::move(value->get_object());
}

Result<SignIn> readSignIn(http::Request& req) {
  auto obj = readObject(req, kSignInBodyLimit);
  if (!obj) return fail(obj.error());
  SignIn s;
  // The braced list runs all four reads, left to right, before the loop checks them. Fields after
  // a bad one are still filled, and the first failure in list order is the one reported.
  for (auto st :
       {json::read(*obj, "Username", s.username), json::read(*obj, "Password", s.password),
        json::read(*obj, "Code", s.code), json::read(*obj, "Remember", s.remember)})
    if (!st) return fail(st.error());
  return s;
}

Result<PasswordChange> readPasswordChange(http::Request& req) {
  auto obj = readObject(req, kPasswordBodyLimit);
  if (!obj) return fail(obj.error());
  PasswordChange p;
  for (auto st : {json::read(*obj, "OldPassword", p.oldPassword),
                  json::read(*obj, "NewPassword", p.newPassword)})
    if (!st) return fail(st.error());
  return p;
}

// Each successful auth answer carries exactly one Set-Cookie header.
http::Response ok(std::string setCookie) {
  auto r = http::jsonResponse(200, R"({"ok":true})");
  r.headers.add("Set-Cookie", std::move(setCookie));
  return r;
}

http::Response jsonError(int status, std::string_view message) {
  json::Writer w;
  w.beginObject().member("error", message).endObject();
  return http::jsonResponse(status, w);
}

constexpr std::string_view kSignInThrottled = "Повторите вход через минуту";
constexpr std::string_view kThrottled = "Too many attempts";

}  // namespace

std::string Api::sessionCookie(const http::Request& req, const std::string& id,
                               std::optional<long> maxAge) const {
  // The Secure attribute follows whether the trust settings see the request as secure.
  return http::formatSetCookie(http::SetCookie{.name = kSessionCookie,
                                               .value = id,
                                               .maxAge = maxAge,
                                               .secure = core_.trust.secureRequest(req)});
}

http::Response Api::setupState(http::Request&) {
  json::Writer w;
  w.beginObject().member("required", core_.auth.NeedsSetup()).endObject();
  return http::jsonResponse(200, w);
}

http::Response Api::login(http::Request& req) {
  if (!service::mutationAllowed(req)) return http::plainError(403, "Forbidden");
  std::string ip = core_.trust.clientIP(req);
  // Throttling is checked before the body is read, and again through Denial::throttled below, so a
  // sign-in attempt that is itself refused gets the same throttled answer.
  if (core_.auth.Throttled(ip)) return service::tooManyAttempts(core_.auth, ip, kSignInThrottled);
  auto in = readSignIn(req);
  if (!in) return http::plainError(400, "Invalid request");

  // One handler serves both paths: setup also takes the setup code, while every other path checks
  // the password only.
  auto checked = req.path == "/api/v1/setup"
                     ? core_.auth.Setup(ip, in->code, in->username, in->password)
                     : core_.auth.Password(ip, in->username, in->password);
  if (!checked) {
    if (checked.error() == auth::Denial::throttled)
      return service::tooManyAttempts(core_.auth, ip, kSignInThrottled);
    // The same 401 text is given for a failed setup and a failed sign-in.
    return jsonError(
        401,
        "Проверьте данные входа. При первом запуске нужен код настройки и пароль от 12 "
        "символов.");
  }
  if (in->remember == true) {
    auto id = core_.auth.RememberSession();
    // Storing a remembered session can fail and gives a 500, whereas NewSession returns an ID
    // directly.
    if (!id) return http::plainError(500, "Не удалось сохранить сеанс");
    return ok(sessionCookie(req, *id, kRememberedMaxAge));
  }
  std::optional<long> maxAge;
  if (!in->remember) maxAge = kDayMaxAge;
  return ok(sessionCookie(req, core_.auth.NewSession(), maxAge));
}

http::Response Api::password(http::Request& req) {
  std::string ip = core_.trust.clientIP(req);
  if (core_.auth.Throttled(ip)) return service::tooManyAttempts(core_.auth, ip, kThrottled);
  auto in = readPasswordChange(req);
  if (!in) return http::plainError(400, "Invalid request");
  if (auto changed = core_.auth.ChangePassword(ip, in->oldPassword, in->newPassword); !changed) {
    if (changed.error() == auth::Denial::throttled)
      return service::tooManyAttempts(core_.auth, ip, kThrottled);
    return jsonError(400, "Проверьте текущий пароль и длину нового: от 12 символов");
  }
  // A successful change issues a fresh one-day session cookie in place of the caller's current
  // one.
  return ok(sessionCookie(req, core_.auth.NewSession(), kDayMaxAge));
}

http::Response Api::logout(http::Request& req) {
  if (auto id = http::cookie(req, kSessionCookie)) {
    if (!core_.auth.Logout(*id)) return http::plainError(500, "Не удалось завершить сеанс");
  }
  // An empty value with Max-Age 0 clears the browser's cookie, and it is sent even when no cookie
  // came in.
  return ok(sessionCookie(req, "", 0));
}

http::Handler Api::guarded(http::Handler next) {
  return [this, next = std::move(next)](http::Request& req) {
    auto id = http::cookie(req, kSessionCookie);
    // A missing cookie and an unknown or ended session give the same 401.
    if (!id || !core_.auth.Session(*id)) return jsonError(401, "Требуется вход");
    // GET and HEAD pass on a live session alone; any other method must also pass the mutation
    // check or gets 403.
    if (req.method == "GET" || req.method == "HEAD" || service::mutationAllowed(req))
      return next(req);
    return http::plainError(403, "Forbidden");
  };
}

}  // namespace zz::webapi

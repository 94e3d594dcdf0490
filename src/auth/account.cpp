#include "auth/account.h"

#include "util/json_read.h"
#include "util/json_writer.h"

namespace zz::auth {

std::string encodeAccount(const Account& account) {
  json::Writer w;
  w.beginObject();
  w.member("Username", account.Username);
  w.member("Password", account.Password);
  if (!account.Remembered.empty()) {
    w.key("Remembered").beginObject();
    for (const auto& [hash, expires] : account.Remembered) w.member(hash, formatLocal(expires));
    w.endObject();
  }
  w.endObject();
  return w.take();
}

Result<Account> decodeAccount(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  auto obj = json::asObject(*doc);
  if (!obj) return fail("json: account is not an object");
  Account account;
  if (auto ok = json::read(**obj, "Username", account.Username); !ok) return fail(ok.error());
  if (auto ok = json::read(**obj, "Password", account.Password); !ok) return fail(ok.error());
  const auto* remembered = json::find(**obj, "Remembered");
  if (!remembered || remembered->is_null()) return account;
  auto table = json::asObject(*remembered);
  if (!table) return fail("json: cannot read member Remembered as object");
  for (const auto& m : **table) {
    if (m.value().is_null()) continue;
    auto text = json::asString(m.value());
    if (!text) return fail("json: cannot read remembered session expiry as string");
    auto expires = parseRFC3339(*text);
    if (!expires) return fail(expires.error());
    account.Remembered[std::string(m.key())] = *expires;
  }
  return account;
}

}  // namespace zz::auth

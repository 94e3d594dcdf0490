/*
 * Converts an Account to and from its JSON text. Encoding writes the name and password and, when
 * there are any, each remembered session's expiry as a local RFC 3339 time. Decoding reads the
 * same members back and turns every parse or type problem into a corrupt error.
 */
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
    // Keys are session hashes, written in the map's ascending order.
    for (const auto& [hash, expires] : account.Remembered) w.member(hash, formatLocal(expires));
    w.endObject();
  }
  w.endObject();
  return w.take();
}

Result<Account> decodeAccount(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(ErrorKind::corrupt, std::move(doc.error().text));
  auto obj = json::asObject(*doc);
  if (!obj) return fail(ErrorKind::corrupt, "json: account is not an object");
  Account account;
  if (auto ok = json::read(**obj, "Username", account.Username); !ok)
    return fail(ErrorKind::corrupt, std::move(ok.error().text));
  if (auto ok = json::read(**obj, "Password", account.Password); !ok)
    return fail(ErrorKind::corrupt, std::move(ok.error().text));
  const auto* remembered = json::find(**obj, "Remembered");
  // An absent or null Remembered member leaves the table empty instead of failing.
  if (!remembered || remembered->is_null()) return account;
  auto table = json::asObject(*remembered);
  if (!table) return fail(ErrorKind::corrupt, "json: cannot read member Remembered as object");
  for (const auto& m : **table) {
    // A null expiry is skipped, so that session is simply not remembered.
    if (m.value().is_null()) continue;
    auto text = json::asString(m.value());
    if (!text)
      return fail(ErrorKind::corrupt, "json: cannot read remembered session expiry as string");
    // A malformed time fails the whole account, not just this entry.
    auto expires = parseRFC3339(*text);
    if (!expires) return fail(ErrorKind::corrupt, std::move(expires.error().text));
    account.Remembered[std::string(m.key())] = *expires;
  }
  return account;
}

}  // namespace zz::auth

#pragma once
#include <string>
#include <string_view>

namespace zz::auth {

// 24 bytes from the secure random source as 48 lower-case hexadecimal
// digits: session identifiers and the setup code. A failing random source
// ends the process rather than yield a guessable identifier.
std::string Random();

// The SHA-256 of a session identifier, 64 lower-case hexadecimal digits:
// remembered sessions are filed under it so the account file holds nothing
// a browser could present.
std::string sessionHash(std::string_view id);

// The SHA-256 of "user:" and the account name, 64 lower-case hexadecimal
// digits.
std::string accountID(std::string_view username);

}  // namespace zz::auth

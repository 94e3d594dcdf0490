#pragma once
// Per-account colour themes of albums and folders, kept in personal.db.
// Choices are checked against the catalog only when saved: a stored choice
// outlives its album or folder and is still listed.
#include <string>
#include <string_view>
#include <vector>

#include "library/catalog/model.h"
#include "util/context.h"
#include "util/result.h"

namespace zz::library {

class Library;

struct AppearanceChoice {
  std::string Kind;    // kind: "album" or "folder"
  std::string Target;  // target: an album ID or a folder Path
  std::string Theme;   // theme

  bool operator==(const AppearanceChoice&) const = default;
};

// Saving this theme removes the choice instead of storing it.
inline constexpr std::string_view kInheritTheme = "inherit";

inline constexpr std::string_view kInvalidTheme = "invalid theme";
inline constexpr std::string_view kUnknownCollection = "unknown collection";

// True for the theme names a choice may carry, matched exactly.
bool validTheme(std::string_view theme);
// True when `kind` and `target` name an album (by ID) or a navigation folder
// (by Path) of `snapshot`.
bool collectionExists(const Snapshot& snapshot, std::string_view kind, std::string_view target);
// The checks of a save without touching the database: kInvalidTheme,
// kUnknownCollection (both of kind invalid), or none.
zz::Status checkChoice(const Snapshot& snapshot, const AppearanceChoice& choice);

// The choices of `user`, ordered by kind, then target, in byte order.
Result<std::vector<AppearanceChoice>> Appearances(Library& lib, const Context& ctx,
                                                  std::string_view user);
// Checks `choice` against the current generation, then stores it for `user`,
// or removes the stored one when its theme is "inherit" (removing nothing is
// no error). Errors: those of checkChoice, of kind invalid, or a database
// error of its own kind.
zz::Status SetAppearance(Library& lib, const Context& ctx, std::string_view user,
                         const AppearanceChoice& choice);

}  // namespace zz::library

/*
 * Reads and stores per-user theme choices in the appearance table of the personal database.
 * SetAppearance checks a choice against the current catalog snapshot before touching the database,
 * then either upserts the row or deletes it when the theme is kInheritTheme. Both database paths
 * hold the database lock and a CancelScope tied to ctx, and give up with cancelled if ctx is
 * already done once the lock is held.
 */
#include "library/appearance.h"

#include <algorithm>
#include <array>

#include "library/library.h"

namespace zz::library {
namespace {

constexpr std::string_view kReadChoices =
    "SELECT kind,target,theme FROM appearance WHERE user_id=? ORDER BY kind,target";
constexpr std::string_view kRemoveChoice =
    "DELETE FROM appearance WHERE user_id=? AND kind=? AND target=?";
// The upsert on (user_id,kind,target) makes a second save for the same collection replace the
// theme instead of adding a row.
constexpr std::string_view kSaveChoice =
    "INSERT INTO appearance(user_id,kind,target,theme) VALUES(?,?,?,?) "
    "ON CONFLICT(user_id,kind,target) DO UPDATE SET theme=excluded.theme";

// kInheritTheme counts as valid even though it is never stored; saving it deletes.
constexpr std::array<std::string_view, 6> kThemes = {kInheritTheme, "auto",   "base",
                                                     "studio",      "velvet", "signal"};

}  // namespace

bool validTheme(std::string_view theme) {
  return std::ranges::find(kThemes, theme) != kThemes.end();
}

// Matching is exact; any kind other than "album" or "folder" finds nothing.
bool collectionExists(const Snapshot& snapshot, std::string_view kind, std::string_view target) {
  if (kind == "album")
    return std::ranges::any_of(snapshot.Albums, [&](const Album& a) { return a.ID == target; });
  if (kind == "folder")
    return std::ranges::any_of(snapshot.MusicFolders,
                               [&](const Folder& f) { return f.Path == target; });
  return false;
}

zz::Status checkChoice(const Snapshot& snapshot, const AppearanceChoice& choice) {
  // The theme is checked first, so a choice wrong in both ways reports kInvalidTheme.
  if (!validTheme(choice.Theme)) return fail(ErrorKind::invalid, std::string(kInvalidTheme));
  if (!collectionExists(snapshot, choice.Kind, choice.Target))
    return fail(ErrorKind::invalid, std::string(kUnknownCollection));
  return {};
}

Result<std::vector<AppearanceChoice>> Appearances(Library& lib, const Context& ctx,
                                                  std::string_view user) {
  auto& db = lib.Personal();
  auto lock = db.lock();
  sqlite::CancelScope cancel(db, ctx);
  // Checked after the lock is taken, so a context that expired while waiting stops here.
  if (ctx.done()) return fail(ErrorKind::cancelled, ctx.error());
  auto stmt = db.prepare(kReadChoices);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto r = stmt->bindText(1, user); !r) return fail(std::move(r.error()));
  std::vector<AppearanceChoice> choices;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    // Columns 0 to 2 are read in the order Kind, Target, Theme of AppearanceChoice.
    choices.push_back({stmt->columnText(0), stmt->columnText(1), stmt->columnText(2)});
  }
  return choices;
}

zz::Status SetAppearance(Library& lib, const Context& ctx, std::string_view user,
                         const AppearanceChoice& choice) {
  auto snapshot = lib.Snapshot();
  // With no snapshot an empty one is used, so every collection is unknown and even a removal fails
  // with kUnknownCollection.
  if (auto r = checkChoice(snapshot ? *snapshot : Snapshot{}, choice); !r) return r;

  auto& db = lib.Personal();
  auto lock = db.lock();
  sqlite::CancelScope cancel(db, ctx);
  if (ctx.done()) return fail(ErrorKind::cancelled, ctx.error());
  // The DELETE has three placeholders; only the upsert gets the fourth, the theme.
  bool remove = choice.Theme == kInheritTheme;
  auto stmt = db.prepare(remove ? kRemoveChoice : kSaveChoice);
  if (!stmt) return fail(std::move(stmt.error()));
  // All three binds run before the loop starts; the first failure found is returned.
  for (auto r :
       {stmt->bindText(1, user), stmt->bindText(2, choice.Kind), stmt->bindText(3, choice.Target)})
    if (!r) return r;
  if (!remove) {
    if (auto r = stmt->bindText(4, choice.Theme); !r) return r;
  }
  // Deleting a row that is not there changes nothing and returns success.
  return stmt->run();
}

}  // namespace zz::library

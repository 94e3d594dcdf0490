#pragma once
// The library service: the rooted handle on the music directory, catalog.db
// and personal.db, the current catalog generation and the scan status.
//
// Readers call Snapshot() and Status() from any task. A published generation
// is never changed, so it is read without locks once obtained. `mu` is held
// only for single reads and updates, never across file or database work.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/fs/root.h"
#include "lib/sqlite/database.h"
#include "library/catalog/model.h"
#include "library/scan/scan_progress.h"
#include "library/scan/scanner.h"
#include "util/context.h"
#include "util/result.h"

namespace zz::library {

class Library {
 public:
  // One pass over the music tree, run on a task of its own, counting in the
  // progress it is given. It returns the text to record as LastError, or ""
  // when it published a new generation. Marking the pass as ended (Scanning
  // false, LastError, the running-pass count) is done around it, on every
  // way out.
  using PassFn = std::function<std::string(Library&, ScanProgress&, const Context&)>;

  // Creates dataDir (0700), opens the music directory and both databases and
  // loads the stored catalog. Everything opened is closed again on failure.
  static Result<std::unique_ptr<Library>> Open(const std::string& musicDir,
                                               const std::string& dataDir);

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  // Stops the service: no pass starts afterwards, a running one is waited
  // for (not cancelled), then the handles are closed. Safe to call again.
  void Close();

  SnapshotPtr Snapshot() const;
  library::Status Status() const;

  // Starts a pass under `ctx` unless one runs or the service is closed.
  bool StartScan(const Context& ctx);

  // The music directory; also the read-only tree view the scanner walks.
  const fs::Root& Root() const { return root; }
  // personal.db, for the per-account settings.
  sqlite::Database& Personal() { return personal; }

  // The operation run by StartScan; Open installs scanAndPublish. A null
  // pass ends at once: Scanning goes back to false, no LastError is recorded
  // and the generation stays as it is.
  void setPass(PassFn pass);

  // The scanner's pass: scan() over the directory now at the music
  // directory's path, then the new generation is stored and published, the
  // music directory handle moved first when the pass read another directory.
  std::string scanAndPublish(ScanProgress& progress, const Context& ctx);

  // Derives the indexes of `next`, a generation made outside a pass (tests,
  // tools) that no other task can see yet, and makes it the current one.
  void publish(std::shared_ptr<library::Snapshot> next);
  // Writes the catalog row with the document of `snapshot`, in one
  // transaction; stops with an error once `ctx` has ended.
  zz::Status store(const library::Snapshot& snapshot, const Context& ctx);
  // Writes the catalog row with `body` as it is (tests, tools).
  zz::Status storeBody(std::string_view body, const Context& ctx);
  // store(), remembering that the row now holds exactly the document of
  // `snapshot`.
  zz::Status storeGeneration(const SnapshotPtr& snapshot, const Context& ctx);
  // When the document of `next` is that of `previous` but for its closing
  // scannedAt: if the row holds the document of `previous`,
  // rewrites only that time in place, in one transaction, and answers true.
  // False, with the row untouched, when it can't (the row holds something
  // else, or the new time is written with another number of digits); the
  // whole document must then be stored.
  Result<bool> storeScannedAt(const SnapshotPtr& previous, const SnapshotPtr& next,
                              const Context& ctx);

  // Probing of one open file: Probe unless replaced (tests).
  ProbeFn probe;

 private:
  Library(fs::Root root, sqlite::Database db);
  zz::Status load();
  // Makes `next`, which carries its indexes, the current generation.
  void install(SnapshotPtr next);
  void runPass(PassFn pass, Context ctx);
  // Writes the catalog row; the caller holds the database lock.
  zz::Status writeRow(std::string_view body, const Context& ctx);
  // Writes the document of `snapshot` into the catalog row in pieces and
  // answers its size; the caller holds the database lock.
  Result<std::size_t> writeDocument(const library::Snapshot& snapshot, const Context& ctx);
  Result<bool> rewriteScannedAt(const SnapshotPtr& previous, const SnapshotPtr& next);

  fs::Root root;
  sqlite::Database db;
  sqlite::Database personal;

  mutable std::shared_mutex mu;  // guards snapshot, status, closed, scans
  std::condition_variable_any passEnded;
  SnapshotPtr snapshot;
  library::Status status;  // but for the counters, which are progress's
  ScanProgress progress;
  bool closed = false;
  int scans = 0;

  // The generation whose document the catalog row holds, as far as this
  // process knows (the one stored last, or the one loaded from the row), and
  // that document's size; guarded by the database lock.
  std::weak_ptr<const library::Snapshot> storedGeneration;
  std::size_t storedSize = 0;

  std::mutex passMu;  // guards pass_ and worker
  PassFn pass_;
  std::thread worker;
};

}  // namespace zz::library

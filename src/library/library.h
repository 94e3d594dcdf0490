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
#include "library/model.h"
#include "util/context.h"
#include "util/result.h"

namespace zz::library {

// Probes one open audio file.
using ProbeFn = std::function<Result<Metadata>(const Context&, int fd)>;

class Library {
 public:
  // One pass over the music tree, run on a task of its own. It returns the
  // text to record as LastError, or "" when it published a new generation.
  // Marking the pass as ended (Scanning false, LastError, the running-pass
  // count) is done around it, on every way out.
  using PassFn = std::function<std::string(Library&, const Context&)>;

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

  // The operation run by StartScan; Open installs the scanner's pass. A null
  // pass ends at once: Scanning goes back to false, no LastError is recorded
  // and the generation stays as it is.
  void setPass(PassFn pass);

  // For the pass: derives the indexes of `next`, a generation no other task
  // can see yet, and makes it the current generation.
  void publish(std::shared_ptr<library::Snapshot> next);
  // For a pass that read the directory now found at the music directory's
  // path: the music directory handle moves to it, before that pass's
  // generation is published.
  zz::Status moveMusicDir(const fs::Root& now);
  // For the pass: applies `update` to the status under the write lock.
  void updateStatus(const std::function<void(library::Status&)>& update);
  // Writes the catalog row (one statement, so one transaction); stops with an
  // error once `ctx` has ended.
  zz::Status store(const library::Snapshot& snapshot, const Context& ctx);
  zz::Status storeBody(std::string_view body, const Context& ctx);
  // For the pass: stores `body`, the document of `snapshot`, remembering
  // that the row now holds exactly that generation's document.
  zz::Status storeGeneration(const SnapshotPtr& snapshot, std::string_view body,
                             const Context& ctx);
  // For the pass, when the document of `next` is that of `previous` but for
  // its closing scannedAt: if the row holds the document of `previous`,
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
  void runPass(PassFn pass, Context ctx);
  // Writes the catalog row; the caller holds the database lock.
  zz::Status writeRow(std::string_view body, const Context& ctx);
  Result<bool> rewriteScannedAt(const SnapshotPtr& previous, const SnapshotPtr& next);

  fs::Root root;
  sqlite::Database db;
  sqlite::Database personal;

  mutable std::shared_mutex mu;  // guards snapshot, status, closed, scans
  std::condition_variable_any passEnded;
  SnapshotPtr snapshot;
  library::Status status;
  bool closed = false;
  int scans = 0;

  // The generation whose document the catalog row holds byte for byte, as
  // far as this process knows, and that document's size; guarded by the
  // database lock.
  std::weak_ptr<const library::Snapshot> storedGeneration;
  std::size_t storedSize = 0;

  std::mutex passMu;  // guards pass_ and worker
  PassFn pass_;
  std::thread worker;
};

}  // namespace zz::library

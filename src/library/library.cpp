#include "library/library.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "lib/fs/file_io.h"
#include "lib/sqlite/blob.h"
#include "library/catalog/build.h"
#include "library/catalog/catalog_json.h"
#include "library/catalog/catalog_read.h"
#include "library/index/indexes.h"
#include "library/probe/probe.h"
#include "library/scan/scanner.h"
#include "library/storage.h"

namespace zz::library {
namespace {

// Recorded when a pass ends by an unexpected exception or can't be started.
constexpr std::string_view kPassFailed = "Не удалось подготовить индекс";

// How much of the stored document is read at a time.
constexpr std::size_t kLoadPiece = 1 << 20;

SnapshotPtr emptyGeneration() {
  auto empty = std::make_shared<library::Snapshot>();
  deriveIndexes(*empty);
  return empty;
}

std::string noPass(Library&, ScanProgress&, const Context&) {
  return {};
}

std::string scannerPass(Library& lib, ScanProgress& progress, const Context& ctx) {
  return lib.scanAndPublish(progress, ctx);
}

}  // namespace

Library::Library(fs::Root r, sqlite::Database d)
    : probe(Probe),
      root(std::move(r)),
      db(std::move(d)),
      snapshot(emptyGeneration()),
      pass_(noPass) {}

Library::~Library() {
  Close();
}

Result<std::unique_ptr<Library>> Library::Open(const std::string& musicDir,
                                               const std::string& dataDir) {
  if (auto r = fs::makeDirs(dataDir); !r) return fail(std::move(r.error()));
  auto root = fs::Root::open(musicDir);
  if (!root) return fail(std::move(root.error()));
  auto db = openCatalog(dataDir);
  if (!db) return fail(std::move(db.error()));
  std::unique_ptr<Library> lib(new Library(std::move(*root), std::move(*db)));
  lib->setPass(scannerPass);
  if (auto r = lib->load(); !r) {
    lib->Close();
    return fail(std::move(r.error()));
  }
  auto personal = openPersonal(dataDir);
  if (!personal) {
    lib->Close();
    return fail(std::move(personal.error()));
  }
  lib->personal = std::move(*personal);
  return lib;
}

zz::Status Library::load() {
  auto lock = db.lock();
  auto stmt = db.prepare(kHasCatalog);
  if (!stmt) return fail(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return {};
  // The document runs to a hundred megabytes and more: it is decoded piece
  // by piece as it is read, never held whole.
  auto blob = sqlite::Blob::open(db, "catalog", "body", 1);
  if (!blob) return fail(std::move(blob.error()));
  const std::size_t size = blob->size();
  if (size == 0) return {};
  auto next = std::make_shared<library::Snapshot>();
  CatalogDecoder decoder(*next);
  std::string piece(std::min(size, kLoadPiece), '\0');
  for (std::size_t offset = 0; offset < size;) {
    std::size_t n = std::min(size - offset, piece.size());
    if (auto r = blob->read(offset, piece.data(), n); !r) return r;
    if (auto r = decoder.write(std::string_view(piece.data(), n)); !r) return r;
    offset += n;
  }
  if (auto r = decoder.finish(); !r) return r;
  // The pages read on the way stay in SQLite's cache, megabytes the
  // generation no longer needs.
  (void)db.exec("PRAGMA shrink_memory");
  build(*next);
  deriveIndexes(*next);
  // The row is what this generation was loaded from: a first pass that
  // changes nothing rewrites only its closing time, like any later one.
  storedGeneration = next;
  storedSize = size;
  snapshot = std::move(next);
  return {};
}

void Library::Close() {
  {
    std::unique_lock lock(mu);
    closed = true;
    passEnded.wait(lock, [&] { return scans == 0; });
  }
  {
    std::lock_guard lock(passMu);
    if (worker.joinable()) worker.join();
  }
  root.close();
  db.close();
  personal.close();
}

SnapshotPtr Library::Snapshot() const {
  std::shared_lock lock(mu);
  return snapshot;
}

library::Status Library::Status() const {
  std::shared_lock lock(mu);
  library::Status st = status;
  st.Visited = progress.visited.load(std::memory_order_relaxed);
  st.Updated = progress.updated.load(std::memory_order_relaxed);
  st.Errors = progress.errors.load(std::memory_order_relaxed);
  st.Skipped = progress.skipped.load(std::memory_order_relaxed);
  st.SkippedFolders = progress.skippedFolders();
  return st;
}

bool Library::StartScan(const Context& ctx) {
  std::lock_guard passLock(passMu);
  {
    std::unique_lock lock(mu);
    if (status.Scanning || closed) return false;
    status = library::Status{};
    progress.reset();
    status.Scanning = true;
    status.Started = Time::now();
    ++scans;
  }
  // The previous pass has already marked itself ended; only its thread is
  // left to collect.
  if (worker.joinable()) worker.join();
  try {
    worker = std::thread(&Library::runPass, this, pass_, ctx);
  } catch (const std::system_error&) {
    {
      std::unique_lock lock(mu);
      status.Scanning = false;
      status.LastError = kPassFailed;
      --scans;
    }
    passEnded.notify_all();
    return false;
  }
  return true;
}

void Library::runPass(PassFn pass, Context ctx) {
  std::string failure;
  try {
    failure = pass(*this, progress, ctx);
  } catch (const std::exception&) {
    failure = kPassFailed;
  }
  {
    std::unique_lock lock(mu);
    status.Scanning = false;
    status.LastError = std::move(failure);
    --scans;
  }
  passEnded.notify_all();
}

void Library::setPass(PassFn pass) {
  std::lock_guard lock(passMu);
  pass_ = pass ? std::move(pass) : PassFn(noPass);
}

void Library::publish(std::shared_ptr<library::Snapshot> next) {
  // Before the lock: readers keep the current generation meanwhile. One of
  // the same records as the current generation shares its indexes.
  deriveIndexes(*next, Snapshot().get());
  install(std::move(next));
}

void Library::install(SnapshotPtr next) {
  std::unique_lock lock(mu);
  snapshot = std::move(next);
}

std::string Library::scanAndPublish(ScanProgress& counters, const Context& ctx) {
  const SnapshotPtr previous = Snapshot();
  // The music directory is what its path names. Once the folder there was
  // moved away, unmounted, or a share mounted over it, the pass reads what
  // the path names now, and fails when it names nothing.
  std::optional<fs::Root> moved;
  if (!root.atPath()) {
    auto now = fs::Root::open(root.path());
    if (!now) return std::string(kScanWalkFailed);
    moved = std::move(*now);
  }
  auto scanned = scan(previous, moved ? *moved : root, probe, counters, ctx);
  if (!scanned) return std::move(scanned.error().text);
  const SnapshotPtr& next = scanned->generation;

  bool stored = false;
  if (!scanned->documentChanged) {
    auto rewritten = storeScannedAt(previous, next, ctx);
    if (!rewritten) return std::string(kScanStoreFailed);
    // False: the row held something else, and the whole document is stored.
    stored = *rewritten;
  }
  if (!stored && !storeGeneration(next, ctx)) return std::string(kScanStoreFailed);
  if (moved && !root.takeOver(*moved)) return std::string(kScanWalkFailed);
  install(next);
  return {};
}

zz::Status Library::store(const library::Snapshot& snap, const Context& ctx) {
  auto lock = db.lock();
  storedGeneration.reset();
  auto size = writeDocument(snap, ctx);
  if (!size) return fail(std::move(size.error()));
  return {};
}

zz::Status Library::storeBody(std::string_view body, const Context& ctx) {
  auto lock = db.lock();
  storedGeneration.reset();
  return writeRow(body, ctx);
}

zz::Status Library::storeGeneration(const SnapshotPtr& snap, const Context& ctx) {
  auto lock = db.lock();
  storedGeneration.reset();
  auto size = writeDocument(*snap, ctx);
  if (!size) return fail(std::move(size.error()));
  storedGeneration = snap;
  storedSize = *size;
  return {};
}

Result<std::size_t> Library::writeDocument(const library::Snapshot& snap, const Context& ctx) {
  // The document runs to a hundred megabytes: it is written twice in
  // pieces, once to learn its size and once into a row of that size, and
  // never held whole.
  std::size_t size = 0;
  try {
    if (!writeCatalog(snap, [&](std::string_view piece) {
          size += piece.size();
          return !ctx.done();
        }))
      return fail(ErrorKind::cancelled, ctx.error());
  } catch (const std::exception& e) {
    return fail(ErrorKind::io, std::string("encode catalog: ") + e.what());
  }

  sqlite::CancelScope cancel(db, ctx);
  if (ctx.done()) return fail(ErrorKind::cancelled, ctx.error());
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return fail(std::move(r.error()));
  auto written = [&]() -> zz::Status {
    auto stmt = db.prepare(kReserveCatalog);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto r = stmt->bind(1, static_cast<std::int64_t>(size)); !r) return r;
    if (auto r = stmt->run(); !r) return r;
    auto blob = sqlite::Blob::open(db, "catalog", "body", 1, true);
    if (!blob) return fail(std::move(blob.error()));
    std::size_t offset = 0;
    zz::Status failed;
    bool whole = false;
    try {
      whole = writeCatalog(snap, [&](std::string_view piece) {
        if (ctx.done()) {
          failed = fail(ErrorKind::cancelled, ctx.error());
          return false;
        }
        if (offset + piece.size() > size) return false;
        if (auto r = blob->write(offset, piece); !r) {
          failed = std::move(r);
          return false;
        }
        offset += piece.size();
        return true;
      });
    } catch (const std::exception& e) {
      return fail(ErrorKind::io, std::string("encode catalog: ") + e.what());
    }
    if (!failed) return failed;
    if (!whole || offset != size) return fail(ErrorKind::io, "encode catalog: the size changed");
    return {};
  }();
  if (written) {
    if (auto r = db.exec("COMMIT"); r)
      return size;
    else
      written = fail(std::move(r.error()));
  }
  (void)db.exec("ROLLBACK");
  return fail(std::move(written.error()));
}

zz::Status Library::writeRow(std::string_view body, const Context& ctx) {
  sqlite::CancelScope cancel(db, ctx);
  if (ctx.done()) return fail(ErrorKind::cancelled, ctx.error());
  auto stmt = db.prepare(kStoreCatalog);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto r = stmt->bindBlobView(1, body); !r) return r;
  return stmt->run();
}

Result<bool> Library::storeScannedAt(const SnapshotPtr& previous, const SnapshotPtr& next,
                                     const Context& ctx) {
  auto lock = db.lock();
  if (!previous || !next || storedGeneration.lock() != previous) return false;
  sqlite::CancelScope cancel(db, ctx);
  if (ctx.done()) return fail(ErrorKind::cancelled, ctx.error());
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return fail(std::move(r.error()));
  auto done = rewriteScannedAt(previous, next);
  if (done && *done) {
    if (auto r = db.exec("COMMIT"); r) {
      storedGeneration = next;
      return true;
    } else {
      done = fail(std::move(r.error()));
    }
  }
  (void)db.exec("ROLLBACK");
  // Whatever went wrong, the row is no longer known to match a generation.
  storedGeneration.reset();
  return done;
}

// The document ends with the time text, its closing quote and the closing
// brace; the rest of the row stays as it is.
Result<bool> Library::rewriteScannedAt(const SnapshotPtr& previous, const SnapshotPtr& next) {
  const std::string before = formatUTC(previous->ScannedAt);
  const std::string after = formatUTC(next->ScannedAt);
  if (after.size() != before.size() || storedSize < before.size() + 2) return false;
  const std::size_t at = storedSize - before.size() - 2;
  auto blob = sqlite::Blob::open(db, "catalog", "body", 1, true);
  if (!blob) return fail(std::move(blob.error()));
  if (blob->size() != storedSize) return false;
  std::string tail(before.size() + 2, '\0');
  if (auto r = blob->read(at, tail.data(), tail.size()); !r) return fail(std::move(r.error()));
  if (tail != before + "\"}") return false;
  if (auto r = blob->write(at, after); !r) return fail(std::move(r.error()));
  return true;
}

}  // namespace zz::library

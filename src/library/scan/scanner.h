#pragma once
// The scan pass: it walks the music directory, keeps the records of
// unchanged files, probes new and changed ones on two workers, reads the
// playlists and derives the new catalog generation. It stores and publishes
// nothing: the Library does both with what it returns. A pass is all or
// nothing: on failure it returns the message for the scan's LastError, and
// the previous generation stays.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/fs/root.h"
#include "library/catalog/model.h"
#include "library/scan/scan_progress.h"
#include "util/context.h"
#include "util/result.h"

namespace zz::library {

inline constexpr std::string_view kScanWalkFailed =
    "Каталог недоступен или сканирование прервано; сохранён предыдущий индекс";
inline constexpr std::string_view kScanEmpty =
    "Пустой результат: проверьте подключение коллекции; предыдущий индекс сохранён";
inline constexpr std::string_view kScanCancelled =
    "Сканирование прервано; сохранён предыдущий индекс";
inline constexpr std::string_view kScanStoreFailed = "Не удалось сохранить индекс";

// Probing workers, and how far the walk may run ahead of them.
inline constexpr int kScanWorkers = 2;
inline constexpr std::size_t kScanQueueSize = 8;

// Probes one open audio file.
using ProbeFn = std::function<Result<Metadata>(const Context&, int fd)>;

struct Scanned {
  SnapshotPtr generation;
  // False when the generation's stored document is the previous
  // generation's but for its closing scannedAt, so that only that time needs
  // rewriting.
  bool documentChanged = true;
};

// One pass over `musicDir` (the directory now found at the music
// directory's path) after `previous`, probing with `probe`, counting in
// `progress`, under `ctx`. The failure is the message for LastError.
Result<Scanned> scan(const SnapshotPtr& previous, const fs::Root& musicDir, const ProbeFn& probe,
                     ScanProgress& progress, const Context& ctx);

}  // namespace zz::library

#pragma once
// The library scanner: one pass walks the music directory, keeps the records
// of unchanged files, probes new and changed ones on two workers, reads the
// playlists, stores the new catalog generation and publishes it. A pass is
// all or nothing: on failure the previous generation and catalog.db stay as
// they were and the returned message becomes the scan's LastError.
#include <cstddef>
#include <string>
#include <string_view>

#include "library/library.h"
#include "util/context.h"

namespace zz::library {

inline constexpr std::string_view kScanWalkFailed =
    "Каталог недоступен или сканирование прервано; сохранён предыдущий индекс";
inline constexpr std::string_view kScanEmpty =
    "Пустой результат: проверьте подключение коллекции; предыдущий индекс сохранён";
inline constexpr std::string_view kScanCancelled =
    "Сканирование прервано; сохранён предыдущий индекс";
inline constexpr std::string_view kScanEncodeFailed = "Не удалось подготовить индекс";
inline constexpr std::string_view kScanStoreFailed = "Не удалось сохранить индекс";

// Probing workers, and how far the walk may run ahead of them.
inline constexpr int kScanWorkers = 2;
inline constexpr std::size_t kScanQueueSize = 8;
// How many refused folders the status lists by path.
inline constexpr std::size_t kMaxSkippedFolders = 20;

// One pass over the music tree of `lib` under `ctx` (the library's PassFn).
// Returns "" after publishing, else the message for LastError.
std::string scanPass(Library& lib, const Context& ctx);

}  // namespace zz::library

/*
 * Replaces SQLite's allocator so that requests of kLargeAllocation bytes and more get their own
 * anonymous mmap region, advised for huge pages, while smaller ones go to the allocator SQLite had
 * before, saved in defaults. A 16-byte Header in front of each block records the requested size
 * and whether it is a region, so release, sizeOf and reallocate can send each pointer back the way
 * it came. useLargePageMemory has to capture defaults before installing the new methods, because
 * every small path calls through them.
 */
#include "lib/sqlite/large_memory.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace zz::sqlite {
namespace {

// Every block carries a header before the memory SQLite sees: its size, and
// whether it is a region of its own. 16 bytes keep SQLite's 8-byte alignment.
struct Header {
  std::uint64_t size;
  std::uint64_t region;
};
static_assert(sizeof(Header) == 16);

constexpr std::size_t kHugePage = std::size_t{2} << 20;

sqlite3_mem_methods defaults;

Header* headerOf(void* p) {
  return static_cast<Header*>(p) - 1;
}

void* allocate(int n) {
  const std::size_t size = static_cast<std::size_t>(n);
  void* block;
  bool region = size >= kLargeAllocation;
  if (region) {
    // Rounds the request plus its header up to whole 2 MiB pages: for n = 8388608, 8388624 bytes
    // need 5 pages, so 10485760 bytes are mapped.
    const std::size_t bytes = (size + sizeof(Header) + kHugePage - 1) / kHugePage * kHugePage;
    block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // Only advice: without huge pages the region works as usual.
    ::madvise(block, bytes, MADV_HUGEPAGE);
  } else {
    // The header rides inside the default block, so the default allocator is asked for 16 bytes
    // more than SQLite wanted.
    block = defaults.xMalloc(n + static_cast<int>(sizeof(Header)));
    if (!block) return nullptr;
  }
  auto* h = static_cast<Header*>(block);
  h->size = size;
  h->region = region;
  // SQLite only ever sees the address just past the header; headerOf steps back to it.
  return h + 1;
}

void release(void* p) {
  if (!p) return;
  Header* h = headerOf(p);
  // The unmap length is recomputed from the stored size with the same rounding as allocate, so it
  // matches the mapped length exactly.
  if (h->region) {
    ::munmap(h, (h->size + sizeof(Header) + kHugePage - 1) / kHugePage * kHugePage);
  } else {
    defaults.xFree(h);
  }
}

int sizeOf(void* p) {
  return p ? static_cast<int>(headerOf(p)->size) : 0;
}

void* reallocate(void* p, int n) {
  if (!p) return allocate(n);
  Header* h = headerOf(p);
  const auto size = static_cast<std::size_t>(n);
  // Only a small block that stays small is resized in place by the default allocator, carrying its
  // header along; only the size field needs updating.
  if (!h->region && size < kLargeAllocation) {
    auto* moved = static_cast<Header*>(defaults.xRealloc(h, n + static_cast<int>(sizeof(Header))));
    if (!moved) return nullptr;
    moved->size = size;
    return moved + 1;
  }
  // Every other case (a region, or a small block growing past the threshold) takes a fresh block,
  // copies the smaller of the two sizes and frees the old one; for example, shrinking a 20 MiB
  // region to 1 MiB moves it to the default allocator.
  void* q = allocate(n);
  if (!q) return nullptr;
  std::memcpy(q, p, std::min<std::size_t>(h->size, size));
  release(p);
  return q;
}

int roundUp(int n) {
  // Large requests are not rounded, so the size sizeOf reports for a region equals what roundUp
  // returned.
  return n >= static_cast<int>(kLargeAllocation) ? n : defaults.xRoundup(n);
}

int init(void* data) {
  return defaults.xInit(data);
}

void shutdown(void* data) {
  defaults.xShutdown(data);
}

}  // namespace

void useLargePageMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    // If the defaults cannot be read, nothing is installed and SQLite keeps its allocator.
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &defaults) != SQLITE_OK) return;
    // The default pAppData is handed on, so init and shutdown reach the default allocator with its
    // own data.
    sqlite3_mem_methods methods{allocate, release, reallocate, sizeOf,
                                roundUp,  init,    shutdown,   defaults.pAppData};
    // Refused once SQLite is initialised; the usual allocator then stays.
    sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
  });
}

}  // namespace zz::sqlite

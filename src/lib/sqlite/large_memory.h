#pragma once
// SQLite's memory for very large values (a whole catalog row while it is
// being stored) is taken straight from the system in regions marked for
// transparent huge pages. Such a value is a fresh region of a hundred
// megabytes and more; touching it 4 KiB page by page costs more than the
// rest of the store on a virtual machine, while huge pages take one fault per
// 2 MiB. Smaller allocations go to SQLite's usual allocator unchanged.
#include <cstddef>

namespace zz::sqlite {

// From this size on an allocation gets a region of its own.
inline constexpr std::size_t kLargeAllocation = std::size_t{8} << 20;

// Installs the allocator, once per process, before SQLite is first used.
// Does nothing when SQLite was already initialised by someone else.
void useLargePageMemory();

}  // namespace zz::sqlite

// The program's memory allocator: set up once, first thing in `main`. Built into the `kestrow` program alone,
// never the library, so the tests and benchmarks keep the C library's allocator.
#pragma once

namespace kestrow::util::allocator {

// A whole-log command (the refresh after every commit above all) makes and frees millions of small blocks
// and walks a working set of hundreds of megabytes. On glibc's allocator and 4 KiB pages, a quarter of the
// refresh went to malloc and free and a seventh to the kernel's page faults. With jemalloc (KESTROW_JEMALLOC)
// the heap is asked for transparent huge pages, which the kernel's usual `madvise` mode gives only where
// asked for. Otherwise glibc's fast bins are turned off: each large free after a whole-log command's
// millions of small ones would first consolidate them.
void set_up();

}  // namespace kestrow::util::allocator

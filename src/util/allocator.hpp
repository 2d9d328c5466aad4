// The program's memory allocator: set up once, first thing in `main`. Built into the `kestrow` program alone,
// never the library, so the tests and benchmarks keep the C library's allocator.
#pragma once

namespace kestrow::util::allocator {

// A whole-log command (the refresh after every commit above all) makes and frees millions of small blocks
// and walks a working set of hundreds of megabytes. With jemalloc (KESTROW_JEMALLOC) its heap is asked for
// transparent huge pages, which the kernel gives only where asked for in its usual `madvise` mode: with 4 KiB
// pages the refresh spends much of its time on TLB misses and page faults. Otherwise glibc's fast bins are
// turned off: each large free after a whole-log command's millions of small ones would first consolidate them.
void set_up();

}  // namespace kestrow::util::allocator

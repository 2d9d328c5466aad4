#include "util/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace kestrow::util {

void prepare_heap() {
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    constexpr int AHEAD = 64 << 20;
    // Kept as slack at the heap's top however much is freed, and large blocks (the page's text, the
    // log's rows) come from the heap too instead of a fresh mapping each time they grow.
    mallopt(M_TOP_PAD, AHEAD);
    mallopt(M_TRIM_THRESHOLD, 2 * AHEAD);
    mallopt(M_MMAP_THRESHOLD, AHEAD / 2);

    const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // A block larger than what is left at the top makes malloc grow the heap, by the slack too.
    // (Through a volatile pointer, or the compiler drops the pair.)
    void* volatile block = std::malloc(HUGE_PAGE);
    std::free(block);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::uintptr_t from = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t to = end & ~(HUGE_PAGE - 1);
    // Nothing has been written there yet, so each 2 MiB is faulted in once, as one page.
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace kestrow::util

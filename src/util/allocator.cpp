#include "util/allocator.hpp"

#if KESTROW_JEMALLOC
// Read by jemalloc when it starts, before `main`; MALLOC_CONF in the environment still overrides it.
// `thp:always` asks for huge pages on every extent of the heap, `metadata_thp:always` on jemalloc's own
// tables. One arena: the few threads of the assistants' readers would each take an arena of their own, and
// with huge pages every arena holds megabytes (a hook on a 20,000-event log peaked at 94 MB instead of 71 MB).
extern "C" {
const char* malloc_conf = "thp:always,metadata_thp:always,narenas:1";
}
#else
#include <malloc.h>
#endif

namespace kestrow::util::allocator {

void set_up() {
#if !KESTROW_JEMALLOC
    mallopt(M_MXFAST, 0);
#endif
}

}  // namespace kestrow::util::allocator

// How the program's heap is set up before anything is allocated.
#pragma once

namespace kestrow::util {

// A run builds its whole picture of the log in memory at once: tens of megabytes touched for the first
// time, a page fault for every 4 KiB, which costs several microseconds each on a virtual machine. This
// grows the heap ahead in one step and asks for it in 2 MiB pages, where the system gives such pages
// on request (transparent huge pages in "madvise" mode); elsewhere it changes nothing. Call it first.
void prepare_heap();

}  // namespace kestrow::util

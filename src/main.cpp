#include <malloc.h>

#include "entry.hpp"

int main(int argc, char** argv) {
    // A whole-log command frees millions of small nodes of the decoded log at once; with glibc's fast bins
    // each later large free first consolidates all of them. Without fast bins `open` at 100,000 events
    // takes about 12% less time, and nothing else changes.
    mallopt(M_MXFAST, 0);
    return kestrow::entry(argc, argv);
}

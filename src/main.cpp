#include "entry.hpp"
#include "util/heap.hpp"

int main(int argc, char** argv) {
    kestrow::util::prepare_heap();
    return kestrow::entry(argc, argv);
}

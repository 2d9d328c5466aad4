/*
 * Sets up the allocator before anything else runs, then hands the arguments to entry.
 */
#include "entry.hpp"
#include "util/allocator.hpp"

int main(int argc, char** argv) {
    kestrow::util::allocator::set_up();
    return kestrow::entry(argc, argv);
}

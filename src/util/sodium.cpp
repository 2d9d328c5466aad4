#include "util/sodium.hpp"

#include <sodium.h>

namespace kestrow::util {

bool sodium_ready() {
    // A function-local static: initialised once, safely across threads.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace kestrow::util

/*
 * Joins an error's texts into one printable line.
 */
#include "error.hpp"

namespace kestrow {

// texts_ is kept innermost first, so it is walked in reverse; for example, cause "x" under context
// "y" gives "y: x".
std::string Error::chain() const {
    std::string out;
    for (auto it = texts_.rbegin(); it != texts_.rend(); ++it) {
        if (it != texts_.rbegin()) out += ": ";
        out += *it;
    }
    return out;
}

}  // namespace kestrow

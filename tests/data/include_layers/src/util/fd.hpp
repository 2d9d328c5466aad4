#include "error.hpp"
#include "store.hpp"
#include "util/fd.hpp"

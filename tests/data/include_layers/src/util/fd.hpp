#include "util/fd.hpp"
#include "error.hpp"
#include "store.hpp"

#include "store.hpp"
#include "commands/hide.hpp"

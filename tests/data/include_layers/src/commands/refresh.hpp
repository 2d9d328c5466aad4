#include "commands/hide.hpp"
#include "store.hpp"

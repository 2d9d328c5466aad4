#include "commands/note.hpp"
#include "commands/refresh.hpp"
#include "entry.hpp"

#include "error.hpp"
#include "commands/note.hpp"
#include "cli.hpp"
#include "generated.hpp"

#include "cli.hpp"
#include "commands/note.hpp"
#include "error.hpp"
#include "generated.hpp"

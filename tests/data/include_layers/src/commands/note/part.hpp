#include "commands/note.hpp"

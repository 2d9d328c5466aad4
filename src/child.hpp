// The outside programs a command hands work to (the page opener, the editor): named by an environment
// variable as a command line of words, started without a shell and waited for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace kestrow::child {

// The environment variable's value (invalid UTF-8 replaced) when it is set and not blank after trimming.
std::optional<std::string> env_command(const char* name);

// The command's words: runs of white space separate them, empty pieces are dropped.
std::vector<std::string> words(std::string_view command);

// Runs argv[0] (looked up on PATH) with the inherited standard streams, no shell between, and waits for
// it. Returns its exit status (128 + signal for a killed one); a program that cannot be started fails
// with the system's error.
Result<int> run(const std::vector<std::string>& argv);

}  // namespace kestrow::child

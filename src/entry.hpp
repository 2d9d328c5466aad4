// The process entry: from the working directory and the arguments to one run, its printing and its status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ctx.hpp"
#include "error.hpp"

namespace kestrow {

// Holds standard input and output for the whole run and calls `run_ctx` with them.
Status run_in(const std::filesystem::path& cwd, const std::vector<std::string>& args);

// Parses the arguments (a parse failure is returned as it is, before any context exists), then lends a
// context over the two streams to the one handler the command line names.
Status run_ctx(const std::filesystem::path& cwd, const std::vector<std::string>& args, LineReader& input,
               ByteWriter& output);

// What a run's outcome prints on each stream, and the status the process ends with.
struct Ending {
    int status = 0;
    std::string out;
    std::string err;
};
Ending ending(const Status& outcome);

// The whole process; returns its exit status.
int entry(int argc, char** argv);

}  // namespace kestrow

// Runs a program as a child process and collects what it printed.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::testing {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    long max_rss_kib = 0;  // the child's peak resident memory, as the kernel accounted it (ru_maxrss)
};

struct RunOptions {
    std::filesystem::path cwd;  // empty: the test's own
    std::map<std::string, std::optional<std::string>>
        env;                    // set (value) or unset (nullopt) on top of the test's environment
    std::string input;          // written to standard input, then closed
    bool close_stdout = false;  // standard output is a pipe whose reading end is already closed
};

RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs the kestrow binary under test.
RunResult kestrow(const std::vector<std::string>& args, const RunOptions& options = {});

// The path of the kestrow binary under test.
std::string kestrow_bin();

// Runs a shell command line (`sh -c`), throwing when it exits non-zero; returns its standard output.
std::string sh(const std::string& command, const RunOptions& options = {});

}  // namespace kestrow::testing

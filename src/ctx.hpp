// The per-run context every command handler receives, and the program's own path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kestrow::store {
class Store;
}

namespace kestrow {

// Where answers to questions come from, one line at a time.
class LineReader {
public:
    virtual ~LineReader() = default;
    // The next line including its line end, or nullopt at the end of input.
    virtual Result<std::optional<std::string>> read_line() = 0;
};

// Where a command's ordinary text goes.
class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    // Failures keep the system's error text.
    virtual Status write(std::string_view bytes) = 0;
    virtual Status flush() = 0;
};

class Ctx {
public:
    Ctx(std::filesystem::path cwd, LineReader& input, ByteWriter& output)
        : cwd(std::move(cwd)), input(input), output(output) {}

    std::filesystem::path cwd;
    LineReader& input;
    ByteWriter& output;

    // Writes the text and a line feed; failures carry the context "writing output".
    Status say(std::string_view text);
    Status blank();
    Result<std::string> ask(std::string_view prompt, std::string_view default_answer);
    Result<bool> ask_yes_no(std::string_view question, bool default_yes);

    // The `.kestrow` directory at the top of the working tree (it need not exist).
    Result<std::filesystem::path> kestrow_dir() const;
    // Opens the existing log; never creates it.
    Result<store::Store> open_store() const;
};

// KESTROW_EXE when set and not empty, else the running executable; nothing when that fails.
std::optional<std::filesystem::path> current_exe();

}  // namespace kestrow

// The per-run context every command handler receives, and the program's own path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// Standard input (or any descriptor), read in blocks and handed out line by line.
class FdReader : public LineReader {
public:
    explicit FdReader(int fd = 0) : fd_(fd) {}
    Result<std::optional<std::string>> read_line() override;

private:
    int fd_;
    std::string buffer_;
    bool ended_ = false;
};

// Standard output (or any descriptor), unbuffered: every write reaches the descriptor at once, so a
// closed pipe fails the very line that hit it, with errno's text.
class FdWriter : public ByteWriter {
public:
    explicit FdWriter(int fd = 1) : fd_(fd) {}
    Status write(std::string_view bytes) override;
    Status flush() override { return {}; }

private:
    int fd_;
};

// Hands every write on to another writer with its terminal controls neutralised (`utf8::neutralised`),
// so recorded and outside text a run prints cannot drive the terminal, while line feeds, tabs and JSON
// (which stays the same JSON) pass as they are. Each write is taken as whole characters.
class NeutralisingWriter : public ByteWriter {
public:
    explicit NeutralisingWriter(ByteWriter& next) : next_(next) {}
    Status write(std::string_view bytes) override;
    Status flush() override { return next_.flush(); }

private:
    ByteWriter& next_;
};

// Lines from a text held in memory; an empty text is an input that has already ended.
class StringReader : public LineReader {
public:
    explicit StringReader(std::string text = {}) : text_(std::move(text)) {}
    Result<std::optional<std::string>> read_line() override;

private:
    std::string text_;
    std::size_t pos_ = 0;
};

// Collects everything written, for callers that show or inspect the text afterwards.
class BufferWriter : public ByteWriter {
public:
    Status write(std::string_view bytes) override {
        bytes_.append(bytes);
        return {};
    }
    Status flush() override { return {}; }
    const std::string& bytes() const { return bytes_; }
    std::string take() { return std::exchange(bytes_, {}); }

private:
    std::string bytes_;
};

// Throws everything away.
class NullWriter : public ByteWriter {
public:
    Status write(std::string_view) override { return {}; }
    Status flush() override { return {}; }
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

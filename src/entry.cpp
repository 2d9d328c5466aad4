#include "entry.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "cli.hpp"
#include "utf8.hpp"

namespace kestrow {

Status run_in(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
    // One reader and one writer for the whole run: everything the run reads or writes goes through them, in
    // order, and nothing it prints drives the terminal.
    FdReader input(STDIN_FILENO);
    FdWriter fd(STDOUT_FILENO);
    NeutralisingWriter output(fd);
    return run_ctx(cwd, args, input, output);
}

Status run_ctx(const std::filesystem::path& cwd, const std::vector<std::string>& args, LineReader& input,
               ByteWriter& output) {
    auto command = TRY(cli::parse(args));
    Ctx ctx(cwd, input, output);
    return cli::dispatch(std::move(command), ctx);
}

namespace {

// Errors are values, but a library may still throw (memory running out, say): that too ends as a
// "kestrow: " line with status 1, never as an abort.
Status run_guarded(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
    try {
        return run_in(cwd, args);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& ex) {
        return fail(std::string(ex.what()));
    }
}

}  // namespace

Ending ending(const Status& outcome) {
    if (outcome) return {};
    const Error& error = outcome.error();
    const ExitError* exit = error.exit_error();
    // An error's text may quote outside text (an argument, a file's content): it is shown neutralised too.
    if (!exit) return {1, {}, utf8::neutralised("kestrow: " + error.chain() + "\n")};
    if (exit->code == 0) return {0, utf8::neutralised(exit->message), {}};
    std::string err = exit->message;
    if (!err.ends_with('\n')) err += '\n';
    return {exit->code, {}, utf8::neutralised(err)};
}

int entry(int argc, char** argv) {
    // A write into a closed pipe then fails like any other write, and is reported.
    std::signal(SIGPIPE, SIG_IGN);
    FdWriter err(STDERR_FILENO);

    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) {
        (void)err.write(std::string("kestrow: cannot read the current directory: ") + std::strerror(errno) + "\n");
        return 1;
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8::lossy(argv[i]));

    Ending end = ending(run_guarded(cwd.get(), args));
    if (!end.out.empty()) {
        FdWriter out(STDOUT_FILENO);
        if (auto written = out.write(end.out); !written) {
            (void)err.write("kestrow: writing output: " + written.error().chain() + "\n");
            return 1;
        }
    }
    if (!end.err.empty()) (void)err.write(end.err);
    return end.status;
}

}  // namespace kestrow

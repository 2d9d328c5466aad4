// Errors are values: every fallible operation returns Result<T>, whose error
// carries a chain of short context texts and may hold an ExitError.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestrow {

class Error;

// An error that chooses its own exit status and message; the entry prints the
// message unchanged, wherever the error sits beneath added context.
struct ExitError {
    int code = 1;
    std::string message;

    static ExitError make(int code, std::string message) { return {code, std::move(message)}; }
    // Status 2 and "`{name}` is not available in this version".
    static Error unavailable(std::string_view name);
};

class Error {
public:
    explicit Error(std::string message) { texts_.push_back(std::move(message)); }
    explicit Error(ExitError exit) : exit_(std::move(exit)) { texts_.push_back(exit_->message); }

    // Adds an outer context text; the chain prints outermost first.
    Error& context(std::string text) & {
        texts_.push_back(std::move(text));
        return *this;
    }
    Error&& context(std::string text) && {
        texts_.push_back(std::move(text));
        return std::move(*this);
    }

    // The whole chain, outermost first, joined by ": ".
    std::string chain() const;
    // The innermost text: the cause itself, without the contexts added above it.
    const std::string& cause() const { return texts_.front(); }
    // Outermost first.
    std::vector<std::string> texts() const { return {texts_.rbegin(), texts_.rend()}; }
    const ExitError* exit_error() const { return exit_ ? &*exit_ : nullptr; }

private:
    std::vector<std::string> texts_;  // innermost first
    std::optional<ExitError> exit_;
};

inline Error ExitError::unavailable(std::string_view name) {
    return Error(make(2, fmt::format("`{}` is not available in this version", name)));
}

// A value or the error that kept it from being made. Marked [[nodiscard]] (std::expected is not): a
// result dropped on the floor is a failure nobody reported.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
    using Base = std::expected<T, Error>;

public:
    using Base::Base;
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

inline std::unexpected<Error> fail(ExitError exit) { return std::unexpected(Error(std::move(exit))); }

// Adds context to a result's error, if any (libstdc++ 12 has no monadic std::expected operations).
template <class T>
Result<T> context(Result<T> result, std::string text) {
    if (!result) result.error().context(std::move(text));
    return result;
}

}  // namespace kestrow

// Unwraps a Result inside a function returning Result, returning its error early.
// A GNU statement expression (GCC and Clang), deliberately: standard C++ has no expression that can
// return from the enclosing function, and the alternatives cost more than the extension. A macro
// that declares a variable (`TRY_ASSIGN(x, expr)`) cannot sit inside a call, an initialiser or a
// condition, where most of the hundreds of uses are; exceptions would take errors out of the
// values that every signature shows; coroutines would allocate a frame per call.
#define TRY(expr)                                                                                 \
    __extension__({                                                                               \
        auto kestrow_try_result_ = (expr);                                                        \
        if (!kestrow_try_result_) return std::unexpected(std::move(kestrow_try_result_).error()); \
        std::move(kestrow_try_result_).value();                                                   \
    })

// Like TRY, adding an outer context text to the error on its way up.
#define TRY_CTX(expr, text)                                                                                     \
    __extension__({                                                                                             \
        auto kestrow_try_result_ = (expr);                                                                      \
        if (!kestrow_try_result_) return std::unexpected(std::move(kestrow_try_result_).error().context(text)); \
        std::move(kestrow_try_result_).value();                                                                 \
    })

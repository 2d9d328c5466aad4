/*
 * Builds a failure three levels deep: inner fails, middle adds context through TRY_CTX, and outer
 * adds more through context and TRY. chain must list the contexts outermost first, and cause must
 * give the innermost message. exit_error must find an ExitError's code and message even beneath
 * added context.
 */
#include "error.hpp"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

Result<int> inner() { return fail("disk full"); }
Result<int> middle() { return TRY_CTX(inner(), "writing the log") + 1; }
Status outer() {
    TRY(context(middle(), "recording the commit"));
    return {};
}

TEST(Error, ChainPrintsOutermostFirst) {
    auto r = outer();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "recording the commit: writing the log: disk full");
    EXPECT_EQ(r.error().cause(), "disk full");
    EXPECT_EQ(r.error().exit_error(), nullptr);
}

TEST(Error, ExitErrorIsFoundBeneathContext) {
    Result<int> r = fail(ExitError::make(2, "usage"));
    auto wrapped = context(std::move(r), "parsing");
    ASSERT_FALSE(wrapped);
    ASSERT_NE(wrapped.error().exit_error(), nullptr);
    EXPECT_EQ(wrapped.error().exit_error()->code, 2);
    EXPECT_EQ(wrapped.error().exit_error()->message, "usage");
}

}  // namespace
}  // namespace kestrow

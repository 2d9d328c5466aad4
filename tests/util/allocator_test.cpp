#include "util/allocator.hpp"

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace kestrow {
namespace {

// The program's allocator is linked in whole and takes its settings from the program: a build that lost
// either would still run, only slower, so the program is asked which allocator serves it.
TEST(Allocator, TheProgramRunsOnJemallocWithHugePagesAskedAndOneArena) {
#if KESTROW_PROGRAM_JEMALLOC
    testing::RunOptions options;
    options.env["MALLOC_CONF"] = "stats_print:true";
    const auto run = testing::kestrow({"--version"}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("jemalloc statistics"), std::string::npos) << run.err.substr(0, 400);
    EXPECT_NE(run.err.find("opt.thp: \"always\""), std::string::npos);
    EXPECT_NE(run.err.find("opt.metadata_thp: \"always\""), std::string::npos);
    EXPECT_NE(run.err.find("opt.narenas: 1\n"), std::string::npos);
#else
    GTEST_SKIP() << "this build's program keeps the C library's allocator";
#endif
}

}  // namespace
}  // namespace kestrow

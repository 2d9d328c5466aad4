/*
 * Checks that replacing a file reached through a symbolic link writes the link's target and leaves
 * the link in place, both through replace directly and through the config set command.
 */
#include "atomic_file.hpp"

#include <gtest/gtest.h>

#include "support/git_repo.hpp"
#include "support/recording.hpp"

namespace kestrow::atomic_file {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::Sandbox;
using testing::write_file;

TEST(AtomicFile, ReplacingThroughALinkKeepsTheLink) {
    Sandbox sandbox;
    const fs::path real = sandbox.root() / "dotfiles" / "config.toml";
    write_file(real, "old\n");
    const fs::path link = sandbox.root() / "link.toml";
    // A relative target, resolved against the link's own directory, so the link points at the file
    // written above.
    fs::create_symlink("dotfiles/config.toml", link);
    ASSERT_TRUE(replace(link, "new\n"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "new\n");

    // The same through the real command on a repository's settings.
    testing::RecordingRepo repo(sandbox.root() / "repo");
    const fs::path settings = repo.path() / ".kestrow" / "config.toml";
    const fs::path kept = sandbox.root() / "kept.toml";
    write_file(kept, "");
    // The repository's settings file becomes an absolute link to a file outside the repository.
    fs::remove(settings);
    fs::create_symlink(kept, settings);
    const auto r = testing::kestrow({"config", "set", "project.name", "Shop"}, sandbox.in(repo.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(settings));
    // The new value must land in the linked file, which shows the command wrote through the link
    // and did not swap in a regular file.
    EXPECT_NE(read_file(kept).find("name = \"Shop\""), std::string::npos) << read_file(kept);
}

}  // namespace
}  // namespace kestrow::atomic_file

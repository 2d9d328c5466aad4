/*
 * Tests the assistant skill document and install(), which writes it to skills/kestrow/SKILL.md
 * under the assistant home. The text tests check its frame and that required sections are present.
 * The install test steps one sandbox through every outcome: no home, written, up to date, hand
 * edits overwritten, a blocking directory, and an empty KESTROW_CLAUDE_HOME.
 */
#include "skill.hpp"

#include <gtest/gtest.h>

#include "config.hpp"
#include "support/git_repo.hpp"

namespace kestrow::skill {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::Sandbox;
using testing::write_file;

fs::path skill_file(const fs::path& home) { return home / "skills" / "kestrow" / "SKILL.md"; }

TEST(Skill, TextHasItsShape) {
    EXPECT_TRUE(SKILL_TEXT.starts_with("---\nname: kestrow\ndescription: Use when working in a repository"));
    EXPECT_TRUE(SKILL_TEXT.ends_with("checks it.\n"));
    // Three newlines in a row would mean a doubled blank line, which the text must not have.
    EXPECT_EQ(SKILL_TEXT.find("\n\n\n"), std::string::npos);
    // The badge is built from the configured default server URL, so the text has to follow that
    // constant.
    const std::string badge = "`[![kestrow](" + std::string(config::DEFAULT_SERVER_URL) + "/p/<slug>/badge.svg)";
    const std::vector<std::string> parts = {
        badge,
        "\n---\n\n# kestrow\n\n",
        "\n## Automatic, like git\n\n",
        "\n## Commands you will use\n\n| Need | Command |\n",
        "\n## Rules\n\n",
        "\n## Reading the page honestly\n\n",
        "\n## Troubleshooting\n\n",
        "\n  ```sh\n  kestrow note \"",
        "\n  Add `--private` automatically for anything about clients, money, people or credentials. Use `--at <sha>` "
        "when the decision belongs to an earlier commit.\n- **Not automatic:**"};
    // Each part only has to occur somewhere; their order is not checked.
    for (const auto& part : parts) EXPECT_NE(SKILL_TEXT.find(part), std::string::npos) << part;
}

TEST(Skill, InstallOutcomes) {
    Sandbox sandbox;
    const fs::path home = sandbox.claude_home();
    fs::remove_all(home);
    // The assistant home is missing, or a file: nothing is written.
    EXPECT_TRUE(std::holds_alternative<outcome::NoAssistantHome>(install().value()));
    write_file(home, "not a directory");
    // A regular file where the home should be is treated like a missing home.
    EXPECT_TRUE(std::holds_alternative<outcome::NoAssistantHome>(install().value()));
    fs::remove(home);
    fs::create_directories(home);

    auto written = install().value();
    ASSERT_TRUE(std::holds_alternative<outcome::Written>(written));
    EXPECT_EQ(std::get<outcome::Written>(written).path, skill_file(home));
    EXPECT_EQ(read_file(skill_file(home)), SKILL_TEXT);
    // Installing again over identical content writes nothing and reports UpToDate.
    EXPECT_TRUE(std::holds_alternative<outcome::UpToDate>(install().value()));

    // The file is the program's: one edited by hand, or not text at all, is written over.
    for (const std::string& edited : {SKILL_TEXT + "\nMy own rule.\n", std::string(), std::string("\xff\xfe")}) {
        write_file(skill_file(home), edited);
        EXPECT_TRUE(std::holds_alternative<outcome::Written>(install().value()));
        EXPECT_EQ(read_file(skill_file(home)), SKILL_TEXT);
    }

    // A directory where the file belongs is an error naming the file.
    fs::remove(skill_file(home));
    // The nested child keeps the path a non-empty directory, so install must fail; its error
    // starts with "writing <path>: ".
    fs::create_directories(skill_file(home) / "inside");
    const auto blocked = install();
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().chain().starts_with("writing " + skill_file(home).string() + ": "))
        << blocked.error().chain();
    fs::remove_all(skill_file(home));

    // An empty KESTROW_CLAUDE_HOME counts as unset: `.claude` under the home directory.
    setenv("KESTROW_CLAUDE_HOME", "", 1);
    // With the variable empty, the default is home/.claude, which does not exist yet.
    EXPECT_TRUE(std::holds_alternative<outcome::NoAssistantHome>(install().value()));
    fs::create_directories(sandbox.home() / ".claude");
    EXPECT_TRUE(std::holds_alternative<outcome::Written>(install().value()));
    EXPECT_EQ(read_file(skill_file(sandbox.home() / ".claude")), SKILL_TEXT);
}

}  // namespace
}  // namespace kestrow::skill

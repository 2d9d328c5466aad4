/*
 * Tests `Config`: loading TOML with defaults for whatever is missing and rejecting unknown tables,
 * unknown keys, wrong types and oversized files. It also tests `save`, which writes a fixed layout
 * by putting a new file in the old one's place. `to_json` leaves unset values out. `get` and `set`
 * work by dotted key and check and normalise values. `DEFAULT_FILE` is the exact text saved for a
 * default record: `HEADER` followed by the four tables. The last test checks that every key in
 * `all_keys` reaches only its own field, and that it survives save, load and JSON.
 */
#include "config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/git_repo.hpp"

namespace kestrow::config {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::Sandbox;
using testing::write_file;

// Keys with no value in a default record are left out of the file entirely: the host, device id,
// slug, publish time, delivered url, screenshot and status.
const std::string DEFAULT_FILE = std::string(HEADER) +
                                 "[llm]\n"
                                 "provider = \"auto\"\n"
                                 "model = \"qwen3:4b\"\n"
                                 "remote = false\n"
                                 "\n"
                                 "[server]\n"
                                 "url = \"https://kestrow.dev\"\n"
                                 "\n"
                                 "[privacy]\n"
                                 "redact = []\n"
                                 "\n"
                                 "[project]\n"
                                 "name = \"\"\n";

TEST(Config, LoadsDefaultsForMissingEmptyAndCommentOnlyFiles) {
    Sandbox sandbox;
    const auto dir = sandbox.root() / "settings";
    // A missing file loads as defaults, and loading creates neither the file nor its directory.
    EXPECT_EQ(Config::load(dir / "missing.toml").value(), Config{});
    EXPECT_FALSE(fs::exists(dir));
    // Empty text, the header alone, and comments alone all load as a default record.
    for (const std::string& text : {std::string(), std::string(HEADER), std::string("# only a comment\n\n")}) {
        write_file(dir / "c.toml", text);
        EXPECT_EQ(Config::load(dir / "c.toml").value(), Config{}) << text;
    }
    // Missing tables and fields take their defaults; the ones present are read.
    write_file(dir / "c.toml", "[llm]\nhost = \"\"\n[project]\nname = \"demo\"\nstatus = \"paused\"\n");
    Config expected;
    expected.llm.host = "";  // a hand-written blank loads as set; readers trim
    expected.project.name = "demo";
    expected.project.status = "paused";
    EXPECT_EQ(Config::load(dir / "c.toml").value(), expected);
}

TEST(Config, LoadRefusesWhatItDoesNotKnow) {
    Sandbox sandbox;
    const auto path = sandbox.root() / "config.toml";
    struct Case {
        std::string text;
        std::string cause_has;  // a piece of the innermost text
    };
    // The error chain's outermost text names the file being parsed; each case gives a piece of the
    // innermost text.
    const Case cases[] = {
        {"[llm]\ntemperature = 0.2\n", "unknown key `temperature` in [llm] at line 2"},
        {"[extra]\n", "unknown table `extra`"},
        {"top = 1\n", "unknown table `top`"},
        {"llm = \"x\"\n", "`llm` at line 1, column 7 must be a table"},
        {"[llm]\nremote = \"yes\"\n", "`remote` at line 2"},
        {"[llm]\nmodel = 3\n", "must be a string"},
        {"[privacy]\nredact = \"x\"\n", "must be an array of strings"},
        {"[privacy]\nredact = [\"a\", 1]\n", "must be a string"},
        {"[llm\n", "line 1"},
        {"[llm]\nmodel = \"a\"\nmodel = \"b\"\n", "line 3"},
    };
    for (const auto& c : cases) {
        write_file(path, c.text);
        const auto loaded = Config::load(path);
        ASSERT_FALSE(loaded) << c.text;
        // Every failure starts with "parsing" and the path, so the cause can stay short.
        EXPECT_EQ(loaded.error().texts().front(), "parsing " + path.string()) << c.text;
        EXPECT_NE(loaded.error().cause().find(c.cause_has), std::string::npos) << loaded.error().chain();
    }
    // The unknown-key message lists the table's own keys.
    write_file(path, "[server]\nport = 1\n");
    EXPECT_NE(Config::load(path).error().cause().find("known keys: url, device_id, slug, published_at"),
              std::string::npos);
    // Inline tables count like standard ones.
    write_file(path, "llm = { model = \"m\" }\n");
    EXPECT_EQ(Config::load(path).value().llm.model, "m");
    // Loading never compiles the patterns.
    write_file(path, "[privacy]\nredact = [\"(\"]\n");
    EXPECT_EQ(Config::load(path).value().privacy.redact, std::vector<std::string>{"("});
}

TEST(Config, LoadReportsUnreadableFiles) {
    Sandbox sandbox;
    const auto path = sandbox.root() / "config.toml";
    // A lone 0xE9 byte is not valid UTF-8, so this fails while reading, before any TOML parsing.
    write_file(path, "[project]\nname = \"caf\xE9\"\n");
    auto loaded = Config::load(path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().texts().front(), "reading " + path.string());

    fs::create_directories(sandbox.root() / "dir.toml");
    loaded = Config::load(sandbox.root() / "dir.toml");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().chain(), "reading " + (sandbox.root() / "dir.toml").string() + ": Is a directory");

    // Up to 1 MiB a file is read; past it, not at all.
    const std::string head = "[project]\nname = \"big\"\n#";
    // The head plus `2^20 - head.size() - 1` filler bytes plus the newline make exactly 1048576
    // bytes, which is accepted.
    write_file(path, head + std::string((std::size_t{1} << 20) - head.size() - 1, 'x') + "\n");
    ASSERT_TRUE(Config::load(path));
    EXPECT_EQ(Config::load(path)->project.name, "big");
    // One more filler byte makes 1048577 bytes, which is refused without parsing.
    write_file(path, head + std::string((std::size_t{1} << 20) - head.size(), 'x') + "\n");
    loaded = Config::load(path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().chain(), "reading " + path.string() + ": larger than 1048576 bytes");
}

TEST(Config, SaveWritesTheFixedLayout) {
    Sandbox sandbox;
    const auto path = sandbox.root() / "new" / ".kestrow" / "config.toml";
    // Saving creates the missing parent directories.
    ASSERT_TRUE(Config{}.save(path));
    EXPECT_EQ(read_file(path), DEFAULT_FILE);

    Config c;
    c.llm.host = "http://127.0.0.1:11434";
    c.llm.remote = true;
    c.server.device_id = "dev-1";
    c.server.slug = "my-page";
    c.server.published_at = "2026-01-05T10:00:00Z";
    // Quoting rules as the expected text shows: a plain value uses double quotes. A value with a
    // backslash or a double quote uses single-quoted literal form. One with both kinds of quote
    // falls back to double quotes with escapes.
    c.privacy.redact = {"internal", R"(\.env$)", R"(say "hi")", "it's \"both\""};
    c.project = {"demo \"x\"", "https://example.com", "shot.png", "active"};
    ASSERT_TRUE(c.save(path));
    EXPECT_EQ(read_file(path), std::string(HEADER) +
                                   "[llm]\n"
                                   "provider = \"auto\"\n"
                                   "model = \"qwen3:4b\"\n"
                                   "host = \"http://127.0.0.1:11434\"\n"
                                   "remote = true\n"
                                   "\n"
                                   "[server]\n"
                                   "url = \"https://kestrow.dev\"\n"
                                   "device_id = \"dev-1\"\n"
                                   "slug = \"my-page\"\n"
                                   "published_at = \"2026-01-05T10:00:00Z\"\n"
                                   "\n"
                                   "[privacy]\n"
                                   "redact = [\n"
                                   "    \"internal\",\n"
                                   "    '\\.env$',\n"
                                   "    'say \"hi\"',\n"
                                   "    \"it's \\\"both\\\"\",\n"
                                   "]\n"
                                   "\n"
                                   "[project]\n"
                                   "name = 'demo \"x\"'\n"
                                   "delivered_url = \"https://example.com\"\n"
                                   "screenshot = \"shot.png\"\n"
                                   "status = \"active\"\n");
    EXPECT_EQ(Config::load(path).value(), c);

    c.privacy.redact = {"one"};
    // Tab, newline and DEL survive a save and load. A single redact pattern is written inline
    // rather than one per line.
    c.project.name = "tab\there, line\nbreak\x7f";
    ASSERT_TRUE(c.save(path));
    EXPECT_NE(read_file(path).find("redact = [\"one\"]\n"), std::string::npos);
    EXPECT_EQ(Config::load(path).value(), c);
}

TEST(Config, SaveReplacesTheFileWhole) {
    Sandbox sandbox;
    const auto dir = sandbox.root() / ".kestrow";
    const auto path = dir / "config.toml";
    // A file with the user's own comments and mode 0640; saving keeps the values but not the
    // comments.
    write_file(path, "# my notes\n[project]\nname = \"kept\"   # trailing\n");
    ::chmod(path.c_str(), 0640);
    struct stat before {};
    ::stat(path.c_str(), &before);

    auto c = Config::load(path).value();
    ASSERT_TRUE(c.save(path));
    const std::string text = read_file(path);
    EXPECT_EQ(text.find("my notes"), std::string::npos);
    EXPECT_NE(text.find("name = \"kept\"\n"), std::string::npos);

    // A new file took the old one's place (a crash mid-write leaves the old one intact), with its
    // permissions, and nothing else is left in the directory.
    struct stat after {};
    ::stat(path.c_str(), &after);
    // A different inode shows that a new file replaced the old one, rather than the old file being
    // rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    // Only the settings file remains in the directory, with no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A save that cannot take the place fails with the path and leaves no temporary file.
    fs::create_directories(dir / "blocked.toml" / "inside");
    const auto failed = c.save(dir / "blocked.toml");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().texts().front(), "writing " + (dir / "blocked.toml").string());
    // Two entries remain, the settings file and the blocked directory, so the failed save removed
    // its temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// The key order follows the saved layout, and unset values are left out, so the server table holds
// only `url`.
TEST(Config, JsonFormKeepsOrderAndLeavesUnsetOut) {
    Config c;
    c.llm.host = "h";
    c.privacy.redact = {"a"};
    EXPECT_EQ(c.to_json().dump(),
              R"({"llm":{"provider":"auto","model":"qwen3:4b","host":"h","remote":false},)"
              R"("server":{"url":"https://kestrow.dev"},"privacy":{"redact":["a"]},"project":{"name":""}})");
}

TEST(Config, GetAndSet) {
    // Each step runs on the record the previous steps left.
    struct Step {
        std::string key, value;
        std::string error;  // empty: set succeeds
        std::string get;    // what get returns afterwards
    };
    const std::string unknown_tail =
        ". Known keys: llm.provider, llm.model, llm.host, llm.remote, server.url, server.device_id, server.slug, "
        "server.published_at, privacy.redact, project.name, project.delivered_url, project.screenshot, "
        "project.status";
    // Traced: provider must be exactly `auto`, `ollama` or `none`, with no trimming or case
    // folding. Model is kept verbatim. Remote trims and folds case for yes/on/off and rejects `2`,
    // and a blank is shown as an empty value. Status is trimmed and lowercased, and a blank clears
    // it. Host is kept verbatim unless it is blank. Redact splits on commas, trims and drops empty
    // pieces, compiles each one, and `get` joins them with newlines.
    const Step steps[] = {
        {"llm.provider", "Ollama", "llm.provider must be one of auto, ollama, none (got `Ollama`)", "auto"},
        {"llm.provider", " auto", "llm.provider must be one of auto, ollama, none (got ` auto`)", "auto"},
        {"llm.provider", "", "llm.provider must be one of auto, ollama, none (got ``)", "auto"},
        {"llm.provider", "ollama", "", "ollama"},
        {"llm.model", "  ", "", "  "},
        {"llm.remote", "YES", "", "true"},
        {"llm.remote", " Off ", "", "false"},
        {"llm.remote", " On ", "", "true"},
        {"llm.remote", "2", "expected true or false, got `2`", "true"},
        {"llm.remote", " ", "expected true or false, got ``", "true"},
        {"project.status", " Paused ", "", "paused"},
        {"project.status", "done",
         "project.status must be one of active, paused, delivered, archived or empty to "
         "derive it (got `done`)",
         "paused"},
        {"project.status", "   ", "", ""},
        {"llm.host", " 10.0.0.1 ", "", " 10.0.0.1 "},
        {"llm.host", " \t", "", ""},
        {"privacy.redact", "internal, \\.env$,,", "", "internal\n\\.env$"},
        {"privacy.redact", "(", "privacy.redact pattern `(` is not a valid regex", "internal\n\\.env$"},
        {"privacy.redact", "", "", ""},
        {"LLM.model", "x", "unknown config key `LLM.model`" + unknown_tail, ""},
    };
    Config c;
    for (const auto& s : steps) {
        const Config before = c;
        const auto set = c.set(s.key, s.value);
        if (s.error.empty()) {
            EXPECT_TRUE(set) << s.key << "=" << s.value << ": " << set.error().chain();
        } else {
            ASSERT_FALSE(set) << s.key << "=" << s.value;
            EXPECT_EQ(set.error().texts().front(), s.error);
            // A failed `set` must leave the whole record exactly as it was.
            EXPECT_EQ(c, before) << "a failed set changed the record";
        }
        // The unknown key has no value to `get`.
        if (s.key != "LLM.model") {
            EXPECT_EQ(c.get(s.key).value(), s.get) << s.key << "=" << s.value;
        }
    }
    // Blank values cleared host and status to unset instead of storing empty strings.
    EXPECT_FALSE(c.llm.host);
    EXPECT_FALSE(c.project.status);
    // Key names are case-sensitive for `get` as well as `set`.
    EXPECT_EQ(c.get("llm.Model").error().chain(), "unknown config key `llm.Model`" + unknown_tail);
}

// Every key has its own row: setting one through `set` changes what that key gets, and nothing else.
TEST(Config, EachKeyReachesItsOwnSetting) {
    Config full;
    // Aggregate order follows the saved layout: provider, model, host, remote.
    full.llm = {"ollama", "m", "http://127.0.0.1:1", true};
    full.server = {"https://example.com", "dev", "slug", "2026-01-05T10:00:00Z"};
    full.privacy.redact = {"secret"};
    full.project = {"demo", "https://demo.example", "shot.png", "paused"};
    // Thirteen keys, matching the four tables' fields in the saved layout.
    ASSERT_EQ(all_keys().size(), 13u);
    const Config defaults;
    for (Key key : all_keys()) {
        // `key_named` and `name` must be inverses for every key.
        ASSERT_EQ(key_named(name(key)), key) << name(key);
        Config c;
        // Setting a key from its own `get` text must reproduce the value, so `get` output always
        // parses back through `set`.
        ASSERT_TRUE(c.set(name(key), full.get(name(key)).value())) << name(key);
        for (Key other : all_keys())
            EXPECT_EQ(c.get(name(other)).value(), (other == key ? full : defaults).get(name(other)).value())
                << "setting " << name(key) << " changed " << name(other);
    }
    Sandbox sandbox;
    ASSERT_TRUE(full.save(sandbox.root() / "config.toml"));
    EXPECT_EQ(Config::load(sandbox.root() / "config.toml").value(), full);
    const auto json = full.to_json();
    std::size_t in_json = 0;
    // With every key set, the JSON sections hold one entry per key, so the sum of their sizes
    // equals the key count.
    for (const auto& section : json) in_json += section.size();
    EXPECT_EQ(in_json, all_keys().size());
}

}  // namespace
}  // namespace kestrow::config

/*
 * Runs `kestrow doctor` through a kestrow binary made available on PATH, and checks its report one
 * check line at a time. The fixture makes one commit and writes settings with the LLM off and
 * server.url pointing at a fake HTTP server whose /healthz answers 200. line_of picks out a single
 * check's line by its label. The exit status and the stderr summary count the failures, and the
 * summary names what `--fix` repairs. Tests that change the key, hooks or settings then run doctor
 * again to see the new verdict.
 */
#include "commands/doctor.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "hook_files.hpp"
#include "keys.hpp"
#include "support/fake_http.hpp"
#include "support/recording.hpp"

namespace kestrow::commands::doctor {
namespace {
namespace fs = std::filesystem;
using testing::GitRepo;
using testing::read_file;
using testing::Sandbox;
using testing::write_file;

class CommandsDoctor : public ::testing::Test {
protected:
    Sandbox sandbox;
    testing::KestrowOnPath path{sandbox};
    GitRepo repo{sandbox.root() / "repo"};
    testing::FakeServer service;

    void SetUp() override {
        repo.commit("one");
        settings("[llm]\nprovider = \"none\"\n");
        service.answer("GET", "/healthz", testing::Answer(200, "ok", "text/plain"));
    }
    void settings(const std::string& llm) {
        // Overwrites the whole settings file, so each call replaces the llm section while the
        // server stays pointed at the fake service.
        write_file(repo.path() / ".kestrow" / "config.toml", llm + "\n[server]\nurl = \"" + service.url() + "\"\n");
    }
    testing::RunResult doctor(std::vector<std::string> args = {}) {
        args.insert(args.begin(), "doctor");
        // The binary's path goes first, because testing::run takes the whole command line.
        args.insert(args.begin(), path.kestrow().string());
        return testing::run(args, path.in(repo.path()));
    }
    // Returns the first line containing the label with a space on each side, or empty if there is
    // none. When the match is on the first line, rfind gives npos, and npos + 1 wraps to 0, the
    // start of the text.
    std::string line_of(const std::string& out, const std::string& label) {
        const auto at = out.find("  " + label + " ");
        if (at == std::string::npos) return {};
        const auto start = out.rfind('\n', at) + 1;
        return out.substr(start, out.find('\n', at) - start);
    }
};

// A device key exists but init never ran, so the log, the hooks and the exclude entry are all
// missing.
TEST_F(CommandsDoctor, FreshRepositoryFailsThenFixes) {
    ASSERT_TRUE(keys::DeviceKey::load_or_create());
    const auto r = doctor();
    EXPECT_EQ(r.status, 1);
    const fs::path log = repo.path() / ".kestrow" / "log.db";
    EXPECT_EQ(line_of(r.out, "log"),
              "FAIL  log            " + log.string() + " is missing — run `kestrow init` in this repository");
    EXPECT_EQ(line_of(r.out, "post-merge"),
              "FAIL  post-merge     not installed — `kestrow doctor --fix` reinstalls it");
    EXPECT_EQ(line_of(r.out, "git exclude"),
              "FAIL  git exclude    .kestrow/ is not in .git/info/exclude, so git will offer to commit your log — "
              "`kestrow doctor --fix` adds it");
    EXPECT_TRUE(line_of(r.out, "device key").ends_with(", mode 0600")) << r.out;
    EXPECT_EQ(line_of(r.out, "server"), "ok    server         " + service.url() + " answers");
    EXPECT_EQ(r.err,
              "kestrow: 5 checks failed — `kestrow doctor --fix` repairs the hooks, the git exclude entry "
              "and the key mode\n");
    // No coverage line is printed in this state.
    EXPECT_EQ(line_of(r.out, "coverage"), "");

    // `--fix` reinstalls the hooks and adds the exclude entry, but it cannot create the log. One
    // failure remains, so the status stays 1 and the hint is dropped.
    const auto fixed = doctor({"--fix"});
    EXPECT_EQ(fixed.status, 1);
    EXPECT_EQ(line_of(fixed.out, "post-commit"), "ok    post-commit    reinstalled, calls kestrow");
    EXPECT_EQ(line_of(fixed.out, "git exclude"), "ok    git exclude    .kestrow/ added");
    EXPECT_EQ(fixed.err, "kestrow: 1 check failed\n");
}

TEST_F(CommandsDoctor, RepairsAForeignBlockAndKeepsTheUsersLines) {
    ASSERT_TRUE(keys::DeviceKey::load_or_create());
    const fs::path hook = repo.path() / ".git" / "hooks" / "post-commit";
    // The hook's block calls a binary that no longer exists, and the user's lines sit around it.
    write_file(hook,
               "#!/bin/sh\nlint --all\n# kestrow-cli:post-commit\n/gone/kestrow hook post-commit || true\n"
               "notify done\n");
    ::chmod(hook.c_str(), 0755);
    EXPECT_EQ(line_of(doctor().out, "post-commit"),
              "FAIL  post-commit    calls /gone/kestrow, which is not there any more — `kestrow doctor --fix` "
              "reinstalls it");
    doctor({"--fix"});
    // The fix removes the marker and the line after it, keeps the user's lines, then adds a blank
    // line and a fresh block.
    EXPECT_EQ(read_file(hook),
              "#!/bin/sh\nlint --all\nnotify done\n\n" + hook_files::hook_block("post-commit", "kestrow"));

    // The marker goes with the line after it, whatever that line holds.
    const struct {
        std::string text, kept;
    } blocks[] = {
        {"#!/bin/sh\n# kestrow-cli:post-commit\nmake docs\nnotify\n", "#!/bin/sh\nnotify\n"},
        {"#!/bin/sh\r\n  # kestrow-cli:post-commit - old\r\n\r\nlint\r\n", "#!/bin/sh\nlint\n"},
        {"#!/bin/sh\nlint\n# kestrow-cli:post-commit", "#!/bin/sh\nlint\n"},
        {"# kestrow-cli:post-commit\nold\n# kestrow-cli:post-commit\nolder\n", "\n"},
        {"#!/bin/sh\n# kestrow-cli:post-merge\nkestrow hook post-merge\n",
         "#!/bin/sh\n# kestrow-cli:post-merge\nkestrow hook post-merge\n"},
    };
    for (const auto& b : blocks) EXPECT_EQ(without_block(b.text, "post-commit"), b.kept) << b.text;

    // A block after the script has ended never runs; a hook without its execute bit is skipped by git.
    write_file(hook,
               "#!/bin/sh\nexec other-tool \"$@\"\n# kestrow-cli:post-commit\nkestrow hook post-commit || true\n");
    // exec replaces the shell, so the lines after it never run, and the check reports that.
    EXPECT_TRUE(line_of(doctor().out, "post-commit").starts_with("FAIL  post-commit    the script ends before"));
    write_file(hook, "#!/bin/sh\n# kestrow-cli:post-commit\nkestrow hook post-commit || true\n");
    ::chmod(hook.c_str(), 0644);
    // Mode 0644 has no execute bit.
    EXPECT_NE(line_of(doctor().out, "post-commit").find("is not executable, so git skips it"), std::string::npos);
}

TEST_F(CommandsDoctor, KeyModeAndNetworkChecks) {
    ASSERT_TRUE(keys::DeviceKey::load_or_create());
    const fs::path key = sandbox.config_dir() / "device.key";
    ::chmod(key.c_str(), 0644);
    EXPECT_EQ(line_of(doctor().out, "device key"),
              "FAIL  device key     " + key.string() +
                  " is mode 0644; it is your signing key and should be 0600 — `kestrow doctor --fix` sets it");
    // `--fix` sets the mode to 0600 and reports the old mode.
    EXPECT_EQ(line_of(doctor({"--fix"}).out, "device key"),
              "ok    device key     " + key.string() + " was 0644, now 0600");

    testing::FakeServer ollama;
    // A 500 from the tags endpoint counts as nothing answering, so summaries fall back to the
    // template. This is a warning, not a failure.
    ollama.answer("GET", "/api/tags", testing::Answer(500, "{}"));
    settings("[llm]\nhost = \"" + ollama.url() + "\"\n");
    service.answer("GET", "/healthz", testing::Answer(500, "down"));
    auto r = doctor();
    EXPECT_EQ(line_of(r.out, "ollama"),
              "warn  ollama         nothing answering at " + ollama.url() + ", so summaries use the template");
    EXPECT_EQ(line_of(r.out, "server"), "warn  server         " + service.url() + "/healthz answered 500");

    // A port that refuses connections gives a "could not reach" warning, and the message carries
    // no timeout wording.
    write_file(repo.path() / ".kestrow" / "config.toml",
               "[llm]\nprovider = \"none\"\n\n[server]\nurl = \"" + testing::closed_port_url() + "\"\n");
    r = doctor();
    EXPECT_EQ(line_of(r.out, "ollama"), "ok    ollama         off by configuration (llm.provider = none)");
    const auto server = line_of(r.out, "server");
    EXPECT_TRUE(server.starts_with("warn  server         could not reach ")) << server;
    EXPECT_EQ(server.find("within 2s"), std::string::npos) << server;
}

TEST_F(CommandsDoctor, TheHintOnlyPromisesWhatFixRepairs) {
    // A full init without backfill, so the key is the only thing left to break.
    ASSERT_EQ(testing::run({path.kestrow().string(), "init", "-y", "--no-backfill"}, path.in(repo.path())).status, 0);
    const fs::path key = sandbox.config_dir() / "device.key";
    ASSERT_TRUE(fs::exists(key));

    // A key with the wrong mode is mended by --fix, and the hint says so.
    ::chmod(key.c_str(), 0640);
    // A key that loads but has the wrong mode can be repaired, so the hint is shown.
    EXPECT_EQ(doctor().err,
              "kestrow: 1 check failed — `kestrow doctor --fix` repairs the hooks, the git exclude "
              "entry and the key mode\n");

    // A key that does not load stays broken whatever --fix does: no hint.
    write_file(key, "not a key");
    ::chmod(key.c_str(), 0600);
    auto r = doctor();
    EXPECT_TRUE(line_of(r.out, "device key").starts_with("FAIL  device key     " + key.string() + " does not load: "))
        << r.out;
    EXPECT_EQ(r.err, "kestrow: 1 check failed\n");

    // A directory where the key belongs: no mode is reported or set on it.
    fs::remove(key);
    // A directory with mode 0755 in the key's place. Neither run may change its mode.
    fs::create_directories(key);
    ::chmod(key.c_str(), 0755);
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--fix"}}) {
        r = doctor(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(
            line_of(r.out, "device key").starts_with("FAIL  device key     " + key.string() + " does not load: "))
            << r.out;
        EXPECT_EQ(r.err, "kestrow: 1 check failed\n");
        struct stat st {};
        ASSERT_EQ(::stat(key.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
    }
}

TEST_F(CommandsDoctor, ModelNamesMatchTrimmedAndWithoutLatestTags) {
    ASSERT_TRUE(keys::DeviceKey::load_or_create());
    testing::FakeServer ollama;
    const struct {
        std::string model, listed;
        bool pulled;
    } cases[] = {
        {"qwen3:4b", "qwen3:4b:latest", true},
        {" qwen3:4b ", "qwen3:4b", true},
        {"llama3:latest", "llama3", true},
        {"qwen3:4b", "qwen3", false},
    };
    for (const auto& c : cases) {
        settings("[llm]\nhost = \"" + ollama.url() + "\"\nmodel = \"" + c.model + "\"\n");
        ollama.answer("GET", "/api/tags", testing::Answer(200, R"({"models":[{"name":")" + c.listed + R"("}]})"));
        // A pulled model gives ok. Otherwise the server answers but the summaries use the
        // template.
        EXPECT_EQ(line_of(doctor().out, "ollama"),
                  c.pulled ? "ok    ollama         " + ollama.url() + ", " + c.model + " is pulled"
                           : "warn  ollama         " + ollama.url() + " answers but " + c.model +
                                 " is not pulled, so summaries use the template")
            << c.model << " / " << c.listed;
    }
}

}  // namespace
}  // namespace kestrow::commands::doctor

/*
 * Runs the `status` command end to end in a sandboxed repository and matches both its text report
 * and its `--json` form. A fake HTTP server stands in for the model server. `use_model_server`
 * points the settings file at it, so each test decides what the tags endpoint answers. The cases
 * cover a fresh repository with nothing recorded, a recorded one whose hooks call a deleted
 * program, and each kind of model line. They also check that status only reads: it leaves no log
 * or journal files behind.
 */
#include "commands/status.hpp"

#include <gtest/gtest.h>

#include "support/fake_http.hpp"
#include "support/recording.hpp"

namespace kestrow::commands::status {
namespace {
namespace fs = std::filesystem;
using testing::GitRepo;
using testing::kestrow;
using testing::RecordingRepo;
using testing::Sandbox;

// A model server that answers from the test; settings that point at it.
void use_model_server(const fs::path& tree, const std::string& url, const std::string& extra = {}) {
    // Each call rewrites the whole file, so an earlier call's extra settings are dropped. `extra`
    // is written before the `[server]` header, which keeps any key it holds inside the `[llm]`
    // table.
    testing::write_file(tree / ".kestrow" / "config.toml",
                        "[llm]\nhost = \"" + url + "\"\n" + extra + "\n[server]\nurl = \"https://pages.example\"\n");
}

// A plain git repository with one commit and no log, pointed at a fake model server that lists the
// configured model.
TEST(CommandsStatus, FreshRepository) {
    Sandbox sandbox;
    GitRepo repo(sandbox.root() / "fresh");
    repo.commit("one");
    testing::FakeServer ollama;
    use_model_server(repo.path(), ollama.url(), "model = \"qwen3\"");
    // The configured model has no tag while the listed one ends in `:latest`; `model_ready` below
    // is true, so an untagged name matches its `:latest` entry.
    ollama.answer("GET", "/api/tags", testing::Answer(200, R"({"models":[{"name":"qwen3:latest"}]})"));
    const auto r = kestrow({"status"}, sandbox.in(repo.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string page = (repo.path() / ".kestrow" / "site" / "index.html").string();
    // The prefix stops after the ai tools label and its padding, so what follows on that line is
    // left unchecked; the `ends_with` match below covers the report from the ollama line onward.
    const std::string expected_start = "repo         " + repo.path().string() +
                                       "\n"
                                       "log          nothing recorded yet — run `kestrow init`\n"
                                       "last commit  none recorded yet\n"
                                       "git          every commit on this branch is recorded\n"
                                       "hooks        post-commit   not installed — run `kestrow doctor --fix`\n"
                                       "             post-merge    not installed — run `kestrow doctor --fix`\n"
                                       "             post-rewrite  not installed — run `kestrow doctor --fix`\n"
                                       "ai tools     claude-code  ";
    EXPECT_TRUE(r.out.starts_with(expected_start)) << r.out;
    EXPECT_TRUE(r.out.ends_with("ollama       qwen3 at " + ollama.url() +
                                "\n"
                                "server       https://pages.example\n"
                                "published    not published\n"
                                "page         " +
                                page + " (not rendered yet)\n"))
        << r.out;

    // The JSON form of the same report; the text and JSON forms come from two separate runs.
    const auto json = kestrow({"status", "--json"}, sandbox.in(repo.path()));
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(json.out.ends_with("}\n"));
    const auto j = event::Json::parse(json.out);
    // Absent values come out as JSON null rather than as empty strings, and an empty log gives an
    // empty object of per-kind counts.
    EXPECT_EQ(j["last_commit"], nullptr);
    EXPECT_EQ(j["published"], nullptr);
    EXPECT_EQ(j["events_by_kind"], event::Json::object());
    EXPECT_EQ(j["ollama"]["model_ready"], true);
    // A hook that is not installed has a null command.
    EXPECT_EQ(j["hooks"][0]["command"], nullptr);
    // Only read: no log and no journal files appear.
    EXPECT_FALSE(fs::exists(repo.path() / ".kestrow" / "log.db"));
}

// A recorded repository whose settings turn the model off, publish under a slug, and hold a
// publish time that is not a valid time.
TEST(CommandsStatus, ARecordedRepositoryAndItsSingulars) {
    Sandbox sandbox;
    RecordingRepo repo(sandbox.root() / "repo");
    // After this one commit the report expects one intent event in the log, and it counts the git
    // commit as not recorded.
    repo.commit("first");
    // The server url ends in a slash, and the published line below still joins it to `p/` and the
    // slug with a single slash. The invalid `published_at` is printed as it stands, after "last
    // sent".
    testing::write_file(repo.path() / ".kestrow" / "config.toml",
                        "[llm]\nprovider = \"none\"\n\n[server]\nurl = \"https://pages.example/\"\nslug = \"my-page\"\n"
                        "published_at = \"not a time\"\n");
    // Hooks whose command is a program that is gone.
    const fs::path gone = sandbox.root() / "gone" / "kestrow";
    // Each hook file carries the marker line with its own name and calls a path whose directory
    // was never created, so status reports the path and says the file is gone.
    for (const auto* hook : {"post-commit", "post-merge", "post-rewrite"}) {
        const fs::path file = repo.path() / ".git" / "hooks" / hook;
        testing::write_file(file, "#!/bin/sh\n# kestrow-cli:" + std::string(hook) + "\n" + gone.string() + " hook " +
                                      hook + " || true\n");
    }
    const auto r = kestrow({"status"}, sandbox.in(repo.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    // With one event the word is singular, "1 event", and the only kind counted is intent.
    EXPECT_NE(r.out.find("\nlog          1 event recorded   intent 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ngit          1 commit in git is not recorded — run `kestrow backfill`\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\nhooks        post-commit   calls " + gone.string() +
                         "   (that file is gone — run `kestrow doctor --fix`)\n"),
              std::string::npos)
        << r.out;
    // With provider `none` the line names the setting and the template instead of a host.
    EXPECT_NE(r.out.find("\nollama       off (llm.provider = none); summaries use the template\n"), std::string::npos);
    EXPECT_NE(r.out.find("\npublished    https://pages.example/p/my-page\n             last sent not a time\n"),
              std::string::npos)
        << r.out;
    // The log is read without leaving journal files next to it.
    EXPECT_FALSE(fs::exists(repo.log().string() + "-wal"));
    EXPECT_FALSE(fs::exists(repo.log().string() + "-shm"));
}

// Each case gives the model setting, what the tags endpoint returns, and the expected ollama line.
TEST(CommandsStatus, ModelServerAnswers) {
    Sandbox sandbox;
    GitRepo repo(sandbox.root() / "repo");
    struct Case {
        std::string extra;
        std::string answer;
        std::string line;
    };
    testing::FakeServer ollama;
    const std::string host = ollama.url();
    // Cases, traced: a configured `name:latest` matches a listed untagged `name`. A tagged model
    // does not match the untagged base name. `None` with a capital N is not taken as off, so the
    // server is still asked and the default model is looked for. A listed `model:tag:latest`
    // matches `model:tag`. A model name padded with spaces is printed padded and matched trimmed,
    // and its pull hint uses the trimmed name.
    const Case cases[] = {
        {"model = \"llama3:latest\"", R"({"models":[{"name":"llama3"}]})", "llama3:latest at " + host},
        {"model = \"qwen3:4b\"", R"({"models":[{"name":"qwen3"}]})",
         host + " is up but qwen3:4b is not pulled — run `ollama pull qwen3:4b`"},
        {"provider = \"None\"", R"({"models":[]})",
         host + " is up but qwen3:4b is not pulled — run `ollama pull qwen3:4b`"},
        {"model = \"qwen3:4b\"", R"({"models":[{"name":"qwen3:4b:latest"}]})", "qwen3:4b at " + host},
        {"model = \" qwen3:4b \"", R"({"models":[{"name":"qwen3:4b"}]})", " qwen3:4b  at " + host},
        {"model = \" qwen3:4b \"", R"({"models":[{"name":"qwen3"}]})",
         host + " is up but  qwen3:4b  is not pulled — run `ollama pull qwen3:4b`"},
    };
    // Every pass rewrites the settings and sets the tags answer again on the same server before
    // running status.
    for (const auto& c : cases) {
        use_model_server(repo.path(), host, c.extra);
        ollama.answer("GET", "/api/tags", testing::Answer(200, c.answer));
        const auto r = kestrow({"status"}, sandbox.in(repo.path()));
        EXPECT_NE(r.out.find("\nollama       " + c.line + "\n"), std::string::npos) << c.extra << "\n" << r.out;
    }
    // A port with nothing listening gives the "not answering" line; the rest of that line is not
    // checked.
    use_model_server(repo.path(), testing::closed_port_url());
    EXPECT_NE(kestrow({"status"}, sandbox.in(repo.path())).out.find("\nollama       not answering at "),
              std::string::npos);

    // Counts the tags requests before a run with provider `none`, so the run can be shown to ask
    // nothing.
    const auto before = ollama.count("GET", "/api/tags");
    use_model_server(repo.path(), host, "provider = \"none\"");
    kestrow({"status"}, sandbox.in(repo.path()));
    EXPECT_EQ(ollama.count("GET", "/api/tags"), before);  // "none" asks nobody
}

}  // namespace
}  // namespace kestrow::commands::status

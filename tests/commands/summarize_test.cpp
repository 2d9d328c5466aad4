/*
 * Tests the `summarize` and `summary edit` commands. Helpers append commit events straight into
 * the store at fixed times so the week numbers are known in advance. Other helpers write settings
 * that point the model host at a fake server. `in` pins the time zone to UTC and clears
 * `OLLAMA_HOST`, so the surrounding environment cannot move a week boundary or redirect the model.
 * The tests cover the template fallback, writing each week once, picking a week with `--week` and
 * `--force`, and model failures handled week by week. They also cover keeping retracted private
 * decisions out of prompts, stopping when a required server is missing, and commits that were
 * rewritten. The `SummaryEdit` fixture writes one week's summary first and then edits it through
 * script editors or standard input.
 */
#include "commands/summarize.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "summarize/provider.hpp"
#include "support/fake_http.hpp"
#include "support/recording.hpp"
#include "utf8.hpp"

namespace kestrow::commands::summarize {
namespace {

using event::EventKind;
using testing::Answer;
using testing::FakeServer;
using testing::kestrow;
using testing::RecordingRepo;
using testing::RunOptions;
using testing::Sandbox;
using Json = nlohmann::json;

// 2025-03-03 is a Monday.
constexpr std::int64_t MONDAY = 1'740'960'000;
// 604800 seconds; the helpers add multiples of it to `MONDAY` to land commits in chosen weeks.
constexpr std::int64_t WEEK = 7 * 86400;

// Appends one commit event that changes one file, stamped at `secs` and keyed by `sha`; nothing is
// done in git.
void commit(store::Store& s, const std::string& sha, std::int64_t secs, const std::string& message) {
    event::CommitPayload payload{.sha = sha,
                                 .message = message,
                                 .author = "A <a@x>",
                                 .parents = {},
                                 .files = {{.path = "src/a.rs",
                                            .added = 4,
                                            .removed = 1,
                                            .status = event::FileStatus::Modified,
                                            .diff_excerpt = std::nullopt}},
                                 .secs_since_prev = std::nullopt,
                                 .committed_at = std::nullopt};
    // `ts_from_unix` returns an optional that is dereferenced unchecked. An `ASSERT` in a void
    // helper returns only from the helper, so the calling test keeps running.
    auto appended = s.append_at(*event::ts_from_unix(secs), EventKind::Commit, sha, event::Payload(payload).to_value());
    ASSERT_TRUE(appended) << appended.error().chain();
}

// Commits in weeks 1, 2 and 4; the ids are not in the repository, so none counts as rewritten.
void weeks_1_2_4(RecordingRepo& r) {
    // `MONDAY + 3600` falls in week 1, `MONDAY + WEEK + 7200` in week 2 and `MONDAY + 3 * WEEK +
    // 7200` in week 4. Week 3 stays empty, which the `--week 3` test depends on.
    auto s = r.store();
    commit(s, std::string(40, 'a'), MONDAY + 3600, "start the parser");
    commit(s, std::string(40, 'b'), MONDAY + WEEK + 7200, "parse numbers");
    commit(s, std::string(40, 'c'), MONDAY + 3 * WEEK + 7200, "parse strings");
}

// Replaces the whole settings file with only an `[llm]` table; the default provider `auto` lets
// the command fall back when no server answers.
void use_model_at(RecordingRepo& r, const std::string& host, const std::string& provider = "auto") {
    testing::write_file(r.path() / ".kestrow" / "config.toml",
                        fmt::format("[llm]\nprovider = \"{}\"\nhost = \"{}\"\n", provider, host));
}

// Runs in the repository with `TZ` set to UTC, so the week dates asserted below do not depend on
// the machine's zone. `OLLAMA_HOST` is cleared so only the settings file names the host.
RunOptions in(const Sandbox& sandbox, const RecordingRepo& r) {
    auto options = sandbox.in(r.path());
    options.env["TZ"] = "UTC";
    options.env["OLLAMA_HOST"] = std::nullopt;
    return options;
}

// Builds a reply with the summary nested twice: the `response` field holds a JSON string, and that
// string is an object with `summary`, so `generated("x")` gives
// `{"response":"{\"summary\":\"x\"}"}`.
std::string generated(const std::string& summary) {
    return Json{{"response", Json{{"summary", summary}}.dump()}}.dump();
}

TEST(CommandsSummarize, WritesEachWeekOnceFromTheTemplate) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    weeks_1_2_4(r);
    FakeServer server;  // answers 404 to everything: no model list
    use_model_at(r, server.url());

    // The fake server answers 404 to the tags request, so under `auto` every week falls back to
    // the template and a single notice heads the output.
    auto first = kestrow({"summarize"}, in(sandbox, r));
    ASSERT_EQ(first.status, 0) << first.err;
    auto summaries = r.events_of(EventKind::Summary);
    ASSERT_EQ(summaries.size(), 3u);
    std::string expected = "no Ollama at " + server.url() + "; writing the summaries from the template\n\n";
    const std::string dates[][2] = {
        {"2025-03-03", "2025-03-09"}, {"2025-03-10", "2025-03-16"}, {"2025-03-24", "2025-03-30"}};
    // Weeks are numbered from the first commit's week, so the empty third week leaves the numbers
    // 1, 2, 4 rather than 1, 2, 3.
    const int index[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        auto payload = summaries[i].payload_as<event::SummaryPayload>();
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->week_start, dates[i][0]);
        EXPECT_EQ(payload->week_end, dates[i][1]);
        EXPECT_EQ(payload->generated_by, "heuristic");
        EXPECT_FALSE(payload->edited);
        // A summary event is not tied to any commit.
        EXPECT_EQ(summaries[i].commit_sha, std::nullopt);
        expected += fmt::format("week {}  {} to {}  (generated)  heuristic  {}\n{}\n\n", index[i], dates[i][0],
                                dates[i][1], summaries[i].id, payload->text);
    }
    expected += "edit any of them with `kestrow summary edit <id>`\n";
    EXPECT_EQ(first.out, expected);
    EXPECT_TRUE(
        summaries[0].payload["text"].get<std::string>().starts_with("In the week of 2025-03-03 you made 1 commit"));

    // On the second run every week already has a summary; the request count stays the same,
    // showing that no provider was probed before the command gave up.
    const auto asked = server.requests().size();
    auto second = kestrow({"summarize"}, in(sandbox, r));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "every week already has a summary — run `kestrow summarize --force` to write them again\n");
    EXPECT_EQ(server.requests().size(), asked);  // no provider was chosen
    EXPECT_EQ(r.events_of(EventKind::Summary).size(), 3u);
}

TEST(CommandsSummarize, PicksOneWeekByItsNumber) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    weeks_1_2_4(r);
    // Provider `none` with an unreachable host: the host is never used, so every summary here
    // comes from the template.
    use_model_at(r, "http://127.0.0.1:1", "none");
    const auto options = in(sandbox, r);

    // An empty week is an error with exit status 1, and the message lists the weeks that have
    // events.
    auto gap = kestrow({"summarize", "--week", "3"}, options);
    EXPECT_EQ(gap.status, 1);
    EXPECT_EQ(gap.err, "kestrow: this log has no week 3. Weeks with anything in them: 1, 2, 4\n");

    auto two = kestrow({"summarize", "--week", "2"}, options);
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_TRUE(two.out.starts_with("week 2  2025-03-10 to 2025-03-16  (generated)  heuristic  ")) << two.out;
    EXPECT_EQ(r.events_of(EventKind::Summary).size(), 1u);

    // Without `--force` an existing week is left alone. With it a second summary is appended and
    // the first is kept, giving two events.
    auto again = kestrow({"summarize", "--week", "2"}, options);
    EXPECT_EQ(again.out, "every week already has a summary — run `kestrow summarize --force` to write them again\n");
    auto forced = kestrow({"summarize", "--week", "2", "--force"}, options);
    ASSERT_EQ(forced.status, 0) << forced.err;
    auto summaries = r.events_of(EventKind::Summary);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[1].payload["week_start"], "2025-03-10");
}

// The model answers weeks 1, 2 and 4 in order from the script; the 500 for week 2 makes only that
// week fall back to the template, with a warning.
TEST(CommandsSummarize, AsksTheModelAndWarnsWhenItFails) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    weeks_1_2_4(r);
    FakeServer server;
    server.answer("GET", "/api/tags", Answer(200, R"({"models":[{"name":"qwen3:4b"}]})"));
    server.script("POST", "/api/generate",
                  {Answer(200, generated("Week one, by the model.")), Answer(500, R"({"error":"busy"})"),
                   Answer(200, generated("Week four, by the model."))});
    use_model_at(r, server.url(), "ollama");

    auto got = kestrow({"summarize"}, in(sandbox, r));
    ASSERT_EQ(got.status, 0) << got.err;
    auto summaries = r.events_of(EventKind::Summary);
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].payload["generated_by"], "ollama:qwen3:4b");
    EXPECT_EQ(summaries[0].payload["text"], "Week one, by the model.");
    EXPECT_EQ(summaries[1].payload["generated_by"], "heuristic");
    EXPECT_EQ(summaries[2].payload["generated_by"], "ollama:qwen3:4b");
    // The warning names the model, the host and the HTTP status, and it sits directly before that
    // week's block.
    std::string warning = "week 2: qwen3:4b did not return a usable summary (asking qwen3:4b at " + server.url() +
                          " for a summary: HTTP status 500); wrote the template instead\nweek 2  2025-03-10";
    EXPECT_NE(got.out.find("\n\n" + warning), std::string::npos) << got.out;
    EXPECT_TRUE(got.out.starts_with("week 1  2025-03-03 to 2025-03-09  (generated)  ollama:qwen3:4b  ")) << got.out;
    // The generate request carries the configured model name.
    EXPECT_EQ(Json::parse(server.requests().back().body)["model"], "qwen3:4b");
}

// `publish` writes the summaries through this command: a decision retracted in private is not in what the
// model reads, and a summary written before the retraction that quotes it is written again.
TEST(CommandsSummarize, ADecisionRetractedInPrivateLeavesTheModelsInput) {
    // The log holds two decisions in week 1, a week 1 model summary that quotes the first one,
    // and, in week 4, a private retraction of it.
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    weeks_1_2_4(r);
    auto s = r.store();
    // Returns the appended event's id, or an empty string when the append failed, so a failed
    // append shows up as an expectation failure, not a crash.
    auto decide = [&](std::int64_t secs, event::DecisionPayload p) {
        auto appended = s.append_at(*event::ts_from_unix(secs), EventKind::Decision, std::nullopt, p.serialize());
        EXPECT_TRUE(appended);
        return appended ? appended->id : std::string();
    };
    // The fields are the decision text, whether it is private, and the id of the decision it
    // retracts.
    const auto charge = decide(MONDAY + 4000, {"Charge 40 EUR per seat.", false, std::nullopt});
    decide(MONDAY + 5000, {"Parse by hand.", false, std::nullopt});
    // Written after both decisions but before the retraction, this summary quotes the text that is
    // later retracted.
    ASSERT_TRUE(
        s.append_at(*event::ts_from_unix(MONDAY + 6000), EventKind::Summary, std::nullopt,
                    event::Payload(event::SummaryPayload{"2025-03-03", "2025-03-09",
                                                         "Work began. The team chose to charge 40 EUR per seat.",
                                                         "ollama:qwen3:4b", false})
                        .to_value()));
    // True and `charge` make this a private retraction of the charging decision, stamped in week
    // 4.
    decide(MONDAY + 3 * WEEK + 9000, {"not any more", true, charge});
    FakeServer server;
    server.answer("GET", "/api/tags", Answer(200, R"({"models":[{"name":"qwen3:4b"}]})"));
    server.answer("POST", "/api/generate", Answer(200, generated("A week of parsing.")));
    use_model_at(r, server.url(), "ollama");

    auto got = kestrow({"summarize"}, in(sandbox, r));
    ASSERT_EQ(got.status, 0) << got.err;
    std::vector<std::string> prompts;
    for (const auto& request : server.requests())
        if (request.path == "/api/generate") prompts.push_back(Json::parse(request.body)["prompt"]);
    // Week 1 already had a summary but is asked again because that summary quotes a retracted
    // decision; weeks 2 and 4 had none.
    ASSERT_EQ(prompts.size(), 3u) << "week 1 again, then weeks 2 and 4";
    // The week 1 prompt lists only the decision that still stands, and its count is 1.
    EXPECT_NE(prompts[0].find("Decisions (1):\n- Parse by hand.\n"), std::string::npos) << prompts[0];
    for (const auto& prompt : prompts) EXPECT_EQ(prompt.find("40 EUR"), std::string::npos) << prompt;
    // The newest summary for week 1 is the model's new text, not the quoting one.
    auto latest = kestrow::summarize::latest_summaries(r.events());
    ASSERT_FALSE(latest.empty());
    EXPECT_EQ(latest[0].text, "A week of parsing.");
}

// With provider `ollama` a missing server is an error, not a reason to fall back: exit status 1
// and no summary events.
TEST(CommandsSummarize, StopsWhenTheChosenModelServerIsMissing) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    weeks_1_2_4(r);
    std::string host = testing::closed_port_url();
    use_model_at(r, host, "ollama");
    auto got = kestrow({"summarize"}, in(sandbox, r));
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "kestrow: llm.provider is `ollama`, but nothing answers at " + host +
                           ". Start Ollama, or run `kestrow config set llm.provider auto`.\n");
    EXPECT_TRUE(r.events_of(EventKind::Summary).empty());
}

// The log records the commit under its first id. After the amend that id is no longer the branch's
// commit, so no week has anything in it.
TEST(CommandsSummarize, RewrittenCommitsCountForNoWeek) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    r.write("a.txt", "one\n");
    std::string old = r.commit("first try");
    r.git("commit --amend -q -m amended");
    auto s = r.store();
    commit(s, old, MONDAY, "first try");
    auto got = kestrow({"summarize"}, in(sandbox, r));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "nothing to summarise yet — kestrow counts weeks from your first commit\n");
}

// ---- summary edit ----

class SummaryEdit : public ::testing::Test {
protected:
    // Writes week 1's summary from the template and keeps that event as `summary`. It also creates
    // the directory that `options` uses as `TMPDIR`, so leftover temporary files can be seen.
    void SetUp() override {
        weeks_1_2_4(r);
        use_model_at(r, "http://127.0.0.1:1", "none");
        ASSERT_EQ(kestrow({"summarize", "--week", "1"}, options()).status, 0);
        summary = r.events_of(EventKind::Summary).back();
        std::filesystem::create_directories(tmp());
    }

    std::filesystem::path tmp() const { return sandbox.root() / "tmp"; }
    // Clears all three editor variables so the caller's environment cannot pick an editor, then
    // lays the test's own values and standard input over them.
    RunOptions options(std::map<std::string, std::optional<std::string>> env = {}, std::string input = {}) const {
        auto o = in(sandbox, r);
        o.env["TMPDIR"] = tmp().string();
        o.env["KESTROW_EDITOR"] = std::nullopt;
        o.env["EDITOR"] = std::nullopt;
        o.env["VISUAL"] = std::nullopt;
        for (auto& [k, v] : env) o.env[k] = v;
        o.input = std::move(input);
        return o;
    }
    // A script editor: records its arguments, the mode and text of the file it was given, then runs `action`.
    std::string editor(const std::string& action, const std::string& name = "editor.sh") const {
        // The script writes its arguments one per line. The empty loop leaves `f` set to the last
        // argument, the file to edit. It then records that file's permission bits and contents
        // before running `action`, which can rewrite "$f".
        auto path = sandbox.root() / name;
        testing::write_file(path,
                            "#!/bin/sh\n"
                            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                (sandbox.root() / "args").string() +
                                "\"\n"
                                "for f in \"$@\"; do :; done\n"
                                "stat -c %a \"$f\" > \"" +
                                (sandbox.root() / "mode").string() +
                                "\"\n"
                                "cat \"$f\" > \"" +
                                (sandbox.root() / "seen").string() + "\"\n" + action + "\n");
        ::chmod(path.c_str(), 0755);
        // `stat -c %a` is the GNU form, so the mode check relies on GNU coreutils.
        return path.string();
    }
    bool tmp_is_empty() const { return std::filesystem::is_empty(tmp()); }
    // Reads the summary as it was after setup, not the log's current state.
    std::string stored_text() const { return summary.payload["text"]; }

    Sandbox sandbox;
    RecordingRepo r{sandbox.root() / "repo"};
    event::Event summary;
};

TEST_F(SummaryEdit, ReplacesTheTextThroughAScriptEditor) {
    auto ed = editor("printf '\\n  Shipped the parser.\\n\\nSecond paragraph.  \\n' > \"$f\"");
    // The variable is split on whitespace, with the ends trimmed, into a program and its
    // arguments, and the file path comes last; the args file therefore holds `--wait` and then the
    // path.
    auto got = kestrow({"summary", "edit", summary.id}, options({{"KESTROW_EDITOR", "  " + ed + "   --wait  "}}));
    ASSERT_EQ(got.status, 0) << got.err;

    auto args = testing::read_file(sandbox.root() / "args");
    auto lines = std::vector<std::string>{};
    for (auto piece : utf8::split_lines(args)) lines.emplace_back(piece);
    ASSERT_EQ(lines.size(), 2u) << args;
    EXPECT_EQ(lines[0], "--wait");
    std::filesystem::path file = lines[1];
    // The file is created in `TMPDIR`, with a fixed prefix and suffix around a 36-character part.
    EXPECT_EQ(file.parent_path(), tmp());
    EXPECT_TRUE(file.filename().string().starts_with("kestrow-summary-"));
    EXPECT_TRUE(file.filename().string().ends_with(".md"));
    EXPECT_EQ(file.filename().string().size(), std::string("kestrow-summary-.md").size() + 36);
    // The file is readable and writable by its owner only, and it held the stored text byte for
    // byte.
    EXPECT_EQ(testing::read_file(sandbox.root() / "mode"), "600\n");
    EXPECT_EQ(testing::read_file(sandbox.root() / "seen"), stored_text());  // no line feed added
    EXPECT_TRUE(tmp_is_empty());

    auto edited = r.events().back();
    EXPECT_EQ(edited.kind, EventKind::Summary);
    EXPECT_EQ(edited.commit_sha, std::nullopt);
    // The saved text is trimmed at both ends, with inner blank lines kept. The new event marks the
    // author as `user` and `edited` as true, and it keeps the original week; it is appended, not
    // written over the old event.
    EXPECT_EQ(edited.payload, (event::SummaryPayload{"2025-03-03", "2025-03-09",
                                                     "Shipped the parser.\n\nSecond paragraph.", "user", true}
                                   .serialize()));
    EXPECT_EQ(got.out, "week of 2025-03-03 to 2025-03-09  (edited by you)  " + edited.id +
                           "\nShipped the parser.\n\nSecond paragraph.\n");
}

// Precedence: `KESTROW_EDITOR`, then `EDITOR`, then `VISUAL`, where a value that is only
// whitespace counts as unset.
TEST_F(SummaryEdit, ChoosesTheEditorFromTheEnvironment) {
    auto ed = editor("printf 'From VISUAL.' > \"$f\"");
    auto got =
        kestrow({"summary", "edit", summary.id}, options({{"KESTROW_EDITOR", " "}, {"EDITOR", "\t"}, {"VISUAL", ed}}));
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(r.events().back().payload["text"], "From VISUAL.");

    // `EDITOR` is used ahead of `VISUAL`; had `VISUAL` been used, `false` would have failed the
    // edit.
    auto editor_wins = kestrow({"summary", "edit", summary.id}, options({{"EDITOR", ed + " -x"}, {"VISUAL", "false"}}));
    ASSERT_EQ(editor_wins.status, 0) << editor_wins.err;
    EXPECT_TRUE(testing::read_file(sandbox.root() / "args").starts_with("-x\n"));
}

TEST_F(SummaryEdit, ReadsTheTextFromStandardInput) {
    // `stdin` reads the text from standard input. Once trimmed, this input equals the stored text,
    // so nothing is appended.
    auto same = kestrow({"summary", "edit", summary.id},
                        options({{"KESTROW_EDITOR", "stdin"}}, "\n\n  " + stored_text() + "\n\n"));
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "unchanged — nothing appended\n");
    const auto count = r.events().size();

    auto changed =
        kestrow({"summary", "edit", summary.id}, options({{"KESTROW_EDITOR", "stdin"}}, "A week of parsing.\n"));
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(r.events().size(), count + 1);
    EXPECT_EQ(r.events().back().payload["text"], "A week of parsing.");

    // Editing the edited one keeps its week.
    auto id = r.events().back().id;
    // Editing an edited summary keeps the week dates of the one it replaces.
    auto again = kestrow({"summary", "edit", id}, options({{"KESTROW_EDITOR", "stdin"}}, "Third text."));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.out.starts_with("week of 2025-03-03 to 2025-03-09  (edited by you)  "));
}

TEST_F(SummaryEdit, FailuresChangeNothingAndLeaveNoFile) {
    // A decision event, used to check that `summary edit` refuses any kind other than summary.
    auto decision = r.store().append_payload(
        std::nullopt, event::Payload(event::DecisionPayload{"keep it local", false, std::nullopt}));
    ASSERT_TRUE(decision);
    auto garbled = editor("printf '\\377\\376' > \"$f\"", "garbled.sh");  // cannot be read back as text
    auto blank = editor("printf '  \\n\\n' > \"$f\"", "blank.sh");
    // The cases cover an unknown id, and an id prefix, which is not accepted as an id. They cover
    // a decision id, and an editor that exits with failure. They cover ` stdin ` with spaces
    // around it, which is not taken as the keyword and fails when the editor is started. They
    // cover whitespace-only input, an editor that saves only blanks, and one that saves bytes that
    // are not valid UTF-8.
    struct Case {
        std::string id;
        std::map<std::string, std::optional<std::string>> env;
        std::string input;
        std::string err;  // a prefix of standard error
    } cases[] = {
        {"0190-nope", {}, "", "kestrow: no event with id `0190-nope` in this log\n"},
        {summary.id.substr(0, 8), {}, "", "kestrow: no event with id `" + summary.id.substr(0, 8) + "` in this log\n"},
        {decision->id,
         {},
         "",
         "kestrow: `kestrow summary edit` takes a summary event; event `" + decision->id + "` is a decision\n"},
        {summary.id,
         {{"KESTROW_EDITOR", "false"}},
         "",
         "kestrow: your editor (`false`) exited without saving; nothing was changed\n"},
        {summary.id, {{"KESTROW_EDITOR", " stdin "}}, "", "kestrow: starting your editor (` stdin `): "},
        {summary.id,
         {{"KESTROW_EDITOR", "stdin"}},
         " \n\t\n",
         "kestrow: a summary cannot be empty — nothing was changed\n"},
        {summary.id, {{"EDITOR", blank}}, "", "kestrow: a summary cannot be empty — nothing was changed\n"},
        {summary.id, {{"EDITOR", garbled}}, "", "kestrow: reading " + tmp().string() + "/kestrow-summary-"},
    };
    // Every case must leave the event count unchanged and the temporary directory empty, even when
    // reading the edited file fails.
    const auto count = r.events().size();
    for (const auto& c : cases) {
        auto got = kestrow({"summary", "edit", c.id}, options(c.env, c.input));
        EXPECT_EQ(got.status, 1) << c.err;
        EXPECT_TRUE(got.err.starts_with(c.err)) << got.err;
        EXPECT_TRUE(tmp_is_empty()) << c.err;
    }
    EXPECT_EQ(r.events().size(), count);
}

}  // namespace
}  // namespace kestrow::commands::summarize

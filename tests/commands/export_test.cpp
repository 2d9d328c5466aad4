/*
 * Tests the export command end to end by running the kestrow binary through a helper inside a
 * throwaway sandbox, and calls build, report_markdown, attribution_of and day directly where a
 * single function is under test. Each test creates its own Sandbox and repository, appends events
 * through store() with fixed timestamps, and then runs the command, so no test depends on another.
 * The checks cover the raw JSON export: its key order, that its bytes match a printed build(),
 * that a target file is replaced only after the whole export is written, output to a FIFO, and
 * refusals. Further tests cover the report in JSON and Markdown, the AI line-attribution shares,
 * and how days are shown in UTC.
 */
#include "commands/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config.hpp"
#include "support/recording.hpp"

namespace kestrow::commands::export_ {
namespace {

namespace fs = std::filesystem;
using event::EventKind;
using event::OrderedJson;
using testing::kestrow;
using testing::read_file;
using testing::RecordingRepo;
using testing::Sandbox;

// Collects keys in the order items() yields them, so comparing the result with a fixed vector
// checks key order as well as which keys are present.
std::vector<std::string> keys_of(const OrderedJson& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

TEST(CommandsExport, EmptyLogToARelativePath) {
    Sandbox sandbox;
    // Built with std::nullopt as its second argument, so the export's intent comes out null below,
    // whereas the one-argument form used in other tests yields an intent whose "what" is "a test
    // project".
    RecordingRepo r(sandbox.root() / "repo", std::nullopt);
    // Called only so that a log exists with no events; the returned store is dropped at once.
    r.store();
    fs::create_directories(r.path() / "sub");

    // Run from "sub", so the relative "out.json" resolves against the working directory, not the
    // repository root, and the message reports the full path.
    auto run = kestrow({"export", "out.json"}, sandbox.in(r.path() / "sub"));
    ASSERT_EQ(run.status, 0) << run.err;
    auto file = r.path() / "sub" / "out.json";
    EXPECT_EQ(run.out, "wrote 0 events to " + file.string() + "\n");
    auto text = read_file(file);
    // Pretty-printed output closes the top-level object on its own line and ends with one trailing
    // newline.
    ASSERT_TRUE(text.ends_with("\n}\n"));
    auto json = OrderedJson::parse(text);
    EXPECT_EQ(keys_of(json),
              (std::vector<std::string>{"version", "exported_at", "intent", "intent_md", "config", "root", "events"}));
    EXPECT_EQ(json["version"], 1);
    EXPECT_TRUE(json["intent"].is_null());
    EXPECT_TRUE(json["intent_md"].is_null());
    // With no events the root is 64 '0' characters instead of an event hash.
    EXPECT_EQ(json["root"], std::string(64, '0'));
    EXPECT_EQ(json["events"], OrderedJson::array());
    // The config section is exported with these four sections, in this order.
    EXPECT_EQ(keys_of(json["config"]), (std::vector<std::string>{"llm", "server", "privacy", "project"}));
}

TEST(CommandsExport, RawLogIsAFaithfulCopy) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    testing::write_file(r.path() / ".kestrow" / "intent.md", "# Kites\n");
    r.commit("first");
    // The post-commit hook records the commit made above, before a decision is appended directly
    // to the store.
    ASSERT_EQ(kestrow({"hook", "post-commit"}, sandbox.in(r.path())).status, 0);
    auto s = r.store();
    ASSERT_TRUE(s.append_at("2026-03-01T10:00:00.000Z", EventKind::Decision, std::nullopt,
                            {{"text", "keep it small"}, {"private", false}}));

    // With no path argument the export goes to standard output, so run.out is the JSON itself.
    auto run = kestrow({"export"}, sandbox.in(r.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    auto json = OrderedJson::parse(run.out);
    auto events = r.events();
    ASSERT_EQ(json["events"].size(), events.size());
    // Every exported event must equal the stored event's own to_json(), at the same index.
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(json["events"][i], events[i].to_json()) << i;
    EXPECT_EQ(keys_of(json["events"][0]),
              (std::vector<std::string>{"seq", "id", "ts", "kind", "commit_sha", "payload", "prev_hash", "hash"}));
    EXPECT_TRUE(json["events"][0]["commit_sha"].is_null());
    // The root is the hash of the last event in the chain.
    EXPECT_EQ(json["root"], events.back().hash);
    EXPECT_EQ(keys_of(json["intent"]), (std::vector<std::string>{"what", "for_whom", "tools", "record_ai_sessions"}));
    EXPECT_EQ(json["intent"]["what"], "a test project");
    EXPECT_EQ(json["intent_md"], "# Kites\n");
    // An exported log is read, never written.
    EXPECT_EQ(r.events().size(), events.size());
}

// The export is written as it is read: its bytes are those of the whole value printed at once, to
// standard output and to a file alike, also when it takes several writes.
TEST(CommandsExport, WrittenAsReadIsTheWholeValuePrinted) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    {
        auto s = r.store();
        // Each text is about 2,000 bytes, and 160 of them come to more than 320,000 bytes, so the
        // output must take several writes; the quotes and "é" also exercise escaping.
        const std::string long_text(2'000, 'w');
        for (int i = 0; i < 160; ++i)
            ASSERT_TRUE(
                s.append_at("2026-03-01T10:00:00.000Z", EventKind::Decision, std::nullopt,
                            {{"text", fmt::format("{} {} \"quoted\" é", i, long_text)}, {"private", i % 2 == 0}}));
    }
    // build() runs in-process on the same log, and its pretty dump plus a newline is what the
    // command must produce byte for byte.
    auto whole = build(r.path() / ".kestrow");
    ASSERT_TRUE(whole) << whole.error().chain();
    const std::string expected = event::dump_pretty(whole->to_json()) + "\n";
    // Only the export time differs from one run to the next.
    const auto without_time = [](std::string text) {
        const auto at = text.find("\"exported_at\": \"");
        return at == std::string::npos ? text : text.erase(at, text.find('\n', at) - at);
    };

    auto out = kestrow({"export"}, sandbox.in(r.path()));
    ASSERT_EQ(out.status, 0) << out.err;
    // Confirms the export really was large enough to need several writes.
    ASSERT_GT(out.out.size(), 300'000u);
    EXPECT_EQ(without_time(out.out), without_time(expected));
    auto to_file = kestrow({"export", "x.json"}, sandbox.in(r.path()));
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    // 161 is the 160 decisions plus the one event a fresh RecordingRepo already holds, as
    // ToANamedPipe shows.
    EXPECT_EQ(to_file.out, fmt::format("wrote 161 events to {}\n", (r.path() / "x.json").string()));
    EXPECT_EQ(without_time(read_file(r.path() / "x.json")), without_time(expected));
}

// A file is replaced only once the whole export is in it: an event that cannot be read after more than one
// write's worth of text has gone out fails the export, and the file named is left as it was, with nothing
// of the attempt beside it.
TEST(CommandsExport, AFailureHalfwayLeavesTheFileAsItWas) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    {
        auto s = r.store();
        for (int i = 0; i < 160; ++i)
            ASSERT_TRUE(s.append_at("2026-03-01T10:00:00.000Z", EventKind::Decision, std::nullopt,
                                    {{"text", fmt::format("{} {}", i, std::string(2'000, 'w'))}, {"private", false}}));
    }
    // The trigger named events_no_update is dropped first so the UPDATE can change a stored row;
    // row 150 comes after about 149 × 2,000 bytes of earlier events, well past one write's worth.
    testing::sh("sqlite3 " + r.log().string() +
                " \"DROP TRIGGER events_no_update; UPDATE events SET payload = 'not json' WHERE seq = 150\"");
    const auto target = r.path() / "keep.json";
    testing::write_file(target, "the export of last week\n");
    // Lists the repository's top-level names, so comparing the list before and after shows that no
    // temporary file was left beside the target.
    const auto before = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(r.path())) names.insert(entry.path().filename().string());
        return names;
    };
    const auto names = before();

    // To standard output the export is seen to fail only after much of it went out.
    auto printed = kestrow({"export"}, sandbox.in(r.path()));
    EXPECT_EQ(printed.status, 1);
    // 256 × 1024 = 262,144 bytes had already gone to standard output before the bad payload was
    // reached.
    EXPECT_GT(printed.out.size(), 256u * 1024);
    EXPECT_NE(printed.err.find("event 150 has an unreadable payload"), std::string::npos) << printed.err;

    auto run = kestrow({"export", "keep.json"}, sandbox.in(r.path()));
    EXPECT_EQ(run.status, 1);
    // When the write fails, no "wrote" message is printed.
    EXPECT_EQ(run.out, "");
    // Errors from writing a file carry the prefix "kestrow: writing <path>: ", followed by the
    // cause.
    EXPECT_TRUE(run.err.starts_with("kestrow: writing " + target.string() + ": ")) << run.err;
    EXPECT_NE(run.err.find("event 150 has an unreadable payload"), std::string::npos) << run.err;
    const auto kept = read_file(target);
    // The old content is compared in full, and the message shows its size and first 80 bytes if it
    // differs.
    EXPECT_TRUE(kept == "the export of last week\n") << kept.size() << " bytes: " << kept.substr(0, 80);
    EXPECT_EQ(before(), names);
}

// What is no regular file is written to, never replaced: the export goes down a named pipe to its reader.
TEST(CommandsExport, ToANamedPipe) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    const auto pipe = r.path() / "export.pipe";
    // Creates a FIFO with mode 0600 where the export will be written.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opened for reading first, so that the export's open does not wait; a small export fits the pipe.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto run = kestrow({"export", "export.pipe"}, sandbox.in(r.path()));
    std::string text;
    char buffer[4096];
    // kestrow has already exited, so the whole export sits in the pipe buffer; reading stops when
    // read returns 0 at end of data or an error.
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "wrote 1 events to " + pipe.string() + "\n");
    // The path is still a FIFO, so the export was written into it and did not replace it with a
    // regular file.
    EXPECT_TRUE(fs::is_fifo(pipe));
    ASSERT_TRUE(text.ends_with("\n}\n")) << text;
    // A fresh repository's log holds exactly one event.
    EXPECT_EQ(OrderedJson::parse(text)["events"].size(), 1u);
}

// A repository without a kestrow log is refused with status 1, and neither the output file nor a
// .kestrow directory is created.
TEST(CommandsExport, Refusals) {
    Sandbox sandbox;
    testing::GitRepo plain(sandbox.root() / "plain");
    auto none = kestrow({"export", "x.json"}, sandbox.in(plain.path()));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "kestrow: no kestrow log in this repository yet — run `kestrow init` first\n");
    EXPECT_FALSE(fs::exists(plain.path() / "x.json"));
    EXPECT_FALSE(fs::exists(plain.path() / ".kestrow"));

    RecordingRepo r(sandbox.root() / "repo");
    // --md without --report is a usage error, which returns status 2 rather than 1.
    EXPECT_EQ(kestrow({"export", "--md"}, sandbox.in(r.path())).status, 2);
    // A missing parent directory fails with the same "writing <path>: " prefix as other write
    // errors.
    auto unwritable = kestrow({"export", "no/such/dir/x.json"}, sandbox.in(r.path()));
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_TRUE(unwritable.err.starts_with("kestrow: writing " + (r.path() / "no/such/dir/x.json").string() + ": "))
        << unwritable.err;
}

// An empty log still yields a complete report: every section is present, with nulls, zeros or
// empty arrays.
TEST(CommandsExport, ReportOfAnEmptyLog) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo", std::nullopt);
    r.store();

    auto run = kestrow({"export", "--report", "report.json"}, sandbox.in(r.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    auto json = OrderedJson::parse(read_file(r.path() / "report.json"));
    // The summary line takes its status and export time from the written JSON, because neither is
    // fixed by the test.
    EXPECT_EQ(run.out, "wrote the report (0 commits, status " + json["project"]["status"].get<std::string>() +
                           ", exported " + json["exported_at"].get<std::string>() + ") to " +
                           (r.path() / "report.json").string() + "\n");
    EXPECT_EQ(keys_of(json),
              (std::vector<std::string>{"version", "kind", "exported_at", "project", "span", "stats", "attribution",
                                        "highlights", "decisions", "moments", "record", "published"}));
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["kind"], "kestrow.report");
    EXPECT_EQ(keys_of(json["project"]),
              (std::vector<std::string>{"name", "headline", "what", "for_whom", "tools", "status", "status_source",
                                        "delivered_url", "screenshot"}));
    EXPECT_EQ(json["project"]["name"], "repo");
    EXPECT_TRUE(json["project"]["delivered_url"].is_null());
    EXPECT_TRUE(json["project"]["screenshot"].is_null());
    // With no events both ends of the span are null and days_active is 0.
    EXPECT_EQ(json["span"], OrderedJson::parse(R"({"first": null, "last": null, "days_active": 0})"));
    EXPECT_EQ(keys_of(json["stats"]), (std::vector<std::string>{"commits", "decisions", "ai_sessions", "days_active"}));
    EXPECT_TRUE(json["attribution"].is_null());
    EXPECT_EQ(json["decisions"], OrderedJson::array());
    EXPECT_EQ(json["moments"], OrderedJson::array());
    EXPECT_EQ(keys_of(json["record"]),
              (std::vector<std::string>{"chained_events", "rewritten_commits", "root", "hidden_sessions", "verified"}));
    EXPECT_EQ(json["record"]["chained_events"], 0);
    // Without a configured server the record is not verified; ReportOfAPublishedPage shows the
    // opposite case.
    EXPECT_EQ(json["record"]["verified"], false);
    EXPECT_TRUE(json["published"].is_null());

    auto md = kestrow({"export", "--report", "--md"}, sandbox.in(r.path()));
    ASSERT_EQ(md.status, 0) << md.err;
    EXPECT_TRUE(md.out.starts_with("# repo\n\n")) << md.out;
    EXPECT_NE(md.out.find("- 0 commits\n- 0 days active\n- 0 decisions\n"), std::string::npos) << md.out;
    EXPECT_EQ(md.out.find("## What I decided"), std::string::npos);
    EXPECT_NE(md.out.find("- Not yet verified by a server\n"), std::string::npos);
    EXPECT_TRUE(md.out.ends_with(" by kestrow._\n\n")) << md.out;
    // Producing reports appends nothing to the log.
    EXPECT_EQ(r.events().size(), 0u);
}

// A recorded commit and nine decisions: the JSON keeps every decision, the Markdown the first six.
TEST(CommandsExport, ReportOfASmallLog) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    // The commit time is given without milliseconds and reappears unchanged as span.first, while
    // span.last takes the last decision's timestamp.
    r.commit("first", "2026-03-02T10:00:00Z");
    ASSERT_EQ(kestrow({"hook", "post-commit"}, sandbox.in(r.path())).status, 0);
    auto s = r.store();
    // Nine decisions at 11:01 through 11:09 give known timestamps for the first and last entries.
    for (int i = 1; i <= 9; ++i)
        ASSERT_TRUE(s.append_at(fmt::format("2026-03-02T11:0{}:00.000Z", i), EventKind::Decision, std::nullopt,
                                {{"text", fmt::format("decision {}", i)}, {"private", false}}));
    const auto before = r.events().size();

    auto run = kestrow({"export", "--report"}, sandbox.in(r.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    auto json = OrderedJson::parse(run.out);
    EXPECT_EQ(json["stats"]["commits"], 1);
    EXPECT_EQ(json["stats"]["decisions"], 9);
    // The JSON keeps all nine decisions, with only ts and text for each.
    ASSERT_EQ(json["decisions"].size(), 9u);
    EXPECT_EQ(json["decisions"][0], OrderedJson::parse(R"({"ts": "2026-03-02T11:01:00.000Z", "text": "decision 1"})"));
    EXPECT_EQ(json["decisions"][8]["ts"], "2026-03-02T11:09:00.000Z");
    EXPECT_EQ(json["span"]["first"], "2026-03-02T10:00:00Z");
    EXPECT_EQ(json["span"]["last"], "2026-03-02T11:09:00.000Z");
    EXPECT_TRUE(json["attribution"].is_null()) << "no AI session was recorded";
    EXPECT_LE(json["highlights"].size(), 3u);
    // chained_events counts every event in the log: the commit, the nine decisions and any event a
    // fresh repository already holds.
    EXPECT_EQ(json["record"]["chained_events"], before);
    EXPECT_EQ(json["record"]["root"], r.events().back().hash);

    auto md = kestrow({"export", "--report", "--md", "report.md"}, sandbox.in(r.path()));
    ASSERT_EQ(md.status, 0) << md.err;
    EXPECT_EQ(md.out, "wrote the report as Markdown to " + (r.path() / "report.md").string() + "\n");
    auto text = read_file(r.path() / "report.md");
    // Both ends of the span on one day: that day twice around the dash.
    EXPECT_NE(text.find("\n\n" + json["project"]["status"].get<std::string>() + " · 2 Mar 2026 – 2 Mar 2026\n\n"),
              std::string::npos)
        << text;
    // The Markdown lists six decisions and then "+ 3 more in the record" for the remaining 9 − 6.
    EXPECT_NE(text.find("\n## What I decided\n\n- decision 1\n- decision 2\n- decision 3\n- decision 4\n"
                        "- decision 5\n- decision 6\n- + 3 more in the record\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n## How AI was used\n\nNo AI session was recorded for this project.\n"), std::string::npos)
        << text;
    // The root is shown cut to its first 12 characters.
    EXPECT_NE(text.find("- " + std::to_string(before) + " chained events, root `" +
                        r.events().back().hash.substr(0, 12) + "`\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(r.events().size(), before) << "a report is read, never recorded";
}

TEST(CommandsExport, ReportOfAPublishedPage) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    kestrow::config::Config settings;
    // A configured server URL and slug are enough to give a verified record and a published
    // section below.
    settings.server.url = "http://127.0.0.1:9/";
    settings.server.slug = "kites-4f2a";
    ASSERT_TRUE(settings.save(r.path() / ".kestrow" / "config.toml"));

    auto run = kestrow({"export", "--report"}, sandbox.in(r.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    auto json = OrderedJson::parse(run.out);
    EXPECT_EQ(json["record"]["verified"], true);
    EXPECT_EQ(json["published"], OrderedJson::parse(R"({"slug": "kites-4f2a", "url": "http://127.0.0.1:9/p/kites-4f2a",
        "received_at": "", "verify_url": "http://127.0.0.1:9/v1/verify/kites-4f2a"})"));

    auto md = kestrow({"export", "--report", "--md"}, sandbox.in(r.path()));
    ASSERT_EQ(md.status, 0) << md.err;
    EXPECT_NE(md.out.find("\n- [http://127.0.0.1:9/p/kites-4f2a](http://127.0.0.1:9/p/kites-4f2a)\n"),
              std::string::npos)
        << md.out;
    // With a published page, the "Not yet verified" line is left out.
    EXPECT_EQ(md.out.find("Not yet verified"), std::string::npos);
}

// A Report built in memory for report_markdown; the padded headline checks trimming, and the
// 16-character root checks the cut to 12.
Report sample() {
    Report r;
    r.exported_at = "2026-03-05T08:00:00.000Z";
    r.project.name = "Kites";
    r.project.headline = "  A shop for kites  ";
    r.project.status = "active";
    r.stats = {};
    r.stats.commits = 1;
    r.stats.days_active = 1;
    r.stats.ai_sessions = 1;
    r.record.chained_events = 12;
    r.record.root = "abcdef0123456789";
    return r;
}

// covered 2 plus uncovered 3 gives "over 2 of 5 commits", and the notes are trimmed before they
// appear under "How AI was used".
TEST(CommandsExport, MarkdownFactsAndAttribution) {
    auto r = sample();
    r.span = {"2026-03-01T09:00:00Z", "2026-03-01T18:00:00Z", 1};
    r.attribution = ReportAttribution{};
    r.attribution->ai_pct = 40;
    r.attribution->covered_commits = 2;
    r.attribution->uncovered_commits = 3;
    EXPECT_EQ(report_markdown(r, "  Claude wrote most tests.  "),
              "# Kites\n\nA shop for kites\n\nactive · 1 Mar 2026 – 1 Mar 2026\n\n"
              "- 1 commits\n- 1 days active\n- 0 decisions\n"
              "- 40% of lines written by AI (over 2 of 5 commits with a recorded AI session)\n"
              "\n## How AI was used\n\nClaude wrote most tests.\n"
              "\n## Record\n\n- 12 chained events, root `abcdef012345`\n- Not yet verified by a server\n"
              "\n_Exported 2026-03-05T08:00:00.000Z by kestrow._\n");

    // With no uncovered commits the parenthesis counts AI sessions instead; a blank status drops
    // out, leaving only the day, and a span without a first time shows only the last day.
    r.attribution->uncovered_commits = 0;
    r.project.status = " ";
    r.span = {std::nullopt, "2026-03-04T10:00:00Z", 1};
    // Empty notes leave out the "How AI was used" section.
    auto md = report_markdown(r, "");
    EXPECT_NE(md.find("\n\n4 Mar 2026\n\n"), std::string::npos) << md;
    EXPECT_NE(md.find("- 40% of lines written by AI (1 AI sessions)\n"), std::string::npos) << md;
    EXPECT_EQ(md.find("## How AI was used"), std::string::npos);

    // With no span and an empty headline, the facts follow the title directly.
    r.span = {};
    r.project.headline = "";
    EXPECT_TRUE(report_markdown(r, "").starts_with("# Kites\n\n- 1 commits\n"));
}

// Out of 8 lines (3 AI + 5 human), accepted is 2/8 = 25% and reworked is 1/8 = 12.5%, which
// becomes 13%; human 62.5% becomes 62%, so the three shares add to 100 and ai_pct is 25 + 13 = 38.
TEST(CommandsExport, AttributionShares) {
    page::Ratio ratio{};
    ratio.ai_lines = 3;
    ratio.accepted_unchanged = 2;
    ratio.human_reworked = 1;
    ratio.human_lines = 5;
    auto a = attribution_of(ratio);
    EXPECT_EQ(a.total_lines, 8u);
    EXPECT_EQ(a.accepted_pct, 25u);
    EXPECT_EQ(a.reworked_pct, 13u);  // 12.5 rounds away from zero
    EXPECT_EQ(a.human_pct, 62u);
    EXPECT_EQ(a.ai_pct, 38u);
    // An all-zero ratio yields 0% instead of dividing by zero.
    EXPECT_EQ(attribution_of(page::Ratio{}).ai_pct, 0u);
}

// What the sessions wrote against what the commits kept, as the page, the report and its Markdown tell
// it: a session's `ai_lines` are the lines kept as written, `ai_lines_modified_by_human` those the
// commit no longer holds, and both were proposed.
TEST(CommandsExport, AttributionCountsWhatWasProposedKeptAndRewritten) {
    // kept and rewritten become a session file's ai_lines and ai_lines_modified_by_human.
    struct Written {
        const char* path;
        std::uint64_t kept, rewritten;
    };
    struct Session {
        int commit;  // index into the commits
        std::vector<Written> files;
    };
    struct Case {
        const char* name;
        std::vector<std::uint64_t> commits;  // lines each commit adds
        std::vector<Session> sessions;
        std::uint64_t proposed, kept, rewritten, human;
        std::uint64_t accepted_pct, reworked_pct, human_pct;
        const char* sentence;   // the attribution paragraph from "the sessions proposed"
        const char* highlight;  // also the end of the AI-use line after "; "
    };
    // Example from the last case: commits add 7, 3 and 5 lines; sessions on commits 0 and 1
    // propose 2+1+3+0+2 = 8, keep 5 and rewrite 3. Human lines are 7 + 3 − 8 = 2, because the
    // uncovered 5-line commit does not count. The total is 10, giving 50/30/20%.
    const Case cases[] = {
        {"kept as written",
         {3},
         {{0, {{"a.py", 3, 0}}}},
         3,
         3,
         0,
         0,
         100,
         0,
         0,
         "the sessions proposed 3. 3 of those were kept as they came; 0 were rewritten before or after commit.",
         "Kept all 3 AI-written lines as they came"},
        {"three of four rewritten before the commit",
         {4},
         {{0, {{"conf.py", 1, 3}}}},
         4,
         1,
         3,
         0,
         25,
         75,
         0,
         "the sessions proposed 4. 1 of those was kept as it came; 3 were rewritten before or after commit.",
         "Reworked 3 of 4 AI-written lines by hand"},
        {"the one proposed line rewritten",
         {5},
         {{0, {{"b.py", 0, 1}}}},
         1,
         0,
         1,
         4,
         0,
         20,
         80,
         "the sessions proposed 1. 0 of those were kept as they came; 1 was rewritten before or after commit.",
         "Reworked 1 of 1 AI-written lines by hand"},
        {"several sessions and files, one commit without",
         {7, 3, 5},
         {{0, {{"a.py", 2, 1}, {"b.py", 3, 0}}}, {1, {{"c.py", 0, 2}}}},
         8,
         5,
         3,
         2,
         50,
         30,
         20,
         "the sessions proposed 8. 5 of those were kept as they came; 3 were rewritten before or after commit.",
         "Reworked 3 of 8 AI-written lines by hand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        RecordingRepo r(sandbox.root() / "repo");
        auto s = r.store();
        std::vector<std::string> shas;
        for (std::size_t i = 0; i < c.commits.size(); ++i) {
            shas.push_back(std::string(40, static_cast<char>('a' + i)));
            event::CommitPayload commit;
            commit.sha = shas.back();
            commit.message = "change " + std::to_string(i);
            commit.author = "A <a@example.com>";
            // Each commit has a single modified file that adds the case's line count and removes
            // none.
            commit.files.push_back({"f" + std::to_string(i), c.commits[i], 0, event::FileStatus::Modified, {}});
            // Commits are dated 2, 3 and 4 March, one day apart.
            ASSERT_TRUE(s.append_at(fmt::format("2026-03-0{}T10:00:00.000Z", i + 2), EventKind::Commit, shas.back(),
                                    event::Payload(commit).to_value()));
        }
        for (std::size_t i = 0; i < c.sessions.size(); ++i) {
            event::AiSessionPayload session;
            session.tool = "claude-code";
            session.session_id = "s" + std::to_string(i);
            session.accepted = true;
            for (const auto& w : c.sessions[i].files) session.files.push_back({w.path, w.kept, w.rewritten});
            // A session is linked to its commit through the sha, which is how the report knows
            // which commits are covered.
            ASSERT_TRUE(s.append_at("2026-03-02T09:00:00.000Z", EventKind::AiSession, shas[c.sessions[i].commit],
                                    event::Payload(session).to_value()));
        }

        auto report = kestrow({"export", "--report"}, sandbox.in(r.path()));
        ASSERT_EQ(report.status, 0) << report.err;
        const auto a = OrderedJson::parse(report.out)["attribution"];
        EXPECT_EQ(a["ai_lines"], c.proposed);
        EXPECT_EQ(a["accepted_unchanged"], c.kept);
        EXPECT_EQ(a["human_reworked"], c.rewritten);
        EXPECT_EQ(a["human_lines"], c.human);
        EXPECT_EQ(a["total_lines"], c.proposed + c.human);
        EXPECT_EQ(a["accepted_pct"], c.accepted_pct);
        EXPECT_EQ(a["reworked_pct"], c.reworked_pct);
        EXPECT_EQ(a["human_pct"], c.human_pct);
        // ai_pct is always the sum of the accepted and reworked shares, e.g. 50 + 30 = 80 in the
        // last case.
        EXPECT_EQ(a["ai_pct"], c.accepted_pct + c.reworked_pct);
        EXPECT_EQ(OrderedJson::parse(report.out)["highlights"][0], c.highlight);

        auto md = kestrow({"export", "--report", "--md"}, sandbox.in(r.path()));
        ASSERT_EQ(md.status, 0) << md.err;
        EXPECT_NE(md.out.find(fmt::format("\n- {}% of lines written by AI (", c.accepted_pct + c.reworked_pct)),
                  std::string::npos)
            << md.out;
        // Counts distinct covered commits, so two sessions on one commit count once; the last case
        // gives "2 of 3 commits".
        std::set<int> covered;
        for (const auto& session : c.sessions) covered.insert(session.commit);
        // "commit" and "line" take a plural "s" unless the count is exactly 1.
        const auto ai_use = fmt::format(
            "\n## How AI was used\n\nclaude-code on {} of {} commit{}; {} of {} AI-written "
            "line{} reworked by hand.\n",
            covered.size(), c.commits.size(), c.commits.size() == 1 ? "" : "s", c.rewritten, c.proposed,
            c.proposed == 1 ? "" : "s");
        EXPECT_NE(md.out.find(ai_use), std::string::npos) << md.out;

        // open --print renders the site page, which must report the same counts and percentages as
        // the report.
        auto open = kestrow({"open", "--print"}, sandbox.in(r.path()));
        ASSERT_EQ(open.status, 0) << open.err;
        const auto page = read_file(r.path() / ".kestrow" / "site" / "index.html");
        EXPECT_NE(page.find(fmt::format("Of {} lines", c.proposed + c.human)), std::string::npos);
        EXPECT_NE(page.find(c.sentence), std::string::npos) << c.sentence;
        EXPECT_NE(page.find(fmt::format("<li>{}</li>", c.highlight)), std::string::npos) << c.highlight;
        EXPECT_NE(page.find(fmt::format("<strong>{} lines</strong><span>AI-proposed, accepted unchanged ({}%)</span>",
                                        c.kept, c.accepted_pct)),
                  std::string::npos);
        EXPECT_NE(page.find(fmt::format("<strong>{} lines</strong><span>AI-proposed, reworked by hand ({}%)</span>",
                                        c.rewritten, c.reworked_pct)),
                  std::string::npos);
        EXPECT_NE(page.find(fmt::format("<strong>{} lines</strong><span>no recorded session proposed them ({}%)</span>",
                                        c.human, c.human_pct)),
                  std::string::npos);
    }
}

// Days read in UTC, as the page shows them, whatever offset the time was written with.
TEST(CommandsExport, DaysAreUtc) {
    // A time with an offset is converted to UTC before its day is taken: 23:30 at −05:00 is 04:30
    // UTC on 2 March. A date alone, or text that is not a time, is returned as given.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2026-03-01T10:00:00Z", "1 Mar 2026"},
        {"2026-03-01T23:30:00-05:00", "2 Mar 2026"},
        {"2026-12-31T23:59:59.999+00:00", "31 Dec 2026"},
        {"2026-03-09", "2026-03-09"},
        {"soon", "soon"},
    };
    // The input is streamed on failure, so a failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(day(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kestrow::commands::export_

/*
 * Tests for the preview model: building rows, summaries and the status line from an event log, the
 * detail lines each row kind renders, and how apply moves the selection and drives the host. The
 * builder tests write events into an EventLog, pass it to Model::from_events and check the lines,
 * ids and hidden flags. The apply tests build a Model by hand and pair it with FakeHost. FakeHost
 * records each call in order and returns a prepared model on reload, so a test can check both
 * which host calls ran and how the selection is clamped against the reloaded lists.
 */
#include "preview/model.hpp"

#include <gtest/gtest.h>

#include "support/event_log.hpp"

namespace kestrow::preview {
namespace {

using event::EventKind;
using event::Json;
using testing::EventLog;

// Counts the host calls and hands back a prepared model on reload.
struct FakeHost : Host {
    // Each entry is "hide <id>", "edit <id>" or "reload", in call order, so tests can compare the
    // exact sequence; an empty vector proves apply never reached the host.
    std::vector<std::string> calls;
    // Returned by reload; a test fills it before any action that should end in a reload.
    Model next;
    // When set, hide_session returns a failure, so a test can check that apply stops and leaves
    // the model untouched.
    bool fail_hide = false;
    Status hide_session(std::string_view id) override {
        calls.push_back("hide " + std::string(id));
        if (fail_hide) return fail("no such session");
        return {};
    }
    Status edit_summary(std::string_view id) override {
        calls.push_back("edit " + std::string(id));
        return {};
    }
    Result<Model> reload() override {
        calls.push_back("reload");
        return next;
    }
};

// Builds a row with only id, kind and hidden set; the default id "x" is enough where the id is
// never sent to the host.
Item row(ItemKind kind, bool hidden = false, std::string id = "x") {
    Item item;
    item.id = std::move(id);
    item.kind = kind;
    item.hidden = hidden;
    return item;
}

// A nullopt id stands for a summary that EditSummary must skip.
Summary summary(std::optional<std::string> id) {
    Summary s;
    s.id = std::move(id);
    return s;
}

TEST(PreviewModel, DetailLinesOfEachKind) {
    EventLog log;
    Json files = Json::array();
    // Twenty-five files, so the list is cut off. A removed count of -1 is expected to render as
    // "-0".
    for (int i = 0; i < 25; ++i) files.push_back({{"path", "f" + std::to_string(i)}, {"added", 3}, {"removed", -1}});
    log.raw(EventKind::Commit,
            {{"sha", "abcdef0123"}, {"author", "Ada"}, {"message", "first\r\nsecond"}, {"files", files}},
            "2025-03-07T14:05:09Z");
    // With only a sha, the author shows as empty text after the time and the message as one empty
    // line.
    log.raw(EventKind::Commit, {{"sha", "abc"}}, "2025-03-07T14:05:09Z");
    Json session_files = Json::array();
    for (int i = 0; i < 25; ++i) session_files.push_back({{"ai_lines", 12}, {"ai_lines_modified_by_human", 2}});
    log.raw(EventKind::AiSession,
            {{"tool", "claude"}, {"session_id", "s1"}, {"prompt", "  \n "}, {"files", session_files}},
            "2025-03-07T15:00:00Z");
    log.decision("use sqlite\nbecause", "2025-03-08T09:30:00Z");

    auto model = Model::from_events("demo", log);
    ASSERT_EQ(model.items.size(), 4u);
    const auto& commit = model.items[0].lines;
    // Header of 2 lines, a blank, 2 message lines split on "\r\n", a blank and the "25 files:"
    // count, then 20 file rows and "and 5 more", 28 in all. The sha is cut to its first 7
    // characters.
    ASSERT_EQ(commit.size(), 2u + 1 + 2 + 2 + 20 + 1);
    EXPECT_EQ(commit[0], "commit abcdef0");
    EXPECT_EQ(commit[1], "2025-03-07 14:05  Ada");
    EXPECT_EQ(commit[3], "first");
    EXPECT_EQ(commit[4], "second");
    EXPECT_EQ(commit[6], "25 files:");
    EXPECT_EQ(commit[7], "  +3     -0     f0");
    EXPECT_EQ(commit.back(), "  and 5 more");
    EXPECT_EQ(model.items[1].lines, (std::vector<std::string>{"commit abc", "2025-03-07 14:05  ", ""}));

    const auto& session = model.items[2].lines;
    // With no model field the heading says "model not recorded", and a prompt of only whitespace
    // is shown as "(not recorded)".
    EXPECT_EQ(session[0], "claude  model not recorded");
    EXPECT_EQ(session[1], "2025-03-07 15:00  session s1");
    EXPECT_EQ(session[4], "  (not recorded)");
    EXPECT_EQ(session[6], "attributed lines:");
    EXPECT_EQ(session[7], "  12    ai  2     reworked  ?");
    // Twenty-five session files give 27 lines in all.
    EXPECT_EQ(session.size(), 8u + 19);
    // Decision text is split on "\n" below a heading line and a blank.
    EXPECT_EQ(model.items[3].lines,
              (std::vector<std::string>{"decision  2025-03-08 09:30", "", "use sqlite", "because"}));
    EXPECT_EQ(model.items[3].kind, ItemKind::Decision);
}

TEST(PreviewModel, RowsSkipPrivateAndFoldAmendments) {
    EventLog log;
    // A decision marked private with true is dropped.
    log.decision("secret", "2025-01-01T00:00:00Z", true);
    log.raw(EventKind::Decision, {{"text", "odd flag"}, {"private", "yes"}}, "2025-01-02T00:00:00Z");
    auto first = log.decision("v1", "2025-01-03T00:00:00Z");
    auto second =
        log.raw(EventKind::Decision, {{"text", "v2"}, {"private", false}, {"amends", first}}, "2025-01-04T00:00:00Z");
    // v3 amends v2, which amends v1, so the three events fold into one row.
    log.raw(EventKind::Decision, {{"text", "v3"}, {"private", false}, {"amends", second}}, "2025-01-05T00:00:00Z");
    log.raw(EventKind::Pattern, Json::object(), "2025-01-06T00:00:00Z");

    auto model = Model::from_events("demo", log);
    // Five events in, two rows out.
    ASSERT_EQ(model.items.size(), 2u);
    // The folded row keeps the id and timestamp of the first event in the chain but shows the text
    // of the last.
    EXPECT_EQ(model.items[1].id, first);
    EXPECT_EQ(model.items[1].ts, "2025-01-03T00:00:00Z");
    EXPECT_EQ(model.items[1].lines.back(), "v3");
}

TEST(PreviewModel, HiddenSessionsAndStatusLine) {
    EventLog log;
    // An empty log still gives counts of zero, with plural words and no hidden-sessions part.
    EXPECT_EQ(Model::from_events("demo", log).status_line(), "demo  ·  0 entries  ·  0 summaries");
    auto a = log.ai_session("aaa", {});
    auto b = log.ai_session("bbb", {});
    log.hide(a);
    // A hide event hides its target whatever target_kind it carries.
    log.raw(EventKind::Hide, {{"target_id", b}, {"target_kind", "anything"}}, "2025-01-02T00:00:00Z");
    auto model = Model::from_events("demo", log);
    EXPECT_TRUE(model.items[0].hidden && model.items[1].hidden);
    // The hidden-sessions part is added to the status line when sessions are hidden.
    EXPECT_EQ(model.status_line(), "demo  ·  2 entries  ·  0 summaries  ·  2 sessions hidden");

    EventLog one;
    one.commit("abc", "2025-01-01T00:00:00Z", {});
    one.raw(EventKind::Summary,
            {{"week_start", "2025-01-01"},
             {"week_end", "2025-01-07"},
             {"text", "t"},
             {"generated_by", "template"},
             {"edited", false}},
            "2025-01-08T00:00:00Z");
    // A count of one takes the singular "entry" and "summary".
    EXPECT_EQ(Model::from_events("demo", one).status_line(), "demo  ·  1 entry  ·  1 summary");
}

TEST(PreviewModel, SummaryIdBelongsToTheTextShown) {
    EventLog log;
    Json good = {{"week_start", "2025-01-06"},
                 {"week_end", "2025-01-12"},
                 {"text", "shown"},
                 {"generated_by", "template"},
                 {"edited", true}};
    auto id = log.raw(EventKind::Summary, good, "2025-01-13T00:00:00Z");
    // A later summary of the same week that does not decode must not lend its id.
    log.raw(EventKind::Summary, {{"week_start", "2025-01-06"}, {"text", 5}}, "2025-01-14T00:00:00Z");
    auto model = Model::from_events("demo", log);
    ASSERT_EQ(model.summaries.size(), 1u);
    // The id is the one from the event whose text is shown.
    EXPECT_EQ(model.summaries[0].id, id);
    EXPECT_EQ(model.summaries[0].text, "shown");
    // An edited summary says so in its heading; otherwise the heading names generated_by.
    EXPECT_EQ(model.summaries[0].heading(), "2025-01-06 to 2025-01-12  (edited by you)");
    model.summaries[0].edited = false;
    EXPECT_EQ(model.summaries[0].heading(), "2025-01-06 to 2025-01-12  (generated, template)");
}

TEST(PreviewModel, ApplyMovesAndClamps) {
    FakeHost host;
    Model model;
    model.items = {row(ItemKind::Commit), row(ItemKind::Decision), row(ItemKind::Session)};
    model.summaries = {summary("a"), summary("b"), summary("c")};

    // Up at the first row stays at 0 and still returns Continue.
    EXPECT_EQ(*apply(Action::Up, model, host), Outcome::Continue);
    EXPECT_EQ(model.selected, 0u);
    // Four Downs over three rows stop at the last index, 2.
    for (int i = 0; i < 4; ++i) (void)apply(Action::Down, model, host);
    EXPECT_EQ(model.selected, 2u);
    (void)apply(Action::PreviousSummary, model, host);
    // Summaries wrap: PreviousSummary from 0 goes to 2, and NextSummary from 2 goes back to 0.
    EXPECT_EQ(model.selected_summary, 2u);
    (void)apply(Action::NextSummary, model, host);
    EXPECT_EQ(model.selected_summary, 0u);
    (void)apply(static_cast<Action>(42), model, host);  // acts as Down
    EXPECT_EQ(model.selected, 2u);
    // Publish and Abort end the preview with their own outcomes.
    EXPECT_EQ(*apply(Action::Publish, model, host), Outcome::Publish);
    EXPECT_EQ(*apply(Action::Abort, model, host), Outcome::Abort);

    // On an empty model no action moves either index or calls the host.
    Model empty;
    (void)apply(Action::Down, empty, host);
    (void)apply(Action::PreviousSummary, empty, host);
    (void)apply(Action::HideSession, empty, host);
    (void)apply(Action::EditSummary, empty, host);
    EXPECT_EQ(empty.selected, 0u);
    EXPECT_EQ(empty.selected_summary, 0u);
    EXPECT_TRUE(host.calls.empty());
}

TEST(PreviewModel, HideAndEditCallTheHostOnlyWhenTheyApply) {
    FakeHost host;
    Model model;
    model.items = {row(ItemKind::Commit), row(ItemKind::Session, true), row(ItemKind::Session, false, "s3")};
    model.summaries = {summary(std::nullopt), summary("sum2")};
    // Row 0 is a commit and row 1 is already hidden, so neither hide reaches the host.
    for (std::size_t at : {0u, 1u}) {
        model.selected = at;
        (void)apply(Action::HideSession, model, host);
    }
    (void)apply(Action::EditSummary, model, host);  // no id
    EXPECT_TRUE(host.calls.empty());

    // Hiding the last row while the reloaded list is shorter keeps the index, clamped.
    model.selected = 2;
    // After the reload there is one summary, so index 1 is clamped to 0, just as row 2 is clamped
    // to 1.
    model.selected_summary = 1;
    host.next.items = {row(ItemKind::Commit), row(ItemKind::Session)};
    host.next.summaries = {summary("only")};
    EXPECT_EQ(*apply(Action::HideSession, model, host), Outcome::Continue);
    // The hide is followed by a reload, in that order.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"hide s3", "reload"}));
    EXPECT_EQ(model.selected, 1u);
    EXPECT_EQ(model.selected_summary, 0u);
    EXPECT_EQ(model.items.size(), 2u);

    host.calls.clear();
    (void)apply(Action::EditSummary, model, host);
    // The edit uses the id of the summary selected after the earlier reload.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"edit only", "reload"}));

    // A failed hide leaves the model as it was.
    host.fail_hide = true;
    model.items = {row(ItemKind::Session, false, "s9")};
    model.selected = 0;
    // The error is returned as is, with no reload, so items and flags stay as they were.
    auto failed = apply(Action::HideSession, model, host);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().chain(), "no such session");
    EXPECT_EQ(model.items.size(), 1u);
    EXPECT_FALSE(model.items[0].hidden);
}

TEST(PreviewModel, SmallTexts) {
    // An ISO timestamp becomes date and hours:minutes, and text that does not parse passes through
    // unchanged.
    EXPECT_EQ(day("2025-03-07T14:05:09Z"), "2025-03-07 14:05");
    EXPECT_EQ(day("yesterday"), "yesterday");
    // Below 15 events a warning is returned; at 1 it uses "event", and at 15 there is none.
    EXPECT_EQ(thin_warning(14),
              "this project has 14 events so far, and a page built from fewer than 15 events says very little. "
              "It will still publish. Keep committing and run `kestrow publish` again later.");
    EXPECT_NE(thin_warning(1)->find("has 1 event so far"), std::string::npos);
    EXPECT_FALSE(thin_warning(15));
}

}  // namespace
}  // namespace kestrow::preview

#include "preview/tui.hpp"

#include <fcntl.h>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <gtest/gtest.h>

namespace kestrow::preview::tui {
namespace {

Item item(ItemKind kind, std::string title, bool hidden = false) {
    Item i;
    i.id = title;
    i.ts = "2025-03-07T14:05:09Z";
    i.title = std::move(title);
    i.kind = kind;
    i.hidden = hidden;
    i.lines = {"line one", "line two"};
    return i;
}

std::string screen_text(const Grid& grid) {
    std::string out;
    for (int y = 0; y < grid.height(); ++y) out += grid.row(y) + "\n";
    return out;
}

TEST(PreviewTui, KeyTable) {
    auto act = [](Action a) { return KeyEffect{KeyEffect::Act, a}; };
    struct Case {
        int key;
        bool function;
        KeyEffect effect;
    } cases[] = {
        {'j', false, act(Action::Down)},        {KEY_DOWN, true, act(Action::Down)},
        {10, false, act(Action::Down)},         {'k', false, act(Action::Up)},
        {11, false, act(Action::Up)},           {KEY_UP, true, act(Action::Up)},
        {'\t', false, act(Action::NextSummary)}, {'n', false, act(Action::NextSummary)},
        {KEY_BTAB, true, act(Action::PreviousSummary)}, {'p', false, act(Action::PreviousSummary)},
        {'h', false, act(Action::HideSession)}, {'e', false, {KeyEffect::Edit}},
        {'\r', false, act(Action::Publish)},    {KEY_ENTER, true, act(Action::Publish)},
        {'q', false, act(Action::Abort)},       {27, false, act(Action::Abort)},
        {3, false, act(Action::Abort)},         {4, false, act(Action::Abort)},
        {KEY_PPAGE, true, {KeyEffect::ScrollUp}}, {KEY_NPAGE, true, {KeyEffect::ScrollDown}},
        // Backspace arrives as Ctrl-H or KEY_BACKSPACE and must never hide a session.
        {8, false, {}},                         {KEY_BACKSPACE, true, {}},
        {127, false, {}},                       {'K', false, {}},
        {'x', false, {}},                       {KEY_F(1), true, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(effect_of(c.key, c.function), c.effect) << c.key;
}

TEST(PreviewTui, EmptyModelFrame) {
    Grid grid(120, 40);
    ListState list;
    Model model;
    model.project = "demo";
    Tui().draw(grid, model, list);
    auto text = screen_text(grid);
    EXPECT_NE(text.find("┌timeline"), std::string::npos);
    EXPECT_NE(text.find("Nothing recorded yet. Commit something, or write a note with"), std::string::npos);
    EXPECT_NE(text.find("No summaries yet. `kestrow summarize` writes one per week."), std::string::npos);
    EXPECT_EQ(grid.row(39).rfind("j/k move   h hide session", 0), 0u);
    EXPECT_NE(grid.row(39).find("   ·   demo  ·  0 entries"), std::string::npos);
    EXPECT_EQ(grid.row(30).rfind("┌summaries", 0), 0u);  // 30 main rows, then 9, then the footer
}

TEST(PreviewTui, RowsDetailAndSummaries) {
    Grid grid(120, 40);
    ListState list;
    Model model;
    model.project = "demo";
    model.items = {item(ItemKind::Commit, "first"), item(ItemKind::Session, "hidden one", true)};
    model.hidden_count = 1;
    model.selected = 1;
    for (int i = 0; i < 3; ++i) {
        Summary s;
        s.id = "s" + std::to_string(i);
        s.week_start = "2025-03-0" + std::to_string(i + 1);
        s.week_end = "2025-03-09";
        s.text = "a week of work";
        s.generated_by = "template";
        model.summaries.push_back(s);
    }
    model.selected_summary = 1;
    Tui().draw(grid, model, list);

    EXPECT_EQ(grid.row(1).substr(0, std::string("│  2025-03-07 14:05  commit   first").size()),
              "│  2025-03-07 14:05  commit   first");
    EXPECT_NE(grid.row(2).find("> 2025-03-07 14:05  session  [hidden] hidden one"), std::string::npos);
    EXPECT_EQ(grid.at(1, 2).style & Reverse, Reverse);
    EXPECT_EQ(grid.at(21, 2).style & Italic, Italic);  // the kind label of a session
    EXPECT_EQ(grid.at(30, 2).style & Bold, Bold);      // inside "[hidden] "
    EXPECT_NE(grid.row(0).find("detail — hidden from the page"), std::string::npos);
    EXPECT_NE(grid.row(31).find("2025-03-02 to 2025-03-09  (generated, template)   2 of 3"), std::string::npos);
    EXPECT_EQ(grid.at(1, 31).style & Bold, Bold);
    EXPECT_NE(grid.row(32).find("a week of work"), std::string::npos);
    EXPECT_EQ(grid.at(119, 39).style & Dim, Dim);

    Tui scrolled;
    scrolled.detail_scroll = 1;
    Grid second(120, 40);
    scrolled.draw(second, model, list);
    EXPECT_NE(second.row(1).find("line two"), std::string::npos);
}

TEST(PreviewTui, WrapKeepsLeadingSpaceAndBreaksAtSpaces) {
    Line line;
    add(line, "  alpha beta gamma");
    auto pieces = wrap(line, 12);
    ASSERT_EQ(pieces.size(), 2u);
    Grid grid(12, 2);
    grid.put(0, 0, pieces[0], 12);
    grid.put(0, 1, pieces[1], 12);
    EXPECT_EQ(grid.row(0), "  alpha beta");
    EXPECT_EQ(grid.row(1), "gamma       ");
    Line long_word;
    add(long_word, "abcdefghij");
    EXPECT_EQ(wrap(long_word, 4).size(), 3u);
}

TEST(PreviewTui, NotAvailableWithInputFromAFile) {
    int saved = dup(STDIN_FILENO);
    int file = open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);
    dup2(file, STDIN_FILENO);
    bool available = Tui().is_available();
    dup2(saved, STDIN_FILENO);
    close(file);
    close(saved);
    EXPECT_FALSE(available);
}

}  // namespace
}  // namespace kestrow::preview::tui

/*
 * Unit tests for the terminal preview's parts that need no terminal: the key table in effect_of,
 * drawing a Model into an off-screen Grid through Tui::draw, wrapping styled Lines, how Grid::put
 * treats two-column cells, how the footer shortens with width, the ASCII fallback of keep_ascii,
 * and is_available with a non-terminal stdin. The drawing tests build a Model, draw it into a
 * fixed-size Grid with a fresh ListState, and then read rows back as UTF-8 text or single cells as
 * a character plus style bits.
 */
#include "preview/tui.hpp"

#include <fcntl.h>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <gtest/gtest.h>

namespace kestrow::preview::tui {
namespace {

// The id and the title are the same text. The fixed timestamp shows as "2025-03-07 14:05" in the
// rows the tests match, and the two detail lines let scrolling be checked.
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

// Joining all rows with newlines lets a single find look for a text anywhere in the frame, without
// knowing which row it lands on.
std::string screen_text(const Grid& grid) {
    std::string out;
    for (int y = 0; y < grid.height(); ++y) out += grid.row(y) + "\n";
    return out;
}

TEST(PreviewTui, KeyTable) {
    // A default-constructed KeyEffect means the key does nothing. The function flag is part of
    // each case because curses can report the same integer either as a character or as a key code.
    auto act = [](Action a) { return KeyEffect{KeyEffect::Act, a}; };
    struct Case {
        int key;
        bool function;
        KeyEffect effect;
    } cases[] = {
        {'j', false, act(Action::Down)},
        {KEY_DOWN, true, act(Action::Down)},
        {10, false, act(Action::Down)},
        {'k', false, act(Action::Up)},
        {11, false, act(Action::Up)},
        {KEY_UP, true, act(Action::Up)},
        {'\t', false, act(Action::NextSummary)},
        {'n', false, act(Action::NextSummary)},
        {KEY_BTAB, true, act(Action::PreviousSummary)},
        {'p', false, act(Action::PreviousSummary)},
        {'h', false, act(Action::HideSession)},
        {'e', false, {KeyEffect::Edit}},
        {'\r', false, act(Action::Publish)},
        {KEY_ENTER, true, act(Action::Publish)},
        {'q', false, act(Action::Abort)},
        {27, false, act(Action::Abort)},
        {3, false, act(Action::Abort)},
        {4, false, act(Action::Abort)},
        {KEY_PPAGE, true, {KeyEffect::ScrollUp}},
        {KEY_NPAGE, true, {KeyEffect::ScrollDown}},
        // Backspace arrives as Ctrl-H or KEY_BACKSPACE and must never hide a session.
        {8, false, {}},
        {KEY_BACKSPACE, true, {}},
        {127, false, {}},
        {'K', false, {}},
        {'x', false, {}},
        {KEY_F(1), true, {}},
    };
    // The table has no labels, so streaming c.key names the failing case.
    for (const auto& c : cases) EXPECT_EQ(effect_of(c.key, c.function), c.effect) << c.key;
}

// With no items and no summaries, both panes show their placeholder texts, and the footer's counts
// read zero.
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
    // The whole help and the status take 127 columns: the short hints stand in for the help.
    EXPECT_EQ(grid.row(39).rfind("Enter publish  q abort  j/k move  h hide", 0), 0u) << grid.row(39);
    EXPECT_NE(grid.row(39).find("   ·   demo  ·  0 entries  ·  0 summaries"), std::string::npos);
    // The 40 rows split into rows 0-29 for the timeline and detail band, 30-38 for summaries, and
    // row 39 for the footer.
    EXPECT_EQ(grid.row(30).rfind("┌summaries", 0), 0u);  // 30 main rows, then 9, then the footer
}

TEST(PreviewTui, RowsDetailAndSummaries) {
    Grid grid(120, 40);
    ListState list;
    Model model;
    model.project = "demo";
    model.items = {item(ItemKind::Commit, "first"), item(ItemKind::Session, "hidden one", true)};
    model.hidden_count = 1;
    // Selecting index 1 puts the hidden session under the cursor, so row 2 gets the ">" marker and
    // reverse style, and the detail title says it is hidden.
    model.selected = 1;
    for (int i = 0; i < 3; ++i) {
        Summary s;
        s.id = "s" + std::to_string(i);
        // Summary i starts on 2025-03-0(i+1). selected_summary 1 therefore shows "2025-03-02 to
        // 2025-03-09" and "2 of 3".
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
    // at takes the column first. "│> 2025-03-07 14:05  " spans columns 0-20, so column 21 is the
    // first letter of "session".
    EXPECT_EQ(grid.at(21, 2).style & Italic, Italic);  // the kind label of a session
    // "session  " fills columns 21-29, so "[hidden] " starts at column 30.
    EXPECT_EQ(grid.at(30, 2).style & Bold, Bold);      // inside "[hidden] "
    EXPECT_NE(grid.row(0).find("detail — hidden from the page"), std::string::npos);
    EXPECT_NE(grid.row(31).find("2025-03-02 to 2025-03-09  (generated, template)   2 of 3"), std::string::npos);
    EXPECT_EQ(grid.at(1, 31).style & Bold, Bold);
    EXPECT_NE(grid.row(32).find("a week of work"), std::string::npos);
    EXPECT_EQ(grid.at(119, 39).style & Dim, Dim);

    // A second Tui with detail_scroll 1 skips the first detail line, which puts "line two" on the
    // first inner row.
    Tui scrolled;
    scrolled.detail_scroll = 1;
    Grid second(120, 40);
    scrolled.draw(second, model, list);
    EXPECT_NE(second.row(1).find("line two"), std::string::npos);
}

TEST(PreviewTui, WrapKeepsLeadingSpaceAndBreaksAtSpaces) {
    Line line;
    // At width 12, "  alpha beta" fits exactly. The leading spaces stay, the break falls on the
    // space before "gamma", and put pads the second row with spaces.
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
    // A word with no space is cut hard: 10 columns at width 4 give pieces of 4, 4 and 2.
    EXPECT_EQ(wrap(long_word, 4).size(), 3u);
}

// The columns of the pane borders in a 120-column frame: timeline 0-53, detail 54-119.
constexpr int TIMELINE_RIGHT = 53, DETAIL_LEFT = 54, DETAIL_RIGHT = 119;

TEST(PreviewTui, RowsAndDetailKeepThePanesWithAnyText) {
    struct Case {
        std::string title;
        std::string shown;  // the row's text from the title's column on
        int next_column;    // where the text after the first word starts
    } cases[] = {
        {"\u6f22\u5b57\u6f22\u5b57 after", "\u6f22\u5b57\u6f22\u5b57 after", 39},
        {"\uff21\uff22 full width", "\uff21\uff22 full width", 35},
        {"\U0001F600 emoji", "\U0001F600 emoji", 33},
        {"e\u0301\u0302 marks", "e\u0301\u0302 marks", 32},
        {"\u202e override", "\\u202e override", 37},
        {"\x1b[2J\x07 clear", "\\u001b[2J\\u0007 clear", 46},
        {"zero\u200bwidth space", "zerowidth space", 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Model model;
        model.project = "demo";
        model.items = {item(ItemKind::Commit, c.title)};
        std::string long_text;
        // Twelve copies of the title make a detail line long enough to wrap, so wrapped rows are
        // checked against the borders too.
        for (int i = 0; i < 12; ++i) long_text += c.title + " ";
        model.items[0].lines = {long_text, c.title};
        Grid grid(120, 40);
        ListState list;
        Tui().draw(grid, model, list);
        // Rows 1-28 are the inner rows of the main band: row 0 is its top border and row 29 its
        // bottom border.
        for (int y = 1; y < 29; ++y) {
            EXPECT_EQ(grid.at(TIMELINE_RIGHT, y).ch, U'\u2502') << "row " << y << ": " << grid.row(y);
            EXPECT_EQ(grid.at(DETAIL_LEFT, y).ch, U'\u2502') << "row " << y << ": " << grid.row(y);
            EXPECT_EQ(grid.at(DETAIL_RIGHT, y).ch, U'\u2502') << "row " << y << ": " << grid.row(y);
        }
        // "│> 2025-03-07 14:05  commit   " takes 30 columns.
        EXPECT_NE(grid.row(1).find("commit   " + c.shown), std::string::npos) << grid.row(1);
        // The text after the first space always starts with an ASCII letter, so one cell compares
        // against one byte.
        const auto word = c.shown.substr(c.shown.find(' ') + 1);
        EXPECT_EQ(grid.at(c.next_column, 1).ch, static_cast<char32_t>(word[0])) << grid.row(1);
    }
}

TEST(PreviewTui, WideCharactersAreNeverCutInHalf) {
    Line wide;
    add(wide, "\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57");
    // Each wide character fills two cells, its glyph and a WIDE_TAIL cell, so three characters
    // give 6 cells... six characters give 12 cells.
    ASSERT_EQ(wide.size(), 12u);
    // Odd widths can never hold a whole number of pairs. Every piece must still start on a glyph
    // and end on a tail. At width 1 this means a character wider than the limit gets a piece to
    // itself rather than an empty piece.
    for (int width : {1, 3, 5}) {
        SCOPED_TRACE(width);
        const auto pieces = wrap(wide, width);
        std::size_t cells = 0;
        for (const auto& piece : pieces) {
            ASSERT_FALSE(piece.empty());
            EXPECT_NE(piece.front().ch, WIDE_TAIL);
            EXPECT_EQ(piece.back().ch, WIDE_TAIL);
            cells += piece.size();
        }
        EXPECT_EQ(cells, wide.size());
    }

    Grid grid(6, 2);
    Line mixed;
    add(mixed, "a\u6f22\u5b57");
    EXPECT_EQ(grid.put(0, 0, mixed, 4), 4);  // the second wide character would cross the limit
    EXPECT_EQ(grid.row(0), "a\u6f22   ");
    // Writing over one half of a wide character blanks its other half. Here column 1 becomes a
    // space and "b" lands on column 2.
    grid.put(2, 0, "b", Plain, 6);  // over the right half of the first
    EXPECT_EQ(grid.row(0), "a b   ");
    grid.put(0, 1, mixed, 6);
    // mixed occupies columns 0, 1-2 and 3-4. Writing at column 1 leaves "c" there and a blank at
    // column 2, while the second character stays whole.
    grid.put(1, 1, "c", Plain, 6);  // over the left half
    EXPECT_EQ(grid.row(1), "ac \u5b57 ");
}

// As the width falls, the hints shorten first. Then the project name is elided and then dropped.
// The counts are kept whole down to 47 columns and are cut only at 20.
TEST(PreviewTui, FooterKeepsTheCountsAndShortensTheHints) {
    Model model;
    model.project = "demo";
    model.items = {item(ItemKind::Commit, "a"), item(ItemKind::Commit, "b"), item(ItemKind::Session, "c", true)};
    model.hidden_count = 1;
    model.summaries.resize(4);
    const std::string counts = "3 entries  \u00b7  4 summaries  \u00b7  1 session hidden";
    struct Case {
        int width;
        std::string starts;
        std::string ends;
    } cases[] = {
        {160, "j/k move   h hide session   e edit summary", "q abort   \u00b7   demo  \u00b7  " + counts},
        {120, "Enter publish  q abort  j/k move  h hide  e edit  Tab next   \u00b7   demo", counts},
        {80, "Enter publish   \u00b7   demo  \u00b7  ", counts},
        {58, "demo  \u00b7  ", counts},
        {54, "de\u2026  \u00b7  ", counts},
        {47, "3 entries", counts},
        {20, "3 entries  \u00b7  4 summ", "3 entries  \u00b7  4 summ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        Grid grid(c.width, 40);
        ListState list;
        Tui().draw(grid, model, list);
        std::string row = grid.row(39);
        while (row.ends_with(' ')) row.pop_back();
        EXPECT_TRUE(row.starts_with(c.starts)) << row;
        EXPECT_TRUE(row.ends_with(c.ends)) << row;
    }
}

TEST(PreviewTui, AsciiFrameForATerminalThatIsNotUtf8) {
    Model model;
    model.project = "demo";
    model.items = {item(ItemKind::Commit, "\u6f22\u5b57 e\u0301 caf\u00e9 \u2014 ok")};
    Grid grid(120, 40);
    ListState list;
    Tui().draw(grid, model, list);
    // keep_ascii rewrites the drawn cells. Corners become "+", vertical lines "|", the dash "-",
    // middle dots "|", combining marks vanish, and other characters become "?", one per cell.
    grid.keep_ascii();
    for (int y = 0; y < grid.height(); ++y)
        for (unsigned char b : grid.row(y)) ASSERT_LT(b, 0x80) << grid.row(y);
    EXPECT_TRUE(grid.row(0).starts_with("+timeline-")) << grid.row(0);
    EXPECT_TRUE(grid.row(0).ends_with("-+")) << grid.row(0);
    EXPECT_EQ(grid.at(TIMELINE_RIGHT, 1).ch, U'|');
    EXPECT_EQ(grid.at(DETAIL_LEFT, 1).ch, U'|');
    EXPECT_NE(grid.row(1).find("commit   ???? e caf? - ok"), std::string::npos) << grid.row(1);
    EXPECT_NE(grid.row(39).find("   |   demo  |  1 entry  |  0 summaries"), std::string::npos) << grid.row(39);
}

TEST(PreviewTui, NotAvailableWithInputFromAFile) {
    // stdin is restored before the check, so the rest of the test binary keeps its original input.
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

/*
 * Draws the preview into a Grid of cells, copies it to an ncurses screen, and turns keys into
 * model actions until the author publishes or aborts. Text becomes Lines of Cells through add: a
 * two-column character takes a head cell and a WIDE_TAIL cell, and combining marks ride on the
 * cell before them. put, wrap and cut keep those pairs whole. run opens a Screen under a
 * SignalGuard, loop_until_decided redraws the whole frame before every key, and edit closes the
 * screen for the editor and reopens it afterwards. The timeline's scroll offset lives only inside
 * one loop, while detail_scroll lives on the Tui.
 */
#include "preview/tui.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include "utf8.hpp"

namespace kestrow::preview::tui {

namespace {

// The summaries box takes a fixed nine rows, borders included, below the timeline and detail
// boxes, and the footer takes the row after it.
constexpr int SUMMARY_ROWS = 9;
constexpr int FOOTER_ROWS = 1;
// The main boxes keep at least six rows even on a short terminal. At a height of 10, the summaries
// box starts at row 6 and its lower part, like the footer, falls outside the grid and is clipped.
constexpr int MIN_MAIN_ROWS = 6;
// PageUp and PageDown move the detail view by five wrapped lines.
constexpr std::uint16_t PAGE = 5;
constexpr std::string_view HELP =
    "j/k move   h hide session   e edit summary   Tab next summary   Enter publish   q abort";
// The short hints, most needed first: a narrow footer keeps as many of them as fit.
constexpr std::array<std::string_view, 6> SHORT_HELP{"Enter publish", "q abort", "j/k move",
                                                     "h hide",        "e edit",  "Tab next"};
constexpr std::string_view HELP_SEPARATOR = "   \u00b7   ";
constexpr std::string_view NAME_SEPARATOR = "  \u00b7  ";
// Combining marks kept on one cell; ncurses holds five characters in a cell.
constexpr std::size_t MAX_MARKS = 4;

// Key codes we ask ncurses to report for the bracketed-paste markers.
constexpr int KEY_PASTE_BEGIN = KEY_MAX + 1;
constexpr int KEY_PASTE_END = KEY_MAX + 2;

// ctrl('c') is 3, the byte a raw-mode terminal sends for Ctrl-C.
constexpr int ctrl(char letter) { return letter - 'a' + 1; }

// Set by the handler of a terminating signal, so the loop can leave and restore the terminal.
volatile std::sig_atomic_t stop_signal = 0;

// The handler only records the signal number; the loop checks it once get_wch returns.
extern "C" void on_stop_signal(int sig) { stop_signal = sig; }

// Terminating signals interrupt the blocking read instead of killing the process with the terminal
// left raw; the previous handlers come back afterwards.
class SignalGuard {
public:
    // stop_signal is reset first, so a signal caught by an earlier preview cannot end this one.
    // sa_flags stays zero, so SA_RESTART is not set for these four handlers.
    SignalGuard() {
        stop_signal = 0;
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < SIGNALS.size(); ++i) sigaction(SIGNALS[i], &action, &previous_[i]);
    }
    // Puts back each handler the constructor saved, signal by signal.
    ~SignalGuard() {
        for (std::size_t i = 0; i < SIGNALS.size(); ++i) sigaction(SIGNALS[i], &previous_[i], nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    static constexpr std::array<int, 4> SIGNALS{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    std::array<struct sigaction, 4> previous_{};
};

attr_t attrs_of(std::uint8_t style) {
    attr_t a = A_NORMAL;
    if (style & Bold) a |= A_BOLD;
    if (style & Italic) a |= A_ITALIC;
    if (style & Dim) a |= A_DIM;
    if (style & Reverse) a |= A_REVERSE;
    return a;
}

Status show(const Grid& grid) {
    (void)erase();  // what a wide character the terminal counts narrower leaves behind goes
    for (int y = 0; y < grid.height(); ++y)
        for (int x = 0; x < grid.width(); ++x) {
            // Every cell is written on every frame. The base character and up to four marks go
            // into one cchar_t with the cell's attributes and colour pair 0.
            const Cell& cell = grid.at(x, y);
            if (cell.ch == WIDE_TAIL) continue;  // drawn with the character before it
            std::wstring text(1, static_cast<wchar_t>(cell.ch));
            for (char32_t mark : cell.marks) text += static_cast<wchar_t>(mark);
            cchar_t c;
            setcchar(&c, text.c_str(), attrs_of(cell.style), 0, nullptr);
            // The bottom-right cell cannot be written without scrolling; ncurses reports ERR for it.
            mvadd_wch(y, x, &c);
        }
    // The result of each mvadd_wch is not checked, so only a failed refresh turns the frame into
    // an error.
    if (refresh() == ERR) return fail("the screen did not take the frame");
    return {};
}

// Whether the locale's characters are UTF-8 (set from the environment when the preview starts).
bool speaks_utf8() { return std::string_view(nl_langinfo(CODESET)) == "UTF-8"; }

Status draw_screen(const Tui& tui, const Model& model, ListState& list) {
    int h = 0, w = 0;
    getmaxyx(stdscr, h, w);
    // A terminal reporting zero rows or columns still gets a one-by-one grid.
    Grid grid(std::max(w, 1), std::max(h, 1));
    tui.draw(grid, model, list);
    // The ASCII pass runs after drawing, so layout widths are the same with or without a UTF-8
    // locale.
    if (!speaks_utf8()) grid.keep_ascii();
    return show(grid);
}

void append(Line& line, const Line& more) { line.insert(line.end(), more.begin(), more.end()); }

// The first `width` cells of the line, a wide character cut in half left out.
Line cut(Line line, std::size_t width) {
    if (line.size() <= width) return line;
    // With width 5 and a tail at index 5, the head at index 4 goes too, leaving four cells.
    const bool halved = line[width].ch == WIDE_TAIL;
    line.resize(width);
    if (halved) line.pop_back();
    return line;
}

// The ASCII stand-in of a character of the frame or a separator; "?" for any other.
char32_t ascii_glyph(char32_t c) {
    switch (c) {
        case U'\u2500':
            return U'-';  // ─
        case U'\u2502':
            return U'|';  // │
        case U'\u250c':
        case U'\u2510':
        case U'\u2514':
        case U'\u2518':
            return U'+';  // ┌ ┐ └ ┘
        case U'\u00b7':
            return U'|';  // the middle dot between footer pieces
        case U'\u2014':
        case U'\u2013':
            return U'-';  // dashes
        case U'\u2026':
            return U'~';  // an ellipsis is one cell
        default:
            // ASCII passes through unchanged; anything at 0x80 or above that is not listed becomes
            // "?".
            return c < 0x80 ? c : U'?';
    }
}

Line to_line(std::string_view text, std::uint8_t style = Plain) {
    Line line;
    add(line, text, style);
    return line;
}

// Every line is wrapped to the inner width, then rows are drawn starting at the skip-th wrapped
// line. A skip past the end leaves the area blank, and wrapped lines beyond the area's height are
// not drawn.
void paragraph(Grid& grid, Area inner, const std::vector<Line>& lines, std::size_t skip) {
    std::vector<Line> wrapped;
    for (const auto& line : lines)
        for (auto& piece : wrap(line, inner.w)) wrapped.push_back(std::move(piece));
    for (int row = 0; row < inner.h; ++row) {
        std::size_t index = skip + static_cast<std::size_t>(row);
        if (index >= wrapped.size()) break;
        grid.put(inner.x, inner.y + row, wrapped[index], inner.x + inner.w);
    }
}

}  // namespace

// The full-screen mode: an ncurses screen on standard input and output, created with `newterm` so a
// missing terminal description is an error instead of an exit.
class Screen {
public:
    // Raw mode delivers Ctrl-C and Ctrl-D as keys, and nonl lets Enter arrive as "\r". The 25 ms
    // escape delay lets a lone Esc abort quickly. The two defined keys, together with the escape
    // written to stdout, turn on bracketed paste so pasted text arrives between those markers.
    static Result<Screen> open() {
        SCREEN* screen = newterm(nullptr, stdout, stdin);
        if (screen == nullptr) return fail("the terminal type in TERM cannot be used");
        set_term(screen);
        raw();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        curs_set(0);
        set_escdelay(25);
        define_key("\033[200~", KEY_PASTE_BEGIN);
        define_key("\033[201~", KEY_PASTE_END);
        std::fputs("\033[?2004h", stdout);
        std::fflush(stdout);
        return Screen(screen);
    }
    // A moved-from Screen holds null, so only one of the two ends the ncurses screen.
    Screen(Screen&& other) noexcept : screen_(std::exchange(other.screen_, nullptr)) {}
    Screen& operator=(Screen&&) = delete;
    ~Screen() { (void)close(); }

    // Closing twice does nothing, which lets the destructor run after an explicit close. delscreen
    // runs even when endwin fails, and only then is the error reported.
    Status close() {
        if (screen_ == nullptr) return {};
        std::fputs("\033[?2004l", stdout);
        std::fflush(stdout);
        int rc = endwin();
        delscreen(std::exchange(screen_, nullptr));
        if (rc == ERR) return fail("the terminal did not accept its normal mode again");
        return {};
    }

private:
    explicit Screen(SCREEN* screen) : screen_(screen) {}
    SCREEN* screen_;
};

void add(Line& line, std::string_view text, std::uint8_t style) {
    // Text goes through utf8::neutralised and is then decoded one character at a time. An
    // undecodable sequence becomes U+FFFD, and a tab or line feed becomes a space.
    const std::string shown = utf8::neutralised(text);
    for (std::size_t pos = 0; pos < shown.size();) {
        const auto decoded = utf8::decode(shown, pos);
        pos += decoded.len;
        char32_t c = decoded.ok ? decoded.c : U'\uFFFD';
        if (c == U'\t' || c == U'\n') c = U' ';
        // utf8::columns gives the cell count: 2 adds a head and a tail, 0 adds no cell, and any
        // other value adds one cell.
        switch (utf8::columns(c)) {
            case 0: {
                // A mark joins the character before it; format characters show nothing.
                auto base =
                    std::find_if(line.rbegin(), line.rend(), [](const Cell& cell) { return cell.ch != WIDE_TAIL; });
                // The search skips tails, so a mark after a wide character lands on its head. A
                // mark at the start of a line, a fifth mark, or a zero-width character that is not
                // a mark is dropped.
                if (utf8::is_mark(c) && base != line.rend() && base->marks.size() < MAX_MARKS) base->marks += c;
                break;
            }
            case 2:
                line.push_back(Cell{c, style, {}});
                line.push_back(Cell{WIDE_TAIL, style, {}});
                break;
            default:
                line.push_back(Cell{c, style, {}});
        }
    }
}

// Cells are stored row by row: cell (x, y) is at y * width + x.
Grid::Grid(int width, int height) : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height)) {}

// Positions off the grid are ignored. Writing a non-tail over a tail blanks the head to its left,
// and a tail just to the right is blanked before any write, so half of a wide character never
// survives. A head's own tail is written by the next put step.
void Grid::place(int x, int y, const Cell& cell) {
    if (x < 0 || x >= width_ || y < 0 || y >= height_) return;
    auto& here = cells_[static_cast<std::size_t>(y * width_ + x)];
    if (here.ch == WIDE_TAIL && cell.ch != WIDE_TAIL && x > 0) {
        auto& head = cells_[static_cast<std::size_t>(y * width_ + x - 1)];
        head = Cell{U' ', head.style, {}};
    }
    if (x + 1 < width_) {
        auto& next = cells_[static_cast<std::size_t>(y * width_ + x + 1)];
        if (next.ch == WIDE_TAIL) next = Cell{U' ', next.style, {}};
    }
    here = cell;
}

// Returns the column after the last cell written, so calls can be chained, as the timeline does
// after its marker. The limit is clamped to the grid's width.
int Grid::put(int x, int y, const Line& line, int limit) {
    if (y < 0 || y >= height_) return x;
    limit = std::min(limit, width_);
    for (std::size_t i = 0; i < line.size() && x < limit; ++i, ++x) {
        const Cell& cell = line[i];
        const bool wide = i + 1 < line.size() && line[i + 1].ch == WIDE_TAIL;
        // Half a wide character is shown as a blank: the tail of one cut at the start, or one that
        // would cross the limit.
        if (cell.ch == WIDE_TAIL && (i == 0 || x == 0)) {
            place(x, y, Cell{U' ', cell.style, {}});
        } else if (wide && x + 1 >= limit) {
            place(x, y, Cell{U' ', cell.style, {}});
            return x + 1;
        } else {
            place(x, y, cell);
        }
    }
    return x;
}

int Grid::put(int x, int y, std::string_view text, std::uint8_t style, int limit) {
    return put(x, y, to_line(text, style), limit);
}

// Styles are OR-ed in, so Reverse on a selected row keeps any Bold or Italic already there. The
// span is clipped to the row.
void Grid::set_style(int x, int y, int w, std::uint8_t style) {
    if (y < 0 || y >= height_) return;
    for (int i = std::max(x, 0); i < std::min(x + w, width_); ++i)
        cells_[static_cast<std::size_t>(y * width_ + i)].style |= style;
}

std::string Grid::row(int y) const {
    std::string out;
    for (int x = 0; x < width_; ++x) {
        const Cell& cell = at(x, y);
        if (cell.ch == WIDE_TAIL) continue;
        utf8::append(out, cell.ch);
        for (char32_t mark : cell.marks) utf8::append(out, mark);
    }
    return out;
}

void Grid::keep_ascii() {
    for (auto& cell : cells_) {
        cell.ch = cell.ch == WIDE_TAIL ? U'?' : ascii_glyph(cell.ch);
        cell.marks.clear();
    }
}

// A box smaller than 2 by 2 draws nothing and returns a zero-sized inner area, in which nothing is
// drawn. The title starts after the top-left corner and stops before the top-right one.
Area block(Grid& grid, Area a, std::string_view title) {
    if (a.w < 2 || a.h < 2) return {a.x, a.y, 0, 0};
    int right = a.x + a.w - 1, bottom = a.y + a.h - 1;
    // Each glyph is put with a limit one past its own column, so it takes exactly one cell.
    auto one = [&](int x, int y, std::string_view glyph) { grid.put(x, y, glyph, Plain, x + 1); };
    for (int x = a.x + 1; x < right; ++x) {
        one(x, a.y, "─");
        one(x, bottom, "─");
    }
    for (int y = a.y + 1; y < bottom; ++y) {
        one(a.x, y, "│");
        one(right, y, "│");
    }
    one(a.x, a.y, "┌");
    one(right, a.y, "┐");
    one(a.x, bottom, "└");
    one(right, bottom, "┘");
    grid.put(a.x + 1, a.y, title, Plain, right);
    return {a.x + 1, a.y + 1, a.w - 2, a.h - 2};
}

Line spans_for(const Item& row) {
    Line line;
    add(line, day(row.ts));
    add(line, "  ");
    // The kind label is padded to nine cells so titles line up. Sessions are italic, and a hidden
    // row carries a bold marker before its title.
    std::string_view label = row.kind == ItemKind::Commit     ? "commit"
                             : row.kind == ItemKind::Decision ? "decision"
                                                              : "session";
    std::string padded(label);
    padded.resize(9, ' ');
    add(line, padded, row.kind == ItemKind::Session ? Italic : Plain);
    if (row.hidden) add(line, "[hidden] ", Bold);
    add(line, row.title);
    return line;
}

// Breaks at the last space within the width, where the space just past the width also counts. With
// width 10, "hello world again" gives "hello", "world" and "again", and each breaking space is
// dropped. An empty line gives one empty line, and a width of 0 or less gives none.
std::vector<Line> wrap(const Line& line, int width) {
    std::vector<Line> out;
    if (width <= 0) return out;
    const auto w = static_cast<std::size_t>(width);
    std::size_t start = 0;
    if (line.empty()) out.emplace_back();
    while (start < line.size()) {
        if (line.size() - start <= w) {
            out.emplace_back(line.begin() + static_cast<long>(start), line.end());
            break;
        }
        // The last space inside the width, past any leading white space of the line.
        std::size_t lead = start;
        while (lead < line.size() && line[lead].ch == U' ') ++lead;
        std::size_t cut = start + w;
        std::size_t space = cut;
        while (space > lead && line[space].ch != U' ') --space;
        // When no space lies past the leading blanks, the line is cut hard at the width.
        if (space > lead) {
            cut = space;
        } else if (line[cut].ch == WIDE_TAIL) {
            cut = cut - 1 > start ? cut - 1 : cut + 1;  // never half a wide character; a lone one overflows
        }
        out.emplace_back(line.begin() + static_cast<long>(start), line.begin() + static_cast<long>(cut));
        start = cut;
        if (space > lead && start < line.size() && line[start].ch == U' ') ++start;  // the space that broke
    }
    return out;
}

// Function keys and plain characters are looked up in separate tables because get_wch reports both
// as numbers. e yields Edit instead of an Action, so the Tui can leave the screen before the
// editor runs.
KeyEffect effect_of(int key, bool is_function) {
    auto act = [](Action a) { return KeyEffect{KeyEffect::Act, a}; };
    if (is_function) {
        switch (key) {
            case KEY_DOWN:
                return act(Action::Down);
            case KEY_UP:
                return act(Action::Up);
            case KEY_BTAB:
                return act(Action::PreviousSummary);
            case KEY_ENTER:
                return act(Action::Publish);
            case KEY_PPAGE:
                return {KeyEffect::ScrollUp};
            case KEY_NPAGE:
                return {KeyEffect::ScrollDown};
            default:
                return {};  // KEY_BACKSPACE among them: it must never hide a session
        }
    }
    switch (key) {
        case 'j':
        case ctrl('j'):  // also line feed
            return act(Action::Down);
        case 'k':
        case ctrl('k'):
            return act(Action::Up);
        case '\t':
        case 'n':
        case ctrl('n'):
            return act(Action::NextSummary);
        case 'p':
        case ctrl('p'):
            return act(Action::PreviousSummary);
        case 'h':
            return act(Action::HideSession);
        case 'e':
        case ctrl('e'):
            return {KeyEffect::Edit};
        case '\r':
            return act(Action::Publish);
        case 'q':
        case ctrl('q'):
        // 27 is Escape.
        case 27:
        case ctrl('c'):
        case ctrl('d'):
            return act(Action::Abort);
        default:
            return {};  // Ctrl-H is what many terminals send for Backspace: it does nothing
    }
}

// Tries layouts from widest to narrowest: full help with the status, then the short hints from six
// down to one, then the status alone, then the project name cut with an ellipsis before the
// counts, and last the counts alone, which may still be wider than the row. All sizes are compared
// in cells.
Line footer(const Model& model, int width) {
    const auto room = static_cast<std::size_t>(std::max(width, 0));
    const Line counts = to_line(model.counts(), Dim);
    Line status = to_line(model.project, Dim);
    add(status, NAME_SEPARATOR, Dim);
    append(status, counts);
    auto with_help = [&](std::string_view help) {
        Line line = to_line(help);
        add(line, HELP_SEPARATOR);
        append(line, status);
        return line;
    };
    if (Line line = with_help(HELP); line.size() <= room) return line;
    for (std::size_t n = SHORT_HELP.size(); n > 0; --n) {
        std::string hints;
        for (std::size_t i = 0; i < n; ++i) hints += (i > 0 ? "  " : "") + std::string(SHORT_HELP[i]);
        if (Line line = with_help(hints); line.size() <= room) return line;
    }
    if (status.size() <= room) return status;
    // The project's name cut to what is left beside the counts, when a letter of it still fits.
    const std::size_t rest = to_line(NAME_SEPARATOR).size() + counts.size() + 1;
    if (room > rest) {
        Line line = cut(to_line(model.project, Dim), room - rest);
        if (!line.empty()) {
            add(line, "\u2026", Dim);
            add(line, NAME_SEPARATOR, Dim);
            append(line, counts);
            return line;
        }
    }
    return counts;
}

// Both standard input and standard output must be terminals, since the screen reads from one and
// draws on the other.
bool Tui::is_available() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

void Tui::draw_timeline(Grid& grid, Area area, const std::vector<Item>& rows, ListState& list) const {
    Area inner = block(grid, area, "timeline");
    if (inner.h <= 0 || inner.w <= 0) return;
    const auto visible = static_cast<std::size_t>(inner.h);
    // The offset moves only as far as needed to keep the selection in view. With 10 visible rows
    // and selection 12, the offset becomes 3.
    if (list.selected < list.offset) list.offset = list.selected;
    if (list.selected >= list.offset + visible) list.offset = list.selected - visible + 1;
    for (std::size_t i = list.offset; i < rows.size() && i < list.offset + visible; ++i) {
        int y = inner.y + static_cast<int>(i - list.offset);
        bool selected = i == list.selected;
        int x = grid.put(inner.x, y, selected ? "> " : "  ", Plain, inner.x + inner.w);
        grid.put(x, y, spans_for(rows[i]), inner.x + inner.w);
        // Reverse covers the whole inner width after drawing, so the highlight reaches the right
        // border.
        if (selected) grid.set_style(inner.x, y, inner.w, Reverse);
    }
}

void Tui::draw_detail(Grid& grid, Area area, const Model& model) const {
    if (model.items.empty()) {
        Area inner = block(grid, area, "detail");
        paragraph(grid, inner,
                  {to_line("Nothing recorded yet. Commit something, or write a note with `kestrow note`.")}, 0);
        return;
    }
    // The selection is clamped again here, and detail_scroll counts wrapped lines skipped at the
    // top.
    const Item& item = model.items[std::min(model.selected, model.items.size() - 1)];
    Area inner = block(grid, area, item.hidden ? "detail — hidden from the page" : "detail");
    std::vector<Line> lines;
    for (const auto& text : item.lines) lines.push_back(to_line(text));
    paragraph(grid, inner, lines, detail_scroll);
}

void Tui::draw(Grid& grid, const Model& model, ListState& list) const {
    const int w = grid.width(), h = grid.height();
    // The timeline gets 45 percent of the width, rounded down, and the detail box gets the rest:
    // at 100 columns, that is 45 and 55.
    const int main_rows = std::max(MIN_MAIN_ROWS, h - SUMMARY_ROWS - FOOTER_ROWS);
    const int timeline_w = w * 45 / 100;
    list.selected = model.selected;
    draw_timeline(grid, {0, 0, timeline_w, main_rows}, model.items, list);
    draw_detail(grid, {timeline_w, 0, w - timeline_w, main_rows}, model);

    Area summaries = block(grid, {0, main_rows, w, SUMMARY_ROWS}, "summaries");
    std::vector<Line> lines;
    if (model.summaries.empty()) {
        lines.push_back(to_line("No summaries yet. `kestrow summarize` writes one per week."));
    } else {
        const std::size_t n = std::min(model.selected_summary, model.summaries.size() - 1);
        const Summary& s = model.summaries[n];
        Line heading = to_line(s.heading(), Bold);
        // The heading ends with the position counted from one, such as "2 of 5".
        add(heading, "   " + std::to_string(n + 1) + " of " + std::to_string(model.summaries.size()));
        lines.push_back(std::move(heading));
        for (auto piece : utf8::split_lines(s.text)) lines.push_back(to_line(piece));
    }
    paragraph(grid, summaries, lines, 0);

    // The footer sits on the row just below the summaries box, which may lie outside the grid.
    grid.put(0, main_rows + SUMMARY_ROWS, footer(model, w), w);
}

// The screen is closed and emptied before the editor runs, then reopened whether or not the edit
// worked. If reopening fails, the optional stays empty, so run has nothing to close.
Status Tui::edit(Host& host, Model& model, std::optional<Screen>& screen) {
    if (model.selected_summary >= model.summaries.size()) return {};
    auto id = model.summaries[model.selected_summary].id;
    if (!id || id->empty()) return {};
    TRY_CTX(screen->close(), "leaving the preview for your editor");
    screen.reset();
    Status edited = host.edit_summary(*id);
    screen.emplace(TRY_CTX(Screen::open(), "reopening the preview"));
    (void)clear();
    if (!edited) {
        // Said after the preview closes: the screen would cover it now.
        host.report("the summary was not changed: " + edited.error().chain());
        return {};
    }
    // Only a successful edit reloads, and a failed reload ends the loop with its error.
    replace_keeping_selection(model, TRY(host.reload()));
    return {};
}

Result<Outcome> Tui::loop_until_decided(Host& host, Model& model, std::optional<Screen>& screen) {
    ListState list;
    bool in_paste = false;
    while (true) {
        TRY_CTX(draw_screen(*this, model, list), "drawing the preview");
        wint_t key = 0;
        int kind = get_wch(&key);
        // The signal is checked before ERR, so a read interrupted by one of the guarded signals
        // ends the preview, while other interruptions simply read again.
        if (stop_signal != 0) return fail("stopped by signal {}", static_cast<int>(stop_signal));
        if (kind == ERR) {
            if (errno == EINTR) continue;
            return std::unexpected(Error("no key could be read").context("reading the keyboard"));
        }
        const bool function = kind == KEY_CODE_YES;
        const int code = static_cast<int>(key);
        // Whatever is pasted is thrown away, so a pasted "q" or line end decides nothing.
        if (function && code == KEY_PASTE_BEGIN) in_paste = true;
        if (function && code == KEY_PASTE_END) in_paste = false;
        // The two markers themselves are skipped as well.
        if (in_paste || (function && (code == KEY_PASTE_BEGIN || code == KEY_PASTE_END))) continue;

        KeyEffect effect = effect_of(code, function);
        switch (effect.kind) {
            case KeyEffect::Nothing:
                break;
            case KeyEffect::ScrollUp:
                // detail_scroll stops at 0 and at 65535 instead of wrapping around.
                detail_scroll = detail_scroll < PAGE ? 0 : static_cast<std::uint16_t>(detail_scroll - PAGE);
                break;
            case KeyEffect::ScrollDown:
                detail_scroll = detail_scroll > 65535 - PAGE ? 65535 : static_cast<std::uint16_t>(detail_scroll + PAGE);
                break;
            case KeyEffect::Edit:
                TRY(edit(host, model, screen));
                break;
            case KeyEffect::Act: {
                // Moving to another item resets the detail scroll. The scroll is kept when the
                // selection does not change, for example at either end of the list or after a
                // summary action.
                const std::size_t before = model.selected;
                Outcome outcome = TRY(apply(effect.action, model, host));
                if (outcome != Outcome::Continue) return outcome;
                if (model.selected != before) detail_scroll = 0;
                break;
            }
        }
    }
}

Result<Outcome> Tui::run(Host& host, Model model) {
    // The locale comes from the environment before the screen opens, so ncurses and nl_langinfo
    // see its character set.
    std::setlocale(LC_CTYPE, "");
    SignalGuard signals;
    std::optional<Screen> screen;
    screen.emplace(TRY_CTX(Screen::open(), "opening the preview screen"));
    auto answer = loop_until_decided(host, model, screen);
    // The screen is closed before anything is returned. A failed loop returns its own error ahead
    // of a failed restore, and a failed restore turns a decided answer into an error.
    Status restored = screen ? screen->close() : Status{};
    if (!answer) return answer;
    if (!restored)
        return std::unexpected(std::move(restored.error()).context("restoring your terminal after the preview"));
    return answer;
}

}  // namespace kestrow::preview::tui

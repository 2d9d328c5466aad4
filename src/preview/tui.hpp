// The full-screen terminal front end of the pre-publish preview, on ncursesw through `newterm`.
// Frames are drawn into an in-memory grid first, so they can be checked without a terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preview/model.hpp"

namespace kestrow::preview::tui {

enum Style : std::uint8_t { Plain = 0, Bold = 1, Italic = 2, Dim = 4, Reverse = 8 };

// The cell a wide character spills into: the right half of the character in the cell before it.
constexpr char32_t WIDE_TAIL = 0;

struct Cell {
    char32_t ch = U' ';
    std::uint8_t style = Plain;
    std::u32string marks;  // combining marks drawn over `ch`
};

// One cell per terminal column: a wide character takes two (its own and a WIDE_TAIL).
using Line = std::vector<Cell>;

// One styled piece of text appended to a line, its terminal controls neutralised: cells follow the
// characters' display width, a combining mark joins the character before it.
void add(Line& line, std::string_view text, std::uint8_t style = Plain);

class Grid {
public:
    Grid(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    const Cell& at(int x, int y) const { return cells_[static_cast<std::size_t>(y * width_ + x)]; }
    // Writes the cells from (x, y), cut at `limit` columns (exclusive); returns the column after the text.
    int put(int x, int y, const Line& line, int limit);
    int put(int x, int y, std::string_view text, std::uint8_t style, int limit);
    void set_style(int x, int y, int w, std::uint8_t style);
    // The row as UTF-8, without styles.
    std::string row(int y) const;
    // For a terminal that is not UTF-8: frame and separators in ASCII, every other character that is not
    // ASCII shown as "?" in each of its columns, marks dropped.
    void keep_ascii();

private:
    // Writes one cell, blanking what is left of a wide character it overwrites half of.
    void place(int x, int y, const Cell& cell);

    int width_;
    int height_;
    std::vector<Cell> cells_;
};

// A rectangle of the screen.
struct Area {
    int x = 0, y = 0, w = 0, h = 0;
};

// A bordered pane with its title on the top border; returns the inner area.
Area block(Grid& grid, Area area, std::string_view title);

// The styled line of one timeline row.
Line spans_for(const Item& row);

// Breaks a line into lines of at most `width` cells, at spaces where it can; leading white space stays.
// A wide character is never split.
std::vector<Line> wrap(const Line& line, int width);

// The footer in `width` columns: the key hints are shortened and then left out before the status is,
// and of the status the project's name gives way before the counts.
Line footer(const Model& model, int width);

// The timeline's scroll offset, carried from frame to frame.
struct ListState {
    std::size_t selected = 0;
    std::size_t offset = 0;
};

// What a key press means to the preview.
struct KeyEffect {
    enum Kind { Nothing, Act, Edit, ScrollUp, ScrollDown } kind = Nothing;
    Action action = Action::Down;
    bool operator==(const KeyEffect&) const = default;
};

// A key as ncurses reports it: a character (is_function false) or a KEY_* code.
KeyEffect effect_of(int key, bool is_function);

class Screen;

class Tui : public Preview {
public:
    std::uint16_t detail_scroll = 0;

    bool is_available() override;
    Result<Outcome> run(Host& host, Model model) override;

    // Draws one frame of the model into the grid.
    void draw(Grid& grid, const Model& model, ListState& list) const;
    void draw_timeline(Grid& grid, Area area, const std::vector<Item>& rows, ListState& list) const;
    void draw_detail(Grid& grid, Area area, const Model& model) const;

private:
    // Draws, reads a key and acts until the author decides; `screen` is replaced around an edit.
    Result<Outcome> loop_until_decided(Host& host, Model& model, std::optional<Screen>& screen);
    Status edit(Host& host, Model& model, std::optional<Screen>& screen);
};

}  // namespace kestrow::preview::tui

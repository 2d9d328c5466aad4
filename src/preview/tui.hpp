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

struct Cell {
    char32_t ch = U' ';
    std::uint8_t style = Plain;
};

using Line = std::vector<Cell>;

// One styled piece of text appended to a line.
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

private:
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
std::vector<Line> wrap(const Line& line, int width);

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

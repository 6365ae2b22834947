// The screen's frame as plain values (the ncurses layer only draws a Frame), and the pieces it is
// built from, each returning lines exactly the frame's width: the header, a table, the share of
// rows each table gets, an overlay box, the log line. The view model gathers what they show
// (ViewModel::frame). Pure code; one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "types.h"

namespace quillon::tui {

// How a piece of the screen is drawn; the ncurses layer maps each to the theme's colours.
enum class Style { Normal, Title, ColumnHeader, Selected, Live, Paper, Positive, Negative, Error, Stale, Status };

struct Span {
    std::string text;
    Style style = Style::Normal;
    friend bool operator==(const Span&, const Span&) = default;
};
// One screen row, at most the frame's width in terminal cells.
struct Line {
    std::vector<Span> spans;
    std::string text() const;
    friend bool operator==(const Line&, const Line&) = default;
};
// Exactly `height` rows.
using Frame = std::vector<Line>;

// Cuts or pads a line to exactly `width` terminal cells, each span's text shown through shown_text
// first: every row of a frame passes here, so none carries a control, an escape sequence or a
// bidi character to the terminal.
Line fit_line(Line line, int width);

// A table column; a narrow screen drops the highest `drop_order` first (0: never dropped: a row
// without it would mislead, as an order without its status reads as working).
struct Column {
    std::string title;
    int width = 0;
    int drop_order = 0;
    bool right = false;  // figures are right-aligned
};
// The indexes of the columns shown at `width` (a space between columns), in their order.
std::vector<std::size_t> fit_columns(const std::vector<Column>& columns, int width);

// The account line: id, PAPER or LIVE, currency, then the account's figures while they fit.
Line header_line(const std::optional<Account>& account, const std::optional<AccountMetrics>& metrics, int width);

// A table as drawn: its cells as text, which row is selected, whether it has the focus.
struct TableView {
    std::string title;
    std::string note;  // after the title ("  1 of other accounts not shown")
    const std::vector<Column>* columns = nullptr;
    std::vector<std::vector<std::string>> rows;
    std::size_t selected = 0;
    bool focused = false;
};
// The table in `room` screen rows: its title, the column header and the rows that fit, scrolled to
// keep the selected one in view ("(none)" without rows); nothing when `room` is 0. A column is as
// wide as its widest cell in terminal cells; a figure column that does not fit whole is left out
// (a figure is never cut), a text column is cut to the room left. When the columns that are never
// dropped do not fit, no row is drawn, only how many columns it needs.
std::vector<Line> table_lines(const TableView& table, int room, bool stale, int width);

// How the tables (positions, orders, watchlist) share `body` screen rows: each wants a title, a
// column header and its rows (one at least); short of room, rows are handed out one at a time to
// each table in turn that still wants some.
std::array<int, 3> share_rows(const std::array<std::size_t, 3>& row_counts, int body);

// A list over the middle of the screen (help, log, accounts, search results), at most `room` of
// its rows: a pick list (`pick`) marks its selected row and scrolls to keep it in view; any other
// list starts at row `selected`. The title says which rows show when not all of them do; a blank
// row closes the box.
std::vector<Line> overlay_lines(const std::string& title, const std::vector<std::string>& rows, std::size_t selected,
                                bool pick, std::size_t room, int width);

struct LogEntry {
    std::string text;
    bool error = false;
    std::int64_t at_ms = 0;  // when it was logged, since the epoch
};
// "14:03:27": the time of day on the local clock; "--:--:--" for no time.
std::string local_clock_text(std::int64_t epoch_ms);
// The newest log entry, then the one before it (so an answer is not lost to the order update that
// follows it at once), each after its time.
Line log_line(const std::deque<LogEntry>& newest_first, int width);

}  // namespace quillon::tui

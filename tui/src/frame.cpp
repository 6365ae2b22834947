// The frame's pieces, and ViewModel::frame, which gathers what they show.
#include "frame.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "figure_text.h"
#include "record_figures.h"
#include "screen_keys.h"
#include "shown_text.h"
#include "types.h"
#include "view_model.h"

namespace quillon::tui {

namespace {

using front::price_text;
using front::quantity_text;

// Terminal cells of a shown text: a wide character takes two, a combining mark none.
int text_width(std::string_view text) { return static_cast<int>(display_width(text)); }

// Pads or cuts `text` to exactly `width` cells.
std::string fit(const std::string& text, int width, bool right = false) {
    // Must come before the cast below: a negative width turned into std::size_t would become a
    // huge column.
    if (width <= 0) return {};
    return fit_cells(text, static_cast<std::size_t>(width), right ? Align::Right : Align::Left);
}

// A table cell of broker text (a symbol, an id, a status): shown, and no wider than this, so that
// one long name cannot push every figure off a usual screen.
constexpr std::size_t kCellCells = 24;
std::string cell(std::string_view text) { return shown_text(text, kCellCells); }

// Cells rather than bytes, so header_line can measure the room left for figures beside an account
// id that holds wide characters.
int line_width(const Line& line) {
    int n = 0;
    for (const auto& s : line.spans) n += text_width(s.text);
    return n;
}

Line plain(std::string text, Style style = Style::Normal) { return Line{{{std::move(text), style}}}; }

// A missing value gives an empty cell, while a real 0 is still printed, so the two can be told
// apart in a table.
std::string opt_price(const std::optional<double>& v) { return v ? price_text(*v) : ""; }
std::string opt_quantity(const std::optional<double>& v) { return v ? quantity_text(*v) : ""; }
// A stop or market order from TWS carries a limit price of 0, meaning none: shown empty, since
// 0.00 would read as the order's price.
std::string order_price_text(const Order& order) {
    // Only a LIMIT order keeps a price of 0. An order with no type at all differs from "LIMIT"
    // too, so its 0 is hidden as well.
    const auto price = order_price(order);
    if (price && *price == 0 && order.type != "LIMIT") return "";
    return opt_price(price);
}

// Each entry is title, least width, drop order and right-alignment. fit_columns removes the
// highest drop order first and never removes a 0. These six need 59 cells plus 5 gaps, 64 in all;
// on 60 cells Cost (4) goes and 51 remain. positions_view must fill its cells in this same order.
const std::vector<Column> kPositionColumns{
    {"Symbol", 10, 0, false}, {"Side", 5, 3, false}, {"Qty", 10, 0, true},
    {"Avg", 11, 2, true},     {"Cost", 12, 4, true}, {"Last", 11, 1, true},
};
// The status is never dropped: without it a finished order would read as one still working.
const std::vector<Column> kOrderColumns{
    {"Id", 8, 3, false},    {"Symbol", 10, 0, false}, {"Side", 5, 0, false},
    {"Type", 10, 2, false}, {"Qty", 8, 0, true},      {"Price", 11, 1, true},
    {"Filled", 8, 4, true}, {"Status", 10, 0, false}, {"TIF", 4, 5, false},
};
// Symbol, Bid and Ask have drop order 0 and stay. The full set takes 52 cells and 4 gaps; at 50
// cells Chg goes first, leaving 46. The order must match the cells built in watchlist_view.
const std::vector<Column> kWatchColumns{
    {"Symbol", 10, 0, false}, {"Bid", 11, 0, true}, {"Ask", 11, 0, true}, {"Last", 11, 1, true}, {"Chg", 9, 2, true},
};

// Each column as wide as its widest cell, so that no figure loses digits to its column.
std::vector<Column> widened(std::vector<Column> columns, const std::vector<std::vector<std::string>>& rows) {
    // Every row is indexed by column number, so each must hold at least as many cells as there are
    // columns. The width given in the column list is a minimum: a column grows here but never
    // shrinks, which keeps short tables from shifting as their values change.
    for (std::size_t c = 0; c < columns.size(); ++c) {
        columns[c].width = std::max(columns[c].width, text_width(columns[c].title));
        for (const auto& row : rows) columns[c].width = std::max(columns[c].width, text_width(row[c]));
    }
    return columns;
}

// Whole figures only: a figure column that does not fit in `width` is left out with those after
// it, since a figure cut short would read as another figure. A text column that does not fit is
// cut to the room left, so that a screen narrower than a name still shows the rows.
Line table_row(const std::vector<Column>& columns, const std::vector<std::size_t>& shown,
               const std::vector<std::string>& cells, Style style, int width) {
    std::string text;
    int used = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const Column& c = columns[shown[i]];
        const int gap = i ? 1 : 0;
        int room = c.width;
        if (used + gap + room > width) {
            if (c.right || used + gap >= width) break;
            room = width - used - gap;
        }
        if (i) text += ' ';
        text += fit(cells[shown[i]], room, c.right);
        used += gap + room;
    }
    // fit_line fills the rest of the row with a Normal span, so the style given here, such as that
    // of the selected row, ends with the last column shown.
    return fit_line(plain(std::move(text), style), width);
}

}  // namespace

// --- the pieces --------------------------------------------------------------------------------

std::string Line::text() const {
    std::string out;
    for (const auto& s : spans) out += s.text;
    return out;
}

// Gives a line of exactly `width` cells: spans are kept whole while they fit, the one that crosses
// the edge is cut, and the later ones are dropped. With width 10 and spans of 6 and 7 cells, the
// first stays and the second is cut to 4. A width of 0 or less gives a line without spans.
Line fit_line(Line line, int width) {
    Line out;
    int left = width;
    for (auto& s : line.spans) {
        if (left <= 0) break;
        // Nothing reaches the terminal unshown, whichever piece of the screen made the span.
        if (needs_escaping(s.text)) s.text = shown_text(s.text, kShownUncapped);
        // Measured after the escaping above, which can change how many cells the text takes.
        const int n = text_width(s.text);
        if (n <= left) {
            left -= n;
            out.spans.push_back(std::move(s));
        } else {
            out.spans.push_back({fit(s.text, left), s.style});
            left = 0;
        }
    }
    if (left > 0) out.spans.push_back({std::string(static_cast<std::size_t>(left), ' '), Style::Normal});
    return out;
}

// Returns the indexes of the columns to show, still in left-to-right order. The order columns at
// their least widths need 74 cells and 8 gaps, 82 in all; on an 80-cell screen TIF, with drop
// order 5, is removed and 77 remain. Callers should pass columns already widened, or the sum will
// not match what is drawn.
std::vector<std::size_t> fit_columns(const std::vector<Column>& columns, int width) {
    std::vector<std::size_t> shown(columns.size());
    for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = i;
    auto total = [&] {
        // One blank cell between neighbouring columns, as table_row draws them.
        int sum = shown.empty() ? 0 : static_cast<int>(shown.size()) - 1;
        for (auto i : shown) sum += columns[i].width;
        return sum;
    };
    while (total() > width) {
        // Of columns with an equal drop order, max_element finds the leftmost, so that one goes
        // first.
        auto worst = std::max_element(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
            return columns[a].drop_order < columns[b].drop_order;
        });
        // Once only columns of drop order 0 are left the loop must end, even though they are still
        // too wide. The result can therefore exceed `width`, and table_lines checks for that
        // itself.
        if (worst == shown.end() || columns[*worst].drop_order == 0) break;
        shown.erase(worst);
    }
    return shown;
}

Line header_line(const std::optional<Account>& account, const std::optional<AccountMetrics>& metrics, int width) {
    Line header;
    if (account) {
        header.spans.push_back({shown_text(account->id, kShownNameCells) + " ", Style::Title});
        header.spans.push_back(
            {account->is_paper() ? "PAPER" : "LIVE", account->is_paper() ? Style::Paper : Style::Live});
        if (account->currency)
            header.spans.push_back({" " + shown_text(*account->currency, kShownNameCells), Style::Title});
    } else {
        header.spans.push_back({"No account", Style::Error});
    }
    if (metrics) {
        const auto& m = *metrics;
        // In order of importance, since a narrow screen loses them from the end. Equity falls back
        // to the net liquidation value and Open P&L to the day's open figure when the first is
        // missing.
        const std::pair<const char*, std::optional<double>> figures[] = {
            {"Equity", m.equity ? m.equity : m.netLiquidation},
            {"Cash", m.cashWithoutLoan},
            {"Avail", m.availableFunds},
            {"Open P&L", m.openPl ? m.openPl : m.dayOpenPl},
            {"Day P&L", m.dayNetPl},
        };
        int used = line_width(header);
        for (const auto& [name, value] : figures) {
            if (!value) continue;
            const std::string label = fmt::format("  {} ", name);
            const std::string figure = price_text(*value);
            const int n = static_cast<int>(label.size() + figure.size());
            // Stops at the first figure that does not fit instead of trying a shorter one after
            // it, so a figure is never cut and the order never has a hidden gap. A missing value,
            // by contrast, is just skipped above.
            if (used + n > width) break;
            used += n;
            header.spans.push_back({label, Style::Normal});
            const bool pl = std::string_view(name).find("P&L") != std::string_view::npos;
            // A profit or loss of exactly 0 takes the Positive style.
            header.spans.push_back({figure, pl ? (*value < 0 ? Style::Negative : Style::Positive) : Style::Normal});
        }
    }
    return fit_line(std::move(header), width);
}

// Gives at most `room` lines: the title, the column titles, then the rows or "(none)". It may give
// fewer, and ViewModel::frame fills the remainder with blank lines.
std::vector<Line> table_lines(const TableView& tv, int room, bool stale, int width) {
    std::vector<Line> out;
    if (room <= 0) return out;
    out.push_back(fit_line(plain(fmt::format("{} {} ({}){}{}", tv.focused ? ">" : " ", tv.title, tv.rows.size(),
                                             stale ? "  [stale]" : "", tv.note),
                                 stale ? Style::Stale : Style::Title),
                           width));
    if (room == 1) return out;
    // Widening has to come before fit_columns, so that the choice of columns to drop rests on the
    // widths really drawn.
    const std::vector<Column> columns = widened(*tv.columns, tv.rows);
    const auto shown = fit_columns(columns, width);
    // The same sum as in fit_columns. It can exceed `width` only when the columns that may not be
    // dropped do not fit by themselves; a message then takes the place of the table.
    int needed = shown.empty() ? 0 : static_cast<int>(shown.size()) - 1;
    for (const auto i : shown) needed += columns[i].width;
    if (needed > width) {
        out.push_back(fit_line(plain(fmt::format("  (too narrow: {} columns needed)", needed)), width));
        return out;
    }
    std::vector<std::string> titles;
    for (const auto& c : columns) titles.push_back(c.title);
    out.push_back(table_row(columns, shown, titles, Style::ColumnHeader, width));
    const int left = room - 2;
    if (left <= 0) return out;
    if (tv.rows.empty()) {
        out.push_back(fit_line(plain("  (none)"), width));
        return out;
    }
    const std::size_t sel = tv.selected;
    std::size_t first = 0;
    // Scrolls just far enough to put the selected row on the last line. With 5 lines and row 7
    // selected, first is 3 and rows 3 to 7 are shown. The selection must lie within the rows, or
    // the window would slide past their end.
    if (sel >= static_cast<std::size_t>(left)) first = sel - static_cast<std::size_t>(left) + 1;
    for (int r = 0; r < left && first + static_cast<std::size_t>(r) < tv.rows.size(); ++r) {
        const std::size_t i = first + static_cast<std::size_t>(r);
        // Stale comes before Selected, so a stale table shows no highlighted row; the ">" in its
        // title still marks the focus.
        const Style style = stale ? Style::Stale : (tv.focused && i == sel) ? Style::Selected : Style::Normal;
        out.push_back(table_row(columns, shown, tv.rows[i], style, width));
    }
    return out;
}

// Splits `body` lines among the three tables. Each wants two lines for its titles plus its rows,
// or one line for "(none)". If they do not all fit, lines are dealt one at a time in turn, so a
// long table cannot starve a short one. Row counts 10, 0 and 4 want 12, 3 and 6; a body of 12
// gives 5, 3 and 4.
std::array<int, 3> share_rows(const std::array<std::size_t, 3>& row_counts, int body) {
    std::array<int, 3> want{}, give{};
    int total = 0;
    for (std::size_t t = 0; t < 3; ++t) total += want[t] = 2 + std::max<int>(1, static_cast<int>(row_counts[t]));
    if (total <= body) return want;
    int left = body;
    bool any = true;
    while (left > 0 && any) {
        any = false;
        for (std::size_t t = 0; t < 3 && left > 0; ++t)
            if (give[t] < want[t]) {
                ++give[t];
                --left;
                any = true;
            }
    }
    return give;
}

// `selected` has two meanings: with `pick` it is the highlighted row, without it the scroll
// offset. For 20 rows and a room of 8, a pick at 10 shows rows 4 to 11, while an offset of 15 is
// held at 12 and shows rows 13 to 20. `room` counts rows only, so the box can be two lines taller,
// and it must be at least 1 for a pick to be visible.
std::vector<Line> overlay_lines(const std::string& title, const std::vector<std::string>& rows, std::size_t selected,
                                bool pick, std::size_t room, int width) {
    std::size_t first = 0;
    if (!pick)
        first = std::min(selected, rows.size() > room ? rows.size() - room : 0);
    else if (selected >= room)
        first = selected - room + 1;
    const std::size_t end = std::min(rows.size(), first + room);
    std::string head = " " + title;
    if (first > 0 || end < rows.size()) head += fmt::format("  [{}-{} of {}]", first + 1, end, rows.size());
    std::vector<Line> box;
    box.push_back(fit_line(plain(std::move(head), Style::Title), width));
    for (std::size_t i = first; i < end; ++i)
        box.push_back(fit_line(plain(" " + rows[i], pick && i == selected ? Style::Selected : Style::Normal), width));
    box.push_back(fit_line(plain(""), width));  // a blank row parts the box from the tables under it
    return box;
}

// Zero or a negative time means no time is known, and gives the placeholder instead of a clock
// reading from 1970.
std::string local_clock_text(std::int64_t epoch_ms) {
    if (epoch_ms <= 0) return "--:--:--";
    const std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return "--:--:--";
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

// The newest entry comes first in the row, so a narrow screen cuts the older one. An older entry
// is dimmed with the Stale style unless it is an error; an empty history gives a blank row.
Line log_line(const std::deque<LogEntry>& newest_first, int width) {
    Line row;
    auto entry_text = [](const LogEntry& e) { return local_clock_text(e.at_ms) + " " + e.text; };
    if (!newest_first.empty())
        row.spans.push_back({entry_text(newest_first[0]), newest_first[0].error ? Style::Error : Style::Normal});
    if (newest_first.size() > 1)
        row.spans.push_back(
            {"  |  " + entry_text(newest_first[1]), newest_first[1].error ? Style::Error : Style::Stale});
    return fit_line(std::move(row), width);
}

// --- what the view model shows -----------------------------------------------------------------

TableView ViewModel::positions_view() const {
    TableView tv{"Positions", "", &kPositionColumns, {}, selected_[0], focus_ == Table::Positions};
    // positions_ holds indexes into state_->positions, and its order is the order of the rows,
    // which selected_[0] counts.
    for (const std::size_t at : positions_) {
        const Position& p = state_->positions[at];
        const std::string symbol = position_symbol(p).value_or("?");
        const double q = p.quantity.value_or(0);
        // Looked up by the full symbol, not by the text from cell(), which may have been shortened
        // or escaped.
        auto quote = state_->quotes.find(symbol);
        tv.rows.push_back({cell(symbol),
                           q > 0   ? "LONG"
                           : q < 0 ? "SHORT"
                                   : "",
                           opt_quantity(p.quantity), opt_price(p.costBasis), opt_price(p.cost),
                           quote != state_->quotes.end() ? opt_price(quote->second.last) : ""});
    }
    return tv;
}

TableView ViewModel::orders_view() const {
    TableView tv{"Orders",
                 other_account_orders_ ? fmt::format("  {} of other accounts not shown", other_account_orders_) : "",
                 &kOrderColumns,
                 {},
                 selected_[1],
                 focus_ == Table::Orders};
    for (const std::size_t at : orders_) {
        const Order& o = order_at(at);
        // The sign is dropped from the quantities in the row because the Side column tells the
        // direction: -5 is shown as 5.
        const auto q = order_quantity(o);
        tv.rows.push_back({cell(o.orderId.value_or("")), cell(order_symbol(o)), cell(order_side_text(o)),
                           cell(o.type.value_or("")), q ? quantity_text(std::fabs(*q)) : "", order_price_text(o),
                           o.filledQuantity ? quantity_text(std::fabs(*o.filledQuantity)) : "",
                           cell(o.status.value_or("")), cell(o.timeInForce.value_or(o.tif.value_or("")))});
    }
    return tv;
}

TableView ViewModel::watchlist_view() const {
    TableView tv{"Watchlist",    no_market_data() ? "  no quotes: the TWS connection subscribes no market data" : "",
                 &kWatchColumns, {},
                 selected_[2],   focus_ == Table::Watchlist};
    // A symbol without a quote still gets a row, with empty figures, so that row numbers keep
    // matching the watchlist and selected_[2].
    for (const auto& s : watchlist_) {
        auto it = state_->quotes.find(s);
        std::string bid, ask, last, chg;
        if (it != state_->quotes.end()) {
            bid = opt_price(it->second.bid);
            ask = opt_price(it->second.ask);
            last = opt_price(it->second.last);
            // Chg is the last price less the one kept in first_last_ for this symbol, and stays
            // empty unless both are there.
            auto first = first_last_.find(s);
            if (it->second.last && first != first_last_.end()) {
                // Rounded to 8 decimals: a difference of two prices carries binary noise.
                const double d = std::round((*it->second.last - first->second) * 1e8) / 1e8;
                chg = (d > 0 ? "+" : "") + price_text(d);
            }
        }
        tv.rows.push_back({cell(s), bid, ask, last, chg});
    }
    return tv;
}

// One message at a time, by urgency: a question awaiting an answer hides a wait for the broker,
// which hides the search input, which hides the connection state.
Line ViewModel::status_line(int width) const {
    Line status;
    if (const std::string question = pending_question(); !question.empty()) {
        status.spans.push_back({question, Style::Live});
    } else if (!waiting_.empty()) {
        status.spans.push_back({fmt::format("Waiting for the broker: {}", waiting_), Style::Status});
    } else if (search_input_) {
        status.spans.push_back({"Search: " + *search_input_ + "_  (Enter searches, Esc closes)", Style::Status});
    } else {
        status.spans.push_back(
            {connected_ ? " CONNECTED " : " DISCONNECTED ", connected_ ? Style::Paper : Style::Live});
        status.spans.push_back({connected_ ? fmt::format(" updated {}", local_clock_text(updated_ms_))
                                           : fmt::format(" stale since {}", local_clock_text(updated_ms_)),
                                Style::Status});
        // What the broker last said of the link, and a reconnect under way.
        if (!reconnecting_.empty())
            status.spans.push_back({" " + reconnecting_, Style::Live});
        else if (notice_ && notice_->state != ConnectionState::Reconnected)
            status.spans.push_back({fmt::format(" link {}{}", to_string(notice_->state),
                                                notice_->code ? fmt::format(" ({})", *notice_->code) : ""),
                                    notice_->state == ConnectionState::Lost ? Style::Live : Style::Status});
        // The key hints come last so that a narrow screen cuts them before the connection state.
        status.spans.push_back({status_hints(connected_), Style::Status});
    }
    return fit_line(std::move(status), width);
}

// Header, the tables in the rows between it and the two bottom lines, an overlay over their
// middle, the log line and the status line.
Frame ViewModel::frame(int width, int height) const {
    Frame out;
    if (width <= 0 || height <= 0) return out;
    out.push_back(header_line(state_->current_account, state_->metrics, width));

    const std::array<TableView, 3> tables{positions_view(), orders_view(), watchlist_view()};
    // Three lines are kept back: the header, the log line and the status line. On a screen of
    // fewer than 3 lines the tables get none.
    const auto rows =
        share_rows({tables[0].rows.size(), tables[1].rows.size(), tables[2].rows.size()}, std::max(0, height - 3));
    for (std::size_t t = 0; t < 3; ++t)
        for (auto& line : table_lines(tables[t], rows[t], stale(), width)) out.push_back(std::move(line));
    while (static_cast<int>(out.size()) < height - 2) out.push_back(fit_line(Line{}, width));
    // The tables never overrun their share, so this cuts only at a height of 1 or 2, where the
    // header gives way to the bottom lines.
    out.resize(static_cast<std::size_t>(std::max(0, height - 2)));

    if (overlay_) {
        const int top = 1;
        // Leaves out the two bottom lines, the header, and the box's own title and blank row: a
        // height of 24 gives 19 rows. It is set from a const method, so the member has to stay
        // mutable.
        overlay_room_ = static_cast<std::size_t>(std::max(1, height - 2 - top - 2));
        auto box = overlay_lines(overlay_->title, overlay_->rows, overlay_->selected, !overlay_->ids.empty(),
                                 overlay_room_, width);
        // On a short screen the least room of 1 makes the box taller than the space: at height 5
        // it has 3 lines for 2 places. The bound drops its last line rather than write past the
        // end of `out`.
        for (std::size_t i = 0; i < box.size() && top + static_cast<int>(i) < height - 2; ++i)
            out[static_cast<std::size_t>(top) + i] = std::move(box[i]);
    }

    if (height >= 2) out.push_back(tui::log_line(history_, width));
    out.push_back(status_line(width));
    if (static_cast<int>(out.size()) > height)
        out.erase(out.begin(), out.begin() + (static_cast<long>(out.size()) - height));
    return out;
}

}  // namespace quillon::tui

// Showing text the program did not write (a broker's symbols, names, statuses, descriptions and
// error bodies) on a terminal, and laying it out in terminal cells. Whatever bytes come in, what
// comes out is printable UTF-8 on one line: nothing in it can move the cursor, recolour, retitle or
// clear the terminal, set its clipboard, reorder the line or start a new one. Pure functions; any
// thread.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace quillon {

// How many terminal cells a shown text may take, by what it is.
inline constexpr std::size_t kShownNameCells = 40;    // a symbol, an id, a status word, an account's name
inline constexpr std::size_t kShownTextCells = 200;   // a description, a notice, a broker's reason
inline constexpr std::size_t kShownBodyCells = 2000;  // a server's answer inside an error line
inline constexpr std::size_t kShownUncapped = std::numeric_limits<std::size_t>::max();

// `text` as it may reach a terminal: C0 controls, DEL and C1 controls, the bidirectional and
// invisible format characters (U+061C, U+180E, U+200B..U+200F, U+202A..U+202E, U+2060..U+206F,
// U+FEFF, U+FFF9..U+FFFB, the tags U+E0000..U+E007F), the line and paragraph separators, code
// points the C library's tables call unprintable (unassigned ones) and bytes that are not
// well-formed UTF-8 are written as escapes: "\n", "\r", "\t", "\x1b" (a byte, also one of
// malformed UTF-8), "\u202e" or "\U000e0041" (a code point). Everything else is kept, backslashes
// included, so showing a shown text again changes nothing. When the result would take more than
// `max_cells` terminal cells, it keeps the whole characters and escapes that fit in `max_cells` - 1
// and ends in "…" (one cell).
std::string shown_text(std::string_view text, std::size_t max_cells = kShownTextCells);

// Text whose line breaks the program made itself (a JSON document it wrote with indentation, a
// request line and its body), shown line by line: each line through shown_text with `max_cells`,
// the "\n" between them kept.
std::string shown_lines(std::string_view text, std::size_t max_cells = kShownUncapped);

// Whether shown_text would change anything of `text` other than its length.
bool needs_escaping(std::string_view text);

// The terminal cells `text` takes once shown: 2 for a wide East Asian character, 0 for a combining
// mark, 1 for other printable characters, and each escape's own length for what shown_text
// escapes; so display_width(t) == display_width(shown_text(t, kShownUncapped)).
std::size_t display_width(std::string_view text);

// The longest front of `text` that takes at most `max_cells` cells, never splitting a character: a
// wide character that would pass the limit is left out whole. It cuts and does not escape, so it
// is meant for shown text (a byte shown_text would escape counts as its escape's cells).
std::string_view first_cells(std::string_view text, std::size_t max_cells);

// Which side of a column text keeps to: names to the left, figures to the right.
enum class Align { Left, Right };

// `text` padded with spaces to `width` cells, after it (Left) or before it (Right); text already
// as wide or wider is returned whole.
std::string pad_cells(std::string_view text, std::size_t width, Align align = Align::Left);

// Exactly `width` cells: `text` cut by first_cells, then padded (a wide character left out at the
// end leaves its cell blank).
std::string fit_cells(std::string_view text, std::size_t width, Align align = Align::Left);

}  // namespace quillon

#include "shown_text.h"

#include <locale.h>
#include <wchar.h>

#include <optional>

#include "utf8.h"

namespace quillon {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kEllipsis = "\xe2\x80\xa6";  // U+2026, one cell

// The format characters that are invisible or reorder the line: bidirectional embeddings,
// overrides, isolates and marks, zero-width spaces and joiners, word joiners and invisible
// operators, the byte order mark, interlinear annotation marks and the tag characters (which can
// spell a hidden text). None of them shows as anything, so each is shown as its escape.
bool is_hidden_format(char32_t c) {
    return c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
           (c >= 0xE0000 && c <= 0xE007F);
}

// Character cells from the C library's tables for C.UTF-8 (those of the terminal's own C library
// on this system), whatever the process's locale: the C.UTF-8 locale is made the calling thread's
// while an object lives. Without C.UTF-8, every printable character takes one cell.
class CellWidths {
public:
    CellWidths() : previous_(locale() != static_cast<locale_t>(nullptr) ? uselocale(locale()) : nullptr) {}
    ~CellWidths() {
        if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
    }
    CellWidths(const CellWidths&) = delete;
    CellWidths& operator=(const CellWidths&) = delete;

    // The cells of a printable character, or nullopt for one without a glyph (unassigned ones).
    std::optional<std::size_t> of(char32_t c) const {
        if (previous_ == static_cast<locale_t>(nullptr)) return 1;
        const int cells = wcwidth(static_cast<wchar_t>(c));
        if (cells < 0) return std::nullopt;
        return static_cast<std::size_t>(cells);
    }

private:
    static locale_t locale() {
        // Created once and kept for the process.
        static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return loc;
    }

    locale_t previous_;
};

// One piece of a text as shown: a character kept as it is, or what is written as one escape.
struct Piece {
    std::size_t bytes = 0;  // of the text taken
    std::size_t cells = 0;  // once shown
    bool escaped = false;
};

void append_byte_escape(std::string& out, unsigned char b) {
    if (b == '\n') {
        out += "\\n";
    } else if (b == '\r') {
        out += "\\r";
    } else if (b == '\t') {
        out += "\\t";
    } else {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
}

std::size_t byte_escape_cells(unsigned char b) { return b == '\n' || b == '\r' || b == '\t' ? 2 : 4; }

void append_code_point_escape(std::string& out, char32_t c) {
    const int digits = c > 0xFFFF ? 8 : 4;
    out += c > 0xFFFF ? "\\U" : "\\u";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

std::size_t code_point_escape_cells(char32_t c) { return c > 0xFFFF ? 10 : 6; }

// The piece `rest` opens with; its shown form is appended to `out` when given.
Piece next_piece(std::string_view rest, const CellWidths& widths, std::string* out) {
    const auto b = static_cast<unsigned char>(rest.front());
    const auto c = first_utf8_char(rest);
    if (!c || b < 0x20 || b == 0x7F) {
        // A control byte, or a byte that opens no well-formed character: shown as that byte.
        if (out) append_byte_escape(*out, b);
        return {1, byte_escape_cells(b), true};
    }
    if (b < 0x80) {
        if (out) *out += static_cast<char>(b);
        return {1, 1, false};
    }
    const char32_t cp = c->code_point;
    std::optional<std::size_t> cells;
    if (cp > 0x9F && !is_hidden_format(cp) && cp != 0x2028 && cp != 0x2029) cells = widths.of(cp);
    if (!cells) {
        // C1 controls, the hidden format characters, line and paragraph separators, no glyph.
        if (out) append_code_point_escape(*out, cp);
        return {c->length, code_point_escape_cells(cp), true};
    }
    if (out) out->append(rest.substr(0, c->length));
    return {c->length, *cells, false};
}

// Printable ASCII only: shown as it is, one cell a byte.
bool plain_ascii(std::string_view text) {
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b >= 0x7F) return false;
    }
    return true;
}

}  // namespace

std::string shown_text(std::string_view text, std::size_t max_cells) {
    if (plain_ascii(text)) {
        if (text.size() <= max_cells) return std::string(text);
        if (max_cells == 0) return {};
        return std::string(text.substr(0, max_cells - 1)) + std::string(kEllipsis);
    }
    const CellWidths widths;
    std::string out;
    out.reserve(text.size());
    std::size_t width = 0;
    std::size_t keep = 0;  // the length of the longest front that leaves a cell for the ellipsis
    while (!text.empty()) {
        std::string piece;
        const Piece p = next_piece(text, widths, &piece);
        text.remove_prefix(p.bytes);
        if (p.cells > max_cells - width) {
            if (max_cells == 0) return {};
            out.resize(keep);
            return out + std::string(kEllipsis);
        }
        out += piece;
        width += p.cells;
        if (width < max_cells) keep = out.size();
    }
    return out;
}

std::string shown_lines(std::string_view text, std::size_t max_cells) {
    std::string out;
    for (;;) {
        const std::size_t end = text.find('\n');
        out += shown_text(text.substr(0, end), max_cells);
        if (end == std::string_view::npos) return out;
        out += '\n';
        text.remove_prefix(end + 1);
    }
}

bool needs_escaping(std::string_view text) {
    if (plain_ascii(text)) return false;
    const CellWidths widths;
    while (!text.empty()) {
        const Piece p = next_piece(text, widths, nullptr);
        if (p.escaped) return true;
        text.remove_prefix(p.bytes);
    }
    return false;
}

std::size_t display_width(std::string_view text) {
    if (plain_ascii(text)) return text.size();
    const CellWidths widths;
    std::size_t cells = 0;
    while (!text.empty()) {
        const Piece p = next_piece(text, widths, nullptr);
        cells += p.cells;
        text.remove_prefix(p.bytes);
    }
    return cells;
}

std::string_view first_cells(std::string_view text, std::size_t max_cells) {
    if (plain_ascii(text)) return text.substr(0, max_cells);
    const CellWidths widths;
    std::size_t cells = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const Piece p = next_piece(text.substr(at), widths, nullptr);
        if (p.cells > max_cells - cells) break;
        cells += p.cells;
        at += p.bytes;
    }
    return text.substr(0, at);
}

std::string pad_cells(std::string_view text, std::size_t width, Align align) {
    const std::size_t cells = display_width(text);
    if (cells >= width) return std::string(text);
    const std::string pad(width - cells, ' ');
    return align == Align::Left ? std::string(text) + pad : pad + std::string(text);
}

std::string fit_cells(std::string_view text, std::size_t width, Align align) {
    return pad_cells(first_cells(text, width), width, align);
}

}  // namespace quillon

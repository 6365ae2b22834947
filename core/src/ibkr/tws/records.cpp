/*
 * Cuts a ';'-separated text into owned strings, so the entries outlive the text passed in; an
 * empty text or ";;" gives no entries.
 */
#include "ibkr/tws/records.h"

namespace quillon::ibkr::tws {

std::vector<std::string> trading_hours_entries(std::string_view hours) {
    std::vector<std::string> entries;
    while (!hours.empty()) {
        size_t cut = hours.find(';');
        std::string_view piece = hours.substr(0, cut);
        if (!piece.empty()) entries.emplace_back(piece);
        if (cut == std::string_view::npos) break;
        hours.remove_prefix(cut + 1);
    }
    return entries;
}

}  // namespace quillon::ibkr::tws

/*
 * Maps a configured theme name, matched case-sensitively, to a Theme, with no name meaning dark.
 */
#include "terminal_screen.h"

namespace quillon::tui {

std::optional<Theme> parse_theme(const std::optional<std::string>& name) {
    if (!name || *name == "dark") return Theme::Dark;
    if (*name == "light") return Theme::Light;
    if (*name == "mono") return Theme::Mono;
    return std::nullopt;
}

}  // namespace quillon::tui

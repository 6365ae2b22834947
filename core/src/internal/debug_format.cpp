/*
 * Builds the debug notation by string concatenation. The overloads for optionals, lists and maps
 * hand their texts to debug_quoted and their doubles to format_f64, so escaping and number form
 * are decided in one place each.
 */
#include "internal/debug_format.h"

#include <cmath>

#include <fmt/format.h>

namespace quillon {

std::string format_f64(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string text = fmt::format("{}", value);
    // Text that already shows a point or an exponent stays as it is: 100 becomes "100.0", while
    // "0.5" and "1e+20" are unchanged.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // Other bytes, including remaining control characters and UTF-8 sequences, pass
            // through unescaped.
            default: out += c;
        }
    }
    return out + "\"";
}

// Quoting keeps a present text "None", written Some("None"), distinct from an absent one.
std::string debug_format(const std::optional<std::string>& value) {
    return value ? "Some(" + debug_quoted(*value) + ")" : "None";
}

std::string debug_format(std::optional<double> value) { return value ? "Some(" + format_f64(*value) + ")" : "None"; }

std::string debug_format(std::optional<bool> value) {
    if (!value) return "None";
    return *value ? "Some(true)" : "Some(false)";
}

std::string debug_format(std::optional<long long> value) { return value ? fmt::format("Some({})", *value) : "None"; }

std::string debug_format(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += debug_quoted(values[i]);
    }
    return out + "]";
}

std::string debug_format(const std::optional<std::map<std::string, std::string>>& value) {
    if (!value) return "None";
    std::string out = "Some({";
    bool first = true;
    // std::map iterates in ascending key order, so equal maps give equal text. An empty map gives
    // Some({}), not None.
    for (const auto& [k, v] : *value) {
        if (!first) out += ", ";
        first = false;
        out += debug_quoted(k) + ": " + debug_quoted(v);
    }
    return out + "})";
}

}  // namespace quillon

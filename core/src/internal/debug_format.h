// The debug notation used in diagnostic lines and some error texts:
// None / Some(...), quoted texts, lists in brackets, doubles in shortest round-trip form.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Shortest text that reads back to the same double; whole values keep ".0" (100.0).
std::string format_f64(double value);

std::string debug_quoted(std::string_view text);  // "text" with \" and \\ escaped
std::string debug_format(const std::optional<std::string>& value);
std::string debug_format(std::optional<double> value);
std::string debug_format(std::optional<bool> value);
std::string debug_format(std::optional<long long> value);
std::string debug_format(const std::vector<std::string>& values);
std::string debug_format(const std::optional<std::map<std::string, std::string>>& value);

}  // namespace quillon

// nlohmann's serializer and parser with their exceptions caught in one place.
#include "internal/json_text.h"

namespace quillon {

std::string dump_json(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::string> dump_json_strict(const nlohmann::json& value) {
    try {
        // Called with its defaults, dump uses the strict handler, so bad UTF-8 throws here and
        // becomes the returned error.
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        return Error::json(e.what());
    }
}

Result<nlohmann::json> parse_json(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return Error::json(e.what());
    }
}

RawJson to_raw_json(const nlohmann::json& value) { return RawJson(dump_json(value)); }

}  // namespace quillon
